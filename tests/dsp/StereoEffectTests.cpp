#include "dsp/AudioDevEffect.h"
#include "TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <random>
#include <set>
#include <vector>

namespace
{
struct Settings
{
    double decay = 2500.0, tone = 0.0, mix = 50.0, kick = 0.0, preDelay = 0.0, dirt = 0.0;
};

std::unique_ptr<AudioDevEffect> makeEffect (double rate, const Settings& s = {}, std::uint32_t seed = 77)
{
    auto fx = std::make_unique<AudioDevEffect>();
    fx->seedNoise (seed);
    fx->init (rate);
    setDecayTime (*fx, s.decay);
    setTone (*fx, s.tone);
    setMix (*fx, s.mix);
    setKick (*fx, s.kick);
    setPreDelay (*fx, s.preDelay);
    setDirtMode (*fx, s.dirt);
    return fx;
}

double frameInput (std::mt19937& rng, int n)
{
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    return dist (rng) * (n % 50 == 0 ? 1.0 : 0.1);
}
} // namespace

// However a run is cut into blocks, the output is the same, bit for bit:
// frame by frame through process(), blocks below, at and above the internal
// chunk, and a partition of varying sizes. Settings move at the same frames in
// every run: after long spans and after spans of a few frames, with kicks, a
// levels that is no power of two and the diffusion LFOs falling out of step.
TEST (AudioDevEffect, AnyBlockPartitionGivesTheSameOutput)
{
    std::vector<int> spans { 10000 };
    std::mt19937 spanRng (8);
    for (int i = 0; i < 60; ++i)
        spans.push_back (1 + (int) (spanRng() % 4));
    for (int span : { 3000, 517, 12000, 250, 8192 })
        spans.push_back (span);
    int frames = 0;
    for (int span : spans)
        frames += span;

    for (double rate : { 8000.0, 48000.0, 384000.0 })
    {
        std::mt19937 rng (5);
        std::vector<double> inL ((size_t) frames), inR ((size_t) frames);
        for (int n = 0; n < frames; ++n)
        {
            inL[(size_t) n] = frameInput (rng, n);
            inR[(size_t) n] = frameInput (rng, n + 3);
        }

        // 0 is process() frame by frame; -1 the varying partition.
        std::vector<double> firstL, firstR;
        for (int blockSize : { 0, 7, 512, 8192, -1 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << blockSize);
            auto fx = makeEffect (rate, { 3000.0, 20.0, 60.0, 0.0, 30.0, 3.0 });
            auto l = inL, r = inR;
            std::mt19937 partitionRng (3);
            int at = 0;
            for (size_t b = 0; b < spans.size(); ++b)
            {
                const double decay[] = { 2500.0, 0.0, 5000.0, 800.0 };
                setDecayTime (*fx, decay[b % 4]);
                setTone (*fx, b % 3 == 0 ? 35.0 : -100.0);
                setMix (*fx, b % 2 == 0 ? 60.0 : 100.0);
                setPreDelay (*fx, b % 5 == 1 ? 120.0 : 0.0);
                setDirtMode (*fx, (double) ((b / 2) % 8));
                setKick (*fx, b % 7 == 3 ? 1.0 : 0.0);
                if (b == 30)
                    TA::setLineLevels (TA::channel (*fx, 0), 1000.0);
                if (b == spans.size() - 3)
                    TA::shiftDiffusionPhase (*fx, 0.5);

                for (const int end = at + spans[b]; at < end;)
                {
                    if (blockSize == 0)
                    {
                        fx->process (l[(size_t) at], r[(size_t) at], 2);
                        ++at;
                        continue;
                    }
                    const int size = blockSize > 0 ? blockSize : 1 + (int) (partitionRng() % 700);
                    const int m = std::min (size, end - at);
                    fx->processBlock (l.data() + at, r.data() + at, m);
                    at += m;
                }
            }
            if (firstL.empty())
            {
                firstL = l;
                firstR = r;
                continue;
            }
            for (size_t n = 0; n < (size_t) frames; ++n)
            {
                ASSERT_EQ (l[n], firstL[n]) << "frame " << n;
                ASSERT_EQ (r[n], firstR[n]) << "frame " << n;
            }
        }
        // The run really sounds, on both sides, to its end.
        EXPECT_NE (firstL.back(), inL.back());
        EXPECT_NE (firstR.back(), inR.back());
    }
}

