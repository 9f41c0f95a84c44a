#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Single-line box for typing a knob's value: transparent, black text, digits,
// minus and point only, at most six characters.
class QVFTextEditor : public juce::TextEditor
{
public:
    QVFTextEditor();
    ~QVFTextEditor() override;

    static constexpr int maxCharacters = 6;
    static constexpr const char* allowedCharacters = "-.0987654321";

private:
    JUCE_DECLARE_NON_COPYABLE (QVFTextEditor)
};
