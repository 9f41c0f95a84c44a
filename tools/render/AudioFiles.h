#pragma once

// What the renderer reads and writes beyond the framework's own readers and
// writers: a check of what a WAV or AIFF header claims against the bytes the
// file really holds, 64-bit float WAV, and TPDF-dithered integer output.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace murkcoil::render
{
// Where a WAV or AIFF file's sample data starts and how long its header says
// it is, read from the chunks themselves.
struct HeaderFacts
{
    bool known = false;     // a RIFF/WAVE or FORM/AIFF file whose chunks could be walked
    bool wav = false;       // little-endian samples (RIFF), as opposed to AIFF
    juce::String error;     // the header cannot be true (set only when known)
    int channels = 0, bits = 0;
    bool isFloat = false;
    double rate = 0.0;
    std::int64_t dataStart = 0, claimedBytes = 0, foundBytes = 0;
    int bytesPerFrame() const { return channels * (bits / 8); }
};

HeaderFacts readHeaderFacts (const juce::File& file);

// The frames a FLAC file really holds, decoded to its end: its stream header
// may promise more (a copy cut short), and the framework's reader fills the
// rest with silence. -1 if it cannot be decoded at all.
std::int64_t countFlacFrames (const juce::File& file);

// 64-bit float WAV, which the framework's reader refuses.
std::unique_ptr<juce::AudioFormatReader> makeFloat64WavReader (const juce::File& file, const HeaderFacts& facts);

// Float to integer with triangular dither of one LSB each side; seeded, so
// the same render always gives the same bytes.
class TpdfQuantiser
{
public:
    TpdfQuantiser (int bitsPerSample, std::int64_t seed) : bits (bitsPerSample), rng (seed) {}

    // Left-justified 32-bit integers, as AudioFormatWriter::write takes them.
    void quantise (const float* in, int* out, int n);

private:
    int bits;
    juce::Random rng;
};
} // namespace murkcoil::render
