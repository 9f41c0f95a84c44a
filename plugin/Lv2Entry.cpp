// The LV2 plug-in: the processor behind the LV2 C API, with one control port
// per parameter (laid out in Lv2Ports.h, described by the generated TTL).
//
// - run() takes the control ports that changed at the top of the run, so a
//   value applies from the first frame of the run in which the host set it;
//   a port that did not change costs one comparison. Then the audio, in
//   place in the host's buffers: no lock, no allocation.
// - An unconnected audio input reads silence, an unconnected output is
//   written nowhere; outputs may share the inputs' buffers.
// - Any run length, with or without a bound from the host.
// - The state is the processor's state block, under the key and in the text
//   form of the first release, so saved sessions and presets still load.

#include "Lv2Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
namespace mp = murkcoil::parameters;
namespace ml = murkcoil::lv2;
using ml::Instance;

// The block a host that names no bound is prepared for; longer runs are
// taken as they come.
constexpr int defaultMaxBlock = 4096;
// Frames of the stand-ins for unconnected or crossed audio ports.
constexpr uint32_t scratchFrames = 256;

const std::string stateKey = std::string (JucePlugin_LV2URI) + ml::stateKeySuffix;

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// The host's maxBlockLength option, or 0 if it gives none.
int64_t maxBlockLength (const LV2_URID_Map* map, const LV2_Options_Option* options)
{
    if (map == nullptr || options == nullptr)
        return 0;
    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    const LV2_URID key = urid (LV2_BUF_SIZE__maxBlockLength);
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
    {
        if (o->key != key || o->value == nullptr)
            continue;
        if (o->type == urid (LV2_ATOM__Int))
            return *static_cast<const int32_t*> (o->value);
        if (o->type == urid (LV2_ATOM__Long))
            return *static_cast<const int64_t*> (o->value);
        if (o->type == urid (LV2_ATOM__Float))
            return (int64_t) std::clamp (*static_cast<const float*> (o->value), 0.0f, 1.0e9f);
        if (o->type == urid (LV2_ATOM__Double))
            return (int64_t) std::clamp (*static_cast<const double*> (o->value), 0.0, 1.0e9);
    }
    return 0;
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    if (map == nullptr || ! (rate > 0.0))
        return nullptr;

    auto inst = std::make_unique<Instance>();
    inst->library = reinterpret_cast<const void*> (&lv2_descriptor);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
    inst->processor = std::make_unique<TemplateEffectAudioProcessor>();
    auto& processor = *inst->processor;
    processor.setHostOwnsParameters (true);

    const int64_t hostMax = maxBlockLength (map, static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options)));
    inst->sampleRate = rate;
    inst->stateKeyUrid = map->map (map->handle, stateKey.c_str());
    inst->atomString = map->map (map->handle, LV2_ATOM__String);
    inst->maxBlock = hostMax > 0 ? (int) std::min<int64_t> (hostMax, std::numeric_limits<int>::max()) : defaultMaxBlock;

    // The table's defaults, until the host's ports or a state say otherwise.
    for (int i = 0; i < mp::count; ++i)
    {
        const float v = mp::get ((mp::Index) i).defaultValue;
        inst->lastPort[i] = v;
        inst->current[(size_t) i].store (v);
        processor.setParameterFromHost (i, v);
    }
    return inst.release();
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& inst = *static_cast<Instance*> (handle);
    if (port < ml::numAudioInputs)
        inst.audioIn[port] = static_cast<const float*> (data);
    else if (port < ml::numAudioPorts)
        inst.audioOut[port - ml::numAudioInputs] = static_cast<float*> (data);
    else if (const int p = ml::parameterOfPort (port); p >= 0)
        inst.control[p] = static_cast<const float*> (data);
    else if (port == ml::enabledPort)
        inst.enabled = static_cast<const float*> (data);
}

void activate (LV2_Handle handle)
{
    auto& inst = *static_cast<Instance*> (handle);
    inst.processor->setRateAndBufferSizeDetails (inst.sampleRate, inst.maxBlock);
    inst.processor->prepareToPlay (inst.sampleRate, inst.maxBlock);
}

// The values set since the last run, then the ports that changed. What the
// ports held when a state was restored counts as seen: the state outranks it.
void takeValues (Instance& inst)
{
    auto& processor = *inst.processor;
    if (inst.portsSeen.load (std::memory_order_relaxed) != 0)
    {
        const uint32_t seen = inst.portsSeen.exchange (0, std::memory_order_acquire);
        for (int i = 0; i < mp::count; ++i)
            if ((seen & (1u << i)) != 0)
                inst.lastPort[i] = inst.portsAtRestore[(size_t) i].load (std::memory_order_relaxed);
    }
    if (inst.pending.load (std::memory_order_relaxed) != 0)
    {
        const uint32_t bits = inst.pending.exchange (0, std::memory_order_acquire);
        for (int i = 0; i < mp::count; ++i)
            if ((bits & (1u << i)) != 0)
                processor.setParameterFromHost (i, inst.current[(size_t) i].load (std::memory_order_relaxed));
    }
    for (int i = 0; i < mp::count; ++i)
    {
        const float* port = inst.control[i];
        if (port == nullptr || *port == inst.lastPort[i])
            continue;
        const float v = *port;
        inst.lastPort[i] = v;
        if (std::isnan (v))
            continue;
        const float legal = TemplateEffectAudioProcessor::legalValue (i, v);
        inst.current[(size_t) i].store (legal, std::memory_order_relaxed);
        processor.setParameterFromHost (i, legal);
    }
}

