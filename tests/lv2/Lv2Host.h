#pragma once

// A small LV2 host on lilv that behaves as strict hosts do: it provides the
// URID maps and, unless told otherwise, a block bound (the feature and the
// options); it may leave any port the plug-in declares optional unconnected,
// sends automation as patch:Set messages inside run(), and saves and
// restores state through lilv.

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
    enum Kind { audio, control, atom, other };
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
// the smallest, any options at all); `outputBytes` is the size of the buffer
// on the plug-in's atom output; `outputs` says which buffers the audio outputs
// are connected to: their own, each its own input's (processing in place), or
// each the other channel's input.
struct Offer
{
    enum Outputs { own, inPlace, crossed };
    bool boundedBlock = true, maxBlockOption = true, options = true;
    std::size_t outputBytes = 1 << 16;
    Outputs outputs = own;
};

// A message the plug-in wrote on its atom output in the last run().
struct Message
{
    std::string type;     // patch:Set, patch:Get, ... as a URI
    std::string property; // its patch:property, if any
    float value = 0.0f;   // its patch:value, if a float
    std::int64_t frame = 0;
};

// An instance with stereo audio buffers of maxBlock frames (a host that
// bounds nothing may still run that many). Ports listed in `unconnected` are
// never connected (the plug-in sees null pointers).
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

    // Queues a patch:Set of the property to a real value; sent with the next run().
    // Keeps to the storage reserved at construction (no allocation).
    void queueParameter (const std::string& propertyUri, float value);
    void queueParameter (std::uint32_t propertyUrid, float value);
    // Queues a patch:Get, of one property or (empty) of all.
    void queueGet (const std::string& propertyUri = {});
    // Queues an object of the given type with no properties.
    void queueObject (const std::string& typeUri);

    // Sets a control input port, by symbol, for the runs from now on.
    void setControl (const std::string& symbol, float value);

    // Runs `frames` (at most maxBlock) frames; the parameters the plug-in
    // reported on its atom output are collected into reported().
    void run (int frames);
    const std::map<std::string, float>& reported() const { return reportedValues; }
    // Everything on the atom output of the last run(), in order; and the
    // bytes it took, header included.
    const std::vector<Message>& messages() const { return lastMessages; }
    std::size_t outputBytesUsed() const;
    // Those bytes themselves (none if they overran the capacity).
    std::vector<std::uint8_t> outputAtom() const;
    // Whether the plug-in wrote past the capacity it was given.
    bool outputOverrun() const;

    // deactivate() then activate(), as a host does around a transport reset.
    void reactivate();

    // run() in its three steps, so that a watch can cover the plug-in alone:
    // writing the queued messages, the plug-in's run(), reading its messages.
    void prepare();
    void runPlugin (int frames);
    void collectReported();

    // The plug-in's value on its latency output port, if connected.
    float latency() const;

    // State through lilv's state API.
    LilvState* saveState() const;
    // What the plug-in's own save() stores: property URI to string value.
    std::map<std::string, std::string> storedStrings() const;
    void restoreState (const LilvState*);

    std::uint32_t map (const std::string& uri) const;
    std::string unmap (std::uint32_t urid) const;

private:
    struct Buffers;

    const LilvPlugin* plugin;
    std::unique_ptr<Buffers> buffers;
    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<const float*> outputs; // the buffers the audio outputs are connected to
    std::map<std::string, float> reportedValues;
    std::vector<Message> lastMessages;
};
} // namespace lv2host
