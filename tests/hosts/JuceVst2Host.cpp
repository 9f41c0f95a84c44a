// JUCE's own VST 2 hosting, compiled against our interface header: scans a
// plug-in binary, loads it, lists its parameters and runs a block of audio.
//
//   murkcoil_juce_vst2_host <plugin.so> [--murkcoil]
//
// With --murkcoil it also checks MurkCoil's identity and parameter texts.
// Exit status 0 when every check holds.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>

namespace
{

// Count of failed checks. main returns 1 when it is above zero.
int failures = 0;

// Prints one result line and counts a failure, but never stops the run, so every check is
// reported.
void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;

    if (! ok)
        ++failures;
}

void checkMurkCoil (const juce::PluginDescription& description, juce::AudioPluginInstance& plugin)
{
    // JUCE's VST 2 host names a plug-in after its file; the effect name is the descriptive one.
    check (description.descriptiveName == "MurkCoil", "effect name is MurkCoil");
    check (plugin.getName() == "MurkCoil", "product is MurkCoil");
    check (description.manufacturerName == "QVF", "vendor is QVF");
    // Expects JUCE to render the plug-in's numeric version as four dotted parts.
    check (description.version == "1.0.0.0", "vendor version 0x10000 reads 1.0.0.0");
    check (description.category == "Effect", "category Effect (" + description.category + ")");
    check (description.uniqueId == 0x4d6b6331, "unique ID is Mkc1");
    check (! description.isInstrument, "not an instrument");

    // Parameter names and their default display texts, in the plug-in's parameter order.
    const char* names[] = { "time", "tone", "mix", "kick", "dirt", "predelay" };
    const char* texts[] = { "2500.00", "0.00", "50.00", "0.00", "OFF", "0.00" };
    auto& params = plugin.getParameters();
    check (params.size() == 6, "six parameters");

    // jmin keeps a short parameter list from indexing past its end; the count check above already
    // reports the shortfall.
    for (int i = 0; i < juce::jmin (6, params.size()); ++i)
    {
        check (params[i]->getName (64) == names[i], juce::String ("parameter ") + juce::String (i) + " is " + names[i]);
        check (params[i]->getCurrentValueAsText() == texts[i],
               juce::String (names[i]) + " shows " + texts[i] + " (" + params[i]->getCurrentValueAsText() + ")");
    }

    if (params.size() == 6)
    {
        // 1.0 is the dirt selector's top step.
        params[4]->setValue (1.0f);
        check (params[4]->getCurrentValueAsText() == "WTF", "dirt at 1.0 shows WTF");

        // The state travels as the plug-in's chunk.
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        // Dirt is moved off WTF before restoring, so the next check passes only if the saved state
        // carries the value.
        params[4]->setValue (0.0f);
        plugin.setStateInformation (state.getData(), (int) state.getSize());
        check (params[4]->getCurrentValueAsText() == "WTF", "state round trip restores dirt");
    }
}

} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: " << argv[0] << " <plugin.so> [--murkcoil]" << std::endl;
        // Exit status 2 marks wrong usage. Failed scans, failed loads and failed checks give 1.
        return 2;
    }

    // JUCE must be initialised before a plug-in format can scan or load, and stays so until main
    // returns.
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String path = juce::File (argv[1]).getFullPathName();
    const bool isMurkCoil = argc > 2 && juce::String (argv[2]) == "--murkcoil";

    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    // Scanning continues even when the count is wrong, as long as something was found.
    check (found.size() == 1, "scan finds one plug-in in " + path);

    if (found.isEmpty())
        return 1;

    const auto& description = *found.getFirst();
    std::cout << "     " << description.descriptiveName << " by " << description.manufacturerName << ", "
              << description.numInputChannels << " in, " << description.numOutputChannels << " out" << std::endl;

    juce::String error;
    // The rate and block size match those later given to prepareToPlay.
    auto plugin = format.createInstanceFromDescription (description, 48000.0, 512, error);
    check (plugin != nullptr, "loads: " + error);

    if (plugin == nullptr)
        return 1;

    for (auto* param : plugin->getParameters())
        std::cout << "     " << param->getParameterIndex() << " " << param->getName (64) << " = "
                  << param->getCurrentValueAsText() << " " << param->getLabel() << std::endl;

    check (! plugin->getParameters().isEmpty(), "has parameters");

    if (isMurkCoil)
        checkMurkCoil (description, *plugin);

    // One block of noise through the plug-in.
    const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (channels, 512);
    // A fixed seed makes the noise repeatable. Each sample lies in [-0.5, 0.5).
    juce::Random random (1);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (ch, i, random.nextFloat() - 0.5f);

    juce::MidiBuffer midi;
    // The block is processed in place; the output replaces the noise in buffer.
    plugin->processBlock (buffer, midi);
    plugin->releaseResources();

    bool finite = true;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < 512; ++i)
            finite = finite && std::isfinite (buffer.getSample (ch, i));

    check (channels > 0 && finite, "processes a block to finite output");

    // Destroys the instance explicitly before the exit status is computed.
    plugin.reset();
    return failures == 0 ? 0 : 1;
}
