#include "PluginEditor.h"

#include "Palette.h"

namespace
{
    // Where each child sits; a negative x or y counts from the right or
    // bottom edge, so the maker link stays in the corner.
    struct Placement
    {
        QVFRotary TemplateEffectAudioProcessorEditor::* knob; // null: the maker link
        int x, y, width, height;
    };

    using Editor = TemplateEffectAudioProcessorEditor;

    const Placement layout[] = {
        { nullptr,               -321, -39, 321,  37 },
        { &Editor::timeKnob,      251, 255, 154, 159 },
        { &Editor::toneKnob,      611, 255, 154, 159 },
        { &Editor::dirtKnob,      455, 400, 106, 106 },
        { &Editor::mixKnob,       417,  72, 182, 182 },
        { &Editor::kickButton,    845, 310,  90,  90 },
        { &Editor::predelayKnob,   84, 308,  90,  90 },
        // The value readouts sit under the DECAY and TONE labels.
        { &Editor::timeReadout,   251, 452, 154,  30 },
        { &Editor::toneReadout,   611, 452, 154,  30 },
    };

    // Knob styles, in the order the children are added (later draws in front).
    struct Setup
    {
        QVFRotary TemplateEffectAudioProcessorEditor::* knob;
        int style;
        bool momentary;
    };

    const Setup setups[] = {
        { &Editor::timeKnob,     1, false },
        { &Editor::toneKnob,     1, false },
        { &Editor::mixKnob,      0, false },
        { &Editor::kickButton,   2, true },
        { &Editor::dirtKnob,     4, false },
        { &Editor::predelayKnob, 1, false },
        { nullptr,               0, false }, // the maker link
        { &Editor::timeReadout,  5, false },
        { &Editor::toneReadout,  5, false },
    };

    // Poll order.
    QVFRotary TemplateEffectAudioProcessorEditor::* const pollOrder[] = {
        &Editor::timeKnob, &Editor::toneKnob, &Editor::mixKnob, &Editor::kickButton,
        &Editor::dirtKnob, &Editor::predelayKnob, &Editor::timeReadout, &Editor::toneReadout,
    };
}

TemplateEffectAudioProcessorEditor::TemplateEffectAudioProcessorEditor (TemplateEffectAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      timeReadout (&p.params, p.timeParam),
      toneReadout (&p.params, p.toneParam),
      timeKnob (&p.params, p.timeParam),
      toneKnob (&p.params, p.toneParam),
      mixKnob (&p.params, p.mixParam),
      kickButton (&p.params, p.kickParam),
      dirtKnob (&p.params, p.bitcrushParam),
      predelayKnob (&p.params, p.predelayParam)
{
    background = juce::ImageCache::getFromMemory (Embedded::backgroundData(), Embedded::backgroundSize());

    for (const auto& s : setups)
    {
        if (s.knob == nullptr)
        {
            addAndMakeVisible (logo);
            continue;
        }
        auto& knob = this->*s.knob;
        knob.style = s.style;
        knob.momentary = s.momentary;
        addAndMakeVisible (knob);
    }

    setSize (editorWidth, editorHeight);
    updateGui();
    startTimer (pollIntervalMs);
}

TemplateEffectAudioProcessorEditor::~TemplateEffectAudioProcessorEditor() = default;

void TemplateEffectAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::editorFill);
    g.drawImageWithin (background, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement (juce::RectanglePlacement::centred), false);
}

void TemplateEffectAudioProcessorEditor::resized()
{
    for (const auto& p : layout)
    {
        juce::Component& child = p.knob != nullptr ? static_cast<juce::Component&> (this->*p.knob) : logo;
        const int x = p.x < 0 ? getWidth() + p.x : p.x;
        const int y = p.y < 0 ? getHeight() + p.y : p.y;
        child.setBounds (x, y, p.width, p.height);
    }
}

void TemplateEffectAudioProcessorEditor::timerCallback()
{
    updateGui();
}

void TemplateEffectAudioProcessorEditor::updateGui()
{
    for (auto member : pollOrder)
    {
        auto& knob = this->*member;
        const float n = knob.manager->getNormValue (knob.paramData.id);
        if (n != knob.currentValue)
        {
            knob.currentValue = n;
            knob.repaint();
        }
    }
}
