/*
 * Draws the maker's host name, upper-cased and centred at 24 px, in the colour the hover flag
 * picks; entering and leaving toggle that flag and repaint, and a mouse release opens the host's
 * https address in the default browser.
 */
#include "CompanyLogo.h"

#include "Palette.h"

CompanyLogo::CompanyLogo()
    : logoFont (Embedded::boldTypeface())
{
}

CompanyLogo::~CompanyLogo() = default;

juce::String CompanyLogo::displayText() { return juce::String (MURKCOIL_MAKER_HOST).toUpperCase(); }
juce::String CompanyLogo::linkText() { return "https://" + juce::String (MURKCOIL_MAKER_HOST); }

void CompanyLogo::mouseEnter (const juce::MouseEvent&)
{
    isMouseOver = true;
    repaint();
}

void CompanyLogo::mouseExit (const juce::MouseEvent&)
{
    isMouseOver = false;
    repaint();
}

void CompanyLogo::mouseUp (const juce::MouseEvent&)
{
    juce::URL (linkText()).launchInDefaultBrowser();
}

void CompanyLogo::paint (juce::Graphics& g)
{
    g.setFont (logoFont);
    // The font is set twice: first for the embedded face, then again with only its height replaced
    // by textHeight.
    g.setFont (g.getCurrentFont().withHeight (textHeight));
    g.setColour (isMouseOver ? Palette::logoHover : Palette::logoCream);
    g.drawText (displayText(), getLocalBounds().toFloat(), juce::Justification::centred, true);
}
