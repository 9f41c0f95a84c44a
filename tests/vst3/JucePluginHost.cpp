// JUCE's own VST3 and LV2 hosting, as a host application would use it: finds
// MurkCoil in the built bundle, checks what the host sees (identity,
// parameter names, ranges and texts), sets the round-trip settings through
// the host's parameters and processes a WAV file in 512-frame blocks.
//
//   murkcoil_juce_plugin_host VST3|LV2 BUNDLE IN.wav OUT.wav LEAD_FRAMES
//   murkcoil_juce_plugin_host conformance VST3|LV2 BUNDLE   (see Vst3Conformance.cpp)
//
// LEAD_FRAMES of silence are processed (and dropped) before the input, as a
// host runs a plug-in before its transport starts.
//
//   murkcoil_juce_plugin_host two-copies LV2_DIR CYCLES   (see Lv2TwoCopies.cpp)
//
//   murkcoil_juce_plugin_host PRESETS VST3_BUNDLE PRESET_DIR
//
// loads every .vstpreset of PRESET_DIR into a fresh instance the way a VST3
// host's preset browser does and prints the values the host then sees.
//
//   murkcoil_juce_plugin_host layouts VST3_BUNDLE   (see Vst3Layouts.cpp)
//
// Prints one line per check; exit status 0 when every check holds.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "HostChecks.h"

#include <iostream>

namespace
{
juce::AudioProcessorParameter* findParam (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64) == name)
            return param;
    return nullptr;
}

