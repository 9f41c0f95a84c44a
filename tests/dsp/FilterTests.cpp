#include "dsp/Filters.h"
#include "TestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace AudioDev::FilterIIR;

namespace
{
double magnitude (const BiquadCoeffs& c, double w)
{
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    return std::abs ((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

double toDb (double g) { return 20.0 * std::log10 (g); }

// Gain measured by running the filter: a constant (DC) or +-1 alternating (Nyquist).
double measuredGain (BiquadRBJ& f, bool nyquist)
{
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
    const double qEff = 1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0 / 0.5));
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
        check (magnitude (k, 2.0 * pi * c.f / 44100.0), c.f0Db);
        check (magnitude (k, pi), c.nyqDb);

        BiquadRBJ f;
        f.init (44100.0);
        f.setup (c.type, c.f, c.q, c.gainDb);
        check (measuredGain (f, false), c.dcDb);
        check (measuredGain (f, true), c.nyqDb);
    }
}

TEST (BiquadRBJ, CoefficientsAreNormalisedAndA0Kept)
{
    // Low-pass at a quarter of the rate: cs = 0 (to rounding), so b = (0.5, 1, 0.5) / a0.
    const auto k = BiquadRBJ::calcCoeffs (BiquadRBJ::lowPass, 11025.0, 0.5, 0.0, 44100.0);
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
    EXPECT_NEAR (gain (lp.getB0(), lp.getB1(), lp.getA1(), wc), std::sqrt (0.5), 1e-9);
    EXPECT_NEAR (gain (lp.getB0(), lp.getB1(), lp.getA1(), pi), 0.0, 1e-12);
    EXPECT_NEAR (gain (hp.getB0(), hp.getB1(), hp.getA1(), 0.0), 0.0, 1e-12);
    EXPECT_NEAR (gain (hp.getB0(), hp.getB1(), hp.getA1(), wc), std::sqrt (0.5), 1e-9);
    EXPECT_NEAR (gain (hp.getB0(), hp.getB1(), hp.getA1(), pi), 1.0, 1e-12);

    // The arithmetic order of the step: y = (b1 x1 + b0 x) - a1 y1.
    lp.process (1.0);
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
    EXPECT_EQ (at8k.getA1(), at3600.getA1());
    EXPECT_LT (std::abs (at8k.getA1()), 1.0);

    FirstOrderLowPass at22k;
    at22k.init (22050.0);
    at22k.setFrequency (7500.0);
    const double w = 7500.0 * 6.28318530718 / 22050.0;
    EXPECT_EQ (at22k.getA1(), -(std::cos (w) / (std::sin (w) + 1.0)));

    const auto k = BiquadRBJ::calcCoeffs (BiquadRBJ::lowPass, 3800.0, 0.5, 0.0, 8000.0);
    const auto k36 = BiquadRBJ::calcCoeffs (BiquadRBJ::lowPass, 3600.0, 0.5, 0.0, 8000.0);
    EXPECT_EQ (k.b0, k36.b0);
}

// One stage on its own, frame by frame with its eight values shifted: the
// chain's independent check.
class StretchedAllPass
{
public:
    double frequency = 1000.0;
    double sampleRate = 44100.0;
    double coefficient = 0.0;
    double x1 = 0.0, x2 = 0.0, x3 = 0.0, x4 = 0.0;
    double y1 = 0.0, y2 = 0.0, y3 = 0.0, y4 = 0.0;

    StretchedAllPass() { calcCoefficient(); }

    void setFrequency (double f) { frequency = f; calcCoefficient(); }
    void setSampleRate (double sr) { sampleRate = sr; calcCoefficient(); }


    double process (double x)
    {
        const double y = (coefficient * x + x4) - coefficient * y4;
        x4 = x3; x3 = x2; x2 = x1; x1 = x;
        y4 = y3; y3 = y2; y2 = y1; y1 = y;
        return y;
    }

