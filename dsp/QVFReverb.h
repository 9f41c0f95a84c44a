#pragma once

#include "dsp/DelayLines.h"
#include "dsp/Filters.h"
#include "dsp/Noise.h"
#include "dsp/Smoothing.h"

#include <cmath>

// One channel of the spring reverb. Settings are plain fields written by the
// parameter mapping between blocks; process() never allocates.
class QVFReverb
{
public:
    using BiquadRBJ = AudioDev::FilterIIR::BiquadRBJ;
    using DispersionChain = AudioDev::FilterIIR::StretchedAllPassChain<35>;
    using ModulatedDelay = AudioDev::Delay::ModulatedDelay;
    using Smoother = AudioDev::Smoothing::SmootherGeneric<double>;

    static constexpr int numCombs = 3;
    static constexpr int numDispersion = 35;
    static constexpr double neutralLevels = 16777216.0;

    CombDamp<1000> combs[numCombs];
    ModulatedDelay combDetune[numCombs];
    // 35 StretchedAllPass stages at one frequency, run as one chain.
    DispersionChain dispersion;
    double mixTarget = 0.0;
    Smoother mixSmoother;
    BiquadRBJ lowShelf;
    BiquadRBJ highShelf;
    BiquadRBJ inputLowPass;
    BiquadRBJ inputHighPass;
    double preDelayTarget = 0.0;
    AudioDev::Delay::Delay<1000> preDelay;
    Smoother preDelaySmoother;
    double lineLevels = 65536.0;
    double mixLevels = neutralLevels;
    double dirtSampleRate = 44100.0;
    double dirtTargetRate = 16537.5;
    // Modes that imitate no lower rate hold rateRatio at 1 at every host rate.
    bool dirtReducesRate = true;
    double heldSample = 0.0;
    double rateRatio = 44100.0 / 16537.5;
    double holdCounter = 0.0;
    double lastInput = 0.0;
    int burstCounter = 0;
    bool burstActive = false;
    int burstLength = 44100;
    AudioDev::Noise::White noise;
    AudioDev::ReverbAlgo::AllPassDampDetuned<10> allPasses[2];

    QVFReverb();
    QVFReverb (const QVFReverb&) = delete;
    QVFReverb& operator= (const QVFReverb&) = delete;

    void setIsLeft (bool isLeft);
    void init (double sampleRate);

    // Clears all signal memory without allocating; every setting stays.
    void clearState();

    // Per-channel halves of the parameter mapping.
    void setDecayTime (double ms);
    void setTone (double tone);
    void setMix (double percent);
    void setPreDelay (double ms);
    void setDirtMode (double mode);
    void triggerKick();
    void setRateTarget (double targetRate, bool reducesRate);

    // Multiply by the levels, round in single precision (halves away from
    // zero), divide back. Same result as roundf, without a call or a branch
    // on the signal (those mispredict on audio).
    static double quantize (double v, double levels)
    {
        const float f = (float) (v * levels);
        float r = f;
        // From 2^23 on every float is whole (and inf/NaN pass through).
        if (std::fabs (f) < 8388608.0f)
        {
            const float t = (float) (int) f;
            const float d = f - t; // exact
            r = (t + (float) (d >= 0.5f)) - (float) (d <= -0.5f);
        }
        return (double) r / levels;
    }

    void process (double& sample)
    {
        const double dry = sample;
        double s = processInput (sample);
        s = dispersion.process (s);
        sample = processDiffusion (s, dry);
    }

    // Steps up to the dispersion chain: pre-delay, kick, band-limit.
    double processInput (double s)
    {
        preDelay.setDelayMs (preDelaySmoother.next (preDelayTarget));
        preDelay.process (s);

        if (burstActive)
            s = addBurst (s);

        s = inputHighPass.process (s);
        return inputLowPass.process (s);
    }

    // Steps after the dispersion chain, down to the dry/wet blend.
    double processDiffusion (double s, double dry)
    {
        allPasses[0].process (s);
        allPasses[1].process (s);
        return processCombs (s, dry);
    }

    // processDiffusion() with both diffusion all-passes' LFO sine supplied
    // (valid only while they share phase and rate; see diffusionLfosShared()).
    double processDiffusion (double s, double dry, double diffusionSine)
    {
        allPasses[0].processWithSine (s, diffusionSine);
        allPasses[1].processWithSine (s, diffusionSine);
        return processCombs (s, dry);
    }

    bool diffusionLfosShared() const { return allPasses[0].sharesLfoWith (allPasses[1]); }

    double processCombs (double s, double dry)
    {
        double acc = 0.0;
        for (int k = 0; k < numCombs; ++k)
        {
            double c = s;
            combs[k].process (c);
            combDetune[k].process (c);
            acc = acc + quantize (c, lineLevels);
        }

        double w = quantize (acc / 3.0, mixLevels);
        w = reduceRate (w);
        w = lowShelf.process (w);
        w = highShelf.process (w);

        const double mix = mixSmoother.next (mixTarget);
        return (1.0 - mix) * dry + w * mix;
    }

    double addBurst (double s)
    {
        const double envelope = 1.0 - (double) burstCounter / (double) burstLength;
        const double n = noise.generateRows();
        s = s + (n * envelope) * 0.5;
        if (++burstCounter >= burstLength)
        {
            burstCounter = 0;
            burstActive = false;
        }
        return s;
    }

    double reduceRate (double w)
    {
        const double whole = std::trunc (rateRatio);
        if (holdCounter > whole)
        {
            while (holdCounter > rateRatio)
                holdCounter -= rateRatio;
            const double frac = rateRatio - whole;
            heldSample = frac * lastInput + (1.0 - frac) * w;
        }
        holdCounter += 1.0;
        lastInput = w;
        return heldSample;
    }

private:
    void updateRateRatio();
};
