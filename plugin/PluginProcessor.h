#pragma once

#include "ParameterManager.h"
#include "Parameters.h"
#include "dsp/AudioDevEffect.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class TemplateEffectAudioProcessor : public juce::AudioProcessor,
                                     public ParameterManager::CallbackListener
{
public:
    TemplateEffectAudioProcessor();
    ~TemplateEffectAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // The same block with these real values (by table index) in place of the
    // parameters': the parameters are left alone, so nothing that listens to
    // them hears of a save.
    void getStateInformationWith (juce::MemoryBlock& destData,
                                  const std::array<float, murkcoil::parameters::count>& values);

    // A registration index, which is the table's (indices outside it are ignored).
    void onParameterChanged (int index) override;

    // processBlock() on a stereo pair of the host's own buffers, for a
    // wrapper that would otherwise copy the input into the output first: the
    // same output and deliveries. An output may be its own input's buffer,
    // not the other input's.
    void processStereo (const float* inL, const float* inR, float* outL, float* outR, int n);

    // For a wrapper whose host owns the values (LV2 control ports): the
    // parameter tree then no longer reaches the DSP, and the wrapper hands in
    // every value itself with setParameterFromHost. Set before prepareToPlay.
    void setHostOwnsParameters (bool owned) noexcept { hostOwned = owned; }
    // Audio thread (or before prepareToPlay): the value for the next block,
    // in real units, snapped and limited as the parameter would. NaN is ignored.
    void setParameterFromHost (int index, float value) noexcept;
    // The value a parameter would hold when set to `value` (real units).
    static float legalValue (int index, float value) noexcept;

    AudioDevEffect effect;
    ParameterManager params;

    // Each row of the parameter table as registered, by its index.
    std::array<ParameterManager::ParamData, murkcoil::parameters::count> paramData;

    juce::String stateType;

    // The seven steps of the dirt selector, in value order.
    static const juce::StringArray& dirtStepTexts();
    static juce::String dirtValueToText (float value);
    static float dirtTextToValue (const juce::String& text);

private:
    static void writeState (const juce::ValueTree& state, juce::MemoryBlock& destData);

    // The tree's live real values, by table index: read on the audio thread
    // without a lookup by ID.
    std::array<std::atomic<float>*, murkcoil::parameters::count> rawValues {};

    // What the parameters last delivered; handed to the effect at the top of a block.
    AudioDevEffect::Settings settings;
    bool applyEveryBlock = false; // a value is NaN (audio thread, like settings)
    bool hostOwned = false;
    bool hostDelivered = false;   // setParameterFromHost since the last block

    void setSetting (int index, double value) noexcept;

    void deliverParameters();
    // in1 is in0 for one input; out1 may be null (the left output alone).
    void processChannels (const float* in0, const float* in1, float* out0, float* out1, int s);
    void processAwake (const float* in0, const float* in1, float* out0, float* out1, int s);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TemplateEffectAudioProcessor)
};
