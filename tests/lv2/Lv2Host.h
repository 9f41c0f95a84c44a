#pragma once

// A small LV2 host on lilv that behaves as strict hosts do: it provides the
// URID maps and, unless told otherwise, a block bound (the feature and the
// options); it may leave any port the plug-in declares optional unconnected,
// automates by writing the control ports between runs, and saves, restores
// and applies presets through lilv.

#include "StateBlock.h"

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lv2host
{
// One lilv world with the system's bundles (for their vocabulary; LV2_PATH
// when set) and, if named, one more.
class World
{
public:
    explicit World (const std::string& bundleDir = {});
    ~World();
    World (const World&) = delete;
    World& operator= (const World&) = delete;

    const LilvPlugin* plugin (const std::string& uri) const;
    LilvWorld* get() const { return world; }

private:
    LilvWorld* world;
};

struct Port
{
    enum Kind { audio, control, other };
    std::uint32_t index = 0;
    Kind kind = other;
    bool input = false;
    bool optional = false;
    std::string symbol;
};

std::vector<Port> describePorts (const World&, const LilvPlugin*);

// The host's URID map, shared by every instance (lilv's state API wants it).
LV2_URID_Map* uridMap();

// What the host offers beyond the URID map. A host that bounds nothing
// offers neither the bounded-block feature nor a maxBlockLength option (nor,
// the smallest, any options at all); `outputs` says which buffers the audio
// outputs are connected to: their own, each its own input's (processing in
// place), or each the other channel's input.
struct Offer
{
    enum Outputs { own, inPlace, crossed };
    bool boundedBlock = true, maxBlockOption = true, options = true;
    Outputs outputs = own;
};


// The port values a saved state or preset holds, by symbol, as floats.
std::map<std::string, float> portValues (const LilvState*);

// An instance with stereo audio buffers of maxBlock frames (a host that
// bounds nothing may still run that many). Ports listed in `unconnected` are
// never connected (the plug-in sees null pointers). Control inputs start at
// the defaults the bundle declares.
class Instance
{
public:
    Instance (const World&, const LilvPlugin*, double sampleRate, int maxBlock,
              const std::set<std::uint32_t>& unconnected = {}, const Offer& offer = {});
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool valid() const { return instance != nullptr; }

    float* input (int channel) { return audioIn[(size_t) channel].data(); }
    const float* output (int channel) const { return outputs[(size_t) channel]; }

    // Writes a control input port's buffer, for the runs from now on. By
    // index it neither allocates nor locks: an audio thread may call it.
    void setControl (const std::string& symbol, float value);
    void setControl (std::uint32_t index, float value) { controls[index] = value; }
    // What the host's buffer of a control port holds.
    float control (const std::string& symbol) const;
    float control (std::uint32_t index) const { return controls[index]; }

    // The plug-in's run() alone.
    void run (int frames);

    // deactivate() then activate(), as a host does around a transport reset.
    void reactivate();

    // State through lilv's state API, with the host's port values unless the
    // ports are being written by another thread meanwhile.
    LilvState* saveState (bool withPortValues = true) const;
    // What the plug-in's own save() stores: property URI to string value.
    std::map<std::string, std::string> storedStrings() const;
    // The parameter values in the state block the plug-in's save() stores:
    // what it holds, by parameter ID.
    std::map<std::string, float> heldValues() const;
    // The plug-in's state alone; the ports stay as they were.
    void restoreState (const LilvState*);
    // As jalv and most hosts apply a preset or a saved state: the plug-in's
    // state and the state's port values written into the host's ports.
    void applyState (const LilvState*);
    // Only the state's port values written into the host's ports, as a host
    // that does not restore plug-in state does.
    void applyPortValues (const LilvState*);

    std::uint32_t map (const std::string& uri) const;
    std::string unmap (std::uint32_t urid) const;

private:
    struct Features;

    const LilvPlugin* plugin;
    std::unique_ptr<Features> features;
    LilvInstance* instance = nullptr;
    std::vector<Port> ports;
    std::vector<float> controls; // one value per port index
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<const float*> outputs; // the buffers the audio outputs are connected to
};
} // namespace lv2host
