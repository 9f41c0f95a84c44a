#include "dsp/AudioDevEffect.h"
#include "dsp/DelayLines.h"
#include "ReferenceBlocks.h"
#include "TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using AudioDev::Delay::ModulatedDelay;
using AudioDev::ReverbAlgo::AllPassDampDetuned;
using AudioDev::Simd::Isa;

namespace
{
std::vector<double> ramp (int n)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back (1.0 + i);
    return v;
}

std::vector<double> impulse (int n)
{
    std::vector<double> v ((size_t) n, 0.0);
    v[0] = 1.0;
    return v;
}

// Runs block (start, length) over total frames cut into blocks of these
// lengths in turn: blocks shorter and longer than a vector, and odd ones.
void inBlocks (int total, const std::function<void (int, int)>& block)
{
    const int lengths[] = { 1, 7, 64, 3, 333, 2, 16 };
    for (int at = 0, k = 0; at < total; k = (k + 1) % 7)
    {
        const int n = std::min (lengths[k], total - at);
        block (at, n);
        at += n;
    }
}

// An engine prepared at rate on one instruction set, for its left channel's
// pre-delay held at ms (the glide over).
struct PreDelay
{
    std::unique_ptr<AudioDevEffect> fx = std::make_unique<AudioDevEffect>();
    TA::Side channel;
    ref::Delay reference;

    PreDelay (double rate, Isa isa, double ms) : channel (TA::channel (*fx, 0))
    {
        fx->init (rate, isa);
        TA::holdPreDelay (channel, ms);
        reference.line.ms = ms;
        ref::initLine (reference.line, rate, 1000.0);
    }

    const AudioDev::Delay::Delay<1000>& line() { return TA::preDelay (channel); }

    // The pre-delay over in, in blocks, checked against the reference frame by frame.
    std::vector<double> run (const std::vector<double>& in)
    {
        std::vector<double> out (in.size());
        inBlocks ((int) in.size(), [&] (int at, int n) { TA::preDelayBlock (channel, in.data() + at, out.data() + at, n); });
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ (out[i], reference.process (in[i])) << "frame " << i;
        return out;
    }
};

// A comb as the channel sets one up, and the reference beside it.
struct Comb
{
    CombDamp<1000> comb;
    ref::DampedComb reference;

    Comb (double rate, double ms, double feedback)
    {
        comb.setDelayMs (ms);
        TA::setFeedback (comb, feedback);
        comb.highPass().setFrequency (100.0);
        comb.lowPass().setFrequency (7500.0);
        comb.init (rate);
        reference.line.ms = ms;
        reference.feedback = feedback;
        reference.hp.f = 100.0;
        reference.lp.f = 7500.0;
        reference.init (rate, 1000.0);
    }

    std::vector<double> run (const std::vector<double>& in)
    {
        std::vector<double> out = in;
        inBlocks ((int) in.size(), [&] (int at, int n) { comb.processBlock (out.data() + at, n); });
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ (out[i], reference.process (in[i])) << "frame " << i;
        return out;
    }
};

// A diffusion all-pass and its reference; the detune LFO's sines come from
// the LFO, run by the kernels.
struct AllPass
{
    AllPassDampDetuned<10> ap;
    ref::DampedAllPass reference;

    AllPass (double rate, double ms, double gain, double depthMs, double lfoHz)
    {
        ap.setDelayMs (ms);
        ap.setGain (gain);
        ap.detune().setDepthMs (depthMs);
        ap.detune().setLfoFrequency (lfoHz);
        ap.init (rate);
        reference.line.ms = ms;
        reference.gain = gain;
        reference.detune.depth = depthMs;
        reference.init (rate, 10.0);
    }

    std::vector<double> run (const std::vector<double>& in, const AudioDev::Simd::Kernels& k)
    {
        std::vector<double> out = in, sines (in.size());
        inBlocks ((int) in.size(), [&] (int at, int n) {
            ap.detune().lfo().fill (sines.data() + at, n, k);
            ap.processBlock (out.data() + at, sines.data() + at, n);
        });
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ (out[i], reference.process (in[i], sines[i])) << "frame " << i;
        return out;
    }
};
} // namespace

