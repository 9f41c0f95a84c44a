#pragma once

// The JUCE host's checks (one line per check, failures counted for the exit
// status) and how it finds the plug-in in a bundle.

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

inline int failures = 0;

inline void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
    if (! ok)
        ++failures;
}

// VST3 bundles are named by path; JUCE's LV2 host finds plug-ins by URI on its search path.
inline std::unique_ptr<juce::AudioPluginFormat> makeFormat (bool isVst3)
{
    if (isVst3)
        return std::make_unique<juce::VST3PluginFormat>();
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
