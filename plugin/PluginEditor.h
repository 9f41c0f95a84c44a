#pragma once

#include "CompanyLogo.h"
#include "PluginProcessor.h"
#include "QVFRotary.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The fixed-size plug-in window: background picture, six knobs, two text
// readouts and the maker link, kept current by a 20 ms poll.
class TemplateEffectAudioProcessorEditor : public juce::AudioProcessorEditor,
                                           public juce::Timer
{
public:
    explicit TemplateEffectAudioProcessorEditor (TemplateEffectAudioProcessor&);
    ~TemplateEffectAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Copies every changed normalised value into its control and repaints it.
    void updateGui();

    static constexpr int editorWidth = 1016;
    static constexpr int editorHeight = 574;
    static constexpr int pollIntervalMs = 20;

    TemplateEffectAudioProcessor& audioProcessor;
    juce::Image background;
    CompanyLogo logo;
    QVFRotary timeReadout;
    QVFRotary toneReadout;
    QVFRotary timeKnob;
    QVFRotary toneKnob;
    QVFRotary mixKnob;
    QVFRotary kickButton;
    QVFRotary dirtKnob;
    QVFRotary predelayKnob;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TemplateEffectAudioProcessorEditor)
};
