/*
 * Gives the editor tests a headless, isolated process and the picture comparison they check
 * against stored references. Two static initialisers run before main: one points DISPLAY at a
 * display that does not exist, and the other creates a settings folder for this process, points
 * XDG_CONFIG_HOME at it and removes it at exit. matchesReference loads
 * tests/editor/reference/<name>.png and compares it with compareImages. On a mismatch it writes
 * the actual picture to artefactDirectory. With MURKCOIL_REGENERATE=1 it overwrites the reference
 * instead of comparing.
 */
#include "EditorTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// The editor is drawn headless. Without DISPLAY, JUCE falls back to display
// :0, and a server there that goes away (another test's Xvfb) would end this
// process; point it at a display that never exists, before main runs.
static const bool headless = [] { return setenv ("DISPLAY", ":32767", 1) == 0; }();

// The editor's per-user settings go to a folder of this process, removed at exit.
namespace
{
    // Built during static initialisation, so XDG_CONFIG_HOME is already set before any test
    // creates an editor that reads or writes its settings.
    struct PrivateSettings
    {
        PrivateSettings()
        {
            const char* tmp = std::getenv ("TMPDIR");
            // An unset or empty TMPDIR falls back to /tmp. The pid suffix keeps concurrent test
            // processes apart; for example, pid 4123 gives /tmp/murkcoil-editor-tests-4123.
            folder = std::filesystem::path (tmp != nullptr && *tmp != 0 ? tmp : "/tmp")
                     / ("murkcoil-editor-tests-" + std::to_string (getpid()));
            std::filesystem::create_directories (folder);
            setenv ("XDG_CONFIG_HOME", folder.c_str(), 1);
        }
        ~PrivateSettings()
        {
            // Uses the error_code overload, so a failed removal at exit is ignored rather than
            // thrown from a destructor.
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }
        std::filesystem::path folder;
    };
    const PrivateSettings privateSettings;
}

ImageDifference compareImages (const juce::Image& a, const juce::Image& b, int channelTolerance)
{
    ImageDifference d;
    // Returns before any pixel is read, so on a size mismatch total, worst and differing all stay
    // 0.
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
    {
        d.sizeMismatch = true;
        return d;
    }

    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
    // Every pixel is counted here, because the caller scales its allowance by this total.
    d.total = a.getWidth() * a.getHeight();
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);
            // Alpha is ignored, and a pixel scores its largest channel gap. For example,
            // (10,200,30) against (12,150,30) scores 50.
            const int diff = std::max ({ std::abs (ca.getRed() - cb.getRed()),
                                         std::abs (ca.getGreen() - cb.getGreen()),
                                         std::abs (ca.getBlue() - cb.getBlue()) });
            d.worst = std::max (d.worst, diff);
            // The comparison is strictly greater, so a gap exactly equal to the tolerance still
            // counts as matching.
            if (diff > channelTolerance)
                ++d.differing;
        }
    return d;
}

juce::File referenceDirectory()
{
    const char* root = std::getenv ("MURKCOIL_SOURCE_DIR");
    // The environment variable takes precedence over the compile-time fallback, so references can
    // be read from a source tree other than the one built.
    return juce::File (root != nullptr ? root : MURKCOIL_SOURCE_DIR_FALLBACK).getChildFile ("tests/editor/reference");
}

juce::File artefactDirectory()
{
    // Resolved against the current working directory, so where failure pictures land depends on
    // where the test runner was started.
    auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-test-output");
    dir.createDirectory();
    return dir;
}

static bool writePng (const juce::Image& image, const juce::File& file)
{
    // JUCE's FileOutputStream appends to an existing file, so the old file is deleted first to
    // make the PNG replace it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

::testing::AssertionResult matchesReference (const juce::Image& actual, const juce::String& name)
{
    const auto file = referenceDirectory().getChildFile (name + ".png");
    const char* regen = std::getenv ("MURKCOIL_REGENERATE");
    // Only the exact value "1" regenerates the reference; any other value falls through to a
    // normal comparison.
    if (regen != nullptr && juce::String (regen) == "1")
    {
        if (! writePng (actual, file))
            return ::testing::AssertionFailure() << "cannot write " << file.getFullPathName();
        // Regenerating counts as a pass, so a run that rewrites every reference succeeds.
        return ::testing::AssertionSuccess() << "regenerated " << file.getFullPathName();
    }

    const auto reference = juce::ImageFileFormat::loadFrom (file);
    if (! reference.isValid())
        return ::testing::AssertionFailure() << "no reference " << file.getFullPathName()
                                             << " (run with MURKCOIL_REGENERATE=1 to create it)";

    const auto d = compareImages (actual, reference, referenceChannelTolerance);
    // The allowance is truncated. A 182x182 picture has 33124 pixels, and 0.0001 of that gives 3
    // allowed pixels; a 90x90 picture gives 0.81, which becomes 0.
    const int allowed = (int) (referenceAllowedFraction * d.total);
    // A size mismatch fails even though differing is 0 in that case.
    if (! d.sizeMismatch && d.differing <= allowed)
        return ::testing::AssertionSuccess();

    const auto saved = artefactDirectory().getChildFile (name + "-actual.png");
    // The write result is not checked; the failure message names the path either way.
    writePng (actual, saved);
    if (d.sizeMismatch)
        return ::testing::AssertionFailure() << name << ": size " << actual.getWidth() << "x" << actual.getHeight()
                                             << " differs from the reference; actual image in " << saved.getFullPathName();
    return ::testing::AssertionFailure() << name << ": " << d.differing << " of " << d.total << " pixels differ by more than "
                                         << referenceChannelTolerance << " (allowed " << allowed << ", worst " << d.worst
                                         << "); actual image in " << saved.getFullPathName();
}
