// Whole-plug-in renders compared with renders stored in tests/golden/data.
// Any change to the sound (DSP, parameter mapping, processor, host loop)
// shows up here. When a change of sound is intended, rewrite the files with
//   MURKCOIL_REGENERATE_GOLDEN=1 <this test binary>
// or `make murkcoil_regenerate_golden`, listen to / plot them, and commit.

#include "RenderEngine.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using murkcoil::render::Settings;

// Length of the test signal in seconds: at 44100 Hz, lround (0.3 * 44100) gives 13230 frames, and
// at 48000 Hz it gives 14400 frames.
constexpr double seconds = 0.3;
// A tolerance of zero means the render must match the stored file bit for bit. Any change in
// rounding fails the test.
constexpr float tolerance = 0.0f;

// A fixed stereo test signal, built from plain arithmetic: a click and a
// decaying tone on each side (at different times and pitches), a short
// noise burst on the left, then silence for the tail.
juce::AudioBuffer<float> testSignal (double rate)
{
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    const double pitches[2] = { 330.0, 523.25 };
    // The right channel starts 0.02 s after the left: 882 frames later at 44100 Hz and 960 frames
    // later at 48000 Hz.
    const int onsets[2] = { 0, (int) (0.02 * rate) };
    for (int c = 0; c < 2; ++c)
    {
        // Recursive oscillator: y[k] = 2 cos(w) y[k-1] - y[k-2].
        const double k2 = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * pitches[c] / rate);
        // These are the starting states of the oscillator. The first output is k2 * 0 - (-0.5) =
        // 0.5, so the tone starts at 0.5 under an envelope of 1.
        double y1 = 0.0, y2 = -0.5, env = 1.0;
        // The envelope is multiplied by this factor once per sample. After 0.1 * rate samples
        // (4410 at 44100 Hz) it has reached 0.001.
        const double fall = std::pow (0.001, 1.0 / (0.1 * rate)); // -60 dB in 100 ms
        for (int i = onsets[c]; i < n; ++i)
        {
            const double y = k2 * y1 - y2;
            y2 = y1;
            y1 = y;
            b.setSample (c, i, (float) (y * env));
            env *= fall;
        }
        // The click is added on top of the tone's first sample, so that sample becomes 0.5 + 0.8 =
        // 1.3.
        b.addSample (c, onsets[c], 0.8f);
    }
    // This linear congruential generator has a fixed seed, and uint32 arithmetic wraps modulo
    // 2^32. The noise is therefore the same on every run and every platform, which the bit-exact
    // comparison needs.
    std::uint32_t state = 2024u;
    // The noise burst spans 0.05 s to 0.06 s, which is frames 2205 up to 2646 at 44100 Hz (441
    // frames).
    for (int i = (int) (0.05 * rate); i < (int) (0.06 * rate); ++i)
    {
        state = state * 1664525u + 1013904223u;
        // state >> 8 keeps 24 bits (0 to 16777215). Dividing by 8388608 maps that to [0, 2), and
        // after subtracting 1 and scaling by 0.4 the noise lies in [-0.4, 0.4).
        b.addSample (0, i, (float) (((double) (state >> 8) / 8388608.0 - 1.0) * 0.4));
    }
    return b;
}

struct Case
{
    // The name is part of the golden file's name and of the trace message. Renaming a case needs
    // its file to be rewritten.
    std::string name;
    Settings settings;
};

// Returns eleven cases: one for each of the seven dirt modes on the base settings, then four
// single changes. "dirt-off" is the base itself.
std::vector<Case> cases()
{
    Settings base;
    base.decayMs = 1200.0f;
    base.mixPercent = 60.0f;
    base.tone = 0.0f;
    base.preDelayMs = 0.0f;
    base.dirt = 0;

    std::vector<Case> all;
    const char* dirtNames[] = { "off", "low", "mid", "hi", "mpc", "c64", "wtf" };
    // The mode runs 0 to 6 and also indexes dirtNames, so the loop bound and the array must keep
    // the same length.
    for (int mode = 0; mode < 7; ++mode)
    {
        auto s = base;
        s.dirt = mode;
        all.push_back ({ std::string ("dirt-") + dirtNames[mode], s });
    }
    auto dark = base, bright = base, preDelay = base, kick = base;
    dark.tone = -100.0f;
    bright.tone = 100.0f;
    preDelay.preDelayMs = 90.0f;
    // The kick case also sets a seed and a full wet mix, so it differs from base in three fields,
    // not one.
    kick.kick = true;
    kick.seed = 77u;
    kick.mixPercent = 100.0f;
    all.push_back ({ "tone-dark", dark });
    all.push_back ({ "tone-bright", bright });
    all.push_back ({ "predelay", preDelay });
    all.push_back ({ "kick", kick });
    return all;
}

// Builds the path, for example <source>/tests/golden/data/44100-dirt-off.wav. When
// MURKCOIL_SOURCE_DIR is unset, the path is relative to the working directory.
juce::File goldenFile (int rate, const std::string& name)
{
    const char* root = std::getenv ("MURKCOIL_SOURCE_DIR");
    return juce::File (juce::String (root != nullptr ? root : "."))
        .getChildFile ("tests/golden/data")
        .getChildFile (juce::String (rate) + "-" + name + ".wav");
}

