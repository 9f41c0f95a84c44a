#include "AudioThreadWatch.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Runs `blocks` audio blocks on a thread of its own, like a host's audio
// thread, while `sideWork` runs on the calling thread; returns what the audio
// thread did inside processBlock after its warm-up.
template <typename SideWork>
AudioThreadWatch::Counts runAudioThread (TemplateEffectAudioProcessor& p, int blocks, SideWork&& sideWork)
{
    constexpr int blockSize = 256;
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, (float) ((b * blockSize + i) % 97) / 97.0f - 0.5f);

            if (b == 20) // warm-up over: count from here on
                AudioThreadWatch::takeCounts();
            AudioThreadWatch::enterAudioCallback();
            p.processBlock (buffer, midi);
            AudioThreadWatch::leaveAudioCallback();
        }
        done = true;
    });

    while (! done.load())
        sideWork();
    audio.join();
    return AudioThreadWatch::takeCounts();
}

const char* const ids[] = { "timeId", "toneId", "mixId", "kickId", "bitcrushId", "predelayId" };
} // namespace

TEST (RealtimeSafety, SteadyStateProcessingNeverAllocatesOrWaits)
{
    TemplateEffectAudioProcessor p;
    p.prepareToPlay (48000.0, 256);

    const auto counts = runAudioThread (p, 400, [] { std::this_thread::yield(); });
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.deallocations, 0);
    EXPECT_EQ (counts.blockingLocks, 0);
}

TEST (RealtimeSafety, AutomationFromAnotherThreadEveryBlock)
{
    TemplateEffectAudioProcessor p;
    p.prepareToPlay (44100.0, 256);

    juce::Random rng (7);
    long changes = 0;
    const auto counts = runAudioThread (p, 600, [&] {
        auto* param = p.params.apvts.getParameter (ids[rng.nextInt (6)]);
        param->setValueNotifyingHost (rng.nextFloat());
        ++changes;
    });
    EXPECT_GT (changes, 600);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.deallocations, 0);
    EXPECT_EQ (counts.blockingLocks, 0);
}

TEST (RealtimeSafety, EditorOpenWithGesturesAndPolling)
{
    TemplateEffectAudioProcessor p;
    p.prepareToPlay (44100.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);

    juce::Random rng (11);
    const auto counts = runAudioThread (p, 300, [&] {
        // What the editor does on the message thread: gestures, the poll, painting.
        p.params.setNormValue (ids[rng.nextInt (6)], rng.nextFloat());
        if (auto* poll = dynamic_cast<juce::Timer*> (editor.get()))
            poll->timerCallback();
        editor->createComponentSnapshot (editor->getLocalBounds());
    });
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.deallocations, 0);
    EXPECT_EQ (counts.blockingLocks, 0);
}

TEST (RealtimeSafety, TheWatchSeesAllocationsAndLocks)
{
    AudioThreadWatch::takeCounts();
    juce::CriticalSection lock;
    AudioThreadWatch::enterAudioCallback();
    {
        auto* v = new std::vector<int> (100);
        delete v;
        const juce::ScopedLock sl (lock);
    }
    AudioThreadWatch::leaveAudioCallback();
    const auto counts = AudioThreadWatch::takeCounts();
    EXPECT_GE (counts.allocations, 2);
    EXPECT_GE (counts.deallocations, 2);
    EXPECT_EQ (counts.blockingLocks, 1);
}
