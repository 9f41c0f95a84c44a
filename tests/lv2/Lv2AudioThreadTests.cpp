// Automation as LV2 hosts deliver it, the control ports written between
// runs, with the host saving state on another thread (LV2 allows save()
// concurrently with run()): the plug-in's run() takes no lock and does not
// touch the heap, whatever the ports, the bypass and the block lengths do.

#include "AudioThreadWatch.h"
#include "Lv2Host.h"
#include "Lv2Ports.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
const std::string pluginUri = "https://qvf-audio.com/plugins/murkcoil";
namespace mp = murkcoil::parameters;
namespace ml = murkcoil::lv2;

// A new value for every control port before every run, the bypass toggling
// every few runs; the watch covers the plug-in's run() alone.
struct Automation
{
    std::mt19937 rng { 1 };
    long runs = 0;

    void writePorts (lv2host::Instance& inst)
    {
        for (const auto& d : mp::table)
        {
            const float before = inst.control (ml::controlPort (d.index));
            // Ends, beyond them, NaN and values between, always a change.
            float v = 0.0f;
            switch (rng() % 5)
            {
                case 0:  v = before == d.end ? d.start : d.end; break;
                case 1:  v = d.end + 100.0f; break;
                case 2:  v = std::nanf (""); break;
                default: v = std::uniform_real_distribution<float> (d.start, d.end) (rng); break;
            }
            if (v == before)
                v = d.start + 0.5f * (d.end - d.start);
            inst.setControl (ml::controlPort (d.index), v);
        }
        inst.setControl (ml::enabledPort, (runs / 3) % 2 == 0 ? 1.0f : 0.0f);
    }

    AudioThreadWatch::Counts watch (lv2host::Instance& inst, const std::vector<int>& lengths, int rounds)
    {
        AudioThreadWatch::takeCounts();
        for (int r = 0; r < rounds; ++r)
            for (const int frames : lengths)
            {
                writePorts (inst);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < frames; ++i)
                        inst.input (c)[i] = 0.3f * std::sin (0.01f * (float) (i + c));
                AudioThreadWatch::enterAudioCallback();
                inst.run (frames);
                AudioThreadWatch::leaveAudioCallback();
                ++runs;
            }
        return AudioThreadWatch::takeCounts();
    }
};

struct Lv2AudioThread : ::testing::Test
{
    lv2host::World world { MURKCOIL_LV2_BUNDLE };
    const LilvPlugin* plugin = nullptr;
    void SetUp() override
    {
        plugin = world.plugin (pluginUri);
        ASSERT_NE (plugin, nullptr);
    }
};
} // namespace

// Every port changing every run, in blocks of varying length up to the
// host's bound, and far longer ones from a host that bounds nothing; the
// host saving state on another thread all the while.
TEST_F (Lv2AudioThread, PortsChangingEveryRunWhileTheHostSavesState)
{
    struct Case
    {
        const char* name;
        lv2host::Offer offer;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        { "bounded, varying", {}, { 256, 64, 1024, 37, 512, 1, 1024, 300 } },
        { "unbounded, long", { false, false, true }, { 10000, 4097, 10000, 20000, 3 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int largest = *std::max_element (c.lengths.begin(), c.lengths.end());
        lv2host::Instance inst (world, plugin, 48000.0, largest, {}, c.offer);
        ASSERT_TRUE (inst.valid());
        Automation automation;
        automation.watch (inst, c.lengths, 3); // warm-up: first-use allocations are the host's business

        // The ports are written on this thread; the saver leaves them out.
        std::atomic<bool> running { true };
        std::atomic<long> saves { 0 };
        std::thread saver ([&] {
            while (running.load())
            {
                lilv_state_free (inst.saveState (false));
                ++saves;
            }
        });
        AudioThreadWatch::Counts counts;
        long rounds = 0;
        // Until the saver has overlapped a good number of runs.
        while (rounds < 20 || saves.load() < 10)
        {
            const auto k = automation.watch (inst, c.lengths, 1);
            counts.allocations += k.allocations;
            counts.deallocations += k.deallocations;
            counts.blockingLocks += k.blockingLocks;
            ++rounds;
        }
        running = false;
        saver.join();

        EXPECT_EQ (counts.allocations + counts.deallocations, 0);
        EXPECT_EQ (counts.blockingLocks, 0);
        EXPECT_TRUE (AudioThreadWatch::takeLockedMutexes().empty());
    }
}
