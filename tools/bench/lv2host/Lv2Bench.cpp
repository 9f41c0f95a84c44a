// A small LV2 host on lilv that measures the CPU time of several plug-ins
// processing the same stereo material in host-style blocks, so their speeds
// can be compared in one run on one machine.
//
// usage: murkcoil_lv2_bench [--seconds S] [--repeats N] [--block N]
//                           [--rates R1,R2,..] [--idle SETTLE_S] [--bundle DIR]... LABEL=URI...
// --idle measures silence in, after a second of material and SETTLE_S seconds
// of silence for the tail to die away. The plug-ins' timed runs take turns, a
// round at a time, and each keeps its best.
// The first plug-in named is the reference of the printed ratios.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
struct UridMap
{
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris { "" };

    LV2_URID map (const char* uri)
    {
        std::lock_guard<std::mutex> g (lock);
        auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size());
        if (added)
            uris.emplace_back (uri);
        return it->second;
    }
    const char* unmap (LV2_URID id)
    {
        std::lock_guard<std::mutex> g (lock);
        return id < uris.size() ? uris[id].c_str() : nullptr;
    }
};

UridMap uridMap;
LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri) { return uridMap.map (uri); }
const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID id) { return uridMap.unmap (id); }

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
int logVPrintf (LV2_Log_Handle, LV2_URID type, const char* fmt, va_list args)
{
    return type == uridMap.map (LV2_LOG__Error) ? std::vfprintf (stderr, fmt, args) : 0;
}

// Work is queued during run() and done right after it, on the same thread:
// good enough for plug-ins that only need the feature to be present.
struct Worker
{
    std::vector<std::vector<std::uint8_t>> pending, responses;
    const LV2_Worker_Interface* iface = nullptr;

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
    void afterRun (LV2_Handle instance)
    {
        if (iface == nullptr)
            return;
        for (auto& job : pending)
            iface->work (instance, respond, this, (uint32_t) job.size(), job.data());
        pending.clear();
        for (auto& r : responses)
            iface->work_response (instance, (uint32_t) r.size(), r.data());
        responses.clear();
        if (iface->end_run != nullptr)
            iface->end_run (instance);
    }
};

constexpr std::size_t atomCapacity = 65536;

struct PortBuffer
{
    enum Kind { audioIn, audioOut, controlIn, controlOut, atomIn, atomOut, other } kind = other;
    std::vector<float> samples;               // audio, CV, control (one value)
    std::vector<std::uint64_t> atom;          // 8-byte aligned atom storage
    int audioIndex = -1;                      // which input/output channel
};

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

// A decaying noise burst every half second, opposite polarity on the right:
// every stage stays busy and nothing sinks into denormals.
std::vector<float> makeInput (int frames, double rate, int channel)
{
    std::vector<float> in ((size_t) frames);
    std::uint32_t state = 12345u;
    const int period = (int) (rate / 2);
    for (int i = 0; i < frames; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double env = 1.0 - (double) (i % period) / period;
        const double v = ((double) (state >> 8) / 8388608.0 - 1.0) * 0.5 * env * env;
        in[(size_t) i] = (float) (channel == 0 ? v : -v);
    }
    return in;
}

// One plug-in instance at one rate, set up and warmed up (and for idle, past
// its settling silence), timed a run of the material at a time: the caller
// interleaves the runs of all plug-ins, so that a noisy stretch of the
// machine does not fall on one plug-in alone.
class Session
{
public:
    Session (LilvWorld* world, const LilvPlugin* plugin, double rate, double seconds, int blockSize, double settle)
        : block (blockSize), idle (settle > 0.0), rate (rate)
    {
        LilvNode* audioPort = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlPort = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputPort = lilv_new_uri (world, LV2_CORE__InputPort);
        setUp (plugin, audioPort, controlPort, atomPort, inputPort, seconds);
        for (auto* n : { audioPort, controlPort, atomPort, inputPort })
            lilv_node_free (n);
        if (instance == nullptr)
            return;
        lilv_instance_activate (instance);
        runFrames (std::min (frames, (int) rate / block * block)); // warm-up: caches, first allocations
        if (idle)
            runFrames ((int) (settle * rate), true);
    }

