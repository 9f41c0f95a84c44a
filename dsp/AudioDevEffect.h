#pragma once

#include "dsp/Effect.h"
#include "dsp/Noise.h"
#include "dsp/QVFReverb.h"

#include <cstdint>

// The stereo spring reverb: two channels that differ only in their tables.
class AudioDevEffect final : public Effect
{
public:
    QVFReverb left;
    QVFReverb right;
    bool kickHeld = false;

    AudioDevEffect();
    AudioDevEffect (const AudioDevEffect&) = delete;
    AudioDevEffect& operator= (const AudioDevEffect&) = delete;

    void init (double sampleRate) override;

    // One frame of processBlock(); numChannels is not consulted: both
    // channels always run.
    void process (double& l, double& r, int numChannels) override;

    // n frames in place; any n, no allocation. How a run is cut into blocks
    // never changes the output.
    void processBlock (double* l, double* r, int n);

    // A usual host block in one chunk. The audio thread's stack then holds
    // about 16 KB of chunk arrays at most (the processor's and the in/out loop's).
    static constexpr int maxChunk = 512;

    // The parameter mapping, in real units; each writes left, then right.
    void setDecayTime (double ms);
    void setTone (double v);
    void setMix (double percent);
    void setKick (double v);
    void setPreDelay (double ms);
    void setDirtMode (double v);

    void clearState();

    // Makes the kick noise reproducible (tests, golden renders).
    void seedNoise (std::uint32_t seed);

    // Sleeping, in processBlock() only: once the input has been silent and no
    // memory holds anything from sleepLevel up, the memories are zeroed and
    // only the clocks run, until a non-zero input sample or a kick. On by
    // default; off gives the never-sleeping build to compare with.
    static constexpr double sleepLevel = 1.0e-20;
    void setSleepEnabled (bool enabled);
    bool isAsleep() const { return asleep; }

private:
    void processChunk (double* l, double* r, int n);
    void considerSleep (bool silent, int n);
    void stayAwake();

    bool sleepEnabled = true;
    bool asleep = false;
    double sampleRate = 44100.0;
    // Frames of silent input (kick over) so far, and when to look at the memories next.
    long long silentFrames = 0;
    long long nextSleepCheck = 0;

    // Interleaved (left, right) frames for the dispersion chains, from
    // chainBufA + 8 on; members, so the audio path never allocates.
    // Cache-line aligned, as the chunk buffers below: the kernels' widest
    // loads and stores then never straddle two lines.
    alignas (64) double chainBufA[2 * (4 + maxChunk)] = {};
    alignas (64) double wetL[maxChunk] = {};
    alignas (64) double wetR[maxChunk] = {};
    alignas (64) double sines[7 * maxChunk] = {};
    alignas (64) double scratch[QVFReverb::scratchSize (maxChunk)] = {};

    // The dispersion chains' kernel for this CPU.
    AudioDev::Simd::AllPassGroupsKernel dispersionKernel = nullptr;

    // Both channels' kick noise draws from this, left before right in a frame.
    AudioDev::Noise::Random random;
};
