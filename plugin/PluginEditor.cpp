#include "PluginEditor.h"

#include "EditorScale.h"
#include "Palette.h"

#include <cmath>
#include <iterator>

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

TemplateEffectAudioProcessorEditor::Layout::Layout (const juce::Image& p) : picture (p)
{
    // Clicks between the controls reach the editor (its size menu).
    setInterceptsMouseClicks (false, true);
}

void TemplateEffectAudioProcessorEditor::Layout::paint (juce::Graphics& g)
{
    // The 2x picture drawn into the 1016 x 574 layout: the renderer samples it
    // at the device scale, so at 200% it is drawn pixel for pixel.
    g.fillAll (Palette::editorFill);
    g.drawImageWithin (picture, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement (juce::RectanglePlacement::centred), false);
}

TemplateEffectAudioProcessorEditor::Picture::Picture()
    : image (juce::ImageFileFormat::loadFrom (Embedded::backgroundData(), (size_t) Embedded::backgroundSize()))
{
}

TemplateEffectAudioProcessorEditor::TemplateEffectAudioProcessorEditor (TemplateEffectAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      timeReadout (&p.params, p.paramData[murkcoil::parameters::time]),
      toneReadout (&p.params, p.paramData[murkcoil::parameters::tone]),
      timeKnob (&p.params, p.paramData[murkcoil::parameters::time]),
      toneKnob (&p.params, p.paramData[murkcoil::parameters::tone]),
      mixKnob (&p.params, p.paramData[murkcoil::parameters::mix]),
      kickButton (&p.params, p.paramData[murkcoil::parameters::kick]),
      dirtKnob (&p.params, p.paramData[murkcoil::parameters::dirt]),
      predelayKnob (&p.params, p.paramData[murkcoil::parameters::predelay])
{
    background = picture->image;

    for (const auto& s : setups)
    {
        if (s.knob == nullptr)
        {
            content.addAndMakeVisible (logo);
            continue;
        }
        auto& knob = this->*s.knob;
        knob.style = s.style;
        knob.momentary = s.momentary;
        content.addAndMakeVisible (knob);
    }
    content.setBounds (0, 0, editorWidth, editorHeight);
    addAndMakeVisible (content);

    // Resizable by the corner and by the host's window frame, aspect ratio
    // locked; the corner end and a host resize save the size for new editors.
    constrainer.setFixedAspectRatio ((double) editorWidth / (double) editorHeight);
    constrainer.onResizeEnd = [this] { saveSizeNow(); };
    setConstrainer (&constrainer);
    setResizable (true, false);
    addAndMakeVisible (corner);
    corner.setAlwaysOnTop (true);

    userScale = savedScale = EditorScale::loadUserScale();
    desktopFactor = EditorScale::desktopScale();
    applySize();
    updateGui();
    startTimer (pollIntervalMs);
}

TemplateEffectAudioProcessorEditor::~TemplateEffectAudioProcessorEditor()
{
    // Hosts may close the window from a thread other than the one running
    // the framework's messages: the poll stops before the timer goes.
    stopTimer();
    if (saveCountdown >= 0)
        saveSizeNow();
}

void TemplateEffectAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Only seen around a layout squeezed into a window of another shape.
    g.fillAll (Palette::editorFill);
}

