/*
 * Implements the LV2 test host on lilv. One process-wide URID table sits behind both the map and
 * unmap features and Instance::map, so every URID the host and the plug-in see agree. World loads
 * the machine's bundles and then puts the bundle under test in place of any installed copy.
 * Instance builds the feature list and options, connects two stereo buffers and a per-port control
 * array, and then activates the plug-in. Saving, restoring and applying state go through lilv,
 * with port values read from or written into that control array.
 */
#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>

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
    // Guards both containers, because map and unmap may be called from several threads at once,
    // such as a test's saver thread running alongside run().
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    // Slot 0 holds a placeholder, so the first URI mapped gets 1 and 0 is never handed out; LV2
    // reserves 0 as "no URID".
    std::vector<std::string> uris { "" };

    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> g (lock);
        // The candidate id is the current table size. If the URI is already present, emplace
        // inserts nothing and its existing id is returned. For example, with "" and two URIs held,
        // a new URI gets 3.
        auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size());
        if (added)
            uris.emplace_back (uri);
        return it->second;
    }
    std::string unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> g (lock);
        // Returns a copy; ids past the end give an empty string, and so does 0.
        return id < uris.size() ? uris[id] : std::string();
    }
};

UridTable& table()
{
    // A function-local static, built on first use, so it exists before any instance or callback
    // needs it.
    static UridTable t;
    return t;
}

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri) { return table().map (uri); }
// Takes the same lock as map(). Ids past the end give nullptr, while 0 gives the placeholder's
// empty string.
const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID id)
{
    // The strings live as long as the table; their storage is never moved out.
    const std::lock_guard<std::mutex> g (table().lock);
    return id < table().uris.size() ? table().uris[id].c_str() : nullptr;
}

// Makes and frees a URI node for each query, so callers hold no lilv nodes.
bool is (const World& w, const LilvPlugin* p, const LilvPort* port, const char* classUri)
{
    LilvNode* n = lilv_new_uri (w.get(), classUri);
    const bool yes = lilv_port_is_a (p, port, n);
    lilv_node_free (n);
    return yes;
}

// Passed to every save and restore call, both through lilv and directly to the plug-in's save().
constexpr std::uint32_t stateFlags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
} // namespace

LV2_URID_Map* uridMap()
{
    // The handle stays null because mapUri ignores it and always uses the shared table.
    static LV2_URID_Map map { nullptr, mapUri };
    return &map;
}

namespace
{
std::string folderUri (LilvWorld* w, std::string dir)
{
    // LV2 bundle URIs end in a slash; without one, the URI would not name the folder the way lilv
    // records bundles.
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    LilvNode* n = lilv_new_file_uri (w, nullptr, dir.c_str());
    std::string uri = lilv_node_as_uri (n);
    lilv_node_free (n);
    return uri;
}

// The plug-in URIs a bundle declares, read from it alone.
std::vector<std::string> declaredPlugins (const std::string& bundleDir)
{
    // A separate, empty world, so the list holds only what this bundle declares and none of the
    // installed plug-ins.
    LilvWorld* w = lilv_world_new();
    LilvNode* bundle = lilv_new_uri (w, folderUri (w, bundleDir).c_str());
    lilv_world_load_bundle (w, bundle);
    lilv_node_free (bundle);
    std::vector<std::string> uris;
    const LilvPlugins* all = lilv_world_get_all_plugins (w);
    LILV_FOREACH (plugins, i, all)
        uris.emplace_back (lilv_node_as_uri (lilv_plugin_get_uri (lilv_plugins_get (all, i))));
    lilv_world_free (w);
    return uris;
}

} // namespace

// The machine's bundles come in for their vocabulary (classes, units,
// presets of other plug-ins), as in any host; but lilv keeps one bundle per
// plug-in URI, so an installed copy of a plug-in the bundle under test
// declares is unloaded and the bundle under test loaded in its place.
World::World (const std::string& bundleDir) : world (lilv_world_new())
{
    // An empty bundleDir leaves just the system bundles.
    lilv_world_load_all (world);
    if (bundleDir.empty())
        return;
    LilvNode* ours = lilv_new_uri (world, folderUri (world, bundleDir).c_str());
    // Unloading drops the whole foreign bundle, including any other plug-ins it holds, before ours
    // is loaded.
    for (const auto& uri : declaredPlugins (bundleDir))
        if (const LilvPlugin* p = plugin (uri))
            if (! lilv_node_equals (lilv_plugin_get_bundle_uri (p), ours))
            {
                // The node passed to the unload is a copy, not the one owned by the plug-in that
                // the unload discards.
                LilvNode* copy = lilv_node_duplicate (lilv_plugin_get_bundle_uri (p));
                lilv_world_unload_bundle (world, copy);
                lilv_node_free (copy);
            }
    lilv_world_load_bundle (world, ours);
    lilv_node_free (ours);
}

World::~World() { lilv_world_free (world); }

const LilvPlugin* World::plugin (const std::string& uri) const
{
    LilvNode* id = lilv_new_uri (world, uri.c_str());
    // Null when no loaded bundle declares the URI.
    const LilvPlugin* p = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), id);
    lilv_node_free (id);
    return p;
}

