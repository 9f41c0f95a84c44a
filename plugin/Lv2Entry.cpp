// The LV2 entry point, around the framework's own (built under another name).
//
// What it adds to the framework's wrapper:
// - The audio itself: the framework's run() copies the host's audio into a
//   buffer of its own that it resizes, on the heap, whenever a run is longer
//   than the one before, which hosts that vary their block (a cycle split at
//   a loop point or an automation event) do all the time. So the framework's
//   run() is called over no frames, for everything else it does (the host's
//   events, its notifications, the latency, free-wheeling), and the audio is
//   processed here, in place in the host's output buffers.
// - An unconnected audio input reads silence, an unconnected output is
//   written nowhere.
// - A host that promises no largest block (no bounded-block feature, no
//   maxBlockLength option, perhaps no options at all) still gets an
//   instance: the processor is prepared for a default block and takes any
//   longer one as it comes.
// - The host learns the values the plug-in holds, not only the changes made
//   in the editor: every parameter is announced as a patch:Set on the
//   notification port after activation, after a state restore (which is how
//   presets arrive too) and in answer to a patch:Get.
// - The framework's run() is left out when it would have nothing to do: no
//   event from the host, in this run or the one before (it forgets the
//   transport position a run after it got one), nothing to announce, the
//   free-wheeling flag as it was. It then only writes an empty sequence and
//   the latency, which is done here; at small blocks it would cost as much
//   as the audio.
//
// The handle the host sees stays the framework's, since its UI reaches the
// instance through instance-access; our own per-instance record is found
// from that handle in a list that is never shrunk while the library is
// loaded, so run() can walk it without a lock.

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The atom utility headers are left out: their macros warn in C++.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

extern "C" const LV2_Descriptor* murkcoil_framework_lv2_descriptor (uint32_t index);

namespace
{
// The block a host that names no bound is prepared for.
constexpr uint32_t defaultMaxBlock = 4096;
// Frames of the stand-in buffers for unconnected or crossed audio ports.
constexpr uint32_t scratchFrames = 1024;
// Room for the framework's notifications when the host connects no output
// sequence (it writes a handful of small objects at most).
constexpr std::size_t standInOutputBytes = 8192;
// Read by the framework's run() over no frames in place of an unconnected input.
const float silence[scratchFrames] = {};

struct Instance;

// The processor the framework's instantiate() made on this thread, and the
// record it goes with.
struct Created
{
    juce::AudioProcessor* processor = nullptr;
    Instance* record = nullptr;
};
thread_local Created lastCreated;

const LV2_Descriptor* framework() { return murkcoil_framework_lv2_descriptor (0); }

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// The host's maxBlockLength option, or 0 if it gives none.
std::size_t maxBlockLength (const LV2_URID_Map* map, const LV2_Options_Option* options)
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
            return (std::size_t) std::max<int32_t> (0, *static_cast<const int32_t*> (o->value));
        if (o->type == urid (LV2_ATOM__Long))
            return (std::size_t) std::max<int64_t> (0, *static_cast<const int64_t*> (o->value));
        if (o->type == urid (LV2_ATOM__Float))
            return (std::size_t) std::max (0.0f, *static_cast<const float*> (o->value));
        if (o->type == urid (LV2_ATOM__Double))
            return (std::size_t) std::max (0.0, *static_cast<const double*> (o->value));
    }
    return 0;
}

//==============================================================================
struct Parameter
{
    const juce::AudioProcessorParameter* param;
    const juce::RangedAudioParameter* ranged;
    LV2_URID urid;

    float value() const { return ranged != nullptr ? ranged->convertFrom0to1 (ranged->getValue()) : param->getValue(); }
};

