#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lv2host
{
namespace
{
// A plug-in built on JUCE opens an X display when it loads; without DISPLAY it
// falls back to :0, and a server there that goes away (another test's Xvfb)
// would end this process. Audio needs no display: point it at one that never
// exists, before anything is loaded.
const bool headless = [] { return setenv ("DISPLAY", ":32767", 1) == 0; }();

// Process-wide, as in a real host: every instance shares one URID table.
struct UridTable
{
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris { "" };

    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> g (lock);
        auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size());
        if (added)
            uris.emplace_back (uri);
        return it->second;
    }
    std::string unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> g (lock);
        return id < uris.size() ? uris[id] : std::string();
    }
};

UridTable& table()
{
    static UridTable t;
    return t;
}

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri) { return table().map (uri); }
const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID id)
{
    // The strings live as long as the table; their storage is never moved out.
    const std::lock_guard<std::mutex> g (table().lock);
    return id < table().uris.size() ? table().uris[id].c_str() : nullptr;
}

constexpr std::size_t atomBytes = 1 << 16;
constexpr int maxQueued = 256;

bool is (const World& w, const LilvPlugin* p, const LilvPort* port, const char* classUri)
{
    LilvNode* n = lilv_new_uri (w.get(), classUri);
    const bool yes = lilv_port_is_a (p, port, n);
    lilv_node_free (n);
    return yes;
}
} // namespace

LV2_URID_Map* uridMap()
{
    static LV2_URID_Map map { nullptr, mapUri };
    return &map;
}

World::World (const std::string& bundleDir) : world (lilv_world_new())
{
    lilv_world_load_all (world);
    if (bundleDir.empty())
        return;
    auto dir = bundleDir;
    if (dir.back() != '/')
        dir += '/';
    LilvNode* bundle = lilv_new_file_uri (world, nullptr, dir.c_str());
    lilv_world_load_bundle (world, bundle);
    lilv_node_free (bundle);
}

World::~World() { lilv_world_free (world); }

const LilvPlugin* World::plugin (const std::string& uri) const
{
    LilvNode* id = lilv_new_uri (world, uri.c_str());
    const LilvPlugin* p = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), id);
    lilv_node_free (id);
    return p;
}

std::vector<Port> describePorts (const World& w, const LilvPlugin* p)
{
    std::vector<Port> result;
    LilvNode* optional = lilv_new_uri (w.get(), LV2_CORE__connectionOptional);
    for (std::uint32_t i = 0, n = lilv_plugin_get_num_ports (p); i < n; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (p, i);
        Port d;
        d.index = i;
        d.input = is (w, p, port, LV2_CORE__InputPort);
        d.optional = lilv_port_has_property (p, port, optional);
        d.symbol = lilv_node_as_string (lilv_port_get_symbol (p, port));
        if (is (w, p, port, LV2_CORE__AudioPort))
            d.kind = Port::audio;
        else if (is (w, p, port, LV2_CORE__ControlPort))
            d.kind = Port::control;
        else if (is (w, p, port, LV2_ATOM__AtomPort))
            d.kind = Port::atom;
        result.push_back (d);
    }
    lilv_node_free (optional);
    return result;
}

struct Instance::Buffers
{
    std::int32_t maxBlock = 0, minBlock = 1, nominalBlock = 0, sequenceSize = (std::int32_t) atomBytes;
    float sampleRate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_URID_Map map { nullptr, mapUri };
    LV2_URID_Unmap unmap { nullptr, unmapUri };
    LV2_Feature fMap { LV2_URID__map, &map }, fUnmap { LV2_URID__unmap, &unmap },
        fOptions { LV2_OPTIONS__options, nullptr }, fBounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> features;
    std::size_t outputBytes = atomBytes;

    std::vector<Port> ports;
    std::vector<float> controls;                       // one value per port index
    std::vector<std::uint64_t> atomIn, atomOut;        // 8-byte aligned
    LV2_Atom_Forge forge {};
    struct Queued
    {
        LV2_URID type, property;
        float value;
    };
    std::array<Queued, maxQueued> queued {};
    int numQueued = 0;
    LV2_URID sequence = 0, chunk = 0, patchSet = 0, patchGet = 0, patchProperty = 0, patchValue = 0, atomFloat = 0;
};