std::vector<Port> describePorts (const World& w, const LilvPlugin* p)
{
    std::vector<Port> result;
    // Built once for the loop and freed after it.
    LilvNode* optional = lilv_new_uri (w.get(), LV2_CORE__connectionOptional);
    for (std::uint32_t i = 0, n = lilv_plugin_get_num_ports (p); i < n; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (p, i);
        Port d;
        d.index = i;
        d.input = is (w, p, port, LV2_CORE__InputPort);
        d.optional = lilv_port_has_property (p, port, optional);
        d.symbol = lilv_node_as_string (lilv_port_get_symbol (p, port));
        // Ports that are neither audio nor control, such as atom ports, keep kind other and are
        // never connected.
        if (is (w, p, port, LV2_CORE__AudioPort))
            d.kind = Port::audio;
        else if (is (w, p, port, LV2_CORE__ControlPort))
            d.kind = Port::control;
        result.push_back (d);
    }
    lilv_node_free (optional);
    return result;
}

struct Instance::Features
{
    // The options point at these fields, so Features lives on the heap for the instance's whole
    // life.
    std::int32_t maxBlock = 0, minBlock = 1, nominalBlock = 0;
    float sampleRate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_URID_Map map { nullptr, mapUri };
    LV2_URID_Unmap unmap { nullptr, unmapUri };
    // fOptions gets its data pointer once the options vector is final; fBounded carries no data.
    LV2_Feature fMap { LV2_URID__map, &map }, fUnmap { LV2_URID__unmap, &unmap },
        fOptions { LV2_OPTIONS__options, nullptr }, fBounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> list;
};

Instance::Instance (const World& w, const LilvPlugin* p, double rate, int maxBlock,
                    const std::set<std::uint32_t>& unconnected, const Offer& offer)
    : plugin (p), features (std::make_unique<Features>())
{
    auto& f = *features;
    f.maxBlock = f.nominalBlock = maxBlock;
    f.sampleRate = (float) rate;
    const auto intType = map (LV2_ATOM__Int);
    // Without this, the only option left is the sample rate.
    if (offer.maxBlockOption)
        f.options = {
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), intType, &f.maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), sizeof (std::int32_t), intType, &f.minBlock },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength), sizeof (std::int32_t), intType, &f.nominalBlock },
        };
    f.options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map (LV2_PARAMETERS__sampleRate), sizeof (float), map (LV2_ATOM__Float), &f.sampleRate });
    // An all-zero entry ends the options array.
    f.options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
    // Set only after the last push_back, since an earlier reallocation would leave this pointer
    // dangling.
    f.fOptions.data = f.options.data();
    f.list = { &f.fMap, &f.fUnmap };
    if (offer.options)
        f.list.push_back (&f.fOptions);
    if (offer.boundedBlock)
        f.list.push_back (&f.fBounded);
    // A null entry ends the feature list.
    f.list.push_back (nullptr);

    ports = describePorts (w, p);
    std::vector<float> mins (ports.size()), maxs (ports.size()), defaults (ports.size());
    // Fills the arrays by port index; ports without a declared default get NaN here.
    lilv_plugin_get_port_ranges_float (p, mins.data(), maxs.data(), defaults.data());
    controls.assign (ports.size(), 0.0f);
    for (int c = 0; c < 2; ++c)
    {
        // Always two channels of maxBlock frames each, whatever the plug-in declares.
        audioIn.emplace_back ((size_t) maxBlock, 0.0f);
        audioOut.emplace_back ((size_t) maxBlock, 0.0f);
    }

    instance = lilv_plugin_instantiate (p, rate, f.list.data());
    // On failure nothing is connected, valid() is false and the destructor does nothing.
    if (instance == nullptr)
        return;

    int ins = 0, outs = 0;
    for (const auto& port : ports)
    {
        const bool audio = port.kind == Port::audio;
        // Audio beyond the stereo pair (none here) would share the last buffer.
        float* audioBuffer = nullptr;
        if (audio && port.input)
            audioBuffer = audioIn[(size_t) std::min (ins++, 1)].data();
        else if (audio)
        {
            const auto c = (size_t) std::min (outs++, 1);
            // For example, with crossed, the left output (c = 0) writes into the right input's
            // buffer, so output(0) reads that buffer.
            audioBuffer = offer.outputs == Offer::inPlace ? audioIn[c].data()
                        : offer.outputs == Offer::crossed ? audioIn[1 - c].data()
                                                          : audioOut[c].data();
            outputs.push_back (audioBuffer);
        }
        if (port.kind == Port::control)
        {
            const float d = defaults[port.index];
            // d == d is false only for NaN, so a port without a default starts at 0.
            controls[port.index] = d == d ? d : 0.0f;
        }
        // An unconnected control port still holds its default, but the plug-in never gets a
        // pointer to it.
        if (unconnected.count (port.index) != 0)
            continue;
        // Ports of kind other are connected to null.
        void* data = audio ? (void*) audioBuffer : port.kind == Port::control ? (void*) &controls[port.index] : nullptr;
        lilv_instance_connect_port (instance, port.index, data);
    }
    // Activated only after every port is connected.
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

