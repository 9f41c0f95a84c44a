// murkcoil-render: runs audio files through the MurkCoil processor offline.

#include "DemoSignal.h"
#include "Plot.h"
#include "RenderEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <limits>
#include <unistd.h>

using namespace murkcoil::render;
namespace parameters = murkcoil::parameters;

namespace
{
const char* const usageHead = R"(usage:
  murkcoil-render [options] INPUT OUTPUT.wav     render an audio file (WAV or AIFF)
  murkcoil-render --impulse [options] OUTPUT.wav render the impulse response
  murkcoil-render --generate-demo OUTPUT.wav     write the dry demo material
  murkcoil-render --list-presets                 print the factory presets' names

The output is a 32-bit float WAV at the input's rate, stereo, with the
reverb tail rendered after the input ends (until below -90 dBFS).

options (real units; unset parameters keep the plug-in's defaults):
  --preset NAME    the six values of a factory preset; options after it override them
)";

const char* const usageTail = R"(  --kick           fire one kick (noise burst) at the start
  --seed N         seed of the kick noise, 0 to 4294967295 (reproducible renders)
  --block N        host block size, 1 to 65536         (default 512)
  --rate HZ        sample rate for --impulse and --generate-demo, 8000 to 384000 (default 48000)
  --plot FILE.png  also draw the output's waveform and spectrogram
  --no-tail        stop at the end of the input
  --quiet          print nothing on success
  -h, --help       show this text
)";

// The parameter options' lines, with their ranges and defaults from the
// plug-in's table.
juce::String usage()
{
    auto line = [] (const juce::String& option, const juce::String& text, const juce::String& byDefault) {
        return "  " + option.paddedRight (' ', 17) + (text + " ").paddedRight (' ', 36) + "(default " + byDefault + ")\n";
    };
    juce::String text = usageHead;
    for (const auto& p : numericParams())
        text << line (juce::String ("--") + p.option + " " + p.metavar,
                      juce::String (p.description) + ", " + juce::String ((int) p.minimum) + " to "
                          + juce::String ((int) p.maximum) + p.unit,
                      juce::String ((int) p.defaultValue));
    auto texts = dirtTexts();
    const auto last = texts[texts.size() - 1];
    texts.remove (texts.size() - 1);
    const auto& dirt = parameters::get (parameters::dirt);
    text << line ("--dirt MODE", texts.joinIntoString (", ") + " or " + last,
                  parameters::dirtTexts[(int) dirt.defaultValue]);
    return text + usageTail;
}

constexpr int exitUsage = 2, exitFailure = 1, exitInterrupted = 130;
// Frames read from and written to the files at a time.
constexpr int ioPieceFrames = 65536;

// One-line failure, carrying its exit code.
struct Failure
{
    juce::String message;
    int code = exitFailure;
};

[[noreturn]] void fail (const juce::String& message, int code = exitFailure) { throw Failure { message, code }; }
[[noreturn]] void usageError (const juce::String& message) { fail (message + " (see murkcoil-render --help)", exitUsage); }

std::atomic<bool> interrupted { false };
extern "C" void onSignal (int) { interrupted = true; }

struct Options
{
    Settings settings;
    bool impulse = false, generateDemo = false, tail = true, quiet = false, help = false, listPresets = false;
    std::optional<double> rate;
    juce::String plot;
    juce::StringArray files;
};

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
    const int index = texts.indexOf (text.trim(), true);
    if (index >= 0)
        return index;
    const auto& dirt = parameters::get (parameters::dirt);
    if (const auto v = parseNumber (text); v && *v >= dirt.start && *v <= dirt.end && *v == std::floor (*v))
        return (int) *v;
    usageError ("--dirt must be one of " + texts.joinIntoString (", ") + " (or " + juce::String ((int) dirt.start)
                + " to " + juce::String ((int) dirt.end) + "), not '" + text + "'");
}

Options parseArguments (const juce::StringArray& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i)
    {
        juce::String arg = args[i], value;
        bool hasInlineValue = false;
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
        else if (arg.startsWith ("-") && arg.length() > 1)
            usageError ("unknown option " + arg);
        else
            o.files.add (arg);
    }
    return o;
}

