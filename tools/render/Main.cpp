// murkcoil-render: runs audio files through the MurkCoil processor offline.

#include "AudioFiles.h"
#include "DemoSignal.h"
#include "Plot.h"
#include "RenderEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so every worker inherits this process's environment.
extern char** environ;

using namespace murkcoil::render;
namespace parameters = murkcoil::parameters;

namespace
{
// usage() places the parameter option lines between this text and usageTail.
const char* const usageHead = R"(usage:
  murkcoil-render [options] INPUT OUTPUT.wav     render an audio file (or OUTPUT.flac)
  murkcoil-render [options] INPUT... --out-dir DIR
                                                 render many files, in parallel
  murkcoil-render --impulse [options] OUTPUT.wav render the impulse response
  murkcoil-render --generate-demo OUTPUT.wav     write the dry demo material
  murkcoil-render --list-presets                 print the factory presets' names

Reads WAV (8/16/24/32-bit integer, 32/64-bit float), AIFF, FLAC and Ogg
Vorbis, mono or stereo. Writes stereo at the input's rate, with the reverb
tail rendered after the input ends (until below -90 dBFS): 32-bit float WAV
unless told otherwise; 16/24-bit output is TPDF-dithered. A header that
claims more audio than the file holds renders what is there, with a warning.
The input is never overwritten; output appears under its name only when done.

options (real units; unset parameters keep the plug-in's defaults):
  --preset NAME    the six values of a factory preset; options after it override them
)";

const char* const usageTail = R"(  --kick           fire one kick (noise burst) at the start
  --seed N         seed of the kick noise, 0 to 4294967295 (reproducible renders)
  --block N        host block size, 1 to 65536         (default 512)
  --rate HZ        sample rate for --impulse and --generate-demo, 8000 to 384000 (default 48000)
  --format F       wav or flac                         (default: OUTPUT's extension)
  --bits N         16, 24 or 32 (float, WAV only)      (default 32 for WAV, 24 for FLAC)
  --out-dir DIR    render each INPUT to DIR, named after it (one worker per file)
  --jobs N         files rendered at once with --out-dir (default: the cores)
  --plot FILE.png  also draw the output's waveform and spectrogram
  --no-tail        stop at the end of the input
  --quiet          print nothing on success
  -h, --help       show this text
)";

// The parameter options' lines, with their ranges and defaults from the
// plug-in's table.
juce::String usage()
{
    // Pads the option to 17 columns and the text to 36, so the default columns line up.
    auto line = [] (const juce::String& option, const juce::String& text, const juce::String& byDefault) {
        return "  " + option.paddedRight (' ', 17) + (text + " ").paddedRight (' ', 36) + "(default " + byDefault + ")\n";
    };
    juce::String text = usageHead;
    for (const auto& p : numericParams())
        text << line (juce::String ("--") + p.option + " " + p.metavar,
                      juce::String (p.description) + ", " + juce::String ((int) p.minimum) + " to "
                          + juce::String ((int) p.maximum) + p.unit,
                      juce::String ((int) p.defaultValue));
    // The last dirt mode is taken off so the list reads 'a, b or c'.
    auto texts = dirtTexts();
    const auto last = texts[texts.size() - 1];
    texts.remove (texts.size() - 1);
    const auto& dirt = parameters::get (parameters::dirt);
    text << line ("--dirt MODE", texts.joinIntoString (", ") + " or " + last,
                  parameters::dirtTexts[(int) dirt.defaultValue]);
    return text + usageTail;
}

// 130 is the usual shell status for a run ended by SIGINT (128 + 2).
constexpr int exitUsage = 2, exitFailure = 1, exitInterrupted = 130;
// Frames read from and written to the files at a time.
constexpr int ioPieceFrames = 65536;

// One-line failure, carrying its exit code.
struct Failure
{
    juce::String message;
    int code = exitFailure;
};

// Failures are thrown rather than exiting, so destructors on the way to main delete unfinished
// files and clear the progress bar.
[[noreturn]] void fail (const juce::String& message, int code = exitFailure) { throw Failure { message, code }; }
[[noreturn]] void usageError (const juce::String& message) { fail (message + " (see murkcoil-render --help)", exitUsage); }

// The handler only sets this flag; the work checks it at points where stopping leaves nothing
// half-written.
std::atomic<bool> interrupted { false };
extern "C" void onSignal (int) { interrupted = true; }

struct Options
{
    Settings settings;
    bool impulse = false, generateDemo = false, tail = true, quiet = false, help = false, listPresets = false;
    std::optional<double> rate;
    juce::String plot, format, outDir;
    std::optional<int> bits, jobs;
    juce::StringArray files;
    juce::StringArray perFileArgs; // every option but --out-dir and --jobs, for batch workers
};

// strtod must consume the whole trimmed text, so '12dB', empty text and an overflowing '1e999' are
// all refused.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod (s.toRawUTF8(), &end);
    if (end == nullptr || *end != '\0' || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

double rangedNumber (const juce::String& option, const juce::String& text, double lo, double hi, const char* unit, bool whole)
{
    // Bounds are printed as integers, e.g. 'between 1 and 65536 samples'.
    const auto range = juce::String ((juce::int64) lo) + " and " + juce::String ((juce::int64) hi) + unit;
    const auto v = parseNumber (text);
    if (! v)
        usageError ("--" + option + " needs a number between " + range + ", not '" + text + "'");
    if (*v < lo || *v > hi)
        usageError ("--" + option + " must be between " + range);
    if (whole && *v != std::floor (*v))
        usageError ("--" + option + " must be a whole number between " + range);
    return *v;
}

int parseDirt (const juce::String& text)
{
    const auto texts = dirtTexts();
    // A mode name matches case-sensitively first; otherwise a whole number inside the parameter's
    // range is taken as the index.
    const int index = texts.indexOf (text.trim(), true);
    if (index >= 0)
        return index;
    const auto& dirt = parameters::get (parameters::dirt);
    if (const auto v = parseNumber (text); v && *v >= dirt.start && *v <= dirt.end && *v == std::floor (*v))
        return (int) *v;
    usageError ("--dirt must be one of " + texts.joinIntoString (", ") + " (or " + juce::String ((int) dirt.start)
                + " to " + juce::String ((int) dirt.end) + "), not '" + text + "'");
}

// One pass in order, so later options override earlier ones, which lets options after --preset
// override it. Both '--opt value' and '--opt=value' work, and flags refuse an inline value. Each
// option's tokens are also copied to perFileArgs, except --out-dir, --jobs and files, so batch
// workers get the same settings.
Options parseArguments (const juce::StringArray& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i)
    {
        const int first = i;
        bool perFile = true;
        juce::String arg = args[i], value;
        bool hasInlineValue = false;
        // Only arguments starting with '--' split at '=': '--block=256' gives arg '--block' and
        // value '256'.
        if (arg.startsWith ("--") && arg.contains ("="))
        {
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }
        auto takeValue = [&]() -> juce::String {
            if (hasInlineValue)
                return value;
            if (i + 1 >= args.size())
                usageError (arg + " needs a value");
            // Consumes the next argument, advancing i so the outer loop skips it.
            return args[++i];
        };
        auto noValue = [&] {
            if (hasInlineValue)
                usageError (arg + " takes no value");
        };

        const auto name = arg.substring (2);
        if (arg == "-h" || arg == "--help")
            o.help = true;
        else if (arg == "--kick")
            noValue(), o.settings.kick = true;
        else if (arg == "--impulse")
            noValue(), o.impulse = true;
        else if (arg == "--generate-demo")
            noValue(), o.generateDemo = true;
        else if (arg == "--no-tail")
            noValue(), o.tail = false;
        else if (arg == "--quiet")
            noValue(), o.quiet = true;
        else if (arg == "--list-presets")
            noValue(), o.listPresets = true;
        else if (arg == "--preset")
        {
            const auto preset = takeValue();
            if (! applyPreset (o.settings, preset))
                usageError ("no factory preset '" + preset + "'; --list-presets shows them");
        }
        else if (auto* slot = o.settings.slotFor (name); slot != nullptr && arg.startsWith ("--"))
        {
            for (const auto& param : numericParams())
                if (name == param.option)
                    *slot = (float) rangedNumber (name, takeValue(), param.minimum, param.maximum, param.unit, false);
        }
        else if (arg == "--dirt")
            o.settings.dirt = parseDirt (takeValue());
        else if (arg == "--block")
            o.settings.blockSize = (int) rangedNumber ("block", takeValue(), 1, 65536, " samples", true);
        else if (arg == "--seed")
            o.settings.seed = (std::uint32_t) rangedNumber ("seed", takeValue(), 0, 4294967295.0, "", true);
        else if (arg == "--rate")
            o.rate = rangedNumber ("rate", takeValue(), 8000, 384000, " Hz", false);
        else if (arg == "--plot")
            o.plot = takeValue();
        else if (arg == "--format")
        {
            o.format = takeValue().trim().toLowerCase();
            if (o.format != "wav" && o.format != "flac")
                usageError ("--format must be wav or flac, not '" + o.format + "'");
        }
        else if (arg == "--bits")
        {
            const auto text = takeValue().trim();
            if (text != "16" && text != "24" && text != "32")
                usageError ("--bits must be 16, 24 or 32, not '" + text + "'");
            o.bits = text.getIntValue();
        }
        else if (arg == "--out-dir")
            o.outDir = takeValue(), perFile = false;
        else if (arg == "--jobs")
            o.jobs = (int) rangedNumber ("jobs", takeValue(), 1, 256, "", true), perFile = false;
        else if (arg.startsWith ("-") && arg.length() > 1)
            usageError ("unknown option " + arg);
        else
            o.files.add (arg), perFile = false;

        // Copies the option and any separate value, e.g. '--block' then '256'.
        if (perFile)
            for (int k = first; k <= i; ++k)
                o.perFileArgs.add (args[k]);
    }
    return o;
}

// Writes go to a hidden sibling first and are renamed into place only when
// complete; anything left over on failure or interruption is removed.
class PendingFile
{
public:
    // The temp name carries the process ID, so parallel workers writing into one folder never
    // share a name, and runBatch can rebuild a killed worker's leftover name from its pid.
    explicit PendingFile (const juce::File& target)
        : finalFile (target),
          temp (tempFor (target, (int) getpid()))
    {
    }
    ~PendingFile()
    {
        if (! committed)
            temp.deleteFile();
    }
    const juce::File& file() const { return temp; }
    static juce::File tempFor (const juce::File& target, int pid)
    {
        // Example: 'out.wav' written by pid 4321 goes first to '.out.wav.part-4321' beside it.
        return target.getSiblingFile ("." + target.getFileName() + ".part-" + juce::String (pid));
    }
    void commit()
    {
        // If the move fails, committed stays false and the destructor still deletes the temp file.
        if (! temp.moveFileTo (finalFile))
            fail ("cannot move the finished file into place at '" + finalFile.getFullPathName() + "'");
        committed = true;
    }

private:
    juce::File finalFile, temp;
    bool committed = false;
};

juce::File resolve (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// A progress bar on stderr, only on a terminal and only once a render has
// taken long enough to be worth watching.
class Progress
{
public:
    // Off with --quiet and whenever stderr is not a terminal, where the '\r' redraws would fill a
    // log.
    explicit Progress (bool enabled) : on (enabled && isatty (STDERR_FILENO)) {}
    ~Progress() { clear(); }

    void update (std::int64_t done, std::int64_t total, const char* phase)
    {
        if (! on)
            return;
        const auto now = clock::now();
        // Nothing is drawn in the first 300 ms, and redraws come at most every 100 ms.
        if (now - start < std::chrono::milliseconds (300) || now - last < std::chrono::milliseconds (100))
            return;
        last = now;
        // Example: 30,000 of 120,000 frames gives 10 '#' and 30 '.', shown as 25%.
        const double frac = total > 0 ? std::min (1.0, (double) done / (double) total) : 0.0;
        const int filled = (int) (frac * 40.0);
        std::fprintf (stderr, "\r[%s%s] %3d%% %s", juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString (".", 40 - filled).toRawUTF8(), (int) (frac * 100.0), phase);
        std::fflush (stderr);
        shown = true;
    }

    void clear()
    {
        // '\r' with the erase-line sequence clears the bar so the next message starts on a clean
        // line.
        if (shown)
            std::fprintf (stderr, "\r\033[K");
        shown = false;
    }

private:
    using clock = std::chrono::steady_clock;
    bool on, shown = false;
    clock::time_point start = clock::now(), last {};
};

struct OutputFormat
{
    bool flac = false;
    int bits = 32; // 32: float WAV

    juce::String extension() const { return flac ? ".flac" : ".wav"; }
    juce::String describe() const
    {
        return juce::String (bits) + (bits == 32 ? "-bit float " : "-bit ") + (flac ? "FLAC" : "WAV");
    }
};

// Writes the float result in the chosen format; integer formats get TPDF
// dither from a fixed seed, so a render's bytes never depend on the run.
class Output
{
public:
    Output (const juce::File& file, double rate, OutputFormat chosen, const juce::File& shownAs)
        : format (chosen), where (shownAs), quantiser (chosen.bits, 0x4d75726bLL)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        if (! stream->openedOk())
            fail ("cannot write '" + file.getParentDirectory().getFullPathName() + "': " + stream->getStatus().getErrorMessage());
        std::unique_ptr<juce::AudioFormat> type;
        if (format.flac)
            type = std::make_unique<juce::FlacAudioFormat>();
        else
            type = std::make_unique<juce::WavAudioFormat>();
        // Two output channels always; FLAC uses quality option 5.
        writer.reset (type->createWriterFor (stream.get(), rate, 2, format.bits, {}, format.flac ? 5 : 0));
        if (writer == nullptr)
            fail ("cannot create a " + format.describe() + " writer at " + juce::String (rate, 0) + " Hz");
        // Released only after the null check, so if no writer is made the stream is still freed
        // here.
        stream.release(); // now owned by the writer
    }

    // 32-bit output passes the floats straight through; 16 and 24 bits go through the quantiser
    // channel by channel, left first, so the dither sequence is the same every run. A mono buffer
    // feeds both sides.
    void write (const juce::AudioBuffer<float>& buffer, int n)
    {
        bool ok = true;
        if (format.bits == 32)
            ok = writer->writeFromAudioSampleBuffer (buffer, 0, n);
        else
        {
            for (int c = 0; c < 2; ++c)
            {
                ints[c].resize ((size_t) n);
                quantiser.quantise (buffer.getReadPointer (std::min (c, buffer.getNumChannels() - 1)), ints[c].data(), n);
            }
            // The writer takes a null-terminated array of channel pointers.
            const int* channels[] = { ints[0].data(), ints[1].data(), nullptr };
            ok = writer->write (channels, n);
        }
        if (! ok)
            fail ("writing '" + where.getFullPathName() + "' failed (disk full?)");
    }

    // Closes the writer (which finalises the header) and checks the file
    // holds every frame, so a short write never passes as a finished render.
    void finish (const juce::File& file, std::int64_t frames)
    {
        // Destroying the writer flushes it and completes the header, so the file is whole before
        // it is read back.
        writer.reset();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // Reads the file back through the framework and compares its frame count with the frames
        // written.
        std::unique_ptr<juce::AudioFormatReader> check (formats.createReaderFor (file.createInputStream()));
        if (check == nullptr || check->lengthInSamples != frames)
            fail ("writing '" + where.getFullPathName() + "' failed: the file is incomplete (disk full?)");
    }

private:
    OutputFormat format;
    juce::File where;
    TpdfQuantiser quantiser;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<int> ints[2];
};

// Checked once per piece, so an interrupt takes effect within one piece; the throw unwinds through
// PendingFile and removes the partial output.
void checkInterrupted()
{
    if (interrupted)
        fail ("interrupted; no output written", exitInterrupted);
}

struct Rendered
{
    std::int64_t frames = 0;
    double rate = 0.0;
    juce::String settings;
    // Input samples that were NaN or infinite and were rendered as silence.
    std::int64_t nonFinite = 0;
};

// Streams a source (file reader or a generated buffer) through the plug-in
// into the writer, then renders the tail. The file is read and written in
// large pieces whatever the host block size, so a render at a small --block
// costs what the effect costs, not a system call per block.
Rendered renderStream (juce::AudioFormatReader* reader, const juce::AudioBuffer<float>* buffer, double rate,
                       const Options& o, Output& writer)
{
    // Exactly one of reader and buffer is non-null; the buffer is used for the impulse.
    Renderer renderer (rate, o.settings);
    const int block = renderer.blockSize();
    const std::int64_t inputFrames = reader != nullptr ? reader->lengthInSamples : buffer->getNumSamples();
    const int inChannels = reader != nullptr ? (int) reader->numChannels : buffer->getNumChannels();
    TailTracker tail (renderer);
    // Only the progress bar's total; the real length comes from the tail loop.
    const std::int64_t estimate = inputFrames + (o.tail ? tail.maxFrames() : 0);

    // A whole number of host blocks, about 64k frames.
    const int blocksPerPiece = std::max (1, ioPieceFrames / block);
    // Example: block 512 gives 128 blocks of 65,536 frames; block 1000 gives 65 blocks, 65,000
    // frames; block 65,536 exactly one.
    const int pieceFrames = blocksPerPiece * block;
    juce::AudioBuffer<float> piece (2, pieceFrames);
    Progress progress (! o.quiet);
    std::int64_t written = 0, nonFinite = 0;

    // Runs the first n frames of the piece through the plug-in a host block at
    // a time, in place.
    const auto processPiece = [&] (int n) {
        for (int start = 0; start < n; start += block)
        {
            // Wraps a window of the piece's own memory, so processBlock works in place; a piece's
            // last block may be shorter than block.
            juce::AudioBuffer<float> hostBlock (piece.getArrayOfWritePointers(), 2, start, std::min (block, n - start));
            renderer.processBlock (hostBlock, hostBlock.getNumSamples());
        }
    };

    for (std::int64_t pos = 0; pos < inputFrames; pos += pieceFrames)
    {
        checkInterrupted();
        const int n = (int) std::min<std::int64_t> (pieceFrames, inputFrames - pos);
        if (reader != nullptr)
        {
            // The right channel is read only when the file has one; mono fills channel 0 and is
            // copied across below.
            if (! reader->read (&piece, 0, n, pos, true, inChannels > 1))
                fail ("reading the input failed at frame " + juce::String (pos));
        }
        else
        {
            // The impulse buffer is copied in, a mono buffer feeding both channels.
            for (int c = 0; c < 2; ++c)
                piece.copyFrom (c, 0, *buffer, std::min (c, inChannels - 1), (int) pos, n);
        }
        // A NaN or infinity would ring in the reverb for good: silence instead.
        for (int c = 0; c < std::min (inChannels, 2); ++c)
            for (auto* x = piece.getWritePointer (c), *e = x + n; x != e; ++x)
                if (! std::isfinite (*x))
                    *x = 0.0f, ++nonFinite;
        // The copy comes after the NaN scan, which covers only channel 0 of a mono input, so both
        // sides get the cleaned samples.
        if (inChannels == 1)
            piece.copyFrom (1, 0, piece, 0, 0, n);
        processPiece (n);
        writer.write (piece, n);
        written += n;
        progress.update (written, estimate, "rendering");
    }

    // The tail, a block at a time until it has died away, written a piece at a time.
    for (bool done = ! o.tail; ! done;)
    {
        checkInterrupted();
        // The plug-in gets silence as input; only its tail comes out.
        piece.clear();
        int filled = 0;
        while (! done && filled < pieceFrames)
        {
            juce::AudioBuffer<float> hostBlock (piece.getArrayOfWritePointers(), 2, filled, block);
            renderer.processBlock (hostBlock, block);
            done = tail.finishedAfter (hostBlock, block);
            filled += block;
        }
        writer.write (piece, filled);
        written += filled;
        progress.update (written, estimate, "tail");
    }
    progress.clear();
    return { written, rate, renderer.describeSettings(), nonFinite };
}

// Writes an existing buffer (the demo) without running it through the plug-in.
void writeStereoBuffer (const juce::AudioBuffer<float>& audio, double rate, const juce::File& target, OutputFormat format)
{
    PendingFile out (target);
    Output writer (out.file(), rate, format, target);
    writer.write (audio, audio.getNumSamples());
    writer.finish (out.file(), audio.getNumSamples());
    out.commit();
}

// Reads the committed output back through the framework; writePlot returns error text, empty on
// success.
void drawPlot (const juce::File& wavFile, const juce::File& pngFile)
{
    PendingFile out (pngFile);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wavFile.createInputStream()));
    if (reader == nullptr)
        fail ("cannot read back '" + wavFile.getFullPathName() + "' for the plot");
    const auto error = writePlot (*reader, out.file(), wavFile.getFileName());
    if (error.isNotEmpty())
        fail (error);
    out.commit();
}

