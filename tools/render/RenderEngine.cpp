/*
 * Runs the plug-in's processor offline in blocks and gives the command line its parameter options
 * and factory presets. Settings gathers optional values, which applyPreset can fill from a named
 * preset. The Renderer constructor pushes them through the parameter tree, prepares the processor,
 * runs a pre-roll of silence, then arms the kick. renderBuffer feeds an input in block-sized
 * chunks and can then render silence until a TailTracker, built from the renderer's settled
 * values, says the tail has died.
 */
#include "RenderEngine.h"

#include "MurkCoilPresets.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace murkcoil::render
{
namespace
{
// Compares preset columns with the parameter table ID by ID. The static_assert below fails the
// build on any mismatch, which lets applyPreset index preset values by table index.
constexpr bool presetColumnsInTableOrder()
{
    for (int i = 0; i < parameters::count; ++i)
        if (! parameters::sameText (presets::parameterIds[i], parameters::table[i].id))
            return false;
    return true;
}
static_assert (std::size (presets::parameterIds) == parameters::count && presetColumnsInTableOrder(),
               "presets.csv lists the parameters in host order");

ParamOption option (const char* name, parameters::Index index, const char* unit, const char* metavar,
                    const char* description)
{
    const auto& def = parameters::get (index);
    // ID, range and default all come from the plug-in's table, so the command line uses the
    // plug-in's own limits.
    return { name, index, unit, metavar, description, def.id, def.start, def.end, def.defaultValue };
}

const char* id (parameters::Index index) { return parameters::get (index).id; }
} // namespace

const std::vector<ParamOption>& numericParams()
{
    // Built once on first use. Its order is the order of describeSettings' parts, and every option
    // name here must also be handled by Settings::slotFor, because its result is dereferenced
    // without a check.
    static const std::vector<ParamOption> options {
        option ("decay", parameters::time, " ms", "MS", "decay time"),
        option ("tone", parameters::tone, "", "T", "tone tilt"),
        option ("mix", parameters::mix, " %", "PCT", "wet proportion"),
        option ("predelay", parameters::predelay, " ms", "MS", "pre-delay"),
    };
    return options;
}

juce::StringArray dirtTexts()
{
    return TemplateEffectAudioProcessor::dirtStepTexts();
}

std::optional<float>* Settings::slotFor (const juce::String& option)
{
    if (option == "decay") return &decayMs;
    if (option == "tone") return &tone;
    if (option == "mix") return &mixPercent;
    if (option == "predelay") return &preDelayMs;
    // Unknown names get nullptr.
    return nullptr;
}

juce::StringArray presetNames()
{
    juce::StringArray names;
    for (const auto& preset : presets::factory)
        names.add (juce::String::fromUTF8 (preset.name));
    return names;
}

bool applyPreset (Settings& settings, const juce::String& name)
{
    for (const auto& preset : presets::factory)
    {
        // Names are compared after UTF-8 decoding, and the first match wins.
        if (name != juce::String::fromUTF8 (preset.name))
            continue;
        // The preset columns are in table order (checked above).
        for (int i = 0; i < parameters::count; ++i)
        {
            const float value = preset.values[i];
            // Kick is stored as a number; 0.5 or above turns it on. Dirt is truncated to its step
            // index.
            if (i == parameters::kick)
                settings.kick = value >= 0.5f;
            else if (i == parameters::dirt)
                settings.dirt = (int) value;
            else
                for (const auto& param : numericParams())
                    if (i == param.index)
                        *settings.slotFor (param.option) = value;
        }
        return true;
    }
    return false;
}

namespace
{
void setReal (TemplateEffectAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.params.apvts.getParameter (id);
    jassert (param != nullptr);
    // Converts the real value to 0..1 through the parameter's own range, then sets it the way host
    // automation would.
    param->setValueNotifyingHost (param->getNormalisableRange().convertTo0to1 (value));
}
} // namespace

Renderer::Renderer (double sampleRate, const Settings& s)
    : proc (std::make_unique<TemplateEffectAudioProcessor>()), rate (sampleRate), block (s.blockSize)
{
    auto& p = *proc;
    p.enableAllBuses();
    // Two inputs and two outputs, matching the stereo buffers processBlock expects.
    p.setPlayConfigDetails (2, 2, rate, block);
    p.setNonRealtime (true);

    if (s.seed)
        p.effect.seedNoise (*s.seed);

    // A copy, because slotFor is non-const while s is const.
    Settings copy = s;
    for (const auto& param : numericParams())
        if (const auto& v = *copy.slotFor (param.option))
            setReal (p, param.id, *v);
    if (s.dirt)
        setReal (p, id (parameters::dirt), (float) *s.dirt);

    // Runs after the parameters are set, so preparation sees the chosen values.
    p.prepareToPlay (rate, block);

    // A host's transport starts with the plug-in already running: let the
    // mix and pre-delay glides settle on silence (which leaves the reverb
    // itself silent), so the first input sample meets the chosen settings.
    juce::AudioBuffer<float> silence (2, block);
    // At 48 kHz the pre-roll is 4800 samples: nine full 512-sample blocks, then a final block of
    // 192.
    for (int left = (int) std::lround (preRollSeconds * rate); left > 0; left -= block)
    {
        silence.clear();
        processBlock (silence, std::min (block, left));
    }

    // Delivered with the next block: the burst starts on the first sample.
    if (s.kick)
        setReal (p, id (parameters::kick), 1.0f);
}

Renderer::~Renderer()
{
    proc->releaseResources();
}

void Renderer::processBlock (juce::AudioBuffer<float>& stereo, int numSamples)
{
    jassert (stereo.getNumChannels() == 2 && numSamples <= block);
    // The view aliases the first numSamples of stereo without copying, so the processor's output
    // lands in the caller's buffer.
    juce::AudioBuffer<float> view (stereo.getArrayOfWritePointers(), 2, numSamples);
    juce::MidiBuffer midi;
    proc->processBlock (view, midi);
}

float Renderer::realValue (const juce::String& paramId) const
{
    return proc->params.apvts.getRawParameterValue (paramId)->load();
}

juce::String Renderer::describeSettings() const
{
    juce::StringArray parts;
    for (const auto& param : numericParams())
        parts.add (juce::String (param.option) + " " + juce::String ((int) realValue (param.id)) + param.unit);
    parts.add ("dirt " + TemplateEffectAudioProcessor::dirtValueToText (realValue (id (parameters::dirt))));
    if (realValue (id (parameters::kick)) >= 0.5f)
        parts.add ("kick");
    return parts.joinIntoString (", ");
}

double Renderer::tailCapSeconds() const
{
    // The combs fall 60 dB per decay time; -90 dB takes about 1.5 of them.
    const double decay = realValue (id (parameters::time)) * 0.001;
    const double preDelay = realValue (id (parameters::predelay)) * 0.001;
    // For a 2000 ms decay and 50 ms pre-delay this gives 3 + 0.05 + 1 = 4.05 s; the result never
    // exceeds 30 s.
    return std::min (30.0, 1.5 * decay + preDelay + 1.0);
}

TailTracker::TailTracker (const Renderer& r)
{
    const double rate = r.sampleRate();
    // Nothing wet can arrive before the pre-delay and the first comb pass.
    minFrames = (std::int64_t) std::ceil ((r.realValue (id (parameters::predelay)) * 0.001 + 0.25) * rate);
    quietFrames = (std::int64_t) std::ceil (0.1 * rate);
    // The cap is never shorter than the minimum, so a minimum longer than the cap still gets
    // rendered.
    capFrames = std::max (minFrames, (std::int64_t) std::ceil (r.tailCapSeconds() * rate));
}

bool TailTracker::finishedAfter (const juce::AudioBuffer<float>& b, int n)
{
    for (int i = 0; i < n; ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < b.getNumChannels(); ++c)
            peak = std::max (peak, std::abs (b.getSample (c, i)));
        // Counts consecutive frames in which every channel is below the threshold; any louder
        // sample restarts the count.
        quietRun = peak < threshold ? quietRun + 1 : 0;
    }
    rendered += n;
    return rendered >= capFrames || (rendered >= minFrames && quietRun >= quietFrames);
}

