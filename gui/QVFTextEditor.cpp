/*
 * Sets up a knob's entry box with every outline and background colour transparent and black text
 * and caret. Text is centred on a single line, limited to six characters of digits, minus and
 * point, and fully selected whenever the box takes focus.
 */
#include "QVFTextEditor.h"

#include "Palette.h"

QVFTextEditor::QVFTextEditor()
    : juce::TextEditor (juce::String(), 0)
{
    setColour (juce::TextEditor::outlineColourId, Palette::boxClear);
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::boxClear);
    setColour (juce::TextEditor::highlightedTextColourId, Palette::boxText);
    setColour (juce::TextEditor::textColourId, Palette::boxText);
    setColour (juce::TextEditor::highlightColourId, Palette::boxHighlight);
    setColour (juce::TextEditor::backgroundColourId, Palette::boxClear);
    setColour (juce::CaretComponent::caretColourId, Palette::boxText);
    setFont (juce::Font (12.0f, juce::Font::plain));
    setJustification (juce::Justification::centred);
    setInputRestrictions (maxCharacters, allowedCharacters);
    setMultiLine (false);
    setReadOnly (false);
    setWantsKeyboardFocus (true);
    setSelectAllWhenFocused (true);
}

QVFTextEditor::~QVFTextEditor() = default;
