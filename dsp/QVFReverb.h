#pragma once

#include "dsp/DelayLines.h"
#include "dsp/Filters.h"
#include "dsp/Noise.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace AudioDev
{
struct TestAccess;
}

// The spring tank: both sides of the reverb in the shape the kernels take:
// the combs, their detune lines and the diffusion all-passes as arrays of
// lanes, the four biquads of each side as pairs, the two dispersion chains,
// and one LFO for every diffusion all-pass. AudioDevEffect schedules it (the
// windows, sleep, the settings); every step here works on both sides at
// once. No step allocates.
class QVFReverb
{
public:
    static constexpr int numSides = 2;
    // Per side.
    static constexpr int numCombs = AudioDev::Simd::combsPerChannel;
    static constexpr int numAllPasses = AudioDev::Simd::diffusionLanes / numSides;
    static constexpr int numDispersion = 35;
    // Input high-pass, input low-pass, low shelf, high shelf.
    static constexpr int numFilterPairs = 4;
    static constexpr double neutralLevels = 16777216.0;
    // The longest window (see combsAhead()) the lines are sized for.
    static constexpr int maxWindow = 512;

    static constexpr int combLanes = AudioDev::Simd::combLanes;
    static constexpr int diffusionLanes = AudioDev::Simd::diffusionLanes;
    static_assert (combLanes == numSides * numCombs, "comb lanes: left's combs, then right's");
    static_assert (diffusionLanes == numSides * numAllPasses, "diffusion lane j: all-pass j / 2 of side j % 2");

    // The lane of a side's comb k, and of its all-pass i.
    static constexpr int combLane (int side, int k) { return side * numCombs + k; }
    static constexpr int allPassLane (int side, int i) { return i * numSides + side; }

    using BiquadRBJ = AudioDev::FilterIIR::BiquadRBJ;
    using DispersionChain = AudioDev::FilterIIR::StretchedAllPassChain<numDispersion>;
    using ModulatedDelay = AudioDev::Delay::ModulatedDelay;
    using SineLfo = AudioDev::Delay::SineLfo;
    using Smoother = AudioDev::Smoothing::SmootherGeneric<double>;
    using Kernels = AudioDev::Simd::Kernels;

    // kernels: the engine's table, which it may refill at init().
    explicit QVFReverb (const Kernels& kernels);
    QVFReverb (const QVFReverb&) = delete;
    QVFReverb& operator= (const QVFReverb&) = delete;

    void init (double sampleRate);

    // Clears all signal memory without allocating; every setting stays.
    void clearState();

    // The memories alone (delay lines, filter states, the rate reducers' held
    // values): the clocks (LFOs, smoothers, counters) keep their places.
    void clearMemory();

    // 0 when every memory is below limit, else a magnitude that is not.
    double findMemoryNotBelow (double limit) const;

    // n frames of the block steps on silence while every memory is zero and
    // no kick sounds: the clocks move exactly as those steps would move them
    // and l, r (the silent dry input) receive the output, without the signal
    // math. The detune LFOs are left to moveSilentClocks(). Null l and r: the
    // output is not wanted (it would be +0 throughout).
    void processSilence (double* l, double* r, int n);

    // The detune LFOs moved on by the frames of any number of
    // processSilence() calls at once: the same steps, fewer calls. Before
    // wake(), and before anything reads them.
    void moveSilentClocks (long long frames);

    // The lines' positions and the detune lines' taps, left behind by
    // processSilence(), brought up to date: before the first block after a
    // sleep.
    void wake();

    // The parameter mapping, on both sides.
    void setDecayTime (double ms);
    void setTone (double tone);
    void setMix (double percent);
    void setPreDelay (double ms);
    void setDirtMode (double mode);
    void triggerKick();

    double getDecayMs() const { return combs[0].getDecayMs(); }
    // Frames of the kick's noise burst; counts from init().
    int getBurstLength() const { return sides[0].burstLength; }
    bool kickSounds() const { return sides[0].burstActive || sides[1].burstActive; }

    // Makes the kick noise reproducible (tests, golden renders).
    void seedNoise (std::uint32_t seed) { random.seed (seed); }

    // Whether the comb bank can take a window of n frames: no comb reads a
    // value the window writes and no detune tap reaches back beyond its line
    // less n. Its taps, and all that follows from them down to the output,
    // then come before its input is known.
    bool combsAhead (int n) const;

    // The comb lines' LFOs, in the order of the comb lanes.
    void combLfos (SineLfo* (&lfos)[combLanes]);

    // What tapCombs() takes of scratch: the combs' taps, lane by lane.
    static constexpr int tapsScratch = combLanes;
    // What takeOutput() takes: the two delayed inputs, then the two sides'
    // kick noise or mixes.
    static constexpr int stagesScratch = 4;
    // What feed() takes: the diffusion kernel's.
    static constexpr int allPassScratch = AudioDev::Simd::diffusionScratch;
    // Scratch for n frames of any of the three, which run one after another.
    static constexpr int scratchSize (int n) { return std::max ({ tapsScratch, stagesScratch, allPassScratch }) * n; }

    // The first half of a window of n frames (see combsAhead()): the comb
    // LFOs' sines into sines (combLanes n), the detune lines' outputs into
    // lineOutputs, lane by lane, n each; the combs' damped taps stay in their
    // lines for feed(). scratch holds scratchSize (n).
    void tapCombs (double* sines, double* lineOutputs, double* scratch, int n);

