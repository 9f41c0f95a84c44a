#include "dsp/AudioDevEffect.h"
#include "dsp/DelayLines.h"
#include "dsp/Filters.h"
#include "dsp/simd/DenormalGuard.h"
#include "dsp/simd/Simd.h"
#include "ReferenceBlocks.h"
#include "TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

using AudioDev::Simd::Isa;

namespace
{
using Chain = AudioDev::FilterIIR::StretchedAllPassChain<35>;

std::vector<Isa> setsTheCpuRuns()
{
    std::vector<Isa> sets;
    for (Isa isa : AudioDev::Simd::everyIsa)
        if (AudioDev::Simd::cpuHas (isa))
            sets.push_back (isa);
    return sets;
}
} // namespace

// The suite runs once per forced set (see CMakeLists.txt): each run must
// really use the set it names, or it would test another path twice.
TEST (Simd, ForcedSetIsTheActiveOne)
{
    const char* forced = std::getenv ("MURKCOIL_SIMD");
    if (forced == nullptr)
        GTEST_SKIP() << "MURKCOIL_SIMD not set; active: " << AudioDev::Simd::nameOf (AudioDev::Simd::defaultIsa());
    for (Isa isa : AudioDev::Simd::everyIsa)
        if (std::strcmp (forced, AudioDev::Simd::nameOf (isa)) == 0)
        {
            if (! AudioDev::Simd::cpuHas (isa))
                GTEST_SKIP() << "this CPU has no " << forced;
            EXPECT_EQ (AudioDev::Simd::defaultIsa(), isa);
            AudioDevEffect fx;
            fx.init (44100.0);
            EXPECT_EQ (fx.instructionSet(), isa);
            return;
        }
    FAIL() << "unknown MURKCOIL_SIMD value " << forced;
}

// Every set fills every entry: the engine calls its kernels unchecked.
TEST (Simd, EverySetHasEveryKernel)
{
    for (Isa isa : AudioDev::Simd::everyIsa)
    {
        const auto k = AudioDev::Simd::kernelsFor (isa);
#define MURKCOIL_EXPECT_KERNEL(Type, name) EXPECT_NE (k.name, nullptr) << AudioDev::Simd::nameOf (isa) << " " #name;
        MURKCOIL_KERNELS (MURKCOIL_EXPECT_KERNEL)
#undef MURKCOIL_EXPECT_KERNEL
    }
}

// Every kernel the CPU can run gives the bits of the chains stepped in pairs
// frame by frame, whatever the ring position, block length (under, at and
// over a group) and coefficients, in place or split into the two channels.
TEST (Simd, GroupKernelsEqualPairSteps)
{
    for (Isa isa : setsTheCpuRuns())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        const auto kernel = AudioDev::Simd::kernelsFor (isa).allPassGroups;
        // a2, b2 in place; a3, b3 split into one array per channel.
        Chain a1, b1, a2, b2, a3, b3;
        for (auto* c : { &a1, &a2, &a3 })
            c->setSampleRate (48000.0);
        for (auto* c : { &b1, &b2, &b3 })
            c->setSampleRate (8000.0);
        for (auto* c : { &a1, &b1, &a2, &b2, &a3, &b3 })
            c->setFrequency (2500.0);
        std::vector<double> scratch (2 * 256), outA (256), outB (256);

        std::mt19937 rng (3);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        std::vector<double> expected (2 * 256), io (2 * 256);
        for (int n : { 1, 3, 4, 5, 7, 8, 64, 255, 256, 2, 9, 256, 128 })
        {
            SCOPED_TRACE (n);
            for (int i = 0; i < n; ++i)
            {
                io[(size_t) (2 * i)] = expected[(size_t) (2 * i)] = dist (rng);
                io[(size_t) (2 * i + 1)] = expected[(size_t) (2 * i + 1)] = dist (rng);
                Chain::processPair (a1, expected[(size_t) (2 * i)], b1, expected[(size_t) (2 * i + 1)]);
            }
            std::copy (io.begin(), io.begin() + 2 * n, scratch.begin());
            Chain::processPairGroups (a2, b2, io.data(), n, kernel);
            Chain::processPairGroups (a3, b3, scratch.data(), n, kernel, outA.data(), outB.data());
            for (int i = 0; i < 2 * n; ++i)
                ASSERT_EQ (io[(size_t) i], expected[(size_t) i]) << "value " << i;
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (outA[(size_t) i], expected[(size_t) (2 * i)]) << "a " << i;
                ASSERT_EQ (outB[(size_t) i], expected[(size_t) (2 * i + 1)]) << "b " << i;
            }
            for (int k : { 0, 17, 34 })
                for (int age = 0; age < 4; ++age)
                {
                    ASSERT_EQ (a2.inputHistory (k, age), a1.inputHistory (k, age));
                    ASSERT_EQ (b2.outputHistory (k, age), b1.outputHistory (k, age));
                    ASSERT_EQ (a3.outputHistory (k, age), a1.outputHistory (k, age));
                    ASSERT_EQ (b3.inputHistory (k, age), b1.inputHistory (k, age));
                }
        }
    }
}

