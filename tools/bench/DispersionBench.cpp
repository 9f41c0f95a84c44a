// The dispersion chains (35 stages, both channels) per chunk size: the
// two-lane stage-by-stage loop against each set's group kernel, in the form
// the reverb calls them (the output split into left and right). Rounds of
// each take turns in one run, so a busy machine slows both alike; the ratio
// is the median of the rounds' ratios. Times are the thread's CPU time.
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

struct Pair
{
    Chain a, b;

    Pair()
    {
        a.setSampleRate (48000.0);
        b.setSampleRate (48000.0);
        a.setFrequency (2500.0);
        b.setFrequency (2300.0);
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

        const auto runLoop = [&] (Pair& p) {
            const double start = cpuSeconds();
            for (int i = 0; i + chunk <= frames; i += chunk)
            {
                std::memcpy (bufA.data() + 8, input.data() + 2 * i, sizeof (double) * 2 * (size_t) chunk);
                const double* y = Chain::processPairBlock (p.a, p.b, bufA.data(), bufB.data(), chunk) + 8;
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

        for (Isa isa : { Isa::sse2, Isa::avx2, Isa::avx512 })
        {
            if (! AudioDev::Simd::cpuHas (isa))
                continue;
            const auto kernel = AudioDev::Simd::kernelsFor (isa).allPassGroups;
            Pair loopPair, kernelPair;
            runLoop (loopPair);
            runKernel (kernelPair, kernel);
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
