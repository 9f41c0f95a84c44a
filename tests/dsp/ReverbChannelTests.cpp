#include "dsp/AudioDevEffect.h"
#include "ReferenceBlocks.h"
#include "ReferenceChannel.h"
#include "TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
std::unique_ptr<AudioDevEffect> makeEffect (double rate)
{
    auto fx = std::make_unique<AudioDevEffect>();
    fx->seedNoise (1234);
    fx->init (rate);
    return fx;
}

// The naive model's stereo pair, set up as makeEffect() sets up the effect:
// both draw kick noise from one generator, the left channel first.
struct ReferencePair
{
    AudioDev::Noise::Random rng { 1234 };
    ref::Channel left { true };
    ref::Channel right { false };

    explicit ReferencePair (double rate)
    {
        for (ref::Channel* c : { &left, &right })
        {
            c->rng = &rng;
            c->init (rate);
        }
    }

    ReferencePair (const ReferencePair&) = delete;
    ReferencePair& operator= (const ReferencePair&) = delete;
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
// The block quantisers (every instruction set's kernel) equal quantize()
// value for value: halves either way, the 2^23 edge, huge values, inf, NaN,
// tails shorter than a vector, and levels that are no power of two (which
// keep the division).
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

    // Three lines: x, and x rotated by one and by two places.
    const int n = (int) x.size();
    std::vector<double> lines[3];
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < n; ++i)
            lines[k].push_back (x[(size_t) ((i + k) % n)]);
    const double* in[3] = { lines[0].data(), lines[1].data(), lines[2].data() };
    for (const auto& [isa, kernels] : everyKernelSet())
    for (double lineLevels : { 64.0, 4096.0, 16777216.0, 1000.0 })
        for (double mixLevels : { 64.0, 16777216.0, 1000.0 })
            for (int length : { n, 1, 7, 9 })
            {
                std::vector<double> wet ((size_t) length, 0.25);
                QVFReverb::quantizeMix (kernels, in, wet.data(), length, lineLevels, mixLevels);
                for (size_t i = 0; i < (size_t) length; ++i)
                {
                    double sum = 0.0;
                    for (const auto& line : lines)
                        sum = sum + QVFReverb::quantize (line[i], lineLevels);
                    const double expected = 0.0 + QVFReverb::quantize (sum / 3.0, mixLevels);
                    ASSERT_EQ (std::memcmp (&wet[i], &expected, sizeof expected), 0)
                        << x[i] << " at " << lineLevels << ", " << mixLevels << ": " << wet[i] << " not " << expected;
                }
            }

    // A NaN in any line makes that frame NaN.
    lines[1][5] = std::nan ("");
    std::vector<double> wet ((size_t) n);
    QVFReverb::quantizeMix (AudioDev::Simd::kernelsFor (AudioDev::Simd::defaultIsa()), in, wet.data(), n, 64.0, 16777216.0);
    EXPECT_TRUE (std::isnan (wet[5]));
    EXPECT_FALSE (std::isnan (wet[4]));
}

TEST (QVFReverbRateReducer, RatiosOneAndFour)
{
    AudioDevEffect oneFx;
    const auto one = TA::channel (oneFx, 0);
    TA::setRateRatio (one, 1.0);
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ (TA::reduceRate (one, n + 1.0), n < 2 ? 0.0 : n + 1.0) << n;

    AudioDevEffect fourFx;
    const auto four = TA::channel (fourFx, 0);
    TA::setRateRatio (four, 4.0);
    std::vector<double> out;
    for (int n = 0; n < 40; ++n)
        out.push_back (TA::reduceRate (four, n + 1.0));
    for (int n = 0; n < 40; ++n)
    {
        const double expected = n < 5 ? 0.0 : (double) (5 + (n - 5) / 4 * 4 + 1);
        EXPECT_EQ (out[(size_t) n], expected) << n;
    }

    // A fractional ratio interpolates: (1 - f) * input + f * previous input.
    AudioDevEffect fracFx;
    const auto frac = TA::channel (fracFx, 0);
    TA::setRateRatio (frac, 48000.0 / 44100.0);
    const double f = TA::rateRatio (frac) - 1.0;
    double prev = 0.0;
    for (int n = 0; n < 200; ++n)
    {
        const double x = std::sin (n * 0.1);
        const double before = TA::heldSample (frac);
        const double y = TA::reduceRate (frac, x);
        if (y != before)
        {
            ASSERT_EQ (y, f * prev + (1.0 - f) * x) << n;
        }
        prev = x;
    }
}

