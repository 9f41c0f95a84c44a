/*
 * Works out the editor's size from two factors. The first is a user scale, kept as a "scale=value"
 * line in a per-user text file and limited to the allowed range. The second is a desktop scale,
 * taken from a test override, then GDK_SCALE, then the primary display's density. sizeFor turns a
 * total scale into pixels of the 1016 x 574 layout.
 */
#include "EditorScale.h"

#include <cmath>
#include <cstdlib>

namespace EditorScale
{
namespace
{
    const char* const scaleKey = "scale";
    // Zero or less means no override; only overrideDesktopScale changes it.
    float desktopOverride = 0.0f;
}

float limit (float scale)
{
    // jlimit would pass a NaN through unchanged, so a value that is not finite falls back to 1.
    if (! std::isfinite (scale))
        return 1.0f;
    return juce::jlimit (minScale, maxScale, scale);
}

juce::Rectangle<int> sizeFor (float scale)
{
    // Example: 1.25 gives 1016 x 1.25 = 1270 and 574 x 1.25 = 717.5, rounded to 718.
    return { juce::roundToInt ((float) baseWidth * scale), juce::roundToInt ((float) baseHeight * scale) };
}

juce::File settingsFile()
{
    juce::File base;
    // A relative XDG_CONFIG_HOME is ignored, following the XDG base directory rule.
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && juce::File::isAbsolutePath (xdg))
        base = juce::File (xdg);
    else
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("MurkCoil").getChildFile ("editor.settings");
}

float loadUserScale()
{
    juce::StringArray lines;
    settingsFile().readLines (lines);
    for (const auto& line : lines)
    {
        if (line.upToFirstOccurrenceOf ("=", false, false).trim() != scaleKey)
            continue;
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
        // A sign or exponent fails the character test and the line is skipped; the first "scale"
        // line with a positive number wins.
        if (value.containsOnly ("0123456789.") && value.getFloatValue() > 0.0f)
            return limit (value.getFloatValue());
    }
    return 1.0f;
}

bool saveUserScale (float scale)
{
    const auto file = settingsFile();
    // createDirectory also succeeds when the directory already exists; if it fails, nothing is
    // written.
    if (! file.getParentDirectory().createDirectory())
        return false;
    return file.replaceWithText ("# MurkCoil editor size, as a factor of 1016 x 574\n"
                                 + juce::String (scaleKey) + "=" + juce::String (limit (scale), 4) + "\n");
}

float desktopScale()
{
    if (desktopOverride > 0.0f)
        return desktopOverride;
    if (juce::JUCEApplicationBase::isStandaloneApp())
        return 1.0f;

    if (const char* gdk = std::getenv ("GDK_SCALE"); gdk != nullptr)
    {
        const int n = std::atoi (gdk);
        if (n >= 1 && n <= 4)
            return (float) n;
    }

    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        if (display->dpi > 0.0)
            return (float) juce::jlimit (1.0, 4.0, std::round (display->dpi / 96.0));

    return 1.0f;
}

void overrideDesktopScale (float scale)
{
    desktopOverride = scale;
}
}
