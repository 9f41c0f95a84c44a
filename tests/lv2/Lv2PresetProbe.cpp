// Applies every preset of MurkCoil's LV2 bundle through lilv, as Ardour and
// jalv do, each to a fresh instance, then asks the instance for its state.
// Prints, per preset: "preset<TAB>label<TAB>uri<TAB>state string after restore".
//
//   LV2_PATH=DIR murkcoil_lv2_preset_probe

#include "Lv2Host.h"

#include <lv2/presets/presets.h>

#include <cstdio>
#include <string>

namespace
{
const std::string pluginUri = "https://qvf-audio.com/plugins/murkcoil";

// Gives an empty string for a null node, so a preset without a label still prints an empty field.
std::string text (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : ""; }
} // namespace

int main()
{
    const lv2host::World world; // LV2_PATH names the bundle's folder
    const LilvPlugin* plugin = world.plugin (pluginUri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s on LV2_PATH\n", pluginUri.c_str());
        return 1;
    }

    int failures = 0;
    LilvWorld* w = world.get();
    LilvNode* presetClass = lilv_new_uri (w, LV2_PRESETS__Preset);
    LilvNode* labelPredicate = lilv_new_uri (w, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        // Loads the preset's own data, so that its label and state can be read below.
        lilv_world_load_resource (w, preset);
        LilvNode* label = lilv_world_get (w, preset, labelPredicate, nullptr);
        LilvState* state = lilv_state_new_from_world (w, lv2host::uridMap(), preset);
        // A fresh instance for each preset, so one preset's restore cannot carry into the next
        // one's output.
        lv2host::Instance instance (world, plugin, 48000.0, 512);
        std::string stored;
        if (state != nullptr && instance.valid())
        {
            instance.restoreState (state);
            const auto strings = instance.storedStrings();
            // Only this one stored key is printed; if it is missing, the last field stays empty.
            if (const auto it = strings.find (pluginUri + ":StateString"); it != strings.end())
                stored = it->second;
        }
        else
        {
            // A failure is reported on stderr, but the preset's line is still printed with an
            // empty state field.
            std::fprintf (stderr, "cannot %s for %s\n", state == nullptr ? "read the state" : "instantiate", text (preset).c_str());
            ++failures;
        }
        std::printf ("preset\t%s\t%s\t%s\n", text (label).c_str(), text (preset).c_str(), stored.c_str());
        if (state != nullptr)
            lilv_state_free (state);
        lilv_node_free (label);
    }
    lilv_nodes_free (presets);
    lilv_node_free (labelPredicate);
    lilv_node_free (presetClass);
    // The exit status is 1 if any preset failed, and only after every preset has been tried.
    return failures == 0 ? 0 : 1;
}
