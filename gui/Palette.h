#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour and typeface of the editor and of its background picture.
namespace Palette
{
    inline const juce::Colour panelGrey    { 0xff666666 }; // picture field, LCD knob base disk
    inline const juce::Colour ringGrey     { 0xff555555 }; // scallop middle ring, unlit LCD segments
    inline const juce::Colour darkGrey     { 0xff444444 }; // scallop outer ring, title, knob faces
    inline const juce::Colour cream        { 0xfffeeec7 }; // pointers and value texts
    inline const juce::Colour artworkCream { 0xffffefc8 }; // picture labels, arcs, maker logo
    inline const juce::Colour teal         { 0xff639fab }; // picture bottom strip, title
    inline const juce::Colour logoCream    { 0xfffff9d0 }; // maker link at rest
    inline const juce::Colour logoHover    { 0xffffffff }; // maker link under the mouse
    inline const juce::Colour editorFill   { 0xff808080 }; // behind the picture

    // Text box of a knob.
    inline const juce::Colour boxClear     { 0x00ffffff };
    inline const juce::Colour boxText      { 0xff000000 };
    inline const juce::Colour boxHighlight { 0x80d3d3d3 };

    // DSEG14's digits fill its whole height and are wide; the number displays
    // are laid out for smaller, narrower digits (three must fit the mix knob).
    constexpr float lcdHeightFactor = 0.8f;
    constexpr float lcdWidthFactor = 0.8f;
}

// The embedded faces and picture; each call creates a new typeface object, so
// every component holds its own.
namespace Embedded
{
    juce::Typeface::Ptr boldTypeface();   // Carlito Bold: maker link, picture title and logo
    juce::Typeface::Ptr lightTypeface();  // Lato Light: text readout, picture labels
    juce::Typeface::Ptr lcdTypeface();    // DSEG14 Classic: number displays, text box

    const void* backgroundData();
    int backgroundSize();
}
