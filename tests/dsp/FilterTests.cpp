/*
 * Tests the IIR filters: RBJ biquads, first-order low- and high-pass sections, and
 * four-sample-spaced all-pass stages and their chains. Gains come two ways, from evaluating each
 * transfer function on the unit circle and from running the filter itself. Chains are checked bit
 * for bit against a series of reference stages, stepped per frame and through every instruction
 * set's group kernel.
 */
#include "dsp/Filters.h"
#include "ReferenceBlocks.h"
#include "TestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace AudioDev::FilterIIR;

namespace
{
// Evaluates |H(e^-jw)| with the denominator's leading term taken as 1, so it is only right for
// coefficients already divided by a0; at w = 0 it reduces to (b0 + b1 + b2) / (1 + a1 + a2).
double magnitude (const BiquadCoeffs& c, double w)
{
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    return std::abs ((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

// A gain of exactly zero gives minus infinity here, which is why the checks below treat any
// expectation under -300 dB as "near zero" instead.
double toDb (double g) { return 20.0 * std::log10 (g); }

// Gain measured by running the filter: a constant (DC) or +-1 alternating (Nyquist).
double measuredGain (BiquadRBJ& f, bool nyquist)
{
    // Starts from cleared history so an earlier run cannot leak in; 20000 samples let the
    // transient die away, and the last output's size is the steady gain because a constant and a
    // +-1 alternation pass through a linear filter only scaled.
    f.reset();
    double y = 0.0;
    for (int n = 0; n < 20000; ++n)
        y = f.process (nyquist && (n & 1) ? -1.0 : 1.0);
    return std::abs (y);
}

const double pi = 3.14159265358979323846;
} // namespace

// Gains at DC, f0 and Nyquist for every type, from the coefficients and from
// running the filter. Q of the band types is 1 / (2 sinh (ln2 / 2 / q)).
TEST (BiquadRBJ, GainsAtDcCentreAndNyquist)
{
    // For q = 0.5: ln2 / 2 / 0.5 = ln2, sinh (ln2) = 0.75, so qEff = 1 / 1.5, about 0.667, or
    // about -3.52 dB, the low- and high-pass gain at f0.
    const double qEff = 1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0 / 0.5));
    // An expected dB of -400 stands for a true zero; shelves reach half their dB gain at f0 (12 dB
    // gives 6 dB).
    struct Case { int type; double f, q, gainDb, dcDb, f0Db, nyqDb; };
    const Case cases[] = {
        { BiquadRBJ::peaking, 2000.0, 0.5, 6.0, 0.0, 6.0, 0.0 },
        { BiquadRBJ::peaking, 2000.0, 0.5, -9.0, 0.0, -9.0, 0.0 },
        { BiquadRBJ::lowShelf, 1000.0, 2.5, 12.0, 12.0, 6.0, 0.0 },
        { BiquadRBJ::lowShelf, 1000.0, 2.5, -7.5, -7.5, -3.75, 0.0 },
        { BiquadRBJ::highShelf, 1000.0, 2.5, 12.0, 0.0, 6.0, 12.0 },
        { BiquadRBJ::highShelf, 1000.0, 2.5, -12.0, 0.0, -6.0, -12.0 },
        { BiquadRBJ::lowPass, 3800.0, 0.5, 0.0, 0.0, toDb (qEff), -400.0 },
        { BiquadRBJ::highPass, 80.0, 0.5, 0.0, -400.0, toDb (qEff), 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " gain " << c.gainDb);
        const auto k = BiquadRBJ::calcCoeffs (c.type, c.f, c.q, c.gainDb, 44100.0);
        auto check = [] (double g, double expectedDb) {
            if (expectedDb < -300.0)
                EXPECT_NEAR (g, 0.0, 1e-9);
            else
                EXPECT_NEAR (toDb (g), expectedDb, 1e-4);
        };
        check (magnitude (k, 0.0), c.dcDb);
        // f0 as an angle: 2 pi f / rate radians per sample.
        check (magnitude (k, 2.0 * pi * c.f / 44100.0), c.f0Db);
        check (magnitude (k, pi), c.nyqDb);

        // Here init comes before setup; the identity test does setup before init, so both orders
        // must give working coefficients.
        BiquadRBJ f;
        f.init (44100.0);
        f.setup (c.type, c.f, c.q, c.gainDb);
        // Only DC and Nyquist can be measured this way, since those are the two frequencies a
        // constant or an alternating input holds.
        check (measuredGain (f, false), c.dcDb);
        check (measuredGain (f, true), c.nyqDb);
    }
}

TEST (BiquadRBJ, CoefficientsAreNormalisedAndA0Kept)
{
    // Low-pass at a quarter of the rate: cs = 0 (to rounding), so b = (0.5, 1, 0.5) / a0.
    const auto k = BiquadRBJ::calcCoeffs (BiquadRBJ::lowPass, 11025.0, 0.5, 0.0, 44100.0);
    // At a quarter of the rate sin w0 is 1, so alpha = sinh (ln2) = 0.75, a0 = 1.75, b0 = 0.5 /
    // 1.75 (about 0.286) and a2 = 0.25 / 1.75; the rounded 2 pi is why the checks allow 1e-12.
    const double alpha = std::sin (11025.0 * 6.28318530718 / 44100.0) * std::sinh (0.3465735912322998 / 0.5);
    EXPECT_NEAR (k.a0, 1.0 + alpha, 1e-12);
    EXPECT_NEAR (k.b0, 0.5 / k.a0, 1e-12);
    EXPECT_NEAR (k.b1, 1.0 / k.a0, 1e-12);
    EXPECT_NEAR (k.a2, (1.0 - alpha) / k.a0, 1e-12);
    EXPECT_NEAR (k.a1, 0.0, 1e-12);
}

TEST (BiquadRBJ, ZeroDbBellAndShelvesAreTheIdentity)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    for (int type : { 0, 1, 2 })
    {
        const auto k = BiquadRBJ::calcCoeffs (type, 1000.0, 2.5, 0.0, 44100.0);
        // Exact equalities: with b0 = 1 and b's equal to a's, numerator and denominator match and
        // the filter is the identity.
        EXPECT_EQ (k.b0, 1.0);
        EXPECT_EQ (k.b1, k.a1);
        EXPECT_EQ (k.b2, k.a2);
        BiquadRBJ f;
        f.setup (type, 1000.0, 2.5, 0.0);
        f.init (44100.0);
        for (int n = 0; n < 2000; ++n)
        {
            const double x = dist (rng);
            ASSERT_NEAR (f.process (x), x, 1e-12);
        }
    }
}