Instance::Instance (const World& w, const LilvPlugin* p, double rate, int maxBlock,
                    const std::set<std::uint32_t>& unconnected, const Offer& offer)
    : plugin (p), buffers (std::make_unique<Buffers>())
{
    auto& b = *buffers;
    b.maxBlock = b.nominalBlock = maxBlock;
    b.sampleRate = (float) rate;
    b.outputBytes = offer.outputBytes;
    const auto intType = map (LV2_ATOM__Int);
    if (offer.maxBlockOption)
        b.options = {
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), intType, &b.maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), sizeof (std::int32_t), intType, &b.minBlock },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength), sizeof (std::int32_t), intType, &b.nominalBlock },
        };
    b.options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__sequenceSize), sizeof (std::int32_t), intType, &b.sequenceSize });
    b.options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map (LV2_PARAMETERS__sampleRate), sizeof (float), map (LV2_ATOM__Float), &b.sampleRate });
    b.options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
    b.fOptions.data = b.options.data();
    b.features = { &b.fMap, &b.fUnmap };
    if (offer.options)
        b.features.push_back (&b.fOptions);
    if (offer.boundedBlock)
        b.features.push_back (&b.fBounded);
    b.features.push_back (nullptr);
    b.sequence = map (LV2_ATOM__Sequence);
    b.chunk = map (LV2_ATOM__Chunk);
    b.patchSet = map (LV2_PATCH__Set);
    b.patchGet = map (LV2_PATCH__Get);
    b.patchProperty = map (LV2_PATCH__property);
    b.patchValue = map (LV2_PATCH__value);
    b.atomFloat = map (LV2_ATOM__Float);
    lv2_atom_forge_init (&b.forge, &b.map);

    b.ports = describePorts (w, p);
    std::vector<float> mins (b.ports.size()), maxs (b.ports.size()), defaults (b.ports.size());
    lilv_plugin_get_port_ranges_float (p, mins.data(), maxs.data(), defaults.data());
    b.controls.assign (b.ports.size(), 0.0f);
    b.atomIn.assign (atomBytes / 8, 0);
    b.atomOut.assign (std::max (atomBytes, b.outputBytes) / 8 + 1, 0);
    for (int c = 0; c < 2; ++c)
    {
        audioIn.emplace_back ((size_t) maxBlock, 0.0f);
        audioOut.emplace_back ((size_t) maxBlock, 0.0f);
    }

    instance = lilv_plugin_instantiate (p, rate, b.features.data());
    if (instance == nullptr)
        return;

    int ins = 0, outs = 0;
    for (const auto& port : b.ports)
    {
        const bool audio = port.kind == Port::audio;
        // Audio beyond the stereo pair (none here) would share the last buffer.
        float* audioBuffer = nullptr;
        if (audio && port.input)
            audioBuffer = audioIn[(size_t) std::min (ins++, 1)].data();
        else if (audio)
        {
            const auto c = (size_t) std::min (outs++, 1);
            audioBuffer = offer.outputs == Offer::inPlace ? audioIn[c].data()
                        : offer.outputs == Offer::crossed ? audioIn[1 - c].data()
                                                          : audioOut[c].data();
            outputs.push_back (audioBuffer);
        }
        if (unconnected.count (port.index) != 0)
            continue;
        void* data = nullptr;
        if (audio)
            data = audioBuffer;
        else if (port.kind == Port::control)
        {
            const float d = defaults[port.index];
            b.controls[port.index] = d == d ? d : 0.0f;
            data = &b.controls[port.index];
        }
        else if (port.kind == Port::atom)
            data = port.input ? b.atomIn.data() : b.atomOut.data();
        lilv_instance_connect_port (instance, port.index, data);
    }
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

std::uint32_t Instance::map (const std::string& uri) const { return table().map (uri.c_str()); }
std::string Instance::unmap (std::uint32_t urid) const { return table().unmap (urid); }

void Instance::queueParameter (const std::string& propertyUri, float value) { queueParameter (map (propertyUri), value); }

void Instance::queueParameter (std::uint32_t propertyUrid, float value)
{
    auto& b = *buffers;
    if (b.numQueued < maxQueued)
        b.queued[(size_t) b.numQueued++] = { b.patchSet, propertyUrid, value };
}

void Instance::queueGet (const std::string& propertyUri)
{
    auto& b = *buffers;
    if (b.numQueued < maxQueued)
        b.queued[(size_t) b.numQueued++] = { b.patchGet, propertyUri.empty() ? 0 : map (propertyUri), 0.0f };
}

void Instance::queueObject (const std::string& typeUri)
{
    auto& b = *buffers;
    if (b.numQueued < maxQueued)
        b.queued[(size_t) b.numQueued++] = { map (typeUri), 0, 0.0f };
}

void Instance::setControl (const std::string& symbol, float value)
{
    for (const auto& port : buffers->ports)
        if (port.kind == Port::control && port.input && port.symbol == symbol)
            buffers->controls[port.index] = value;
}

