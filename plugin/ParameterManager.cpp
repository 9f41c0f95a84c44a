#include "ParameterManager.h"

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

void ParameterManager::addNew (ParamData data)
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

    // Reserve room for every registered ID so that queueing on any thread and
    // clearing on the audio thread never touch the heap afterwards.
    ++capacity;
    pendingIds.ensureStorageAllocated (capacity);
    if (! pendingIds.contains (data.id))
        pendingIds.add (data.id);
}

void ParameterManager::update()
{
    const juce::ScopedTryLock lock (pendingLock);
    if (! lock.isLocked())
        return;

    for (int i = 0; i < pendingIds.size(); ++i)
        callback->onParameterChanged (pendingIds[i]);

    // Removing keeps the reserved storage (no deallocation on the audio thread).
    pendingIds.strings.clearQuick();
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

void ParameterManager::parameterChanged (const juce::String& parameterID, float)
{
    const juce::ScopedLock lock (pendingLock);
    if (! pendingIds.contains (parameterID))
        pendingIds.add (parameterID);
}
