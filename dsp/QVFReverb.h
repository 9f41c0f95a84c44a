#pragma once

#include "dsp/DelayLines.h"
#include "dsp/Filters.h"
#include "dsp/Noise.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>

class AudioDevEffect;
namespace AudioDev
{
struct TestAccess;
}

// One channel of the spring reverb, run by AudioDevEffect's block engine,
// which alone reaches its state. No step allocates.
class QVFReverb
{
public:
    static constexpr int numCombs = 3;
    static constexpr int numAllPasses = 2;
    static constexpr int numDispersion = 35;
    // Input high-pass, input low-pass, low shelf, high shelf (see attachFilters()).
    static constexpr int numFilterPairs = 4;
    static constexpr double neutralLevels = 16777216.0;

    // The kernels take both channels' combs and all-passes as lanes.
    static_assert (AudioDev::Simd::combLanes == 2 * numCombs, "a comb lane for each comb of each channel");
    static_assert (AudioDev::Simd::diffusionLanes == 2 * numAllPasses, "a lane for each all-pass of each channel");

    using BiquadRBJ = AudioDev::FilterIIR::BiquadRBJ;
    using DispersionChain = AudioDev::FilterIIR::StretchedAllPassChain<numDispersion>;
    using ModulatedDelay = AudioDev::Delay::ModulatedDelay;
    using SineLfo = AudioDev::Delay::SineLfo;
    using Smoother = AudioDev::Smoothing::SmootherGeneric<double>;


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

    // n frames of the block steps on silence while every memory is zero and
    // no kick sounds: the clocks move exactly as those steps would move them and
    // io (the silent dry input) receives the output, without the signal math.
    // The detune LFOs are left to moveSilentClocks(). A null io: the output
    // is not wanted (it would be +0 throughout).
    void processSilence (double* io, int n);

    // The lines' positions and the detune lines' taps, left behind by
    // processSilence(), brought up to date: before the first block after a
    // sleep.
    void wake();

    // processSilence() on both channels.
    static void processSilencePair (QVFReverb& a, double* ioA, QVFReverb& b, double* ioB, int n);

    // The detune LFOs of both channels moved on by the frames of any number
    // of processSilencePair() calls at once, side by side: the same steps,
    // fewer calls. Before wake(), and before anything reads them.
    static void moveSilentClocks (QVFReverb& a, QVFReverb& b, long long frames);

    // Per-channel halves of the parameter mapping.
    void setDecayTime (double ms);
    void setTone (double tone);
    void setMix (double percent);
    void setPreDelay (double ms);
    void setDirtMode (double mode);
    void triggerKick();
    void setRateTarget (double targetRate, bool reducesRate);

    // Frames of the kick's noise burst; counts from init().
    int getBurstLength() const { return burstLength; }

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

    // A channel's quantisers on n frames of its three comb lines: wet[i] is
    // 0 + quantize (sum / 3, mixLevels), sum being 0 plus each line's
    // quantize (lines[k][i], lineLevels) in turn.
    static void quantizeMix (const AudioDev::Simd::Kernels& k, const double* const* lines, double* wet, int n,
                             double lineLevels, double mixLevels)
    {
        k.quantizeMix (lines, wet, n, lineLevels, mixLevels);
    }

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
    friend class AudioDevEffect;
    friend struct AudioDev::TestAccess;

    // The four biquads' values into lane (0 left, 1 right) of numFilterPairs
    // pairs (input high-pass, input low-pass, low shelf, high shelf) that both
    // channels share: the recursions kernel runs them there in place.
    void attachFilters (AudioDev::Simd::BiquadPair* pairs, int lane);

    // What processStagesPair() takes: the two delayed inputs, then the two
    // channels' kick noise or mixes.
    static constexpr int stagesScratch = 4;
    // What processAllPassPair() takes: the four LFOs' sines, then the kernel's.
    static constexpr int allPassScratch = AudioDev::Simd::diffusionLanes + AudioDev::Simd::diffusionScratch;

    // Scratch for a chunk of n frames, in the plan below. wet lives across
    // the output steps of a chunk; the rest is one area that the steps take
    // in turn, each done with it before the next begins, so that a chunk's
    // data stays in the first-level cache.
    struct Scratch
    {
        // In units of n.
        static constexpr int wetAt = 0, sharedAt = wetAt + 2;
        static constexpr int sharedSize = std::max (stagesScratch, allPassScratch);
        static constexpr int size = sharedAt + sharedSize;

        double* wet[2]; // n each: the mix quantisers' outputs
        double* shared;

        Scratch (double* s, int n) : wet { s + wetAt * n, s + (wetAt + 1) * n }, shared (s + sharedAt * n) {}

        // The shared area's users, each done with it before the next starts:
        // the stages (processStagesPair()) after the mix quantisers; the
        // diffusion (processAllPassPair()) when the combs are fed.
        double* stages() const { return shared; }
        double* diffusion() const { return shared; }
    };

    static constexpr int scratchSize (int n) { return Scratch::size * n; }

