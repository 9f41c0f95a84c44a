// What an LV2 host reads from the built bundle through lilv, the library
// Ardour, jalv and lv2info use: identity, ports and the six parameters
// (JUCE exposes them as patch:writable properties, not control ports).

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <map>
#include <vector>
#include <string>

namespace
{
const char* const uri = "https://qvf-audio.com/plugins/murkcoil";

struct Lv2Bundle : ::testing::Test
{
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

    void SetUp() override
    {
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, MURKCOIL_LV2_BUNDLE "/");
        // The system's bundles bring the vocabulary (units, port properties).
        lilv_world_load_all (world);
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        LilvNode* id = lilv_new_uri (world, uri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), id);
        lilv_node_free (id);
        ASSERT_NE (plugin, nullptr) << "no plug-in " << uri << " in " << MURKCOIL_LV2_BUNDLE;
        // lilv reads the plug-in's data files on first use, as a host's port scan does.
        ASSERT_GT (lilv_plugin_get_num_ports (plugin), 0u);
    }
    void TearDown() override { lilv_world_free (world); }

    LilvNode* node (const char* u) { return lilv_new_uri (world, u); }

    std::string string (const LilvNode* n) { return n != nullptr ? lilv_node_as_string (n) : "<none>"; }

    // First value of subject's predicate, or nullptr.
    LilvNode* get (const LilvNode* subject, const char* predicate)
    {
        LilvNode* p = node (predicate);
        LilvNode* v = lilv_world_get (world, subject, p, nullptr);
        lilv_node_free (p);
        return v;
    }
};

TEST_F (Lv2Bundle, IdentityAndFeatures)
{
    LilvNode* name = lilv_plugin_get_name (plugin);
    EXPECT_EQ (string (name), "MurkCoil");
    lilv_node_free (name);
    LilvNode* author = lilv_plugin_get_author_name (plugin);
    EXPECT_EQ (string (author), "QVF");
    lilv_node_free (author);
    LilvNode* homepage = lilv_plugin_get_author_homepage (plugin);
    EXPECT_EQ (string (homepage), "https://qvf-audio.com");
    lilv_node_free (homepage);

    // What a host must provide; anything else would make hosts refuse it.
    LilvNodes* required = lilv_plugin_get_required_features (plugin);
    std::map<std::string, bool> seen;
    LILV_FOREACH (nodes, i, required)
        seen[lilv_node_as_uri (lilv_nodes_get (required, i))] = true;
    lilv_nodes_free (required);
    EXPECT_EQ (seen, (std::map<std::string, bool> { { "http://lv2plug.in/ns/ext/urid#map", true } }));
    // Used when given: a block bound through the options.
    LilvNodes* optional = lilv_plugin_get_optional_features (plugin);
    seen.clear();
    LILV_FOREACH (nodes, i, optional)
        seen[lilv_node_as_uri (lilv_nodes_get (optional, i))] = true;
    lilv_nodes_free (optional);
    EXPECT_EQ (seen, (std::map<std::string, bool> { { LV2_CORE__hardRTCapable, true },
                                                    { "http://lv2plug.in/ns/ext/options#options", true },
                                                    { "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength", true } }));
}

TEST_F (Lv2Bundle, StereoAudioPortsAndAtomControl)
{
    LilvNode* audio = node (LV2_CORE__AudioPort);
    LilvNode* input = node (LV2_CORE__InputPort);
    LilvNode* output = node (LV2_CORE__OutputPort);
    LilvNode* atom = node ("http://lv2plug.in/ns/ext/atom#AtomPort");
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, audio, input, nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, audio, output, nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, atom, input, nullptr), 1u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, atom, output, nullptr), 1u);

    const char* symbols[] = { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" };
    const char* names[] = { "Audio In 1", "Audio In 2", "Audio Out 1", "Audio Out 2" };
    for (uint32_t i = 0; i < 4; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        ASSERT_NE (port, nullptr);
        EXPECT_TRUE (lilv_port_is_a (plugin, port, audio));
        EXPECT_TRUE (lilv_port_is_a (plugin, port, i < 2 ? input : output));
        EXPECT_EQ (string (lilv_port_get_symbol (plugin, port)), symbols[i]);
        LilvNode* n = lilv_port_get_name (plugin, port);
        EXPECT_EQ (string (n), names[i]);
        lilv_node_free (n);
    }
    // No latency: the port that reports it exists and the plug-in never uses it.
    EXPECT_TRUE (lilv_plugin_has_latency (plugin));
    for (auto* n : { audio, input, output, atom })
        lilv_node_free (n);
}