// The kick as a block adds it, on every instruction set: noise for 4410
// frames at 44100 Hz under an envelope of 1 on the first frame falling by
// 1/4410 a frame, both channels drawing from one generator, left before
// right, bit for bit as the reference; a retrigger restarts it at full
// level. The engine's face sounds it for as long.
TEST (QVFReverbKick, BurstLengthAndEnvelope)
{
    for (const auto& [isa, kernels] : everyKernelSet())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        AudioDevEffect fx;
        fx.seedNoise (1234);
        fx.init (44100.0, isa);
        const auto left = TA::channel (fx, 0);
        const auto right = TA::channel (fx, 1);
        EXPECT_EQ (TA::burstLength (left), 4410);
        AudioDev::Noise::Random rng (1234);
        ref::Burst refLeft, refRight;
        for (ref::Burst* b : { &refLeft, &refRight })
            b->rng = &rng, b->length = 4410;

        TA::setBurst (left, true, 0);
        refLeft.trigger();
        std::mt19937 gen (5);
        std::uniform_real_distribution<double> dist (-0.5, 0.5);
        int done = 0;
        // Left's burst ends after the 4409th frame's block, with the next frame.
        for (int n : { 1, 7, 64, 333, 1000, 1000, 1000, 1000, 4, 1, 590 })
        {
            SCOPED_TRACE (done);
            if (done == 405 || done == 1405)
            {
                // Right starts while left sounds, then restarts after 1000 frames.
                EXPECT_EQ (TA::burstCounter (right), done == 405 ? 0 : 1000);
                TA::setBurst (right, true, 0);
                refRight.trigger();
                EXPECT_EQ (TA::burstCounter (right), 0);
                EXPECT_TRUE (TA::burstActive (right));
            }
            std::vector<double> l ((size_t) n), r ((size_t) n);
            for (int i = 0; i < n; ++i)
                l[(size_t) i] = dist (gen), r[(size_t) i] = dist (gen);
            const auto inL = l, inR = r;
            TA::addBursts (fx, l.data(), r.data(), n);
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                const double wantL = refLeft.add (inL[i]);
                const double wantR = refRight.add (inR[i]);
                ASSERT_EQ (l[i], wantL) << i;
                ASSERT_EQ (r[i], wantR) << i;
                if (done + (int) i < 4410)
                    ASSERT_NE (l[i], inL[i]) << i;
                else
                    ASSERT_EQ (l[i], inL[i]) << i;
            }
            done += n;
            EXPECT_EQ (TA::burstActive (left), done < 4410);
            EXPECT_EQ (TA::burstCounter (left), done < 4410 ? done : 0);
        }

        fx.init (8000.0, isa);
        EXPECT_EQ (TA::burstLength (left), 800);

        // Kick on with mix 100 and silence in: the burst is over with its
        // 800th frame, and the tail follows it.
        setMix (fx, 100.0);
        setKick (fx, 1.0);
        std::vector<double> l (799, 0.0), r (799, 0.0);
        fx.processBlock (l.data(), r.data(), 799);
        EXPECT_TRUE (TA::burstActive (left));
        EXPECT_TRUE (TA::burstActive (right));
        l.assign (1, 0.0), r.assign (1, 0.0);
        fx.processBlock (l.data(), r.data(), 1);
        EXPECT_FALSE (TA::burstActive (left));
        EXPECT_FALSE (TA::burstActive (right));
        l.assign (4000, 0.0), r.assign (4000, 0.0);
        fx.processBlock (l.data(), r.data(), 4000);
        EXPECT_GT (*std::max_element (l.begin(), l.end()), 0.0);
        EXPECT_GT (*std::max_element (r.begin(), r.end()), 0.0);
    }
}

