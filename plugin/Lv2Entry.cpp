// The LV2 entry point, around the framework's own (built under another name).
//
// What it adds to the framework's wrapper:
// - An unconnected audio input reads silence (a shared buffer of zeros, at
//   least as long as any instance's largest block): the wrapper copies every
//   input without checking the pointer.
// - A host that promises no largest block (no bounded-block feature, no
//   maxBlockLength option, perhaps no options at all) still gets an instance,
//   prepared for a default block; any run() longer than the prepared block is
//   processed in pieces over the host's own buffers.
// - The host learns the values the plug-in holds, not only the changes made
//   in the editor: every parameter is announced as a patch:Set on the
//   notification port after activation, after a state restore (which is how
//   presets arrive too) and in answer to a patch:Get.
//
// The handle the host sees stays the framework's, since its UI reaches the
// instance through instance-access; our own per-instance record is found
// from that handle in a list that is never shrunk while the library is
// loaded, so run() can walk it without a lock.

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
#include <mutex>
#include <utility>
#include <vector>

extern "C" const LV2_Descriptor* murkcoil_framework_lv2_descriptor (uint32_t index);

namespace
{
// The block a host that names no bound is prepared for; longer runs go in pieces.
constexpr uint32_t defaultMaxBlock = 4096;
// Room for the notifications of one piece after the first (the framework
// writes a handful of small objects at most).
constexpr std::size_t pieceOutputBytes = 8192;

thread_local juce::AudioProcessor* lastCreatedProcessor = nullptr;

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
std::mutex silenceLock; // taken only while an instance is created
std::vector<std::unique_ptr<float[]>> silenceBuffers; // kept until unload: instances may still read older ones
std::atomic<const float*> silence { nullptr };
std::size_t silenceLength = 0;

void ensureSilence (std::size_t frames)
{
    const std::lock_guard<std::mutex> g (silenceLock);
    if (silence.load() == nullptr || frames > silenceLength)
    {
        silenceLength = std::max<std::size_t> (frames, defaultMaxBlock);
        silenceBuffers.push_back (std::make_unique<float[]> (silenceLength)); // zeroed
        silence.store (silenceBuffers.back().get());
    }
}

//==============================================================================
struct Parameter
{
    const juce::AudioProcessorParameter* param;
    const juce::RangedAudioParameter* ranged;
    LV2_URID urid;

    float value() const { return ranged != nullptr ? ranged->convertFrom0to1 (ranged->getValue()) : param->getValue(); }
};

struct Instance
{
    std::atomic<LV2_Handle> handle { nullptr }; // null: free for reuse
    std::atomic<bool> claimed { false };
    Instance* next = nullptr;

    uint32_t maxBlock = 0;
    uint32_t numInputs = 0, numOutputs = 0, seqIn = 0, seqOut = 0;
    std::vector<float*> audio;                  // as the host connected them
    const LV2_Atom_Sequence* hostIn = nullptr;
    LV2_Atom_Sequence* hostOut = nullptr;
    std::vector<Parameter> parameters;
    std::atomic<bool> announceAll { false };

    std::vector<uint64_t> pieceOut;             // 8-byte aligned, as atoms want
    LV2_Atom_Sequence emptyIn {};
    LV2_URID atomObject = 0, atomBlank = 0, atomUrid = 0, atomFloat = 0, atomSequence = 0;
    LV2_URID patchGet = 0, patchSet = 0, patchProperty = 0, patchValue = 0;

    void connect (uint32_t port, void* data) const { framework()->connect_port (handle.load (std::memory_order_relaxed), port, data); }

    void* audioPort (uint32_t port, uint32_t offset) const
    {
        float* p = audio[port];
        if (p != nullptr)
            return p + offset;
        return port < numInputs ? const_cast<float*> (silence.load()) : nullptr;
    }