// The group kernel called directly, against the per-stage rule one frame and
// one channel at a time, on every set the CPU runs: stage counts from one up
// past each set's number of stages at a time (7 under AVX-512, 2 below it)
// and the reverb's 35, odd group counts, different coefficients per channel,
// random history, in place and split. Equal to the rule, the sets are equal
// to each other bit for bit.
TEST (Simd, GroupKernelsEqualThePerStageRule)
{
    struct Channel
    {
        double c;
        std::vector<double> x, y; // x[4 k + j]: stage k's input of frame j of the last group
    };
    // y = (c x + x4) - c y4 for each stage in turn, frame by frame.
    const auto reference = [] (Channel& ch, int stages, std::vector<double>& signal) {
        for (size_t i = 0; i < signal.size(); ++i)
        {
            const size_t j = i % 4;
            double x = signal[i];
            for (size_t k = 0; k < (size_t) stages; ++k)
            {
                const double y = (ch.c * x + ch.x[4 * k + j]) - ch.c * ch.y[4 * k + j];
                ch.x[4 * k + j] = x;
                ch.y[4 * k + j] = y;
                x = y;
            }
            signal[i] = x;
        }
    };

    std::mt19937 rng (11);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::uniform_real_distribution<double> coefficient (-0.95, 0.95);
    for (Isa isa : setsTheCpuRuns())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        const auto kernel = AudioDev::Simd::kernelsFor (isa).allPassGroups;
        for (int stages : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 35 })
            for (int groups : { 1, 2, 3, 5, 8, 17, 64 })
                for (bool split : { false, true })
                {
                    SCOPED_TRACE (::testing::Message() << stages << " stages, " << groups << " groups"
                                                       << (split ? ", split" : ""));
                    const size_t frames = 4 * (size_t) groups, state = 4 * (size_t) stages;
                    Channel a { coefficient (rng), {}, {} }, b { coefficient (rng), {}, {} };
                    for (Channel* ch : { &a, &b })
                    {
                        ch->x.resize (state);
                        ch->y.resize (state);
                        for (size_t i = 0; i < state; ++i)
                            ch->x[i] = dist (rng), ch->y[i] = dist (rng);
                    }
                    std::vector<double> wantA (frames), wantB (frames), io (2 * frames);
                    for (size_t i = 0; i < frames; ++i)
                    {
                        io[2 * i] = wantA[i] = dist (rng);
                        io[2 * i + 1] = wantB[i] = dist (rng);
                    }
                    Channel gotA = a, gotB = b;
                    reference (a, stages, wantA);
                    reference (b, stages, wantB);

                    std::vector<double> outA (frames), outB (frames);
                    kernel (gotA.c, gotB.c, gotA.x.data(), gotA.y.data(), gotB.x.data(), gotB.y.data(), stages,
                            io.data(), groups, split ? outA.data() : nullptr, split ? outB.data() : nullptr);
                    if (! split)
                        for (size_t i = 0; i < frames; ++i)
                            outA[i] = io[2 * i], outB[i] = io[2 * i + 1];
                    ASSERT_EQ (std::memcmp (outA.data(), wantA.data(), sizeof (double) * frames), 0);
                    ASSERT_EQ (std::memcmp (outB.data(), wantB.data(), sizeof (double) * frames), 0);
                    for (const auto& [got, want] : { std::pair (&gotA, &a), std::pair (&gotB, &b) })
                    {
                        ASSERT_EQ (std::memcmp (got->x.data(), want->x.data(), sizeof (double) * state), 0);
                        ASSERT_EQ (std::memcmp (got->y.data(), want->y.data(), sizeof (double) * state), 0);
                    }
                }
    }
}

