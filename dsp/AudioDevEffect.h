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

    // numChannels is not consulted: both channels always run, left first.
    void process (double& l, double& r, int numChannels) override;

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

private:
    // Both channels' kick noise draws from this, left before right in a frame.
    AudioDev::Noise::Random random;
};
