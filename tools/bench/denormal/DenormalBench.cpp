// Does the reverb slow down as its tail fades towards denormal numbers? Runs
// the processor on a busy signal, then on silence after a loud burst, and
// prints the CPU time per block of each phase and their ratio.
//
// usage: murkcoil_denormal_bench [seconds per phase]

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

void setReal (TemplateEffectAudioProcessor& p, const char* id, float v)
{
    auto* param = p.params.apvts.getParameter (id);
    param->setValueNotifyingHost (param->getNormalisableRange().convertTo0to1 (v));
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 5.0;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const int blocksPerPhase = (int) (seconds * rate / block);

    const juce::ScopedJuceInitialiser_GUI juceInit;
    TemplateEffectAudioProcessor p;
    setReal (p, "timeId", 5000.0f); // the longest tail: the slowest fade
    setReal (p, "mixId", 100.0f);
    p.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random rng (1);

    auto runPhase = [&] (bool busy, float level) {
        const double start = threadCpuSeconds();
        for (int b = 0; b < blocksPerPhase; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, busy ? level * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f);
            p.processBlock (buffer, midi);
        }
        return (threadCpuSeconds() - start) / blocksPerPhase * 1e9;
    };

    const double busy = runPhase (true, 0.5f);
    runPhase (true, 1.0f); // loud burst
    const double fading = runPhase (false, 0.0f);
    double longSilence = 0.0;
    for (int i = 0; i < 4; ++i) // long after the tail has gone below any audible level
        longSilence = runPhase (false, 0.0f);

    std::printf ("ns per 512-frame stereo block at 48 kHz, decay 5000 ms:\n");
    std::printf ("  busy signal            %10.0f\n", busy);
    std::printf ("  tail fading to silence %10.0f  (%.2fx busy)\n", fading, fading / busy);
    std::printf ("  long silence           %10.0f  (%.2fx busy)\n", longSilence, longSilence / busy);
    return 0;
}
