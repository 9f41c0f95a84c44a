#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The maker's web address at the bottom right of the editor: lights up under
// the mouse and opens the site when clicked.
class CompanyLogo : public juce::Component
{
public:
    CompanyLogo();
    ~CompanyLogo() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    static juce::String displayText();
    static juce::String linkText();

    static constexpr float textHeight = 24.0f;

    juce::Font logoFont;
    // Hides Component::isMouseOver(): the flag is what painting uses.
    bool isMouseOver = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompanyLogo)
};
