// murkcoil-render, driven as a user would: the real binary, real files.

#include "MurkCoilPresets.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Passed to posix_spawn so the renderer inherits this test's environment.
extern char** environ;

namespace
{
namespace fs = std::filesystem;

// Outcome of one run: exitCode stays -1 unless the child was started, waited for and exited
// normally; out and err hold the stdout and stderr files as read afterwards.
struct Result
{
    int exitCode = -1;
    std::string out, err;
};

std::string slurp (const fs::path& p)
{
    // A file that cannot be opened reads as an empty string, so a missing log gives "" rather than
    // an error.
    std::ifstream in (p);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Debug builds of JUCE announce their version on stderr at start-up; that
// banner is not the tool's output.
std::vector<std::string> messageLines (const std::string& text)
{
    // Splits on newlines and drops each line that starts with "JUCE v", so "JUCE v...\nerror\n"
    // gives {"error"}. A final newline adds no empty line, because the loop stops once start
    // reaches the end.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        const auto end = text.find ('\n', start);
        const auto line = text.substr (start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind ("JUCE v", 0) != 0)
            lines.push_back (line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Runs the renderer as a child process with stdin from /dev/null and with stdout and stderr sent
// to the files "out" and "err" in the log folder. Construction starts the child and wait()
// collects it; pid is public so a test can signal the child in between.
class Spawned
{
public:
    Spawned (const std::vector<std::string>& args, const fs::path& logDir) : logs (logDir)
    {
        // A cross build's renderer runs under the emulator that runs this test.
        std::vector<std::string> all;
        // posix_spawn does not search PATH, so the emulator and the renderer must both be given as
        // paths; an empty variable counts as unset.
        if (const char* emulator = std::getenv ("MURKCOIL_TEST_EMULATOR"); emulator != nullptr && *emulator != 0)
            all.push_back (emulator);
        all.push_back (MURKCOIL_RENDER_BINARY);
        all.insert (all.end(), args.begin(), args.end());
        // argv points into the strings held by all, which stays alive until the spawn returns; the
        // list ends with the null pointer that exec expects.
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        // O_TRUNC gives each run logs of its own even though a test reuses the folder for many
        // runs.
        posix_spawn_file_actions_addopen (&actions, 1, (logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, (logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        // A failed spawn leaves pid at -1, which wait() turns into exitCode -1 with whatever the
        // logs hold.
        if (rc != 0)
            pid = -1;
    }

    Result wait()
    {
        Result r;
        int status = 0;
        // A child ended by a signal does not count as exited, so exitCode stays -1 in that case.
        if (pid > 0 && waitpid (pid, &status, 0) == pid && WIFEXITED (status))
            r.exitCode = WEXITSTATUS (status);
        // The logs are read only after the child is gone, so they hold everything it wrote.
        r.out = slurp (logs / "out");
        r.err = slurp (logs / "err");
        return r;
    }

    pid_t pid = -1;

private:
    fs::path logs;
};

// What readAudio found; when the file cannot be read, every field keeps its zero default and the
// buffer is empty.
struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    unsigned bits = 0;
    bool isFloat = false;
    juce::String format;
};

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // An unknown or broken file gives a null reader, and with it an empty result.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio a;
    if (reader == nullptr)
        return a;
    a.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&a.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    a.rate = reader->sampleRate;
    a.bits = reader->bitsPerSample;
    a.isFloat = reader->usesFloatingPointData;
    a.format = reader->getFormatName();
    return a;
}

// A decaying noisy chord: every sample different, no long silences.
juce::AudioBuffer<float> testSignal (int channels, int frames, double rate)
{
    // Channel c is a sine at 220 + 110·c Hz (220 and 330 Hz for stereo) at 0.3, plus uniform noise
    // at 0.2, all under exp(-3t): the peak never exceeds 0.5, and at t = 1 s the envelope is about
    // 0.05.
    juce::AudioBuffer<float> b (channels, frames);
    // The seed is fixed, so two calls with the same sizes give identical samples and renders can
    // be compared across runs.
    juce::Random rng (42);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double env = std::exp (-3.0 * t);
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, (float) (env * (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * t)
                                                + 0.2 * (rng.nextDouble() * 2.0 - 1.0))));
    }
    return b;
}

void writeAudio (const juce::File& file, const juce::String& kind, int bits, const juce::AudioBuffer<float>& audio, double rate)
{
    std::unique_ptr<juce::AudioFormat> format;
    // Any kind other than wav, flac or ogg is written as AIFF.
    if (kind == "wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (kind == "flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (kind == "ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        format = std::make_unique<juce::AiffAudioFormat>();
    // Deleted first because a JUCE file output stream appends to a file that already exists.
    file.deleteFile();
    auto stream = file.createOutputStream();
    // ASSERT in a void helper returns only from the helper; the calling test goes on, already
    // marked as failed.
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << kind << " " << bits;
    // Released only once the writer exists, because the writer then owns and deletes the stream;
    // if the writer cannot be made, the unique_ptr still frees it.
    stream.release();
    // The writer is destroyed when the helper returns, which finishes the file before any renderer
    // reads it.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

float peakOf (const juce::AudioBuffer<float>& b, int start, int end)
{
    // Largest absolute sample over frames [start, end) of every channel; an empty range gives 0.
    float peak = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < end; ++i)
            peak = std::max (peak, std::abs (b.getSample (c, i)));
    return peak;
}

int firstAbove (const juce::AudioBuffer<float>& b, float level)
{
    // Scans frame by frame, so the result is the first frame in which any channel exceeds level,
    // or -1 if none does.
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < b.getNumChannels(); ++c)
            if (std::abs (b.getSample (c, i)) > level)
                return i;
    return -1;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Bitwise comparison: +0 and -0 differ, and any rounding difference, however small, counts as
    // a difference.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// A WAV file byte by byte, for what the framework's writer cannot or will not
// write: 64-bit float, impossible formats, a data size that lies.
std::string rawWav (int tag, int channels, std::uint32_t rate, int bits, const std::string& payload,
                    std::optional<std::uint32_t> claimedDataBytes = std::nullopt, std::optional<std::uint64_t> rf64DataBytes = std::nullopt)
{
    // Appends v's lowest byte first, for as many bytes as asked.
    auto le = [] (std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s += (char) ((v >> (8 * i)) & 0xff);
    };
    // For example, 2 channels of 16 bits give 4 bytes per frame and a byte rate of 44100 × 4 =
    // 176400; 12 bits give 2 × 12 / 8 = 3 bytes per frame.
    const auto frameBytes = (std::uint32_t) (channels * bits / 8);
    std::string fmt;
    le (fmt, (std::uint32_t) tag, 2), le (fmt, (std::uint32_t) channels, 2), le (fmt, rate, 4);
    le (fmt, rate * frameBytes, 4), le (fmt, frameBytes, 2), le (fmt, (std::uint32_t) bits, 2);
    std::string body = "WAVE";
    // With rf64DataBytes set, a ds64 chunk carries the 64-bit data size split into low and high 32
    // bits, and the data chunk's own size is forced to 0xffffffff.
    if (rf64DataBytes)
    {
        body += "ds64";
        le (body, 28, 4);
        le (body, 0xffffffff, 4), le (body, 0, 4); // the RIFF size: not checked
        le (body, (std::uint32_t) *rf64DataBytes, 4), le (body, (std::uint32_t) (*rf64DataBytes >> 32), 4);
        le (body, 0, 4), le (body, 0, 4), le (body, 0, 4);
        claimedDataBytes = 0xffffffff;
    }
    body += "fmt ";
    le (body, (std::uint32_t) fmt.size(), 4);
    body += fmt + "data";
    // claimedDataBytes, when given, replaces the real payload size, so the header can claim more
    // than actually follows.
    le (body, claimedDataBytes.value_or ((std::uint32_t) payload.size()), 4);
    body += payload;
    std::string file = rf64DataBytes ? "RF64" : "RIFF";
    // The outer size is the body's byte count, written only after the body is complete.
    le (file, (std::uint32_t) body.size(), 4);
    return file + body;
}

template <typename Sample>
std::string interleaved (const juce::AudioBuffer<float>& b)
{
    // Frames in order, with their channels side by side; each float is cast to Sample, so integer
    // types drop the fraction, and the value's bytes are copied as the machine stores them.
    std::string bytes;
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            const auto v = (Sample) b.getSample (c, i);
            bytes.append (reinterpret_cast<const char*> (&v), sizeof v);
        }
    return bytes;
}

std::uint64_t hashOf (const fs::path& p)
{
    // FNV-1a over the file's bytes, enough to tell whether a file changed between two reads.
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const char c : slurp (p))
        h = (h ^ (unsigned char) c) * 1099511628211ull;
    return h;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

class RenderCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One folder per process and test name, so tests run in parallel processes never share
        // files; remove_all clears anything an earlier run left behind.
        root = fs::temp_directory_path() / ("murkcoil-render-test-" + std::to_string (getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (root);
        fs::create_directories (root / "work");
        // Logs get their own folder so that listing() of work never sees them.
        fs::create_directories (root / "logs");
    }
    void TearDown() override { fs::remove_all (root); }

    juce::File file (const std::string& name) const { return juce::File ((root / "work" / name).string()); }
    std::string path (const std::string& name) const { return (root / "work" / name).string(); }

    // Blocks until the renderer exits.
    Result run (const std::vector<std::string>& args) { return Spawned (args, root / "logs").wait(); }

    // Every entry of the work folder, hidden ones (temporary files) included.
    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator (root / "work"))
            names.insert (e.path().filename().string());
        return names;
    }

    fs::path root;
};
} // namespace