// Short blocks share a window (the combs' taps of the whole window at once,
// the input caught up at its end); blocks of a few hundred frames are each a
// window of their own. Whatever happens between two blocks, in the middle of
// a window, the two give the same bits: a new decay (which the frames before
// it must not hear), a clear, a new rate, the other controls.
TEST (AudioDevEffect, RunningAheadGivesTheOutputOfWholeBlocks)
{
    // Spans a whole-block engine takes whole: a chunk never under 256 frames.
    const int spans[] = { 300, 411, 499, 257, 1024, 333, 470, 300, 290, 1536, 401, 380, 260,
                          999, 444, 512, 301, 1024, 500, 277, 388, 456, 300, 1024 };
    // The turn staggers where an engine's first run ends.
    const std::pair<int, unsigned> cases[] = { { 1, 0 }, { 16, 0 }, { 16, 5 }, { 37, 0 }, { 37, 6 }, { 100, 1 } };
    for (const auto& [small, turn] : cases)
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << small << ", turn " << turn);
        auto ahead = makeEffect (48000.0, { 1500.0, 20.0, 60.0, 0.0, 10.0, 0.0 });
        auto whole = makeEffect (48000.0, { 1500.0, 20.0, 60.0, 0.0, 10.0, 0.0 });
        TA::setAheadTurn (*ahead, turn);
        TA::setAheadTurn (*whole, 0);
        std::mt19937 rng (9);
        long long t = 0;
        for (size_t b = 0; b < std::size (spans); ++b)
        {
            const int span = spans[b];
            for (auto* e : { ahead.get(), whole.get() })
            {
                // The combs sound some 1600 frames after a start, a clear or a
                // new rate: a decay that changed too early would go unheard.
                setDecayTime (*e, 400.0 + 300.0 * (double) (b % 5));
                if (b % 4 == 2)
                    setTone (*e, b % 8 == 2 ? -80.0 : 45.0), setDirtMode (*e, (double) (b % 7)), setMix (*e, 90.0);
                if (b % 4 == 3)
                    setPreDelay (*e, 5.0 * (double) b), setKick (*e, b % 8 == 3 ? 1.0 : 0.0);
                if (b == 8)
                    e->clearState();
                if (b == 19)
                    e->init (44100.0);
                if (b == 22)
                    e->init (48000.0);
            }
            std::vector<double> l ((size_t) span), r ((size_t) span);
            for (int i = 0; i < span; ++i)
            {
                l[(size_t) i] = frameInput (rng, (int) t + i);
                r[(size_t) i] = frameInput (rng, (int) t + i + 7);
            }
            auto l2 = l, r2 = r;
            whole->processBlock (l2.data(), r2.data(), span);
            for (int at = 0; at < span; at += small)
                ahead->processBlock (l.data() + at, r.data() + at, std::min (small, span - at));
            for (int i = 0; i < span; ++i)
            {
                ASSERT_EQ (l[(size_t) i], l2[(size_t) i]) << "frame " << t + i;
                ASSERT_EQ (r[(size_t) i], r2[(size_t) i]) << "frame " << t + i;
            }
            t += span;
            EXPECT_EQ (TA::aheadUsed (*whole), 0);
            for (int side : { 0, 1 })
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ (TA::combLfoPhaseAtOutput (*ahead, side, k), TA::combLfoPhaseAtOutput (*whole, side, k))
                        << "after span " << b;
        }
        EXPECT_NE (TA::aheadUsed (*ahead), 0); // the runs really ran across blocks
    }
}

