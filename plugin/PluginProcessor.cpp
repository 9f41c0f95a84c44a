#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "dsp/simd/DenormalGuard.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace
{
namespace mp = murkcoil::parameters;

ParameterManager::ParamData makeParam (mp::Index index)
{
    const auto& def = mp::get (index);
    ParameterManager::ParamData d;
    d.id = def.id;
    d.name = def.name;
    d.label = def.label;
    d.range = juce::NormalisableRange<float> (def.start, def.end, def.step, 1.0f, false);
    d.defaultValue = def.defaultValue;
    // Only the selector shows texts; the others keep empty functions and get
    // the plain number when registered.
    if (def.texts != nullptr)
    {
        d.valueToText = TemplateEffectAudioProcessor::dirtValueToText;
        d.textToValue = TemplateEffectAudioProcessor::dirtTextToValue;
    }
    return d;
}
} // namespace

TemplateEffectAudioProcessor::TemplateEffectAudioProcessor()
    // Active by default: the VST3 client takes its buses as they come (it has
    // no channel table to switch them on) and tells hosts which start active.
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      params (*this, *this)
{
    stateType = "QVFSpringReverb_1";

    // Registered in table order: the host's order, and the index each
    // change is delivered by.
    for (int i = 0; i < mp::count; ++i)
    {
        auto& data = paramData[(size_t) i];
        data = makeParam ((mp::Index) i);
        const int registered = params.addNew (data);
        jassert (registered == i);
        juce::ignoreUnused (registered);
        rawValues[(size_t) i] = params.apvts.getRawParameterValue (data.id);
        jassert (rawValues[(size_t) i] != nullptr);
    }

    params.apvts.state = juce::ValueTree (juce::Identifier (stateType));
}

TemplateEffectAudioProcessor::~TemplateEffectAudioProcessor() = default;

const juce::StringArray& TemplateEffectAudioProcessor::dirtStepTexts()
{
    static const juce::StringArray texts (mp::dirtTexts, mp::numDirtTexts);
    return texts;
}

juce::String TemplateEffectAudioProcessor::dirtValueToText (float value)
{
    const auto& texts = dirtStepTexts();
    for (int step = 0; step < texts.size(); ++step)
        if (value < (float) step + 0.5f)
            return texts[step];
    return {};
}

float TemplateEffectAudioProcessor::dirtTextToValue (const juce::String& text)
{
    const int step = dirtStepTexts().indexOf (text, false);
    return step < 0 ? 0.0f : (float) step;
}

const juce::String TemplateEffectAudioProcessor::getName() const { return "MurkCoil"; }

void TemplateEffectAudioProcessor::prepareToPlay (double sampleRate, int)
{
    effect.init (sampleRate);
    if (! hostOwned)
        params.update();
    hostDelivered = false;
    effect.apply (settings);
}

void TemplateEffectAudioProcessor::releaseResources() {}

bool TemplateEffectAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The VST2 client has already matched the request against its channel
    // table by count, and VST2 hosts name two-channel arrangements loosely:
    // whatever it lets through stays accepted, as it always was.
    if (wrapperType == wrapperType_VST)
        return true;

    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    return (out == stereo && (in == stereo || in == mono)) || (out == mono && in == mono);
}

namespace
{
// Flush-to-zero and denormals-are-zero for the block, the control register
// restored after; the framework's guard where ours does nothing.
using NoDenormals = std::conditional_t<AudioDev::Simd::DenormalGuard::works, AudioDev::Simd::DenormalGuard,
                                       juce::ScopedNoDenormals>;
} // namespace

void TemplateEffectAudioProcessor::deliverParameters()
{
    // Nothing delivered, nothing for apply() to take (it compares each
    // field): unless a field is NaN, which differs from itself every time.
    const bool delivered = hostOwned ? std::exchange (hostDelivered, false) : params.update();
    if (delivered || applyEveryBlock)
        effect.apply (settings);
}

void TemplateEffectAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const NoDenormals noDenormals;
    deliverParameters();

    const int n = buffer.getNumChannels();
    const int s = buffer.getNumSamples();
    if (n < 1)
        return;

    float* ch0 = buffer.getWritePointer (0);
    float* ch1 = n == 2 ? buffer.getWritePointer (1) : nullptr;
    // Mono in, stereo out: the buffer's second channel carries no input (the
    // cached count is a plain read, fine on the audio thread).
    const bool monoIn = ch1 != nullptr && getTotalNumInputChannels() == 1;
    processChannels (ch0, ch1 != nullptr && ! monoIn ? ch1 : ch0, ch0, ch1, s);
}

void TemplateEffectAudioProcessor::processStereo (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    const NoDenormals noDenormals;
    deliverParameters();
    processChannels (inL, getTotalNumInputChannels() == 1 ? inL : inR, outL, outR, n);
}

inline void TemplateEffectAudioProcessor::processChannels (const float* in0, const float* in1, float* out0, float* out1, int s)
{
    // Asleep on silence, every output sample is +0: the effect moves its
    // clocks on, and the samples skip the trip through doubles.
    if (effect.isAsleep() && effect.kernels().floatsSilent (in0, in1, s) && effect.skipSilentBlock (s))
    {
        std::fill (out0, out0 + s, 0.0f);
        if (out1 != nullptr)
            std::fill (out1, out1 + s, 0.0f);
        return;
    }
    processAwake (in0, in1, out0, out1, s);
}

