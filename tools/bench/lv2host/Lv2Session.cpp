/*
 * Hosts one LV2 plug-in through lilv for a benchmark. A process-wide URID table, error-only
 * logging and an inline worker make up the feature list passed at instantiation. State::setUp
 * instantiates the plug-in, gives each port a buffer suited to its kind, connects it, and
 * activates the instance only when it has at least one audio input and one audio output; otherwise
 * it leaves the instance null and records the reason that error() returns. Each runBlock fills the
 * audio inputs from the material or with zeros, resets the atom ports, runs the plug-in, and then
 * does any queued work on the same thread.
 */
#include "Lv2Session.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <map>
#include <mutex>

namespace benchsupport
{
namespace
{
// IDs are handed out in order of first sight. Index 0 of uris is filled in advance, so the first
// new URI gets ID 1 and 0 is never issued, which matches LV2's use of 0 as "no URID".
struct UridMap
{
    // Guards both containers, so map and unmap may be called from any thread.
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris { "" };

    LV2_URID map (const char* uri)
    {
        std::lock_guard<std::mutex> g (lock);
        // emplace inserts only when the URI is absent, proposing the next index as its ID. With
        // uris.size() at 3, a new URI gets 3 and is appended at uris[3], which keeps uris[id] in
        // step with the ID. A URI already mapped returns its old ID and appends nothing.
        auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size());
        if (added)
            uris.emplace_back (uri);
        return it->second;
    }
    const char* unmap (LV2_URID id)
    {
        std::lock_guard<std::mutex> g (lock);
        // Any ID never issued maps to nullptr.
        return id < uris.size() ? uris[id].c_str() : nullptr;
    }
};

// One table is shared by every session in the process, so the handles are ignored; State passes
// nullptr for them.
UridMap uridMap;
LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri) { return uridMap.map (uri); }
const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID id) { return uridMap.unmap (id); }

// Messages of any type other than Error are dropped, with 0 reported as the count written. Each
// call maps the error URI again, taking the table's lock.
int logPrintf (LV2_Log_Handle, LV2_URID type, const char* fmt, ...)
{
    // Only errors matter to a benchmark.
    if (type != uridMap.map (LV2_LOG__Error))
        return 0;
    va_list args;
    va_start (args, fmt);
    const int n = std::vfprintf (stderr, fmt, args);
    va_end (args);
    return n;
}
// Applies the same filter to the va_list form; the caller owns va_start and va_end.
int logVPrintf (LV2_Log_Handle, LV2_URID type, const char* fmt, va_list args)
{
    return type == uridMap.map (LV2_LOG__Error) ? std::vfprintf (stderr, fmt, args) : 0;
}

// Work is queued during run() and done right after it, on the same thread:
// good enough for plug-ins that only need the feature to be present.
struct Worker
{
    // Each job and reply is copied into its own byte vector, so the plug-in's buffer need not
    // outlive the schedule or respond call.
    std::vector<std::vector<std::uint8_t>> pending, responses;
    // Null when the plug-in offers no worker interface, in which case afterRun returns at once.
    const LV2_Worker_Interface* iface = nullptr;

