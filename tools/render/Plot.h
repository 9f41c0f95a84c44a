#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace murkcoil::render
{
// Draws the waveform of every channel and a spectrogram of their sum into a
// PNG. Reads the audio back from the reader so long renders need no copy in
// memory. Returns an empty string or a one-line error.
juce::String writePlot (juce::AudioFormatReader& audio, const juce::File& png, const juce::String& title);
} // namespace murkcoil::render