// Told of everything the framework's run() announces (a parameter changed
// or gestured off the host's events, state changed). Added to the processor
// before the framework's own listeners, so it is told after them: once it
// has been told, the framework's run() finds the news.
struct Watcher final : juce::AudioProcessorListener
{
    std::atomic<bool> news { false };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { tell(); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { tell(); }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { tell(); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { tell(); }
    void tell() { news.store (true, std::memory_order_release); }
};

struct Instance
{
    std::atomic<LV2_Handle> handle { nullptr }; // null: free for reuse
    std::atomic<bool> claimed { false };
    Instance* next = nullptr;

    juce::AudioProcessor* processor = nullptr;
    TemplateEffectAudioProcessor* stereo = nullptr; // the processor, if stereo in and out
    Watcher watcher;
    uint32_t numInputs = 0, numOutputs = 0, seqIn = 0, seqOut = 0, latencyPort = 0, freeWheelingPort = 0, enabledPort = 0;
    std::vector<float*> audio;                  // as the host connected them
    // Every output connected and none sharing another channel's input; and
    // then, for the stereo processor, both inputs connected too. Kept by
    // connect_port, which never runs alongside run().
    bool direct = false, stereoDirect = false;
    const float* enabled = nullptr;
    float* latency = nullptr;
    const float* freeWheeling = nullptr;
    bool eventsLastRun = false;                 // audio thread only
    // The framework sets a bypass parameter from the enabled port in its
    // run(): with one, that run is never left out.
    bool frameworkEveryRun = false;
    const LV2_Atom_Sequence* hostIn = nullptr;
    LV2_Atom_Sequence* hostOut = nullptr;
    std::vector<Parameter> parameters;
    std::atomic<bool> announceAll { false };

    juce::MidiBuffer midi;                      // stays empty: no MIDI in or out
    std::vector<float> scratch;                 // numOutputs channels of scratchFrames
    std::vector<uint64_t> standInOut;           // 8-byte aligned, as atoms want
    LV2_URID atomObject = 0, atomBlank = 0, atomUrid = 0, atomFloat = 0, atomSequence = 0;
    LV2_URID patchGet = 0, patchSet = 0, patchProperty = 0, patchValue = 0;

    void connect (uint32_t port, void* data) const { framework()->connect_port (handle.load (std::memory_order_relaxed), port, data); }

    LV2_Atom_Sequence* standInOutput()
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (standInOut.data());
        seq->atom.size = (uint32_t) (standInOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
        seq->atom.type = 0;
        return seq;
    }
};

std::atomic<Instance*> instances { nullptr };

struct InstanceList
{
    ~InstanceList()
    {
        for (auto* i = instances.exchange (nullptr); i != nullptr;)
            delete std::exchange (i, i->next);
    }
} instanceList;

Instance* find (LV2_Handle handle)
{
    for (auto* i = instances.load (std::memory_order_acquire); i != nullptr; i = i->next)
        if (i->handle.load (std::memory_order_acquire) == handle)
            return i;
    return nullptr;
}

Instance* claimRecord()
{
    for (auto* i = instances.load (std::memory_order_acquire); i != nullptr; i = i->next)
        if (bool expected = false; i->claimed.compare_exchange_strong (expected, true))
            return i;
    auto* i = new Instance();
    i->claimed = true;
    i->next = instances.load();
    while (! instances.compare_exchange_weak (i->next, i)) {}
    return i;
}

//==============================================================================
LV2_Handle instantiate (const LV2_Descriptor* d, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    if (map == nullptr)
        return nullptr; // the one feature nothing works without
    const auto* hostOptions = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    const std::size_t hostMax = maxBlockLength (map, hostOptions);
    const auto maxBlock = (int32_t) (hostMax > 0 ? std::min<std::size_t> (hostMax, INT32_MAX) : defaultMaxBlock);

    // The framework insists on a bound: give it the host's or ours, with the
    // host's other options and features as they are.
    std::vector<LV2_Options_Option> options;
    for (auto* o = hostOptions; o != nullptr && (o->key != 0 || o->value != nullptr); ++o)
        options.push_back (*o);
    const LV2_URID maxKey = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    options.erase (std::remove_if (options.begin(), options.end(), [maxKey] (const auto& o) { return o.key == maxKey; }),
                   options.end());
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, maxKey, sizeof (int32_t), map->map (map->handle, LV2_ATOM__Int), &maxBlock });
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> given;
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) != 0 && std::strcmp ((*f)->URI, LV2_BUF_SIZE__boundedBlockLength) != 0)
            given.push_back (*f);
    given.push_back (&optionsFeature);
    given.push_back (&boundedFeature);
    given.push_back (nullptr);

    lastCreated = {};
    LV2_Handle handle = framework()->instantiate (d, rate, bundle, given.data());
    const Created created = std::exchange (lastCreated, {});
    if (handle == nullptr || created.processor == nullptr)
    {
        if (handle != nullptr)
            framework()->cleanup (handle);
        if (created.record != nullptr)
            created.record->claimed.store (false, std::memory_order_release);
        return nullptr;
    }

    Instance* inst = created.record;
    juce::AudioProcessor* processor = created.processor;
    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    inst->processor = processor;
    inst->stereo = nullptr;
    inst->numInputs = (uint32_t) processor->getTotalNumInputChannels();
    inst->numOutputs = (uint32_t) processor->getTotalNumOutputChannels();
    inst->seqIn = inst->numInputs + inst->numOutputs;
    inst->seqOut = inst->seqIn + 1;
    inst->latencyPort = inst->seqOut + 1;
    inst->freeWheelingPort = inst->seqOut + 2;
    inst->enabledPort = inst->seqOut + 3;
    inst->frameworkEveryRun = processor->getBypassParameter() != nullptr;
    if (inst->numInputs == 2 && inst->numOutputs == 2 && ! inst->frameworkEveryRun)
        inst->stereo = dynamic_cast<TemplateEffectAudioProcessor*> (processor);
    inst->audio.assign (inst->seqIn, nullptr);
    inst->direct = inst->stereoDirect = false;
    inst->enabled = nullptr;
    inst->latency = nullptr;
    inst->freeWheeling = nullptr;
    inst->eventsLastRun = false;
    inst->hostIn = nullptr;
    inst->hostOut = nullptr;
    inst->announceAll = false;
    inst->parameters.clear();
    for (auto* p : processor->getParameters())
    {
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (p);
        const auto id = withId != nullptr ? withId->paramID : juce::String (p->getParameterIndex());
        const auto uri = juce::String (JucePlugin_LV2URI) + ":" + juce::URL::addEscapeChars (id, true);
        inst->parameters.push_back ({ p, dynamic_cast<const juce::RangedAudioParameter*> (p), urid (uri.toRawUTF8()) });
    }
    inst->midi.ensureSize (256);
    inst->scratch.assign ((std::size_t) inst->numOutputs * scratchFrames, 0.0f);
    inst->standInOut.assign (standInOutputBytes / sizeof (uint64_t), 0);
    inst->atomFloat = urid (LV2_ATOM__Float);
    inst->atomObject = urid (LV2_ATOM__Object);
    inst->atomBlank = urid (LV2_ATOM__Blank);
    inst->atomUrid = urid (LV2_ATOM__URID);
    inst->atomSequence = urid (LV2_ATOM__Sequence);
    inst->patchGet = urid (LV2_PATCH__Get);
    inst->patchSet = urid (LV2_PATCH__Set);
    inst->patchProperty = urid (LV2_PATCH__property);
    inst->patchValue = urid (LV2_PATCH__value);
    inst->handle.store (handle, std::memory_order_release);
    return handle;
}

