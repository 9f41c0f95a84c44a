// murkcoil_lv2_ttl BUNDLE BINARY: writes the LV2 bundle's manifest.ttl,
// dsp.ttl and ui.ttl from the parameter table and the port layout. The
// factory presets' own file, presets.ttl, comes from the preset writer,
// which runs the processor for their state blocks; the manifest lists them.
//
// Plain C++, no JUCE: the description of the plug-in needs nothing built.

#include "Lv2Ports.h"
#include "MurkCoilPresets.h"
#include "Parameters.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
namespace mp = murkcoil::parameters;
namespace ml = murkcoil::lv2;

// uiUri is the plug-in URI with the UI suffix, so both subjects share one base.
const std::string uri = MURKCOIL_LV2_URI;
const std::string uiUri = uri + ml::uiSuffix;

constexpr const char* description =
    "A stereo spring reverb: a chirpy, drippy spring tank with decay, tone, mix and pre-delay, "
    "a kick that shakes the tank, and a seven-step dirt stage (OFF, LOW, MID, HI+, MPC, C64, WTF) "
    "that crushes the reverb's bit depth and sample rate.";

// A float as Turtle reads it back exactly: always with a decimal point.
std::string number (float v)
{
    char text[64];
    // Nine significant digits are enough to read a float back exactly.
    std::snprintf (text, sizeof text, "%.9g", (double) v);
    std::string s = text;
    // Without a point, exponent or "e", a value such as 1.0f would print as "1"; it becomes "1.0"
    // here. Values such as "0.5" or "2.5e-10" are left as they are.
    if (s.find_first_of (".eE") == std::string::npos)
        s += ".0";
    return s;
}

// Only double quotes and backslashes are escaped; every other character is copied unchanged.
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A null result tells controlPort to write no units line.
const char* unitOf (mp::Unit unit)
{
    switch (unit)
    {
        case mp::Unit::ms:      return "units:ms";
        case mp::Unit::percent: return "units:pc";
        case mp::Unit::none:    break;
    }
    return nullptr;
}

// The plug-in URI, then ":preset-", then the preset's slug. The manifest uses these URIs as
// subjects and points to presets.ttl for their data.
std::string presetUri (const murkcoil::presets::FactoryPreset& preset) { return uri + ":preset-" + preset.slug; }

// The binary argument is written as a relative IRI. The plug-in and its UI name the same binary.
std::string manifest (const std::string& binary)
{
    std::ostringstream os;
    os << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
          "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n"
          "\n"
          "<" << uri << ">\n"
          "\ta lv2:Plugin ;\n"
          "\tlv2:binary <" << binary << "> ;\n"
          "\trdfs:seeAlso <dsp.ttl> .\n"
          "\n"
          "<" << uiUri << ">\n"
          "\ta ui:X11UI ;\n"
          "\tlv2:binary <" << binary << "> ;\n"
          "\trdfs:seeAlso <ui.ttl> .\n";
    // Each factory preset is listed with its label, so a host can show it before it reads
    // presets.ttl.
    for (const auto& preset : murkcoil::presets::factory)
        os << "\n<" << presetUri (preset) << ">\n"
              "\ta pset:Preset ;\n"
              "\tlv2:appliesTo <" << uri << "> ;\n"
              "\trdfs:label " << quoted (preset.name) << " ;\n"
              "\trdfs:seeAlso <presets.ttl> .\n";
    return os.str();
}

