// A block's cost by its place among the engine's windows: one engine, no
// host, white noise in, blocks of each size back to back. For every place in
// a cycle of blocks (long enough for a whole number of windows of 256 and of
// 384 frames), the median time of a block there; then the mean of those
// medians (the cost of a block on average) and the 50th and 99th percentiles
// of every block. Medians shrug off a busy machine's interruptions, so two
// builds can be told apart by about half a percent: run them alternately,
// pinned to one core, and compare.
//
// usage: murkcoil_window_bench [--blocks B1,B2,..] [--cycles N] [--rate R]
// prints, per block size,
//   window BLOCK MEAN_US P50_US P99_US
//   places BLOCK MEDIAN_US MEDIAN_US ...   (one per place in the cycle)
// env: MURKCOIL_BENCH_CPU (the core to pin to).

#include "dsp/AudioDevEffect.h"
#include "lv2host/BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace benchsupport;

int main (int argc, char** argv)
{
    std::vector<int> blocks { 16, 32, 64, 128 };
    int cycles = 2000;
    double rate = 48000.0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string flag = argv[i];
        if (flag == "--blocks")
            blocks = parseInts (argv[i + 1]);
        else if (flag == "--cycles")
            cycles = std::max (1, std::atoi (argv[i + 1]));
        else if (flag == "--rate")
            rate = std::atof (argv[i + 1]);
        else
        {
            std::fprintf (stderr, "unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    pinToOneCore();

    // The clock's own cost, taken off every reading.
    std::vector<double> overhead (1001);
    for (auto& t : overhead)
    {
        const double a = monotonicSeconds();
        t = monotonicSeconds() - a;
    }
    const double clockCost = median (overhead);

    // 768 frames hold three windows of 256 and two of 384.
    constexpr int cycleFrames = 768;
    for (const int block : blocks)
    {
        const int places = std::max (1, cycleFrames / block);
        AudioDevEffect fx;
        fx.seedNoise (1);
        fx.init (rate);
        fx.apply (AudioDevEffect::Settings {});
        std::vector<double> l ((size_t) block), r ((size_t) block);
        std::uint32_t state = 12345u;
        const auto fill = [&] {
            for (int i = 0; i < block; ++i)
            {
                state = state * 1664525u + 1013904223u;
                l[(size_t) i] = ((double) (state >> 8) / 8388608.0 - 1.0) * 0.25;
                r[(size_t) i] = -l[(size_t) i];
            }
        };
        // A second to fill the tank.
        for (int i = 0; i < (int) rate / block; ++i)
        {
            fill();
            fx.processBlock (l.data(), r.data(), block);
        }
        std::vector<std::vector<double>> atPlace ((size_t) places);
        std::vector<double> all;
        all.reserve ((size_t) cycles * (size_t) places);
        for (auto& v : atPlace)
            v.reserve ((size_t) cycles);
        for (int c = 0; c < cycles; ++c)
            for (int p = 0; p < places; ++p)
            {
                fill();
                const double start = monotonicSeconds();
                fx.processBlock (l.data(), r.data(), block);
                const double t = std::max (0.0, monotonicSeconds() - start - clockCost);
                atPlace[(size_t) p].push_back (t);
                all.push_back (t);
            }
        std::vector<double> medians;
        double sum = 0.0;
        for (auto& v : atPlace)
        {
            medians.push_back (median (v));
            sum += medians.back();
        }
        std::sort (all.begin(), all.end());
        std::printf ("window %d %.3f %.3f %.3f\n", block, sum / places * 1e6, all[all.size() / 2] * 1e6,
                     atPercentile (all, 99) * 1e6);
        std::printf ("places %d", block);
        for (const double m : medians)
            std::printf (" %.3f", m * 1e6);
        std::printf ("\n");
        std::fflush (stdout);
    }
    return 0;
}