void updateDirect (Instance& inst)
{
    const uint32_t ins = inst.numInputs, outs = inst.numOutputs;
    bool direct = true, inputs = true;
    for (uint32_t c = 0; c < outs; ++c)
    {
        const float* out = inst.audio[ins + c];
        direct = direct && out != nullptr;
        for (uint32_t k = 0; k < ins; ++k)
            direct = direct && (k == c || out != inst.audio[k]);
    }
    for (uint32_t k = 0; k < ins; ++k)
        inputs = inputs && inst.audio[k] != nullptr;
    inst.direct = direct;
    inst.stereoDirect = direct && inputs && inst.stereo != nullptr;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    Instance* inst = find (handle);
    if (inst == nullptr)
        return framework()->connect_port (handle, port, data);

    if (port < inst->audio.size())
    {
        inst->audio[port] = static_cast<float*> (data);
        updateDirect (*inst);
        if (data == nullptr && port < inst->numInputs)
            data = const_cast<float*> (silence);
    }
    else if (port == inst->enabledPort)
        inst->enabled = static_cast<const float*> (data);
    else if (port == inst->latencyPort)
        inst->latency = static_cast<float*> (data);
    else if (port == inst->freeWheelingPort)
        inst->freeWheeling = static_cast<const float*> (data);
    else if (port == inst->seqIn)
        inst->hostIn = static_cast<const LV2_Atom_Sequence*> (data);
    else if (port == inst->seqOut)
    {
        // The framework writes its notifications without checking the port.
        inst->hostOut = static_cast<LV2_Atom_Sequence*> (data);
        if (data == nullptr)
            data = inst->standInOutput();
    }
    inst->connect (port, data);
}