void Instance::setControl (const std::string& symbol, float value)
{
    // Sets every matching input; an unknown symbol or an output port changes nothing.
    for (const auto& port : ports)
        if (port.kind == Port::control && port.input && port.symbol == symbol)
            controls[port.index] = value;
}

float Instance::control (const std::string& symbol) const
{
    // Also finds control outputs; an unknown symbol gives NaN.
    for (const auto& port : ports)
        if (port.kind == Port::control && port.symbol == symbol)
            return controls[port.index];
    return std::nanf ("");
}

void Instance::run (int frames) { lilv_instance_run (instance, (std::uint32_t) frames); }

void Instance::reactivate()
{
    lilv_instance_deactivate (instance);
    lilv_instance_activate (instance);
}

LilvState* Instance::saveState (bool withPortValues) const
{
    // The port values as the host holds them, as jalv saves them.
    const auto portValue = [] (const char* symbol, void* self, uint32_t* size, uint32_t* type) -> const void* {
        const auto& inst = *static_cast<const Instance*> (self);
        for (const auto& port : inst.ports)
            if (port.kind == Port::control && port.input && port.symbol == symbol)
            {
                *size = sizeof (float);
                *type = table().map (LV2_ATOM__Float);
                return &inst.controls[port.index];
            }
        *size = 0;
        *type = 0;
        // Size 0 and a null pointer tell lilv this symbol has no value.
        return nullptr;
    };
    // Without port values the callback is null, so saving never reads controls while another
    // thread writes them.
    return lilv_state_new_from_instance (plugin, instance, &features->map, nullptr, nullptr, nullptr, nullptr,
                                         withPortValues ? +portValue : nullptr, const_cast<Instance*> (this), stateFlags, features->list.data());
}

std::map<std::string, std::string> Instance::storedStrings() const
{
    struct Collector
    {
        std::map<std::string, std::string> values;
        LV2_URID stringType;
    } collector { {}, table().map (LV2_ATOM__String) };

    const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    // A plug-in without the state interface, or without save(), yields an empty map.
    if (iface == nullptr || iface->save == nullptr)
        return {};
    const auto store = [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) {
        auto* c = static_cast<Collector*> (h);
        if (type == c->stringType)
            c->values[table().unmap (key)] = std::string (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
        // Values of other types are skipped but still reported as stored.
        return LV2_STATE_SUCCESS;
    };
    iface->save (lilv_instance_get_handle (instance), store, &collector, stateFlags, features->list.data());
    return collector.values;
}

std::map<std::string, float> Instance::heldValues() const
{
    for (const auto& [key, text] : storedStrings())
        if (key.size() >= 12 && key.compare (key.size() - 12, 12, ":StateString") == 0)
            return stateBlockValues (text);
    return {};
}

void Instance::restoreState (const LilvState* state)
{
    // Without a set-port callback, the state's port values are not written anywhere.
    lilv_state_restore (state, instance, nullptr, nullptr, stateFlags, features->list.data());
}

namespace
{
float asFloat (const void* value, uint32_t size, uint32_t type)
{
    // Stays NaN for any other type or for a size that does not match the type.
    float v = std::nanf ("");
    if (type == table().map (LV2_ATOM__Float) && size == sizeof (float))
        v = *static_cast<const float*> (value);
    else if (type == table().map (LV2_ATOM__Double) && size == sizeof (double))
        v = (float) *static_cast<const double*> (value);
    else if (type == table().map (LV2_ATOM__Int) && size == sizeof (std::int32_t))
        v = (float) *static_cast<const std::int32_t*> (value);
    else if (type == table().map (LV2_ATOM__Long) && size == sizeof (std::int64_t))
        v = (float) *static_cast<const std::int64_t*> (value);
    else if (type == table().map (LV2_ATOM__Bool) && size == sizeof (std::int32_t))
        v = *static_cast<const std::int32_t*> (value) != 0 ? 1.0f : 0.0f;
    return v;
}

void writePort (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
{
    // Goes through setControl by symbol, so output ports and unknown symbols are ignored.
    static_cast<Instance*> (self)->setControl (symbol, asFloat (value, size, type));
}
} // namespace

std::map<std::string, float> portValues (const LilvState* state)
{
    std::map<std::string, float> values;
    // The captureless lambda converts to lilv's C callback; out is the map being filled.
    lilv_state_emit_port_values (state, [] (const char* symbol, void* out, const void* value, uint32_t size, uint32_t type) {
        (*static_cast<std::map<std::string, float>*> (out))[symbol] = asFloat (value, size, type);
    }, &values);
    return values;
}

void Instance::applyState (const LilvState* state)
{
    // Restores the plug-in's state, then routes the port values through writePort with this
    // instance as its user data.
    lilv_state_restore (state, instance, writePort, this, stateFlags, features->list.data());
}

// Touches only the host's port buffers; the plug-in's own state stays as it was.
void Instance::applyPortValues (const LilvState* state) { lilv_state_emit_port_values (state, writePort, this); }
} // namespace lv2host