// Host-side view: what a user sees in a generic editor or automation lane.
void checkParameters (juce::AudioPluginInstance& plugin, bool isVst3)
{
    const auto& params = plugin.getParameters();
    juce::StringArray names;
    for (auto* p : params)
        names.add (p->getName (64));
    std::cout << "     parameters: " << names.joinIntoString (", ") << std::endl;

    if (! isVst3)
    {
        // One control port per parameter in the table's order, then the
        // plug-in's lv2:enabled port, which JUCE's LV2 host shows as "Bypass".
        // Its texts are its own: whole numbers for lv2:integer ports, the
        // scale points' labels for dirt, On/Off for the toggled kick.
        check (names == juce::StringArray ({ "time", "tone", "mix", "kick", "dirt", "predelay", "Bypass" }),
               "six control ports in table order, then the bypass");
        juce::StringArray ids;
        for (auto* p : params)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                ids.add (hosted->getParameterID());
        check (ids == juce::StringArray ({ "sym:timeId", "sym:toneId", "sym:mixId", "sym:kickId", "sym:bitcrushId", "sym:predelayId", "sym:enabled" }),
               "port symbols are the parameter IDs: " + ids.joinIntoString (" "));
        check (plugin.getBypassParameter() != nullptr && plugin.getBypassParameter()->getName (64) == "Bypass",
               "the host knows the bypass parameter as such");
        struct Row { const char* name; const char* defaultText; const char* minText; const char* maxText; int steps; };
        const Row rows[] = {
            { "time", "2500", "0", "5000", 5001 }, { "tone", "0", "-100", "100", 201 }, { "mix", "50", "0", "100", 101 },
            { "kick", "Off", "Off", "On", 2 },     { "dirt", "OFF", "OFF", "WTF", 7 },  { "predelay", "0", "0", "1000", 1001 },
        };
        for (const auto& row : rows)
            if (auto* p = findParam (plugin, row.name))
                check (p->getCurrentValueAsText() == row.defaultText && p->getText (0.0f, 64) == row.minText
                           && p->getText (1.0f, 64) == row.maxText && p->getNumSteps() == row.steps && p->isDiscrete(),
                       juce::String (row.name) + ": default '" + p->getCurrentValueAsText() + "', range '" + p->getText (0.0f, 64)
                           + "'..'" + p->getText (1.0f, 64) + "', " + juce::String (p->getNumSteps()) + " steps");
        if (auto* kick = findParam (plugin, "kick"))
            check (kick->isBoolean(), "kick is a switch");
        if (auto* dirt = findParam (plugin, "dirt"))
        {
            juce::StringArray seen;
            for (int step = 0; step < 7; ++step)
                seen.add (dirt->getText ((float) step / 6.0f, 64));
            check (seen == juce::StringArray ({ "OFF", "LOW", "MID", "HI+", "MPC", "C64", "WTF" }) && dirt->getAllValueStrings() == seen,
                   "dirt's steps show its scale points " + seen.joinIntoString (" "));
        }
        return;
    }

    // JUCE's VST3 wrapper adds its own bypass parameter at the end.
    check (names == juce::StringArray ({ "time", "tone", "mix", "kick", "dirt", "predelay", "Bypass" }),
           "six parameters in host order, then the wrapper's bypass");
    check (plugin.getBypassParameter() != nullptr && plugin.getBypassParameter()->getName (64) == "Bypass",
           "the host knows the bypass parameter as such");

    struct Row { const char* name; float normDefault; const char* defaultText; const char* label; };
    const Row rows[] = {
        { "time", 0.5f, "2500.00", "ms" }, { "tone", 0.5f, "0.00", "%" }, { "mix", 0.5f, "50.00", "%" },
        { "kick", 0.0f, "0.00", "" },      { "dirt", 0.0f, "OFF", "" },   { "predelay", 0.0f, "0.00", "" },
    };
    for (const auto& row : rows)
    {
        auto* p = findParam (plugin, row.name);
        if (p == nullptr)
        {
            check (false, juce::String ("parameter ") + row.name + " present");
            continue;
        }
        check (std::abs (p->getDefaultValue() - row.normDefault) < 1e-6f && std::abs (p->getValue() - row.normDefault) < 1e-6f,
               juce::String (row.name) + " default " + juce::String (p->getValue()));
        check (p->getCurrentValueAsText() == row.defaultText,
               juce::String (row.name) + " default text '" + p->getCurrentValueAsText() + "'");
        check (p->getLabel() == row.label, juce::String (row.name) + " label '" + p->getLabel() + "'");
        check (p->isAutomatable(), juce::String (row.name) + " automatable");
    }

    if (auto* tone = findParam (plugin, "tone"))
        check (tone->getText (0.0f, 64) == "-100.00", "tone text at its minimum '" + tone->getText (0.0f, 64) + "'");

    if (auto* dirt = findParam (plugin, "dirt"))
    {
        const juce::StringArray texts { "OFF", "LOW", "MID", "HI+", "MPC", "C64", "WTF" };
        juce::StringArray seen;
        for (int step = 0; step < 7; ++step)
            seen.add (dirt->getText ((float) step / 6.0f, 64));
        check (seen == texts, "dirt texts " + seen.joinIntoString (" "));
        check (dirt->getValueForText ("C64") * 6.0f > 4.99f && dirt->getValueForText ("C64") * 6.0f < 5.01f,
               "typing C64 selects step 5");
    }
}

void setReal (juce::AudioPluginInstance& plugin, const char* name, float normalised)
{
    if (auto* p = findParam (plugin, name))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalised);
        p->endChangeGesture();
    }
}

// One line per preset: "preset NAME<TAB>param=normalised<TAB>..." in host order.
int loadPresets (const juce::File& bundle, const juce::File& dir)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    check (found.size() == 1, "VST3 bundle holds one plug-in (" + juce::String (found.size()) + ")");
    if (found.isEmpty())
        return 1;

    auto files = dir.findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    files.sort();
    check (! files.isEmpty(), "presets in " + dir.getFullPathName());
    for (const auto& file : files)
    {
        juce::String error;
        auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
        check (plugin != nullptr, "instance for " + file.getFileName() + " " + error);
        if (plugin == nullptr)
            continue;
        // What a host's preset browser does with a .vstpreset file.
        struct PresetLoader : juce::ExtensionsVisitor
        {
            juce::MemoryBlock data;
            bool loaded = false;
            void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }
        } loader;
        if (file.loadFileAsData (loader.data))
            plugin->getExtensions (loader);
        const bool loaded = loader.loaded;
        check (loaded, "host loads " + file.getFileName());
        juce::String line = "preset " + file.getFileNameWithoutExtension();
        for (auto* p : plugin->getParameters())
            line << "\t" << p->getName (64) << "=" << juce::String (p->getValue(), 9);
        std::cout << line << std::endl;
    }
    std::cout << (failures == 0 ? "all checks passed" : "checks failed: " + std::to_string (failures)) << std::endl;
    return failures == 0 ? 0 : 1;
}
} // namespace

