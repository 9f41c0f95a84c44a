#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The audio thread processes while the host automates from its own thread and
// the message thread saves and loads state, moves knobs and polls the editor.
// Run under ThreadSanitizer to catch data races in the plug-in's own code.
TEST (Concurrency, AudioAutomationStateAndEditorTogether)
{
    TemplateEffectAudioProcessor p;
    p.prepareToPlay (44100.0, 128);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());

    const char* const ids[] = { "timeId", "toneId", "mixId", "kickId", "bitcrushId", "predelayId" };
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, automations { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        juce::Random rng (1);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    buffer.setSample (c, i, rng.nextFloat() - 0.5f);
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    std::thread automation ([&] {
        juce::Random rng (2);
        while (! stop.load())
        {
            p.params.apvts.getParameter (ids[rng.nextInt (6)])->setValueNotifyingHost (rng.nextFloat());
            ++automations;
            std::this_thread::yield();
        }
    });

    juce::Random rng (3);
    juce::MemoryBlock saved;
    for (int round = 0; round < 150; ++round)
    {
        p.params.setNormValue (ids[rng.nextInt (6)], rng.nextFloat());
        (void) p.params.getNormValue (ids[rng.nextInt (6)]);
        if (auto* poll = dynamic_cast<juce::Timer*> (editor.get()))
            poll->timerCallback();
        p.getStateInformation (saved);
        if (round % 3 == 0)
            p.setStateInformation (saved.getData(), (int) saved.getSize());
        (void) p.getTailLengthSeconds();
    }
    // Let the other threads run a while longer than the main loop.
    while (blocks.load() < 200 || automations.load() < 200)
        std::this_thread::yield();
    stop = true;
    audio.join();
    automation.join();
    EXPECT_GT (blocks.load(), 0);
}