void checkShape (const juce::String& path, int channels, double rate)
{
    // The negated range test also refuses a NaN rate, which fails both comparisons.
    if (channels < 1 || channels > 2)
        fail (path + " has " + juce::String (channels) + " channels; supported are mono and stereo");
    if (! (rate >= 8000.0 && rate <= 384000.0))
        fail (path + " is at " + juce::String (rate, 0) + " Hz; supported are 8000 to 384000 Hz");
}

// Two decimals: 96,000 frames at 48,000 Hz prints '2.00 s'.
juce::String seconds (std::int64_t frames, double rate) { return juce::String ((double) frames / rate, 2) + " s"; }

struct Input
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String warning;
};

// Nothing in a header is believed before it is checked against the file.
Input openInput (const juce::File& file)
{
    const auto path = "'" + file.getFullPathName() + "'";
    if (file.isDirectory())
        fail (path + " is a folder, not an audio file");
    if (! file.existsAsFile())
        fail (path + " does not exist");
    // The test stream is only opened to give a clear message for an unreadable file before any
    // parsing.
    if (file.createInputStream() == nullptr)
        fail ("cannot open " + path + " for reading");

    // For WAV and AIFF the chunk walk is checked before any framework reader sees the file.
    const auto facts = readHeaderFacts (file);
    Input in;
    if (facts.known)
    {
        if (facts.error.isNotEmpty())
            fail (path + " has a header that cannot be true: " + facts.error);
        checkShape (path, facts.channels, facts.rate);
        // Sample sizes must be whole bytes from 8 to 64 bits; with channels already 1 or 2,
        // bytesPerFrame is never zero below.
        if (facts.bits < 8 || facts.bits > 64 || facts.bits % 8 != 0)
            fail (path + " has a header that cannot be true: " + juce::String (facts.bits) + "-bit samples");
        if (facts.foundBytes < facts.bytesPerFrame())
            fail (path + " holds no audio: its header claims " + juce::String (facts.claimedBytes) + " bytes, the file has none");
        // Only 64-bit float WAV uses the local reader; everything else, and a known file the local
        // reader cannot open, falls to the framework.
        if (facts.wav && facts.isFloat && facts.bits == 64)
            in.reader = makeFloat64WavReader (file, facts);
    }
    if (in.reader == nullptr)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        in.reader.reset (formats.createReaderFor (file.createInputStream()));
    }
    if (in.reader == nullptr)
        fail (path + " is not an audio file that can be read (WAV, AIFF, FLAC or Ogg Vorbis)");
    auto& reader = *in.reader;
    checkShape (path, (int) reader.numChannels, reader.sampleRate);

    std::optional<std::int64_t> real;
    // The real frame count comes from the chunk walk for WAV and AIFF, or from decoding a FLAC
    // file to its end, a failed decode counting as 0; other formats are taken at their header's
    // word.
    if (facts.known)
        real = facts.foundBytes / facts.bytesPerFrame();
    else if (reader.getFormatName() == "FLAC file")
        real = std::max<std::int64_t> (0, countFlacFrames (file));
    // A header that claims frames when none are present is an error rather than a warning.
    if (real && reader.lengthInSamples > *real && *real == 0)
        fail (path + " holds no audio: its header claims " + juce::String (reader.lengthInSamples) + " frames, none decode");
    if (real)
    {
        const auto found = *real;
        if (reader.lengthInSamples > found)
        {
            in.warning = path + ": the header claims " + juce::String (reader.lengthInSamples) + " frames ("
                         + seconds (reader.lengthInSamples, reader.sampleRate) + "), the file holds "
                         + juce::String (found) + " (" + seconds (found, reader.sampleRate) + "); rendering those";
            // Shortening lengthInSamples makes renderStream stop where the data ends.
            reader.lengthInSamples = found;
        }
    }
    return in;
}