TEST_F (RenderCli, RejectsBadInvocationsWithOneLineAndLeavesNoFile)
{
    // A valid stereo input, plus one input for each way a file can be refused: three channels, a
    // 4000 Hz rate, text, an empty file and a folder.
    const auto signal = testSignal (2, 2000, 44100.0);
    writeAudio (file ("in.wav"), "wav", 16, signal, 44100.0);
    writeAudio (file ("three.wav"), "wav", 16, testSignal (3, 500, 44100.0), 44100.0);
    writeAudio (file ("slow.wav"), "wav", 16, signal, 4000.0);
    file ("text.wav").replaceWithText ("this is not audio\n");
    file ("empty.aiff").create();
    file ("folder.wav").createDirectory();

    const auto in = path ("in.wav"), out = path ("out.wav");
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
        int exitCode;
    };
    // Exit code 1 is expected for problems with the files named and 2 for problems with the
    // command line itself.
    const std::vector<Case> cases {
        // files
        { { path ("missing.wav"), out }, "does not exist", 1 },
        { { path ("folder.wav"), out }, "is a folder", 1 },
        { { path ("text.wav"), out }, "is not an audio file that can be read", 1 },
        { { path ("empty.aiff"), out }, "is not an audio file that can be read", 1 },
        { { path ("three.wav"), out }, "has 3 channels; supported are mono and stereo", 1 },
        { { path ("slow.wav"), out }, "supported are 8000 to 384000 Hz", 1 },
        { { in, path ("no/such/folder/out.wav") }, "does not exist", 1 },
        { { in, path ("out.mp3") }, "OUTPUT must be a .wav or .flac file", 2 },
        { { in, path ("out.flac"), "--bits", "32" }, "FLAC is written at 16 or 24 bits, not 32", 2 },
        { { in, out, "--format", "flac" }, "--format flac needs a .flac OUTPUT", 2 },
        { { in, out, "--format", "mp3" }, "--format must be wav or flac", 2 },
        { { in, out, "--bits", "20" }, "--bits must be 16, 24 or 32", 2 },
        { { in, out, "--jobs", "2" }, "--jobs applies only to --out-dir", 2 },
        { { in, "--out-dir", path ("d"), "--jobs", "0" }, "--jobs must be between 1 and 256", 2 },
        { { in, "--out-dir", path ("d"), "--plot", path ("p.png") }, "--out-dir renders input files", 2 },
        { { in, out, "--plot", path ("plot.jpg") }, "--plot must be a .png file", 2 },
        // arguments
        { { in }, "expected INPUT and OUTPUT.wav files", 2 },
        { { "--impulse", in, out }, "expected one OUTPUT.wav file", 2 },
        { { in, out, "--wet", "40" }, "unknown option --wet", 2 },
        { { in, out, "--kick=1" }, "--kick takes no value", 2 },
        { { in, out, "--decay" }, "--decay needs a value", 2 },
        { { in, out, "--decay", "long" }, "--decay needs a number between 0 and 5000 ms", 2 },
        { { in, out, "--decay", "nan" }, "--decay needs a number between 0 and 5000 ms", 2 },
        // ranges: each message names the valid range
        { { in, out, "--decay", "5001" }, "--decay must be between 0 and 5000 ms", 2 },
        { { in, out, "--tone", "-101" }, "--tone must be between -100 and 100", 2 },
        { { in, out, "--mix=100.5" }, "--mix must be between 0 and 100 %", 2 },
        { { in, out, "--predelay", "-1" }, "--predelay must be between 0 and 1000 ms", 2 },
        { { in, out, "--dirt", "LOUD" }, "--dirt must be one of OFF, LOW, MID, HI+, MPC, C64, WTF", 2 },
        { { in, out, "--dirt", "7" }, "--dirt must be one of", 2 },
        { { in, out, "--block", "0" }, "--block must be between 1 and 65536 samples", 2 },
        { { in, out, "--block", "12.5" }, "--block must be a whole number", 2 },
        { { in, out, "--seed", "-3" }, "--seed must be between 0 and 4294967295", 2 },
        { { "--impulse", "--rate", "7999", out }, "--rate must be between 8000 and 384000 Hz", 2 },
        { { in, out, "--rate", "48000" }, "--rate applies only to --impulse and --generate-demo", 2 },
        { { in, out, "--preset", "Surf" }, "no factory preset 'Surf'; --list-presets shows them", 2 },
        { { in, out, "--preset" }, "--preset needs a value", 2 },
        { { "--list-presets", out }, "--list-presets takes no files", 2 },
    };

    // Taken after the inputs exist, so any file a refused run creates, whether output or
    // temporary, shows as a difference.
    const auto before = listing();
    for (const auto& c : cases)
    {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        SCOPED_TRACE (shown);

        const auto r = run (c.args);
        EXPECT_EQ (r.exitCode, c.exitCode);
        const auto lines = messageLines (r.err);
        // Exactly one message line, starting with the tool's name, and nothing at all on stdout.
        ASSERT_EQ (lines.size(), 1u) << r.err;
        EXPECT_EQ (lines[0].rfind ("murkcoil-render: ", 0), 0u) << lines[0];
        EXPECT_NE (lines[0].find (c.message), std::string::npos) << lines[0];
        EXPECT_EQ (r.out, "");
        EXPECT_EQ (listing(), before) << "a file was left behind";
    }
}

