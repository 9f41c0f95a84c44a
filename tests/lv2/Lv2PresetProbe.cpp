// Applies every preset of MurkCoil's LV2 bundle through lilv, as Ardour and
// jalv do, each to a fresh instance, then asks the instance for its state.
// Prints, per preset: "preset<TAB>label<TAB>uri<TAB>state string after restore".
//
//   LV2_PATH=DIR murkcoil_lv2_preset_probe

#include <lilv/lilv.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const char* const pluginUri = "https://qvf-audio.com/plugins/murkcoil";

struct UridMap
{
    std::vector<std::string> uris;
    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }
    const char* unmap (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }
};

struct Captured
{
    LV2_URID key;
    std::string value;
};

LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
{
    auto* captured = static_cast<Captured*> (handle);
    if (key == captured->key)
        captured->value.assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
    return LV2_STATE_SUCCESS;
}

std::string text (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : ""; }
} // namespace

int main()
{
    UridMap uridMap;
    LV2_URID_Map map { &uridMap, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmap { &uridMap, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };
    const int32_t maxBlock = 512;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map.map (map.handle, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          map.map (map.handle, "http://lv2plug.in/ns/ext/atom#Int"), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map }, unmapFeature { LV2_URID__unmap, &unmap },
        boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr }, optionsFeature { LV2_OPTIONS__options, (void*) options };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &boundedFeature, &optionsFeature, nullptr };

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    lilv_node_free (uri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s on LV2_PATH\n", pluginUri);
        lilv_world_free (world);
        return 1;
    }

    int failures = 0;
    LilvNode* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
    LilvNode* labelPredicate = lilv_new_uri (world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
    const auto stateKey = map.map (map.handle, (std::string (pluginUri) + ":StateString").c_str());
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (world, preset);
        LilvNode* label = lilv_world_get (world, preset, labelPredicate, nullptr);
        LilvState* state = lilv_state_new_from_world (world, &map, preset);
        LilvInstance* instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        Captured captured { stateKey, "" };
        if (state != nullptr && instance != nullptr)
        {
            lilv_state_restore (state, instance, nullptr, nullptr, 0, features);
            const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
            if (iface != nullptr)
                iface->save (lilv_instance_get_handle (instance), store, &captured, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        }
        else
        {
            std::fprintf (stderr, "cannot %s for %s\n", state == nullptr ? "read the state" : "instantiate", text (preset).c_str());
            ++failures;
        }
        std::printf ("preset\t%s\t%s\t%s\n", text (label).c_str(), text (preset).c_str(), captured.value.c_str());
        if (instance != nullptr)
            lilv_instance_free (instance);
        if (state != nullptr)
            lilv_state_free (state);
        lilv_node_free (label);
    }
    lilv_nodes_free (presets);
    lilv_node_free (labelPredicate);
    lilv_node_free (presetClass);
    lilv_world_free (world);
    return failures == 0 ? 0 : 1;
}
