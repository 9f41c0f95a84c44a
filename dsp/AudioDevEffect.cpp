#include "dsp/AudioDevEffect.h"

#include <cmath>

AudioDevEffect::AudioDevEffect()
{
    left.setIsLeft (true);
    right.setIsLeft (false);
    left.noise.setSource (&random);
    right.noise.setSource (&random);
}

void AudioDevEffect::init (double sampleRate)
{
    left.init (sampleRate);
    right.init (sampleRate);
}

void AudioDevEffect::process (double& l, double& r, int)
{
    // Same arithmetic as left.process (l) then right.process (r), staged so the
    // two channels' long dispersion chains run side by side. The kick noise is
    // still drawn left first.
    double sl = left.processInput (l);
    double sr = right.processInput (r);
    QVFReverb::DispersionChain::processPair (left.dispersion, sl, right.dispersion, sr);

    // The four diffusion all-pass LFOs run at one rate from the same start,
    // so one sine serves them all; checked every frame, it costs nothing.
    if (left.diffusionLfosShared() && right.diffusionLfosShared()
        && left.allPasses[0].sharesLfoWith (right.allPasses[0]))
    {
        const double sine = std::sin (left.allPasses[0].detune.lfo.phase);
        l = left.processDiffusion (sl, l, sine);
        r = right.processDiffusion (sr, r, sine);
    }
    else
    {
        l = left.processDiffusion (sl, l);
        r = right.processDiffusion (sr, r);
    }
}

void AudioDevEffect::setDecayTime (double ms)
{
    left.setDecayTime (ms);
    right.setDecayTime (ms);
}

void AudioDevEffect::setTone (double v)
{
    left.setTone (v);
    right.setTone (v);
}

void AudioDevEffect::setMix (double percent)
{
    left.setMix (percent);
    right.setMix (percent);
}

void AudioDevEffect::setKick (double v)
{
    // Fires on rising edges only; holding the switch fires nothing further.
    const bool held = v >= 0.5;
    if (held && ! kickHeld)
    {
        left.triggerKick();
        right.triggerKick();
    }
    kickHeld = held;
}

void AudioDevEffect::setPreDelay (double ms)
{
    left.setPreDelay (ms);
    right.setPreDelay (ms);
}

void AudioDevEffect::setDirtMode (double v)
{
    left.setDirtMode (v);
    right.setDirtMode (v);
}

void AudioDevEffect::clearState()
{
    left.clearState();
    right.clearState();
}

void AudioDevEffect::seedNoise (std::uint32_t seed)
{
    random.seed (seed);
}
