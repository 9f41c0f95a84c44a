#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

// Registry between JUCE's parameter tree and the rest of the plug-in: turns
// definitions into host parameters, reads and writes them by ID in normalised
// form, and queues changes for delivery on the audio thread by registration
// index, so that no string is built or compared there.
//
// Hosts change parameters on any thread, the audio thread included (VST3
// process(), LV2 run(), VST2 setParameter), so the queue is lock-free: each
// parameter carries the stamp of its first change since the last delivery.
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
        // index: the parameter's place in registration order.
        virtual void onParameterChanged (int index) = 0;
    };

    ParameterManager (juce::AudioProcessor& processor, CallbackListener& listener);
    ~ParameterManager() override;

    // Returns the parameter's index in registration order (-1: no room).
    int addNew (ParamData data);

    // Audio thread: delivers the indices changed since the last call, in order of
    // first change; true if it delivered any. Never blocks or allocates. A
    // block in which nothing changed costs it one load, inline.
    bool update() { return anyChanged.load (std::memory_order_relaxed) && deliver(); }

    float getNormValue (juce::String id);
    void setNormValue (juce::String id, float value);
    // A drag is one gesture from press to release, so that hosts recording
    // automation in touch mode see the control held all the while.
    void beginGesture (juce::String id);
    void setNormValueInGesture (juce::String id, float value);
    void endGesture (juce::String id);

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::String defaultValueToText (float value);
    static float defaultTextToValue (const juce::String& text);

    juce::AudioProcessorValueTreeState apvts;

    static constexpr int maxParameters = 64;

private:
    // Marks a registered parameter as changed unless it already is.
    void markChanged (int index) noexcept;
    bool deliver();

    CallbackListener* callback;

    // Registration order; written only while the processor is being built.
    juce::StringArray ids;
    // 0: unchanged since the last delivery; otherwise the order of its first change.
    std::array<std::atomic<std::uint64_t>, maxParameters> changeStamps {};
    std::atomic<std::uint64_t> nextStamp { 1 };
    // Set after a stamp is taken: update() looks at the stamps only then.
    std::atomic<bool> anyChanged { false };

    JUCE_DECLARE_NON_COPYABLE (ParameterManager)
};
