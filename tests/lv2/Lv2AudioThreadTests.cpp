// Automation as LV2 hosts deliver it, patch:Set messages inside run(), with
// the host saving state on another thread (LV2 allows save() concurrently
// with run()): the plug-in's run() must not touch the heap, and take no lock
// beyond the framework's own.

#include "AudioThreadWatch.h"
#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <random>
#include <thread>

namespace
{
const std::string pluginUri = "https://qvf-audio.com/plugins/murkcoil";
const char* const ids[] = { "timeId", "toneId", "mixId", "kickId", "bitcrushId", "predelayId" };
const float maxima[] = { 5000, 100, 100, 1, 6, 1000 };
const float minima[] = { 0, -100, 0, 0, 0, 0 };

struct Figures
{
    AudioThreadWatch::Counts counts;
    long runs = 0, changes = 0;
};

// The values the plug-in holds, starting from its defaults.
struct Values
{
    float current[6] = { 2500, 0, 50, 0, 0, 0 };
};

// `changesPerRun` parameter changes (each to a new value) in every run.
Figures watchRuns (lv2host::Instance& inst, Values& values, int runs, int changesPerRun)
{
    std::uint32_t urids[6];
    for (int i = 0; i < 6; ++i)
        urids[i] = inst.map (pluginUri + ":" + ids[i]);
    std::mt19937 rng (1);
    auto& last = values.current;
    Figures f;
    AudioThreadWatch::takeCounts();
    for (int r = 0; r < runs; ++r)
    {
        for (int k = 0; k < changesPerRun; ++k, ++f.changes)
        {
            const int i = (int) (rng() % 6);
            last[i] = last[i] == maxima[i] ? minima[i] : maxima[i]; // always a change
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

    // JUCE's wrapper locks the processor's callback lock in every run(); each
    // value change then locks the parameter's listener list and the parameter
    // tree's. The plug-in's own parameter queue adds no lock to that.
    const double perRun = (double) quiet.counts.blockingLocks / (double) quiet.runs;
    const double perChange = (double) (automated.counts.blockingLocks - quiet.counts.blockingLocks) / (double) automated.changes;
    std::cout << "     locks per run() " << perRun << ", per parameter change " << perChange << std::endl;
    EXPECT_EQ (perRun, 1.0);
    EXPECT_EQ (perChange, 2.0);
}

// A host that bounds no block runs long ones, asking for every value each
// time: the pieces and the answers take no heap and no lock of their own
// (the framework's callback lock once a piece). Blocks of one length are cut
// alike every time; 10000 frames go as four pieces of 2500, so the
// framework's buffer, which grows whenever a run is longer than the one
// before, is left as it is.
TEST (Lv2AudioThread, LongBlocksAndAnswersInAHostThatBoundsNothing)
{
    lv2host::World world (MURKCOIL_LV2_BUNDLE);
    const LilvPlugin* plugin = world.plugin (pluginUri);
    ASSERT_NE (plugin, nullptr);
    constexpr int block = 10000;
    lv2host::Instance inst (world, plugin, 48000.0, block, {}, { false, false, true });
    ASSERT_TRUE (inst.valid());
    for (int r = 0; r < 5; ++r)
        inst.run (block); // warm-up

    constexpr int runs = 50;
    AudioThreadWatch::takeCounts();
    for (int r = 0; r < runs; ++r)
    {
        inst.queueGet();
        inst.prepare();
        AudioThreadWatch::enterAudioCallback();
        inst.runPlugin (block);
        AudioThreadWatch::leaveAudioCallback();
        inst.collectReported();
        ASSERT_EQ (inst.messages().size(), 6u);
    }
    const auto counts = AudioThreadWatch::takeCounts();
    EXPECT_EQ (counts.allocations + counts.deallocations, 0);
    EXPECT_EQ (counts.blockingLocks, 4 * runs);
}