// Through the effect, sleeping off so the signal math runs: silence in gives
// exact zeros out, and mix 0 gives the dry input back even with a kick sounding.
TEST (QVFReverbChannel, SilenceGivesExactZerosAndMixZeroIsDry)
{
    auto silent = makeEffect (44100.0);
    silent->setSleepEnabled (false);
    setMix (*silent, 100.0);
    setDecayTime (*silent, 3000.0);
    std::vector<double> l (333), r (333);
    for (int done = 0; done < 20000; done += (int) l.size())
    {
        std::fill (l.begin(), l.end(), 0.0);
        std::fill (r.begin(), r.end(), 0.0);
        silent->processBlock (l.data(), r.data(), (int) l.size());
        for (size_t i = 0; i < l.size(); ++i)
        {
            ASSERT_EQ (l[i], 0.0) << done + (int) i;
            ASSERT_EQ (r[i], 0.0) << done + (int) i;
        }
    }

    auto dry = makeEffect (48000.0);
    setDecayTime (*dry, 5000.0);
    setMix (*dry, 0.0);
    setDirtMode (*dry, 6.0);
    setKick (*dry, 1.0);
    std::mt19937 rng (2);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    for (int done = 0; done < 20000; done += (int) l.size())
    {
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = dist (rng);
            r[i] = dist (rng);
        }
        const auto inL = l, inR = r;
        dry->processBlock (l.data(), r.data(), (int) l.size());
        ASSERT_EQ (l, inL) << done;
        ASSERT_EQ (r, inR) << done;
    }
}

// A second init at another rate keeps the comb decay settings, tone gains,
// dirt settings and LFO phases, recomputes what depends on the rate, and
// clears the delay memories.
TEST (QVFReverbChannel, InitAtNewRateKeepsSettings)
{
    auto fx = makeEffect (44100.0);
    setDecayTime (*fx, 1800.0);
    setTone (*fx, -40.0);
    setDirtMode (*fx, 2.0);
    setMix (*fx, 70.0);
    std::vector<double> l (5000), r (5000);
    for (size_t n = 0; n < l.size(); ++n)
        l[n] = r[n] = std::sin ((double) n * 0.05);
    fx->processBlock (l.data(), r.data(), (int) l.size());
    const auto c = TA::channel (*fx, 1);
    const double phase = TA::combDetune (c, 2).lfo().getPhase();
    const double feedback = TA::comb (c, 2).getFeedback();
    const double mixNow = TA::mixSmoother (c).getCurrent();

    fx->init (96000.0);
    EXPECT_EQ (TA::comb (c, 2).getDecayMs(), 1800.0);
    EXPECT_EQ (TA::comb (c, 2).getFeedback(), feedback);
    EXPECT_EQ (TA::comb (c, 2).getDelayMs(), 51.099999999999994);
    const double g = (-40.0 / 100.0) * 12.0;
    EXPECT_EQ (TA::lowShelf (c).getGainDb(), -g);
    EXPECT_EQ (TA::highShelf (c).getGainDb(), g);
    EXPECT_EQ (TA::lineLevels (c), 65536.0);
    EXPECT_EQ (TA::dirtTargetRate (c), 11025.0);
    EXPECT_EQ (TA::rateRatio (c), 96000.0 / 11025.0);
    EXPECT_EQ (TA::combDetune (c, 2).lfo().getPhase(), phase);
    EXPECT_EQ (TA::combDetune (c, 2).lfo().getIncrement(), 0.41 / 96000.0 * 6.28318530718);
    EXPECT_EQ (TA::mixSmoother (c).getCurrent(), mixNow);
    EXPECT_EQ (TA::burstLength (c), 9600);
    // The pre-delay serves any delay to 1 s; the other rings hold what
    // their fixed delay or depth reaches, a window of 512 frames written
    // ahead of the detune taps, and 8 frames more.
    EXPECT_EQ (TA::preDelay (c).getBufferSize(), 96000);
    EXPECT_EQ (TA::comb (c, 0).getBufferSize(), 3158 + 8);     // 32.9 ms
    EXPECT_EQ (TA::combDetune (c, 2).getBufferSize(), 777 + 512 + 8); // 8.1 ms deep
    EXPECT_EQ (TA::allPass (c, 0).getBufferSize(), 480 + 8);   // 5 ms
    EXPECT_EQ (TA::allPass (c, 0).detune().getBufferSize(), 480 + 512 + 8);
    EXPECT_EQ (TA::lowShelf (c).getCoeffs().b0, AudioDev::FilterIIR::BiquadRBJ::calcCoeffs (1, 1000.0, 2.5, -g, 96000.0).b0);
    for (int i = 0; i < TA::comb (c, 0).getBufferSize(); ++i)
        ASSERT_EQ (TA::comb (c, 0).getBuffer()[(size_t) i], 0.0);
}