// Writes go to a hidden sibling first and are renamed into place only when
// complete; anything left over on failure or interruption is removed.
class PendingFile
{
public:
    explicit PendingFile (const juce::File& target)
        : finalFile (target),
          temp (target.getSiblingFile ("." + target.getFileName() + ".part-" + juce::String ((int) getpid())))
    {
    }
    ~PendingFile()
    {
        if (! committed)
            temp.deleteFile();
    }
    const juce::File& file() const { return temp; }
    void commit()
    {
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

void checkWritable (const juce::File& target, const juce::String& extension, const juce::String& what)
{
    if (! target.hasFileExtension (extension))
        usageError (what + " must be a " + extension + " file: '" + target.getFileName() + "'");
    if (target.isDirectory())
        fail ("'" + target.getFullPathName() + "' is a folder");
    if (! target.getParentDirectory().isDirectory())
        fail ("folder '" + target.getParentDirectory().getFullPathName() + "' does not exist");
}

// A progress bar on stderr, only on a terminal and only once a render has
// taken long enough to be worth watching.
class Progress
{
public:
    explicit Progress (bool enabled) : on (enabled && isatty (STDERR_FILENO)) {}
    ~Progress() { clear(); }

    void update (std::int64_t done, std::int64_t total, const char* phase)
    {
        if (! on)
            return;
        const auto now = clock::now();
        if (now - start < std::chrono::milliseconds (300) || now - last < std::chrono::milliseconds (100))
            return;
        last = now;
        const double frac = total > 0 ? std::min (1.0, (double) done / (double) total) : 0.0;
        const int filled = (int) (frac * 40.0);
        std::fprintf (stderr, "\r[%s%s] %3d%% %s", juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString (".", 40 - filled).toRawUTF8(), (int) (frac * 100.0), phase);
        std::fflush (stderr);
        shown = true;
    }

    void clear()
    {
        if (shown)
            std::fprintf (stderr, "\r\033[K");
        shown = false;
    }

private:
    using clock = std::chrono::steady_clock;
    bool on, shown = false;
    clock::time_point start = clock::now(), last {};
};

std::unique_ptr<juce::AudioFormatWriter> openFloatWav (const juce::File& file, double rate, int channels)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        fail ("cannot write '" + file.getParentDirectory().getFullPathName() + "': " + stream->getStatus().getErrorMessage());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) channels, 32, {}, 0));
    if (writer == nullptr)
        fail ("cannot create a WAV writer");
    stream.release(); // now owned by the writer
    return writer;
}

void writeBlock (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& buffer, int n, const juce::File& where)
{
    if (! writer.writeFromAudioSampleBuffer (buffer, 0, n))
        fail ("writing '" + where.getFullPathName() + "' failed (disk full?)");
}

// Closes the writer (which finalises the header) and checks the file holds
// every frame, so a short write never passes as a finished render.
void finishWav (std::unique_ptr<juce::AudioFormatWriter> writer, const juce::File& file, std::int64_t frames)
{
    writer.reset();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> check (wav.createReaderFor (file.createInputStream().release(), true));
    if (check == nullptr || check->lengthInSamples != frames)
        fail ("writing '" + file.getFullPathName() + "' failed: the file is incomplete (disk full?)");
}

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
};

// Streams a source (file reader or a generated buffer) through the plug-in
// into the writer, then renders the tail. The file is read and written in
// large pieces whatever the host block size, so a render at a small --block
// costs what the effect costs, not a system call per block.
Rendered renderStream (juce::AudioFormatReader* reader, const juce::AudioBuffer<float>* buffer, double rate,
                       const Options& o, juce::AudioFormatWriter& writer, const juce::File& where)
{
    Renderer renderer (rate, o.settings);
    const int block = renderer.blockSize();
    const std::int64_t inputFrames = reader != nullptr ? reader->lengthInSamples : buffer->getNumSamples();
    const int inChannels = reader != nullptr ? (int) reader->numChannels : buffer->getNumChannels();
    TailTracker tail (renderer);
    const std::int64_t estimate = inputFrames + (o.tail ? tail.maxFrames() : 0);

    // A whole number of host blocks, about 64k frames.
    const int blocksPerPiece = std::max (1, ioPieceFrames / block);
    const int pieceFrames = blocksPerPiece * block;
    juce::AudioBuffer<float> piece (2, pieceFrames);
    Progress progress (! o.quiet);
    std::int64_t written = 0;

    // Runs the first n frames of the piece through the plug-in a host block at
    // a time, in place.
    const auto processPiece = [&] (int n) {
        for (int start = 0; start < n; start += block)
        {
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
            if (! reader->read (&piece, 0, n, pos, true, inChannels > 1))
                fail ("reading the input failed at frame " + juce::String (pos));
        }
        else
        {
            for (int c = 0; c < 2; ++c)
                piece.copyFrom (c, 0, *buffer, std::min (c, inChannels - 1), (int) pos, n);
        }
        if (inChannels == 1)
            piece.copyFrom (1, 0, piece, 0, 0, n);
        processPiece (n);
        writeBlock (writer, piece, n, where);
        written += n;
        progress.update (written, estimate, "rendering");
    }

    // The tail, a block at a time until it has died away, written a piece at a time.
    for (bool done = ! o.tail; ! done;)
    {
        checkInterrupted();
        piece.clear();
        int filled = 0;
        while (! done && filled < pieceFrames)
        {
            juce::AudioBuffer<float> hostBlock (piece.getArrayOfWritePointers(), 2, filled, block);
            renderer.processBlock (hostBlock, block);
            done = tail.finishedAfter (hostBlock, block);
            filled += block;
        }
        writeBlock (writer, piece, filled, where);
        written += filled;
        progress.update (written, estimate, "tail");
    }
    progress.clear();
    return { written, rate, renderer.describeSettings() };
}

