#include "dsp/DelayLines.h"
#include "TestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using AudioDev::Delay::Delay;
using AudioDev::Delay::ModulatedDelay;
using AudioDev::ReverbAlgo::AllPass;
using AudioDev::ReverbAlgo::Comb;

namespace
{
template <class Line>
std::vector<double> run (Line& line, const std::vector<double>& in)
{
    std::vector<double> out;
    for (double x : in)
    {
        line.process (x);
        out.push_back (x);
    }
    return out;
}

std::vector<double> ramp (int n)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back (1.0 + i);
    return v;
}
} // namespace

// Taps at no delay, half a sample, whole samples and exactly a full buffer.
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
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ms);
        Delay<1000> d;
        d.setDelayMs (c.ms);
        d.init (c.rate);
        ASSERT_EQ (d.getBufferSize(), 1000);
        const auto in = ramp (2500);
        const auto out = run (d, in);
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
    Delay<1000> d;
    d.setDelayMs (1000.0);
    d.init (44100.0);
    EXPECT_EQ (d.getReadIndex(), d.getWriteIndex());
    for (int n = 0; n < 44100; ++n)
    {
        double x = n == 0 ? 1.0 : 0.0;
        d.process (x);
        ASSERT_EQ (x, 0.0);
    }
    double x = 0.5;
    d.process (x);
    EXPECT_EQ (x, 1.0);
}

TEST (DelayLine, FeedbackStoresInputPlusScaledOutput)
{
    // With no delay the output is the input and the buffer gets x + fb * x;
    // a one-sample delay with feedback 0.5 then echoes 1, 0.5, 0.25...
    Delay<1000> zero;
    TA::setFeedback (zero, 0.5);
    zero.init (1000.0);
    double x = 2.0;
    zero.process (x);
    EXPECT_EQ (x, 2.0);
    EXPECT_EQ (zero.getBuffer()[0], 3.0);

    Delay<1000> d;
    d.setDelayMs (1.0);
    TA::setFeedback (d, 0.5);
    d.init (1000.0);
    const auto out = run (d, { 1.0, 0.0, 0.0, 0.0, 0.0 });
    EXPECT_EQ (out, (std::vector<double> { 0.0, 1.0, 0.5, 0.25, 0.125 }));
}

TEST (Comb, PlainDelayWithoutFeedbackAndTinyFeedbackFlushed)
{
    Comb<1000> comb;
    comb.setDelayMs (4.0);
    comb.init (1000.0);
    const auto out = run (comb, { 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 });
    EXPECT_EQ (out, (std::vector<double> { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0 }));

    // A fed-back value below 2.22507e-308 is stored as the bare input.
    Comb<1000> tiny;
    tiny.setDelayMs (1.0);
    TA::setFeedback (tiny, 1.0);
    tiny.init (1000.0);
    for (double v : { 2.0e-308, -2.0e-308, 3.0e-308, -3.0e-308 })
    {
        SCOPED_TRACE (v);
        TA::buffer (tiny)[(size_t) tiny.getReadIndex()] = v;
        double x = 0.0;
        tiny.process (x);
        EXPECT_EQ (x, v); // the output is the tap before the flush
        const int written = (tiny.getWriteIndex() + tiny.getBufferSize() - 1) % tiny.getBufferSize();
        EXPECT_EQ (tiny.getBuffer()[(size_t) written], std::abs (v) < 2.22507e-308 ? 0.0 : v);
    }
}

TEST (Comb, FeedbackDecaysByTheGainEachPass)
{
    Comb<1000> comb;
    comb.setDelayMs (3.0);
    TA::setFeedback (comb, 0.5);
    comb.init (1000.0);
    std::vector<double> in (13, 0.0);
    in[0] = 1.0;
    const auto out = run (comb, in);
    EXPECT_EQ (out[3], 1.0);
    EXPECT_EQ (out[6], 0.5);
    EXPECT_EQ (out[9], 0.25);
    EXPECT_EQ (out[12], 0.125);
    EXPECT_EQ (out[4], 0.0);
}