TEST (BiquadRBJ, TinyOutputIsReturnedAndStoredAsZero)
{
    BiquadRBJ f;
    f.setup (BiquadRBJ::peaking, 1000.0, 1.0, 0.0);
    f.init (44100.0);
    // 1e-308 is under the smallest normal double (about 2.225e-308), so the output is returned and
    // kept as zero, while the input history keeps the raw value; 3e-308 is normal and passes
    // through the 0 dB bell unchanged.
    EXPECT_EQ (f.process (1.0e-308), 0.0);
    EXPECT_EQ (f.getY1(), 0.0);
    EXPECT_EQ (f.getX1(), 1.0e-308);
    f.reset();
    EXPECT_EQ (f.process (-2.0e-308), 0.0);
    EXPECT_EQ (f.getY1(), 0.0);
    f.reset();
    EXPECT_EQ (f.process (3.0e-308), 3.0e-308);
}

TEST (BiquadRBJ, SettingsRecomputeCoefficientsAndKeepHistory)
{
    BiquadRBJ f;
    f.setup (BiquadRBJ::lowShelf, 1000.0, 2.5, 0.0);
    f.init (48000.0);
    f.process (0.5);
    // Changing the gain alone rebuilds the coefficients from the kept type, frequency, Q and rate,
    // and leaves x1 at 0.5.
    f.setGain (-6.0);
    const auto expected = BiquadRBJ::calcCoeffs (BiquadRBJ::lowShelf, 1000.0, 2.5, -6.0, 48000.0);
    EXPECT_EQ (f.getCoeffs().b0, expected.b0);
    EXPECT_EQ (f.getCoeffs().a2, expected.a2);
    EXPECT_EQ (f.getX1(), 0.5);
}