// The pre-delay's taps at no delay, half a sample, whole samples and exactly
// a full buffer, on every instruction set (a zero whole delay runs a block at
// a time through its kernel).
TEST (DelayLine, TapPositions)
{
    struct Case { double rate, ms; int whole; double frac; };
    const Case cases[] = {
        { 1000.0, 0.0, 0, 0.0 },   // input passes unchanged
        { 1000.0, 0.5, 0, 0.5 },   // 0.5 * previous + 0.5 * current
        { 1000.0, 3.0, 3, 0.0 },
        { 1000.0, 2.25, 2, 0.25 },
        { 1000.0, 1000.0, 1000, 0.0 }, // the whole buffer: the oldest sample, not the input
    };
    for (const auto& [isa, kernels] : everyKernelSet())
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << AudioDev::Simd::nameOf (isa) << ", " << c.ms << " ms");
            PreDelay d (c.rate, isa, c.ms);
            ASSERT_EQ (d.line().getBufferSize(), 1000);
            const auto in = ramp (2500);
            const auto out = d.run (in);
            for (int n = 0; n < (int) in.size(); ++n)
            {
                auto x = [&] (int i) { return i >= 0 ? in[(size_t) i] : 0.0; };
                const double expected = c.frac * x (n - c.whole - 1) + (1.0 - c.frac) * x (n - c.whole);
                ASSERT_NEAR (out[(size_t) n], expected, 1e-9) << "frame " << n;
            }
        }
}

TEST (DelayLine, FullSecondAt44100ReadsTheOldestSample)
{
    for (const auto& [isa, kernels] : everyKernelSet())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        PreDelay d (44100.0, isa, 1000.0);
        EXPECT_EQ (d.line().getReadIndex(), d.line().getWriteIndex());
        auto in = impulse (44101);
        in[44100] = 0.5;
        const auto out = d.run (in);
        for (int n = 0; n < 44100; ++n)
            ASSERT_EQ (out[(size_t) n], 0.0) << n;
        EXPECT_EQ (out[44100], 1.0);
    }
}

// The line stores the input alone (no feedback): at no delay the output is
// the input; at one sample an impulse comes back once. Zero delay at a
// fraction on a longer run, zeros of either sign among the input, goes
// through the kernel a block at a time.
TEST (DelayLine, StoresTheInputAlone)
{
    for (const auto& [isa, kernels] : everyKernelSet())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        PreDelay zero (1000.0, isa, 0.0);
        EXPECT_EQ (zero.run ({ 2.0 }), std::vector<double> { 2.0 });
        EXPECT_EQ (zero.line().getBuffer()[0], 2.0);

        PreDelay d (1000.0, isa, 1.0);
        EXPECT_EQ (d.run (impulse (5)), (std::vector<double> { 0.0, 1.0, 0.0, 0.0, 0.0 }));

        PreDelay zeroLong (1000.0, isa, 0.3);
        std::mt19937 rng (4);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        std::vector<double> in (900);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = i % 7 == 3 ? (i % 2 == 0 ? 0.0 : -0.0) : dist (rng);
        zeroLong.run (in);
        for (int i = 0; i < 900; ++i)
            ASSERT_EQ (std::memcmp (&zeroLong.line().getBuffer()[i], &in[(size_t) i], sizeof (double)), 0) << i;
    }
}

// A fed-back value below 2.22507e-308 (after the damping filters) is stored
// as the bare input; the output is the tap before the flush.
TEST (Comb, PlainDelayWithoutFeedbackAndTinyFeedbackFlushed)
{
    Comb plain (1000.0, 4.0, 0.0);
    EXPECT_EQ (plain.run (impulse (10)), (std::vector<double> { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0 }));

    for (double v : { 2.0e-308, -2.0e-308, 3.0e-308, -3.0e-308 })
    {
        SCOPED_TRACE (v);
        Comb tiny (1000.0, 1.0, 1.0);
        // The filters' first outputs from silence scale by their b0s: this
        // tap comes out of them as about v.
        const double tap = v / (tiny.comb.highPass().getB0() * tiny.comb.lowPass().getB0());
        TA::buffer (tiny.comb)[(size_t) tiny.comb.getReadIndex()] = tap;
        tiny.reference.line.buf[(size_t) tiny.reference.line.r] = tap;
        const double filtered = ref::OnePole (tiny.reference.lp).process (ref::OnePole (tiny.reference.hp).process (tap));
        ASSERT_NEAR (filtered, v, std::abs (v) * 1e-12);
        const auto w = (size_t) tiny.comb.getWriteIndex();
        EXPECT_EQ (tiny.run ({ 0.0 }), std::vector<double> { tap });
        EXPECT_EQ (tiny.comb.getBuffer()[w], std::abs (v) < 2.22507e-308 ? 0.0 : filtered);
        EXPECT_EQ (tiny.comb.getBuffer()[w], tiny.reference.line.buf[w]);
    }
}