// The host's floats to doubles and back on every set the CPU runs, against
// the one-by-one rule (a value that is not finite becomes 0, and going back
// reports it), at lengths around a register's width, a zero's sign included.
TEST (Simd, SampleConversionsEqualTheOneByOneRule)
{
    const float specials[] = { 0.0f, -0.0f, 1.0e-45f, -1.0e-40f, 0.5f, -3.0e38f, NAN, INFINITY, -INFINITY, 1.0f };
    const double wides[] = { 0.0, -0.0, 1.0e-50, 0.25, -1.0e39, 3.4e38, 1.0e300, NAN, -INFINITY, 0.1 };
    for (Isa isa : AudioDev::Simd::everyIsa)
    {
        if (! AudioDev::Simd::cpuHas (isa))
            continue;
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        const auto toDoubles = AudioDev::Simd::kernelsFor (isa).toDoubles;
        const auto toFloats = AudioDev::Simd::kernelsFor (isa).toFloats;
        for (int n : { 1, 2, 3, 7, 8, 9, 10, 17 })
            for (int shift = 0; shift < 10; ++shift)
            {
                std::vector<float> in ((size_t) n), back ((size_t) n);
                std::vector<double> d ((size_t) n), wide ((size_t) n);
                bool expectBad = false;
                for (int i = 0; i < n; ++i)
                {
                    in[(size_t) i] = specials[(i + shift) % 10];
                    wide[(size_t) i] = wides[(i * 3 + shift) % 10];
                    expectBad = expectBad || ! std::isfinite ((float) wide[(size_t) i]);
                }
                toDoubles (in.data(), d.data(), n);
                const bool bad = toFloats (wide.data(), back.data(), n);
                EXPECT_EQ (bad, expectBad) << n << ", " << shift;
                for (size_t i = 0; i < (size_t) n; ++i)
                {
                    const double wantD = std::isfinite (in[i]) ? (double) in[i] : 0.0;
                    const float f = (float) wide[i];
                    const float wantF = std::isfinite (f) ? f : 0.0f;
                    ASSERT_EQ (std::memcmp (&d[i], &wantD, sizeof wantD), 0) << in[i];
                    ASSERT_EQ (std::memcmp (&back[i], &wantF, sizeof wantF), 0) << wide[i];
                }
            }
    }
}

