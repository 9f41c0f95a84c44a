#include "dsp/Noise.h"
#include "dsp/Smoothing.h"
#include "TestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using AudioDev::Noise::Random;
using AudioDev::Noise::White;
using AudioDev::Smoothing::SmootherGeneric;

TEST (Random, RangeUniformityAndSeeding)
{
    Random rng (42);
    std::uint32_t lo = Random::maxValue, hi = 0;
    int buckets[8] = {};
    const int n = 200000;
    for (int i = 0; i < n; ++i)
    {
        const std::uint32_t r = rng.next();
        ASSERT_LE (r, 2147483647u);
        lo = std::min (lo, r);
        hi = std::max (hi, r);
        ++buckets[r >> 28];
    }
    EXPECT_LT (lo, 2147483647u / 1000);
    EXPECT_GT (hi, 2147483647u - 2147483647u / 1000);
    for (int b : buckets)
        EXPECT_NEAR (b, n / 8, n / 80);

    Random a (99), b (99), c (100);
    bool differs = false;
    for (int i = 0; i < 10; ++i)
    {
        const auto va = a.next();
        EXPECT_EQ (va, b.next());
        differs |= va != c.next();
    }
    EXPECT_TRUE (differs);

    // Time seeding: two generators built one after the other differ.
    Random t1, t2;
    EXPECT_NE (t1.next(), t2.next());
}

TEST (WhiteNoise, GenerateMapsOntoMinusOneToOne)
{
    Random shadow (5), shared (5);
    White w;
    w.setSource (&shared);
    for (int i = 0; i < 1000; ++i)
    {
        double v = (double) shadow.next() / 2147483647.0;
        v = v + v;
        v = v - 1.0;
        const double g = w.generate();
        ASSERT_EQ (g, v);
        ASSERT_GE (g, -1.0);
        ASSERT_LE (g, 1.0);
    }
}

// Row i is redrawn every 2^i calls: five draws at count 0, one at odd counts,
// two at 2, 6, 10, 14, three at 4 and 12, four at 8; the result is the mean.
TEST (WhiteNoise, RowRefreshPattern)
{
    Random shadow (11), shared (11);
    White w;
    w.setSource (&shared);
    for (int call = 0; call < 48; ++call)
    {
        const int count = call % 16;
        EXPECT_EQ (TA::rowCounter (w), count);
        double expectedRows[5];
        for (int i = 0; i < 5; ++i)
            expectedRows[i] = TA::rowValue (w, i);
        int draws = 0;
        for (int i = 0; i < 5; ++i)
            if (count % (1 << i) == 0)
            {
                double v = (double) shadow.next() / 2147483647.0;
                expectedRows[i] = (v + v) - 1.0;
                ++draws;
            }
        const int expectedDraws = count == 0 ? 5 : count == 8 ? 4 : count % 4 == 0 ? 3 : count % 2 == 0 ? 2 : 1;
        EXPECT_EQ (draws, expectedDraws) << count;

        const double mean = w.generateRows();
        double sum = 0.0;
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ (TA::rowValue (w, i), expectedRows[i]) << "call " << call << " row " << i;
            sum += expectedRows[i];
        }
        EXPECT_EQ (mean, sum / 5.0);
    }
    // The shared generator advanced exactly as many times as the shadow.
    EXPECT_EQ (shared.next(), shadow.next());
}

TEST (Smoother, CoefficientsForTimes)
{
    SmootherGeneric<double> s;
    s.configure (20.0);
    EXPECT_EQ (s.getCoefficient(), 1.0 - std::exp (-4.605 / 882.0));
    EXPECT_EQ (s.getCurrent(), 0.0);
    EXPECT_EQ (TA::previous (s), 1.0);
    s.init (48000.0);
    EXPECT_EQ (s.getCoefficient(), 1.0 - std::exp (-4.605 / (20.0 * 0.001 * 48000.0)));

    // timeMs 0: coefficient 1, the target is reached on the first step.
    SmootherGeneric<double> instant;
    instant.configure (0.0);
    instant.init (44100.0);
    EXPECT_EQ (instant.getCoefficient(), 1.0);
    EXPECT_EQ (instant.next (0.73), 0.73);

    // init keeps current and makes previous differ from it.
    SmootherGeneric<double> held;
    held.configure (20.0);
    TA::setCurrent (held, 0.25);
    held.init (44100.0);
    EXPECT_EQ (TA::previous (held), -0.25);
    EXPECT_EQ (held.getCurrent(), 0.25);
}

// About 1 % is left after timeMs; once rounding stalls the glide it lands on
// the target exactly, and a new target starts a new glide from there.
TEST (Smoother, GlidesAndSettlesExactlyOnTarget)
{
    SmootherGeneric<double> s;
    s.configure (20.0);
    s.init (44100.0);
    double v = 0.0;
    for (int n = 0; n < 882; ++n)
    {
        const double next = s.next (0.7);
        ASSERT_GT (next, v);
        v = next;
    }
    EXPECT_NEAR ((0.7 - v) / 0.7, 0.01, 0.0005);
    int steps = 0;
    while (s.getCurrent() != 0.7 && steps < 100000)
    {
        s.next (0.7);
        ++steps;
    }
    EXPECT_EQ (s.getCurrent(), 0.7);
    EXPECT_EQ (s.next (0.7), 0.7);
    EXPECT_LT (s.next (0.2), 0.7);
}