    LV2_Atom_Sequence* pieceOutput()
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (pieceOut.data());
        seq->atom.size = (uint32_t) (pieceOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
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

    lastCreatedProcessor = nullptr;
    LV2_Handle handle = framework()->instantiate (d, rate, bundle, given.data());
    juce::AudioProcessor* processor = std::exchange (lastCreatedProcessor, nullptr);
    if (handle == nullptr || processor == nullptr)
    {
        if (handle != nullptr)
            framework()->cleanup (handle);
        return nullptr;
    }

    ensureSilence ((std::size_t) maxBlock);

    Instance* inst = claimRecord();
    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    inst->maxBlock = (uint32_t) maxBlock;
    inst->numInputs = (uint32_t) processor->getTotalNumInputChannels();
    inst->numOutputs = (uint32_t) processor->getTotalNumOutputChannels();
    inst->seqIn = inst->numInputs + inst->numOutputs;
    inst->seqOut = inst->seqIn + 1;
    inst->audio.assign (inst->seqIn, nullptr);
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
    inst->pieceOut.assign (pieceOutputBytes / sizeof (uint64_t), 0);
    inst->atomFloat = urid (LV2_ATOM__Float);
    inst->atomObject = urid (LV2_ATOM__Object);
    inst->atomBlank = urid (LV2_ATOM__Blank);
    inst->atomUrid = urid (LV2_ATOM__URID);
    inst->atomSequence = urid (LV2_ATOM__Sequence);
    inst->emptyIn.atom = { (uint32_t) sizeof (LV2_Atom_Sequence_Body), inst->atomSequence };
    inst->emptyIn.body = { 0, 0 };
    inst->patchGet = urid (LV2_PATCH__Get);
    inst->patchSet = urid (LV2_PATCH__Set);
    inst->patchProperty = urid (LV2_PATCH__property);
    inst->patchValue = urid (LV2_PATCH__value);
    inst->handle.store (handle, std::memory_order_release);
    return handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    Instance* inst = find (handle);
    if (inst == nullptr)
        return framework()->connect_port (handle, port, data);

    if (port < inst->audio.size())
    {
        inst->audio[port] = static_cast<float*> (data);
        data = inst->audioPort (port, 0);
    }
    else if (port == inst->seqIn)
        inst->hostIn = static_cast<const LV2_Atom_Sequence*> (data);
    else if (port == inst->seqOut)
    {
        // The framework writes its notifications without checking the port.
        inst->hostOut = static_cast<LV2_Atom_Sequence*> (data);
        if (data == nullptr)
            data = inst->pieceOutput();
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

// The framework's wrapper grows its buffer (on the heap) whenever a run is
// longer than the one before. Equal pieces, where the block divides into a
// few, keep it as it is from one long block of the same length to the next.
uint32_t pieceLength (uint32_t frames, uint32_t maxBlock)
{
    if (frames <= maxBlock)
        return frames;
    const uint32_t fewest = (frames + maxBlock - 1) / maxBlock;
    for (uint32_t k = fewest; k <= 2 * fewest; ++k)
        if (frames % k == 0)
            return frames / k;
    return maxBlock;
}

void run (LV2_Handle handle, uint32_t frames)
{
    Instance* inst = find (handle);
    if (inst == nullptr)
        return framework()->run (handle, frames);

    // The host states its capacity in the output's size; the framework counts
    // the header in it, and so do we.
    LV2_Atom_Sequence* out = inst->hostOut;
    if (out == nullptr)
        inst->pieceOutput(); // the framework's stand-in, emptied for this run
    const uint32_t capacity = out != nullptr && out->atom.size > sizeof (LV2_Atom) ? out->atom.size - (uint32_t) sizeof (LV2_Atom) : 0;
    const uint64_t wanted = (inst->announceAll.exchange (false) ? ~uint64_t { 0 } : 0) | requestedParameters (*inst);

    const uint32_t piece = pieceLength (frames, inst->maxBlock);
    const uint32_t first = std::min (frames, piece);
    framework()->run (handle, first);

    const bool writable = out != nullptr && out->atom.type == inst->atomSequence;
    if (writable && wanted != 0)
        announce (*inst, wanted, capacity);

    if (first == frames)
        return;

    // The rest in pieces over the host's buffers. The host's events went to
    // the first piece; the others see an empty sequence, and what they
    // write is moved into the host's output after the first piece's.
    inst->connect (inst->seqIn, &inst->emptyIn);
    for (uint32_t offset = first; offset < frames;)
    {
        const uint32_t n = std::min (frames - offset, piece);
        for (uint32_t port = 0; port < inst->audio.size(); ++port)
            if (port >= inst->numInputs || inst->audio[port] != nullptr)
                inst->connect (port, inst->audioPort (port, offset));
        auto* written = inst->pieceOutput();
        inst->connect (inst->seqOut, written);
        framework()->run (handle, n);
        if (writable && written->atom.type == inst->atomSequence)
            forEachEvent (written, [&] (const LV2_Atom_Event* ev) {
                // In place: the piece's buffer is ours, and read only once.
                const_cast<LV2_Atom_Event*> (ev)->time.frames += offset;
                append (out, capacity, ev);
            });
        offset += n;
    }

    for (uint32_t port = 0; port < inst->audio.size(); ++port)
        inst->connect (port, inst->audioPort (port, 0));
    inst->connect (inst->seqIn, const_cast<LV2_Atom_Sequence*> (inst->hostIn));
    inst->connect (inst->seqOut, out != nullptr ? out : inst->pieceOutput());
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
    lastCreatedProcessor = processor;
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