// The zero-delay line worked a block at a time, on every set the CPU runs:
// its outputs and the ring it leaves are the frame-by-frame ones to the bit,
// zeros of either sign included. Blocks around a register's width, and some
// that wrap the ring.
TEST (Simd, ZeroDelayBlockEqualsFrameByFrame)
{
    for (Isa isa : AudioDev::Simd::everyIsa)
    {
        if (! AudioDev::Simd::cpuHas (isa))
            continue;
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        const auto kernel = AudioDev::Simd::kernelsFor (isa).zeroDelayBlock;
        std::mt19937 rng (5);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        for (double f : { 0.0, 0.25, 0.4 })
            for (int n : { 1, 2, 7, 8, 9, 16, 20, 31, 33, 256, 700 })
                for (int start : { 0, 5, 290 })
                {
                    const int size = 300;
                    const double g = 1.0 - f;
                    std::vector<double> x ((size_t) n), ring ((size_t) size);
                    for (auto& v : ring)
                        v = dist (rng);
                    for (int i = 0; i < n; ++i)
                        x[(size_t) i] = i % 5 == 3 ? (i % 2 == 0 ? 0.0 : -0.0) : dist (rng);

                    // Frame by frame: read the value written one frame before, then write.
                    std::vector<double> wantRing = ring, want ((size_t) n);
                    for (int i = 0, w = start; i < n; ++i, w = w + 1 < size ? w + 1 : 0)
                    {
                        want[(size_t) i] = f * wantRing[(size_t) ((w > 0 ? w : size) - 1)] + g * x[(size_t) i];
                        wantRing[(size_t) w] = x[(size_t) i];
                    }

                    std::vector<double> y ((size_t) n);
                    int write = start;
                    kernel (ring.data(), size, write, f, g, x.data(), y.data(), n);
                    EXPECT_EQ (write, (start + n) % size);
                    ASSERT_EQ (std::memcmp (y.data(), want.data(), sizeof (double) * (size_t) n), 0)
                        << f << " n " << n << " at " << start;
                    ASSERT_EQ (std::memcmp (ring.data(), wantRing.data(), sizeof (double) * (size_t) size), 0)
                        << f << " n " << n << " at " << start;
                }
    }
}

namespace
{
// Runs block (start, length) over total frames cut into chunks of these
// lengths in turn, none longer than limit.
void inChunks (int total, int limit, const std::function<void (int, int)>& block)
{
    const int lengths[] = { 1, 7, 64, 3, 256, 2, 16, 200 };
    for (int at = 0, k = 0; at < total; k = (k + 1) % 8)
    {
        const int n = std::min ({ lengths[k], limit, total - at });
        block (at, n);
        at += n;
    }
}

// Noise, its first 1500 frames scaled down to where the combs' damped
// feedback often falls below the smallest normal and is flushed.
std::vector<double> noise (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = dist (rng) * (i < 1500 ? 1.0e-307 : 0.5);
    return v;
}
} // namespace

// The comb kernels on both channels' three combs and their detune lines, as
// the channel sets them up, against the per-sample comb and detune line on
// every set the CPU runs: chunks of several lengths, two rates, tiny
// feedback flushed.
TEST (Simd, CombKernelsEqualPerSampleCombs)
{
    const double delays[6] = { 35.0, 42.0, 49.0, 32.9, 41.3, 51.099999999999994 };
    const double lfoHz[6] = { 13.0, 31.0, 43.0, 17.0, 33.0, 41.0 };
    const double depths[6] = { 3.0, 5.0, 7.0, 2.7, 5.3, 8.1 };
    for (const auto& [isa, kernels] : everyKernelSet())
        for (double rate : { 44100.0, 8000.0 })
        {
            SCOPED_TRACE (testing::Message() << AudioDev::Simd::nameOf (isa) << ", " << rate << " Hz");
            CombDamp<100> combs[6];
            AudioDev::Delay::ModulatedDelay detunes[6];
            ref::DampedComb refCombs[6];
            ref::ModDelay refDetunes[6];
            for (int j = 0; j < 6; ++j)
            {
                combs[j].setLoopDelayMs (delays[j]);
                combs[j].setDecayMs (j == 2 ? 1.0e9 : 2500.0);
                combs[j].highPass().setFrequency (100.0);
                combs[j].lowPass().setFrequency (7500.0);
                combs[j].init (rate);
                detunes[j].setLfoFrequency (lfoHz[j]);
                detunes[j].setDepthMs (depths[j]);
                detunes[j].init (rate);
                refCombs[j].line.ms = delays[j];
                refCombs[j].feedback = combs[j].getFeedback();
                refCombs[j].hp.f = 100.0;
                refCombs[j].lp.f = 7500.0;
                refCombs[j].init (rate, 100.0);
                refDetunes[j].depth = depths[j];
                refDetunes[j].init (rate);
            }
            const int total = 4000;
            const std::vector<double> in[2] = { noise (total, 1), noise (total, 2) };
            std::vector<double> sines (6 * 256), out (6 * 256), rows (6 * 256);
            int shortest = 1 << 30;
            for (const auto& c : combs)
                shortest = std::min (shortest, c.tap().whole);
            inChunks (total, shortest, [&] (int at, int n) {
                AudioDev::Simd::CombLane* lanes[6];
                for (int j = 0; j < 6; ++j)
                {
                    ASSERT_TRUE (detunes[j].reachesWithin (n));
                    detunes[j].lfo().fill (sines.data() + j * n, n, kernels);
                    lanes[j] = &TA::lane (combs[j]);
                    lanes[j]->detune = &TA::lane (detunes[j]);
                }
                const double* const inputs[2] = { in[0].data() + at, in[1].data() + at };
                kernels.combTaps (lanes, sines.data(), out.data(), rows.data(), n);
                kernels.combFeedback (lanes, inputs, n);
                for (int j = 0; j < 6; ++j)
                {
                    for (int i = 0; i < n; ++i)
                    {
                        const double y = refCombs[j].process (in[j / 3][(size_t) (at + i)]);
                        const double want = refDetunes[j].process (y, sines[(size_t) (j * n + i)]);
                        ASSERT_EQ (out[(size_t) (j * n + i)], want) << "comb " << j << ", frame " << at + i;
                    }
                }
            });
        }
}