// The stereo effect, as the plug-in runs it, against two naive channels run
// in turn, left then right, drawing their kick noise from one generator
// seeded as the effect's: sample for sample at several rates and ways of
// cutting the run into blocks, with every setting moving between settings
// blocks, a levels that is no power of two, a new rate halfway and the
// diffusion LFOs falling out of step. At 3 kHz the shortest comb is shorter
// than a chunk, so a chunk takes several windows, each as long as it.
TEST (QVFReverbChannel, MatchesNaiveReferenceModel)
{
    for (double rate : { 3000.0, 22050.0, 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 1, 7, 97, 512 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << blockSize);
            auto fx = makeEffect (rate);
            ReferencePair r (rate);

            std::mt19937 rng (10);
            std::uniform_real_distribution<double> dist (-0.8, 0.8);
            const int blocks = 40, settingsBlock = 512;
            std::vector<double> l ((size_t) settingsBlock), rr ((size_t) settingsBlock);
            for (int b = 0; b < blocks; ++b)
            {
                // A different setting each block, as the mapping would write it.
                const double decay[] = { 2500.0, 0.0, 5000.0, 800.0 };
                const double tone[] = { 0.0, 100.0, -100.0, 35.0 };
                setDecayTime (*fx, decay[b % 4]);
                setTone (*fx, tone[(b / 4) % 4]);
                // The mix holds for six blocks: pre-delays then also move on their own.
                setMix (*fx, (b / 6) % 2 == 0 ? 50.0 : 100.0);
                setPreDelay (*fx, b % 5 == 1 ? 120.0 : (b % 5 == 3 ? 1000.0 : 0.0));
                setDirtMode (*fx, (double) (b % 8));
                setKick (*fx, b % 6 == 2 ? 1.0 : 0.0);
                for (ref::Channel* c : { &r.left, &r.right })
                {
                    c->setDecay (decay[b % 4]);
                    c->setTone (tone[(b / 4) % 4]);
                    c->mixTarget = TA::mixTarget (TA::channel (*fx, 0));
                    c->preTarget = TA::preDelayTarget (TA::channel (*fx, 0));
                    c->setDirt ((double) (b % 8));
                    if (b % 6 == 2)
                        c->kick();
                }
                if (b == 13)
                    {
                        TA::setLineLevels (TA::channel (*fx, 1), 1000.0);
                        r.right.lineLevels = 1000.0;
                    }
                if (b == blocks / 2)
                {
                    fx->init (rate * 2.0);
                    r.left.init (rate * 2.0);
                    r.right.init (rate * 2.0);
                }
                if (b == (3 * blocks) / 4)
                {
                    TA::shiftDiffusionPhase (*fx, 0.5);
                    for (ref::Channel* c : { &r.left, &r.right })
                        for (auto& lfo : c->apMod)
                            lfo.phase += 0.5;
                }

                for (int n = 0; n < settingsBlock; ++n)
                {
                    const bool silent = b % 7 == 6;
                    l[(size_t) n] = silent ? 0.0 : dist (rng) * (n % 97 == 0 ? 1.0 : 0.05);
                    rr[(size_t) n] = silent ? 0.0 : dist (rng) * (n % 89 == 0 ? 1.0 : 0.05);
                }
                std::vector<double> expectedL, expectedR;
                for (int n = 0; n < settingsBlock; ++n)
                {
                    expectedL.push_back (r.left.process (l[(size_t) n]));
                    expectedR.push_back (r.right.process (rr[(size_t) n]));
                }
                for (int at = 0; at < settingsBlock; at += blockSize)
                {
                    const int m = std::min (blockSize, settingsBlock - at);
                    fx->processBlock (l.data() + at, rr.data() + at, m);
                }
                for (size_t n = 0; n < (size_t) settingsBlock; ++n)
                {
                    ASSERT_EQ (l[n], expectedL[n]) << "block " << b << " left sample " << n;
                    ASSERT_EQ (rr[n], expectedR[n]) << "block " << b << " right sample " << n;
                }
            }
        }
}