    // Both channels' lanes for the kernels, made once: the combs (left's
    // three, then right's) and the diffusion all-passes (lane j: all-pass
    // j / 2 of channel j % 2). Each points into its channel's own state,
    // which the kernels run on in place.
    struct PairLanes
    {
        AudioDev::Simd::CombLane* combs[AudioDev::Simd::combLanes];
        AudioDev::Simd::AllPassLane* diffusion[AudioDev::Simd::diffusionLanes];

        PairLanes (QVFReverb& a, QVFReverb& b);
    };
    static_assert (AudioDev::Simd::combsPerChannel == numCombs, "the comb lanes are both channels' combs");
    static_assert (AudioDev::Simd::diffusionLanes == 2 * numAllPasses, "the diffusion lanes are both channels' all-passes");

    // The stages of a chunk whose recursions do not feed each other, every
    // pointer given: the input steps (pre-delay, kick, band-limit; chain
    // receives (a, b) pairs) and the output steps (shelves and dry/wet
    // blend; ioA and ioB hold the dry inputs and receive the outputs), see
    // AudioDev::Simd::Recursions. The delays and kicks first (each frame
    // draws its kick noise left, then right), then the two channels'
    // filters side by side.
    struct Stages
    {
        const double* inA = nullptr;
        const double* inB = nullptr;
        double* chain = nullptr;
        double* wetA = nullptr;
        double* wetB = nullptr;
        double* ioA = nullptr;
        double* ioB = nullptr;
    };

    // The kick noise added to both channels' pre-delayed inputs (y): per
    // frame the rows' sum / 5 times the envelope (1 - counter / length) times
    // 0.5, the rows drawn frame by frame, left before right, until the burst
    // ends. scratch holds 2 n.
    static void addBurstsPair (QVFReverb& a, double* ya, QVFReverb& b, double* yb, int n, double* scratch);

    // scratch holds stagesScratch n.
    static void processStagesPair (QVFReverb& a, QVFReverb& b, const Stages& s, int n, double* scratch);

    // Whether the comb bank can take a window of n frames: no comb reads a
    // value the window writes and no detune tap reaches back beyond its line
    // less n. Its taps, and all that follows from them down to the output,
    // then come before its input is known.
    static bool combsAhead (const QVFReverb& a, const QVFReverb& b, int n);

    // The diffusion all-passes on sa and sb (the dispersion outputs, used
    // up), whose outputs, with the combs' damped taps times their feedback
    // (comb c's n at rows + c stride), are written into the combs' lines.
    // diffusionSines, when given, is every diffusion all-pass's LFO sine per
    // frame, and the caller has moved their LFOs on by n frames; scratch
    // holds scratchSize (n).
    static void feedCombs (QVFReverb& a, double* sa, QVFReverb& b, double* sb, int n, const double* diffusionSines,
                           const double* rows, int stride, double* scratch, const PairLanes& lanes);

    // The pre-delay, its state in locals for a block (the filters after it
    // run in the recursions kernel, which takes their state itself). It has
    // no feedback: the line stores the input. (It once stored 0 times the
    // output plus the input, which differs only in the sign of a zero, and
    // the input filters flush every zero they put out to +0.)
    struct Input
    {
        Smoother smoother;
        AudioDev::Delay::Tap t;
        double target, sr, ms;
        const AudioDev::Simd::Kernels* kernels;

        explicit Input (const QVFReverb& c)
            : smoother (c.preDelaySmoother), t (c.preDelay.tap()), target (c.preDelayTarget),
              sr (c.preDelay.getSampleRate()), ms (c.preDelay.getDelayMs()), kernels (c.kernels)
        {
        }

        // The pre-delay's step: the smoother, the tap's move, the delay.
        double delayStep (double x)
        {
            ms = smoother.next (target);
            t.move (ms, sr);
            return delay (x);
        }

        // Once the smoother has arrived, every delayStep() sets the same
        // delay: settle() takes that step's state (false if not arrived),
        // after which delay() is delayStep().
        bool settle()
        {
            if (! smoother.settledAt (target))
                return false;
            smoother.skip (target, 1);
            ms = smoother.getCurrent();
            t.move (ms, sr);
            return true;
        }

        double delay (double x)
        {
            const double y = t.get (x);
            t.buffer[(std::size_t) t.write] = x;
            t.advance();
            return y;
        }

        // delay() on n values, y receiving them (settled: the tap stays put).
        void delayBlock (const double* x, double* y, int n);

        void store (QVFReverb& c) const
        {
            c.preDelaySmoother = smoother;
            c.preDelay.setTap (t, ms);
        }
    };

    // The comb lines' LFOs of both channels, a's then b's: the order of their
    // sines in a chunk and of the kernels' comb lanes.
    static void combLfos (QVFReverb& a, QVFReverb& b, SineLfo* (&lfos)[AudioDev::Simd::combLanes])
    {
        for (int j = 0; j < AudioDev::Simd::combLanes; ++j)
            lfos[j] = &(j < numCombs ? a : b).combDetune[j % numCombs].lfo();
    }