// Out of line: the asleep path above then skips its stack frame.
void TemplateEffectAudioProcessor::processAwake (const float* in0, const float* in1, float* out0, float* out1, int s)
{
    // A non-finite input sample would poison the reverb's memories for good:
    // it enters as silence. Should the output still turn non-finite (input so
    // loud that the arithmetic overflows), it leaves as silence and the
    // channels are cleared before the next block.
    bool poisoned = false;
    const auto toDoubles = effect.kernels().toDoubles;
    const auto toFloats = effect.kernels().toFloats;

    // Whole chunks through the effect's block path; the arrays live on the
    // stack, so nothing is allocated here. One input feeds both sides; with
    // no second output only the left is kept. A chunk's input is read before
    // its output is written, so an output may be its own input's buffer.
    constexpr int chunk = AudioDevEffect::maxChunk;
    alignas (64) double l[chunk], r[chunk];
    for (int start = 0; start < s; start += chunk)
    {
        const int m = std::min (chunk, s - start);
        toDoubles (in0 + start, l, m);
        if (in1 != in0)
            toDoubles (in1 + start, r, m);
        else
            std::copy (l, l + m, r);
        effect.processBlock (l, r, m);
        poisoned = toFloats (l, out0 + start, m) || poisoned;
        if (out1 != nullptr)
            poisoned = toFloats (r, out1 + start, m) || poisoned;
    }

    if (poisoned)
        effect.clearState();
}

double TemplateEffectAudioProcessor::getTailLengthSeconds() const
{
    // Pre-delay plus the -60 dB decay time, plus room for the comb and
    // diffusion delays, so hosts do not cut the reverb tail.
    const float decayMs = rawValues[mp::time]->load();
    const float preDelayMs = rawValues[mp::predelay]->load();
    return ((double) decayMs + (double) preDelayMs) * 0.001 + 0.2;
}

bool TemplateEffectAudioProcessor::acceptsMidi() const { return false; }
bool TemplateEffectAudioProcessor::producesMidi() const { return false; }
bool TemplateEffectAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* TemplateEffectAudioProcessor::createEditor()
{
    return new TemplateEffectAudioProcessorEditor (*this);
}

bool TemplateEffectAudioProcessor::hasEditor() const { return true; }
int TemplateEffectAudioProcessor::getNumPrograms() { return 1; }
int TemplateEffectAudioProcessor::getCurrentProgram() { return 0; }
void TemplateEffectAudioProcessor::setCurrentProgram (int) {}
// Hosts list the single program by name; an empty one fails their checks.
const juce::String TemplateEffectAudioProcessor::getProgramName (int) { return "Default"; }
void TemplateEffectAudioProcessor::changeProgramName (int, const juce::String&) {}

void TemplateEffectAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState() first flushes the live parameter values into the tree, so a
    // save straight after a change stores the new value.
    writeState (params.apvts.copyState(), destData);
}

void TemplateEffectAudioProcessor::getStateInformationWith (juce::MemoryBlock& destData,
                                                            const std::array<float, mp::count>& values)
{
    // A copy: the tree's own values stay as they are.
    auto state = params.apvts.copyState();
    for (int i = 0; i < mp::count; ++i)
        state.getChildWithProperty ("id", paramData[(size_t) i].id).setProperty ("value", values[(size_t) i], nullptr);
    writeState (state, destData);
}

void TemplateEffectAudioProcessor::writeState (const juce::ValueTree& state, juce::MemoryBlock& destData)
{
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TemplateEffectAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;

    // A parameter the block does not mention keeps its current value: give it
    // a child holding that value, at the end, before the tree is swapped in
    // (the parameter tree would otherwise reset it to its default).
    auto state = juce::ValueTree::fromXml (*xml);

    // A damaged value (nan, inf) would reach the DSP as is: treat it like a
    // missing one, which restores the parameter's default.
    for (auto child : state)
        if (child.hasProperty ("value") && ! std::isfinite ((double) child.getProperty ("value")))
            child.removeProperty ("value", nullptr);

    for (auto* p : getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (param == nullptr || state.getChildWithProperty ("id", param->paramID).isValid())
            continue;
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", param->paramID, nullptr);
        child.setProperty ("value", param->convertFrom0to1 (param->getValue()), nullptr);
        state.appendChild (child, nullptr);
    }

    params.apvts.replaceState (state);
}

void TemplateEffectAudioProcessor::onParameterChanged (int index)
{
    if (index < 0 || index >= mp::count)
        return;
    setSetting (index, (double) rawValues[(size_t) index]->load());
}

float TemplateEffectAudioProcessor::legalValue (int index, float value) noexcept
{
    const auto& def = mp::get ((mp::Index) index);
    // Through the normalised form and snapped on both sides, as a host's or
    // the editor's value reaches the parameter: the same float either way.
    const juce::NormalisableRange<float> range (def.start, def.end, def.step, 1.0f, false);
    const float normalised = juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (range.snapToLegalValue (value)));
    return range.snapToLegalValue (range.convertFrom0to1 (normalised));
}

void TemplateEffectAudioProcessor::setParameterFromHost (int index, float value) noexcept
{
    if (index < 0 || index >= mp::count || std::isnan (value))
        return;
    setSetting (index, (double) legalValue (index, value));
    hostDelivered = true;
}

void TemplateEffectAudioProcessor::setSetting (int index, double v) noexcept
{
    settings[(mp::Index) index] = v;
    applyEveryBlock = std::any_of (settings.values.begin(), settings.values.end(), [] (double x) { return std::isnan (x); });
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TemplateEffectAudioProcessor();
}
