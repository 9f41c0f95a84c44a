#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace murkcoil::render
{
// A few seconds of dry stereo material that shows off a spring: plucked
// strings, a kick, a snare and a rim click, with gaps for the tail to ring.
// Deterministic: the same rate always gives the same samples.
juce::AudioBuffer<float> makeDemo (double sampleRate);
} // namespace murkcoil::render
