#pragma once

#include <juce_graphics/juce_graphics.h>

// Draws the editor's background picture at twice the editor's size.
namespace Artwork
{
    constexpr int editorWidth = 1016;
    constexpr int editorHeight = 574;
    constexpr float scale = 2.0f;

    juce::Image drawBackground();
}