void writeStereoBuffer (const juce::AudioBuffer<float>& audio, double rate, const juce::File& target)
{
    PendingFile out (target);
    auto writer = openFloatWav (out.file(), rate, audio.getNumChannels());
    writeBlock (*writer, audio, audio.getNumSamples(), target);
    finishWav (std::move (writer), out.file(), audio.getNumSamples());
    out.commit();
}

void drawPlot (const juce::File& wavFile, const juce::File& pngFile)
{
    PendingFile out (pngFile);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (wavFile.createInputStream().release(), true));
    if (reader == nullptr)
        fail ("cannot read back '" + wavFile.getFullPathName() + "' for the plot");
    const auto error = writePlot (*reader, out.file(), wavFile.getFileName());
    if (error.isNotEmpty())
        fail (error);
    out.commit();
}

std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file)
{
    const auto path = "'" + file.getFullPathName() + "'";
    if (file.isDirectory())
        fail (path + " is a folder, not an audio file");
    if (! file.existsAsFile())
        fail (path + " does not exist");
    auto stream = file.createInputStream();
    if (stream == nullptr)
        fail ("cannot open " + path + " for reading");
    stream.reset();

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        fail (path + " is not a WAV or AIFF file that can be read (16/24-bit PCM or 32-bit float)");
    const bool floatData = reader->usesFloatingPointData;
    if (! (reader->bitsPerSample == 16 || reader->bitsPerSample == 24 || (reader->bitsPerSample == 32 && floatData)))
        fail (path + " is " + juce::String (reader->bitsPerSample) + "-bit " + (floatData ? "float" : "PCM")
              + "; supported are 16/24-bit PCM and 32-bit float");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        fail (path + " has " + juce::String (reader->numChannels) + " channels; supported are mono and stereo");
    if (reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0)
        fail (path + " is at " + juce::String (reader->sampleRate, 0) + " Hz; supported are 8000 to 384000 Hz");
    return reader;
}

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
    const int expectedFiles = generated ? 1 : 2;
    if (o.files.size() != expectedFiles)
        usageError (generated ? juce::String ("expected one OUTPUT.wav file") : juce::String ("expected INPUT and OUTPUT.wav files"));

    const auto target = resolve (o.files[expectedFiles - 1]);
    checkWritable (target, ".wav", "OUTPUT");
    juce::File plot;
    if (o.plot.isNotEmpty())
    {
        plot = resolve (o.plot);
        checkWritable (plot, ".png", "--plot");
    }

    const double rate = o.rate.value_or (48000.0);
    juce::String summary;

    if (o.generateDemo)
    {
        const auto demo = makeDemo (rate);
        writeStereoBuffer (demo, rate, target);
        summary = "dry demo, " + juce::String (demo.getNumSamples() / rate, 2) + " s at " + juce::String ((int) rate) + " Hz";
    }
    else
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::AudioBuffer<float> impulse;
        double renderRate = rate;
        if (o.impulse)
        {
            impulse.setSize (2, 1);
            impulse.setSample (0, 0, 1.0f);
            impulse.setSample (1, 0, 1.0f);
        }
        else
        {
            const auto input = resolve (o.files[0]);
            reader = openInput (input);
            renderRate = reader->sampleRate;
        }

        PendingFile out (target);
        auto writer = openFloatWav (out.file(), renderRate, 2);
        const auto r = renderStream (reader.get(), o.impulse ? &impulse : nullptr, renderRate, o, *writer, target);
        finishWav (std::move (writer), out.file(), r.frames);
        out.commit();
        summary = (o.impulse ? "impulse response, " : "") + r.settings + "; "
                  + juce::String ((double) r.frames / r.rate, 2) + " s at " + juce::String ((int) r.rate) + " Hz";
    }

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
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // The processor's parameter tree runs timers: it needs JUCE's message
    // machinery, as in a host.
    const juce::ScopedJuceInitialiser_GUI juceInit;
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
