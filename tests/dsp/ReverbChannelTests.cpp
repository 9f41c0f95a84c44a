#include "dsp/QVFReverb.h"
#include "ReferenceChannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// A channel as the stereo effect sets it up, drawing noise from `rng`.
struct Channel
{
    QVFReverb ch;
    AudioDev::Noise::Random rng { 1234 };

    Channel (bool left, double rate)
    {
        ch.setIsLeft (left);
        ch.noise.setSource (&rng);
        ch.init (rate);
    }
};
} // namespace

// quantize: single-precision nearest, halves away from zero, divided back.
TEST (QVFReverbQuantize, MatchesSinglePrecisionRound)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> dist (-4.0, 4.0);
    for (double levels : { 64.0, 256.0, 4096.0, 65536.0, 16777216.0 })
        for (int i = 0; i < 20000; ++i)
        {
            const double v = dist (rng);
            const double expected = (double) std::round ((float) (v * levels)) / levels;
            ASSERT_EQ (QVFReverb::quantize (v, levels), expected) << v << " at " << levels;
        }
    EXPECT_EQ (QVFReverb::quantize (2.5 / 64.0, 64.0), 3.0 / 64.0);
    EXPECT_EQ (QVFReverb::quantize (-2.5 / 64.0, 64.0), -3.0 / 64.0);
    EXPECT_EQ (QVFReverb::quantize (0.49 / 64.0, 64.0), 0.0);
    // Rounded in single precision first: 1 + 2^-30 is 1 as a float.
    EXPECT_EQ (QVFReverb::quantize (1.0 + std::ldexp (1.0, -30), 1.0), 1.0);
    EXPECT_EQ (QVFReverb::quantize (300.7, 16777216.0), (double) (float) (300.7 * 16777216.0) / 16777216.0);
    EXPECT_TRUE (std::isnan (QVFReverb::quantize (std::nan (""), 64.0)));
    EXPECT_EQ (QVFReverb::quantize (INFINITY, 64.0), INFINITY);
}

// Ratio 1: the held 0 comes out twice, then every sample passes unchanged.
// Ratio 4: the output changes on every fourth sample and holds that input.
// The two-lane block quantiser equals quantize() value for value: halves
// either way, the 2^23 edge, huge values, inf, NaN; also with the / 3 and
// at a levels that is no power of two (which keeps the division).
TEST (QVFReverbQuantize, BlockFormEqualsScalar)
{
    std::vector<double> x;
    for (double levels : { 64.0, 4096.0, 16777216.0 })
        for (double k : { 0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.49, -0.49, 8388607.5, 8388608.0, -8388609.0 })
            x.push_back (k / levels);
    for (double v : { 0.0, -0.0, 1e-300, 1e30, -1e30, (double) INFINITY, 0.3, -0.7 })
        x.push_back (v);
    std::mt19937 rng (6);
    std::uniform_real_distribution<double> dist (-2.0, 2.0);
    for (int i = 0; i < 1000; ++i)
        x.push_back (dist (rng));
    x.push_back (std::nan (""));

    const int n = (int) x.size();
    for (double levels : { 64.0, 256.0, 4096.0, 65536.0, 16777216.0, 1000.0 })
        for (double divisor : { 1.0, 3.0 })
        {
            std::vector<double> acc ((size_t) n, 0.25), expected ((size_t) n);
            for (size_t i = 0; i < (size_t) n; ++i)
                expected[i] = 0.25 + QVFReverb::quantize (divisor != 1.0 ? x[i] / divisor : x[i], levels);
            QVFReverb::quantizeBlock (x.data(), acc.data(), n, levels, divisor);
            for (size_t i = 0; i + 1 < (size_t) n; ++i)
                ASSERT_EQ (acc[i], expected[i]) << x[i] << " at " << levels << " / " << divisor;
            EXPECT_TRUE (std::isnan (acc[(size_t) n - 1]));
        }
}

