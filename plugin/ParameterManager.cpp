#include "ParameterManager.h"

#include <utility>

ParameterManager::ParameterManager (juce::AudioProcessor& processor, CallbackListener& listener)
    : apvts (processor, nullptr), callback (&listener)
{
}

ParameterManager::~ParameterManager()
{
    for (auto* p : apvts.processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            apvts.removeParameterListener (withId->paramID, this);
}

juce::String ParameterManager::defaultValueToText (float value)
{
    return juce::String (value, 2, false);
}

float ParameterManager::defaultTextToValue (const juce::String& text)
{
    auto p = text.getCharPointer();
    // readDoubleValue returns 0 for text that does not start with a number.
    return (float) juce::CharacterFunctions::readDoubleValue (p);
}

int ParameterManager::addNew (ParamData data)
{
    if (! data.valueToText)
        data.valueToText = [] (float v) { return defaultValueToText (v); };
    if (! data.textToValue)
        data.textToValue = [] (const juce::String& t) { return defaultTextToValue (t); };

    if (apvts.getParameter (data.id) == nullptr)
    {
        using Attr = juce::AudioProcessorValueTreeStateParameterAttributes;
        apvts.createAndAddParameter (std::make_unique<juce::AudioProcessorValueTreeState::Parameter> (
            juce::ParameterID { data.id, 1 }, data.name, data.range, data.defaultValue,
            Attr().withLabel (data.label)
                  .withStringFromValueFunction ([f = data.valueToText] (float v, int) { return f (v); })
                  .withValueFromStringFunction (data.textToValue)
                  .withMeta (false)
                  .withAutomatable (true)
                  .withDiscrete (false)
                  .withCategory (juce::AudioProcessorParameter::genericParameter)
                  .withBoolean (false)));
    }

    apvts.addParameterListener (data.id, this);

    // A new parameter is delivered once by the first update().
    int index = ids.indexOf (data.id);
    if (index < 0)
    {
        jassert (ids.size() < maxParameters);
        if (ids.size() >= maxParameters)
            return -1;
        ids.add (data.id);
        index = ids.size() - 1;
    }
    markChanged (index);
    return index;
}

void ParameterManager::markChanged (int index) noexcept
{
    auto& stamp = changeStamps[(size_t) index];
    if (stamp.load (std::memory_order_acquire) != 0)
        return; // already queued: its first change keeps its place

    std::uint64_t unchanged = 0;
    stamp.compare_exchange_strong (unchanged, nextStamp.fetch_add (1, std::memory_order_relaxed),
                                   std::memory_order_acq_rel);
    anyChanged.store (true, std::memory_order_release);
}

bool ParameterManager::deliver()
{
    struct Pending
    {
        std::uint64_t stamp;
        int index;
    };
    // Taken before the stamps are read: a change marked from here on sets
    // it again, so it is delivered now or by the next update().
    if (! anyChanged.exchange (false, std::memory_order_acq_rel))
        return false;

    std::array<Pending, maxParameters> pending;
    int count = 0;

    // Taking a stamp re-arms its parameter at once: a change from here on,
    // even one made during the deliveries below, is delivered next time.
    for (int i = 0; i < ids.size(); ++i)
        if (const auto stamp = changeStamps[(size_t) i].exchange (0, std::memory_order_acq_rel))
            pending[(size_t) count++] = { stamp, i };

    // Few entries: an insertion sort by first-change order.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && pending[(size_t) j].stamp < pending[(size_t) j - 1].stamp; --j)
            std::swap (pending[(size_t) j], pending[(size_t) j - 1]);

    for (int i = 0; i < count; ++i)
        callback->onParameterChanged (pending[(size_t) i].index);
    return count > 0;
}

float ParameterManager::getNormValue (juce::String id)
{
    auto* param = apvts.getParameter (id);
    if (param == nullptr)
        return 0.0f;

    const auto& range = apvts.getParameterRange (id);
    const float real = apvts.getRawParameterValue (id)->load();
    return range.convertTo0to1 (range.snapToLegalValue (real));
}

void ParameterManager::setNormValue (juce::String id, float value)
{
    auto* param = apvts.getParameter (id);
    if (param == nullptr)
        return;

    param->beginChangeGesture();
    param->setValueNotifyingHost (value);
    param->endChangeGesture();
}

void ParameterManager::beginGesture (juce::String id)
{
    if (auto* param = apvts.getParameter (id))
        param->beginChangeGesture();
}

void ParameterManager::setNormValueInGesture (juce::String id, float value)
{
    if (auto* param = apvts.getParameter (id))
        param->setValueNotifyingHost (value);
}

void ParameterManager::endGesture (juce::String id)
{
    if (auto* param = apvts.getParameter (id))
        param->endChangeGesture();
}

void ParameterManager::parameterChanged (const juce::String& parameterID, float)
{
    // May run on the audio thread: a search of a few strings and two atomics.
    const int index = ids.indexOf (parameterID);
    if (index >= 0)
        markChanged (index);
}
