// The VST3's bus layouts as JUCE's VST3 host negotiates them: which pairs of
// channel sets it accepts, and that a mono input into a stereo output sounds
// exactly like the stereo layout fed the same signal on both inputs.
//
//   murkcoil_juce_plugin_host layouts VST3_BUNDLE

#include <juce_audio_processors/juce_audio_processors.h>

#include "HostChecks.h"

#include <array>
#include <cmath>

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// Builds a layout with exactly one input and one output bus, so the main channel sets compared
// below are the whole layout.
Layout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// Text for check messages, built from JUCE's own descriptions of the main input and output channel
// sets.
juce::String describe (const Layout& l)
{
    return l.getMainInputChannelSet().getDescription() + " in, " + l.getMainOutputChannelSet().getDescription() + " out";
}

void checkAcceptedLayouts (juce::AudioPluginInstance& plugin)
{
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    juce::AudioChannelSet centreAndLfe;
    centreAndLfe.addChannel (juce::AudioChannelSet::centre);
    centreAndLfe.addChannel (juce::AudioChannelSet::LFE);

    // Each case pairs a layout with whether setBusesLayout must succeed; the name goes into the
    // check message.
    struct Case { const char* name; Layout layout; bool accepted; };
    const Case cases[] = {
        { "stereo in, stereo out", layout (stereo, stereo), true },
        { "mono in, stereo out", layout (mono, stereo), true },
        { "mono in, mono out", layout (mono, mono), true },
        // Two channels, but not stereo: a count alone would take them.
        { "centre and LFE in, stereo out", layout (centreAndLfe, stereo), false },
        { "stereo in, centre and LFE out", layout (stereo, centreAndLfe), false },
        { "stereo in, mono out", layout (stereo, mono), false },
        { "LCR in, stereo out", layout (juce::AudioChannelSet::createLCR(), stereo), false },
        { "stereo in, quadraphonic out", layout (stereo, juce::AudioChannelSet::quadraphonic()), false },
        { "mono in, quadraphonic out", layout (mono, juce::AudioChannelSet::quadraphonic()), false },
    };

    const auto initial = plugin.getBusesLayout();
    // The accepted cases run first and move the layout from stereo/stereo to mono/stereo and then
    // to mono/mono, so the plug-in must start in stereo for that chain to test each step.
    check (initial == layout (stereo, stereo), "starts as " + describe (initial));
    for (const auto& c : cases)
    {
        // Each refusal is tried from stereo and leaves it so.
        if (! c.accepted)
            plugin.setBusesLayout (layout (stereo, stereo));
        const auto before = plugin.getBusesLayout();
        const bool set = plugin.setBusesLayout (c.layout);
        const auto now = plugin.getBusesLayout();
        // Both the return value and the layout read back must agree. A call that returns false yet
        // changes the buses fails, and so does one that returns true without applying the layout;
        // for example, after "stereo in, mono out" the plug-in must still report stereo in and
        // stereo out.
        check (set == c.accepted && now == (c.accepted ? c.layout : before),
               juce::String (c.name) + (c.accepted ? " accepted" : " refused") + " (now " + describe (now) + ")");
    }
}

// Left and right output of `frames` frames through a fresh instance in the
// given layout; `signal` is every input channel, while a channel the layout
// has no input for carries noise the plug-in must not hear.
std::array<std::vector<float>, 2> run (juce::AudioPluginFormat& format, const juce::PluginDescription& desc,
                                       const Layout& l, const std::vector<float>& signal)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    std::array<std::vector<float>, 2> out;
    juce::String error;
    // Each call makes a fresh instance, so parameter changes and reverb tails from one run never
    // reach another.
    auto plugin = format.createInstanceFromDescription (desc, rate, block, error);
    // The && skips setBusesLayout when creation failed; the empty vectors returned then fail the
    // length checks in checkMonoInput.
    check (plugin != nullptr && plugin->setBusesLayout (l), describe (l) + ": instance " + error);
    if (plugin == nullptr)
        return out;

    // Fully wet, a long decay: the reverb, not the dry signal, decides.
    for (auto* p : plugin->getParameters())
        if (p->getName (64) == "mix" || p->getName (64) == "time")
            p->setValueNotifyingHost (p->getName (64) == "mix" ? 1.0f : 0.6f);

    plugin->prepareToPlay (rate, block);
    const int ins = plugin->getTotalNumInputChannels(), outs = plugin->getTotalNumOutputChannels();
    // Wide enough for inputs and outputs alike: with mono in and stereo out, ins is 1 and outs is
    // 2, so the buffer has two channels and channel 1 gets noise.
    juce::AudioBuffer<float> buffer (std::max (ins, outs), block);
    juce::MidiBuffer midi;
    // A fixed seed makes the noise, and any leak of it into the output, the same on every run.
    juce::Random noise (7);
    const int frames = (int) signal.size();
    for (int pos = 0; pos < frames; pos += block)
    {
        // The last block is shorter: 48000 frames are 93 blocks of 512 followed by one block of
        // 384.
        const int n = std::min (block, frames - pos);
        // Changes only the sample count and avoids reallocating; nothing needs to be kept, because
        // every sample is rewritten next.
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, c < ins ? signal[(size_t) (pos + i)] : noise.nextFloat() - 0.5f);
        // processBlock leaves its output in the same buffer, which is why every channel is
        // refilled before each call.
        plugin->processBlock (buffer, midi);
        // Only real outputs are kept, so a mono output leaves out[1] empty.
        for (int c = 0; c < outs; ++c)
            for (int i = 0; i < n; ++i)
                out[(size_t) c].push_back (buffer.getSample (c, i));
    }
    plugin->releaseResources();
    return out;
}