TEST (QVFReverbRateReducer, RatiosOneAndFour)
{
    QVFReverb one;
    one.rateRatio = 1.0;
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ (one.reduceRate (n + 1.0), n < 2 ? 0.0 : n + 1.0) << n;

    QVFReverb four;
    four.rateRatio = 4.0;
    std::vector<double> out;
    for (int n = 0; n < 40; ++n)
        out.push_back (four.reduceRate (n + 1.0));
    for (int n = 0; n < 40; ++n)
    {
        const double expected = n < 5 ? 0.0 : (double) (5 + (n - 5) / 4 * 4 + 1);
        EXPECT_EQ (out[(size_t) n], expected) << n;
    }

    // A fractional ratio interpolates: (1 - f) * input + f * previous input.
    QVFReverb frac;
    frac.rateRatio = 48000.0 / 44100.0;
    const double f = frac.rateRatio - 1.0;
    double prev = 0.0;
    for (int n = 0; n < 200; ++n)
    {
        const double x = std::sin (n * 0.1);
        const double before = frac.heldSample;
        const double y = frac.reduceRate (x);
        if (y != before)
        {
            ASSERT_EQ (y, f * prev + (1.0 - f) * x) << n;
        }
        prev = x;
    }
}

// 4410 samples of noise at 44100 Hz, envelope 1 on the first and falling by
// 1/4410 per sample; a retrigger restarts it at full level.
TEST (QVFReverbKick, BurstLengthAndEnvelope)
{
    Channel c (true, 44100.0);
    EXPECT_EQ (c.ch.burstLength, 4410);
    AudioDev::Noise::Random shadowRng (1234);
    AudioDev::Noise::White shadow;
    shadow.setSource (&shadowRng);

    c.ch.triggerKick();
    int produced = 0;
    while (c.ch.burstActive && produced < 10000)
    {
        const double e = 1.0 - (double) produced / 4410.0;
        const double expected = (shadow.generateRows() * e) * 0.5;
        ASSERT_EQ (c.ch.addBurst (0.0), expected) << produced;
        ++produced;
    }
    EXPECT_EQ (produced, 4410);
    EXPECT_EQ (c.ch.burstCounter, 0);

    c.ch.triggerKick();
    for (int i = 0; i < 100; ++i)
        c.ch.addBurst (0.0);
    c.ch.triggerKick();
    EXPECT_EQ (c.ch.burstCounter, 0);
    EXPECT_TRUE (c.ch.burstActive);

    Channel slow (true, 8000.0);
    EXPECT_EQ (slow.ch.burstLength, 800);
}

TEST (QVFReverbChannel, SilenceGivesExactZerosAndMixZeroIsDry)
{
    Channel silent (true, 44100.0);
    silent.ch.setMix (100.0);
    silent.ch.setDecayTime (3000.0);
    for (int n = 0; n < 20000; ++n)
    {
        double x = 0.0;
        silent.ch.process (x);
        ASSERT_EQ (x, 0.0) << n;
    }

    Channel dry (false, 48000.0);
    dry.ch.setDecayTime (5000.0);
    dry.ch.setMix (0.0);
    dry.ch.setDirtMode (6.0);
    dry.ch.triggerKick();
    std::mt19937 rng (2);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    for (int n = 0; n < 20000; ++n)
    {
        const double in = dist (rng);
        double x = in;
        dry.ch.process (x);
        ASSERT_EQ (x, in) << n;
    }
}