// A session's engines, numbered in turn, end their runs on different blocks
// (a run's last block is the costly one), and keep that stagger run after
// run, whatever blocks the host gave them first: a short first block or
// blocks of another size must not line the runs up.
TEST (AudioDevEffect, EnginesInASessionEndTheirRunsOnDifferentBlocks)
{
    struct LeadIn
    {
        const char* what;
        int blocks, frames;
    };
    const LeadIn leadIns[] = { { "none", 0, 0 }, { "one frame", 1, 1 }, { "blocks of 64", 3, 64 },
                               { "blocks of 37", 5, 37 } };
    for (const LeadIn& lead : leadIns)
        for (int block : { 16, 64, 128 })
        {
            SCOPED_TRACE (testing::Message() << "blocks of " << block << " after " << lead.what);
            const int phases = 256 / block;
            std::set<int> ends;
            for (unsigned turn = 0; turn < 16; ++turn)
            {
                auto fx = makeEffect (48000.0);
                TA::setAheadTurn (*fx, turn);
                std::vector<double> l (256, 0.1), r (256, -0.1);
                for (int b = 0; b < lead.blocks; ++b)
                    fx->processBlock (l.data(), r.data(), lead.frames);
                // The runs under way when the size changed may end anywhere;
                // those after them end on the engine's own blocks.
                std::vector<int> runEnds;
                for (int b = 0; b < 4 * phases + 1; ++b)
                {
                    fx->processBlock (l.data(), r.data(), block);
                    if (TA::aheadUsed (*fx) == 0)
                        runEnds.push_back (b);
                }
                ASSERT_GE (runEnds.size(), 3u);
                const size_t last = runEnds.size() - 1;
                EXPECT_EQ (runEnds[last] - runEnds[last - 1], phases);
                if (lead.blocks == 0)
                {
                    EXPECT_EQ (runEnds[0], phases - 1 - (int) (turn % (unsigned) phases));
                }
                ends.insert (runEnds[last] % phases);
            }
            EXPECT_EQ ((int) ends.size(), std::min (16, phases));
        }
}

// The rings are sized to what their lines reach, yet leave a usual host
// block a window of its own: only the shortest comb limits it, at low rates.
TEST (AudioDevEffect, FittedRingsKeepTheLongestWindow)
{
    struct Case
    {
        double rate;
        int window;
    };
    // 263: the shortest comb (32.9 ms) at 8 kHz, in whole frames.
    for (const Case c : { Case { 8000.0, 263 }, Case { 22050.0, 512 }, Case { 44100.0, 512 }, Case { 48000.0, 512 },
                          Case { 96000.0, 512 }, Case { 192000.0, 512 } })
    {
        auto fx = makeEffect (c.rate);
        EXPECT_EQ (TA::windowLimit (*fx), c.window) << c.rate;
    }
}

// Input made of signed zeros, denormals and small values (and, last, an
// infinity): the blocks' shortcuts (the pre-delay worked out a block at a
// time, the paired filters, the vector kernels) keep every bit, the sign of
// a zero and a NaN's payload included, against process() frame by frame.
TEST (AudioDevEffect, BlocksKeepTheBitsOfZerosAndNonFiniteInput)
{
    const double values[] = { 0.0, -0.0, 0.0, -0.0, 4.9e-324, -4.9e-324, 1.0e-310, 0.25, -0.25, 1.0e-3 };
    for (double preDelay : { 0.0, 2.0 })
    {
        SCOPED_TRACE (testing::Message() << "pre-delay " << preDelay);
        constexpr int frames = 6000;
        std::mt19937 rng (11);
        std::vector<double> inL (frames), inR (frames);
        for (int n = 0; n < frames; ++n)
        {
            // Long runs of zeros of either sign, now and then a value.
            inL[(size_t) n] = values[rng() % 3 == 0 ? rng() % 10 : rng() % 4];
            inR[(size_t) n] = n < 3000 ? -0.0 : values[rng() % 10];
        }
        inL[2000] = INFINITY;

        auto byFrame = makeEffect (48000.0, { 2500.0, 20.0, 50.0, 0.0, preDelay, 0.0 });
        auto byBlock = makeEffect (48000.0, { 2500.0, 20.0, 50.0, 0.0, preDelay, 0.0 });
        byFrame->setSleepEnabled (false);
        byBlock->setSleepEnabled (false);
        auto l = inL, r = inR;
        for (int n = 0; n < frames; ++n)
            byFrame->process (inL[(size_t) n], inR[(size_t) n], 2);
        for (int n = 0; n < frames; n += 256)
            byBlock->processBlock (l.data() + n, r.data() + n, std::min (256, frames - n));
        for (size_t n = 0; n < (size_t) frames; ++n)
        {
            ASSERT_EQ (std::memcmp (&l[n], &inL[n], sizeof (double)), 0) << "left, frame " << n << ": " << l[n];
            ASSERT_EQ (std::memcmp (&r[n], &inR[n], sizeof (double)), 0) << "right, frame " << n << ": " << r[n];
        }
        EXPECT_TRUE (std::isnan (l.back()));
        // The memories too: a zero's sign in the pre-delay line included.
        for (int side : { 0, 1 })
        {
            const auto& a = TA::preDelay (TA::channel (*byFrame, side));
            const auto& b = TA::preDelay (TA::channel (*byBlock, side));
            EXPECT_EQ (std::memcmp (a.getBuffer(), b.getBuffer(), sizeof (double) * (size_t) a.getBufferSize()), 0);
        }
    }
}

