#pragma once
#include "PluginProcessor.h"

// PLACEHOLDER editor until the real one lands.
class TemplateEffectAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit TemplateEffectAudioProcessorEditor (TemplateEffectAudioProcessor& p)
        : juce::AudioProcessorEditor (p) { setSize (1016, 574); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff666666)); }
};
