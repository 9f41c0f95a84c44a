// What an LV2 host reads from the built bundle through lilv, the library
// Ardour, jalv and lv2info use: identity, the ports with their units, ranges
// and properties (one control port per row of the parameter table), the
// bypass port, and the editor with what it needs from the host.

#include "Lv2Host.h"
#include "Lv2Ports.h"
#include "Parameters.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/port-props/port-props.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace mp = murkcoil::parameters;
namespace ml = murkcoil::lv2;

const char* const uri = "https://qvf-audio.com/plugins/murkcoil";

struct Lv2Bundle : ::testing::Test
{
    // The system's bundles bring the vocabulary (units, port properties);
    // installed copies of the plug-in stay out.
    lv2host::World host { MURKCOIL_LV2_BUNDLE };
    LilvWorld* world = host.get();
    const LilvPlugin* plugin = nullptr;

    void SetUp() override
    {
        LilvNode* id = lilv_new_uri (world, uri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), id);
        lilv_node_free (id);
        ASSERT_NE (plugin, nullptr) << "no plug-in " << uri << " in " << MURKCOIL_LV2_BUNDLE;
        // lilv reads the plug-in's data files on first use, as a host's port scan does.
        ASSERT_GT (lilv_plugin_get_num_ports (plugin), 0u);
    }

    LilvNode* node (const char* u) { return lilv_new_uri (world, u); }

    static std::string string (const LilvNode* n) { return n != nullptr ? lilv_node_as_string (n) : "<none>"; }

    static std::set<std::string> strings (const LilvNodes* nodes)
    {
        std::set<std::string> out;
        LILV_FOREACH (nodes, i, nodes)
            out.insert (lilv_node_as_string (lilv_nodes_get (nodes, i)));
        return out;
    }

    // Every value of subject's predicate, as strings.
    std::set<std::string> values (const LilvNode* subject, const char* predicate)
    {
        LilvNode* p = node (predicate);
        LilvNodes* found = lilv_world_find_nodes (world, subject, p, nullptr);
        auto out = strings (found);
        lilv_nodes_free (found);
        lilv_node_free (p);
        return out;
    }

    // A port's values of a predicate, as strings.
    std::set<std::string> portValues (const LilvPort* port, const char* predicate)
    {
        LilvNode* p = node (predicate);
        LilvNodes* found = lilv_port_get_value (plugin, port, p);
        auto out = strings (found);
        lilv_nodes_free (found);
        lilv_node_free (p);
        return out;
    }

    std::set<std::string> properties (const LilvPort* port)
    {
        LilvNodes* found = lilv_port_get_properties (plugin, port);
        auto out = strings (found);
        lilv_nodes_free (found);
        return out;
    }

    std::set<std::string> classes (const LilvPort* port) { return strings (lilv_port_get_classes (plugin, port)); }
};

TEST_F (Lv2Bundle, IdentityClassDescriptionAndFeatures)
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

    // Hosts file it under reverbs.
    EXPECT_EQ (string (lilv_plugin_class_get_uri (lilv_plugin_get_class (plugin))), LV2_CORE__ReverbPlugin);
    const auto description = values (lilv_plugin_get_uri (plugin), "http://usefulinc.com/ns/doap#description");
    ASSERT_EQ (description.size(), 1u);
    EXPECT_GT (description.begin()->size(), 20u);

    // What a host must provide; anything else would make hosts refuse it.
    LilvNodes* required = lilv_plugin_get_required_features (plugin);
    EXPECT_EQ (strings (required), (std::set<std::string> { "http://lv2plug.in/ns/ext/urid#map" }));
    lilv_nodes_free (required);
    // Used when given: a block bound through the options.
    LilvNodes* optional = lilv_plugin_get_optional_features (plugin);
    EXPECT_EQ (strings (optional), (std::set<std::string> { LV2_CORE__hardRTCapable, "http://lv2plug.in/ns/ext/options#options",
                                                            "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength" }));
    lilv_nodes_free (optional);
    LilvNodes* extensions = lilv_plugin_get_extension_data (plugin);
    EXPECT_EQ (strings (extensions), (std::set<std::string> { "http://lv2plug.in/ns/ext/state#interface" }));
    lilv_nodes_free (extensions);

    // The parameters are ports, not properties set through patch messages.
    EXPECT_TRUE (values (lilv_plugin_get_uri (plugin), "http://lv2plug.in/ns/ext/patch#writable").empty());
    EXPECT_TRUE (values (lilv_plugin_get_uri (plugin), "http://lv2plug.in/ns/ext/patch#readable").empty());
}

