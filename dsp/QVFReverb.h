#pragma once

#include "dsp/DelayLines.h"
#include "dsp/Filters.h"
#include "dsp/Noise.h"
#include "dsp/Smoothing.h"

#include <cmath>
#include <emmintrin.h>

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

    // The memories alone (delay lines, filter states, the rate reducer's held
    // values): the clocks (LFOs, smoothers, counters) keep their places.
    void clearMemory();

    // 0 when every memory is below limit, else a magnitude that is not.
    double findMemoryNotBelow (double limit) const;

    // n frames of process() on silence while every memory is zero and no
    // kick sounds: the clocks move exactly as process() would move them and
    // io (the silent dry input) receives the output, without the signal math.
    void processSilence (double* io, int n);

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
        return (double) roundHalfAway ((float) (v * levels)) / levels;
    }

    // Nearest whole float, halves away from zero. From 2^23 on every float is
    // whole (and inf/NaN pass through).
    static float roundHalfAway (float f)
    {
        if (! (std::fabs (f) < 8388608.0f))
            return f;
        const float t = (float) (int) f;
        const float d = f - t; // exact
        return (t + (float) (d >= 0.5f)) - (float) (d <= -0.5f);
    }

    // quantize() with a power-of-two levels: r is whole (or 0, inf, NaN), so
    // times the exact reciprocal equals the division, bit for bit, and is cheaper.
    static double quantizePow2 (double v, double levels, double inverse)
    {
        return (double) roundHalfAway ((float) (v * levels)) * inverse;
    }

    // quantizePow2() on two values at once: the same operations per lane.
    static __m128d quantizePow2 (__m128d v, __m128d levels, __m128d inverse)
    {
        const __m128 f = _mm_cvtpd_ps (_mm_mul_pd (v, levels));
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 inRange = _mm_cmplt_ps (_mm_and_ps (f, absMask), _mm_set1_ps (8388608.0f));
        const __m128 t = _mm_cvtepi32_ps (_mm_cvttps_epi32 (f));
        const __m128 d = _mm_sub_ps (f, t);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 up = _mm_and_ps (_mm_cmpge_ps (d, _mm_set1_ps (0.5f)), one);
        const __m128 down = _mm_and_ps (_mm_cmple_ps (d, _mm_set1_ps (-0.5f)), one);
        const __m128 rounded = _mm_sub_ps (_mm_add_ps (t, up), down);
        const __m128 r = _mm_or_ps (_mm_and_ps (inRange, rounded), _mm_andnot_ps (inRange, f));
        return _mm_mul_pd (_mm_cvtps_pd (r), inverse);
    }

    // acc[i] += quantize (x[i] / divisor, levels) for i < n; divisor 1 skips the division.
    static void quantizeBlock (const double* x, double* acc, int n, double levels, double divisor)
    {
        const bool divide = divisor != 1.0;
        if (! isPowerOfTwo (levels))
        {
            for (int i = 0; i < n; ++i)
                acc[i] = acc[i] + quantize (divide ? x[i] / divisor : x[i], levels);
            return;
        }
        const double inverse = 1.0 / levels;
        const __m128d lv = _mm_set1_pd (levels), inv = _mm_set1_pd (inverse), dv = _mm_set1_pd (divisor);
        int i = 0;
        for (; i + 2 <= n; i += 2)
        {
            __m128d v = _mm_loadu_pd (x + i);
            if (divide)
                v = _mm_div_pd (v, dv);
            _mm_storeu_pd (acc + i, _mm_add_pd (_mm_loadu_pd (acc + i), quantizePow2 (v, lv, inv)));
        }
        for (; i < n; ++i)
            acc[i] = acc[i] + quantizePow2 (divide ? x[i] / divisor : x[i], levels, inverse);
    }

    // Also keeps 1 / v finite and exact.
    static bool isPowerOfTwo (double v)
    {
        int e = 0;
        return v >= 1.0e-300 && v <= 1.0e300 && std::frexp (v, &e) == 0.5;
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

    // processInput() on n frames of both channels while neither kick sounds
    // (nothing is drawn from the noise): out receives (a, b) pairs. The two
    // channels side by side, so their recursions overlap.
    static void processInputPair (QVFReverb& a, const double* inA, QVFReverb& b, const double* inB, double* out, int n)
    {
        Input ia (a), ib (b);
        for (int i = 0; i < n; ++i)
        {
            out[2 * i] = ia.step (inA[i]);
            out[2 * i + 1] = ib.step (inB[i]);
        }
        ia.store (a);
        ib.store (b);
    }

    // The input stages but the kick, their state in locals for a block.
    struct Input
    {
        Smoother smoother;
        AudioDev::Delay::Line::Tap t;
        BiquadRBJ hp, lp;
        double target, sr, feedback, ms;

        explicit Input (const QVFReverb& c)
            : smoother (c.preDelaySmoother), t (c.preDelay.tap()), hp (c.inputHighPass), lp (c.inputLowPass),
              target (c.preDelayTarget), sr (c.preDelay.sampleRate), feedback (c.preDelay.feedback),
              ms (c.preDelay.delayMs)
        {
        }

        double step (double x)
        {
            ms = smoother.next (target);
            t.move (ms, sr);
            const double y = t.get (x);
            t.buffer[(std::size_t) t.write] = feedback * y + x;
            t.advance();
            return lp.process (hp.process (y));
        }

        void store (QVFReverb& c) const
        {
            c.preDelaySmoother = smoother;
            c.preDelay.delayMs = ms;
            c.preDelay.setTap (t);
            c.inputHighPass = hp;
            c.inputLowPass = lp;
        }
    };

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

    // processDiffusion() on n frames of both channels, stage by stage: sa and
    // sb hold the dispersion outputs and are used up; ioA and ioB hold the dry
    // inputs and receive the outputs. diffusionSines, when given, is every
    // diffusion all-pass's LFO sine per frame; scratch holds 4 x n values.
    static void processDiffusionPair (QVFReverb& a, double* sa, double* ioA, QVFReverb& b, double* sb, double* ioB,
                                      int n, const double* diffusionSines, double* scratch)
    {
        double* wetA = scratch;
        double* wetB = scratch + n;
        double* acc = scratch + 2 * n;
        double* sines = scratch + 3 * n;
        a.processWet (sa, wetA, n, diffusionSines, acc, sines);
        b.processWet (sb, wetB, n, diffusionSines, acc, sines);

        // The two channels' recursions side by side, each in locals (a store
        // to io could alias members, forcing every recursion through memory).
        Output oa (a), ob (b);
        for (int i = 0; i < n; ++i)
        {
            ioA[i] = oa.step (wetA[i], ioA[i]);
            ioB[i] = ob.step (wetB[i], ioB[i]);
        }
        oa.store (a);
        ob.store (b);
    }

    // The all-passes, combs and quantisers of processDiffusion() on n frames:
    // s is used up, wet receives the mix quantiser's output; acc and sines are
    // scratch of n values each.
    void processWet (double* s, double* wet, int n, const double* diffusionSines, double* acc, double* sines)
    {
        for (auto& ap : allPasses)
        {
            const double* apSines = diffusionSines;
            if (apSines != nullptr)
                ap.detune.lfo.skip (n);
            else
            {
                ap.detune.lfo.fill (sines, n);
                apSines = sines;
            }
            ap.processBlock (s, apSines, n);
        }

        for (int i = 0; i < n; ++i)
            acc[i] = 0.0;
        for (int k = 0; k < numCombs; ++k)
        {
            for (int i = 0; i < n; ++i)
                wet[i] = s[i];
            combs[k].processBlock (wet, n);
            combDetune[k].lfo.fill (sines, n);
            combDetune[k].processBlock (wet, sines, n);
            quantizeBlock (wet, acc, n, lineLevels, 1.0);
        }

        // 0 + q is q: q is never -0.
        for (int i = 0; i < n; ++i)
            wet[i] = 0.0;
        quantizeBlock (acc, wet, n, mixLevels, 3.0);
    }

    // The steps after the mix quantiser, their state in locals for a block.
    struct Output
    {
        BiquadRBJ lo, hi;
        Smoother mixer;
        double target, ratio, counter, held, last;

        explicit Output (const QVFReverb& c)
            : lo (c.lowShelf), hi (c.highShelf), mixer (c.mixSmoother), target (c.mixTarget), ratio (c.rateRatio),
              counter (c.holdCounter), held (c.heldSample), last (c.lastInput)
        {
        }

        double step (double w, double dry)
        {
            w = reduceRate (w, ratio, counter, held, last);
            w = lo.process (w);
            w = hi.process (w);
            const double mix = mixer.next (target);
            return (1.0 - mix) * dry + w * mix;
        }

        void store (QVFReverb& c) const
        {
            c.lowShelf = lo;
            c.highShelf = hi;
            c.mixSmoother = mixer;
            c.holdCounter = counter;
            c.heldSample = held;
            c.lastInput = last;
        }
    };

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

    double reduceRate (double w) { return reduceRate (w, rateRatio, holdCounter, heldSample, lastInput); }

    static double reduceRate (double w, double ratio, double& counter, double& held, double& last)
    {
        const double whole = std::trunc (ratio);
        if (counter > whole)
        {
            while (counter > ratio)
                counter -= ratio;
            const double frac = ratio - whole;
            held = frac * last + (1.0 - frac) * w;
        }
        counter += 1.0;
        last = w;
        return held;
    }

private:
    void updateRateRatio();
};