void activate (LV2_Handle handle)
{
    if (Instance* inst = find (handle))
        inst->announceAll = true;
    framework()->activate (handle);
}

void cleanup (LV2_Handle handle)
{
    Instance* inst = find (handle);
    framework()->cleanup (handle);
    if (inst != nullptr)
    {
        inst->handle.store (nullptr, std::memory_order_release);
        inst->claimed.store (false, std::memory_order_release);
    }
}

//==============================================================================
constexpr uint32_t padded (uint32_t size) { return (size + 7u) & ~7u; }

template <typename Fn>
void forEachEvent (const LV2_Atom_Sequence* seq, Fn&& fn)
{
    const auto* body = reinterpret_cast<const uint8_t*> (&seq->body);
    for (uint32_t at = sizeof (LV2_Atom_Sequence_Body); at + sizeof (LV2_Atom_Event) <= seq->atom.size;)
    {
        const auto* ev = reinterpret_cast<const LV2_Atom_Event*> (body + at);
        if (at + sizeof (LV2_Atom_Event) + ev->body.size > seq->atom.size)
            return;
        fn (ev);
        at += (uint32_t) sizeof (LV2_Atom_Event) + padded (ev->body.size);
    }
}

// An object's value for `key`, or null.
const LV2_Atom* objectValue (const LV2_Atom_Object* obj, LV2_URID key)
{
    const auto* body = reinterpret_cast<const uint8_t*> (&obj->body);
    for (uint32_t at = sizeof (LV2_Atom_Object_Body); at + sizeof (LV2_Atom_Property_Body) <= obj->atom.size;)
    {
        const auto* prop = reinterpret_cast<const LV2_Atom_Property_Body*> (body + at);
        if (at + sizeof (LV2_Atom_Property_Body) + prop->value.size > obj->atom.size)
            return nullptr;
        if (prop->key == key)
            return &prop->value;
        at += (uint32_t) sizeof (LV2_Atom_Property_Body) + padded (prop->value.size);
    }
    return nullptr;
}

// Appends one event to the host's sequence if it fits in `capacity` bytes of body.
void append (LV2_Atom_Sequence* seq, uint32_t capacity, const LV2_Atom_Event* ev)
{
    const uint32_t end = padded (seq->atom.size);
    const uint32_t bytes = (uint32_t) sizeof (LV2_Atom_Event) + ev->body.size;
    if ((uint64_t) end + padded (bytes) > capacity)
        return;
    std::memcpy (reinterpret_cast<uint8_t*> (&seq->body) + end, ev, bytes);
    seq->atom.size = end + padded (bytes);
}

// The parameters a patch:Get in the host's input asks for: one bit each.
uint64_t requestedParameters (const Instance& inst)
{
    const auto* seq = inst.hostIn;
    if (seq == nullptr || seq->atom.type != inst.atomSequence)
        return 0;
    uint64_t wanted = 0;
    forEachEvent (seq, [&] (const LV2_Atom_Event* ev) {
        if (ev->body.type != inst.atomObject && ev->body.type != inst.atomBlank)
            return;
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
        if (obj->body.otype != inst.patchGet)
            return;
        const LV2_Atom* property = objectValue (obj, inst.patchProperty);
        if (property == nullptr)
            wanted = ~uint64_t { 0 };
        else if (property->type == inst.atomUrid && property->size >= sizeof (LV2_URID))
        {
            const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
            for (std::size_t k = 0; k < inst.parameters.size() && k < 64; ++k)
                if (inst.parameters[k].urid == key)
                    wanted |= uint64_t { 1 } << k;
        }
    });
    return wanted;
}

