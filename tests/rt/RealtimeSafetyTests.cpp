#include "AudioThreadWatch.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

namespace
{
// Runs `blocks` audio blocks on a thread of its own, like a host's audio
// thread, while `sideWork` runs on the calling thread; returns what the audio
// thread did inside processBlock after its warm-up.
template <typename SideWork, typename HostWork>
AudioThreadWatch::Counts runAudioThread (TemplateEffectAudioProcessor& p, int blocks, SideWork&& sideWork,
                                         HostWork&& beforeEachBlock)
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
            beforeEachBlock();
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

template <typename SideWork>
AudioThreadWatch::Counts runAudioThread (TemplateEffectAudioProcessor& p, int blocks, SideWork&& sideWork)
{
    return runAudioThread (p, blocks, sideWork, [] {});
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

// JUCE's VST3 process(), LV2 run() and VST2 setParameter all apply host
// automation on the audio thread through setValueNotifyingHost, while the
// editor's knobs make gestures on the message thread.
TEST (RealtimeSafety, HostAutomationOnTheAudioThreadAgainstKnobGestures)
{
    TemplateEffectAudioProcessor p;
    p.prepareToPlay (48000.0, 256);

    // The framework's own locks: JUCE's parameter classes lock their listener
    // lists in every notification, on every thread. Found with the registry
    // not listening, so that a lock of ours cannot hide among them.
    for (auto* id : ids)
        p.params.apvts.removeParameterListener (id, &p.params);
    AudioThreadWatch::takeCounts();
    AudioThreadWatch::takeLockedMutexes();
    AudioThreadWatch::enterAudioCallback();
    for (auto* id : ids)
        for (float v : { 0.25f, 0.75f })
            p.params.apvts.getParameter (id)->setValueNotifyingHost (v);
    AudioThreadWatch::leaveAudioCallback();
    const auto frameworkLocks = AudioThreadWatch::takeLockedMutexes();
    for (auto* id : ids)
        p.params.apvts.addParameterListener (id, &p.params);

    juce::Random hostRng (5), knobRng (6);
    long hostChanges = 0;
    const auto counts = runAudioThread (
        p, 500,
        [&] {
            p.params.setNormValue (ids[knobRng.nextInt (6)], knobRng.nextFloat());
            std::this_thread::yield();
        },
        [&] {
            for (int i = 0; i < 3; ++i, ++hostChanges)
                p.params.apvts.getParameter (ids[hostRng.nextInt (6)])->setValueNotifyingHost (hostRng.nextFloat());
        });
    const auto locked = AudioThreadWatch::takeLockedMutexes();

    EXPECT_GE (hostChanges, 1500);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.deallocations, 0);
    long oursOrUnknown = 0;
    for (auto* m : locked)
        if (std::find (frameworkLocks.begin(), frameworkLocks.end(), m) == frameworkLocks.end())
            ++oursOrUnknown;
    EXPECT_EQ (oursOrUnknown, 0) << "mutexes locked on the audio thread beyond JUCE's parameter listener locks";
    std::cout << "     JUCE's parameter listener locks taken on the audio thread: " << counts.blockingLocks
              << " for " << hostChanges << " host changes" << std::endl;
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
    EXPECT_EQ (AudioThreadWatch::takeLockedMutexes(), (std::vector<const void*> { &lock }));
}
