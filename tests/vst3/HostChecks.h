#pragma once

// The JUCE host's checks (one line per check, failures counted for the exit
// status) and how it finds the plug-in in a bundle.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <iostream>

inline int failures = 0;

inline void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
    if (! ok)
        ++failures;
}

// JUCE's LV2 host searches only inside FOLDER (Lv2SearchPath.cpp): call it
// before an LV2PluginFormat is made.
void searchLv2Only (const juce::File& folder);

// VST3 bundles are named by path; JUCE's LV2 host finds plug-ins by URI on
// its search path, which holds only the bundle's folder.
inline std::unique_ptr<juce::AudioPluginFormat> makeFormat (bool isVst3, const juce::File& bundle)
{
    if (isVst3)
        return std::make_unique<juce::VST3PluginFormat>();
    searchLv2Only (bundle.getParentDirectory());
    return std::make_unique<juce::LV2PluginFormat>();
}

inline juce::String pluginIdentifier (juce::AudioPluginFormat& format, bool isVst3, const juce::File& bundle)
{
    juce::String identifier = bundle.getFullPathName();
    if (! isVst3)
    {
        juce::FileSearchPath path (bundle.getParentDirectory().getFullPathName());
        for (const auto& id : format.searchPathsForPlugins (path, false, false))
            if (id.contains ("murkcoil"))
                identifier = id;
    }
    return identifier;
}

// The files named NAME that the process has mapped, wherever they are.
inline juce::StringArray mappedCopies (const juce::String& name)
{
    juce::StringArray paths;
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/maps").loadFileAsString()))
    {
        const auto path = line.fromFirstOccurrenceOf ("/", true, false);
        if (path.isNotEmpty() && juce::File (path).getFileName() == name)
            paths.addIfNotAlreadyThere (path);
    }
    return paths;
}

// The plug-in's code comes from the bundle under test and from no other copy.
inline void checkLoadedFrom (const juce::File& bundle, const juce::String& libraryName)
{
    const auto copies = mappedCopies (libraryName);
    const bool fromBundle = ! copies.isEmpty()
                            && std::all_of (copies.begin(), copies.end(),
                                            [&] (const juce::String& p) { return juce::File (p).isAChildOf (bundle); });
    check (fromBundle, libraryName + " loaded from the bundle under test only: " + copies.joinIntoString (", "));
}