juce::AudioBuffer<float> renderBuffer (const juce::AudioBuffer<float>& input, double sampleRate,
                                       const Settings& settings, bool withTail)
{
    Renderer renderer (sampleRate, settings);
    const int block = renderer.blockSize();
    const int n = input.getNumSamples();
    const int inChannels = input.getNumChannels();

    std::vector<float> left, right;
    left.reserve ((size_t) n);
    right.reserve ((size_t) n);

    juce::AudioBuffer<float> chunk (2, block);
    for (int start = 0; start < n; start += block)
    {
        // The last chunk may be shorter than a block.
        const int len = std::min (block, n - start);
        for (int c = 0; c < 2; ++c)
            chunk.copyFrom (c, 0, input, std::min (c, inChannels - 1), start, len);
        renderer.processBlock (chunk, len);
        left.insert (left.end(), chunk.getReadPointer (0), chunk.getReadPointer (0) + len);
        right.insert (right.end(), chunk.getReadPointer (1), chunk.getReadPointer (1) + len);
    }

    if (withTail)
    {
        // Built after the input has run, so it reads the parameter values the processor has
        // settled on.
        TailTracker tail (renderer);
        bool done = false;
        while (! done)
        {
            chunk.clear();
            // The tail is rendered in whole blocks, so the output length is the input length plus
            // a multiple of the block size.
            renderer.processBlock (chunk, block);
            done = tail.finishedAfter (chunk, block);
            left.insert (left.end(), chunk.getReadPointer (0), chunk.getReadPointer (0) + block);
            right.insert (right.end(), chunk.getReadPointer (1), chunk.getReadPointer (1) + block);
        }
    }

    juce::AudioBuffer<float> out (2, (int) left.size());
    out.copyFrom (0, 0, left.data(), (int) left.size());
    out.copyFrom (1, 0, right.data(), (int) right.size());
    return out;
}
} // namespace murkcoil::render