// The diffusion kernel on both channels' two all-passes in series, against
// the per-sample damped, detuned all-pass on every set the CPU runs: chunks
// longer than the shorter delay, two rates, each LFO at its own pace.
TEST (Simd, DiffusionKernelEqualsPerSampleAllPasses)
{
    for (const auto& [isa, kernels] : everyKernelSet())
        for (double rate : { 44100.0, 8000.0 })
        {
            SCOPED_TRACE (testing::Message() << AudioDev::Simd::nameOf (isa) << ", " << rate << " Hz");
            // Lanes: left's first, right's first, left's second, right's second.
            AudioDev::ReverbAlgo::AllPassDampDetuned<10> aps[4];
            ref::DampedAllPass refs[4];
            for (int j = 0; j < 4; ++j)
            {
                const double ms = j < 2 ? 5.0 : 1.7;
                aps[j].setDelayMs (ms);
                aps[j].setGain (0.2);
                aps[j].lowPass().setFrequency (5000.0);
                aps[j].detune().setLfoFrequency (3.0 + j);
                aps[j].detune().setDepthMs (5.0);
                aps[j].init (rate);
                refs[j].line.ms = ms;
                refs[j].gain = 0.2;
                refs[j].lp.f = 5000.0;
                refs[j].detune.depth = 5.0;
                refs[j].init (rate, 10.0);
            }
            const int total = 4000;
            const std::vector<double> in[2] = { noise (total, 3), noise (total, 4) };
            std::vector<double> io[2] = { std::vector<double> (256), std::vector<double> (256) };
            std::vector<double> sines (4 * 256), scratch (8 * 256);
            inChunks (total, 256, [&] (int at, int n) {
                AudioDev::Simd::AllPassLane* lanes[4];
                const double* laneSines[4];
                double* const ios[2] = { io[0].data(), io[1].data() };
                for (int ch = 0; ch < 2; ++ch)
                    std::copy (in[ch].begin() + at, in[ch].begin() + at + n, io[ch].begin());
                for (int j = 0; j < 4; ++j)
                {
                    ASSERT_GE (aps[j].tap().whole, 1);
                    ASSERT_TRUE (aps[j].detune().reachesWithin (n));
                    aps[j].detune().lfo().fill (sines.data() + j * n, n, kernels);
                    lanes[j] = &TA::lane (aps[j]);
                    laneSines[j] = sines.data() + j * n;
                }
                kernels.diffusion (lanes, laneSines, ios, scratch.data(), n);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const double x = in[ch][(size_t) (at + i)];
                        const double first = refs[ch].process (x, sines[(size_t) (ch * n + i)]);
                        const double want = refs[ch + 2].process (first, sines[(size_t) ((ch + 2) * n + i)]);
                        ASSERT_EQ (io[ch][(size_t) i], want) << "channel " << ch << ", frame " << at + i;
                    }
            });
        }
}