TEST (FirstOrder, GainsAtDcCutoffAndNyquist)
{
    FirstOrderLowPass lp;
    lp.init (44100.0);
    lp.setFrequency (1000.0);
    FirstOrderHighPass hp;
    hp.init (44100.0);
    hp.setFrequency (1000.0);
    auto gain = [] (double b0, double b1, double a1, double w) {
        const std::complex<double> z1 = std::polar (1.0, -w);
        return std::abs ((b0 + b1 * z1) / (1.0 + a1 * z1));
    };
    const double wc = 2.0 * pi * 1000.0 / 44100.0;
    EXPECT_NEAR (gain (lp.getB0(), lp.getB1(), lp.getA1(), 0.0), 1.0, 1e-12);
    // A first-order section is 3 dB down at its cutoff: gain sqrt (0.5), about 0.707.
    EXPECT_NEAR (gain (lp.getB0(), lp.getB1(), lp.getA1(), wc), std::sqrt (0.5), 1e-9);
    EXPECT_NEAR (gain (lp.getB0(), lp.getB1(), lp.getA1(), pi), 0.0, 1e-12);
    EXPECT_NEAR (gain (hp.getB0(), hp.getB1(), hp.getA1(), 0.0), 0.0, 1e-12);
    EXPECT_NEAR (gain (hp.getB0(), hp.getB1(), hp.getA1(), wc), std::sqrt (0.5), 1e-9);
    EXPECT_NEAR (gain (hp.getB0(), hp.getB1(), hp.getA1(), pi), 1.0, 1e-12);

    // The arithmetic order of the step: y = (b1 x1 + b0 x) - a1 y1.
    lp.process (1.0);
    // After one step from silence y1 = b0 and x1 = 1; the comparison is exact, so the step must
    // add in this order.
    EXPECT_EQ (lp.process (2.0), (lp.getB1() * 1.0 + lp.getB0() * 2.0) - lp.getA1() * lp.getB0());
}

// Frequencies at or above Nyquist would make the sections unstable at low
// host rates: they stop at 0.45 x rate, and nothing changes below that.
TEST (FirstOrder, FrequencyStopsBelowNyquist)
{
    FirstOrderLowPass at8k, at3600;
    at8k.init (8000.0);
    at8k.setFrequency (7500.0);
    at3600.init (8000.0);
    at3600.setFrequency (3600.0);
    // At 8 kHz the limit is 0.45 x 8000 = 3600 Hz, so 7500 Hz is clamped to 3600 and both sections
    // get the same a1.
    EXPECT_EQ (at8k.getA1(), at3600.getA1());
    EXPECT_LT (std::abs (at8k.getA1()), 1.0);

    FirstOrderLowPass at22k;
    at22k.init (22050.0);
    at22k.setFrequency (7500.0);
    const double w = 7500.0 * 6.28318530718 / 22050.0;
    // At 22050 Hz the limit is 9922.5 Hz, so 7500 Hz is used as given and a1 follows the plain
    // formula exactly.
    EXPECT_EQ (at22k.getA1(), -(std::cos (w) / (std::sin (w) + 1.0)));

    const auto k = BiquadRBJ::calcCoeffs (BiquadRBJ::lowPass, 3800.0, 0.5, 0.0, 8000.0);
    const auto k36 = BiquadRBJ::calcCoeffs (BiquadRBJ::lowPass, 3600.0, 0.5, 0.0, 8000.0);
    // The biquad clamps too: 3800 Hz at 8 kHz exceeds 3600 and gives the same coefficients.
    EXPECT_EQ (k.b0, k36.b0);
}

// One stage: c at once, 1 - c^2 after 4 samples, -c (1 - c^2) after 8, 0
// off the grid of 4; a one-stage chain gives the same, stepped in pairs and
// through every set's group kernel.
TEST (StretchedAllPass, ImpulseResponse)
{
    const double tn = std::tan (2500.0 * 3.14159265359 / 44100.0);
    // The stage is a first-order all-pass whose delays are four samples long, so its impulse
    // response is nonzero only every fourth sample.
    const double c = (tn - 1.0) / (tn + 1.0);
    EXPECT_EQ (stretchedAllPassCoefficient (2500.0, 44100.0), c);
    ref::DispersionStage stage;
    stage.tune (2500.0, 44100.0);
    EXPECT_EQ (stage.c, c);
    std::vector<double> out;
    for (int n = 0; n < 13; ++n)
        out.push_back (stage.process (n == 0 ? 1.0 : 0.0));
    EXPECT_EQ (out[0], c);
    EXPECT_NEAR (out[4], 1.0 - c * c, 1e-15);
    EXPECT_NEAR (out[8], -c * (1.0 - c * c), 1e-15);
    EXPECT_NEAR (out[12], c * c * (1.0 - c * c), 1e-15);
    for (int n = 0; n < 13; ++n)
        if (n % 4 != 0)
        {
            EXPECT_EQ (out[(size_t) n], 0.0) << n;
        }

    for (const auto& [isa, kernels] : everyKernelSet())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        StretchedAllPassChain<1> a, b;
        a.setFrequency (2500.0);
        b.setFrequency (2500.0);
        EXPECT_EQ (a.getCoefficient(), c);
        // Interleaved pairs: even slots feed chain a, odd slots chain b; b gets the negated
        // impulse, so by linearity its output is the negation of a's.
        std::vector<double> io (2 * 13, 0.0);
        io[0] = 1.0;
        io[1] = -1.0;
        StretchedAllPassChain<1>::processPairGroups (a, b, io.data(), 13, kernels.allPassGroups);
        for (size_t n = 0; n < 13; ++n)
        {
            EXPECT_EQ (io[2 * n], out[n]) << n;
            EXPECT_EQ (io[2 * n + 1], -out[n]) << n;
        }
    }
}