// Copies, or zeroes for a missing input; `to` may be `from`.
void copyOrSilence (const float* from, float* to, uint32_t n)
{
    if (from == nullptr)
        std::fill (to, to + n, 0.0f);
    else if (from != to)
        std::memmove (to, from, n * sizeof (float));
}

void run (LV2_Handle handle, uint32_t frames)
{
    auto& inst = *static_cast<Instance*> (handle);
    takeValues (inst);
    if (frames == 0)
        return; // the values wait for the next block

    const float* inL = inst.audioIn[0];
    const float* inR = inst.audioIn[1];
    float* outL = inst.audioOut[0];
    float* outR = inst.audioOut[1];
    const bool bypassed = inst.enabled != nullptr && ! (*inst.enabled > 0.5f);

    // The common case: the processor reads the host's inputs and writes its
    // outputs (each output may be its own input's buffer).
    const bool direct = inL != nullptr && inR != nullptr && outL != nullptr && outR != nullptr && outL != inR && outR != inL;
    if (direct && ! bypassed)
    {
        inst.processor->processStereo (inL, inR, outL, outR, (int) frames);
        return;
    }

    // Otherwise a piece at a time through stand-ins: missing inputs read
    // silence, missing outputs go nowhere, crossed buffers are read first.
    alignas (16) float in[2][scratchFrames];
    alignas (16) float out[2][scratchFrames];
    for (uint32_t offset = 0; offset < frames; offset += scratchFrames)
    {
        const uint32_t n = std::min (scratchFrames, frames - offset);
        copyOrSilence (inL != nullptr ? inL + offset : nullptr, in[0], n);
        copyOrSilence (inR != nullptr ? inR + offset : nullptr, in[1], n);
        if (bypassed)
        {
            std::copy (in[0], in[0] + n, out[0]);
            std::copy (in[1], in[1] + n, out[1]);
        }
        else
            inst.processor->processStereo (in[0], in[1], out[0], out[1], (int) n);
        if (outL != nullptr)
            std::copy (out[0], out[0] + n, outL + offset);
        if (outR != nullptr)
            std::copy (out[1], out[1] + n, outR + offset);
    }
}

void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle handle)
{
    delete static_cast<Instance*> (handle);
}

//==============================================================================
LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                            const LV2_Feature* const*)
{
    auto& inst = *static_cast<Instance*> (handle);
    // What the DSP holds, written without touching the parameters: an open
    // editor would take a change of theirs for the user's and write that
    // older value to a port the host has moved since the last run.
    std::array<float, mp::count> values {};
    for (int i = 0; i < mp::count; ++i)
        values[(size_t) i] = inst.current[(size_t) i].load (std::memory_order_relaxed);
    juce::MemoryBlock block;
    inst.processor->getStateInformationWith (block, values);
    const auto text = block.toBase64Encoding();
    return store (state, inst.stateKeyUrid, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, inst.atomString,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                               const LV2_Feature* const*)
{
    auto& inst = *static_cast<Instance*> (handle);
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve (state, inst.stateKeyUrid, &size, &type, &flags);
    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != inst.atomString)
        return LV2_STATE_ERR_BAD_TYPE;

    juce::MemoryBlock block;
    block.fromBase64Encoding (juce::String::fromUTF8 (static_cast<const char*> (data),
                                                      (int) strnlen (static_cast<const char*> (data), size)));
    inst.processor->setStateInformation (block.getData(), (int) block.getSize());

    // The DSP takes what the state holds at its next run; the host's ports
    // may still show other values, which an open editor writes to the host.
    uint32_t seen = 0;
    for (int i = 0; i < mp::count; ++i)
        if (inst.control[i] != nullptr)
        {
            inst.portsAtRestore[(size_t) i].store (*inst.control[i], std::memory_order_relaxed);
            seen |= 1u << i;
        }
    inst.portsSeen.fetch_or (seen, std::memory_order_release);
    for (int i = 0; i < mp::count; ++i)
        inst.post (i, inst.processor->params.apvts.getRawParameterValue (mp::get ((mp::Index) i).id)->load());
    inst.hostBehind.fetch_or ((1u << mp::count) - 1u, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return nullptr;
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor { JucePlugin_LV2URI, instantiate, connectPort, activate, run,
                                             deactivate, cleanup, extensionData };
    return index == 0 ? &descriptor : nullptr;
}