bool regenerating()
{
    const char* v = std::getenv ("MURKCOIL_REGENERATE_GOLDEN");
    // Only the exact text "1" turns regeneration on; "true", "yes" or an empty value leave the
    // test in comparison mode.
    return v != nullptr && std::string (v) == "1";
}

// On failure, returns an empty buffer and leaves rate untouched. The caller's 0.0 then fails the
// sample-rate assertion.
juce::AudioBuffer<float> readWav (const juce::File& f, double& rate)
{
    juce::WavAudioFormat wav;
    // The stream is handed to the reader; the true argument asks for it to be deleted if opening
    // fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
    juce::AudioBuffer<float> b;
    if (reader == nullptr)
        return b;
    b.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    rate = reader->sampleRate;
    return b;
}

void writeWav (const juce::File& f, const juce::AudioBuffer<float>& b, double rate)
{
    f.getParentDirectory().createDirectory();
    // JUCE's file output stream appends to an existing file, so the old render is deleted first.
    f.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = f.createOutputStream();
    ASSERT_NE (stream, nullptr) << f.getFullPathName();
    // Writes 2 channels at 32 bits, which JUCE's WAV writer stores as floats, so the values read
    // back exactly.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    // Ownership of the stream passes to the writer only once the writer exists. If creation
    // failed, the unique_ptr still frees the stream.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()));
}

class GoldenRender : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (GoldenRender, WholePlugInMatchesTheStoredRenders)
{
    const int rate = GetParam();
    const auto input = testSignal (rate);

    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name + " at " + std::to_string (rate) + " Hz");
        auto settings = c.settings;
        // The block size depends on the rate. It must be the same when regenerating and when
        // comparing.
        settings.blockSize = rate == 44100 ? 512 : 480;
        const auto out = murkcoil::render::renderBuffer (input, rate, settings, false);
        ASSERT_EQ (out.getNumSamples(), input.getNumSamples());

        const auto file = goldenFile (rate, c.name);
        if (regenerating())
        {
            writeWav (file, out, rate);
            std::printf ("rewrote %s\n", file.getFullPathName().toRawUTF8());
            // In regeneration mode the comparison and the silence check are both skipped for this
            // case.
            continue;
        }

        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName()
                                          << " is missing; create it with MURKCOIL_REGENERATE_GOLDEN=1";
        double storedRate = 0.0;
        const auto stored = readWav (file, storedRate);
        // The WAV header stores an integer rate, so an exact double comparison holds for 44100 and
        // 48000.
        ASSERT_EQ (storedRate, (double) rate);
        ASSERT_EQ (stored.getNumChannels(), 2);
        ASSERT_EQ (stored.getNumSamples(), out.getNumSamples());

        float worst = 0.0f;
        int worstAt = -1, worstChannel = -1;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                const float d = std::abs (out.getSample (ch, i) - stored.getSample (ch, i));
                // Any comparison with NaN is false, so a NaN difference enters this branch.
                if (! (d <= worst)) // also catches NaN
                {
                    // A NaN is recorded as infinity, so the EXPECT_LE below fails.
                    worst = std::isnan (d) ? INFINITY : d;
                    worstAt = i;
                    worstChannel = ch;
                }
            }
        EXPECT_LE (worst, tolerance) << "largest difference at " << (worstChannel == 0 ? "left" : "right") << " frame "
                                     << worstAt << ": now " << out.getSample (worstChannel, worstAt) << ", stored "
                                     << stored.getSample (worstChannel, worstAt);

        // A stored render of silence would compare equal to a broken plug-in
        // that outputs nothing: every case must actually sound.
        EXPECT_GT (out.getMagnitude (0, out.getNumSamples()), 0.01f);
    }
}

// The two rates, which also appear in the test names and as prefixes of the golden files.
INSTANTIATE_TEST_SUITE_P (Rates, GoldenRender, ::testing::Values (44100, 48000),
                          [] (const ::testing::TestParamInfo<int>& p) { return "At" + std::to_string (p.param); });

// The cases differ from each other: each setting changes the sound.
TEST (GoldenRenderCases, EverySettingChangesTheSound)
{
    // Renders every case at 44100 Hz with the block size left at its Settings default. It compares
    // all 55 pairs of the eleven cases.
    const auto input = testSignal (44100.0);
    std::vector<juce::AudioBuffer<float>> outs;
    const auto all = cases();
    for (const auto& c : all)
        outs.push_back (murkcoil::render::renderBuffer (input, 44100.0, c.settings, false));

    for (size_t a = 0; a < outs.size(); ++a)
        for (size_t b = a + 1; b < outs.size(); ++b)
        {
            float diff = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < outs[a].getNumSamples(); ++i)
                    diff = std::max (diff, std::abs (outs[a].getSample (ch, i) - outs[b].getSample (ch, i)));
            // Each pair's peak sample difference must exceed 1e-5, so no two settings may render
            // alike.
            EXPECT_GT (diff, 1e-5f) << all[a].name << " sounds the same as " << all[b].name;
        }
}