    ~Session()
    {
        if (instance == nullptr)
            return;
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    Session (const Session&) = delete;
    Session& operator= (const Session&) = delete;

    bool ok() const { return instance != nullptr; }
    const std::string& error() const { return why; }
    int framesPerRun() const { return frames; }

    // The CPU seconds of one run of the material.
    double timeOnce()
    {
        const double start = threadCpuSeconds();
        runFrames (frames, idle);
        return threadCpuSeconds() - start;
    }

private:
    void setUp (const LilvPlugin* plugin, const LilvNode* audioPort, const LilvNode* controlPort,
                const LilvNode* atomPort, const LilvNode* inputPort, double seconds)
    {
        const auto intType = uridMap.map (LV2_ATOM__Int), floatType = uridMap.map (LV2_ATOM__Float);
        maxBlock = nominal = block;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &nominal };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize };
        options[4] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &sampleRate };
        options[5] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        sampleRate = (float) rate;

        instance = lilv_plugin_instantiate (plugin, rate, features);
        if (instance == nullptr)
        {
            why = "could not be instantiated";
            return;
        }
        worker.iface = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instance, LV2_WORKER__interface));

        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> mins (numPorts), maxs (numPorts), defaults (numPorts);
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
                p.audioIndex = in ? audioIns++ : audioOuts++;
                p.samples.assign ((size_t) block, 0.0f);
            }
            else if (lilv_port_is_a (plugin, port, controlPort))
            {
                p.kind = in ? PortBuffer::controlIn : PortBuffer::controlOut;
                float v = defaults[i];
                if (std::isnan (v))
                    v = std::isnan (mins[i]) ? 0.0f : mins[i];
                p.samples.assign (1, in ? v : 0.0f);
            }
            else if (lilv_port_is_a (plugin, port, atomPort))
            {
                p.kind = in ? PortBuffer::atomIn : PortBuffer::atomOut;
                p.atom.assign (atomCapacity / sizeof (std::uint64_t), 0);
            }
            else // CV and anything else: a silent buffer of block length
                p.samples.assign ((size_t) std::max (block, 2048), 0.0f);

            lilv_instance_connect_port (instance, i, p.atom.empty() ? (void*) p.samples.data() : (void*) p.atom.data());
        }
        if (audioIns < 1 || audioOuts < 1)
        {
            lilv_instance_free (instance);
            instance = nullptr;
            why = "has no audio input or output";
            return;
        }

        frames = (int) (seconds * rate) / block * block;
        input[0] = makeInput (frames, rate, 0);
        input[1] = makeInput (frames, rate, 1);
    }

    void resetAtoms()
    {
        const auto sequenceType = uridMap.map (LV2_ATOM__Sequence), chunkType = uridMap.map (LV2_ATOM__Chunk);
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

    void runFrames (int count, bool silent = false)
    {
        for (int pos = 0; pos + block <= count; pos += block)
        {
            for (auto& p : ports)
                if (p.kind == PortBuffer::audioIn)
                {
                    if (silent)
                        std::fill (p.samples.begin(), p.samples.end(), 0.0f);
                    else
                        std::memcpy (p.samples.data(), input[std::min (p.audioIndex, 1)].data() + (pos % frames),
                                     sizeof (float) * (size_t) block);
                }
            resetAtoms();
            lilv_instance_run (instance, (uint32_t) block);
            worker.afterRun (lilv_instance_get_handle (instance));
        }
    }

    const int block;
    const bool idle;
    const double rate;
    int32_t maxBlock = 0, minBlock = 1, nominal = 0, sequenceSize = (int32_t) atomCapacity;
    float sampleRate = 0.0f;
    LV2_Options_Option options[6] {};
    LV2_URID_Map map { nullptr, mapUri };
    LV2_URID_Unmap unmap { nullptr, unmapUri };
    LV2_Log_Log log { nullptr, logPrintf, logVPrintf };
    Worker worker;
    LV2_Worker_Schedule schedule { &worker, Worker::schedule };
    LV2_Feature fMap { LV2_URID__map, &map }, fUnmap { LV2_URID__unmap, &unmap },
        fOptions { LV2_OPTIONS__options, options }, fBounded { LV2_BUF_SIZE__boundedBlockLength, nullptr },
        fLog { LV2_LOG__log, &log }, fSchedule { LV2_WORKER__schedule, &schedule };
    const LV2_Feature* features[7] = { &fMap, &fUnmap, &fOptions, &fBounded, &fLog, &fSchedule, nullptr };
    LilvInstance* instance = nullptr;
    std::vector<PortBuffer> ports;
    std::vector<float> input[2];
    int frames = 0;
    std::string why;
};

