/*
 * Checks a WAV or AIFF header against the file by walking its chunks directly, reads 64-bit float
 * WAV, counts the frames a FLAC stream really decodes to, and turns float samples into dithered
 * integers. readHeaderFacts identifies the container from its first 12 bytes and hands the stream
 * to walkWav or walkAiff, which fill one HeaderFacts with the format, the sample data's offset,
 * the size the header claims and the size the file can supply, or an error. makeFloat64WavReader
 * relies on those facts having a nonzero bytesPerFrame. TpdfQuantiser keeps its random state
 * between calls, so consecutive pieces continue one dither sequence.
 */
#include "AudioFiles.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace murkcoil::render
{
namespace
{
// Field readers for both byte orders: RIFF stores little-endian, AIFF big-endian; the top byte is
// widened before the 24-bit shift so a byte of 0x80 or more cannot land in an int's sign bit.
std::uint32_t le32 (const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((std::uint32_t) p[3] << 24); }
std::uint64_t le64 (const std::uint8_t* p) { return le32 (p) | ((std::uint64_t) le32 (p + 4) << 32); }
std::uint16_t le16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }
std::uint32_t be32 (const std::uint8_t* p) { return ((std::uint32_t) p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
std::uint16_t be16 (const std::uint8_t* p) { return (std::uint16_t) ((p[0] << 8) | p[1]); }

// AIFF keeps its rate as an 80-bit extended float.
double extended80 (const std::uint8_t* p)
{
    // The top bit of the first byte is the sign and the other 15 bits the biased exponent; the
    // 64-bit mantissa has an explicit integer bit, so the value is mantissa × 2^(exponent − 16383
    // − 63). Example: 44100 Hz is stored as exponent 16398 and mantissa 0xAC44 << 48, giving
    // 0xAC44 × 2^48 × 2^−48 = 44100.
    const int exponent = ((p[0] & 0x7f) << 8) | p[1];
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    const double v = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -v : v;
}

// True only if the seek works and all n bytes arrive, so a chunk header cut off by the end of the
// file stops the walk rather than using stale bytes.
bool readAt (juce::FileInputStream& in, std::int64_t pos, std::uint8_t* dest, int n)
{
    return in.setPosition (pos) && in.read (dest, n) == n;
}

// Bytes outside printable ASCII become '?' and trailing spaces are trimmed, so 'fmt ' is shown as
// 'fmt'.
juce::String chunkName (const std::uint8_t* p)
{
    juce::String s;
    for (int i = 0; i < 4; ++i)
        s << (p[i] >= 32 && p[i] < 127 ? (char) p[i] : '?');
    return "'" + s.trimEnd() + "'";
}

// Chunks start after the 12-byte RIFF header, each an 8-byte ID and size followed by a body padded
// to even length. The walk returns at the first data chunk, so only chunks before it are read; a
// format chunk placed after the data is reported as an error.
void walkWav (juce::FileInputStream& in, std::int64_t size, HeaderFacts& f)
{
    bool haveFormat = false;
    std::int64_t bigDataSize = -1; // RF64 keeps sizes past 4 GB in its 'ds64' chunk
    std::uint8_t h[40];
    for (std::int64_t pos = 12; pos + 8 <= size;)
    {
        if (! readAt (in, pos, h, 8))
            break;
        const std::int64_t body = pos + 8;
        std::int64_t length = le32 (h + 4);
        if (std::memcmp (h, "data", 4) == 0)
        {
            // RF64 writes 0xFFFFFFFF as the 32-bit data size and keeps the real one in ds64; with
            // no ds64 seen earlier the placeholder stays as the claim.
            if (length == 0xffffffff && bigDataSize >= 0)
                length = bigDataSize;
            if (! haveFormat)
                f.error = "its data comes before its format chunk";
            f.dataStart = body;
            f.claimedBytes = length;
            // Example: a claim of 1,000,000 bytes starting at offset 44 in a 500,044-byte file
            // gives foundBytes 500,000.
            f.foundBytes = std::min (length, size - body);
            return;
        }
        // Only the data chunk may be cut short: a header chunk that is cannot
        // be read at all.
        if (body + length > size)
        {
            f.error = "its " + chunkName (h) + " chunk claims " + juce::String (length) + " bytes, past the end of the file";
            return;
        }
        // The ds64 body holds the RIFF size, then the data size at offset 8; the cap at 2^62 keeps
        // later offset sums inside a signed 64-bit value.
        if (std::memcmp (h, "ds64", 4) == 0 && length >= 16 && readAt (in, body, h, 16))
            bigDataSize = (std::int64_t) std::min<std::uint64_t> (le64 (h + 8), (std::uint64_t) 1 << 62);
        if (std::memcmp (h, "fmt ", 4) == 0)
        {
            // Reads the 16 basic bytes, or up to 26 so the extensible layout's sub-format at
            // offset 24 is reached.
            if (length < 16 || ! readAt (in, body, h, (int) std::min<std::int64_t> (length, 26)))
            {
                f.error = "its format chunk is too short";
                return;
            }
            // Tag 3 marks IEEE float samples; 0xFFFE marks the extensible layout.
            int tag = le16 (h);
            if (tag == 0xfffe && length >= 26)
                tag = le16 (h + 24); // the sub-format GUID starts with the plain tag
            f.channels = le16 (h + 2);
            f.rate = le32 (h + 4);
            f.bits = le16 (h + 14);
            f.isFloat = tag == 3;
            haveFormat = true;
        }
        // Steps past the body and its pad byte: a 3-byte chunk at 12 is followed by the next chunk
        // at 12 + 8 + 3 + 1 = 24.
        pos = body + length + (length & 1);
    }
    // Reached when the end of the file, or an unreadable chunk header, comes before any data
    // chunk.
    f.error = "it has no data chunk";
}

// Same walk as walkWav but big-endian, and it does not stop at the sound chunk, since COMM may
// follow SSND. compressedForm is set for AIFC, whose COMM adds a compression type that identifies
// float samples.
void walkAiff (juce::FileInputStream& in, std::int64_t size, HeaderFacts& f, bool compressedForm)
{
    bool haveFormat = false;
    std::int64_t commFrames = 0;
    std::uint8_t h[26];
    for (std::int64_t pos = 12; pos + 8 <= size;)
    {
        if (! readAt (in, pos, h, 8))
            break;
        const std::int64_t body = pos + 8, length = be32 (h + 4);
        if (std::memcmp (h, "SSND", 4) == 0)
        {
            // SSND's body starts with a 4-byte offset and a 4-byte block size; samples begin
            // offset bytes after those 8.
            if (length < 8 || ! readAt (in, body, h, 4))
            {
                f.error = "its sound chunk is too short";
                return;
            }
            f.dataStart = body + 8 + be32 (h);
            // Example: SSND body at 54, length 1008, offset 0: samples start at 62 and the claim
            // is 1000 bytes.
            f.claimedBytes = std::max<std::int64_t> (0, length - 8 - be32 (h));
            if (body + length > size)
                break; // the common lie: the rest of the file is the sound
        }
        else if (body + length > size)
        {
            f.error = "its " + chunkName (h) + " chunk claims " + juce::String (length) + " bytes, past the end of the file";
            return;
        }
        else if (std::memcmp (h, "COMM", 4) == 0)
        {
            // COMM holds channels, frame count, bits and the 80-bit rate in 18 bytes; AIFC's
            // four-byte compression type follows and is read when the chunk is long enough.
            if (length < 18 || ! readAt (in, body, h, compressedForm && length >= 22 ? 22 : 18))
            {
                f.error = "its format chunk is too short";
                return;
            }
            f.channels = be16 (h);
            commFrames = be32 (h + 2);
            f.bits = be16 (h + 6);
            f.rate = extended80 (h + 8);
            if (compressedForm && length >= 22)
                f.isFloat = std::memcmp (h + 18, "fl32", 4) == 0 || std::memcmp (h + 18, "FL32", 4) == 0
                            || std::memcmp (h + 18, "fl64", 4) == 0 || std::memcmp (h + 18, "FL64", 4) == 0;
            haveFormat = true;
        }
        pos = body + length + (length & 1);
    }
    // dataStart stays 0 only if no SSND was seen, since any sound chunk's samples start well past
    // the 12-byte form header.
    if (f.dataStart == 0)
    {
        f.error = "it has no sound chunk";
        return;
    }
    if (! haveFormat)
    {
        f.error = "it has no format chunk";
        return;
    }
    // The framework plays the shorter of the frame count and the sound chunk.
    if (f.bytesPerFrame() > 0)
        f.claimedBytes = std::min (f.claimedBytes, commFrames * f.bytesPerFrame());
    // The clamp gives 0 when dataStart lies past the end of the file, and never more than the
    // claim.
    f.foundBytes = std::clamp<std::int64_t> (size - f.dataStart, 0, f.claimedBytes);
}
} // namespace

// Returns the default facts, with known false, when the file cannot be opened, is under 12 bytes,
// or is neither RIFF/RF64 WAVE nor FORM AIFF/AIFC; callers then use the framework's readers alone.
HeaderFacts readHeaderFacts (const juce::File& file)
{
    HeaderFacts f;
    juce::FileInputStream in (file);
    std::uint8_t h[12];
    if (! in.openedOk() || in.read (h, 12) != 12)
        return f;
    const auto size = in.getTotalLength();
    if ((std::memcmp (h, "RIFF", 4) == 0 || std::memcmp (h, "RF64", 4) == 0) && std::memcmp (h + 8, "WAVE", 4) == 0)
        f.known = f.wav = true, walkWav (in, size, f);
    else if (std::memcmp (h, "FORM", 4) == 0 && (std::memcmp (h + 8, "AIFF", 4) == 0 || std::memcmp (h + 8, "AIFC", 4) == 0))
        f.known = true, walkAiff (in, size, f, std::memcmp (h + 8, "AIFC", 4) == 0);
    return f;
}

namespace
{
// Reads interleaved doubles straight from the data chunk and narrows them to float; because
// usesFloatingPointData is set, the int destination buffers actually receive floats.
class Float64WavReader final : public juce::AudioFormatReader
{
public:
    Float64WavReader (juce::InputStream* in, const HeaderFacts& f) : AudioFormatReader (in, "WAV file"), dataStart (f.dataStart)
    {
        sampleRate = f.rate;
        bitsPerSample = 64;
        numChannels = (unsigned) f.channels;
        usesFloatingPointData = true;
        // Length comes from foundBytes, so only whole frames the file holds are read: 1,000,004
        // bytes of stereo 64-bit data at 16 bytes a frame give 62,500 frames, the 4-byte remainder
        // dropped.
        lengthInSamples = f.foundBytes / f.bytesPerFrame();
    }

    bool readSamples (int* const* dest, int numDest, int destOffset, juce::int64 start, int numSamples) override
    {
        // Zeroes the part of the request past lengthInSamples and shrinks numSamples to what is
        // left.
        clearSamplesBeyondAvailableLength (dest, numDest, destOffset, start, numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;
        const auto channels = (int) numChannels;
        scratch.resize ((size_t) numSamples * (size_t) channels);
        // Frame start lies start × channels × 8 bytes into the sample data.
        if (! input->setPosition (dataStart + start * channels * 8))
            return false;
        const auto bytes = (int) scratch.size() * 8;
        if (input->read (scratch.data(), bytes) != bytes)
            return false;
        for (int c = 0; c < numDest; ++c)
        {
            if (dest[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (dest[c]) + destOffset;
            // Destination channels past the file's own reuse its last channel, so a mono file
            // fills both sides.
            const int from = std::min (c, channels - 1);
            for (int i = 0; i < numSamples; ++i)
                out[i] = (float) scratch[(size_t) (i * channels + from)];
        }
        return true;
    }

private:
    std::int64_t dataStart;
    std::vector<double> scratch;
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> makeFloat64WavReader (const juce::File& file, const HeaderFacts& facts)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return nullptr;
    // The reader takes ownership of the stream; null comes back only when the file cannot be
    // opened.
    return std::make_unique<Float64WavReader> (stream.release(), facts);
}

// Decodes the whole stream, summing each decoded frame's block size in the write callback instead
// of trusting the total in the stream header; decode errors are ignored, so the count stops where
// decoding does.
std::int64_t countFlacFrames (const juce::File& file)
{
    struct Count
    {
        static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
        {
            *static_cast<std::int64_t*> (data) += frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
    };
    std::unique_ptr<FLAC__StreamDecoder, void (*) (FLAC__StreamDecoder*)> decoder (FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);
    std::int64_t frames = 0;
    if (decoder == nullptr
        || FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), Count::write, nullptr, Count::error, &frames)
               != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return -1;
    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    FLAC__stream_decoder_finish (decoder.get());
    return frames;
}

// Scales to the integer range, adds the difference of two uniform values (triangular, one LSB each
// side), rounds by floor after +0.5, clamps and left-justifies. Example at 16 bits: scale 32768,
// top 32767, shift 16; input 0.5 with dither 0.3 gives floor(16384.8) = 16384, stored as 16384 <<
// 16. Non-finite input is treated as 0 before dithering.
void TpdfQuantiser::quantise (const float* in, int* out, int n)
{
    const double scale = std::ldexp (1.0, bits - 1);
    const double top = scale - 1.0;
    const int shift = 32 - bits;
    for (int i = 0; i < n; ++i)
    {
        const double dither = (double) rng.nextFloat() - (double) rng.nextFloat();
        const double x = std::isfinite (in[i]) ? (double) in[i] : 0.0;
        const double q = std::floor (x * scale + dither + 0.5);
        // Shifting through uint32 keeps the left shift of a negative sample well defined.
        out[i] = (int) ((std::uint32_t) (int) std::clamp (q, -scale, top) << shift);
    }
}
} // namespace murkcoil::render