TEST (AudioDevEffect, ChannelCountIsNotConsultedAndSidesDiffer)
{
    auto a = makeEffect (44100.0, { 2500.0, 0.0, 100.0 });
    auto b = makeEffect (44100.0, { 2500.0, 0.0, 100.0 });
    std::mt19937 rng (9);
    double maxDiff = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        const double x = frameInput (rng, n);
        double l1 = x, r1 = x, l2 = x, r2 = x;
        a->process (l1, r1, 1);
        b->process (l2, r2, 2);
        ASSERT_EQ (l1, l2);
        ASSERT_EQ (r1, r2);
        maxDiff = std::max (maxDiff, std::abs (l1 - r1));
    }
    EXPECT_GT (maxDiff, 1e-3); // different comb delays and modulation per side
}

// A left-only impulse leaves the right channel exactly as if it got silence.
TEST (AudioDevEffect, ChannelsAreIndependent)
{
    auto fx = makeEffect (44100.0, { 4000.0, 0.0, 100.0 });
    for (int n = 0; n < 10000; ++n)
    {
        double l = n == 0 ? 1.0 : 0.0, r = 0.0;
        fx->process (l, r, 2);
        ASSERT_EQ (r, 0.0) << n;
        if (n == 9999)
        {
            EXPECT_NE (l, 0.0);
        }
    }
}

TEST (AudioDevEffectMapping, DecayToneMixPreDelay)
{
    AudioDevEffect fx;
    fx.init (44100.0);

    setDecayTime (fx, 2500.0);
    for (int side : { 0, 1 })
        for (int k = 0; k < 3; ++k)
        {
            const auto& comb = TA::comb (TA::channel (fx, side), k);
            EXPECT_EQ (comb.getDecayMs(), 2500.0);
            EXPECT_EQ (comb.getFeedback(), std::pow (0.001, comb.getDelayMs() / 2500.0));
        }
    EXPECT_EQ (TA::comb (TA::channel (fx, 0), 0).getFeedback(), std::pow (0.001, 35.0 / 2500.0));
    EXPECT_EQ (TA::comb (TA::channel (fx, 1), 2).getFeedback(), std::pow (0.001, 51.099999999999994 / 2500.0));
    setDecayTime (fx, 0.0);
    EXPECT_EQ (TA::comb (TA::channel (fx, 1), 1).getFeedback(), 0.0);

    setTone (fx, -100.0);
    EXPECT_EQ (TA::lowShelf (TA::channel (fx, 0)).getGainDb(), 12.0);
    EXPECT_EQ (TA::highShelf (TA::channel (fx, 1)).getGainDb(), -12.0);
    setTone (fx, 25.0);
    EXPECT_EQ (TA::lowShelf (TA::channel (fx, 1)).getGainDb(), -3.0);
    EXPECT_EQ (TA::highShelf (TA::channel (fx, 0)).getGainDb(), 3.0);
    EXPECT_EQ (TA::highShelf (TA::channel (fx, 0)).getCoeffs().b0, AudioDev::FilterIIR::BiquadRBJ::calcCoeffs (2, 1000.0, 2.5, 3.0, 44100.0).b0);

    setMix (fx, 50.0);
    EXPECT_EQ (TA::mixTarget (TA::channel (fx, 0)), 0.5);
    EXPECT_EQ (TA::mixTarget (TA::channel (fx, 1)), 0.5);

    setPreDelay (fx, 1000.0);
    EXPECT_EQ (TA::preDelayTarget (TA::channel (fx, 0)), 1000.0);
    EXPECT_EQ (TA::preDelayTarget (TA::channel (fx, 1)), 1000.0);
}

