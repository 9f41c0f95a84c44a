// Speed of the whole processor as a host drives it: processBlock on stereo
// blocks of 512 frames, default parameters, CPU time of this thread; busy,
// idle (silence once the tail has died) and the spread of block costs, each
// kind of parameter change on its own and all at once.
//
// usage: murkcoil_processor_bench [seconds] [repeats] [settle seconds before idle | busy]

#include "RenderEngine.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace
{
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

// The same material as the LV2 comparison: a decaying noise burst every half
// second, opposite polarity on the right.
juce::AudioBuffer<float> makeInput (int frames, double rate)
{
    juce::AudioBuffer<float> in (2, frames);
    std::uint32_t state = 12345u;
    const int period = (int) (rate / 2);
    for (int i = 0; i < frames; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double env = 1.0 - (double) (i % period) / period;
        const double v = ((double) (state >> 8) / 8388608.0 - 1.0) * 0.5 * env * env;
        in.setSample (0, i, (float) v);
        in.setSample (1, i, (float) -v);
    }
    return in;
}

// Default parameters, a fixed kick seed.
murkcoil::render::Settings benchSettings (int block)
{
    murkcoil::render::Settings settings;
    settings.blockSize = block;
    settings.seed = 1;
    return settings;
}

// Cost of each block in CPU seconds, in processing order.
struct BlockCosts
{
    std::vector<double> seconds;

    double quantile (double q) const
    {
        auto sorted = seconds;
        std::sort (sorted.begin(), sorted.end());
        return sorted.empty() ? 0.0 : sorted[(size_t) std::min ((double) sorted.size() - 1, q * (double) sorted.size())];
    }
};

// Parameters moved every block (only the one named, or every one when
// automated is empty), the kick switched on every other block.
void automate (TemplateEffectAudioProcessor& p, int blockIndex, const juce::String& automated)
{
    const auto& params = p.getParameters();
    for (int k = 0; k < params.size(); ++k)
    {
        auto* param = params[k];
        const auto name = param->getName (16);
        if (automated.isNotEmpty() && ! name.equalsIgnoreCase (automated))
            continue;
        const bool isKick = name.equalsIgnoreCase ("kick");
        const float v = isKick ? (float) (blockIndex % 2) : 0.5f + 0.4f * (float) std::sin (0.37 * blockIndex + k);
        param->setValue (v);
    }
}

// automated: nullptr for none, else as automate() takes it.
BlockCosts blockCosts (double rate, const juce::AudioBuffer<float>& input, int frames, const char* automated)
{
    constexpr int block = 512;
    murkcoil::render::Renderer renderer (rate, benchSettings (block));
    juce::AudioBuffer<float> chunk (2, block);
    BlockCosts costs;
    costs.seconds.reserve ((size_t) (frames / block));
    for (int pos = 0, b = 0; pos + block <= frames; pos += block, ++b)
    {
        chunk.copyFrom (0, 0, input, 0, pos, block);
        chunk.copyFrom (1, 0, input, 1, pos, block);
        if (automated != nullptr)
            automate (renderer.processor(), b, automated);
        const double start = threadCpuSeconds();
        renderer.processBlock (chunk, block);
        costs.seconds.push_back (threadCpuSeconds() - start);
    }
    return costs;
}

// Busy material, then idle: the same processor after settleSeconds of silence.
double idleSeconds (double rate, const juce::AudioBuffer<float>& input, int frames, double settleSeconds)
{
    constexpr int block = 512;
    murkcoil::render::Renderer renderer (rate, benchSettings (block));
    juce::AudioBuffer<float> chunk (2, block);
    for (int pos = 0; pos + block <= std::min (frames, (int) rate); pos += block)
    {
        chunk.copyFrom (0, 0, input, 0, pos, block);
        chunk.copyFrom (1, 0, input, 1, pos, block);
        renderer.processBlock (chunk, block);
    }
    const int settle = (int) (settleSeconds * rate);
    for (int pos = 0; pos < settle; pos += block)
    {
        chunk.clear();
        renderer.processBlock (chunk, block);
    }
    const double start = threadCpuSeconds();
    for (int pos = 0; pos + block <= frames; pos += block)
    {
        chunk.clear();
        renderer.processBlock (chunk, block);
    }
    return threadCpuSeconds() - start;
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 10.0;
    const int repeats = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    // Silence after the material before idle is measured: the default decay's
    // tail needs about 17 s to fall under the sleeping level.
    // "busy" instead prints the busy figures alone (one line per rate).
    const bool busyOnly = argc > 3 && std::string (argv[3]) == "busy";
    const double settleSeconds = argc > 3 && ! busyOnly ? std::atof (argv[3]) : 20.0;
    constexpr int block = 512;

    const juce::ScopedJuceInitialiser_GUI juceInit;
    if (busyOnly)
    {
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            const int frames = (int) (seconds * rate) / block * block;
            const auto input = makeInput (frames, rate);
            double best = 1e30;
            for (int r = 0; r < repeats; ++r)
            {
                const auto costs = blockCosts (rate, input, frames, nullptr);
                double sum = 0.0;
                for (double c : costs.seconds)
                    sum += c;
                best = std::min (best, sum);
            }
            std::printf ("%-8.0f %12.1f %13.1fx\n", rate, best * 1e9 / frames, (frames / rate) / best);
            std::fflush (stdout);
        }
        return 0;
    }
    std::printf ("%-8s %12s %14s %14s %14s %12s\n", "rate", "ns/frame", "x real time", "idle ns/frame", "idle x rt",
                 "busy / idle");

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int frames = (int) (seconds * rate) / block * block;
        const auto input = makeInput (frames, rate);
        juce::AudioBuffer<float> chunk (2, block);

        double best = 1e30, bestIdle = 1e30;
        for (int r = 0; r < repeats; ++r)
        {
            murkcoil::render::Renderer renderer (rate, benchSettings (block));

            const double start = threadCpuSeconds();
            for (int pos = 0; pos < frames; pos += block)
            {
                chunk.copyFrom (0, 0, input, 0, pos, block);
                chunk.copyFrom (1, 0, input, 1, pos, block);
                renderer.processBlock (chunk, block);
            }
            best = std::min (best, threadCpuSeconds() - start);
            bestIdle = std::min (bestIdle, idleSeconds (rate, input, frames, r == 0 ? settleSeconds : 0.0));
        }
        std::printf ("%-8.0f %12.1f %13.1fx %14.1f %13.1fx %11.1fx\n", rate, best * 1e9 / frames, (frames / rate) / best,
                     bestIdle * 1e9 / frames, (frames / rate) / bestIdle, bestIdle > 0.0 ? best / bestIdle : 0.0);
        std::fflush (stdout);
    }

    // Each kind of change on its own, then all at once; "x busy" is the
    // median against the busy median (a change should stay under 2x).
    std::printf ("\nBlock cost at 48000 Hz, blocks of %d (CPU microseconds)\n", block);
    std::printf ("%-34s %10s %10s %10s %10s %14s %8s\n", "", "median", "p99", "p99.9", "max", "p99.9/median",
                 "x busy");
    const int frames = (int) (seconds * 48000.0) / block * block;
    const auto input = makeInput (frames, 48000.0);
    const struct
    {
        const char* label;
        const char* automated;
    } cases[] = { { "busy", nullptr },
                  { "decay (time) moved every block", "time" },
                  { "tone moved every block", "tone" },
                  { "mix moved every block", "mix" },
                  { "dirt moved every block", "dirt" },
                  { "pre-delay moved every block", "predelay" },
                  { "kick every other block", "kick" },
                  { "busy, every parameter every block", "" } };
    double busyMedian = 0.0;
    for (const auto& c : cases)
    {
        const auto costs = blockCosts (48000.0, input, frames, c.automated);
        const double median = costs.quantile (0.5);
        if (c.automated == nullptr)
            busyMedian = median;
        std::printf ("%-34s %10.2f %10.2f %10.2f %10.2f %13.2fx %7.2fx\n", c.label, median * 1e6,
                     costs.quantile (0.99) * 1e6, costs.quantile (0.999) * 1e6, costs.quantile (1.0) * 1e6,
                     median > 0.0 ? costs.quantile (0.999) / median : 0.0, busyMedian > 0.0 ? median / busyMedian : 0.0);
    }

    // Whose is the tail? The same material twice: blocks the code makes dear
    // are dear both times; the machine's interruptions fall anywhere.
    const auto first = blockCosts (48000.0, input, frames, nullptr);
    const auto second = blockCosts (48000.0, input, frames, nullptr);
    const double firstP99 = first.quantile (0.99), secondP99 = second.quantile (0.99);
    int dear = 0, again = 0;
    for (size_t i = 0; i < first.seconds.size() && i < second.seconds.size(); ++i)
        if (first.seconds[i] >= firstP99)
        {
            ++dear;
            again += second.seconds[i] >= secondP99 ? 1 : 0;
        }
    std::printf ("busy twice on the same material: %d of the %d blocks at or over p99 in the first run are there "
                 "in the second\n",
                 again, dear);
    return 0;
}