    // The handle is the Worker that State places in its LV2_Worker_Schedule. This callback always
    // reports success.
    static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
    {
        auto* w = static_cast<Worker*> (h);
        const auto* bytes = static_cast<const std::uint8_t*> (data);
        w->pending.emplace_back (bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
    {
        auto* w = static_cast<Worker*> (h);
        const auto* bytes = static_cast<const std::uint8_t*> (data);
        w->responses.emplace_back (bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    // Jobs run first, each given respond with this Worker as its handle, so any replies they
    // produce land in responses and are delivered within the same call. end_run comes last, and
    // only when the plug-in provides it.
    void afterRun (LV2_Handle instance)
    {
        if (iface == nullptr)
            return;
        if (! pending.empty())
        {
            for (auto& job : pending)
                iface->work (instance, respond, this, (uint32_t) job.size(), job.data());
            pending.clear();
        }
        if (! responses.empty())
        {
            for (auto& r : responses)
                iface->work_response (instance, (uint32_t) r.size(), r.data());
            responses.clear();
        }
        if (iface->end_run != nullptr)
            iface->end_run (instance);
    }
};

// Bytes per atom port, also announced to the plug-in as the sequenceSize option.
constexpr std::size_t atomCapacity = 65536;

struct PortBuffer
{
    // The kind decides which buffer a port uses: atom ports use atom, every other kind uses
    // samples.
    enum Kind { audioIn, audioOut, controlIn, controlOut, atomIn, atomOut, other } kind = other;
    std::vector<float> samples;               // audio, CV, control (one value)
    std::vector<std::uint64_t> atom;          // 8-byte aligned atom storage
    // Stays at -1 for non-audio ports. For audio ports it is the channel passed to Material::copy.
    int audioIndex = -1;                      // which input/output channel
};
} // namespace

struct Lv2Session::State
{
    State (const Material& m, double r, int b) : material (m), rate (r), maxBlockSize (b) {}

    // Held by reference, so the material must outlive the session.
    const Material& material;
    const double rate;
    const int maxBlockSize;
    // The option entries and the features point at members of State. A State must not move once it
    // is built: it lives behind a unique_ptr, and the session cannot be copied.
    int32_t maxBlock = 0, minBlock = 1, nominal = 0, sequenceSize = (int32_t) atomCapacity;
    float sampleRate = 0.0f;
    // Five options plus a zeroed entry that ends the list.
    LV2_Options_Option options[6] {};
    LV2_URID_Map map { nullptr, mapUri };
    LV2_URID_Unmap unmap { nullptr, unmapUri };
    LV2_Log_Log log { nullptr, logPrintf, logVPrintf };
    Worker worker;
    LV2_Worker_Schedule schedule { &worker, Worker::schedule };
    LV2_Feature fMap { LV2_URID__map, &map }, fUnmap { LV2_URID__unmap, &unmap },
        fOptions { LV2_OPTIONS__options, options }, fBounded { LV2_BUF_SIZE__boundedBlockLength, nullptr },
        fLog { LV2_LOG__log, &log }, fSchedule { LV2_WORKER__schedule, &schedule };
    // A null-terminated array, as lilv_plugin_instantiate takes it.
    const LV2_Feature* features[7] = { &fMap, &fUnmap, &fOptions, &fBounded, &fLog, &fSchedule, nullptr };
    LilvInstance* instance = nullptr;
    std::vector<PortBuffer> ports;
    // Filled in by setUp for resetAtoms to use.
    LV2_URID sequenceType = 0, chunkType = 0;
    // Empty while the session is usable.
    std::string why;

    void setUp (LilvWorld* world, const LilvPlugin* plugin)
    {
        const auto intType = uridMap.map (LV2_ATOM__Int), floatType = uridMap.map (LV2_ATOM__Float);
        sequenceType = uridMap.map (LV2_ATOM__Sequence);
        chunkType = uridMap.map (LV2_ATOM__Chunk);
        // The maximum and nominal block lengths are both the host's largest block; the minimum
        // stays at 1.
        maxBlock = nominal = maxBlockSize;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &nominal };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize };
        options[4] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &sampleRate };
        options[5] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        // Set before instantiation so the option already holds the rate when the plug-in reads its
        // options.
        sampleRate = (float) rate;

        // On failure the instance stays null, so ok() is false and the destructor skips it.
        instance = lilv_plugin_instantiate (plugin, rate, features);
        if (instance == nullptr)
        {
            why = "could not be instantiated";
            return;
        }
        // Stays null when the plug-in has no worker interface.
        worker.iface = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instance, LV2_WORKER__interface));

        LilvNode* audioPort = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlPort = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputPort = lilv_new_uri (world, LV2_CORE__InputPort);

        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> mins (numPorts), maxs (numPorts), defaults (numPorts);
        // lilv writes NaN wherever a port declares no value.
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());

        ports.resize (numPorts);
        int audioIns = 0, audioOuts = 0;
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            auto& p = ports[i];
            const bool in = lilv_port_is_a (plugin, port, inputPort);
            if (lilv_port_is_a (plugin, port, audioPort))
            {
                p.kind = in ? PortBuffer::audioIn : PortBuffer::audioOut;
                // Inputs and outputs are counted separately. For ports in the order in L, in R,
                // out L, out R, audioIndex becomes 0, 1, 0, 1.
                p.audioIndex = in ? audioIns++ : audioOuts++;
                // Sized to maxBlockSize, so no run may pass a longer block.
                p.samples.assign ((size_t) maxBlockSize, 0.0f);
            }
            else if (lilv_port_is_a (plugin, port, controlPort))
            {
                p.kind = in ? PortBuffer::controlIn : PortBuffer::controlOut;
                // Uses the default, else the minimum, else 0. A port with no default and a minimum
                // of 20 starts at 20.
                float v = defaults[i];
                if (std::isnan (v))
                    v = std::isnan (mins[i]) ? 0.0f : mins[i];
                // Output controls start at 0 whatever their default.
                p.samples.assign (1, in ? v : 0.0f);
            }
            else if (lilv_port_is_a (plugin, port, atomPort))
            {
                p.kind = in ? PortBuffer::atomIn : PortBuffer::atomOut;
                // 65536 bytes make 8192 eight-byte words.
                p.atom.assign (atomCapacity / sizeof (std::uint64_t), 0);
            }
            else // CV and anything else: a silent buffer of block length
                p.samples.assign ((size_t) std::max (maxBlockSize, 2048), 0.0f);

            // Only atom ports have a non-empty atom buffer, so this picks the right buffer for
            // each kind.
            lilv_instance_connect_port (instance, i, p.atom.empty() ? (void*) p.samples.data() : (void*) p.atom.data());
        }
        for (auto* n : { audioPort, controlPort, atomPort, inputPort })
            lilv_node_free (n);
        // The instance is freed without being activated, so the destructor never deactivates an
        // instance that was not activated.
        if (audioIns < 1 || audioOuts < 1)
        {
            lilv_instance_free (instance);
            instance = nullptr;
            why = "has no audio input or output";
            return;
        }
        lilv_instance_activate (instance);
    }

    // Called before every run. Each input sequence is left empty, with its size covering only the
    // body header. Each output atom is given a size of the capacity it may fill, 65536 − 8 = 65528
    // bytes, and the Chunk type.
    void resetAtoms()
    {
        for (auto& p : ports)
        {
            if (p.kind == PortBuffer::atomIn)
            {
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (p.atom.data());
                seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
                seq->atom.type = sequenceType;
                seq->body.unit = 0;
                seq->body.pad = 0;
            }
            else if (p.kind == PortBuffer::atomOut)
            {
                auto* a = reinterpret_cast<LV2_Atom*> (p.atom.data());
                a->size = (uint32_t) (atomCapacity - sizeof (LV2_Atom));
                a->type = chunkType;
            }
        }
    }
};