// Fires on rising edges only: 0 -> 1 -> 1 -> 0 -> 1 fires twice.
TEST (AudioDevEffectMapping, KickFiresOnRisingEdges)
{
    AudioDevEffect fx;
    fx.init (44100.0);
    int fired = 0;
    for (double v : { 0.0, 1.0, 1.0, 0.0, 1.0, 0.7, 0.3, 0.5 })
    {
        TA::setBurst (TA::channel (fx, 0), false, 99);
        TA::setBurst (TA::channel (fx, 1), false, 99);
        setKick (fx, v);
        EXPECT_EQ (TA::burstActive (TA::channel (fx, 0)), TA::burstActive (TA::channel (fx, 1)));
        if (TA::burstActive (TA::channel (fx, 0)))
        {
            ++fired;
            EXPECT_EQ (TA::burstCounter (TA::channel (fx, 0)), 0);
            EXPECT_EQ (TA::burstCounter (TA::channel (fx, 1)), 0);
        }
        EXPECT_EQ (TA::kickHeld (fx), v >= 0.5);
    }
    EXPECT_EQ (fired, 3); // 0->1, 0->1, 0.3->0.5
}

// Every mode writes both quantisers whatever came before, and only the
// reducing modes lower the rate (never below a ratio of 1).
TEST (AudioDevEffectMapping, DirtModesAtSeveralRates)
{
    struct Row { double T; double line, mix; bool reduces; };
    const Row table[7] = {
        { 44100.0, 16777216.0, 16777216.0, false }, { 16538.0, 4096.0, 16777216.0, true },
        { 11025.0, 65536.0, 16777216.0, true },     { 9000.0, 256.0, 16777216.0, true },
        { 44100.0, 16777216.0, 4096.0, false },     { 44100.0, 16777216.0, 64.0, false },
        { 5512.5, 256.0, 16777216.0, true },
    };
    for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        AudioDevEffect fx;
        fx.init (rate);
        for (double previous : { 5.0, 1.0 }) // history must not matter
            for (int mode = 0; mode < 7; ++mode)
            {
                SCOPED_TRACE (testing::Message() << rate << " mode " << mode << " after " << previous);
                setDirtMode (fx, previous);
                setDirtMode (fx, mode + 0.9); // truncated
                const Row& row = table[mode];
                const double ratio = row.reduces ? std::max (1.0, rate / row.T) : 1.0;
                for (int side : { 0, 1 })
                {
                    const auto& ch = TA::channel (fx, side);
                    EXPECT_EQ (TA::dirtTargetRate (ch), row.T);
                    EXPECT_EQ (TA::rateRatio (ch), ratio);
                    EXPECT_EQ (TA::lineLevels (ch), row.line);
                    EXPECT_EQ (TA::mixLevels (ch), row.mix);
                }
            }
        for (double bad : { -1.0, 7.0, 42.0, std::nan ("") })
        {
            setDirtMode (fx, 3.0);
            setDirtMode (fx, bad);
            EXPECT_EQ (TA::rateRatio (TA::channel (fx, 1)), 1.0);
            EXPECT_EQ (TA::lineLevels (TA::channel (fx, 1)), 16777216.0);
        }
    }

    // MID at 48000: 48000 / 11025; a later init keeps it consistent.
    AudioDevEffect fx;
    fx.init (48000.0);
    setDirtMode (fx, 2.0);
    EXPECT_EQ (TA::rateRatio (TA::channel (fx, 0)), 48000.0 / 11025.0);
    setDirtMode (fx, 0.0);
    fx.init (96000.0);
    EXPECT_EQ (TA::rateRatio (TA::channel (fx, 0)), 1.0);
    setDirtMode (fx, 6.0);
    fx.init (44100.0);
    EXPECT_EQ (TA::rateRatio (TA::channel (fx, 1)), 44100.0 / 5512.5);
}

// OFF at 48 kHz leaves the wet signal unresampled: from the third sample on,
// the reducer passes its input straight through.
TEST (AudioDevEffectMapping, OffDoesNotResampleAt48k)
{
    auto fx = makeEffect (48000.0);
    for (int n = 0; n < 100; ++n)
    {
        const double w = std::sin (n * 0.3);
        const double out = TA::reduceRate (TA::channel (*fx, 0), w);
        if (n >= 2)
        {
            ASSERT_EQ (out, w) << n;
        }
    }
}