// Schroeder all-pass, g 0.6, D whole samples: -0.6, then 0.64 at D, then
// multiplied by 0.6 every D samples; zero elsewhere.
TEST (AllPass, ImpulseResponse)
{
    for (int D : { 1, 3, 7 })
    {
        SCOPED_TRACE (D);
        AllPass<10> ap;
        ap.setDelayMs (D);
        ap.init (1000.0);
        ASSERT_EQ (ap.getBufferSize(), 10);
        std::vector<double> in (4 * D + 1, 0.0);
        in[0] = 1.0;
        const auto out = run (ap, in);
        double expected = 0.64;
        for (int n = 0; n < (int) out.size(); ++n)
        {
            if (n == 0)
                EXPECT_NEAR (out[0], -0.6, 1e-15);
            else if (n % D == 0)
            {
                EXPECT_NEAR (out[(size_t) n], expected, 1e-15) << n;
                expected *= 0.6;
            }
            else
                EXPECT_EQ (out[(size_t) n], 0.0) << n;
        }
    }
}

TEST (ModulatedDelay, NoDepthPassesThroughWhileThePhaseAdvances)
{
    ModulatedDelay m;
    m.setLfoFrequency (1.0);
    m.init (1000.0);
    EXPECT_EQ (m.getBufferSize(), 100);
    EXPECT_NEAR (m.lfo().getIncrement(), 0.00628318530718, 1e-17);
    const auto in = ramp (1500);
    EXPECT_EQ (run (m, in), in);
    // 1500 steps of 2 pi / 1000 wrap once.
    EXPECT_NEAR (m.lfo().getPhase(), 500 * m.lfo().getIncrement(), 1e-9);
}

TEST (ModulatedDelay, DelayFollowsTheSine)
{
    // Depth 4 ms at 1 kHz: the delay is (sin p + 1) * 2 samples, p before the step.
    ModulatedDelay m;
    m.setDepthMs (4.0);
    m.setLfoFrequency (50.0);
    m.init (1000.0);
    const auto in = ramp (200);
    const auto out = run (m, in);
    for (int n = 10; n < 200; ++n)
    {
        const double d = (std::sin (m.lfo().getIncrement() * n) + 1.0) * 0.5 * 4.0;
        const int whole = (int) d;
        const double frac = d - whole;
        const double expected = frac * in[(size_t) (n - whole - 1)] + (1 - frac) * in[(size_t) (n - whole)];
        ASSERT_NEAR (out[(size_t) n], expected, 1e-9) << n;
    }
}

// A second init at a lower rate keeps every index inside the smaller buffer
// and keeps the delay settings; at rates too low for a delay it is clamped.
TEST (DelayLine, ReinitAtLowerRateStaysInBounds)
{
    Delay<1000> d;
    d.setDelayMs (700.0);
    d.init (96000.0);
    for (int i = 0; i < 90000; ++i)
    {
        double x = 0.0;
        d.process (x);
    }
    d.init (8000.0);
    EXPECT_EQ (d.getBufferSize(), 8000);
    EXPECT_EQ (d.getDelayMs(), 700.0);
    EXPECT_GE (d.getReadIndex(), 0);
    EXPECT_LT (d.getReadIndex(), d.getBufferSize());
    EXPECT_EQ (d.getWriteIndex(), 0);

    // 8 ms cannot fit a 10 ms line's 1-sample buffer at 150 Hz: read the oldest.
    AllPass<10> ap;
    ap.setDelayMs (8.0);
    ap.init (150.0);
    EXPECT_EQ (ap.getBufferSize(), 1);
    EXPECT_EQ (ap.getReadIndex(), 0);
    EXPECT_EQ (ap.getFraction(), 0.0);
    for (int i = 0; i < 10; ++i)
    {
        double x = 1.0;
        ap.process (x);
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
    for (int i = 0; i < 5000; ++i)
    {
        double x = i % 100 == 0 ? 1.0 : 0.0;
        comb.process (x);
    }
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