Lv2Session::Lv2Session (LilvWorld* world, const LilvPlugin* plugin, double rate, int maxBlock, const Material& material)
    : state (std::make_unique<State> (material, rate, maxBlock))
{
    state->setUp (world, plugin);
}

// setUp leaves the instance non-null only after activating it, so deactivation here is balanced.
Lv2Session::~Lv2Session()
{
    if (state->instance == nullptr)
        return;
    lilv_instance_deactivate (state->instance);
    lilv_instance_free (state->instance);
}

bool Lv2Session::ok() const { return state->instance != nullptr; }
const std::string& Lv2Session::error() const { return state->why; }

// block must not exceed the largest block given at construction. pos is the frame in the material
// where this block starts.
void Lv2Session::runBlock (int block, long long pos, bool silent)
{
    auto& s = *state;
    // Only audio inputs are refilled; control inputs keep the values setUp gave them.
    for (auto& p : s.ports)
        if (p.kind == PortBuffer::audioIn)
        {
            if (silent)
                std::memset (p.samples.data(), 0, sizeof (float) * (size_t) block);
            else
                s.material.copy (p.audioIndex, pos, p.samples.data(), block);
        }
    // Done before every run because the plug-in may overwrite the output atoms' size and type.
    s.resetAtoms();
    lilv_instance_run (s.instance, (uint32_t) block);
    // Queued work runs on this thread, between one run and the next.
    s.worker.afterRun (lilv_instance_get_handle (s.instance));
}

LilvWorld* makeLv2World (const std::vector<std::string>& bundles)
{
    LilvWorld* world = lilv_world_new();
    const char* path = std::getenv ("MURKCOIL_BENCH_LV2_PATH");
    // Only this one search path is loaded by load_all, so bundles elsewhere must be named in
    // bundles.
    LilvNode* lv2Path = lilv_new_string (world, path != nullptr ? path : "/usr/lib/lv2");
    lilv_world_set_option (world, LILV_OPTION_LV2_PATH, lv2Path);
    lilv_node_free (lv2Path);
    lilv_world_load_all (world);
    for (auto dir : bundles)
    {
        // Appends a slash so each bundle path is given as a directory URI ending in '/'.
        if (dir.back() != '/')
            dir += '/';
        LilvNode* uri = lilv_new_file_uri (world, nullptr, dir.c_str());
        lilv_world_load_bundle (world, uri);
        lilv_node_free (uri);
    }
    return world;
}

const LilvPlugin* findLv2Plugin (LilvWorld* world, const std::string& uri)
{
    LilvNode* node = lilv_new_uri (world, uri.c_str());
    // The plug-in returned is owned by the world and is valid only while the world exists.
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    lilv_node_free (node);
    return plugin;
}
} // namespace benchsupport