int runLayouts (const juce::File& bundle);

#if MURKCOIL_CONFORMANCE
int runConformance (const juce::String& kind, const juce::File& bundle);
#endif
int runTwoCopies (const juce::File& lv2Dir, int cycles);
int runSameValues (const juce::File& vst3Bundle, const juce::File& lv2Bundle);

int main (int argc, char** argv)
{
    if (argc == 4 && juce::String (argv[1]) == "PRESETS")
    {
        const juce::ScopedJuceInitialiser_GUI juceInit;
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        return loadPresets (cwd.getChildFile (argv[2]), cwd.getChildFile (argv[3]));
    }
    if (argc == 3 && juce::String (argv[1]) == "layouts")
    {
        const juce::ScopedJuceInitialiser_GUI juceInit;
        return runLayouts (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    }
#if MURKCOIL_CONFORMANCE
    if (argc == 4 && juce::String (argv[1]) == "conformance")
    {
        const juce::ScopedJuceInitialiser_GUI juceInit;
        return runConformance (argv[2], juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    }
#endif
    if (argc == 4 && juce::String (argv[1]) == "two-copies")
    {
        const juce::ScopedJuceInitialiser_GUI juceInit;
        return runTwoCopies (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), juce::String (argv[3]).getIntValue());
    }
    if (argc == 4 && juce::String (argv[1]) == "same-values")
    {
        const juce::ScopedJuceInitialiser_GUI juceInit;
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        return runSameValues (cwd.getChildFile (argv[2]), cwd.getChildFile (argv[3]));
    }
    if (argc != 6)
    {
        std::cerr << "usage: " << argv[0] << " VST3|LV2 BUNDLE IN.wav OUT.wav LEAD_FRAMES" << std::endl;
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::String kind (argv[1]);
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const bool isVst3 = kind == "VST3";

    juce::AudioPluginFormatManager formats;
    const auto format = makeFormat (isVst3, bundle);

    juce::OwnedArray<juce::PluginDescription> found;
    const juce::String identifier = pluginIdentifier (*format, isVst3, bundle);
    format->findAllTypesForFile (found, identifier);
    check (found.size() == 1, kind + " bundle holds one plug-in (" + juce::String (found.size()) + ")");
    if (found.isEmpty())
        return 1;

    const auto& desc = *found[0];
    check (desc.name == "MurkCoil", "name '" + desc.name + "'");
    check (desc.manufacturerName == "QVF", "vendor '" + desc.manufacturerName + "'");
    if (isVst3) // JUCE's LV2 host reads no version
        check (desc.version == MURKCOIL_PROJECT_VERSION, "version '" + desc.version + "'");
    check (! desc.isInstrument, "an effect, not an instrument");
    check (desc.numInputChannels == 2 && desc.numOutputChannels == 2,
           "2 in, 2 out (" + juce::String (desc.numInputChannels) + ", " + juce::String (desc.numOutputChannels) + ")");
    if (! isVst3)
        check (identifier == "https://qvf-audio.com/plugins/murkcoil", "LV2 URI " + identifier);

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::String error;
    auto plugin = format->createInstanceFromDescription (desc, rate, block, error);
    check (plugin != nullptr, "instance created " + error);
    if (plugin == nullptr)
        return 1;

    check (plugin->getName() == "MurkCoil", "instance name");
    checkLoadedFrom (bundle, isVst3 ? "MurkCoil.so" : "libMurkCoil.so");
    check (! plugin->acceptsMidi() && ! plugin->producesMidi(), "no MIDI");
    checkParameters (*plugin, isVst3);

    // Prepared first: JUCE's LV2 host rebuilds its instance in prepareToPlay
    // from the control ports' last run, so a value set before the first
    // block since would be lost there (a host's fault, whatever the plug-in).
    plugin->setPlayConfigDetails (2, 2, rate, block);
    plugin->prepareToPlay (rate, block);

    // The round-trip settings, as a host's automation would send them.
    setReal (*plugin, "time", 3000.0f / 5000.0f);
    setReal (*plugin, "tone", (-20.0f + 100.0f) / 200.0f);
    setReal (*plugin, "mix", 0.4f);
    setReal (*plugin, "dirt", 2.0f / 6.0f);
    setReal (*plugin, "predelay", 120.0f / 1000.0f);
    // What a host shows for the set values (LV2: the port's whole number, dirt's scale point).
    auto shows = [isVst3] (const char* vst3Text, const char* lv2Text) { return juce::String (isVst3 ? vst3Text : lv2Text); };
    const auto expectSettings = [&] (juce::AudioPluginInstance& p) {
        return findParam (p, "time")->getCurrentValueAsText() == shows ("3000.00", "3000")
            && findParam (p, "tone")->getCurrentValueAsText() == shows ("-20.00", "-20")
            && findParam (p, "mix")->getCurrentValueAsText() == shows ("40.00", "40")
            && findParam (p, "dirt")->getCurrentValueAsText() == shows ("MID", "MID")
            && findParam (p, "predelay")->getCurrentValueAsText() == shows ("120.00", "120");
    };
    check (expectSettings (*plugin), "the host reads back every value it set");

    juce::AudioFormatManager audioFormats;
    audioFormats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (audioFormats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3])));
    check (reader != nullptr && reader->numChannels == 2, "input WAV readable, stereo");
    if (reader == nullptr)
        return 1;
    const int frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio (2, frames);
    reader->read (&audio, 0, frames, 0, true, true);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> chunk (2, block);
    for (int left = juce::String (argv[5]).getIntValue(); left > 0; left -= block)
    {
        chunk.setSize (2, std::min (block, left), false, false, true);
        chunk.clear();
        plugin->processBlock (chunk, midi);
    }
    for (int pos = 0; pos < frames; pos += block)
    {
        const int n = std::min (block, frames - pos);
        chunk.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            chunk.copyFrom (c, 0, audio, c, pos, n);
        plugin->processBlock (chunk, midi);
        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, pos, chunk, c, 0, n);
    }
    plugin->releaseResources();

    // State as the host saves it: the plug-in's block, round-tripped into a fresh instance.
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    auto second = format->createInstanceFromDescription (desc, rate, block, error);
    check (second != nullptr, "second instance");
    if (second != nullptr)
    {
        second->setStateInformation (state.getData(), (int) state.getSize());
        // A run after the restore, as a host's next block.
        second->setPlayConfigDetails (2, 2, rate, block);
        second->prepareToPlay (rate, block);
        chunk.setSize (2, block, false, false, true);
        chunk.clear();
        second->processBlock (chunk, midi);
        second->releaseResources();
        juce::StringArray shown;
        for (const char* name : { "time", "tone", "mix", "dirt", "predelay" })
            shown.add (juce::String (name) + " " + findParam (*second, name)->getCurrentValueAsText());
        check (expectSettings (*second), "saved state restores all values in a new instance: " + shown.joinIntoString (", "));
    }

    auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[4]);
    outFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (outFile), rate, 2, 32, {}, 0));
    check (writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, frames), "output written");
    writer.reset();

    std::cout << (failures == 0 ? "all checks passed" : "checks failed: " + std::to_string (failures)) << std::endl;
    return failures == 0 ? 0 : 1;
}