TEST_F (Lv2Bundle, SixParametersWithNamesRangesAndDefaults)
{
    struct Row { const char* id; const char* label; float min, max, def; };
    const Row rows[] = {
        { "timeId", "time", 0, 5000, 2500 }, { "toneId", "tone", -100, 100, 0 }, { "mixId", "mix", 0, 100, 50 },
        { "kickId", "kick", 0, 1, 0 },       { "bitcrushId", "dirt", 0, 6, 0 },  { "predelayId", "predelay", 0, 1000, 0 },
    };

    LilvNode* writable = node ("http://lv2plug.in/ns/ext/patch#writable");
    LilvNode* readable = node ("http://lv2plug.in/ns/ext/patch#readable");
    LilvNodes* w = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable, nullptr);
    LilvNodes* r = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), readable, nullptr);
    EXPECT_EQ (lilv_nodes_size (w), 6u);
    EXPECT_EQ (lilv_nodes_size (r), 6u);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        LilvNode* param = node ((std::string (uri) + ":" + row.id).c_str());
        EXPECT_TRUE (lilv_nodes_contains (w, param));
        EXPECT_TRUE (lilv_nodes_contains (r, param));
        LilvNode* label = get (param, "http://www.w3.org/2000/01/rdf-schema#label");
        LilvNode* range = get (param, "http://www.w3.org/2000/01/rdf-schema#range");
        LilvNode* min = get (param, LV2_CORE__minimum);
        LilvNode* max = get (param, LV2_CORE__maximum);
        LilvNode* def = get (param, LV2_CORE__default);
        EXPECT_EQ (string (label), row.label);
        EXPECT_EQ (string (range), "http://lv2plug.in/ns/ext/atom#Float");
        ASSERT_TRUE (min != nullptr && max != nullptr && def != nullptr);
        EXPECT_EQ (lilv_node_as_float (min), row.min);
        EXPECT_EQ (lilv_node_as_float (max), row.max);
        EXPECT_EQ (lilv_node_as_float (def), row.def);
        for (auto* n : { param, label, range, min, max, def })
            lilv_node_free (n);
    }
    lilv_nodes_free (w);
    lilv_nodes_free (r);
    lilv_node_free (writable);
    lilv_node_free (readable);
}
// The plug-in's one program, as LV2 hosts list it: a preset with a name.
TEST_F (Lv2Bundle, TheProgramIsANamedPreset)
{
    LilvNode* presetClass = node ("http://lv2plug.in/ns/ext/presets#Preset");
    LilvNode* label = node ("http://www.w3.org/2000/01/rdf-schema#label");
    LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
    std::vector<std::string> labels;
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (world, preset);
        LilvNode* l = lilv_world_get (world, preset, label, nullptr);
        labels.push_back (string (l));
        lilv_node_free (l);
    }
    EXPECT_NE (std::find (labels.begin(), labels.end(), "Default"), labels.end());
    EXPECT_EQ (std::count (labels.begin(), labels.end(), ""), 0);
    lilv_nodes_free (presets);
    lilv_node_free (label);
    lilv_node_free (presetClass);
}
} // namespace

// The editor offers the host's window frame for resizing (and asks for the
// host's scale factor).
TEST_F (Lv2Bundle, EditorIsResizableByTheHost)
{
    LilvUIs* uis = lilv_plugin_get_uis (plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const LilvNode* ui = lilv_ui_get_uri (lilv_uis_get (uis, lilv_uis_begin (uis)));
    // A host reads the UI's own file when it shows the UI.
    ASSERT_GE (lilv_world_load_resource (world, ui), 1);

    auto values = [&] (const char* predicate)
    {
        LilvNode* p = node (predicate);
        LilvNodes* found = lilv_world_find_nodes (world, ui, p, nullptr);
        std::vector<std::string> out;
        LILV_FOREACH (nodes, i, found)
            out.push_back (lilv_node_as_uri (lilv_nodes_get (found, i)));
        lilv_nodes_free (found);
        lilv_node_free (p);
        return out;
    };
    auto has = [] (const std::vector<std::string>& v, const char* u) { return std::find (v.begin(), v.end(), u) != v.end(); };

    const auto optional = values (LV2_CORE__optionalFeature);
    EXPECT_TRUE (has (optional, "http://lv2plug.in/ns/extensions/ui#resize"));
    EXPECT_FALSE (has (optional, "http://lv2plug.in/ns/extensions/ui#noUserResize"));
    EXPECT_TRUE (has (values ("http://lv2plug.in/ns/ext/options#supportedOption"), "http://lv2plug.in/ns/extensions/ui#scaleFactor"));
    lilv_uis_free (uis);
}