// An impulse comes back after the delay, then scaled by the feedback and the
// damping filters' first gains each pass; the rest of the tail as the
// reference has it.
TEST (Comb, FeedbackDecaysByTheGainEachPass)
{
    Comb comb (1000.0, 3.0, 0.5);
    const auto out = comb.run (impulse (13));
    const double b0s = comb.comb.lowPass().getB0() * comb.comb.highPass().getB0();
    EXPECT_EQ (out[3], 1.0);
    EXPECT_EQ (out[6], b0s * 0.5);
    for (int n : { 0, 1, 2, 4, 5 })
        EXPECT_EQ (out[(size_t) n], 0.0) << n;
    EXPECT_LT (std::abs (out[9]), std::abs (out[6]));
    EXPECT_LT (std::abs (out[12]), std::abs (out[9]));
}

// Schroeder all-pass, gain g, D whole samples, the detune at no depth: -g at
// once, silence until D, then 1 - g^2 b0 (the low-pass's first output from
// silence is b0 times its input); the damped tail as the reference has it.
TEST (AllPass, ImpulseResponse)
{
    for (const auto& [isa, kernels] : everyKernelSet())
        for (int D : { 1, 3, 7 })
        {
            SCOPED_TRACE (testing::Message() << AudioDev::Simd::nameOf (isa) << ", D " << D);
            AllPass a (1000.0, D, 0.6, 0.0, 0.25);
            ASSERT_EQ (a.ap.getBufferSize(), 10);
            const auto out = a.run (impulse (4 * D + 1), kernels);
            EXPECT_EQ (out[0], -0.6);
            for (int n = 1; n < D; ++n)
                EXPECT_EQ (out[(size_t) n], 0.0) << n;
            EXPECT_EQ (out[(size_t) D], (a.ap.lowPass().getB0() * -0.6) * 0.6 + 1.0);
        }
}

// The detune line in the loop swinging (5 ms deep at 50 Hz), on noise.
TEST (AllPass, DetunedLoopEqualsReference)
{
    std::mt19937 rng (9);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> in (3000);
    for (auto& v : in)
        v = dist (rng);
    for (const auto& [isa, kernels] : everyKernelSet())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        AllPass a (44100.0, 1.7, 0.2, 5.0, 50.0);
        a.run (in, kernels);
    }
}

TEST (ModulatedDelay, NoDepthPassesThroughWhileThePhaseAdvances)
{
    for (const auto& [isa, kernels] : everyKernelSet())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        ModulatedDelay m;
        m.setLfoFrequency (1.0);
        m.init (1000.0);
        EXPECT_EQ (m.getBufferSize(), 100);
        EXPECT_NEAR (m.lfo().getIncrement(), 0.00628318530718, 1e-17);
        const auto in = ramp (1500);
        auto out = in;
        std::vector<double> sines (in.size());
        inBlocks ((int) in.size(), [&] (int at, int n) {
            m.lfo().fill (sines.data() + at, n, kernels);
            m.processBlock (out.data() + at, sines.data() + at, n);
        });
        EXPECT_EQ (out, in);
        // 1500 steps of 2 pi / 1000 wrap once.
        EXPECT_NEAR (m.lfo().getPhase(), 500 * m.lfo().getIncrement(), 1e-9);
    }
}

// Depth 4 ms at 1 kHz: the delay is (sin p + 1) * 2 samples, p before the
// step; bit for bit the reference's with the same sines.
TEST (ModulatedDelay, DelayFollowsTheSine)
{
    for (const auto& [isa, kernels] : everyKernelSet())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        ModulatedDelay m;
        m.setDepthMs (4.0);
        m.setLfoFrequency (50.0);
        m.init (1000.0);
        ref::ModDelay reference;
        reference.depth = 4.0;
        reference.init (1000.0);
        const auto in = ramp (200);
        auto out = in;
        std::vector<double> sines (in.size());
        inBlocks ((int) in.size(), [&] (int at, int n) {
            m.lfo().fill (sines.data() + at, n, kernels);
            m.processBlock (out.data() + at, sines.data() + at, n);
        });
        for (int n = 0; n < 200; ++n)
        {
            ASSERT_EQ (out[(size_t) n], reference.process (in[(size_t) n], sines[(size_t) n])) << n;
            if (n < 10)
                continue;
            const double d = (std::sin (m.lfo().getIncrement() * n) + 1.0) * 0.5 * 4.0;
            const int whole = (int) d;
            const double frac = d - whole;
            const double expected = frac * in[(size_t) (n - whole - 1)] + (1 - frac) * in[(size_t) (n - whole)];
            ASSERT_NEAR (out[(size_t) n], expected, 1e-9) << n;
        }
    }
}