    // Both diffusion all-passes' LFOs in step: one run of sines serves them.
    bool diffusionLfosShared() const { return allPasses[0].sharesLfoWith (allPasses[1]); }

    // All four diffusion LFOs of a pair of channels in step: one run serves them.
    static bool diffusionInStep (const QVFReverb& a, const QVFReverb& b)
    {
        return a.diffusionLfosShared() && b.diffusionLfosShared() && a.allPasses[0].sharesLfoWith (b.allPasses[0]);
    }

    // The diffusion all-passes on n frames of s, in place; sines is scratch
    // of n values, used when diffusionSines is not given (when it is, the
    // caller has moved the LFOs on).
    void processAllPasses (double* s, int n, const double* diffusionSines, double* sines)
    {
        for (auto& ap : allPasses)
        {
            const double* apSines = diffusionSines;
            if (apSines == nullptr)
            {
                ap.detune().lfo().fill (sines, n, *kernels);
                apSines = sines;
            }
            ap.processBlock (s, apSines, n);
        }
    }

    // processAllPasses() on both channels, the two channels and the two
    // all-passes side by side; scratch holds allPassScratch n values.
    static void processAllPassPair (QVFReverb& a, double* sa, QVFReverb& b, double* sb, int n,
                                    const double* diffusionSines, double* scratch, const PairLanes& lanes)
    {
        bool pair = true;
        for (const auto* c : { &a, &b })
            for (const auto& ap : c->allPasses)
                pair = pair && ap.tap().whole >= 1 && ap.detune().reachesWithin (n);
        if (! pair)
        {
            // Rates under about 600 Hz, where the shorter all-pass is under a frame.
            a.processAllPasses (sa, n, diffusionSines, scratch);
            b.processAllPasses (sb, n, diffusionSines, scratch);
            return;
        }
        constexpr int L = AudioDev::Simd::diffusionLanes;
        QVFReverb* channels[2] = { &a, &b };
        double* const io[2] = { sa, sb };
        const double* sines[L];
        for (int j = 0; j < L; ++j)
        {
            sines[j] = diffusionSines;
            if (sines[j] == nullptr)
            {
                channels[j % 2]->allPasses[j / 2].detune().lfo().fill (scratch + j * n, n, *a.kernels);
                sines[j] = scratch + j * n;
            }
        }
        a.kernels->diffusion (lanes.diffusion, sines, io, scratch + L * n, n);
    }

    // The mix quantisers of both channels from the lines' outputs (left's
    // three, then right's, line j's n at lineOutputs + j stride).
    static void quantizePair (const QVFReverb& a, const QVFReverb& b, const double* lineOutputs, int stride,
                              double* wetA, double* wetB, int n)
    {
        const QVFReverb* channels[2] = { &a, &b };
        double* wets[2] = { wetA, wetB };
        for (int ch = 0; ch < 2; ++ch)
        {
            const double* o = lineOutputs + ch * numCombs * stride;
            const double* lines[numCombs] = { o, o + stride, o + 2 * stride };
            quantizeMix (*a.kernels, lines, wets[ch], n, channels[ch]->lineLevels, channels[ch]->mixLevels);
        }
    }

    // The mix smoother and the rate reducer, their state in locals for a
    // block (the shelves run in the recursions kernel).
    struct Output
    {
        Smoother mixer;
        double target, ratio, counter, held, last;
        const AudioDev::Simd::Kernels* kernels;

        explicit Output (const QVFReverb& c)
            : mixer (c.mixSmoother), target (c.mixTarget), ratio (c.rateRatio),
              counter (c.holdCounter), held (c.heldSample), last (c.lastInput), kernels (c.kernels)
        {
        }

        // Once the mix has arrived, every frame takes settledMix (see
        // Input::settle()); false if it has not.
        bool settle()
        {
            if (! mixer.settledAt (target))
                return false;
            mixer.skip (target, 1);
            settledMix = mixer.getCurrent();
            return true;
        }

        double settledMix = 0.0;

        // The rate reducer on n values in place.
        void reduceBlock (double* w, int n);

        void store (QVFReverb& c) const
        {
            c.mixSmoother = mixer;
            c.holdCounter = counter;
            c.heldSample = held;
            c.lastInput = last;
        }
    };

    double reduceRate (double w) { return reduceRate (w, rateRatio, holdCounter, heldSample, lastInput); }

    void updateRateRatio();

    // The kernels of the engine that runs this channel.
    const AudioDev::Simd::Kernels* kernels = nullptr;

    // Frames the lines have slept through without their positions moving (see wake()).
    long long sleptFrames = 0;

    // The pre-delay rests on its tap and the mix has arrived, both stored as
    // their targets (see processStagesPair()): until either setting moves.
    bool stagesAtRest = false;

    // A pre-delay's block on a tap (see Input::delay()).
    static void delayTapBlock (AudioDev::Delay::Tap& t, const AudioDev::Simd::Kernels& k, const double* x, double* y,
                               int n);

    CombDamp<100> combs[numCombs];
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
    AudioDev::ReverbAlgo::AllPassDampDetuned<10> allPasses[numAllPasses];
};
