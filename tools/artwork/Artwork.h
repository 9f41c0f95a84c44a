#pragma once

#include <juce_graphics/juce_graphics.h>

// Draws the editor's background picture at twice the editor's size, and the
// application icon in the picture's colours.
namespace Artwork
{
    constexpr int editorWidth = 1016;
    constexpr int editorHeight = 574;
    constexpr float scale = 2.0f;

    juce::Image drawBackground();

    // The application icon, square, drawn afresh at each size the desktops'
    // icon themes ask for.
    constexpr int iconSizes[] = { 16, 22, 24, 32, 48, 64, 128, 256 };
    juce::Image drawIcon (int size);
}