    // n frames of output and input, l and r in place: the wet signal from
    // the lines' outputs of the window (lane j's n at lineOutputs + j
    // stride) through the quantisers, the rate reducers, the shelves and the
    // blend with the dry input; the dry input through the pre-delays, the
    // kick and the band-limiting filters into chain, (left, right) pairs for
    // feed(). wetL, wetR: n each; scratch holds scratchSize (n).
    void takeOutput (double* l, double* r, int n, const double* lineOutputs, int stride, double* chain, double* wetL,
                     double* wetR, double* scratch);

    // The second half of a window, n frames of its input at a time until
    // the window's are all taken: the chain's pairs through the dispersion
    // and diffusion into the comb lines, beside the combs' damped taps that
    // tapCombs() left there times their feedback. The chain is used up;
    // sines holds n, spreadL and spreadR n each, scratch scratchSize (n).
    void feed (double* chain, int n, double* sines, double* spreadL, double* spreadR, double* scratch);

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

    // A side's quantisers on n frames of its three comb lines: wet[i] is
    // 0 + quantize (sum / 3, mixLevels), sum being 0 plus each line's
    // quantize (lines[k][i], lineLevels) in turn.
    static void quantizeMix (const Kernels& k, const double* const* lines, double* wet, int n, double lineLevels,
                             double mixLevels)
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
    friend struct AudioDev::TestAccess;

    // What each side holds apart from its lanes: the pre-delay, the mix, the
    // dirt stage's quantisers and rate reducer, the kick.
    struct Side
    {
        double mixTarget = 0.0;
        Smoother mixSmoother;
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

        double reduceRate (double w) { return QVFReverb::reduceRate (w, rateRatio, holdCounter, heldSample, lastInput); }
        void updateRateRatio();
        void processSilence (const Kernels& k, double* io, int n);
    };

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
        const Kernels* kernels;

        Input (const Side& s, const Kernels& k)
            : smoother (s.preDelaySmoother), t (s.preDelay.tap()), target (s.preDelayTarget),
              sr (s.preDelay.getSampleRate()), ms (s.preDelay.getDelayMs()), kernels (&k)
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
        void delayBlock (const double* x, double* y, int n) { delayTapBlock (t, *kernels, x, y, n); }

        void store (Side& s) const
        {
            s.preDelaySmoother = smoother;
            s.preDelay.setTap (t, ms);
        }
    };

    // The mix smoother and the rate reducer, their state in locals for a
    // block (the shelves run in the recursions kernel).
    struct Output
    {
        Smoother mixer;
        double target, ratio, counter, held, last;
        const Kernels* kernels;

        Output (const Side& s, const Kernels& k)
            : mixer (s.mixSmoother), target (s.mixTarget), ratio (s.rateRatio), counter (s.holdCounter),
              held (s.heldSample), last (s.lastInput), kernels (&k)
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

        void storeReducer (Side& s) const
        {
            s.holdCounter = counter;
            s.heldSample = held;
            s.lastInput = last;
        }

        void store (Side& s) const
        {
            s.mixSmoother = mixer;
            storeReducer (s);
        }
    };

    // A pre-delay's block on a tap (see Input::delay()).
    static void delayTapBlock (AudioDev::Delay::Tap& t, const Kernels& k, const double* x, double* y, int n);

    // The stages of n frames: the input steps (pre-delay, kick, band-limit)
    // of l and r into chain, the output steps (rate reducer, shelves, blend)
    // of wet into l and r. The delays and kicks first (each frame draws its
    // kick noise left, then right), then both sides' filters side by side.
    void processStages (double* l, double* r, double* chain, double* wetL, double* wetR, int n, double* scratch);

    // The kick noise added to both sides' pre-delayed inputs (y): per frame
    // the rows' sum / 5 times the envelope (1 - counter / length) times 0.5,
    // the rows drawn frame by frame, left before right, until the burst ends.
    // scratch holds 2 n.
    void addBursts (double* yl, double* yr, int n, double* scratch);

    // The diffusion all-passes on io (the dispersion outputs, left and
    // right) in place, their sines (n) from the one diffusion LFO, which
    // moves on by n; scratch holds allPassScratch n.
    void diffuse (double* const (&io)[numSides], int n, double* sines, double* scratch);

    const Kernels& kernels;

    // Left's three combs, then right's; each runs on into the detune line of its lane.
    CombDamp<100> combs[combLanes];
    ModulatedDelay combDetune[combLanes];
    // Lane j: all-pass j / 2 of side j % 2. Their detune lines take their
    // sines from diffusionLfo; the lines' own LFOs stay still.
    AudioDev::ReverbAlgo::AllPassDampDetuned<10> allPasses[diffusionLanes];
    SineLfo diffusionLfo;
    // 35 StretchedAllPass stages at one frequency, run as one chain, per side.
    DispersionChain dispersion[numSides];
    // The biquads work out coefficients and keep their values in the pairs
    // (lane 0 left, 1 right), where the recursions kernel runs them in place.
    BiquadRBJ inputHighPass[numSides], inputLowPass[numSides], lowShelf[numSides], highShelf[numSides];
    AudioDev::Simd::BiquadPair filterPairs[numFilterPairs] {};
    Side sides[numSides];
    // Both kick noises draw from this, left before right in a frame.
    AudioDev::Noise::Random random;

    // The lanes as the kernels take them, made once.
    AudioDev::Simd::CombLane* combLaneOf[combLanes];
    AudioDev::Simd::AllPassLane* diffusionLaneOf[diffusionLanes];

    // Frames the lines have slept through without their positions moving (see wake()).
    long long sleptFrames = 0;

    // Both pre-delays rest on their taps and both mixes have arrived, stored
    // as their targets (see processStages()): until either setting moves.
    bool stagesAtRest = false;
};
