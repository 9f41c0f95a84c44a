#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Registry between JUCE's parameter tree and the rest of the plug-in: turns
// definitions into host parameters, reads and writes them by ID in normalised
// form, and queues changes (by ID only) for delivery on the audio thread.
class ParameterManager : public juce::AudioProcessorValueTreeState::Listener
{
public:
    struct ParamData
    {
        juce::String id;
        juce::String name;
        juce::String label;
        juce::NormalisableRange<float> range { 0.0f, 1.0f, 0.0f, 1.0f, false };
        float defaultValue = 0.0f;
        std::function<juce::String (float)> valueToText;
        std::function<float (const juce::String&)> textToValue;
    };

    class CallbackListener
    {
    public:
        virtual ~CallbackListener() = default;
        virtual void onParameterChanged (juce::String id) = 0;
    };

    ParameterManager (juce::AudioProcessor& processor, CallbackListener& listener);
    ~ParameterManager() override;

    void addNew (ParamData data);

    // Audio thread: delivers queued IDs unless another thread holds the lock.
    void update();

    float getNormValue (juce::String id);
    void setNormValue (juce::String id, float value);

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::String defaultValueToText (float value);
    static float defaultTextToValue (const juce::String& text);

    juce::AudioProcessorValueTreeState apvts;

    // The queue holds at most one entry per registered parameter; its storage is
    // reserved at registration so the audio thread never allocates or frees.
    juce::StringArray pendingIds;
    juce::CriticalSection pendingLock;

private:
    CallbackListener* callback;
    int capacity = 0;

    JUCE_DECLARE_NON_COPYABLE (ParameterManager)
};