// Returns the index of the first unequal sample under exact float comparison, or the shorter
// length when none differ; two identical 48000-sample vectors give 48000.
size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

void checkMonoInput (juce::AudioPluginFormat& format, const juce::PluginDescription& desc)
{
    // A plucked-string-like burst, then silence for the tail.
    constexpr int frames = 48000;
    // One second at 48 kHz. Only the first 4800 frames carry signal, and the rest lets the tail
    // ring out.
    std::vector<float> signal ((size_t) frames, 0.0f);
    juce::Random rng (11);
    // The burst is noise decaying with a time constant of 900 frames, plus a sine of amplitude 0.3
    // at 0.05 radians per frame.
    for (int i = 0; i < 4800; ++i)
        signal[(size_t) i] = (rng.nextFloat() - 0.5f) * std::exp (-(float) i / 900.0f) + 0.3f * std::sin ((float) i * 0.05f);

    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    // The stereo run gets the same signal on both inputs because run feeds it to every input
    // channel.
    const auto reference = run (format, desc, layout (stereo, stereo), signal);
    const auto monoIn = run (format, desc, layout (mono, stereo), signal);
    const auto monoOnly = run (format, desc, layout (mono, mono), signal);

    double energy = 0.0;
    for (float s : reference[1])
        energy += (double) s * s;
    // The right channel must carry energy and must differ somewhere from the left; otherwise
    // matching each channel below would not show that the mono input reaches a real stereo image.
    check (energy > 1.0 && firstDifference (reference[0], reference[1]) < reference[0].size(),
           "stereo reference: audible, left and right differ");

    for (int c = 0; c < 2; ++c)
    {
        const auto same = firstDifference (monoIn[(size_t) c], reference[(size_t) c]);
        // Equality must hold over all 48000 frames; on failure the message names the first
        // differing frame.
        check (monoIn[(size_t) c].size() == (size_t) frames && same == (size_t) frames,
               juce::String ("mono in, stereo out: ") + (c == 0 ? "left" : "right")
                   + " identical to stereo fed the signal on both inputs"
                   + (same == (size_t) frames ? juce::String() : " (differs from frame " + juce::String ((int) same) + ")"));
    }
    // A mono output is compared with the stereo reference's left channel, and the missing second
    // channel must stay empty.
    check (monoOnly[0].size() == (size_t) frames && firstDifference (monoOnly[0], reference[0]) == (size_t) frames
               && monoOnly[1].empty(),
           "mono in, mono out: the left of that stereo output");
}
} // namespace

int runLayouts (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // Fills found with each plug-in type the bundle reports.
    format.findAllTypesForFile (found, bundle.getFullPathName());
    check (found.size() == 1, "VST3 bundle holds one plug-in (" + juce::String (found.size()) + ")");
    if (found.isEmpty())
        return 1;

    juce::String error;
    // This instance serves only the layout checks, which leave its layout changed; checkMonoInput
    // makes its own instances.
    if (auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 512, error))
        checkAcceptedLayouts (*plugin);
    else
        check (false, "instance created: " + error);

    checkMonoInput (format, *found[0]);

    std::cout << (failures == 0 ? "all checks passed" : "checks failed: " + std::to_string (failures)) << std::endl;
    // The exit status is 0 only when failures is zero.
    return failures == 0 ? 0 : 1;
}