// A patch:Set of one parameter to a float, laid out as the atom forge would.
struct SetEvent
{
    LV2_Atom_Event event;
    LV2_Atom_Object_Body object;
    LV2_Atom_Property_Body property;
    LV2_URID propertyValue;
    uint32_t pad1;
    LV2_Atom_Property_Body value;
    float valueValue;
    uint32_t pad2;
};
static_assert (sizeof (SetEvent) == 72, "a patch:Set event is 72 bytes");

void announce (const Instance& inst, uint64_t which, uint32_t capacity)
{
    for (std::size_t k = 0; k < inst.parameters.size() && k < 64; ++k)
    {
        if ((which & (uint64_t { 1 } << k)) == 0)
            continue;
        SetEvent e {};
        e.event.time.frames = 0;
        e.event.body = { (uint32_t) (sizeof (SetEvent) - sizeof (LV2_Atom_Event)), inst.atomObject };
        e.object = { 0, inst.patchSet };
        e.property = { inst.patchProperty, 0, { sizeof (LV2_URID), inst.atomUrid } };
        e.propertyValue = inst.parameters[k].urid;
        e.value = { inst.patchValue, 0, { sizeof (float), inst.atomFloat } };
        e.valueValue = inst.parameters[k].value();
        append (inst.hostOut, capacity, &e.event);
    }
}

bool enabled (const Instance& inst) { return inst.enabled == nullptr || *inst.enabled > 0.5f; }

// The processor over n frames of `channels`, as the framework's run() would
// call it, but for its callback lock: that only keeps a block from running
// during suspendProcessing(), which nothing in this plug-in calls, and LV2
// never runs an instance twice at once.
void process (Instance& inst, float* const* channels, uint32_t n)
{
    juce::AudioBuffer<float> buffer (channels, (int) inst.numOutputs, (int) n); // refers, no copy
    inst.midi.clear();
    auto& processor = *inst.processor;
    if (processor.isSuspended())
        buffer.clear();
    else if (enabled (inst))
        processor.processBlock (buffer, inst.midi);
    else
        processor.processBlockBypassed (buffer, inst.midi);
}

void processAudio (Instance& inst, uint32_t frames)
{
    const uint32_t ins = inst.numInputs, outs = inst.numOutputs;
    const auto input = [&] (uint32_t c) -> const float* { return c < ins ? inst.audio[c] : nullptr; };
    const auto output = [&] (uint32_t c) { return inst.audio[ins + c]; };

    // The common case: the stereo processor reads the host's inputs and
    // writes its outputs, with no copy of the one into the other first.
    if (inst.stereoDirect && enabled (inst) && ! inst.processor->isSuspended())
    {
        inst.stereo->processStereo (input (0), input (1), output (0), output (1), (int) frames);
        return;
    }

    // Otherwise usually in place in the host's outputs. An output missing, or
    // one that shares its buffer with another channel's input, goes through
    // the stand-ins instead, a piece at a time.
    if (inst.direct)
    {
        float* channels[8] = {};
        for (uint32_t c = 0; c < outs && c < 8; ++c)
        {
            channels[c] = output (c);
            const float* in = input (c);
            if (in == nullptr)
                std::fill (channels[c], channels[c] + frames, 0.0f);
            else if (in != channels[c])
                std::copy (in, in + frames, channels[c]);
        }
        process (inst, channels, frames);
        return;
    }

    float* channels[8] = {};
    for (uint32_t c = 0; c < outs && c < 8; ++c)
        channels[c] = inst.scratch.data() + (std::size_t) c * scratchFrames;
    for (uint32_t offset = 0; offset < frames; offset += scratchFrames)
    {
        const uint32_t n = std::min (scratchFrames, frames - offset);
        for (uint32_t c = 0; c < outs && c < 8; ++c)
        {
            const float* in = input (c);
            if (in == nullptr)
                std::fill (channels[c], channels[c] + n, 0.0f);
            else
                std::copy (in + offset, in + offset + n, channels[c]);
        }
        process (inst, channels, n);
        for (uint32_t c = 0; c < outs && c < 8; ++c)
            if (float* out = output (c))
                std::copy (channels[c], channels[c] + n, out + offset);
    }
}

bool hasEvents (const Instance& inst)
{
    const auto* seq = inst.hostIn;
    return seq != nullptr && seq->atom.type == inst.atomSequence && seq->atom.size > sizeof (LV2_Atom_Sequence_Body);
}

