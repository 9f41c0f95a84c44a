#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's sizes: the layout is drawn at 1016 x 574 and scaled as one
// picture by the user's choice and by the desktop's or host's scale.
namespace EditorScale
{
    constexpr int baseWidth = 1016;
    constexpr int baseHeight = 574;
    constexpr float minScale = 0.75f;
    constexpr float maxScale = 2.0f;

    // The sizes the editor's right-click menu offers.
    inline constexpr float menuChoices[] = { 0.75f, 1.0f, 1.25f, 1.5f, 2.0f };

    // Limited to [minScale, maxScale]; anything that is not a number gives 1.
    float limit (float scale);

    // Editor size for a total scale.
    juce::Rectangle<int> sizeFor (float scale);

    // The per-user settings file: $XDG_CONFIG_HOME/MurkCoil/editor.settings,
    // or ~/.config/MurkCoil/editor.settings.
    juce::File settingsFile();

    // The last chosen size; 1 when nothing (readable) was saved.
    float loadUserScale();
    bool saveUserScale (float scale);

    // Scale of the desktop for a plug-in window under X11. JUCE scales its own
    // application windows by the display's scale, but leaves plug-in windows at
    // 1: GDK_SCALE when set, else the display's density over 96 dpi, rounded
    // (as JUCE does for applications); 1 without a display.
    float desktopScale();

    // Tests pretend a desktop scale; 0 reads the desktop again.
    void overrideDesktopScale (float scale);
}