// Host samples that enter as zeros (either sign, or not finite) against any
// other, alone at every position of an odd-length block, on every set.
TEST (Simd, FloatsSilentFindsAnySampleThatEntersLoud)
{
    const float quiet[] = { 0.0f, -0.0f, INFINITY, -INFINITY, NAN };
    const float loud[] = { 1.0e-45f, -1.0e-45f, 1.0e-38f, 3.4e38f, -3.4e38f, 0.5f };
    for (const auto& [isa, kernels] : everyKernelSet())
    {
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        for (int n : { 1, 3, 8, 17, 64 })
        {
            std::vector<float> a ((size_t) n), b ((size_t) n);
            for (int i = 0; i < n; ++i)
                a[(size_t) i] = quiet[i % 5], b[(size_t) i] = quiet[(i + 2) % 5];
            EXPECT_TRUE (kernels.floatsSilent (a.data(), b.data(), n)) << n;
            for (int at = 0; at < n; ++at)
                for (float x : loud)
                    for (auto* side : { &a, &b })
                    {
                        const float keep = (*side)[(size_t) at];
                        (*side)[(size_t) at] = x;
                        EXPECT_FALSE (kernels.floatsSilent (a.data(), b.data(), n)) << n << " " << at << " " << x;
                        (*side)[(size_t) at] = keep;
                    }
        }
    }
}

// The dirt mode's quantiser on every set the CPU runs, against its rule one
// value at a time: halves away from zero (just under a half, wholes and halves
// from 2^22 on, from 2^23 on as it is), zeros of either sign leaving as +0,
// infinities and NaN, with power-of-two and other levels, at lengths that
// leave a padded rest.
TEST (Simd, QuantizeMixEqualsTheOneByOneRule)
{
    const auto quantize = [] (double v, double levels) {
        const auto f = (float) (v * levels);
        const double r = std::fabs (f) < 8388608.0f ? (double) std::round (f) : (double) f;
        const bool pow2 = levels == 1.0 || levels == 2.0 || levels == 0.5;
        return pow2 ? r * (1.0 / levels) : r / levels;
    };
    const double values[] = { 0.5,       -0.5,       1.5,        -2.5,      0.49999997, -0.49999997, 0.3,
                              -0.3,      -0.0,       0.0,        4194304.5, -4194304.5, 4194304.0,   -5000001.0,
                              4194303.75, 8388607.5, 8388608.5,  -1.0e10,   1.0e-40,    -1.0e-40,    7.0e38,
                              INFINITY,  -INFINITY,  NAN,        2.75,      -1.25 };
    constexpr int count = sizeof values / sizeof values[0];
    struct Levels
    {
        double line, mix;
    };
    for (const auto& [isa, kernels] : everyKernelSet())
        for (const Levels levels : { Levels { 1.0, 1.0 }, Levels { 2.0, 0.5 }, Levels { 3.0, 100.0 } })
            for (int n : { 1, 2, 5, 8, 9, count })
                for (int shift = 0; shift < count; shift += 5)
                {
                    SCOPED_TRACE (testing::Message() << AudioDev::Simd::nameOf (isa) << ", levels " << levels.line
                                                     << " " << levels.mix << ", n " << n << ", shift " << shift);
                    std::vector<double> lines[3], wet ((size_t) n);
                    for (int k = 0; k < 3; ++k)
                        for (int i = 0; i < n; ++i)
                            lines[k].push_back (values[(i * (k + 1) + shift + k) % count] / levels.line);
                    const double* ptrs[3] = { lines[0].data(), lines[1].data(), lines[2].data() };
                    kernels.quantizeMix (ptrs, wet.data(), n, levels.line, levels.mix);
                    for (size_t i = 0; i < (size_t) n; ++i)
                    {
                        double sum = 0.0;
                        for (const auto& line : lines)
                            sum = sum + quantize (line[i], levels.line);
                        const double want = 0.0 + quantize (sum / 3.0, levels.mix);
                        if (std::isnan (want))
                            ASSERT_TRUE (std::isnan (wet[i])) << "frame " << i;
                        else
                            ASSERT_EQ (std::memcmp (&wet[i], &want, sizeof want), 0)
                                << "frame " << i << ": " << wet[i] << " for " << want;
                    }
                }
}