    void reset() { x1 = x2 = x3 = x4 = y1 = y2 = y3 = y4 = 0.0; }

private:
    void calcCoefficient() { coefficient = AudioDev::FilterIIR::stretchedAllPassCoefficient (frequency, sampleRate); }
};

// c at once, 1 - c^2 after 4 samples, -c (1 - c^2) after 8, 0 off the grid of 4.
TEST (StretchedAllPass, ImpulseResponse)
{
    StretchedAllPass ap;
    ap.setFrequency (2500.0);
    ap.setSampleRate (44100.0);
    const double tn = std::tan (2500.0 * 3.14159265359 / 44100.0);
    const double c = (tn - 1.0) / (tn + 1.0);
    EXPECT_EQ (ap.coefficient, c);
    std::vector<double> out;
    for (int n = 0; n < 13; ++n)
        out.push_back (ap.process (n == 0 ? 1.0 : 0.0));
    EXPECT_EQ (out[0], c);
    EXPECT_NEAR (out[4], 1.0 - c * c, 1e-15);
    EXPECT_NEAR (out[8], -c * (1.0 - c * c), 1e-15);
    EXPECT_NEAR (out[12], c * c * (1.0 - c * c), 1e-15);
    for (int n = 0; n < 13; ++n)
        if (n % 4 != 0)
        {
            EXPECT_EQ (out[(size_t) n], 0.0) << n;
        }
}

// The ring-buffered chain is 35 StretchedAllPass stages in series, exactly,
// alone or stepped in pairs; histories survive a rate change, reset clears them.
TEST (StretchedAllPassChain, EqualsSeriesOfStages)
{
    StretchedAllPass stages[35];
    StretchedAllPassChain<35> chain, pairA, pairB;
    for (auto& s : stages)
        s.setFrequency (2500.0);
    for (auto* c : { &chain, &pairA, &pairB })
        c->setFrequency (2500.0);

    std::mt19937 rng (3);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    for (int n = 0; n < 3000; ++n)
    {
        if (n == 1000)
        {
            for (auto& s : stages)
                s.setSampleRate (48000.0);
            for (auto* c : { &chain, &pairA, &pairB })
                c->setSampleRate (48000.0);
        }
        const double x = dist (rng);
        double expected = x;
        for (auto& s : stages)
            expected = s.process (expected);
        ASSERT_EQ (chain.process (x), expected) << n;
        double a = x, b = -x;
        StretchedAllPassChain<35>::processPair (pairA, a, pairB, b);
        ASSERT_EQ (a, expected);
        ASSERT_EQ (b, -expected);
    }
    EXPECT_EQ (chain.inputHistory (34, 0), stages[34].x1);
    EXPECT_EQ (chain.outputHistory (20, 3), stages[20].y4);
    chain.reset();
    const double c35 = std::pow (chain.getCoefficient(), 35);
    EXPECT_NEAR (chain.process (1.0), c35, std::abs (c35) * 1e-13);
}

// The block form of the paired chains equals processPair() frame by frame,
// whatever the block length (history shorter than four frames included).
TEST (StretchedAllPassChain, BlockOfPairsEqualsPairSteps)
{
    StretchedAllPassChain<35> a, b, blockA, blockB;
    for (auto* c : { &a, &blockA })
        c->setFrequency (2500.0);
    for (auto* c : { &b, &blockB })
        c->setFrequency (1900.0);

    alignas (16) double buf[2 * (4 + 64)];
    alignas (16) double other[2 * (4 + 64)];
    std::mt19937 rng (8);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    for (int block : { 1, 3, 4, 7, 64, 2, 5, 64, 1 })
    {
        double expected[2 * 64];
        for (int i = 0; i < block; ++i)
        {
            double xa = dist (rng), xb = dist (rng);
            buf[2 * (4 + i)] = xa;
            buf[2 * (4 + i) + 1] = xb;
            StretchedAllPassChain<35>::processPair (a, xa, b, xb);
            expected[2 * i] = xa;
            expected[2 * i + 1] = xb;
        }
        const double* y = StretchedAllPassChain<35>::processPairBlock (blockA, blockB, buf, other, block) + 8;
        for (int i = 0; i < 2 * block; ++i)
            ASSERT_EQ (y[i], expected[i]) << "block " << block << " value " << i;
    }
    for (int k : { 0, 17, 34 })
        for (int age = 0; age < 4; ++age)
        {
            EXPECT_EQ (blockA.inputHistory (k, age), a.inputHistory (k, age));
            EXPECT_EQ (blockB.outputHistory (k, age), b.outputHistory (k, age));
        }
}
