// Automation as LV2 hosts deliver it, patch:Set messages inside run(), with
// the host saving state on another thread (LV2 allows save() concurrently
// with run()): the plug-in's run() must not touch the heap, and take no lock
// beyond the framework's own, in the runs that need the framework's run().

#include "AudioThreadWatch.h"
#include "Lv2Host.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

namespace
{
const std::string pluginUri = "https://qvf-audio.com/plugins/murkcoil";
namespace mp = murkcoil::parameters;

struct Figures
{
    AudioThreadWatch::Counts counts;
    long runs = 0, changes = 0;
};

// The values the plug-in holds, starting from its defaults.
struct Values
{
    float current[mp::count] = { mp::table[0].defaultValue, mp::table[1].defaultValue, mp::table[2].defaultValue,
                                 mp::table[3].defaultValue, mp::table[4].defaultValue, mp::table[5].defaultValue };
};

// `changesPerRun` parameter changes (each to a new value) in every run.
Figures watchRuns (lv2host::Instance& inst, Values& values, int runs, int changesPerRun)
{
    std::uint32_t urids[mp::count];
    for (int i = 0; i < mp::count; ++i)
        urids[i] = inst.map (pluginUri + ":" + mp::table[i].id);
    std::mt19937 rng (1);
    auto& last = values.current;
    Figures f;
    AudioThreadWatch::takeCounts();
    for (int r = 0; r < runs; ++r)
    {
        for (int k = 0; k < changesPerRun; ++k, ++f.changes)
        {
            const int i = (int) (rng() % mp::count);
            const auto& def = mp::table[i];
            last[i] = last[i] == def.end ? def.start : def.end; // always a change
            inst.queueParameter (urids[i], last[i]);
        }
        inst.prepare();
        AudioThreadWatch::enterAudioCallback();
        inst.runPlugin (256);
        AudioThreadWatch::leaveAudioCallback();
        inst.collectReported();
        ++f.runs;
    }
    f.counts = AudioThreadWatch::takeCounts();
    return f;
}
} // namespace

TEST (Lv2AudioThread, PatchSetInsideRunWhileTheHostSavesState)
{
    lv2host::World world (MURKCOIL_LV2_BUNDLE);
    const LilvPlugin* plugin = world.plugin (pluginUri);
    ASSERT_NE (plugin, nullptr);
    lv2host::Instance inst (world, plugin, 48000.0, 256);
    ASSERT_TRUE (inst.valid());
    Values values;
    watchRuns (inst, values, 20, 6); // warm-up: first-use allocations are the host's business
    watchRuns (inst, values, 2, 0);  // the framework's run() after the last events

    std::atomic<bool> running { true };
    std::thread saver ([&] {
        while (running.load())
            lilv_state_free (inst.saveState());
    });
    const auto quiet = watchRuns (inst, values, 300, 0);
    const auto automated = watchRuns (inst, values, 300, 4);
    running = false;
    saver.join();

    EXPECT_EQ (quiet.counts.allocations + quiet.counts.deallocations, 0);
    EXPECT_EQ (automated.counts.allocations + automated.counts.deallocations, 0);

    // A run() without events takes no lock. One with events takes the
    // processor's callback lock once, in the framework's wrapper, which reads
    // them; each value change then locks the parameter's listener list and
    // the parameter tree's. The plug-in's own parameter queue adds no lock.
    const double perRun = (double) automated.counts.blockingLocks / (double) automated.runs;
    std::cout << "     locks per quiet run() " << (double) quiet.counts.blockingLocks / (double) quiet.runs
              << ", per run() with " << automated.changes / automated.runs << " changes " << perRun << std::endl;
    EXPECT_EQ (quiet.counts.blockingLocks, 0);
    EXPECT_EQ (automated.counts.blockingLocks, automated.runs + 2 * automated.changes);
}

// Runs of the given lengths, in turn, for `rounds` rounds under the watch;
// each run asks for every value.
AudioThreadWatch::Counts watchLengths (lv2host::Instance& inst, const std::vector<int>& lengths, int rounds)
{
    AudioThreadWatch::takeCounts();
    for (int r = 0; r < rounds; ++r)
        for (const int frames : lengths)
        {
            inst.queueGet();
            inst.prepare();
            AudioThreadWatch::enterAudioCallback();
            inst.runPlugin (frames);
            AudioThreadWatch::leaveAudioCallback();
            inst.collectReported();
            EXPECT_EQ (inst.messages().size(), 6u);
        }
    return AudioThreadWatch::takeCounts();
}

// Hosts vary their blocks (a cycle split at a loop point or an automation
// event), and one that bounds nothing runs blocks longer than the plug-in
// was prepared for: no run() takes the heap, and each takes the callback
// lock once (the framework's run over the events; the audio takes none).
TEST (Lv2AudioThread, VaryingAndLongBlocksTakeNoHeap)
{
    lv2host::World world (MURKCOIL_LV2_BUNDLE);
    const LilvPlugin* plugin = world.plugin (pluginUri);
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        const char* name;
        lv2host::Offer offer;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        { "bounded, varying", {}, { 64, 1024, 37, 512, 1, 1024, 300 } },
        { "unbounded, long", { false, false, true }, { 10000, 4097, 10000, 20000, 3 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int largest = *std::max_element (c.lengths.begin(), c.lengths.end());
        lv2host::Instance inst (world, plugin, 48000.0, largest, {}, c.offer);
        ASSERT_TRUE (inst.valid());
        inst.run (largest); // first use: the host's business
        const auto counts = watchLengths (inst, c.lengths, 10);
        EXPECT_EQ (counts.allocations + counts.deallocations, 0);
        EXPECT_EQ (counts.blockingLocks, (long) (10 * c.lengths.size()));
    }
}
