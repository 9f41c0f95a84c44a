#include "dsp/AudioDevEffect.h"
#include "dsp/Filters.h"
#include "dsp/simd/Simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
    for (Isa isa : { Isa::sse2, Isa::avx2, Isa::avx512 })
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
    for (Isa isa : { Isa::sse2, Isa::avx2, Isa::avx512 })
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
    for (Isa isa : { Isa::sse2, Isa::avx2, Isa::avx512 })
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
    for (Isa isa : { Isa::sse2, Isa::avx2, Isa::avx512 })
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
// kept, its outputs and the ring it leaves are the frame-by-frame ones; not
// kept (feedback, a fraction or zeros of either sign defeat the guess), the
// caller's frame-by-frame rerun from the same position gives them. Blocks
// around a register's width, and some that wrap the ring.
TEST (Simd, ZeroDelayBlockEqualsFrameByFrame)
{
    struct Setting
    {
        double f, fb;
    };
    const Setting settings[] = { { 0.0, 0.0 }, { 0.25, 0.0 }, { 0.0, 0.5 }, { 0.4, 0.3 } };
    for (Isa isa : { Isa::sse2, Isa::avx2, Isa::avx512 })
    {
        if (! AudioDev::Simd::cpuHas (isa))
            continue;
        SCOPED_TRACE (AudioDev::Simd::nameOf (isa));
        const auto kernel = AudioDev::Simd::kernelsFor (isa).zeroDelayBlock;
        std::mt19937 rng (5);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        int kept = 0, rerun = 0;
        for (const Setting& s : settings)
            for (int n : { 1, 2, 7, 8, 9, 33, 256 })
                for (int start : { 0, 5, 290 })
                {
                    const int size = 300;
                    const double f = s.f, g = 1.0 - s.f;
                    std::vector<double> x ((size_t) n), ring ((size_t) size);
                    for (auto& v : ring)
                        v = dist (rng);
                    for (int i = 0; i < n; ++i)
                        x[(size_t) i] = i % 5 == 3 ? (i % 2 == 0 ? 0.0 : -0.0) : dist (rng);

                    // Frame by frame: read the value written one frame before, then write.
                    const auto byFrames = [&] (std::vector<double>& r, std::vector<double>& y) {
                        int w = start;
                        for (int i = 0; i < n; ++i)
                        {
                            y[(size_t) i] = f * r[(size_t) ((w > 0 ? w : size) - 1)] + g * x[(size_t) i];
                            r[(size_t) w] = s.fb * y[(size_t) i] + x[(size_t) i];
                            w = w + 1 < size ? w + 1 : 0;
                        }
                    };
                    std::vector<double> wantRing = ring, want ((size_t) n);
                    byFrames (wantRing, want);

                    std::vector<double> y ((size_t) n);
                    int write = start;
                    if (kernel (ring.data(), size, write, f, g, s.fb, x.data(), y.data(), n))
                    {
                        ++kept;
                        EXPECT_EQ (write, (start + n) % size);
                    }
                    else
                    {
                        ++rerun;
                        EXPECT_EQ (write, start);
                        byFrames (ring, y);
                    }
                    ASSERT_EQ (std::memcmp (y.data(), want.data(), sizeof (double) * (size_t) n), 0)
                        << s.f << " " << s.fb << " n " << n << " at " << start;
                    ASSERT_EQ (std::memcmp (ring.data(), wantRing.data(), sizeof (double) * (size_t) size), 0)
                        << s.f << " " << s.fb << " n " << n << " at " << start;
                }
        // Both outcomes were met.
        EXPECT_GT (kept, 0);
        EXPECT_GT (rerun, 0);
    }
}