TEST_F (RenderCli, RoundTripsEveryInputFormatUnchangedAtMixZero)
{
    struct Case
    {
        const char* kind;
        int bits, channels;
        double rate;
    };
    const Case cases[] = {
        { "wav", 16, 1, 44100.0 }, { "wav", 24, 2, 48000.0 }, { "wav", 32, 2, 96000.0 },
        { "aiff", 16, 2, 22050.0 }, { "aiff", 24, 1, 32000.0 },
    };

    for (const auto& c : cases)
    {
        // Names such as in-wav16.wav or in-aiff24.aiff, so the trace shows which case failed.
        const auto inName = std::string ("in-") + c.kind + std::to_string (c.bits) + (c.kind == std::string ("wav") ? ".wav" : ".aiff");
        SCOPED_TRACE (inName + ", " + std::to_string (c.channels) + " ch, " + std::to_string ((int) c.rate) + " Hz");
        // At 44100 Hz this is 13230 + 77 = 13307 frames.
        const int frames = (int) (0.3 * c.rate) + 77; // not a whole number of blocks
        writeAudio (file (inName), c.kind, c.bits, testSignal (c.channels, frames, c.rate), c.rate);
        const auto input = readAudio (file (inName));
        ASSERT_EQ (input.samples.getNumSamples(), frames);
        // The framework writes 32-bit WAV as float and 16 and 24 bits as integers; this confirms
        // the input is what the case says.
        ASSERT_EQ (input.isFloat, c.bits == 32);

        const auto r = run ({ path (inName), path ("out.wav"), "--mix", "0" });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_NE (r.out.find ("wrote " + path ("out.wav")), std::string::npos) << r.out;

        const auto out = readAudio (file ("out.wav"));
        EXPECT_EQ (out.format, "WAV file");
        // Whatever the input, the default output is 32-bit float WAV at the input's rate.
        EXPECT_EQ (out.bits, 32u);
        EXPECT_TRUE (out.isFloat);
        EXPECT_EQ (out.rate, c.rate);
        ASSERT_EQ (out.samples.getNumChannels(), 2) << "mono feeds both sides of the stereo reverb";
        // At least a quarter second of tail follows the input even when the render is fully dry.
        ASSERT_GE (out.samples.getNumSamples(), frames + (int) (0.25 * c.rate));

        // At mix 0 every output sample must equal the input's exactly; min (ch, channels - 1) maps
        // both output sides to channel 0 for a mono input.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ (out.samples.getSample (ch, i), input.samples.getSample (std::min (ch, c.channels - 1), i))
                    << "channel " << ch << ", frame " << i;
        EXPECT_EQ (peakOf (out.samples, frames, out.samples.getNumSamples()), 0.0f) << "a dry render has a silent tail";

        // No temporary file may remain after a successful render.
        EXPECT_EQ (listing(), (std::set<std::string> { inName, "out.wav" })) << "only the input and the output";
        file (inName).deleteFile();
        file ("out.wav").deleteFile();
    }
}