[[noreturn]] void usage (const char* why)
{
    std::fprintf (stderr, "murkcoil_lv2_bench: %s\n"
                          "usage: murkcoil_lv2_bench [--seconds S] [--repeats N] [--block N] [--rates R,..] [--idle SETTLE_S]\n"
                          "                          [--bundle DIR]... LABEL=URI...\n",
                  why);
    std::exit (2);
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 10.0;
    int repeats = 3, block = 512;
    double idleSettle = 0.0;
    std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
    std::vector<std::string> bundles;
    std::vector<std::pair<std::string, std::string>> plugins;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc)
                usage ((a + " needs a value").c_str());
            return std::string (argv[++i]);
        };
        if (a == "--seconds")
            seconds = std::atof (value().c_str());
        else if (a == "--repeats")
            repeats = std::max (1, std::atoi (value().c_str()));
        else if (a == "--block")
            block = std::max (1, std::atoi (value().c_str()));
        else if (a == "--rates")
        {
            rates.clear();
            const auto list = value();
            for (size_t start = 0; start < list.size();)
            {
                const auto comma = list.find (',', start);
                rates.push_back (std::atof (list.substr (start, comma - start).c_str()));
                start = comma == std::string::npos ? list.size() : comma + 1;
            }
        }
        else if (a == "--idle")
            idleSettle = std::max (0.0, std::atof (value().c_str()));
        else if (a == "--bundle")
            bundles.push_back (value());
        else if (a.find ('=') != std::string::npos && a[0] != '-')
            plugins.emplace_back (a.substr (0, a.find ('=')), a.substr (a.find ('=') + 1));
        else
            usage (("unknown argument " + a).c_str());
    }
    if (plugins.empty())
        usage ("name at least one LABEL=URI");

    LilvWorld* world = lilv_world_new();
    // Only the system's plug-ins plus the bundles named: a copy installed in
    // the user's folder must not shadow the build being measured.
    const char* path = std::getenv ("MURKCOIL_BENCH_LV2_PATH");
    LilvNode* lv2Path = lilv_new_string (world, path != nullptr ? path : "/usr/lib/lv2");
    lilv_world_set_option (world, LILV_OPTION_LV2_PATH, lv2Path);
    lilv_node_free (lv2Path);
    lilv_world_load_all (world);
    for (auto dir : bundles)
    {
        if (dir.back() != '/')
            dir += '/';
        LilvNode* uri = lilv_new_file_uri (world, nullptr, dir.c_str());
        lilv_world_load_bundle (world, uri);
        lilv_node_free (uri);
    }

    const LilvPlugins* all = lilv_world_get_all_plugins (world);
    int failures = 0;
    {
        const auto relative = "speed vs " + plugins[0].first;
        std::printf ("%-8s %-16s %12s %14s %20s\n", "rate", "plug-in", "ns/frame", "x real time", relative.c_str());
        for (double rate : rates)
        {
            // Every plug-in set up first, then the timed runs in rounds, each
            // round starting one plug-in further on: best of repeats each.
            std::vector<std::unique_ptr<Session>> sessions;
            std::vector<std::string> errors (plugins.size());
            for (size_t k = 0; k < plugins.size(); ++k)
            {
                LilvNode* uri = lilv_new_uri (world, plugins[k].second.c_str());
                const LilvPlugin* plugin = lilv_plugins_get_by_uri (all, uri);
                lilv_node_free (uri);
                if (plugin == nullptr)
                {
                    errors[k] = "not found (" + plugins[k].second + ")";
                    sessions.emplace_back();
                    continue;
                }
                sessions.push_back (std::make_unique<Session> (world, plugin, rate, seconds, block, idleSettle));
                if (! sessions.back()->ok())
                    errors[k] = sessions.back()->error();
            }
            std::vector<double> best (plugins.size(), 1e30);
            for (int r = 0; r < repeats; ++r)
                for (size_t j = 0; j < plugins.size(); ++j)
                {
                    const size_t k = (j + (size_t) r) % plugins.size();
                    if (errors[k].empty())
                        best[k] = std::min (best[k], sessions[k]->timeOnce());
                }

            double reference = 0.0;
            for (size_t k = 0; k < plugins.size(); ++k)
            {
                const auto& label = plugins[k].first;
                if (! errors[k].empty())
                {
                    std::printf ("%-8.0f %-16s %s\n", rate, label.c_str(), errors[k].c_str());
                    ++failures;
                    continue;
                }
                const int frames = sessions[k]->framesPerRun();
                const double nsPerFrame = best[k] * 1e9 / frames, realTime = (frames / rate) / best[k];
                if (k == 0)
                    reference = realTime;
                char ratio[32] = "-";
                if (reference > 0.0)
                    std::snprintf (ratio, sizeof ratio, "%.2f", realTime / reference);
                std::printf ("%-8.0f %-16s %12.1f %13.1fx %20s\n", rate, label.c_str(), nsPerFrame, realTime, ratio);
                std::fflush (stdout);
            }
        }
    }
    lilv_world_free (world);
    return failures == 0 ? 0 : 1;
}