// A second init at another rate keeps the comb decay settings, tone gains,
// dirt settings and LFO phases, recomputes what depends on the rate, and
// clears the delay memories.
TEST (QVFReverbChannel, InitAtNewRateKeepsSettings)
{
    Channel c (false, 44100.0);
    c.ch.setDecayTime (1800.0);
    c.ch.setTone (-40.0);
    c.ch.setDirtMode (2.0);
    c.ch.setMix (70.0);
    for (int n = 0; n < 5000; ++n)
    {
        double x = std::sin (n * 0.05);
        c.ch.process (x);
    }
    const double phase = c.ch.combDetune[2].lfo.phase;
    const double feedback = c.ch.combs[2].feedback;
    const double mixNow = c.ch.mixSmoother.current;

    c.ch.init (96000.0);
    EXPECT_EQ (c.ch.combs[2].decayMs, 1800.0);
    EXPECT_EQ (c.ch.combs[2].feedback, feedback);
    EXPECT_EQ (c.ch.combs[2].delayMs, 51.099999999999994);
    const double g = (-40.0 / 100.0) * 12.0;
    EXPECT_EQ (c.ch.lowShelf.gainDb, -g);
    EXPECT_EQ (c.ch.highShelf.gainDb, g);
    EXPECT_EQ (c.ch.lineLevels, 65536.0);
    EXPECT_EQ (c.ch.dirtTargetRate, 11025.0);
    EXPECT_EQ (c.ch.rateRatio, 96000.0 / 11025.0);
    EXPECT_EQ (c.ch.combDetune[2].lfo.phase, phase);
    EXPECT_EQ (c.ch.combDetune[2].lfo.increment, 0.41 / 96000.0 * 6.28318530718);
    EXPECT_EQ (c.ch.mixSmoother.current, mixNow);
    EXPECT_EQ (c.ch.burstLength, 9600);
    EXPECT_EQ (c.ch.preDelay.bufferSize, 96000);
    EXPECT_EQ (c.ch.allPasses[0].bufferSize, 960);
    EXPECT_EQ (c.ch.allPasses[0].detune.bufferSize, 9600);
    EXPECT_EQ (c.ch.lowShelf.coeffs.b0,
               AudioDev::FilterIIR::BiquadRBJ::calcCoeffs (1, 1000.0, 2.5, -g, 96000.0).b0);
    for (int i = 0; i < c.ch.combs[0].bufferSize; ++i)
        ASSERT_EQ (c.ch.combs[0].buffer[(size_t) i], 0.0);
}

// The restructured channel against the naive model, sample for sample, at
// several rates, with every setting moving between blocks.
TEST (QVFReverbChannel, MatchesNaiveReferenceModel)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
        for (bool left : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << (left ? " left" : " right"));
            Channel c (left, rate);
            AudioDev::Noise::Random refRng (1234);
            ref::Channel r (left);
            r.rng = &refRng;
            r.init (rate);

            std::mt19937 rng (left ? 10 : 20);
            std::uniform_real_distribution<double> dist (-0.8, 0.8);
            const int blocks = 40, blockSize = 512;
            for (int b = 0; b < blocks; ++b)
            {
                // A different setting each block, as the mapping would write it.
                const double decay[] = { 2500.0, 0.0, 5000.0, 800.0 };
                const double tone[] = { 0.0, 100.0, -100.0, 35.0 };
                c.ch.setDecayTime (decay[b % 4]);
                r.setDecay (decay[b % 4]);
                c.ch.setTone (tone[(b / 4) % 4]);
                r.setTone (tone[(b / 4) % 4]);
                c.ch.setMix (b % 3 == 0 ? 50.0 : 100.0);
                r.mixTarget = c.ch.mixTarget;
                c.ch.setPreDelay (b % 5 == 1 ? 120.0 : (b % 5 == 3 ? 1000.0 : 0.0));
                r.preTarget = c.ch.preDelayTarget;
                c.ch.setDirtMode ((double) (b % 8));
                r.setDirt ((double) (b % 8));
                if (b % 6 == 2)
                {
                    c.ch.triggerKick();
                    r.kick();
                }
                if (b == blocks / 2)
                {
                    c.ch.init (rate * 2.0);
                    r.init (rate * 2.0);
                }
                for (int n = 0; n < blockSize; ++n)
                {
                    const double in = (b % 7 == 6) ? 0.0 : dist (rng) * (n % 97 == 0 ? 1.0 : 0.05);
                    double x = in;
                    c.ch.process (x);
                    const double expected = r.process (in);
                    ASSERT_EQ (x, expected) << "block " << b << " sample " << n;
                }
            }
        }
}