TEST_F (RenderCli, WetRenderRingsOnAfterTheInputAndStopsWhenQuiet)
{
    const double rate = 44100.0;
    const int frames = 22050;
    writeAudio (file ("in.wav"), "wav", 24, testSignal (2, frames, rate), rate);

    const auto r = run ({ path ("in.wav"), path ("out.wav"), "--decay", "800", "--mix", "100" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto out = readAudio (file ("out.wav")).samples;
    const int n = out.getNumSamples();

    // Decay 800 ms: the tail is longer than the minimum and shorter than the
    // cap (1.5 decay times + 1 s), and it ends below -90 dBFS.
    EXPECT_GT (n, frames + (int) (0.6 * rate));
    // For 800 ms of decay the cap is 1.5 × 0.8 + 1 = 2.2 s after the input, plus 512 frames of
    // slack.
    EXPECT_LE (n, frames + (int) (2.2 * rate) + 512);
    // The first 0.2 s after the input must still ring above 1e-3.
    EXPECT_GT (peakOf (out, frames, frames + (int) (0.2 * rate)), 1e-3f);
    // 3.17e-5 lies just above -90 dBFS (10^(-90/20) ≈ 3.16e-5) and is checked over the last 0.1 s.
    EXPECT_LT (peakOf (out, n - (int) (0.1 * rate), n), 3.17e-5f);

    bool differs = false;
    for (int i = 0; i < n; ++i)
    {
        // Every sample must be finite, and at least one frame must differ between left and right.
        ASSERT_TRUE (std::isfinite (out.getSample (0, i)) && std::isfinite (out.getSample (1, i)));
        differs = differs || out.getSample (0, i) != out.getSample (1, i);
    }
    EXPECT_TRUE (differs) << "left and right reverbs differ";

    // Without the tail, the same samples, cut at the input's end.
    const auto r2 = run ({ path ("in.wav"), path ("cut.wav"), "--decay", "800", "--mix", "100", "--no-tail" });
    ASSERT_EQ (r2.exitCode, 0) << r2.err;
    const auto cut = readAudio (file ("cut.wav")).samples;
    // --no-tail stops at exactly the input's length.
    ASSERT_EQ (cut.getNumSamples(), frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (cut.getSample (ch, i), out.getSample (ch, i)) << ch << " " << i;
}

TEST_F (RenderCli, HostBlockSizeDoesNotChangeTheSound)
{
    writeAudio (file ("in.wav"), "wav", 16, testSignal (2, 9000, 48000.0), 48000.0);
    // These settings bring in dirt, tone, kick noise and pre-delay, with a fixed seed so every run
    // should give the same samples.
    const std::vector<std::string> common { path ("in.wav"), "--dirt", "WTF", "--tone", "60", "--kick", "--seed", "9", "--predelay", "30" };

    juce::AudioBuffer<float> reference;
    // The first block size's render becomes the reference; 37 and 4096 do not divide the 9000
    // input frames, so blocks end at uneven points.
    for (const char* block : { "512", "1", "37", "4096" })
    {
        SCOPED_TRACE (std::string ("block ") + block);
        auto args = common;
        args.insert (args.end(), { path ("out.wav"), "--block", block });
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        auto out = readAudio (file ("out.wav")).samples;
        if (reference.getNumSamples() == 0)
            reference = out;
        else
        {
            // The tail stops on a block boundary: compare the common length.
            const int n = std::min (out.getNumSamples(), reference.getNumSamples());
            // Whatever the tail lengths, the compared span covers at least the whole input.
            ASSERT_GE (n, 9000);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (out.getSample (ch, i), reference.getSample (ch, i)) << ch << " " << i;
        }
    }
}

TEST_F (RenderCli, OptionsReachTheParameterTreeInRealUnits)
{
    writeAudio (file ("in.wav"), "wav", 16, testSignal (1, 1000, 44100.0), 44100.0);
    // Each case's settings string is the summary the tool prints on stdout, found between "(" and
    // ";".
    const struct
    {
        std::vector<std::string> options;
        std::string settings;
    } cases[] = {
        { {}, "decay 2500 ms, tone 0, mix 50 %, predelay 0 ms, dirt OFF" },
        { { "--decay", "3000", "--tone", "-20", "--mix", "40", "--predelay", "120", "--dirt", "MID", "--kick" },
          "decay 3000 ms, tone -20, mix 40 %, predelay 120 ms, dirt MID, kick" },
        { { "--decay=5000", "--tone=100", "--mix=37.4", "--predelay=1000", "--dirt=hi+" },
          "decay 5000 ms, tone 100, mix 37 %, predelay 1000 ms, dirt HI+" },
        { { "--decay", "0", "--tone", "-100", "--dirt", "4" }, "decay 0 ms, tone -100, mix 50 %, predelay 0 ms, dirt MPC" },
    };
    // Options left out print their defaults; the third case shows mix 37.4 snapped to 37 and dirt
    // "hi+" read as HI+, and the fourth gives dirt as step 4, MPC.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.settings);
        auto args = c.options;
        // Options come before the files here and after them elsewhere; both orders are accepted.
        args.insert (args.end(), { path ("in.wav"), path ("out.wav"), "--no-tail" });
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_NE (r.out.find ("(" + c.settings + ";"), std::string::npos) << r.out;
    }
}

TEST_F (RenderCli, PresetsSetTheirValuesAndLaterOptionsWin)
{
    // --list-presets prints each factory name on its own line, in table order, and nothing else.
    const auto listed = run ({ "--list-presets" });
    ASSERT_EQ (listed.exitCode, 0) << listed.err;
    std::string names;
    for (const auto& preset : murkcoil::presets::factory)
        names += std::string (preset.name) + "\n";
    EXPECT_EQ (listed.out, names);

    writeAudio (file ("in.wav"), "wav", 24, testSignal (2, 6000, 48000.0), 48000.0);
    const std::vector<std::string> common { path ("in.wav"), "--no-tail", "--seed", "5" };
    // Indexed like parameterIds; index 3 is a flag without a value and is handled apart below.
    const char* const options[] = { "--decay", "--tone", "--mix", "--kick", "--dirt", "--predelay" };
    for (const auto& preset : murkcoil::presets::factory)
    {
        SCOPED_TRACE (preset.name);
        ASSERT_STREQ (murkcoil::presets::parameterIds[3], "kickId");
        std::vector<std::string> explicitArgs = common;
        for (int i = 0; i < 6; ++i)
        {
            // Each value is passed as its integer part.
            const auto value = std::to_string ((int) preset.values[i]);
            if (i == 3)
            {
                if (preset.values[i] > 0.0f)
                    explicitArgs.push_back ("--kick");
            }
            else
                explicitArgs.insert (explicitArgs.end(), { options[i], value });
        }
        explicitArgs.push_back (path ("explicit.wav"));
        auto presetArgs = common;
        presetArgs.insert (presetArgs.end(), { "--preset", preset.name, path ("preset.wav") });

        const auto a = run (explicitArgs), b = run (presetArgs);
        ASSERT_EQ (a.exitCode, 0) << a.err;
        ASSERT_EQ (b.exitCode, 0) << b.err;
        // Compared from the first "(" onward, so the output file names, which differ, are left
        // out.
        EXPECT_EQ (a.out.substr (a.out.find ('(')), b.out.substr (b.out.find ('(')));
        // A preset must give the same samples, bit for bit, as its values spelled out.
        EXPECT_TRUE (identical (readAudio (file ("explicit.wav")).samples, readAudio (file ("preset.wav")).samples));
    }

    // Later options override the preset; earlier ones are overridden by it.
    const auto& preset = murkcoil::presets::factory[0];
    ASSERT_EQ (preset.values[3], 0.0f) << "the check below expects a preset without the kick";
    // --mix 7 comes before the preset and is overridden by it; --dirt and --tone come after and
    // win, so decay, mix and predelay are the preset's.
    const auto r = run ({ "--mix", "7", "--preset", preset.name, "--dirt", "MID", "--tone", "5", path ("in.wav"), path ("out.wav"), "--no-tail" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto expected = "(decay " + std::to_string ((int) preset.values[0]) + " ms, tone 5, mix " + std::to_string ((int) preset.values[2])
                          + " %, predelay " + std::to_string ((int) preset.values[5]) + " ms, dirt MID;";
    EXPECT_NE (r.out.find (expected), std::string::npos) << r.out;
}

TEST_F (RenderCli, ImpulseModeRendersTheImpulseResponse)
{
    // Fully dry, the response is the impulse itself.
    auto r = run ({ "--impulse", "--rate", "44100", "--mix", "0", path ("dry.wav") });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto dry = readAudio (file ("dry.wav"));
    EXPECT_EQ (dry.rate, 44100.0);
    ASSERT_EQ (dry.samples.getNumChannels(), 2);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Dry, the first frame holds the unit impulse on both sides and every other frame is
        // silent.
        EXPECT_EQ (dry.samples.getSample (ch, 0), 1.0f);
        EXPECT_EQ (peakOf (dry.samples, 1, dry.samples.getNumSamples()), 0.0f);
    }

    // Wet, at another rate: a stereo response with a tail, and the
    // pre-delay moves its onset by that time.
    int onset[2] = {};
    // Two wet runs, without and with 250 ms of pre-delay; their onsets must differ by 0.25 × 96000
    // = 24000 frames, give or take 960 frames (10 ms).
    for (int k = 0; k < 2; ++k)
    {
        const auto name = "wet" + std::to_string (k) + ".wav";
        r = run ({ "--impulse", "--rate", "96000", "--mix", "100", "--decay", "600", "--predelay", k == 0 ? "0" : "250", path (name) });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_NE (r.out.find ("impulse response"), std::string::npos);
        const auto wet = readAudio (file (name));
        EXPECT_EQ (wet.rate, 96000.0);
        ASSERT_EQ (wet.samples.getNumChannels(), 2);
        EXPECT_GT (wet.samples.getNumSamples(), (int) (0.5 * 96000));
        EXPECT_GT (peakOf (wet.samples, 0, wet.samples.getNumSamples()), 1e-3f);
        EXPECT_LT (std::abs (wet.samples.getSample (0, 0)), 1e-6f) << "no dry impulse at mix 100";
        // The onset is the first frame above 1e-6 on either side.
        onset[k] = firstAbove (wet.samples, 1e-6f);
        ASSERT_GT (onset[k], 0);
    }
    // The modulated delays sit at another phase when the delayed impulse
    // arrives, which moves the onset by a few milliseconds at most.
    EXPECT_NEAR (onset[1] - onset[0], (int) (0.25 * 96000), (int) (0.01 * 96000));

    // --generate-demo shares the --rate option.
    r = run ({ "--generate-demo", "--rate", "22050", path ("demo.wav") });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // The rate comes from --rate rather than the 48 kHz default.
    EXPECT_EQ (readAudio (file ("demo.wav")).rate, 22050.0);
}

TEST_F (RenderCli, KickNoiseIsReproducibleOnlyWithTheSameSeed)
{
    // Impulse renders with the kick and 300 ms of decay; only the seed varies between calls.
    auto render = [this] (const std::string& name, const std::string& seed) {
        const auto r = run ({ "--impulse", "--mix", "100", "--kick", "--seed", seed, "--decay", "300", path (name) });
        EXPECT_EQ (r.exitCode, 0) << r.err;
        return readAudio (file (name)).samples;
    };
    const auto a = render ("a.wav", "1"), b = render ("b.wav", "1"), c = render ("c.wav", "2");
    EXPECT_GT (peakOf (a, 0, a.getNumSamples()), 0.01f);
    // The same seed gives bit-identical files, and another seed gives different samples.
    EXPECT_TRUE (identical (a, b));
    EXPECT_FALSE (identical (a, c));
}

TEST_F (RenderCli, DemoAndPlotArePictureAndSoundOfTheRender)
{
    auto r = run ({ "--generate-demo", path ("dry.wav") });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto demo = readAudio (file ("dry.wav"));
    // Without --rate the demo is 48 kHz stereo, loud enough (peak above 0.2) but below full scale.
    EXPECT_EQ (demo.rate, 48000.0);
    ASSERT_EQ (demo.samples.getNumChannels(), 2);
    const float peak = peakOf (demo.samples, 0, demo.samples.getNumSamples());
    EXPECT_GT (peak, 0.2f);
    EXPECT_LT (peak, 1.0f) << "no clipping";

    // The demo then serves as input for a default render with a plot.
    r = run ({ path ("dry.wav"), path ("wet.wav"), "--plot", path ("wet.png") });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.out.find ("wrote " + path ("wet.png")), std::string::npos) << r.out;
    const auto image = juce::ImageFileFormat::loadFrom (file ("wet.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1400);
    EXPECT_EQ (image.getHeight(), 860);

    // Something was drawn in the waveform and the spectrogram areas.
    std::set<juce::uint32> colours;
    // A coarse grid inside the 1400 × 860 picture, every 7th row from 40 and every 11th column
    // from 80; more than 50 distinct colours there means content was drawn rather than a blank
    // background.
    for (int y = 40; y < 820; y += 7)
        for (int x = 80; x < 1300; x += 11)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 50u);
    // Only the two sounds and the picture remain.
    EXPECT_EQ (listing(), (std::set<std::string> { "dry.wav", "wet.wav", "wet.png" }));
}

TEST_F (RenderCli, InterruptedRenderLeavesNoOutput)
{
    // Twenty minutes of mono audio: long enough to be caught mid-render.
    const double rate = 8000.0;
    {
        // One minute at 8000 Hz, written twenty times: 20 × 60 × 8000 = 9,600,000 frames.
        juce::AudioBuffer<float> minute = testSignal (1, (int) (60 * rate), rate);
        auto stream = file ("long.wav").createOutputStream();
        juce::WavAudioFormat wav;
        // The writer is destroyed at the end of this block, which finishes the file before the
        // renderer starts.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), rate, 1, 16, {}, 0));
        for (int m = 0; m < 20; ++m)
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (minute, 0, minute.getNumSamples()));
    }

    Spawned child ({ path ("long.wav"), path ("out.wav") }, root / "logs");
    ASSERT_GT (child.pid, 0);
    // Polls every 5 ms, for at most 20 s, for the hidden ".out.wav.part-" file that shows writing
    // is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    bool writing = false;
    while (! writing && std::chrono::steady_clock::now() < deadline)
    {
        for (const auto& name : listing())
            writing = writing || name.rfind (".out.wav.part-", 0) == 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ASSERT_TRUE (writing) << "the render never started writing";
    // SIGINT arrives mid-write; the tool must then remove its temporary file and produce no
    // out.wav.
    kill (child.pid, SIGINT);

    const auto r = child.wait();
    // 130 counts only as a normal exit, so the tool must catch the interrupt and exit with that
    // code itself; being killed by the signal would leave -1.
    EXPECT_EQ (r.exitCode, 130);
    const auto lines = messageLines (r.err);
    ASSERT_EQ (lines.size(), 1u) << r.err;
    EXPECT_NE (lines[0].find ("interrupted"), std::string::npos);
    EXPECT_EQ (listing(), (std::set<std::string> { "long.wav" }));
}

TEST_F (RenderCli, ReadsEveryDepthAndContainerAndBelievesNoHeader)
{
    const double rate = 44100.0;
    const int frames = 4410;
    const auto stereo = testSignal (2, frames, rate), mono = testSignal (1, frames, rate);
    // Three non-finite samples, NaN, +inf and -inf, in different channels and frames; the tool
    // must report all 3 and still write only finite output.
    auto withBadSamples = stereo;
    withBadSamples.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    withBadSamples.setSample (1, 200, std::numeric_limits<float>::infinity());
    withBadSamples.setSample (0, 300, -std::numeric_limits<float>::infinity());
    // 16-bit PCM bytes of the stereo signal at 4 bytes per frame, so its first 4000 bytes are 1000
    // frames.
    const auto pcm16 = interleaved<std::int16_t> ([&] {
        auto b = stereo;
        b.applyGain (32767.0f);
        return b;
    }());

    // frames is -1 for a refused file, in which case no output may exist.
    struct Case
    {
        std::string name;
        std::function<void (const juce::File&)> make;
        int exitCode;
        std::string message; // on stderr; "" for none
        int frames;          // rendered, without the tail
        bool fewer = false;  // fewer than that: what a cut-short file still decodes
    };
    // Cases written through the framework's writer; each lambda keeps its own copy of the audio.
    const auto framework = [&] (const char* kind, int bits, const juce::AudioBuffer<float>& audio) {
        return [=] (const juce::File& f) { writeAudio (f, kind, bits, audio, rate); };
    };
    // Cases written as exact bytes.
    const auto raw = [] (std::string bytes) {
        return [=] (const juce::File& f) { f.replaceWithData (bytes.data(), bytes.size()); };
    };
    // liar.wav claims 2,000,000,000 bytes, at 4 per frame 500,000,000 frames or 11337.87 s at
    // 44100 Hz, against the 1000 frames present; liar64 claims 40,000,000,000 bytes,
    // 10,000,000,000 frames. cut-in-header keeps 30 bytes: the 20 of RIFF, WAVE and the fmt
    // chunk's tag and size leave only 10 of its claimed 16.
    const std::vector<Case> cases {
        { "pcm8.wav", framework ("wav", 8, mono), 0, "", frames },
        { "pcm16.wav", framework ("wav", 16, stereo), 0, "", frames },
        { "pcm24.wav", framework ("wav", 24, mono), 0, "", frames },
        { "pcm32.wav", raw (rawWav (1, 2, 44100, 32, interleaved<std::int32_t> ([&] {
              // The framework writes 32-bit WAV as float, so 32-bit integer PCM is built here by
              // hand.
              auto b = stereo;
              b.applyGain (2147483520.0f);
              return b;
          }()))), 0, "", frames },
        { "float32.wav", framework ("wav", 32, stereo), 0, "", frames },
        { "float64.wav", raw (rawWav (3, 2, 44100, 64, interleaved<double> (stereo))), 0, "", frames },
        { "pcm16.aiff", framework ("aiff", 16, stereo), 0, "", frames },
        { "pcm24.aiff", framework ("aiff", 24, mono), 0, "", frames },
        { "pcm16.flac", framework ("flac", 16, mono), 0, "", frames },
        { "pcm24.flac", framework ("flac", 24, stereo), 0, "", frames },
        { "vorbis.ogg", framework ("ogg", 16, stereo), 0, "", frames },
        // 4 KB claiming 2 GB: what is there, and a word about the rest.
        { "liar.wav", raw (rawWav (1, 2, 44100, 16, pcm16.substr (0, 4000), 2000000000u)), 0,
          "the header claims 500000000 frames (11337.87 s), the file holds 1000 (0.02 s)", 1000 },
        { "liar64.wav", raw (rawWav (1, 2, 44100, 16, pcm16.substr (0, 4000), std::nullopt, 40000000000ull)), 0,
          "the header claims 10000000000 frames", 1000 },
        { "cut-short.flac", [&] (const juce::File& f) {
              // 44100 frames (1.00 s) of FLAC cut to half its bytes: the header still claims every
              // frame, while the output must come out shorter.
              writeAudio (f, "flac", 16, testSignal (2, 10 * frames, rate), rate);
              juce::MemoryBlock bytes;
              f.loadFileAsData (bytes);
              f.replaceWithData (bytes.getData(), bytes.getSize() / 2);
          }, 0, "the header claims 44100 frames (1.00 s), the file holds", 10 * frames, true },
        { "bad-samples.wav", framework ("wav", 32, withBadSamples), 0, "3 input samples were NaN or infinite", frames },
        { "cut-in-header.wav", raw (rawWav (1, 2, 44100, 16, pcm16).substr (0, 30)), 1,
          "has a header that cannot be true: its 'fmt' chunk claims 16 bytes, past the end of the file", -1 },
        { "no-data.wav", raw (rawWav (1, 2, 44100, 16, "", 0u)), 1, "holds no audio", -1 },
        { "rate0.wav", raw (rawWav (1, 2, 0, 16, pcm16)), 1, "is at 0 Hz; supported are 8000 to 384000 Hz", -1 },
        { "ch64.wav", raw (rawWav (1, 64, 44100, 16, pcm16)), 1, "has 64 channels; supported are mono and stereo", -1 },
        { "bits12.wav", raw (rawWav (1, 2, 44100, 12, pcm16)), 1, "has a header that cannot be true: 12-bit samples", -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.make (file (c.name));
        // --no-tail makes the output's length equal to the decoded input's length.
        const auto r = run ({ path (c.name), path ("out.wav"), "--no-tail" });
        EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
        // No framework assertion may fire on any of these files.
        EXPECT_EQ (r.err.find ("JUCE Assertion failure"), std::string::npos) << r.err;
        const auto lines = messageLines (r.err);
        if (c.message.empty())
            EXPECT_TRUE (lines.empty()) << r.err;
        else
        {
            ASSERT_EQ (lines.size(), 1u) << r.err;
            EXPECT_NE (lines[0].find (c.message), std::string::npos) << lines[0];
        }
        // A refused file leaves no output; an accepted one gives exactly the expected frame count
        // (or fewer, for the cut-short file), finite samples and audible sound.
        if (c.frames < 0)
            EXPECT_FALSE (file ("out.wav").exists());
        else
        {
            const auto out = readAudio (file ("out.wav"));
            if (c.fewer)
                EXPECT_LT (out.samples.getNumSamples(), c.frames);
            else
                EXPECT_EQ (out.samples.getNumSamples(), c.frames);
            EXPECT_TRUE (allFinite (out.samples));
            EXPECT_GT (peakOf (out.samples, 0, out.samples.getNumSamples()), 0.01f) << "the input's sound came through";
        }
        // Both files are removed so the next case starts from an empty folder.
        file (c.name).deleteFile();
        file ("out.wav").deleteFile();
    }
}

TEST_F (RenderCli, IntegerOutputIsTheFloatRenderWithinItsDitheredLsb)
{
    const double rate = 48000.0;
    writeAudio (file ("in.wav"), "wav", 24, testSignal (2, 24000, rate), rate);
    // A fixed seed, so the float and integer renders share the same kick noise and differ only by
    // the conversion.
    const std::vector<std::string> common { path ("in.wav"), "--decay", "600", "--seed", "3" };
    auto render = [&] (const std::string& name, std::vector<std::string> extra) {
        auto args = common;
        args.push_back (path (name));
        args.insert (args.end(), extra.begin(), extra.end());
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        return readAudio (file (name));
    };
    // The default output, 32-bit float WAV, serves as the reference.
    const auto reference = render ("float.wav", {});
    ASSERT_GT (reference.samples.getNumSamples(), 24000);

    // out24.flac has no --bits, so FLAC must default to 24 bits; named.wav asks for the format by
    // name.
    const struct
    {
        std::string name;
        std::vector<std::string> options;
        unsigned bits;
        juce::String format;
    } cases[] = {
        { "out16.wav", { "--bits", "16" }, 16, "WAV file" },
        { "out24.wav", { "--bits", "24" }, 24, "WAV file" },
        { "out16.flac", { "--bits", "16" }, 16, "FLAC file" },
        { "out24.flac", {}, 24, "FLAC file" },
        { "named.wav", { "--format", "wav", "--bits", "16" }, 16, "WAV file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = render (c.name, c.options);
        EXPECT_EQ (out.format, c.format);
        EXPECT_EQ (out.bits, c.bits);
        EXPECT_FALSE (out.isFloat);
        ASSERT_EQ (out.samples.getNumSamples(), reference.samples.getNumSamples());

        // Rounding plus triangular dither of one LSB each side: never more
        // than 1.5 LSB off, and about 0.5 LSB RMS (plain rounding gives 0.29).
        const double lsb = std::ldexp (1.0, 1 - (int) c.bits);
        double worst = 0.0, sumSquares = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.samples.getNumSamples(); ++i)
            {
                const double e = ((double) out.samples.getSample (ch, i) - reference.samples.getSample (ch, i)) / lsb;
                worst = std::max (worst, std::abs (e));
                sumSquares += e * e;
            }
        // RMS over both channels: rounding error has a variance of 1/12 LSB² and triangular dither
        // 1/6, which add up to 1/4, an RMS of 0.5.
        const double rms = std::sqrt (sumSquares / (2.0 * out.samples.getNumSamples()));
        EXPECT_LE (worst, 1.5 + 1e-3);
        EXPECT_NEAR (rms, 0.5, 0.08);
    }
}

TEST_F (RenderCli, RefusesToWriteOverItsInput)
{
    writeAudio (file ("take.wav"), "wav", 16, testSignal (2, 3000, 44100.0), 44100.0);
    // A symlink to the input, so the same file can be reached by two names.
    fs::create_symlink (root / "work" / "take.wav", root / "work" / "link.wav");
    const auto before = hashOf (root / "work" / "take.wav");
    const auto names = listing();

    // Same path, a link in either direction, and a path with a "." component; each one names the
    // input and must be refused.
    const std::vector<std::vector<std::string>> cases {
        { path ("take.wav"), path ("take.wav") },
        { path ("take.wav"), path ("link.wav") },
        { path ("link.wav"), path ("take.wav") },
        { path ("take.wav"), (root / "work" / "." / "take.wav").string() },
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args[0] + " -> " + args[1]);
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 1);
        const auto lines = messageLines (r.err);
        ASSERT_EQ (lines.size(), 1u) << r.err;
        EXPECT_NE (lines[0].find ("is the input file; refusing to overwrite it"), std::string::npos) << lines[0];
        // The input's bytes, the link and the folder's contents must all be untouched.
        EXPECT_EQ (hashOf (root / "work" / "take.wav"), before);
        EXPECT_TRUE (fs::is_symlink (root / "work" / "link.wav"));
        EXPECT_EQ (listing(), names);
    }
}

TEST_F (RenderCli, BatchMatchesSingleRunsAndNamesTheFilesThatFailed)
{
    writeAudio (file ("a.wav"), "wav", 16, testSignal (1, 5000, 44100.0), 44100.0);
    writeAudio (file ("b.aiff"), "aiff", 24, testSignal (2, 7000, 48000.0), 48000.0);
    writeAudio (file ("c.flac"), "flac", 16, testSignal (2, 6000, 32000.0), 32000.0);
    file ("broken.wav").replaceWithText ("not audio at all\n");
    // A fixed seed and fixed bits, so batch and single runs can be compared byte for byte.
    const std::vector<std::string> settings { "--decay", "400", "--kick", "--seed", "8", "--bits", "24" };
    const char* const good[] = { "a", "b", "c" };

    // With one job and with two, the outputs must match the single runs.
    for (const char* jobs : { "1", "2" })
    {
        SCOPED_TRACE (std::string ("--jobs ") + jobs);
        // Cleared so each pass starts without the previous pass's outputs.
        fs::remove_all (root / "work" / "out");
        auto args = settings;
        args.insert (args.end(), { path ("a.wav"), path ("broken.wav"), path ("b.aiff"), path ("c.flac"),
                                   "--out-dir", path ("out"), "--jobs", jobs });
        const auto r = run (args);
        // One failed input makes the whole batch exit 1, yet the other three are still written.
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err.find ("JUCE Assertion failure"), std::string::npos) << r.err;
        const auto lines = messageLines (r.err);
        ASSERT_FALSE (lines.empty());
        EXPECT_NE (lines.back().find ("1 of 4 files failed: broken.wav"), std::string::npos) << r.err;
        EXPECT_NE (r.err.find ("broken.wav' is not an audio file"), std::string::npos) << r.err;

        std::set<std::string> written;
        for (const auto& e : fs::directory_iterator (root / "work" / "out"))
            written.insert (e.path().filename().string());
        // Each output takes its input's stem plus .wav, whatever the input's container.
        EXPECT_EQ (written, (std::set<std::string> { "a.wav", "b.wav", "c.wav" })) << "no temporary or broken output left";

        for (const char* name : good)
        {
            std::string input;
            // Finds the input whose stem matches, e.g. b.aiff for b.
            for (const auto& e : fs::directory_iterator (root / "work"))
                if (e.path().stem() == name)
                    input = e.path().string();
            auto single = settings;
            single.insert (single.end(), { input, path (std::string ("single-") + name + ".wav") });
            const auto s = run (single);
            ASSERT_EQ (s.exitCode, 0) << s.err;
            // Byte-identical files, so a batch gives each file the same settings and seed as a
            // single run does.
            EXPECT_EQ (slurp (root / "work" / "out" / (std::string (name) + ".wav")),
                       slurp (root / "work" / (std::string ("single-") + name + ".wav")))
                << name << ": a batch's render differs from the single run's";
        }
    }

    // Two inputs with one name would overwrite each other's render.
    file ("sub").createDirectory();
    writeAudio (file ("sub/a.aiff"), "aiff", 16, testSignal (1, 1000, 44100.0), 44100.0);
    // a.wav and sub/a.aiff would both become out2/a.wav, which is refused as a usage error with
    // exit 2.
    const auto clash = run ({ path ("a.wav"), path ("sub/a.aiff"), "--out-dir", path ("out2") });
    EXPECT_EQ (clash.exitCode, 2);
    EXPECT_NE (clash.err.find ("would both be written to a.wav"), std::string::npos) << clash.err;
}
