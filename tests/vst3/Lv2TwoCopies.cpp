// Two installed copies of the LV2 bundle, as after a per-user install next to
// the system package: JUCE's LV2 host takes the plug-in from one library and
// its editor from the other, opens and closes the editor, deletes the
// instance (which unloads both libraries), and does it again. Whatever
// thread either library started must be gone once the libraries are
// unloaded: a thread left running in unmapped code crashes the host.
//
//   murkcoil_juce_plugin_host two-copies LV2_DIR CYCLES
//
// LV2_DIR holds the two bundles (the driver makes them). Needs an X display.

#include "HostChecks.h"
#include "XErrors.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Thread name -> how many threads of the process carry it.
std::map<juce::String, int> threadNames()
{
    std::map<juce::String, int> names;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ++names[task.getChildFile ("comm").loadFileAsString().trim()];
    return names;
}

juce::String describe (const std::map<juce::String, int>& names)
{
    juce::StringArray parts;
    for (const auto& [name, n] : names)
        parts.add (name + " x" + juce::String (n));
    return parts.joinIntoString (", ");
}

// The files below DIR that the process has mapped.
std::set<juce::String> mappedBelow (const juce::File& dir)
{
    std::set<juce::String> files;
    std::ifstream maps ("/proc/self/maps");
    const auto prefix = dir.getFullPathName() + "/";
    for (std::string line; std::getline (maps, line);)
    {
        const auto at = line.find ('/');
        if (at != std::string::npos && juce::String (line.substr (at)).startsWith (prefix))
            files.insert (juce::String (line.substr (at)));
    }
    return files;
}

// The host's idle loop: runs its message queue until DONE holds, or for at
// most LIMIT_MS. Only gives the libraries' threads their chance to start;
// nothing is asserted on how long that takes.
template <typename Done>
void idleUntil (Done&& done, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

void idleFor (int ms)
{
    idleUntil ([] { return false; }, ms);
}

struct HostTimer : juce::Timer
{
    bool fired = false;
    void timerCallback() override { fired = true; stopTimer(); }
};
} // namespace

int runTwoCopies (const juce::File& lv2Dir, int cycles)
{
    xerrors::carryOn();
    searchLv2Only (lv2Dir);
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, pluginIdentifier (format, false, lv2Dir.getChildFile ("MurkCoil.lv2")));
    check (found.size() == 1, "one plug-in for the URI of both bundles");
    if (found.isEmpty())
        return 1;

    // The host's own timer thread runs before the count is taken.
    {
        HostTimer t;
        t.startTimer (1);
        idleUntil ([&t] { return t.fired; }, 10000);
    }
    const auto before = threadNames();
    std::cout << "     threads of the host alone: " << describe (before) << std::endl;

    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        const juce::String tag = "cycle " + juce::String (cycle) + ": ";
        juce::String error;
        auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
        check (plugin != nullptr, tag + "instance " + error);
        if (plugin == nullptr)
            return 1;
        plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
        plugin->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        block.clear();
        plugin->processBlock (block, midi);

        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            check (editor != nullptr, tag + "editor created");
            if (editor != nullptr)
            {
                editor->addToDesktop (0);
                editor->setVisible (true);
            }
            // The host's idle loop with the editor open: its timers, repaints
            // and the editor's idle calls.
            idleFor (300);
            check (editor != nullptr && editor->getWidth() == 1016 && editor->getHeight() == 574,
                   tag + "the plug-in's editor shown at its size ("
                       + (editor != nullptr ? editor->getBounds().toString() : juce::String ("none")) + ")");
            const auto open = threadNames();
            const auto libraries = mappedBelow (lv2Dir);
            juce::StringArray names;
            for (const auto& f : libraries)
                names.add (juce::File (f).getRelativePathFrom (lv2Dir));
            check (libraries.size() == 2, tag + "plug-in and editor from two libraries: " + names.joinIntoString (", "));
            checkLoadedFrom (lv2Dir.getChildFile ("MurkCoil.lv2"), "libMurkCoil.so");
            if (cycle == 1)
                std::cout << "     threads with the editor open: " << describe (open) << std::endl;
            editor.reset();
            idleFor (100);
        }
        plugin->releaseResources();
        plugin.reset();
        // A thread left running in an unloaded library would crash the host here.
        idleFor (300);

        const auto after = threadNames();
        const auto left = mappedBelow (lv2Dir);
        const auto loaded = [&left, &lv2Dir] (const char* bundle) {
            return std::any_of (left.begin(), left.end(), [&] (const juce::String& f) { return juce::File (f).isAChildOf (lv2Dir.getChildFile (bundle)); });
        };
        check (! loaded ("MurkCoilEditor.lv2"), tag + "the editor's library unloaded");
        // The first copy loaded defines the C++ runtime's unique symbols for
        // the process, which keeps it loaded; the threads are what matter.
        if (cycle == 1)
            std::cout << "     the plug-in's library " << (loaded ("MurkCoil.lv2") ? "stays loaded" : "unloaded") << std::endl;
        check (after == before, tag + "no thread left over: " + describe (after));
        // The libraries' window systems take over X's error handler and leave
        // theirs; a host that survives their unload restores its own.
        xerrors::carryOn();
    }

    std::cout << (failures == 0 ? "all checks passed" : "checks failed: " + std::to_string (failures)) << std::endl;
    return failures == 0 ? 0 : 1;
}