// Writes one port's properties with no enclosing brackets; the caller opens and closes the blank
// node. The port index comes from ml::controlPort, not from where the port sits in the table.
void controlPort (std::ostream& os, const mp::Definition& d)
{
    os << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
          "\t\tlv2:index " << ml::controlPort (d.index) << " ;\n"
          "\t\tlv2:symbol " << quoted (d.id) << " ;\n"
          "\t\tlv2:name " << quoted (d.name) << " ;\n"
          "\t\tlv2:default " << number (d.defaultValue) << " ;\n"
          "\t\tlv2:minimum " << number (d.start) << " ;\n"
          "\t\tlv2:maximum " << number (d.end) << " ;\n";
    if (const char* unit = unitOf (d.unit))
        os << "\t\tunits:unit " << unit << " ;\n";

    // Whole steps are what the parameter holds; a switch is a toggle, a
    // momentary one also a trigger, which hosts show as a button and set
    // back after the run; labelled steps are an enumeration.
    std::string properties;
    // Joins the properties with " , " into a single portProperty object list.
    const auto add = [&] (const char* p) { properties += (properties.empty() ? "" : " , ") + std::string (p); };
    // A parameter with step 1 and a whole start counts as an integer. If it also runs from 0 to 1
    // it is marked toggled as well, so a switch gets both properties.
    if (d.step == 1.0f && std::floor (d.start) == d.start)
        add ("lv2:integer");
    if (d.start == 0.0f && d.end == 1.0f && d.step == 1.0f)
        add ("lv2:toggled");
    if (d.momentary)
        add ("pprops:trigger");
    if (d.numTexts > 0)
        add ("lv2:enumeration");
    if (! properties.empty())
        os << "\t\tlv2:portProperty " << properties << " ;\n";

    // Label k gets the value start + k × step. With start 0, step 1 and seven labels, the values
    // run 0 to 6.
    for (int k = 0; k < d.numTexts; ++k)
        os << (k == 0 ? "\t\tlv2:scalePoint [\n" : " , [\n")
           << "\t\t\trdfs:label " << quoted (d.texts[k]) << " ;\n"
              "\t\t\trdf:value " << number (d.start + (float) k * d.step) << " ;\n"
              "\t\t]";
    // Closes the last scale point with " ;", so every predicate ends the same way before the
    // caller's "]".
    if (d.numTexts > 0)
        os << " ;\n";
}

// Writes the ports in order: audio first, then one control port per table entry, then the enabled
// port. Every port block ends with "] , [" except the last, which ends with "] ;".
std::string dsp()
{
    std::ostringstream os;
    os << "@prefix bufs:   <http://lv2plug.in/ns/ext/buf-size#> .\n"
          "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
          "@prefix foaf:   <http://xmlns.com/foaf/0.1/> .\n"
          "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix opts:   <http://lv2plug.in/ns/ext/options#> .\n"
          "@prefix pg:     <http://lv2plug.in/ns/ext/port-groups#> .\n"
          "@prefix plug:   <" << uri << ":> .\n"
          "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
          "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
          "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
          "@prefix state:  <http://lv2plug.in/ns/ext/state#> .\n"
          "@prefix ui:     <http://lv2plug.in/ns/extensions/ui#> .\n"
          "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
          "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n"
          "\n"
          "plug:input_group_1\n"
          "\ta pg:InputGroup , pg:StereoGroup ;\n"
          "\tlv2:name \"Input\" ;\n"
          "\tlv2:symbol \"input_group_1\" .\n"
          "\n"
          "plug:output_group_1\n"
          "\ta pg:OutputGroup , pg:StereoGroup ;\n"
          "\tlv2:name \"Output\" ;\n"
          "\tlv2:symbol \"output_group_1\" .\n"
          "\n"
          "<" << uri << ">\n"
          "\ta lv2:ReverbPlugin ;\n"
          "\tdoap:name \"MurkCoil\" ;\n"
          "\tdoap:description " << quoted (description) << " ;\n"
          "\tdoap:maintainer [\n"
          "\t\ta foaf:Organization ;\n"
          "\t\tfoaf:name \"QVF\" ;\n"
          "\t\tfoaf:homepage <" MURKCOIL_MAKER_URL "> ;\n"
          "\t\tfoaf:mbox <" MURKCOIL_MAKER_MAIL "> ;\n"
          "\t] ;\n"
          "\tdoap:release [\n"
          "\t\ta doap:Version ;\n"
          "\t\tdoap:revision \"" MURKCOIL_VERSION "\" ;\n"
          "\t] ;\n"
          "\tlv2:minorVersion " << MURKCOIL_VERSION_MINOR << " ;\n"
          "\tlv2:microVersion " << MURKCOIL_VERSION_PATCH << " ;\n"
          "\tui:ui <" << uiUri << "> ;\n"
          "\tlv2:requiredFeature urid:map ;\n"
          "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , bufs:boundedBlockLength ;\n"
          "\tlv2:extensionData state:interface ;\n"
          "\tpg:mainInput plug:input_group_1 ;\n"
          "\tpg:mainOutput plug:output_group_1 ;\n"
          "\tlv2:port [\n";

    const char* sides[] = { "pg:left", "pg:right" };
    // With two inputs and two outputs, ports 0 to 3 get left, right, left, right.
    for (uint32_t port = 0; port < ml::numAudioPorts; ++port)
    {
        const bool input = port < ml::numAudioInputs;
        os << "\t\ta " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " , lv2:AudioPort ;\n"
              "\t\tlv2:index " << port << " ;\n"
              "\t\tlv2:symbol " << quoted (ml::audioSymbols[port]) << " ;\n"
              "\t\tlv2:name " << quoted (ml::audioNames[port]) << " ;\n"
              "\t\tpg:group " << (input ? "plug:input_group_1" : "plug:output_group_1") << " ;\n"
              "\t\tlv2:designation " << sides[input ? port : port - ml::numAudioInputs] << " ;\n"
              "\t] , [\n";
    }
    for (const auto& d : mp::table)
    {
        controlPort (os, d);
        os << "\t] , [\n";
    }
    // The enabled port comes last, closes the port list and defaults to on; it is marked
    // connectionOptional.
    os << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
          "\t\tlv2:index " << ml::enabledPort << " ;\n"
          "\t\tlv2:symbol \"" << ml::enabledSymbol << "\" ;\n"
          "\t\tlv2:name \"Enabled\" ;\n"
          "\t\tlv2:designation lv2:enabled ;\n"
          "\t\tlv2:default 1.0 ;\n"
          "\t\tlv2:minimum 0.0 ;\n"
          "\t\tlv2:maximum 1.0 ;\n"
          "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprops:notOnGUI ;\n"
          "\t] ;\n"
          "\topts:supportedOption bufs:maxBlockLength .\n";
    return os.str();
}