// Same device and inode: the same file whatever the path or link.
bool sameFile (const juce::File& a, const juce::File& b)
{
    // stat follows links, so a link to the input counts as the input; when either path does not
    // exist yet, as with a new output, they differ.
    struct stat sa {}, sb {};
    return stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OutputFormat chooseFormat (const Options& o, const juce::File* target)
{
    OutputFormat f;
    // --format wins over the extension; with no target, as in a batch, and no --format, WAV is
    // chosen.
    f.flac = o.format.isNotEmpty() ? o.format == "flac" : (target != nullptr && target->hasFileExtension (".flac"));
    f.bits = o.bits.value_or (f.flac ? 24 : 32);
    if (f.flac && f.bits == 32)
        usageError ("FLAC is written at 16 or 24 bits, not 32");
    // Example: --format flac with OUTPUT 'a.wav' is refused; without --format, 'a.mp3' is refused.
    if (target != nullptr && ! target->hasFileExtension (f.extension()))
        usageError (o.format.isNotEmpty() ? "--format " + o.format + " needs a " + f.extension() + " OUTPUT: '" + target->getFileName() + "'"
                                          : "OUTPUT must be a .wav or .flac file: '" + target->getFileName() + "'");
    return f;
}

void checkOutputFolder (const juce::File& target)
{
    if (target.isDirectory())
        fail ("'" + target.getFullPathName() + "' is a folder");
    if (! target.getParentDirectory().isDirectory())
        fail ("folder '" + target.getParentDirectory().getFullPathName() + "' does not exist");
}

// One worker process per file: each is exactly a single-file run, so a
// batch's outputs are those runs' bytes, and a crash costs one file.
int runBatch (const Options& o)
{
    if (o.files.isEmpty())
        usageError ("--out-dir needs at least one INPUT");
    if (o.impulse || o.generateDemo || o.plot.isNotEmpty())
        usageError ("--out-dir renders input files; --impulse, --generate-demo and --plot take one OUTPUT");
    const auto format = chooseFormat (o, nullptr);
    const auto dir = resolve (o.outDir);
    if (dir.existsAsFile())
        fail ("--out-dir '" + dir.getFullPathName() + "' is a file");
    if (! dir.isDirectory() && ! dir.createDirectory())
        fail ("cannot create folder '" + dir.getFullPathName() + "'");

    struct Job
    {
        juce::File input, output, log;
    };
    std::vector<Job> jobs;
    std::map<juce::String, juce::String> taken;
    for (const auto& name : o.files)
    {
        const auto input = resolve (name);
        // Outputs are named by the input's base name plus the chosen extension, so inputs 'a.wav'
        // and 'a.flac' collide and are refused before any worker starts.
        const auto output = dir.getChildFile (input.getFileNameWithoutExtension() + format.extension());
        if (auto [it, fresh] = taken.emplace (output.getFileName(), name); ! fresh)
            usageError ("'" + it->second + "' and '" + name + "' would both be written to " + output.getFileName());
        jobs.push_back ({ input, output, {} });
    }

    // Workers run this same executable.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    // Defaults to the core count, or 1 when it is unknown, and never more workers than files.
    const int parallel = std::min ((int) jobs.size(), o.jobs.value_or ((int) std::max (1u, std::thread::hardware_concurrency())));
    std::map<pid_t, size_t> running;
    juce::StringArray failed;
    size_t next = 0, finished = 0;
    bool forwarded = false;
    // On a terminal one bar for the whole batch; elsewhere a line per file.
    const bool onTerminal = isatty (STDERR_FILENO);
    Progress progress (! o.quiet);

    const auto launch = [&] (size_t index) {
        auto& job = jobs[index];
        // Each worker's stderr goes to its own temp log, read back when that worker exits.
        job.log = juce::File::createTempFile (".log");
        std::vector<std::string> args { self };
        for (const auto& a : o.perFileArgs)
            args.push_back (a.toStdString());
        // The forced --quiet, format and bits come after perFileArgs, so they override any given
        // there, and every worker writes the batch's resolved format.
        args.insert (args.end(), { "--quiet", "--format", format.flac ? "flac" : "wav", "--bits", std::to_string (format.bits),
                                   job.input.getFullPathName().toStdString(), job.output.getFullPathName().toStdString() });
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // stdin and stdout go to /dev/null; stderr goes to the worker's log.
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, job.log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        // argv[0] is a full path, so no PATH search is needed.
        const int rc = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (rc != 0)
        {
            // The workers already running still finish.
            job.log.deleteFile();
            failed.add (job.input.getFileName());
            ++finished;
            std::fprintf (stderr, "murkcoil-render: failed %s: cannot start a worker: %s\n",
                          job.input.getFullPathName().toRawUTF8(), std::strerror (rc));
            return;
        }
        running[pid] = index;
    };

    while (finished < jobs.size())
    {
        // Once interrupted, no new workers start; those running are waited for.
        while (! interrupted && running.size() < (size_t) parallel && next < jobs.size())
            launch (next++);
        if (running.empty())
            break;
        // Polled, so an interrupt reaches the workers even when it was sent
        // to this process alone.
        int status = 0;
        // WNOHANG returns at once while every worker still runs, so the interrupt flag is checked
        // every 20 ms.
        const pid_t pid = waitpid (-1, &status, WNOHANG);
        if (pid <= 0)
        {
            if (interrupted && ! forwarded)
            {
                // Sent once; each worker then stops through its own interrupt path and removes its
                // partial file.
                for (const auto& worker : running)
                    kill (worker.first, SIGINT);
                forwarded = true;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            continue;
        }
        const auto it = running.find (pid);
        // Children not in the map are skipped.
        if (it == running.end())
            continue;
        const auto& job = jobs[it->second];
        running.erase (it);
        ++finished;

        // The worker's own lines, less the framework's start-up banner.
        juce::StringArray lines;
        lines.addLines (job.log.loadFileAsString());
        job.log.deleteFile();
        juce::StringArray messages;
        for (const auto& line : lines)
            if (line.isNotEmpty() && ! line.startsWith ("JUCE v"))
                messages.add (line.fromFirstOccurrenceOf ("murkcoil-render: ", false, false).upToFirstOccurrenceOf ("\r", false, false));
        // Only a normal exit with status 0 counts as success; a signal or a non-zero code is a
        // failure.
        const bool ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        const auto counter = "[" + juce::String ((int) finished) + "/" + juce::String ((int) jobs.size()) + "] ";
        progress.clear();
        if (! ok)
        {
            // A worker killed outright could not remove its unfinished file.
            PendingFile::tempFor (job.output, (int) pid).deleteFile();
            failed.add (job.input.getFileName());
            std::fprintf (stderr, "murkcoil-render: %sfailed %s: %s\n", counter.toRawUTF8(), job.input.getFullPathName().toRawUTF8(),
                          messages.isEmpty() ? (WIFSIGNALED (status) ? "the worker was killed by signal " + juce::String (WTERMSIG (status))
                                                                     : juce::String ("the worker stopped")).toRawUTF8()
                                             : messages.joinIntoString ("; ").toRawUTF8());
        }
        else
        {
            // A successful worker's remaining lines are its warnings, passed on unchanged.
            for (const auto& m : messages)
                std::fprintf (stderr, "murkcoil-render: %s\n", m.toRawUTF8());
            if (! o.quiet && ! onTerminal)
                std::fprintf (stderr, "murkcoil-render: %srendered %s\n", counter.toRawUTF8(), job.output.getFullPathName().toRawUTF8());
        }
        progress.update ((std::int64_t) finished, (std::int64_t) jobs.size(),
                         (juce::String ((int) finished) + " of " + juce::String ((int) jobs.size()) + " files").toRawUTF8());
    }
    progress.clear();
    // Written files are jobs minus failures minus those never finished: 10 jobs, 6 finished with 1
    // failed gives 10 − 1 − 4 = 5.
    if (interrupted)
        fail ("interrupted; " + juce::String ((int) jobs.size() - failed.size() - (int) (jobs.size() - finished)) + " of "
                  + juce::String ((int) jobs.size()) + " files were written, nothing of the others",
              exitInterrupted);
    if (! failed.isEmpty())
        fail (juce::String (failed.size()) + " of " + juce::String ((int) jobs.size()) + " files failed: " + failed.joinIntoString (", "));
    if (! o.quiet)
        std::printf ("wrote %d files to %s (%s)\n", (int) jobs.size(), dir.getFullPathName().toRawUTF8(), format.describe().toRawUTF8());
    return 0;
}

// Help and the preset list return before anything else; then option conflicts, the batch case, and
// for one file the OUTPUT and plot folders are checked before any input is opened, so a bad target
// fails before any rendering.
int run (const juce::StringArray& args)
{
    const auto o = parseArguments (args);
    if (o.help)
    {
        std::fputs (usage().toRawUTF8(), stdout);
        return 0;
    }
    if (o.listPresets)
    {
        if (! o.files.isEmpty())
            usageError ("--list-presets takes no files");
        for (const auto& name : presetNames())
            std::printf ("%s\n", name.toRawUTF8());
        return 0;
    }
    if (o.impulse && o.generateDemo)
        usageError ("--impulse and --generate-demo cannot be combined");
    const bool generated = o.impulse || o.generateDemo;
    if (o.rate && ! generated)
        usageError ("--rate applies only to --impulse and --generate-demo (a file renders at its own rate)");
    if (o.jobs && o.outDir.isEmpty())
        usageError ("--jobs applies only to --out-dir");
    if (o.outDir.isNotEmpty())
        return runBatch (o);
    // --impulse and --generate-demo take only OUTPUT; a file render takes INPUT then OUTPUT, so
    // the target is always the last file.
    const int expectedFiles = generated ? 1 : 2;
    if (o.files.size() != expectedFiles)
        usageError (generated ? juce::String ("expected one OUTPUT.wav file") : juce::String ("expected INPUT and OUTPUT.wav files"));

    const auto target = resolve (o.files[expectedFiles - 1]);
    const auto format = chooseFormat (o, &target);
    checkOutputFolder (target);
    juce::File plot;
    if (o.plot.isNotEmpty())
    {
        plot = resolve (o.plot);
        if (! plot.hasFileExtension (".png"))
            usageError ("--plot must be a .png file: '" + plot.getFileName() + "'");
        checkOutputFolder (plot);
    }

    const double rate = o.rate.value_or (48000.0);
    juce::String summary;

    if (o.generateDemo)
    {
        const auto demo = makeDemo (rate);
        writeStereoBuffer (demo, rate, target, format);
        summary = "dry demo, " + juce::String (demo.getNumSamples() / rate, 2) + " s at " + juce::String ((int) rate) + " Hz";
    }
    else
    {
        Input input;
        juce::AudioBuffer<float> impulse;
        double renderRate = rate;
        if (o.impulse)
        {
            // A one-sample unit impulse on both channels; with the tail after it, the output is
            // the impulse response.
            impulse.setSize (2, 1);
            impulse.setSample (0, 0, 1.0f);
            impulse.setSample (1, 0, 1.0f);
        }
        else
        {
            const auto source = resolve (o.files[0]);
            // Refused before anything is written, since committing the temp file would replace the
            // input.
            if (sameFile (source, target))
                fail ("OUTPUT '" + target.getFullPathName() + "' is the input file; refusing to overwrite it");
            if (plot != juce::File() && sameFile (source, plot))
                fail ("--plot '" + plot.getFullPathName() + "' is the input file; refusing to overwrite it");
            input = openInput (source);
            renderRate = input.reader->sampleRate;
            if (input.warning.isNotEmpty())
                std::fprintf (stderr, "murkcoil-render: warning: %s\n", input.warning.toRawUTF8());
        }

        PendingFile out (target);
        Output writer (out.file(), renderRate, format, target);
        // The frame count includes the tail; finish checks that the file holds exactly that many
        // frames.
        const auto r = renderStream (input.reader.get(), o.impulse ? &impulse : nullptr, renderRate, o, writer);
        writer.finish (out.file(), r.frames);
        out.commit();
        if (r.nonFinite > 0)
            std::fprintf (stderr, "murkcoil-render: warning: %lld input samples were NaN or infinite and were rendered as silence\n",
                          (long long) r.nonFinite);
        summary = (o.impulse ? "impulse response, " : "") + r.settings + "; "
                  + juce::String ((double) r.frames / r.rate, 2) + " s at " + juce::String ((int) r.rate) + " Hz";
    }
    summary << ", " << format.describe();

    // The plot is drawn from the committed output file.
    if (plot != juce::File())
        drawPlot (target, plot);

    if (! o.quiet)
    {
        std::printf ("wrote %s (%s)\n", target.getFullPathName().toRawUTF8(), summary.toRawUTF8());
        if (plot != juce::File())
            std::printf ("wrote %s\n", plot.getFullPathName().toRawUTF8());
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Both signals only set the flag, so a render stops at its next check and removes its partial
    // files.
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // The processor's parameter tree runs timers: it needs JUCE's message
    // machinery, as in a host.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    // A Failure supplies its own exit code; any other exception ends with exitFailure.
    try
    {
        return run (args);
    }
    catch (const Failure& f)
    {
        std::fprintf (stderr, "murkcoil-render: %s\n", f.message.toRawUTF8());
        return f.code;
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "murkcoil-render: out of memory\n");
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "murkcoil-render: %s\n", e.what());
    }
    return exitFailure;
}