// Whether the framework's run() over no frames would do more than write an
// empty sequence and the latency: read the host's events (or forget the
// transport position the last ones brought), announce what its listeners
// heard, or pass on a change of free-wheeling. Its call of the processor
// over no frames only delivers parameters, which the audio's call does too.
bool frameworkHasWork (Instance& inst, bool events)
{
    // Taken whatever else calls for the run, which then finds what the
    // watcher was told of (news told during it calls for the next one).
    auto& news = inst.watcher.news;
    const bool told = news.load (std::memory_order_relaxed) && news.exchange (false, std::memory_order_acquire);
    const bool freeWheeling = inst.freeWheeling != nullptr && *inst.freeWheeling > 0.5f;
    return told || events || inst.eventsLastRun || inst.frameworkEveryRun
           || freeWheeling != inst.processor->isNonRealtime();
}

void run (LV2_Handle handle, uint32_t frames)
{
    Instance* inst = find (handle);
    if (inst == nullptr)
        return framework()->run (handle, frames);

    // The host states its capacity in the output's size; the framework counts
    // the header in it, and so do we.
    LV2_Atom_Sequence* out = inst->hostOut;
    const uint32_t capacity = out != nullptr && out->atom.size > sizeof (LV2_Atom) ? out->atom.size - (uint32_t) sizeof (LV2_Atom) : 0;
    const bool events = hasEvents (*inst);
    auto& announceAll = inst->announceAll;
    const bool all = announceAll.load (std::memory_order_relaxed) && announceAll.exchange (false);
    const uint64_t wanted = (all ? ~uint64_t { 0 } : 0) | (events ? requestedParameters (*inst) : 0);

    if (frameworkHasWork (*inst, events))
    {
        // Everything but the audio: the host's events reach the parameters
        // before the block, the editor's changes are announced.
        if (out == nullptr)
            inst->standInOutput(); // the framework's stand-in, emptied for this run
        framework()->run (handle, 0);
    }
    else
    {
        // What the framework's run() writes when it has nothing to say.
        if (out != nullptr && out->atom.size >= sizeof (LV2_Atom_Sequence))
        {
            out->atom = { (uint32_t) sizeof (LV2_Atom_Sequence_Body), inst->atomSequence };
            out->body = { 0, 0 };
        }
        if (inst->latency != nullptr)
            *inst->latency = (float) inst->processor->getLatencySamples();
    }
    inst->eventsLastRun = events;

    if (out != nullptr && out->atom.type == inst->atomSequence && wanted != 0)
        announce (*inst, wanted, capacity);

    processAudio (*inst, frames);
}

//==============================================================================
const LV2_State_Interface* frameworkState()
{
    return static_cast<const LV2_State_Interface*> (framework()->extension_data (LV2_STATE__interface));
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle h, uint32_t flags,
                            const LV2_Feature* const* features)
{
    return frameworkState()->save (handle, store, h, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle h,
                               uint32_t flags, const LV2_Feature* const* features)
{
    const auto status = frameworkState()->restore (handle, retrieve, h, flags, features);
    if (Instance* inst = find (handle))
        inst->announceAll = true;
    return status;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return frameworkState() != nullptr ? &state : nullptr;
    return framework()->extension_data (uri);
}
} // namespace

// The framework's wrapper creates its processor through this (renamed in its
// translation unit): the instance being built is the one that asked last.
juce::AudioProcessor* murkcoilLv2CreateProcessor()
{
    juce::AudioProcessor* processor = createPluginFilter();
    // The record is taken here, so that its watcher is the processor's first
    // listener, before the framework adds its own.
    Instance* record = claimRecord();
    record->watcher.news.store (false, std::memory_order_relaxed);
    processor->addListener (&record->watcher);
    lastCreated = { processor, record };
    return processor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || framework() == nullptr)
        return nullptr;

    static const LV2_Descriptor descriptor = [] {
        LV2_Descriptor d = *framework();
        d.instantiate = instantiate;
        d.connect_port = connectPort;
        d.activate = activate;
        d.run = run;
        d.cleanup = cleanup;
        d.extension_data = extensionData;
        return d;
    }();
    return &descriptor;
}