// A non-finite input poisons the feedback loops; clearState recovers the
// channels without touching the settings.
TEST (AudioDevEffect, ClearStateRecoversFromNonFiniteInput)
{
    Settings s { 5000.0, 30.0, 80.0, 0.0, 200.0, 3.0 };
    auto fx = makeEffect (44100.0, s);
    auto fresh = makeEffect (44100.0, s);
    std::mt19937 rng (5);
    for (int n = 0; n < 3000; ++n)
    {
        double l = frameInput (rng, n), r = l;
        fx->process (l, r, 2);
    }
    double l = std::nan (""), r = INFINITY;
    fx->process (l, r, 2);
    for (int n = 0; n < 12000; ++n) // past the 200 ms pre-delay
    {
        double a = 0.0, b = 0.0;
        fx->process (a, b, 2);
    }
    double probeL = 0.1, probeR = 0.1;
    fx->process (probeL, probeR, 2);
    EXPECT_FALSE (std::isfinite (probeL));

    const double feedback = TA::comb (TA::channel (*fx, 0), 1).getFeedback();
    const double phase = TA::combDetune (TA::channel (*fx, 1), 0).lfo().getPhase();
    fx->clearState();
    EXPECT_EQ (TA::comb (TA::channel (*fx, 0), 1).getFeedback(), feedback);
    EXPECT_EQ (TA::combDetune (TA::channel (*fx, 1), 0).lfo().getPhase(), phase);
    EXPECT_EQ (TA::mixTarget (TA::channel (*fx, 0)), 0.8);
    EXPECT_EQ (TA::rateRatio (TA::channel (*fx, 0)), 44100.0 / 9000.0);

    // After clearing, silence stays silent and signal stays finite.
    for (int n = 0; n < 44100; ++n)
    {
        double a = n < 22050 ? 0.0 : frameInput (rng, n), b = a;
        fx->process (a, b, 2);
        ASSERT_TRUE (std::isfinite (a) && std::isfinite (b)) << n;
        if (n < 22050)
        {
            ASSERT_EQ (a, 0.0);
        }
    }
}

// Every host rate from 8 kHz to 384 kHz stays bounded, even with the longest
// decay, a kick and full pre-delay; 8 kHz blew up within a few hundred
// samples when the comb and all-pass low-passes sat above Nyquist.
TEST (AudioDevEffect, StableAtEveryRate)
{
    for (double rate : { 8000.0, 11025.0, 16000.0, 22050.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        auto fx = makeEffect (rate, { 5000.0, 100.0, 100.0, 1.0, 1000.0, 6.0 });
        std::mt19937 rng (6);
        double peak = 0.0;
        const int frames = (int) std::min (rate * 3.0, 400000.0);
        for (int n = 0; n < frames; ++n)
        {
            if (n == frames / 2)
                setPreDelay (*fx, 0.0);
            double l = n < rate * 0.5 ? frameInput (rng, n) : 0.0, r = l;
            fx->process (l, r, 2);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << n;
            peak = std::max ({ peak, std::abs (l), std::abs (r) });
        }
        EXPECT_LT (peak, 10.0);
        EXPECT_GT (peak, 1e-3);
    }
}

TEST (AudioDevEffect, SeededNoiseIsReproducible)
{
    auto run = [] (std::uint32_t seed) {
        auto fx = makeEffect (44100.0, { 2500.0, 0.0, 100.0, 1.0 }, seed);
        std::vector<double> out;
        for (int n = 0; n < 3000; ++n)
        {
            double l = 0.0, r = 0.0;
            fx->process (l, r, 2);
            out.push_back (l);
            out.push_back (r);
        }
        return out;
    };
    const auto a = run (1), b = run (1), c = run (2);
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c);
    EXPECT_NE (a[a.size() - 2], 0.0); // the kick reaches the output
}

