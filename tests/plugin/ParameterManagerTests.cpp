#include "ProcessorFixture.h"

#include <thread>
#include <atomic>

namespace
{
struct GestureSpy : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float v) override { events.push_back ("value " + juce::String (v, 2)); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
    std::vector<juce::String> events;
};
} // namespace

TEST (ParameterManager, FirstUpdateDeliversEveryIdOnceInRegistrationOrder)
{
    RecordingProcessor p;
    p.params.update();
    EXPECT_EQ (p.delivered, allIds);

    p.delivered.clear();
    p.params.update();
    EXPECT_TRUE (p.delivered.empty());
}

TEST (ParameterManager, QueueKeepsFirstChangeOrderAndDeduplicates)
{
    RecordingProcessor p;
    p.params.update();
    p.delivered.clear();

    p.param ("mixId").setValueNotifyingHost (0.1f);
    p.param ("timeId").setValueNotifyingHost (0.2f);
    p.param ("mixId").setValueNotifyingHost (0.3f);
    p.params.update();
    EXPECT_EQ (p.delivered, (std::vector<juce::String> { "mixId", "timeId" }));
}

TEST (ParameterManager, BusyLockDefersDeliveryToTheNextUpdate)
{
    RecordingProcessor p;
    p.params.update();
    p.delivered.clear();
    p.param ("toneId").setValueNotifyingHost (0.9f);

    std::atomic<int> stage { 0 };
    std::thread holder ([&] {
        const juce::ScopedLock lock (p.params.pendingLock);
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
    });
    while (stage.load() != 1)
        std::this_thread::yield();

    p.params.update(); // must return at once, delivering nothing
    EXPECT_TRUE (p.delivered.empty());
    stage = 2;
    holder.join();

    p.params.update();
    EXPECT_EQ (p.delivered, (std::vector<juce::String> { "toneId" }));
}

TEST (ParameterManager, NormalisedReadsAndGestureWrites)
{
    RecordingProcessor p;
    EXPECT_FLOAT_EQ (p.params.getNormValue ("timeId"), 0.5f);
    EXPECT_FLOAT_EQ (p.params.getNormValue ("toneId"), 0.5f);
    EXPECT_FLOAT_EQ (p.params.getNormValue ("kickId"), 0.0f);
    EXPECT_FLOAT_EQ (p.params.getNormValue ("noSuchId"), 0.0f);

    GestureSpy spy;
    p.param ("mixId").addListener (&spy);
    p.params.setNormValue ("mixId", 0.25f);
    p.param ("mixId").removeListener (&spy);
    EXPECT_FLOAT_EQ (p.real ("mixId"), 25.0f);
    EXPECT_EQ (spy.events, (std::vector<juce::String> { "begin", "value 0.25", "end" }));

    p.params.setNormValue ("noSuchId", 0.7f); // ignored, no crash
    EXPECT_FLOAT_EQ (p.real ("mixId"), 25.0f);
}

TEST (ParameterManager, DefaultTextFunctionsAndCallerRecordUntouched)
{
    EXPECT_EQ (ParameterManager::defaultValueToText (2500.0f), "2500.00");
    EXPECT_EQ (ParameterManager::defaultValueToText (0.0f), "0.00");
    EXPECT_EQ (ParameterManager::defaultValueToText (-100.0f), "-100.00");
    EXPECT_FLOAT_EQ (ParameterManager::defaultTextToValue ("12.5"), 12.5f);
    EXPECT_FLOAT_EQ (ParameterManager::defaultTextToValue ("abc"), 0.0f);

    RecordingProcessor p;
    EXPECT_FALSE (p.timeParam.valueToText);
    EXPECT_FALSE (p.timeParam.textToValue);
    EXPECT_TRUE (p.bitcrushParam.valueToText);
}

TEST (ParameterManager, SecondRegistrationOfAnIdAddsNoParameter)
{
    RecordingProcessor p;
    p.params.addNew (p.mixParam);
    EXPECT_EQ (p.getParameters().size(), 6);
}
