// murkcoil_preset_writer: writes the factory presets in the forms hosts load.
//
//   murkcoil_preset_writer vst3 DIR      one NAME.vstpreset per preset
//   murkcoil_preset_writer lv2 BUNDLE    presets.ttl (the bundle's manifest lists them)
//
// Every preset carries the state block of a real processor set to its
// values, so the files cannot drift from the plug-in's state format.

#include "MurkCoilPresets.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <iterator>

using murkcoil::presets::FactoryPreset;

static_assert (std::size (murkcoil::presets::parameterIds) == murkcoil::parameters::count,
               "presets.csv has one column per parameter");

namespace
{
struct Failure
{
    juce::String message;
};

juce::MemoryBlock stateFor (const FactoryPreset& preset)
{
    TemplateEffectAudioProcessor processor;
    for (int i = 0; i < murkcoil::parameters::count; ++i)
    {
        const auto* id = murkcoil::presets::parameterIds[i];
        auto* param = processor.params.apvts.getParameter (id);
        if (param == nullptr)
            throw Failure { juce::String ("unknown parameter ") + id };
        const float value = preset.values[i];
        param->setValueNotifyingHost (param->convertTo0to1 (value));
        // The parameter snaps and limits: a value it does not hold exactly is
        // a mistake in the table.
        if (param->convertFrom0to1 (param->getValue()) != value)
            throw Failure { juce::String (preset.name) + ": " + id + " cannot be " + juce::String (value) };
    }
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void writeFile (const juce::File& file, const void* data, size_t size)
{
    file.deleteFile();
    if (! file.replaceWithData (data, size))
        throw Failure { "cannot write " + file.getFullPathName() };
}

// The VST3 preset layout: header ('VST3', version, the component's class ID
// as 32 hex digits, offset of the chunk list), the chunks, the chunk list.
// The one chunk is the component state, which JUCE's VST3 wrapper hands to
// setStateInformation as it is.
juce::MemoryBlock vstPreset (const juce::MemoryBlock& state)
{
    // JUCE's VST3 component class ID (0xABCDEF01, 0x9182FAEB, maker code,
    // plug-in code), in the byte order FUID::toString prints off Windows.
    const auto classId = (juce::String::toHexString ((juce::int64) 0xABCDEF01).paddedLeft ('0', 8)
                          + juce::String::toHexString ((juce::int64) 0x9182FAEB).paddedLeft ('0', 8)
                          + juce::String::toHexString ((juce::int64) JucePlugin_ManufacturerCode).paddedLeft ('0', 8)
                          + juce::String::toHexString ((juce::int64) JucePlugin_PluginCode).paddedLeft ('0', 8))
                             .toUpperCase();
    jassert (classId.length() == 32);

    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (classId.toRawUTF8(), 32);
    out.writeInt64 (headerSize + (juce::int64) state.getSize());
    out.write (state.getData(), state.getSize());
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 ((juce::int64) state.getSize());
    return out.getMemoryBlock();
}

void writeVst3 (const juce::File& dir)
{
    if (! dir.createDirectory())
        throw Failure { "cannot create " + dir.getFullPathName() };
    for (const auto& preset : murkcoil::presets::factory)
    {
        const auto data = vstPreset (stateFor (preset));
        writeFile (dir.getChildFile (juce::String (preset.name) + ".vstpreset"), data.getData(), data.getSize());
    }
}

juce::String presetUri (const FactoryPreset& preset)
{
    return juce::String (MURKCOIL_LV2_URI) + ":preset-" + preset.slug;
}

// A preset carries the six values twice: as port values, for hosts that
// apply a preset by setting the control ports, and as the state block that
// the plug-in's state interface restores. The bundle's manifest (from the
// TTL generator) lists the presets and points here.
void writeLv2 (const juce::File& bundle)
{
    const juce::String plugin = "<" MURKCOIL_LV2_URI ">";
    juce::String presets;
    presets << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
               "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

    for (const auto& preset : murkcoil::presets::factory)
    {
        const auto uri = "<" + presetUri (preset) + ">";
        presets << "\n" << uri << "\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo " << plugin << " ;\n"
                << "\trdfs:label \"" << preset.name << "\" ;\n"
                << "\tlv2:port";
        for (int i = 0; i < murkcoil::parameters::count; ++i)
            presets << (i == 0 ? " [\n" : " , [\n")
                    << "\t\tlv2:symbol \"" << murkcoil::presets::parameterIds[i] << "\" ;\n"
                    << "\t\tpset:value " << juce::String (preset.values[i], 1) << " ;\n"
                    << "\t]";
        presets << " ;\n"
                << "\tstate:state [\n"
                << "\t\t<" MURKCOIL_LV2_URI ":StateString> \"" << stateFor (preset).toBase64Encoding() << "\"\n"
                << "\t] .\n";
    }

    const auto presetText = presets.toStdString();
    writeFile (bundle.getChildFile ("presets.ttl"), presetText.data(), presetText.size());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 || (juce::String (argv[1]) != "vst3" && juce::String (argv[1]) != "lv2"))
    {
        std::fprintf (stderr, "usage: murkcoil_preset_writer vst3 DIR | lv2 BUNDLE\n");
        return 2;
    }
    // The processor's parameter tree expects JUCE's message machinery.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));
    try
    {
        if (juce::String (argv[1]) == "vst3")
            writeVst3 (target);
        else
            writeLv2 (target);
    }
    catch (const Failure& f)
    {
        std::fprintf (stderr, "murkcoil_preset_writer: %s\n", f.message.toRawUTF8());
        return 1;
    }
    return 0;
}