// Sleeping only skips work: a long silence (long enough to fall asleep), with
// settings moving while asleep, then new material, comes out exactly as from
// the effect that never sleeps, at any rate, block size, decay and dirt mode.
TEST (AudioDevEffect, SleepingEqualsNeverSleeping)
{
    struct Case
    {
        double rate;
        int block;
        Settings settings;
        bool kickWhileAsleep;
    };
    const Case cases[] = {
        { 48000.0, 512, { 1000.0, 0.0, 50.0, 0.0, 0.0, 0.0 }, false },
        { 44100.0, 37, { 300.0, 40.0, 80.0, 0.0, 120.0, 1.0 }, true },
        { 8000.0, 1, { 800.0, -60.0, 100.0, 0.0, 30.0, 6.0 }, false },
        { 96000.0, 4096, { 0.0, 100.0, 30.0, 0.0, 0.0, 3.0 }, true },
        { 192000.0, 300, { 200.0, 0.0, 70.0, 0.0, 300.0, 2.0 }, false },
        { 22050.0, 256, { 1000.0, 10.0, 60.0, 0.0, 10.0, 5.0 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, blocks of " << c.block << ", decay " << c.settings.decay
                                         << ", dirt " << c.settings.dirt);
        auto sleeping = makeEffect (c.rate, c.settings);
        auto awake = makeEffect (c.rate, c.settings);
        awake->setSleepEnabled (false);

        // Material, a silence for the tail to fall some 400 dB, material again.
        const double silenceSeconds = c.settings.decay * 0.001 * 400.0 / 60.0 + 1.5 + c.settings.preDelay * 0.001;
        const long long materialEnd = (long long) (0.4 * c.rate);
        const long long silenceEnd = materialEnd + (long long) (silenceSeconds * c.rate);
        const long long total = silenceEnd + (long long) (0.4 * c.rate);

        std::mt19937 rng (11);
        std::vector<double> l ((size_t) c.block), r ((size_t) c.block), l2, r2;
        bool slept = false, changedWhileAsleep = false;
        for (long long start = 0; start < total; start += c.block)
        {
            const int n = (int) std::min<long long> (c.block, total - start);
            l.resize ((size_t) n);
            r.resize ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const long long t = start + i;
                const bool sounding = t < materialEnd || t >= silenceEnd;
                l[(size_t) i] = sounding ? frameInput (rng, (int) t) : (i % 2 == 0 ? 0.0 : -0.0);
                r[(size_t) i] = sounding ? frameInput (rng, (int) t + 5) : 0.0;
            }
            if (sleeping->isAsleep() && ! changedWhileAsleep)
            {
                // The smoothers, the reducer and the kick must keep time while asleep.
                changedWhileAsleep = true;
                for (auto* e : { sleeping.get(), awake.get() })
                {
                    setMix (*e, c.settings.mix * 0.5);
                    setPreDelay (*e, c.settings.preDelay + 25.0);
                    setDirtMode (*e, c.settings.dirt == 0.0 ? 2.0 : 0.0);
                    if (c.kickWhileAsleep)
                    {
                        setKick (*e, 1.0);
                        setKick (*e, 0.0);
                    }
                }
            }
            l2 = l;
            r2 = r;
            sleeping->processBlock (l.data(), r.data(), n);
            awake->processBlock (l2.data(), r2.data(), n);
            slept = slept || sleeping->isAsleep();
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (l[(size_t) i], l2[(size_t) i]) << "frame " << start + i;
                ASSERT_EQ (r[(size_t) i], r2[(size_t) i]) << "frame " << start + i;
            }
        }
        EXPECT_TRUE (slept);
        EXPECT_TRUE (changedWhileAsleep);
        EXPECT_FALSE (sleeping->isAsleep());
        EXPECT_FALSE (awake->isAsleep());
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (TA::combLfoPhaseAtOutput (*sleeping, 1, k), TA::combLfoPhaseAtOutput (*awake, 1, k));
        EXPECT_EQ (TA::holdCounter (TA::channel (*sleeping, 0)), TA::holdCounter (TA::channel (*awake, 0)));
    }
}

