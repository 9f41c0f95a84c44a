// A small LV2 host on lilv that measures the CPU time of several plug-ins
// processing the same stereo material in host-style blocks, so their speeds
// can be compared in one run on one machine.
//
// usage: murkcoil_lv2_bench [--seconds S] [--repeats N] [--block N]
//                           [--rates R1,R2,..] [--idle SETTLE_S] [--bundle DIR]... LABEL=URI...
//        murkcoil_lv2_bench --blocks B1,B2,.. [--percentiles B1,..] [--rate R] [--input noise|bursts] ... LABEL=URI...
//        murkcoil_lv2_bench --instances N1,N2,.. --blocks B1,.. [--warmup S] ... LABEL=URI...
// --idle measures silence in, after a second of material and SETTLE_S seconds
// of silence for the tail to die away. The plug-ins' timed runs take turns, a
// round at a time.
// With one --block, each plug-in keeps its best and the first plug-in named
// is the reference of the printed ratios.
// --blocks sweeps the block sizes with one instance of each plug-in, set up
// once, and prints the median of the rounds as "row" lines (BenchSupport.h);
// white noise in unless --input bursts.
// --instances runs N instances of each plug-in, a block each in turn on one
// thread (as a host with N tracks does), and prints per line
//   inst BLOCK N US_CPU_PER_INSTANCE_SECOND X_REAL_TIME_PER_INSTANCE LABEL
// and, from a second pass that reads the clock around every cycle (each
// instance one block), the medians over the rounds of
//   cyc BLOCK N P50_US P99_US MAX_US LABEL
// and, from a third that reads it around every instance's block, of
//   blk BLOCK N P50_US CHEAP_US DEAR_US LABEL
// CHEAP the mean of the cheapest seven eighths of the blocks, DEAR of the
// dearest eighth: with 16 frames a block, MurkCoil's windows of 256 frames
// put their work in two blocks of sixteen, so these split a block's cost in a
// session between what every block does and what the windows do.
// Every mode pins itself to one core (MURKCOIL_BENCH_CPU picks which).

#include "Lv2Session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace benchsupport;

