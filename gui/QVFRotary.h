#pragma once

#include "ParameterManager.h"
#include "QVFTextEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's knob, bound to one parameter by ID through the manager.
// Styles: 0 LCD readout knob, 1 pointer knob, 2 push button, 3 signed LCD
// readout knob, 4 pointer knob with value caption, 5 text readout.
class QVFRotary : public juce::Component,
                  public juce::TextEditor::Listener
{
public:
    using ParamData = ParameterManager::ParamData;

    QVFRotary (ParameterManager* manager, ParamData paramData);
    ~QVFRotary() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;

    // Commits the text box's text, read as a number in the parameter's units.
    void updateValue();

    // Shows the text box with the current value; a right click opens it.
    void openTextEditor();

    float normalisedDefault() const;
    float rawValue() const;

    // The poll: takes the parameter's value if it differs from the one the
    // control holds, and repaints. The control draws only the value it
    // holds, never the live one, so that a value which moves away and back
    // between the poll and the paint is not drawn where the poll cannot see.
    void pollValue();

    // Pointer segment (outer end to inner end) for a control of size w x h.
    static juce::Line<float> pointerLine (float w, float h, float v, float sweep);
    static juce::String unsignedLcdText (float raw);
    static juce::String signedLcdText (float raw);
    juce::String readoutText (float raw) const;

    static const float pointerSweep;      // style 1: 1.46 pi
    static const float captionSweep;      // style 4: 1.5 pi
    static constexpr float dragPixelsPerRange = 250.0f;

    ParameterManager* manager;
    ParamData paramData;
    int style = 0;
    bool momentary = false;
    float currentValue = 0.0f;     // normalised: what the control draws and drags from
    float currentRaw = 0.0f;       // the same value in the parameter's units
    float dragStartValue = 0.0f;
    QVFTextEditor textEditor;
    bool isEditing = false;
    juce::Font lcdFont;
    juce::Font lightFont;

private:
    void drawPointer (juce::Graphics&, float sweep) const;
    void drawLcd (juce::Graphics&, float height, const juce::String& valueText) const;

    bool editGesture = false; // the current press is a right click
    bool dragging = false;    // a knob's press: its host gesture is open until the release

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QVFRotary)
};
