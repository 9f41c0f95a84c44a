#pragma once

#include <atomic>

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
} // namespace AudioThreadWatch
