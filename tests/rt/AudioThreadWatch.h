#pragma once

#include <atomic>
#include <vector>

// Counts heap traffic and blocking mutex acquisitions made by a thread while
// it is marked as being inside the audio callback.
namespace AudioThreadWatch
{
struct Counts
{
    long allocations = 0;
    long deallocations = 0;
    long blockingLocks = 0;
};

void enterAudioCallback();
void leaveAudioCallback();
Counts takeCounts();

// The distinct mutexes locked inside the audio callback since the last call
// (at most 64 are told apart); clears the record.
std::vector<const void*> takeLockedMutexes();
} // namespace AudioThreadWatch
