/*
 * Tests the processor's parameter manager, whose update() calls onParameterChanged once for each
 * queued change; the fixture records each change by ID in `delivered`. The tests check several
 * rules. The first update delivers every ID in registration order. Repeated changes collapse to
 * one entry at the position of the first change. Changes made during delivery or from other
 * threads are neither lost nor reordered. Further tests cover normalised reads and gesture-wrapped
 * writes, the default text conversions, and duplicate registration.
 */
#include "ProcessorFixture.h"

#include <atomic>
#include <map>
#include <thread>

namespace mp = murkcoil::parameters;

namespace
{
// Logs values to two decimals, and gesture starts and ends, in arrival order.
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
    // With nothing changed since the last update, nothing is delivered.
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
    // A second change to mix neither adds an entry nor moves mix behind time.
    p.param ("mixId").setValueNotifyingHost (0.3f);
    p.params.update();
    EXPECT_EQ (p.delivered, (std::vector<juce::String> { "mixId", "timeId" }));
}

TEST (ParameterManager, ChangesMadeDuringDeliveryArriveAtTheNextUpdate)
{
    // A host that automates from inside the audio callback can change values
    // while update() is delivering: nothing may be lost or delivered out of order.
    struct Reentrant : RecordingProcessor
    {
        void onParameterChanged (int index) override
        {
            RecordingProcessor::onParameterChanged (index);
            // `armed` makes this fire once, during the first delivery of mix while update() is
            // still running.
            if (index == mp::mix && armed)
            {
                armed = false;
                param ("predelayId").setValueNotifyingHost (0.3f);
                param ("mixId").setValueNotifyingHost (0.7f);
            }
        }
        bool armed = false;
    } p;
    p.params.update();
    p.delivered.clear();
    p.armed = true;

    p.param ("mixId").setValueNotifyingHost (0.1f);
    p.param ("timeId").setValueNotifyingHost (0.2f);
    p.params.update();
    EXPECT_EQ (p.delivered, (std::vector<juce::String> { "mixId", "timeId" }));

    p.delivered.clear();
    // Changes made mid-delivery come out at the next update, in the order they were made. This
    // includes mix, even though mix was the entry being delivered at the time.
    p.params.update();
    EXPECT_EQ (p.delivered, (std::vector<juce::String> { "predelayId", "mixId" }));
    EXPECT_FLOAT_EQ (p.real ("mixId"), 70.0f);

    p.delivered.clear();
    p.params.update();
    EXPECT_TRUE (p.delivered.empty());
}

TEST (ParameterManager, ConcurrentChangesAreNeverLost)
{
    // Writers on several threads, deliveries on another: once the writers are
    // done, one more update() must leave every parameter's last delivered value
    // equal to its current value.
    struct LastSeen : RecordingProcessor
    {
        void onParameterChanged (int index) override
        {
            const juce::String id = mp::table[index].id;
            // Stores the real value current at delivery time, so a later change that went
            // undelivered shows up as a mismatch.
            seen[id] = real (id);
        }
        std::map<juce::String, float> seen;
    } p;

    std::atomic<bool> writing { true };
    std::thread reader ([&] {
        while (writing.load())
            p.params.update();
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back ([&p, w] {
            juce::Random rng (w + 1);
            for (int i = 0; i < 3000; ++i)
                p.param (allIds[(size_t) rng.nextInt (6)]).setValueNotifyingHost (rng.nextFloat());
        });
    for (auto& t : writers)
        t.join();
    writing = false;
    reader.join();

    // Writes queued after the reader's last pass must still arrive here.
    p.params.update();
    for (const auto& id : allIds)
        EXPECT_FLOAT_EQ (p.seen[id], p.real (id)) << id;
}

TEST (ParameterManager, NormalisedReadsAndGestureWrites)
{
    RecordingProcessor p;
    // The defaults are 0.5 for time and tone and 0 for kick; an unknown ID reads as 0.
    EXPECT_FLOAT_EQ (p.params.getNormValue ("timeId"), 0.5f);
    EXPECT_FLOAT_EQ (p.params.getNormValue ("toneId"), 0.5f);
    EXPECT_FLOAT_EQ (p.params.getNormValue ("kickId"), 0.0f);
    EXPECT_FLOAT_EQ (p.params.getNormValue ("noSuchId"), 0.0f);

    GestureSpy spy;
    p.param ("mixId").addListener (&spy);
    p.params.setNormValue ("mixId", 0.25f);
    p.param ("mixId").removeListener (&spy);
    // Normalised 0.25 reads back as 25 in real units.
    EXPECT_FLOAT_EQ (p.real ("mixId"), 25.0f);
    EXPECT_EQ (spy.events, (std::vector<juce::String> { "begin", "value 0.25", "end" }));

    p.params.setNormValue ("noSuchId", 0.7f); // ignored, no crash
    EXPECT_FLOAT_EQ (p.real ("mixId"), 25.0f);
}

TEST (ParameterManager, DefaultTextFunctionsAndCallerRecordUntouched)
{
    // Values are formatted with two decimals, and text that is not a number parses to 0.
    EXPECT_EQ (ParameterManager::defaultValueToText (2500.0f), "2500.00");
    EXPECT_EQ (ParameterManager::defaultValueToText (0.0f), "0.00");
    EXPECT_EQ (ParameterManager::defaultValueToText (-100.0f), "-100.00");
    EXPECT_FLOAT_EQ (ParameterManager::defaultTextToValue ("12.5"), 12.5f);
    EXPECT_FLOAT_EQ (ParameterManager::defaultTextToValue ("abc"), 0.0f);

    RecordingProcessor p;
    // Registration leaves the caller's records as given: time keeps empty text functions, while
    // dirt keeps its own.
    EXPECT_FALSE (p.paramData[mp::time].valueToText);
    EXPECT_FALSE (p.paramData[mp::time].textToValue);
    EXPECT_TRUE (p.paramData[mp::dirt].valueToText);
}

TEST (ParameterManager, SecondRegistrationOfAnIdAddsNoParameter)
{
    RecordingProcessor p;
    // Re-adding mix's record leaves the count at six.
    p.params.addNew (p.paramData[mp::mix]);
    EXPECT_EQ (p.getParameters().size(), 6);
}
