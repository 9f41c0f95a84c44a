// The dispersion chains (35 stages, both channels) per chunk size: each
// set's group kernel, in the form the reverb calls it (the output split into
// left and right), against a baseline kept here: the two channels' chains
// stage by stage across the chunk, two lanes at a time. Rounds of each take
// turns in one run, so a busy machine slows both alike; the ratio is the
// median of the rounds' ratios. Times are the thread's CPU time.
#include "dsp/Filters.h"
#include "dsp/simd/Simd.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Chain = AudioDev::FilterIIR::StretchedAllPassChain<35>;
using AudioDev::Simd::Isa;

double cpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

const double frequencies[2] = { 2500.0, 2300.0 };

struct Pair
{
    Chain a, b;

    Pair()
    {
        a.setSampleRate (48000.0);
        b.setSampleRate (48000.0);
        a.setFrequency (frequencies[0]);
        b.setFrequency (frequencies[1]);
    }
};

// The baseline: each stage over the whole chunk before the next, the
// 4-frame recursion leaving four independent chains per stage; the two
// channels side by side in one register.
typedef double Two __attribute__ ((vector_size (16)));

Two loadTwo (const double* p)
{
    Two v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

struct LoopPair
{
    static constexpr int stages = 35;
    Two c {};
    // Per stage the last four frames' inputs and outputs, (a, b) interleaved.
    double x[stages][8] = {};
    double y[stages][8] = {};

    LoopPair()
    {
        c = Two { AudioDev::FilterIIR::stretchedAllPassCoefficient (frequencies[0], 48000.0),
                  AudioDev::FilterIIR::stretchedAllPassCoefficient (frequencies[1], 48000.0) };
    }

    // Frames are (a, b) pairs at buf[2 * (4 + i)], i < n; the first four
    // frames of buf and all of other are scratch. Returns the buffer that
    // holds the output, laid out the same way.
    double* run (double* buf, double* other, int n)
    {
        double* in = buf;
        double* out = other;
        for (int k = 0; k < stages; ++k)
        {
            std::memcpy (in, x[k], sizeof x[k]);
            std::memcpy (out, y[k], sizeof y[k]);
            for (int i = 0; i < n; ++i)
            {
                const Two v = (c * loadTwo (in + 2 * (i + 4)) + loadTwo (in + 2 * i)) - c * loadTwo (out + 2 * i);
                std::memcpy (out + 2 * (i + 4), &v, sizeof v);
            }
            std::memcpy (x[k], in + 2 * n, sizeof x[k]);
            std::memcpy (y[k], out + 2 * n, sizeof y[k]);
            std::swap (in, out);
        }
        return in;
    }
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// Keeps the optimiser from dropping a loop whose output nobody reads.
volatile double sink = 0.0;
} // namespace

int main (int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi (argv[1]) : 1 << 16;
    const int rounds = argc > 2 ? std::atoi (argv[2]) : 15;

    std::vector<double> input (2 * (size_t) frames);
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    for (auto& v : input)
        v = dist (rng);

    std::printf ("active set: %s; %d frames a round, %d rounds\n", AudioDev::Simd::nameOf (AudioDev::Simd::defaultIsa()),
                 frames, rounds);
    std::printf ("%6s %-8s %12s %12s %8s\n", "chunk", "kernel", "loop ns/fr", "kernel ns/fr", "ratio");
    for (int chunk : { 16, 64, 512 })
    {
        std::vector<double> bufA (2 * (4 + (size_t) chunk)), bufB (bufA.size()), io (2 * (size_t) chunk),
            outL ((size_t) chunk), outR ((size_t) chunk);

        const auto runLoop = [&] (LoopPair& p) {
            const double start = cpuSeconds();
            for (int i = 0; i + chunk <= frames; i += chunk)
            {
                std::memcpy (bufA.data() + 8, input.data() + 2 * i, sizeof (double) * 2 * (size_t) chunk);
                const double* y = p.run (bufA.data(), bufB.data(), chunk) + 8;
                for (int j = 0; j < chunk; ++j)
                {
                    outL[(size_t) j] = y[2 * j];
                    outR[(size_t) j] = y[2 * j + 1];
                }
                sink = sink + outL[0] + outR[(size_t) chunk - 1];
            }
            return cpuSeconds() - start;
        };
        const auto runKernel = [&] (Pair& p, AudioDev::Simd::AllPassGroupsKernel kernel) {
            const double start = cpuSeconds();
            for (int i = 0; i + chunk <= frames; i += chunk)
            {
                std::memcpy (io.data(), input.data() + 2 * i, sizeof (double) * 2 * (size_t) chunk);
                Chain::processPairGroups (p.a, p.b, io.data(), chunk, kernel, outL.data(), outR.data());
                sink = sink + outL[0] + outR[(size_t) chunk - 1];
            }
            return cpuSeconds() - start;
        };

        for (Isa isa : AudioDev::Simd::everyIsa)
        {
            if (! AudioDev::Simd::cpuHas (isa))
                continue;
            const auto kernel = AudioDev::Simd::kernelsFor (isa).allPassGroups;
            LoopPair loopPair;
            Pair kernelPair;
            // A first round each, whose last chunks must agree bit for bit:
            // the baseline does the kernel's operations.
            runLoop (loopPair);
            const std::vector<double> loopL = outL, loopR = outR;
            runKernel (kernelPair, kernel);
            if (std::memcmp (loopL.data(), outL.data(), sizeof (double) * (size_t) chunk) != 0
                || std::memcmp (loopR.data(), outR.data(), sizeof (double) * (size_t) chunk) != 0)
            {
                std::fprintf (stderr, "%s: the kernel and the baseline differ\n", AudioDev::Simd::nameOf (isa));
                return 1;
            }
            std::vector<double> loopTimes, kernelTimes, ratios;
            for (int r = 0; r < rounds; ++r)
            {
                const double tl = runLoop (loopPair);
                const double tk = runKernel (kernelPair, kernel);
                loopTimes.push_back (tl);
                kernelTimes.push_back (tk);
                ratios.push_back (tk / tl);
            }
            const double perFrame = 1e9 / (double) (frames / chunk * chunk);
            std::printf ("%6d %-8s %12.2f %12.2f %8.3f\n", chunk, AudioDev::Simd::nameOf (isa),
                         median (loopTimes) * perFrame, median (kernelTimes) * perFrame, median (ratios));
        }
    }
    return 0;
}