// A second init at a lower rate keeps every index inside the smaller buffer
// and keeps the delay settings; at rates too low for a delay it is clamped.
TEST (DelayLine, ReinitAtLowerRateStaysInBounds)
{
    for (const auto& [isa, kernels] : everyKernelSet())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        PreDelay d (96000.0, isa, 700.0);
        d.run (std::vector<double> (90000, 0.0));
        d.fx->init (8000.0, isa);
        EXPECT_EQ (d.line().getBufferSize(), 8000);
        EXPECT_EQ (d.line().getDelayMs(), 700.0);
        EXPECT_GE (d.line().getReadIndex(), 0);
        EXPECT_LT (d.line().getReadIndex(), d.line().getBufferSize());
        EXPECT_EQ (d.line().getWriteIndex(), 0);

        // 8 ms cannot fit a 10 ms line's 1-sample buffer at 150 Hz: read the oldest.
        AllPassDampDetuned<10> ap;
        ap.setDelayMs (8.0);
        ap.init (150.0);
        EXPECT_EQ (ap.getBufferSize(), 1);
        EXPECT_EQ (ap.getReadIndex(), 0);
        EXPECT_EQ (ap.getFraction(), 0.0);
        std::vector<double> io (10, 1.0), sines (10);
        ap.detune().lfo().fill (sines.data(), 10, kernels);
        ap.processBlock (io.data(), sines.data(), 10);
        for (double x : io)
            ASSERT_TRUE (std::isfinite (x));
    }
}

TEST (CombDamp, InitClearsFilterStatesAndKeepsSettings)
{
    CombDamp<1000> comb;
    comb.setDelayMs (35.0);
    TA::setFeedback (comb, 0.9);
    TA::setDecayMsOnly (comb, 1234.0);
    comb.highPass().setFrequency (100.0);
    comb.lowPass().setFrequency (7500.0);
    comb.init (44100.0);
    std::vector<double> io (5000);
    for (size_t i = 0; i < io.size(); ++i)
        io[i] = i % 100 == 0 ? 1.0 : 0.0;
    inBlocks ((int) io.size(), [&] (int at, int n) { comb.processBlock (io.data() + at, n); });
    EXPECT_NE (comb.lowPass().getY1(), 0.0);
    comb.init (48000.0);
    EXPECT_EQ (comb.lowPass().getX1(), 0.0);
    EXPECT_EQ (comb.lowPass().getY1(), 0.0);
    EXPECT_EQ (comb.highPass().getY1(), 0.0);
    EXPECT_EQ (comb.highPass().getB0(), [] { AudioDev::FilterIIR::FirstOrderHighPass f; f.setFrequency (100.0); f.init (48000.0); return f.getB0(); }());
    EXPECT_EQ (comb.getFeedback(), 0.9);
    EXPECT_EQ (comb.getDecayMs(), 1234.0);
    EXPECT_EQ (comb.getDelayMs(), 35.0);
    EXPECT_EQ ((comb.getWriteIndex() - comb.getReadIndex() + comb.getBufferSize()) % comb.getBufferSize(), 1680);
    EXPECT_LT (comb.getFraction(), 1e-9);
}

// The LFOs' table-and-series sine stays within about 2 ulp of std::sin over
// the phase range it serves, and hands anything else to std::sin.
TEST (LfoSine, CloseToStdSinAndFallsBackOutsideRange)
{
    using AudioDev::Delay::lfoSine;
    std::mt19937_64 rng (2);
    std::uniform_real_distribution<double> dist (0.0, 8.0);
    double worst = 0.0;
    for (int n = 0; n < 200000; ++n)
    {
        const double p = n < 128 ? n * 0.0625 : dist (rng);
        worst = std::max (worst, std::abs (lfoSine (p) - std::sin (p)));
    }
    EXPECT_LE (worst, 2.3e-16);
    EXPECT_EQ (lfoSine (0.0), 0.0);
    for (double p : { -0.5, 8.0, 1.0e6 })
        EXPECT_EQ (lfoSine (p), std::sin (p)) << p;
    EXPECT_TRUE (std::isnan (lfoSine (std::nan (""))));
}