namespace
{
[[noreturn]] void usage (const char* why)
{
    std::fprintf (stderr, "murkcoil_lv2_bench: %s\n"
                          "usage: murkcoil_lv2_bench [--seconds S] [--repeats N] [--block N | --blocks B,..] [--rates R,..]\n"
                          "                          [--idle SETTLE_S] [--input noise|bursts] [--percentiles B,..]\n"
                          "                          [--instances N,.. [--warmup S]] [--bundle DIR]... LABEL=URI...\n",
                  why);
    std::exit (2);
}

struct Options
{
    double seconds = 10.0, idleSettle = 0.0, warmup = 1.0;
    int repeats = 3, block = 512;
    std::vector<int> blocks, percentileBlocks, instances;
    std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
    Material::Kind input = Material::bursts;
    bool inputNamed = false;
    std::vector<std::string> bundles;
    std::vector<std::pair<std::string, std::string>> plugins;
};

// The original comparison: one block size, several rates, best of the rounds.
int compareAtOneBlock (LilvWorld* world, const Options& o)
{
    int failures = 0;
    const auto relative = "speed vs " + o.plugins[0].first;
    std::printf ("%-8s %-16s %12s %14s %20s\n", "rate", "plug-in", "ns/frame", "x real time", relative.c_str());
    for (double rate : o.rates)
    {
        // Every plug-in set up first, then the timed runs in rounds, each
        // round starting one plug-in further on: best of repeats each.
        const Material material (o.input, rate);
        const long long frames = std::max ((long long) o.block, (long long) (o.seconds * rate) / o.block * o.block);
        std::vector<std::unique_ptr<Lv2Session>> sessions;
        std::vector<std::string> errors (o.plugins.size());
        for (size_t k = 0; k < o.plugins.size(); ++k)
        {
            const LilvPlugin* plugin = findLv2Plugin (world, o.plugins[k].second);
            if (plugin == nullptr)
            {
                errors[k] = "not found (" + o.plugins[k].second + ")";
                sessions.emplace_back();
                continue;
            }
            sessions.push_back (std::make_unique<Lv2Session> (world, plugin, rate, o.block, material));
            if (! sessions.back()->ok())
                errors[k] = sessions.back()->error();
            else
                prepare (*sessions.back(), o.block, rate, std::min (o.seconds, 1.0), o.idleSettle);
        }
        const bool idle = o.idleSettle > 0.0;
        std::vector<double> best (o.plugins.size(), 1e30);
        for (int r = 0; r < o.repeats; ++r)
            for (size_t j = 0; j < o.plugins.size(); ++j)
            {
                const size_t k = (j + (size_t) r) % o.plugins.size();
                if (! errors[k].empty())
                    continue;
                const double start = threadCpuSeconds();
                sessions[k]->run (o.block, frames, idle);
                best[k] = std::min (best[k], threadCpuSeconds() - start);
            }

        double reference = 0.0;
        for (size_t k = 0; k < o.plugins.size(); ++k)
        {
            const auto& label = o.plugins[k].first;
            if (! errors[k].empty())
            {
                std::printf ("%-8.0f %-16s %s\n", rate, label.c_str(), errors[k].c_str());
                ++failures;
                continue;
            }
            const double nsPerFrame = best[k] * 1e9 / (double) frames, realTime = ((double) frames / rate) / best[k];
            if (k == 0)
                reference = realTime;
            char ratio[32] = "-";
            if (reference > 0.0)
                std::snprintf (ratio, sizeof ratio, "%.2f", realTime / reference);
            std::printf ("%-8.0f %-16s %12.1f %13.1fx %20s\n", rate, label.c_str(), nsPerFrame, realTime, ratio);
            std::fflush (stdout);
        }
    }
    return failures;
}

// One instance per plug-in, set up once, through every block size.
int sweepBlocks (LilvWorld* world, const Options& o)
{
    const double rate = o.rates.front();
    const Material material (o.input, rate);
    const int maxBlock = *std::max_element (o.blocks.begin(), o.blocks.end());
    std::vector<std::unique_ptr<Lv2Session>> sessions;
    std::vector<Subject*> subjects;
    std::vector<std::string> labels;
    int failures = 0;
    for (const auto& [label, uri] : o.plugins)
    {
        labels.push_back (label);
        const LilvPlugin* plugin = findLv2Plugin (world, uri);
        if (plugin == nullptr)
        {
            std::printf ("error %s: not found (%s)\n", label.c_str(), uri.c_str());
            sessions.emplace_back();
            subjects.push_back (nullptr);
            ++failures;
            continue;
        }
        sessions.push_back (std::make_unique<Lv2Session> (world, plugin, rate, maxBlock, material));
        subjects.push_back (sessions.back().get());
        if (! sessions.back()->ok())
        {
            std::printf ("error %s: %s\n", label.c_str(), sessions.back()->error().c_str());
            ++failures;
            continue;
        }
        prepare (*sessions.back(), maxBlock, rate, 1.0, o.idleSettle);
    }
    SweepOptions so;
    so.rate = rate;
    so.seconds = o.seconds;
    so.repeats = o.repeats;
    so.asleep = o.idleSettle > 0.0;
    so.blocks = o.blocks;
    so.percentileBlocks = o.percentileBlocks;
    sweep (subjects, labels, so);
    return failures;
}

// N instances of one plug-in, a block each in turn, as one host thread runs
// N tracks; the clock read around the whole run.
int manyInstances (LilvWorld* world, const Options& o)
{
    const double rate = o.rates.front();
    const Material material (o.input, rate);
    const int maxBlock = *std::max_element (o.blocks.begin(), o.blocks.end());
    int failures = 0;
    struct Group
    {
        size_t plugin;
        int count;
        std::vector<std::unique_ptr<Lv2Session>> sessions;
        std::vector<std::vector<double>> times; // per block size
    };
    std::vector<Group> groups;
    for (size_t k = 0; k < o.plugins.size(); ++k)
    {
        const LilvPlugin* plugin = findLv2Plugin (world, o.plugins[k].second);
        if (plugin == nullptr)
        {
            std::printf ("error %s: not found (%s)\n", o.plugins[k].first.c_str(), o.plugins[k].second.c_str());
            ++failures;
            continue;
        }
        for (const int count : o.instances)
        {
            Group g { k, count, {}, std::vector<std::vector<double>> (o.blocks.size()) };
            for (int i = 0; i < count && failures == 0; ++i)
            {
                g.sessions.push_back (std::make_unique<Lv2Session> (world, plugin, rate, maxBlock, material));
                if (! g.sessions.back()->ok())
                {
                    std::printf ("error %s: %s\n", o.plugins[k].first.c_str(), g.sessions.back()->error().c_str());
                    ++failures;
                }
                else
                    prepare (*g.sessions.back(), maxBlock, rate, o.warmup, 0.0);
            }
            groups.push_back (std::move (g));
        }
    }
    if (failures > 0)
        return failures;

    const bool idle = o.idleSettle > 0.0;
    for (int r = 0; r < o.repeats; ++r)
        for (size_t b = 0; b < o.blocks.size(); ++b)
            for (size_t j = 0; j < groups.size(); ++j)
            {
                auto& g = groups[(j + (size_t) r + b) % groups.size()];
                const int block = o.blocks[b];
                const long long frames = std::max ((long long) block, (long long) (o.seconds * rate) / block * block);
                const double start = threadCpuSeconds();
                for (long long pos = 0; pos + block <= frames; pos += block)
                    for (auto& s : g.sessions)
                        s->runBlock (block, pos, idle);
                const double spent = threadCpuSeconds() - start;
                g.times[b].push_back (spent / (double) g.count / ((double) frames / rate));
            }
    for (size_t b = 0; b < o.blocks.size(); ++b)
        for (auto& g : groups)
        {
            const double perSecond = median (g.times[b]);
            std::printf ("inst %d %d %.1f %.2f %s\n", o.blocks[b], g.count, perSecond * 1e6,
                         perSecond > 0.0 ? 1.0 / perSecond : 0.0, o.plugins[g.plugin].first.c_str());
        }
    std::fflush (stdout);

    // The spread of a cycle's time (every instance once), in a pass of its
    // own: the clock read around each cycle, its own cost taken off. A
    // host's deadline is met or missed by its slowest cycles.
    std::vector<double> overhead (1001);
    for (auto& t : overhead)
    {
        const double a = monotonicSeconds();
        t = monotonicSeconds() - a;
    }
    const double clockCost = median (overhead);
    // Rounds of every block size and group, the groups taking turns: each
    // measure (k, g, block, count) of count blocks of every instance.
    const auto rounds = [&] (const auto& measure) {
        for (int r = 0; r < o.repeats; ++r)
            for (size_t b = 0; b < o.blocks.size(); ++b)
                for (size_t j = 0; j < groups.size(); ++j)
                {
                    const size_t k = (j + (size_t) r + b) % groups.size();
                    const int block = o.blocks[b];
                    measure (k, b, groups[k], block, std::max (100LL, (long long) (o.seconds * rate) / block));
                }
    };
    using PerBlockSize = std::vector<std::vector<std::vector<double>>>;
    const PerBlockSize empty (groups.size(), std::vector<std::vector<double>> (o.blocks.size()));
    PerBlockSize p50 = empty, p99 = empty, worst = empty;
    std::vector<double> cycles;
    rounds ([&] (size_t k, size_t b, Group& g, int block, long long count) {
        cycles.assign ((size_t) count, 0.0);
        for (long long i = 0; i < count; ++i)
        {
            const double start = monotonicSeconds();
            for (auto& s : g.sessions)
                s->runBlock (block, i * block, idle);
            cycles[(size_t) i] = monotonicSeconds() - start - clockCost;
        }
        std::sort (cycles.begin(), cycles.end());
        p50[k][b].push_back (cycles[cycles.size() / 2]);
        p99[k][b].push_back (atPercentile (cycles, 99));
        worst[k][b].push_back (cycles.back());
    });
    // Every instance's block on its own: the clock read between them.
    PerBlockSize blockP50 = empty, cheap = empty, dear = empty;
    std::vector<double> blocks;
    rounds ([&] (size_t k, size_t b, Group& g, int block, long long count) {
        blocks.assign ((size_t) (count * g.count), 0.0);
        size_t at = 0;
        for (long long i = 0; i < count; ++i)
        {
            double before = monotonicSeconds();
            for (auto& s : g.sessions)
            {
                s->runBlock (block, i * block, idle);
                const double after = monotonicSeconds();
                blocks[at++] = after - before - clockCost;
                before = after;
            }
        }
        std::sort (blocks.begin(), blocks.end());
        const size_t cut = blocks.size() - blocks.size() / 8;
        double low = 0.0, high = 0.0;
        for (size_t q = 0; q < blocks.size(); ++q)
            (q < cut ? low : high) += blocks[q];
        blockP50[k][b].push_back (blocks[blocks.size() / 2]);
        cheap[k][b].push_back (low / (double) cut);
        dear[k][b].push_back (high / (double) std::max<size_t> (1, blocks.size() - cut));
    });
    std::printf ("clock %.3f\n", clockCost * 1e6);
    for (size_t b = 0; b < o.blocks.size(); ++b)
        for (size_t k = 0; k < groups.size(); ++k)
        {
            const char* label = o.plugins[groups[k].plugin].first.c_str();
            std::printf ("cyc %d %d %.2f %.2f %.2f %s\n", o.blocks[b], groups[k].count, median (p50[k][b]) * 1e6,
                         median (p99[k][b]) * 1e6, median (worst[k][b]) * 1e6, label);
            std::printf ("blk %d %d %.3f %.3f %.3f %s\n", o.blocks[b], groups[k].count,
                         median (blockP50[k][b]) * 1e6, median (cheap[k][b]) * 1e6, median (dear[k][b]) * 1e6, label);
        }
    std::fflush (stdout);
    return failures;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc)
                usage ((a + " needs a value").c_str());
            return std::string (argv[++i]);
        };
        if (a == "--seconds")
            o.seconds = std::atof (value().c_str());
        else if (a == "--repeats")
            o.repeats = std::max (1, std::atoi (value().c_str()));
        else if (a == "--block")
            o.block = std::max (1, std::atoi (value().c_str()));
        else if (a == "--blocks")
            o.blocks = parseInts (value());
        else if (a == "--percentiles")
            o.percentileBlocks = parseInts (value());
        else if (a == "--instances")
            o.instances = parseInts (value());
        else if (a == "--warmup")
            o.warmup = std::max (0.0, std::atof (value().c_str()));
        else if (a == "--rates" || a == "--rate")
        {
            o.rates.clear();
            for (const int r : parseInts (value()))
                o.rates.push_back (r);
        }
        else if (a == "--input")
        {
            const auto v = value();
            if (v != "noise" && v != "bursts")
                usage ("--input is noise or bursts");
            o.input = v == "noise" ? Material::noise : Material::bursts;
            o.inputNamed = true;
        }
        else if (a == "--idle")
            o.idleSettle = std::max (0.0, std::atof (value().c_str()));
        else if (a == "--bundle")
            o.bundles.push_back (value());
        else if (a.find ('=') != std::string::npos && a[0] != '-')
            o.plugins.emplace_back (a.substr (0, a.find ('=')), a.substr (a.find ('=') + 1));
        else
            usage (("unknown argument " + a).c_str());
    }
    if (o.plugins.empty())
        usage ("name at least one LABEL=URI");
    if (o.rates.empty())
        usage ("no rate");
    if (! o.instances.empty() && o.blocks.empty())
        o.blocks = { o.block };
    if (! o.blocks.empty() && ! o.inputNamed)
        o.input = Material::noise;

    const int cpu = pinToOneCore();
    LilvWorld* world = makeLv2World (o.bundles);
    int failures = 0;
    if (! o.instances.empty())
    {
        std::printf ("pinned %d\n", cpu);
        failures = manyInstances (world, o);
    }
    else if (! o.blocks.empty())
    {
        std::printf ("pinned %d\n", cpu);
        failures = sweepBlocks (world, o);
    }
    else
        failures = compareAtOneBlock (world, o);
    lilv_world_free (world);
    return failures == 0 ? 0 : 1;
}