// A sleep's positions and taps catch up however the engine wakes: by sound,
// by a new rate, by a clear, or by sleeping being switched off. Over zeros
// the positions make no sound, so the lines are compared as well.
TEST (AudioDevEffect, EveryWayOutOfSleepMatchesNeverSleeping)
{
    enum class Wake { sound, reinit, clear, sleepOff };
    for (Wake way : { Wake::sound, Wake::reinit, Wake::clear, Wake::sleepOff })
    {
        SCOPED_TRACE ((int) way);
        const Settings settings { 300.0, 20.0, 70.0, 0.0, 15.0, 0.0 };
        auto sleeping = makeEffect (44100.0, settings);
        auto awake = makeEffect (44100.0, settings);
        awake->setSleepEnabled (false);
        std::mt19937 rng (5);
        std::vector<double> l (256), r (256), l2, r2;
        bool woken = false;
        int t = 0, asleepBlocks = 0;
        while (t < 44100 * 8)
        {
            // Material, silence until some 300 blocks after the engine fell asleep, material.
            const bool sounding = t < 8000 || woken;
            for (size_t i = 0; i < l.size(); ++i)
            {
                l[i] = sounding ? frameInput (rng, t + (int) i) : 0.0;
                r[i] = sounding ? frameInput (rng, t + (int) i + 3) : 0.0;
            }
            if (! woken && asleepBlocks == 300)
            {
                woken = true;
                if (way == Wake::reinit)
                    for (auto* e : { sleeping.get(), awake.get() })
                        e->init (48000.0);
                else if (way == Wake::clear)
                    for (auto* e : { sleeping.get(), awake.get() })
                        e->clearState();
                else if (way == Wake::sleepOff)
                    sleeping->setSleepEnabled (false);
            }
            l2 = l;
            r2 = r;
            sleeping->processBlock (l.data(), r.data(), (int) l.size());
            awake->processBlock (l2.data(), r2.data(), (int) l2.size());
            ASSERT_EQ (l, l2) << "frame " << t;
            ASSERT_EQ (r, r2) << "frame " << t;
            asleepBlocks += sleeping->isAsleep() ? 1 : 0;
            t += (int) l.size();
            if (woken && asleepBlocks > 0 && ! sleeping->isAsleep())
                for (int side : { 0, 1 })
                    for (int k = 0; k < 3; ++k)
                    {
                        const auto& a = TA::channel (*sleeping, side);
                        const auto& b = TA::channel (*awake, side);
                        ASSERT_EQ (TA::comb (a, k).getWriteIndex(), TA::comb (b, k).getWriteIndex()) << t;
                        ASSERT_EQ (TA::comb (a, k).getReadIndex(), TA::comb (b, k).getReadIndex()) << t;
                        ASSERT_EQ (TA::combDetune (a, k).getReadIndex(), TA::combDetune (b, k).getReadIndex()) << t;
                        ASSERT_EQ (TA::combDetune (a, k).getDelayMs(), TA::combDetune (b, k).getDelayMs()) << t;
                        ASSERT_EQ (TA::allPass (a, k % 2).detune().getFraction(),
                                   TA::allPass (b, k % 2).detune().getFraction()) << t;
                    }
        }
        EXPECT_TRUE (woken);
    }
}

// Engines take turns on threads of their own and share chunk scratch; each
// must still sound as if it ran alone (and, under ThreadSanitizer, no two
// threads may touch one scratch area at once).
TEST (AudioDevEffect, EnginesSharingScratchAcrossThreadsSoundAsAlone)
{
    constexpr int threads = 3, perThread = 3, block = 64, frames = 48000 / 2;
    const auto input = [] (int engine, std::vector<double>& l, std::vector<double>& r) {
        std::mt19937 rng ((unsigned) (20 + engine));
        l.resize (frames);
        r.resize (frames);
        for (int i = 0; i < frames; ++i)
        {
            l[(size_t) i] = frameInput (rng, i);
            r[(size_t) i] = frameInput (rng, i + 9);
        }
    };
    std::vector<double> alone[threads * perThread][2];
    for (int e = 0; e < threads * perThread; ++e)
    {
        auto fx = makeEffect (48000.0, { 300.0 + 100.0 * e, 10.0, 60.0, 0.0, 5.0 * e, (double) (e % 7) });
        auto& [l, r] = alone[e];
        input (e, l, r);
        for (int at = 0; at < frames; at += block)
            fx->processBlock (l.data() + at, r.data() + at, block);
    }
    std::vector<double> shared[threads * perThread][2];
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([&, t] {
            std::unique_ptr<AudioDevEffect> fx[perThread];
            for (int k = 0; k < perThread; ++k)
            {
                const int e = t * perThread + k;
                fx[k] = makeEffect (48000.0, { 300.0 + 100.0 * e, 10.0, 60.0, 0.0, 5.0 * e, (double) (e % 7) });
                input (e, shared[e][0], shared[e][1]);
            }
            for (int at = 0; at < frames; at += block)
                for (int k = 0; k < perThread; ++k)
                {
                    auto& [l, r] = shared[t * perThread + k];
                    fx[k]->processBlock (l.data() + at, r.data() + at, block);
                }
        });
    for (auto& th : pool)
        th.join();
    for (int e = 0; e < threads * perThread; ++e)
    {
        EXPECT_EQ (shared[e][0], alone[e][0]) << "engine " << e;
        EXPECT_EQ (shared[e][1], alone[e][1]) << "engine " << e;
    }
}