// fill() and skip() work the phases of a run without their chain of
// additions where they can: the same phases and sines, bit for bit, as
// step() one by one, in the cases that decide it (a binade's edge, a wrap, an
// increment halfway between two ulps, phase 0, a negative increment).
TEST (SineLfo, RunsEqualStepsOneByOne)
{
    using AudioDev::Delay::SineLfo;
    const double ulpOne = std::ldexp (1.0, -52); // phases in [1, 2)
    struct Case
    {
        double phase, increment;
    };
    std::vector<Case> cases = {
        { 1.5, 0.13 / 48000.0 * 6.28318530718 },   { 3.0, 0.43 / 8000.0 * 6.28318530718 },
        { 0.7, 0.25 / 384000.0 * 6.28318530718 },  { 2.0 - 1.0e-3, 0.41 / 44100.0 * 6.28318530718 },
        { 4.0 - 3.0 * ulpOne, ulpOne },             { 6.28318530718 - 2.0e-3, 0.31 / 48000.0 * 6.28318530718 },
        { 1.25, ulpOne * 1000.5 },                  { 1.25 + ulpOne, ulpOne * 1000.5 },
        { 1.25 + ulpOne, ulpOne * 0.5 },
        { 1.25, ulpOne * 0.25 },                    { 0.0, 0.17 / 48000.0 * 6.28318530718 },
        { 1.0e-9, 1.0e-7 },                         { 3.0, -1.0e-4 },
        { 5.0, 3.0 },                               { 1.0, 0.0 },
        // Phases whose ulp is subnormal, and the first whose ulp is not.
        { 0x1p-990, 0x1p-1000 },                    { 0x1p-971, 0x1p-1000 },
        { 0x1p-970, 0x1p-1000 },
    };
    std::mt19937_64 rng (11);
    std::uniform_real_distribution<double> phase (0.0, 6.28), rate (0.01, 10.0);
    for (int k = 0; k < 200; ++k)
        cases.push_back ({ phase (rng), rate (rng) / 44100.0 * 6.28318530718 });

    for (const auto& [isa, kernels] : everyKernelSet())
        for (const Case& c : cases)
            for (int n : { 256, 77, 1 })
        {
            SineLfo one, run, skipped;
            for (SineLfo* l : { &one, &run, &skipped })
                TA::setLfo (*l, c.phase, c.increment);
            std::vector<double> want ((size_t) n), got ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                want[(size_t) i] = AudioDev::Delay::lfoSine (one.getPhase());
                one.step();
            }
            run.fill (got.data(), n, kernels);
            skipped.skip (n);
            EXPECT_EQ (std::memcmp (want.data(), got.data(), sizeof (double) * (size_t) n), 0)
                << c.phase << " + " << c.increment << " x " << n;
            const double phases[3] = { run.getPhase(), skipped.getPhase(), one.getPhase() };
            EXPECT_EQ (std::memcmp (&phases[0], &phases[2], sizeof (double)), 0) << c.phase << " + " << c.increment;
            EXPECT_EQ (std::memcmp (&phases[1], &phases[2], sizeof (double)), 0) << c.phase << " + " << c.increment;
        }
}

// The vector form (the active instruction set's) against the scalar one, bit
// for bit, with phases out of range (and NaN) in any lane and an odd count.
TEST (LfoSine, PairsEqualTheScalarForm)
{
    using AudioDev::Delay::lfoSine;
    std::mt19937_64 rng (3);
    std::uniform_real_distribution<double> dist (0.0, 6.3);
    std::vector<double> phases;
    for (int n = 0; n < 999; ++n)
        phases.push_back (n < 128 ? n * 0.0625 : dist (rng));
    for (std::size_t at : { 200, 301, 502, 503 })
        phases[at] = std::vector<double> { -0.5, 8.0, std::nan (""), 1.0e6 }[at % 4];
    for (const auto& [isa, kernels] : everyKernelSet())
    {
        auto io = phases;
        AudioDev::Delay::lfoSines (io.data(), (int) io.size(), kernels);
        for (std::size_t i = 0; i < phases.size(); ++i)
        {
            const double want = lfoSine (phases[i]);
            if (std::isnan (want))
                EXPECT_TRUE (std::isnan (io[i])) << i;
            else
                EXPECT_EQ (std::memcmp (&io[i], &want, sizeof want), 0) << i << " " << io[i] << " " << want;
        }

        // Ascending runs as an LFO makes them: within one grid point, across one,
        // just below the top of the table, and short of a vector.
        for (double start : { 1.0, 1.06, 7.99, 0.0, 2.0 - 1.0e-12 })
            for (int n : { 256, 9, 3 })
            {
                std::vector<double> run;
                double p = start;
                for (int i = 0; i < n; ++i, p = p + 5.0e-5)
                    run.push_back (p);
                auto out = run;
                AudioDev::Delay::lfoSines (out.data(), n, kernels, true);
                for (int i = 0; i < n; ++i)
                {
                    const double want = lfoSine (run[(size_t) i]);
                    EXPECT_EQ (std::memcmp (&out[(size_t) i], &want, sizeof want), 0) << start << " + " << i;
                }
            }
    }
}