std::string ui()
{
    std::ostringstream os;
    os << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
          "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n"
          "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
          "\n"
          "<" << uiUri << ">\n"
          "\ta ui:X11UI ;\n"
          "\tlv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
          "\tlv2:optionalFeature ui:resize , ui:touch , urid:map , opts:options ;\n"
          "\tlv2:extensionData ui:idleInterface , ui:resize , opts:interface ;\n"
          "\topts:supportedOption ui:scaleFactor";
    // The host tells the editor of every value it sets.
    for (const auto& d : mp::table)
        os << " ;\n\tui:portNotification [\n"
              "\t\tui:plugin <" << uri << "> ;\n"
              "\t\tlv2:symbol " << quoted (d.id) << " ;\n"
              "\t\tui:protocol ui:floatProtocol ;\n"
              "\t]";
    os << " .\n";
    return os.str();
}

bool write (const std::string& path, const std::string& text)
{
    // Replaces any existing file. Opening in binary mode keeps the text byte for byte.
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the stream first, so the check below also catches failures that happen
    // during the flush.
    out.close();
    if (! out)
        std::fprintf (stderr, "murkcoil_lv2_ttl: cannot write %s\n", path.c_str());
    return static_cast<bool> (out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: murkcoil_lv2_ttl BUNDLE BINARY\n");
        // Exits with 2 on a usage error and 1 on a write failure.
        return 2;
    }
    // The bundle directory is not created here; it must already exist.
    const std::string bundle = std::string (argv[1]) + "/";
    // The && operators stop at the first failed write, so later files are not written.
    const bool ok = write (bundle + "manifest.ttl", manifest (argv[2])) && write (bundle + "dsp.ttl", dsp())
                    && write (bundle + "ui.ttl", ui());
    return ok ? 0 : 1;
}
