#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <vector>

// The processor with every delivery to the DSP recorded.
class RecordingProcessor : public TemplateEffectAudioProcessor
{
public:
    // Recorded by ID, so that a delivery reads as the parameter it names;
    // an index outside the table (which the processor drops) as "?".
    void onParameterChanged (int index) override
    {
        const bool known = index >= 0 && index < murkcoil::parameters::count;
        delivered.push_back (known ? juce::String (murkcoil::parameters::table[index].id) : juce::String ("?"));
        TemplateEffectAudioProcessor::onParameterChanged (index);
    }

    juce::RangedAudioParameter& param (const juce::String& id) { return *params.apvts.getParameter (id); }
    float real (const juce::String& id) { return params.apvts.getRawParameterValue (id)->load(); }

    std::vector<juce::String> delivered;
};

// Every parameter ID, in host order.
inline const std::vector<juce::String> allIds = [] {
    std::vector<juce::String> ids;
    for (const auto& def : murkcoil::parameters::table)
        ids.push_back (def.id);
    return ids;
}();