// Stereo audio in and out, one control input per parameter in table order,
// the bypass switch last; no atom, latency or free-wheeling ports.
TEST_F (Lv2Bundle, PortLayout)
{
    ASSERT_EQ (lilv_plugin_get_num_ports (plugin), ml::numPorts);
    EXPECT_EQ (ml::numPorts, 11u);
    EXPECT_FALSE (lilv_plugin_has_latency (plugin));
    LilvNode* freeWheeling = node (LV2_CORE__freeWheeling);
    EXPECT_EQ (lilv_plugin_get_port_by_designation (plugin, nullptr, freeWheeling), nullptr);
    lilv_node_free (freeWheeling);

    struct Row
    {
        std::uint32_t index;
        const char *symbol, *name, *direction, *kind;
    };
    std::vector<Row> rows;
    for (std::uint32_t i = 0; i < 4; ++i)
        rows.push_back ({ i, ml::audioSymbols[i], ml::audioNames[i], i < 2 ? LV2_CORE__InputPort : LV2_CORE__OutputPort,
                          LV2_CORE__AudioPort });
    for (const auto& d : mp::table)
        rows.push_back ({ ml::controlPort (d.index), d.id, d.name, LV2_CORE__InputPort, LV2_CORE__ControlPort });
    rows.push_back ({ ml::enabledPort, "enabled", "Enabled", LV2_CORE__InputPort, LV2_CORE__ControlPort });
    // The symbols hosts save sessions under.
    const char* symbols[] = { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "timeId", "toneId",
                              "mixId", "kickId", "bitcrushId", "predelayId", "enabled" };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, row.index);
        ASSERT_NE (port, nullptr);
        EXPECT_EQ (string (lilv_port_get_symbol (plugin, port)), row.symbol);
        EXPECT_EQ (row.symbol, std::string (symbols[row.index]));
        LilvNode* name = lilv_port_get_name (plugin, port);
        EXPECT_EQ (string (name), row.name);
        lilv_node_free (name);
        EXPECT_EQ (classes (port), (std::set<std::string> { row.direction, row.kind }));
    }
}

// Each control port carries its row of the table: range, default, unit,
// whole steps, the dirt steps' labels, the kick as a momentary switch.
TEST_F (Lv2Bundle, ControlPortsFollowTheParameterTable)
{
    // The units hosts show: milliseconds for the decay and pre-delay,
    // percent for tone and mix, none for the switches.
    EXPECT_EQ (mp::get (mp::time).unit, mp::Unit::ms);
    EXPECT_EQ (mp::get (mp::predelay).unit, mp::Unit::ms);
    EXPECT_EQ (mp::get (mp::tone).unit, mp::Unit::percent);
    EXPECT_EQ (mp::get (mp::mix).unit, mp::Unit::percent);
    EXPECT_EQ (mp::get (mp::kick).unit, mp::Unit::none);
    EXPECT_EQ (mp::get (mp::dirt).unit, mp::Unit::none);

    LilvNode* integer = node (LV2_CORE__integer);
    for (const auto& d : mp::table)
    {
        SCOPED_TRACE (d.id);
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, ml::controlPort (d.index));
        ASSERT_NE (port, nullptr);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (plugin, port, &def, &min, &max);
        ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
        EXPECT_EQ (lilv_node_as_float (min), d.start);
        EXPECT_EQ (lilv_node_as_float (max), d.end);
        EXPECT_EQ (lilv_node_as_float (def), d.defaultValue);
        for (auto* n : { def, min, max })
            lilv_node_free (n);

        const std::set<std::string> noUnit;
        const auto units = portValues (port, LV2_UNITS__unit);
        EXPECT_EQ (units, d.unit == mp::Unit::ms        ? std::set<std::string> { LV2_UNITS__ms }
                          : d.unit == mp::Unit::percent ? std::set<std::string> { LV2_UNITS__pc }
                                                        : noUnit);

        // Every parameter holds whole numbers of its unit.
        ASSERT_EQ (d.step, 1.0f);
        EXPECT_TRUE (lilv_port_has_property (plugin, port, integer));

        std::set<std::string> expected { LV2_CORE__integer };
        if (d.index == mp::kick)
            expected.insert ({ LV2_CORE__toggled, LV2_PORT_PROPS__trigger });
        if (d.index == mp::dirt)
            expected.insert (LV2_CORE__enumeration);
        EXPECT_EQ (properties (port), expected);

        // Labelled steps: the dirt selector's, at 0..6.
        std::map<float, std::string> points;
        if (LilvScalePoints* sp = lilv_port_get_scale_points (plugin, port))
        {
            LILV_FOREACH (scale_points, i, sp)
            {
                const LilvScalePoint* p = lilv_scale_points_get (sp, i);
                points[lilv_node_as_float (lilv_scale_point_get_value (p))] = lilv_node_as_string (lilv_scale_point_get_label (p));
            }
            lilv_scale_points_free (sp);
        }
        std::map<float, std::string> expectedPoints;
        for (int k = 0; k < d.numTexts; ++k)
            expectedPoints[d.start + (float) k * d.step] = d.texts[k];
        EXPECT_EQ (points, expectedPoints);
    }
    EXPECT_EQ (mp::get (mp::dirt).numTexts, 7);
    const std::map<float, std::string> dirt { { 0.0f, "OFF" }, { 1.0f, "LOW" }, { 2.0f, "MID" }, { 3.0f, "HI+" },
                                              { 4.0f, "MPC" }, { 5.0f, "C64" }, { 6.0f, "WTF" } };
    for (const auto& [value, label] : dirt)
        EXPECT_STREQ (mp::dirtTexts[(int) value], label.c_str());
    lilv_node_free (integer);
}

