#pragma once

#include "EditorScale.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

// A processor with its editor, as a host holds them.
// Its editor opens at 100% unless the test keeps the size an earlier editor
// saved (the settings live in a folder of this test process, never in the
// real home).
struct EditorHost
{
    explicit EditorHost (bool keepSavedSize = false)
    {
        if (! keepSavedSize)
            EditorScale::settingsFile().deleteFile();
    }

    TemplateEffectAudioProcessor processor;
    std::unique_ptr<TemplateEffectAudioProcessorEditor> editor;

    void open() { editor = std::make_unique<TemplateEffectAudioProcessorEditor> (processor); }
    void set (const juce::String& id, float normalised) { processor.params.setNormValue (id, normalised); }
    float norm (const juce::String& id) { return processor.params.getNormValue (id); }
    float real (const juce::String& id) { return processor.params.apvts.getRawParameterValue (id)->load(); }
};

inline const juce::StringArray allParameterIds { "timeId", "toneId", "mixId", "kickId", "bitcrushId", "predelayId" };

// The component as the screen would show it, at scale 1.
inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f).convertedToFormat (juce::Image::RGB);
}

struct ImageDifference
{
    int differing = 0;  // pixels with a channel off by more than the tolerance
    int total = 0;
    int worst = 0;      // largest channel difference
    bool sizeMismatch = false;
};

ImageDifference compareImages (const juce::Image& a, const juce::Image& b, int channelTolerance);

// Font rasterisation is deterministic here; the margin only absorbs
// anti-aliasing noise. A pointer moved by a few degrees changes more pixels
// than the allowance.
constexpr int referenceChannelTolerance = 32;
constexpr double referenceAllowedFraction = 0.0001;

juce::File referenceDirectory();
juce::File artefactDirectory();

// Compares with tests/editor/reference/<name>.png; MURKCOIL_REGENERATE=1
// rewrites the reference instead.
::testing::AssertionResult matchesReference (const juce::Image& actual, const juce::String& name);