// The ring-buffered chain is 35 stages in series, exactly: stepped in pairs
// frame by frame, and in blocks through every set's group kernel (blocks
// under, at and over a group of four, rings out of line with a group);
// histories survive a rate change, reset clears them.
TEST (StretchedAllPassChain, EqualsSeriesOfStages)
{
    using Chain = StretchedAllPassChain<35>;
    // Picks a reference stage's input or output history at age 0 (newest) to 3.
    const auto history = [] (const ref::DispersionStage& s, bool output, int age) {
        const double xs[4] = { s.x1, s.x2, s.x3, s.x4 }, ys[4] = { s.y1, s.y2, s.y3, s.y4 };
        return output ? ys[age] : xs[age];
    };
    for (const auto& [isa, kernels] : everyKernelSet())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        ref::DispersionStage stages[35];
        for (auto& s : stages)
            s.tune (2500.0, 44100.0);
        Chain pairA, pairB, blockA, blockB;
        for (auto* c : { &pairA, &pairB, &blockA, &blockB })
            c->setFrequency (2500.0);

        std::mt19937 rng (3);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        int done = 0;
        bool rateChanged = false;
        for (int block : { 1, 3, 4, 7, 64, 2, 5, 64, 1, 333, 16, 9, 500, 1000, 6 })
        {
            SCOPED_TRACE (testing::Message() << "block of " << block << " from " << done);
            // The block lengths before 1000 sum to 1009, so the rate changes once, just before the
            // block of 1000, on chains that still hold their histories.
            if (done >= 1000 && ! rateChanged)
            {
                rateChanged = true;
                for (auto& s : stages)
                    s.tune (2500.0, 48000.0);
                for (auto* c : { &pairA, &pairB, &blockA, &blockB })
                    c->setSampleRate (48000.0);
            }
            std::vector<double> io (2 * (size_t) block), expected;
            for (int i = 0; i < block; ++i)
            {
                const double x = dist (rng);
                double y = x;
                for (auto& s : stages)
                    y = s.process (y);
                expected.push_back (y);
                io[2 * (size_t) i] = x;
                io[2 * (size_t) i + 1] = -x;
                // Pair stepping is checked per frame against the 35 reference stages in series,
                // with an exact match required.
                double a = x, b = -x;
                Chain::processPair (pairA, a, pairB, b);
                ASSERT_EQ (a, y) << i;
                ASSERT_EQ (b, -y) << i;
            }
            Chain::processPairGroups (blockA, blockB, io.data(), block, kernels.allPassGroups);
            for (size_t i = 0; i < (size_t) block; ++i)
            {
                ASSERT_EQ (io[2 * i], expected[i]) << i;
                ASSERT_EQ (io[2 * i + 1], -expected[i]) << i;
            }
            done += block;
        }
        EXPECT_EQ (pairA.getCoefficient(), stages[0].c);
        for (int k : { 0, 17, 34 })
            for (int age = 0; age < 4; ++age)
                for (const Chain* c : { &pairA, &blockA })
                {
                    EXPECT_EQ (c->inputHistory (k, age), history (stages[k], false, age)) << k << ", " << age;
                    EXPECT_EQ (c->outputHistory (k, age), history (stages[k], true, age)) << k << ", " << age;
                }
        blockA.reset();
        // After reset each stage's first output is c times its input, so an impulse leaves 35
        // stages as c^35 at once.
        const double c35 = std::pow (blockA.getCoefficient(), 35);
        double a = 1.0, b = 0.0;
        Chain::processPair (blockA, a, blockB, b);
        EXPECT_NEAR (a, c35, std::abs (c35) * 1e-13);
    }
}
