// Speed of the whole processor as a host drives it: processBlock on stereo
// blocks of 512 frames, default parameters, CPU time of this thread.
//
// usage: murkcoil_processor_bench [seconds] [repeats]

#include "RenderEngine.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 10.0;
    const int repeats = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    constexpr int block = 512;

    const juce::ScopedJuceInitialiser_GUI juceInit;
    std::printf ("%-8s %12s %14s\n", "rate", "ns/frame", "x real time");

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int frames = (int) (seconds * rate) / block * block;
        const auto input = makeInput (frames, rate);
        juce::AudioBuffer<float> chunk (2, block);

        double best = 1e30;
        for (int r = 0; r < repeats; ++r)
        {
            murkcoil::render::Settings settings;
            settings.blockSize = block;
            settings.seed = 1;
            murkcoil::render::Renderer renderer (rate, settings);

            const double start = threadCpuSeconds();
            for (int pos = 0; pos < frames; pos += block)
            {
                chunk.copyFrom (0, 0, input, 0, pos, block);
                chunk.copyFrom (1, 0, input, 1, pos, block);
                renderer.processBlock (chunk, block);
            }
            best = std::min (best, threadCpuSeconds() - start);
        }
        std::printf ("%-8.0f %12.1f %13.1fx\n", rate, best * 1e9 / frames, (frames / rate) / best);
        std::fflush (stdout);
    }
    return 0;
}