void Instance::reactivate()
{
    lilv_instance_deactivate (instance);
    lilv_instance_activate (instance);
}

bool Instance::outputOverrun() const
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*> (buffers->atomOut.data());
    return std::any_of (bytes + buffers->outputBytes, bytes + buffers->atomOut.size() * 8, [] (std::uint8_t v) { return v != 0xff; });
}

std::size_t Instance::outputBytesUsed() const
{
    return sizeof (LV2_Atom) + reinterpret_cast<const LV2_Atom*> (buffers->atomOut.data())->size;
}

std::vector<std::uint8_t> Instance::outputAtom() const
{
    const std::size_t used = outputBytesUsed();
    if (used > buffers->outputBytes)
        return {};
    const auto* bytes = reinterpret_cast<const std::uint8_t*> (buffers->atomOut.data());
    return { bytes, bytes + used };
}

void Instance::run (int frames)
{
    prepare();
    runPlugin (frames);
    collectReported();
}

void Instance::prepare()
{
    auto& b = *buffers;
    lv2_atom_forge_set_buffer (&b.forge, reinterpret_cast<std::uint8_t*> (b.atomIn.data()), atomBytes);
    LV2_Atom_Forge_Frame sequenceFrame;
    lv2_atom_forge_sequence_head (&b.forge, &sequenceFrame, 0);
    for (int i = 0; i < b.numQueued; ++i)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&b.forge, 0);
        const auto& q = b.queued[(size_t) i];
        lv2_atom_forge_object (&b.forge, &object, 0, q.type);
        if (q.property != 0)
        {
            lv2_atom_forge_key (&b.forge, b.patchProperty);
            lv2_atom_forge_urid (&b.forge, q.property);
        }
        if (q.type == b.patchSet)
        {
            lv2_atom_forge_key (&b.forge, b.patchValue);
            lv2_atom_forge_float (&b.forge, q.value);
        }
        lv2_atom_forge_pop (&b.forge, &object);
    }
    lv2_atom_forge_pop (&b.forge, &sequenceFrame);
    b.numQueued = 0;

    // The output port tells the plug-in its capacity as an empty chunk; the
    // word past it shows whether the plug-in kept to it.
    std::fill (b.atomOut.begin(), b.atomOut.end(), ~std::uint64_t { 0 });
    auto* out = reinterpret_cast<LV2_Atom*> (b.atomOut.data());
    out->size = (std::uint32_t) (b.outputBytes - sizeof (LV2_Atom));
    out->type = b.chunk;
}

void Instance::runPlugin (int frames) { lilv_instance_run (instance, (std::uint32_t) frames); }

void Instance::collectReported()
{
    auto& b = *buffers;
    lastMessages.clear();
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (b.atomOut.data());
    if (seq->atom.type != b.sequence || outputBytesUsed() > b.outputBytes)
        return;
    LV2_ATOM_SEQUENCE_FOREACH (seq, ev)
    {
        if (ev->body.type != map (LV2_ATOM__Object))
            continue;
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (obj, b.patchProperty, &property, b.patchValue, &value, 0);
        Message m;
        m.type = unmap (obj->body.otype);
        m.frame = ev->time.frames;
        if (property != nullptr && property->type == map (LV2_ATOM__URID))
            m.property = unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
        if (value != nullptr && value->type == b.atomFloat)
            m.value = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        lastMessages.push_back (m);
        if (obj->body.otype == b.patchSet && ! m.property.empty() && value != nullptr && value->type == b.atomFloat)
            reportedValues[m.property] = m.value;
    }
}

float Instance::latency() const
{
    for (const auto& port : buffers->ports)
        if (port.kind == Port::control && ! port.input && port.symbol == "latency")
            return buffers->controls[port.index];
    return -1.0f;
}

LilvState* Instance::saveState() const
{
    return lilv_state_new_from_instance (plugin, instance, &buffers->map, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                         buffers->features.data());
}

std::map<std::string, std::string> Instance::storedStrings() const
{
    struct Collector
    {
        std::map<std::string, std::string> values;
        LV2_URID stringType;
    } collector { {}, table().map (LV2_ATOM__String) };

    const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (iface == nullptr || iface->save == nullptr)
        return {};
    const auto store = [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) {
        auto* c = static_cast<Collector*> (h);
        if (type == c->stringType)
            c->values[table().unmap (key)] = std::string (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
        return LV2_STATE_SUCCESS;
    };
    iface->save (lilv_instance_get_handle (instance), store, &collector, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                 buffers->features.data());
    return collector.values;
}

void Instance::restoreState (const LilvState* state)
{
    lilv_state_restore (state, instance, nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                        buffers->features.data());
}
} // namespace lv2host