// Portable runs on every CPU, but is chosen unasked only where no other set
// runs: an x86 set on x86-64, neon on aarch64.
TEST (Simd, PortableIsTheDefaultOnlyWithoutAnotherSet)
{
    EXPECT_TRUE (AudioDev::Simd::cpuHas (Isa::portable));
    const char* forced = std::getenv ("MURKCOIL_SIMD");
    const std::string saved = forced != nullptr ? forced : "";
    unsetenv ("MURKCOIL_SIMD");
    const Isa chosen = AudioDev::Simd::defaultIsa();
    if (forced != nullptr)
        setenv ("MURKCOIL_SIMD", saved.c_str(), 1);
    bool another = false;
    for (Isa isa : AudioDev::Simd::everyIsa)
        another = another || (isa != Isa::portable && AudioDev::Simd::cpuHas (isa));
    EXPECT_EQ (chosen == Isa::portable, ! another) << AudioDev::Simd::nameOf (chosen);
#if defined(__x86_64__)
    EXPECT_TRUE (AudioDev::Simd::cpuHas (Isa::sse2));
    EXPECT_FALSE (AudioDev::Simd::cpuHas (Isa::neon));
#elif defined(__aarch64__)
    EXPECT_EQ (chosen, Isa::neon);
    EXPECT_FALSE (AudioDev::Simd::cpuHas (Isa::sse2));
#endif
}

namespace
{
// Worked out at run time, under whatever the control register says: a
// product of normals below the smallest normal, and a subnormal times one.
double tinyProduct()
{
    volatile double a = 1.0e-300, b = 1.0e-10;
    volatile double p = a * b;
    return p;
}

double subnormalTimesOne()
{
    volatile double a = 1.0e-310, one = 1.0;
    volatile double p = a * one;
    return p;
}
} // namespace

// Inside a guard denormal results and inputs count as zero; after it, the
// state before it is back, whether that flushed (an outer guard) or not.
TEST (Simd, DenormalGuardFlushesInsideAndRestoresAfter)
{
    using AudioDev::Simd::DenormalGuard;
    if (! DenormalGuard::works)
        GTEST_SKIP() << "no denormal guard on this CPU";
    const auto flushed = [] { return tinyProduct() == 0.0 && subnormalTimesOne() == 0.0; };
    const auto kept = [] { return tinyProduct() != 0.0 && subnormalTimesOne() != 0.0; };
    ASSERT_TRUE (kept()) << "the test thread must start keeping denormals";
    const unsigned int before = DenormalGuard::state();
    {
        const DenormalGuard outer;
        EXPECT_TRUE (flushed());
        const unsigned int flushing = DenormalGuard::state();
        {
            const DenormalGuard inner;
            EXPECT_TRUE (flushed());
        }
        EXPECT_TRUE (flushed()) << "an inner guard must leave the outer one's state";
        EXPECT_EQ (DenormalGuard::state(), flushing);
    }
    EXPECT_TRUE (kept());
    EXPECT_EQ (DenormalGuard::state(), before);
}