// The host's bypass: lv2:enabled, a toggle that may stay unconnected, on by
// default, not one of the editor's controls.
TEST_F (Lv2Bundle, EnabledPortIsTheHostsBypass)
{
    LilvNode* enabled = node (LV2_CORE__enabled);
    LilvNode* input = node (LV2_CORE__InputPort);
    const LilvPort* port = lilv_plugin_get_port_by_designation (plugin, input, enabled);
    ASSERT_NE (port, nullptr);
    EXPECT_EQ (lilv_port_get_index (plugin, port), ml::enabledPort);
    EXPECT_EQ (properties (port), (std::set<std::string> { LV2_CORE__toggled, LV2_CORE__connectionOptional,
                                                           LV2_PORT_PROPS__notOnGUI }));
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range (plugin, port, &def, &min, &max);
    ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
    EXPECT_EQ (lilv_node_as_float (def), 1.0f);
    EXPECT_EQ (lilv_node_as_float (min), 0.0f);
    EXPECT_EQ (lilv_node_as_float (max), 1.0f);
    for (auto* n : { def, min, max, enabled, input })
        lilv_node_free (n);

    // No other port may be left unconnected.
    LilvNode* optional = node (LV2_CORE__connectionOptional);
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        EXPECT_EQ (lilv_port_has_property (plugin, lilv_plugin_get_port_by_index (plugin, i), optional), i == ml::enabledPort) << i;
    lilv_node_free (optional);
}

// The editor: an X11 UI that needs the instance, a parent window and idle
// calls; the host's window frame may resize it; the host tells it of every
// control port's value.
TEST_F (Lv2Bundle, EditorAndWhatItNeeds)
{
    LilvUIs* uis = lilv_plugin_get_uis (plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const LilvUI* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    const LilvNode* uiUri = lilv_ui_get_uri (ui);
    EXPECT_EQ (string (uiUri), std::string (uri) + ":UI");
    LilvNode* x11 = node (LV2_UI__X11UI);
    EXPECT_TRUE (lilv_ui_is_a (ui, x11));
    lilv_node_free (x11);
    // A host reads the UI's own file when it shows the UI.
    ASSERT_GE (lilv_world_load_resource (world, uiUri), 1);

    EXPECT_EQ (values (uiUri, LV2_CORE__requiredFeature),
               (std::set<std::string> { LV2_UI__idleInterface, LV2_UI__parent, "http://lv2plug.in/ns/ext/instance-access" }));
    const auto optional = values (uiUri, LV2_CORE__optionalFeature);
    EXPECT_EQ (optional.count (LV2_UI__resize), 1u);
    EXPECT_EQ (optional.count (LV2_UI__noUserResize), 0u);
    EXPECT_EQ (values (uiUri, "http://lv2plug.in/ns/ext/options#supportedOption"),
               (std::set<std::string> { LV2_UI__scaleFactor }));
    EXPECT_EQ (values (uiUri, LV2_CORE__extensionData).count (LV2_UI__idleInterface), 1u);

    LilvNode* notification = node (LV2_UI__portNotification);
    LilvNode* symbol = node (LV2_CORE__symbol);
    LilvNodes* notes = lilv_world_find_nodes (world, uiUri, notification, nullptr);
    std::set<std::string> notified;
    LILV_FOREACH (nodes, i, notes)
    {
        LilvNode* s = lilv_world_get (world, lilv_nodes_get (notes, i), symbol, nullptr);
        notified.insert (string (s));
        lilv_node_free (s);
    }
    std::set<std::string> ids;
    for (const auto& d : mp::table)
        ids.insert (d.id);
    EXPECT_EQ (notified, ids);
    lilv_nodes_free (notes);
    lilv_node_free (symbol);
    lilv_node_free (notification);
    lilv_uis_free (uis);
}
} // namespace