void TemplateEffectAudioProcessorEditor::resized()
{
    for (const auto& p : layout)
    {
        juce::Component& child = p.knob != nullptr ? static_cast<juce::Component&> (this->*p.knob) : logo;
        const int x = p.x < 0 ? editorWidth + p.x : p.x;
        const int y = p.y < 0 ? editorHeight + p.y : p.y;
        child.setBounds (x, y, p.width, p.height);
    }

    // Sizes rounded to whole pixels stretch the layout by under a pixel to
    // fill the window; any other shape keeps the proportions, centred.
    const float w = (float) getWidth(), h = (float) getHeight();
    float sx = w / (float) editorWidth, sy = h / (float) editorHeight;
    float dx = 0.0f, dy = 0.0f;
    if (std::abs (sx * (float) editorWidth - sy * (float) editorWidth) > 1.0f
        || std::abs (sx * (float) editorHeight - sy * (float) editorHeight) > 1.0f)
    {
        sx = sy = std::min (sx, sy);
        dx = (w - sx * (float) editorWidth) / 2.0f;
        dy = (h - sy * (float) editorHeight) / 2.0f;
    }
    content.setTransform (juce::AffineTransform::scale (sx, sy).translated (dx, dy));

    constexpr int cornerSize = 18;
    corner.setBounds (getWidth() - cornerSize, getHeight() - cornerSize, cornerSize, cornerSize);

    // Any other resize is the user's, by the corner or the host's frame.
    if (! applyingSize && ! hostScaleChanged && getWidth() > 0)
    {
        userScale = EditorScale::limit (std::min (sx, sy) / desktopFactor);
        saveCountdown = 25;
    }
}

void TemplateEffectAudioProcessorEditor::timerCallback()
{
    updateGui();

    if (hostScaleChanged)
    {
        hostScaleChanged = false;
        applySize();
    }

    if (saveCountdown > 0 && --saveCountdown == 0)
        saveSizeNow();
}

void TemplateEffectAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        return;

    createSizeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ e.getScreenX(), e.getScreenY(), 1, 1 }),
                                    [safe = juce::Component::SafePointer<TemplateEffectAudioProcessorEditor> (this)] (int id)
                                    {
                                        if (safe != nullptr && id >= 1 && id <= (int) std::size (EditorScale::menuChoices))
                                            safe->chooseUserScale (EditorScale::menuChoices[id - 1]);
                                    });
}

juce::PopupMenu TemplateEffectAudioProcessorEditor::createSizeMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Size");
    int id = 1;
    for (float choice : EditorScale::menuChoices)
    {
        const bool current = std::abs (choice - userScale) < 0.005f;
        menu.addItem (id++, juce::String (juce::roundToInt (choice * 100.0f)) + "%", true, current);
    }
    return menu;
}

void TemplateEffectAudioProcessorEditor::chooseUserScale (float scale)
{
    userScale = EditorScale::limit (scale);
    applySize();
    saveSizeNow();
}

void TemplateEffectAudioProcessorEditor::setScaleFactor (float newScale)
{
    juce::AudioProcessorEditor::setScaleFactor (newScale);

    // A host that scales the window (VST3 content scale, LV2 scale factor)
    // replaces the desktop's scale, which must not be applied twice. The
    // wrappers set the editor's old bounds right after this call, so the new
    // size follows on the next poll.
    const float factor = juce::approximatelyEqual (newScale, 1.0f) ? EditorScale::desktopScale() : 1.0f;
    if (! juce::approximatelyEqual (factor, desktopFactor))
    {
        desktopFactor = factor;
        hostScaleChanged = true;
    }
}

void TemplateEffectAudioProcessorEditor::updateLimits()
{
    const auto smallest = EditorScale::sizeFor (EditorScale::minScale * desktopFactor);
    const auto largest = EditorScale::sizeFor (EditorScale::maxScale * desktopFactor);
    // A half-pixel height may round either way.
    constrainer.setSizeLimits (smallest.getWidth(), smallest.getHeight() - 1, largest.getWidth(), largest.getHeight());
}

void TemplateEffectAudioProcessorEditor::applySize()
{
    const juce::ScopedValueSetter<bool> applying (applyingSize, true);
    updateLimits();
    const auto size = EditorScale::sizeFor (userScale * desktopFactor);
    setSize (size.getWidth(), size.getHeight());
}

void TemplateEffectAudioProcessorEditor::saveSizeNow()
{
    saveCountdown = -1;
    if (userScale != savedScale && EditorScale::saveUserScale (userScale))
        savedScale = userScale;
}

void TemplateEffectAudioProcessorEditor::updateGui()
{
    for (auto member : pollOrder)
        (this->*member).pollValue();
}
