// The built LV2 bundle under a strict host of our own on lilv: ports left
// unconnected where the bundle allows it (and where it does not), every rate
// and block size a host may use, automation through the control ports, state
// and presets as the LV2 threading rules permit them.

#include "Lv2Host.h"
#include "Lv2Ports.h"
#include "Parameters.h"

#include <gtest/gtest.h>
#include <lv2/presets/presets.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>

namespace
{
namespace mp = murkcoil::parameters;
namespace ml = murkcoil::lv2;

const std::string pluginUri = "https://qvf-audio.com/plugins/murkcoil";

// What the plug-in holds for a value the host writes to a parameter's port:
// the nearest step, within the range.
float legal (const mp::Definition& d, float v)
{
    if (v != v)
        return v;
    const float clamped = std::min (d.end, std::max (d.start, v));
    return d.start + d.step * std::floor ((clamped - d.start) / d.step + 0.5f);
}

std::map<std::string, float> byId (const float (&values)[mp::count])
{
    std::map<std::string, float> m;
    for (const auto& d : mp::table)
        m[d.id] = values[d.index];
    return m;
}

void setPorts (lv2host::Instance& inst, const float (&values)[mp::count])
{
    for (const auto& d : mp::table)
        inst.setControl (ml::controlPort (d.index), values[d.index]);
}

// A decaying tone burst, different on each side, the same for every run.
float signal (int channel, long frame, double rate)
{
    const double t = (double) frame / rate;
    const double env = std::exp (-6.0 * std::fmod (t, 0.5));
    return (float) (0.4 * env * std::sin (2.0 * M_PI * (channel == 0 ? 330.0 : 440.0) * t));
}

// The first frame at which two interleaved stereo renders differ, or -1.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return (long) (i / 2);
    return a.size() == b.size() ? -1 : (long) std::min (a.size(), b.size()) / 2;
}

// The kick's noise is seeded per instance: two instances with the kick held
// are not expected to sound alike.
constexpr bool comparable (const float (&values)[mp::count]) { return values[mp::kick] == 0.0f; }

struct Lv2StrictHost : ::testing::Test
{
    static void SetUpTestSuite() { world = new lv2host::World (MURKCOIL_LV2_BUNDLE); }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    void SetUp() override
    {
        plugin = world->plugin (pluginUri);
        ASSERT_NE (plugin, nullptr);
    }

    // Called before the run that starts at `frame`.
    using BeforeRun = std::function<void (lv2host::Instance&, long frame)>;

    // Runs `frames` frames in blocks whose sizes cycle through `blocks` and
    // returns the interleaved output; channels in `silent` get zeros.
    static std::vector<float> render (lv2host::Instance& inst, double rate, long frames, const std::vector<int>& blocks,
                                      const std::set<int>& silent = {}, const BeforeRun& before = {}, long start = 0)
    {
        std::vector<float> out;
        out.reserve ((size_t) frames * 2);
        for (long pos = start, b = 0; pos < start + frames; ++b)
        {
            const int n = (int) std::min<long> (blocks[(size_t) b % blocks.size()], start + frames - pos);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    inst.input (c)[i] = silent.count (c) != 0 ? 0.0f : signal (c, pos + i, rate);
            if (before)
                before (inst, pos);
            inst.run (n);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c)
                    out.push_back (inst.output (c)[i]);
            pos += n;
        }
        return out;
    }

    static inline lv2host::World* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

TEST_F (Lv2StrictHost, AudioPortsAreRequiredAndOnlyTheBypassIsOptional)
{
    int audio = 0, control = 0;
    std::vector<std::string> optional;
    for (const auto& port : lv2host::describePorts (*world, plugin))
    {
        audio += port.kind == lv2host::Port::audio;
        control += port.kind == lv2host::Port::control;
        if (port.optional)
            optional.push_back (port.symbol);
    }
    EXPECT_EQ (audio, 4);
    EXPECT_EQ (control, mp::count + 1);
    EXPECT_EQ (optional, (std::vector<std::string> { "enabled" }));
}

// The bypass port, which the bundle declares optional, left unconnected; and
// the parameters' ports left unconnected anyway, one or all: no crash, and
// the very output of a fully connected instance at the defaults (an
// unconnected "enabled" means enabled), at several block sizes.
TEST_F (Lv2StrictHost, PortsLeftUnconnected)
{
    std::set<std::uint32_t> allControls { ml::enabledPort };
    for (int i = 0; i < mp::count; ++i)
        allControls.insert (ml::controlPort (i));
    const std::vector<std::set<std::uint32_t>> cases { {}, { ml::enabledPort }, { ml::controlPort (mp::mix) },
                                                       { ml::controlPort (mp::time), ml::controlPort (mp::dirt) },
                                                       allControls };

    constexpr double rate = 44100.0;
    constexpr long frames = 22050;
    lv2host::Instance reference (*world, plugin, rate, 1024);
    ASSERT_TRUE (reference.valid());
    const auto expected = render (reference, rate, frames, { 512 });

    for (const auto& unconnected : cases)
        for (int block : { 64, 100, 1024 })
        {
            SCOPED_TRACE ("unconnected ports: " + std::to_string (unconnected.size()) + ", first "
                          + (unconnected.empty() ? std::string ("-") : std::to_string (*unconnected.begin()))
                          + ", block " + std::to_string (block));
            lv2host::Instance inst (*world, plugin, rate, 1024, unconnected);
            ASSERT_TRUE (inst.valid());
            const auto out = render (inst, rate, frames, { block });
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return std::isfinite (v); }));
            EXPECT_EQ (firstDifference (out, expected), -1);
            EXPECT_EQ (inst.heldValues(), reference.heldValues());
        }
}

// A host that ignores the declarations and leaves audio ports unconnected
// anyway: an input reads as silence, an output is simply not written.
TEST_F (Lv2StrictHost, AudioPortsLeftUnconnectedAnyway)
{
    constexpr double rate = 44100.0;
    constexpr long frames = 8192;
    struct Case
    {
        std::set<std::uint32_t> unconnected;
        std::set<int> silentInputs;
    };
    const Case cases[] = { { { 0 }, { 0 } }, { { 1 }, { 1 } }, { { 0, 1 }, { 0, 1 } }, { { 2 }, {} }, { { 0, 1, 2, 3 }, { 0, 1 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("first unconnected port " + std::to_string (*c.unconnected.begin()) + " of " + std::to_string (c.unconnected.size()));
        lv2host::Instance reference (*world, plugin, rate, 512);
        const auto expected = render (reference, rate, frames, { 512 }, c.silentInputs);
        lv2host::Instance inst (*world, plugin, rate, 512, c.unconnected);
        ASSERT_TRUE (inst.valid());
        const auto out = render (inst, rate, frames, { 64, 512, 100 });
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (c.unconnected.count ((std::uint32_t) (2 + i % 2)) != 0)
                continue; // an output the host did not connect
            ASSERT_EQ (out[i], expected[i]) << "sample " << i / 2 << " channel " << i % 2;
        }
    }
}

// Hosts that process in place connect each audio output to its own input's
// buffer; a host may even hand one channel's input buffer to the other
// channel's output. Either sounds as separate buffers do, bypassed too, in
// blocks of any size.
TEST_F (Lv2StrictHost, OutputsOnTheInputsBuffers)
{
    constexpr double rate = 48000.0;
    constexpr long frames = 24000;
    for (const float enabled : { 1.0f, 0.0f })
    {
        lv2host::Instance reference (*world, plugin, rate, 1024);
        ASSERT_TRUE (reference.valid());
        reference.setControl ("enabled", enabled);
        const auto expected = render (reference, rate, frames, { 512 });
        for (const auto outputs : { lv2host::Offer::inPlace, lv2host::Offer::crossed })
        {
            SCOPED_TRACE (std::string (outputs == lv2host::Offer::inPlace ? "in place" : "crossed")
                          + (enabled > 0.5f ? "" : ", bypassed"));
            lv2host::Offer offer;
            offer.outputs = outputs;
            lv2host::Instance inst (*world, plugin, rate, 1024, {}, offer);
            ASSERT_TRUE (inst.valid());
            inst.setControl ("enabled", enabled);
            const auto out = render (inst, rate, frames, { 16, 100, 1024, 1, 333 });
            ASSERT_EQ (out.size(), expected.size());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ (out[i], expected[i]) << "sample " << i / 2 << " channel " << i % 2;
        }
    }
}

// Any rate, any block size up to the bound the host announced, sizes changing
// from block to block: the output does not depend on the partition.
TEST_F (Lv2StrictHost, RatesAndBlockSizes)
{
    const std::vector<std::vector<int>> partitions { { 64 }, { 100 }, { 333 }, { 1000 }, { 1024 }, { 1, 1024, 77, 512, 3, 640 } };
    const float values[mp::count] = { 1800, -20, 60, 0, 2, 40 };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const long frames = (long) (rate * 0.4);
        lv2host::Instance reference (*world, plugin, rate, 1024);
        ASSERT_TRUE (reference.valid());
        setPorts (reference, values);
        const auto expected = render (reference, rate, frames, { 512 });
        double energy = 0.0;
        for (float v : expected)
            energy += (double) v * v;
        EXPECT_GT (energy, 1.0) << rate;

        for (const auto& blocks : partitions)
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, first block " + std::to_string (blocks[0]));
            lv2host::Instance inst (*world, plugin, rate, 1024);
            setPorts (inst, values);
            EXPECT_EQ (firstDifference (render (inst, rate, frames, blocks), expected), -1);
        }
    }
}

// The plug-in's bundle is loaded, used and unloaded again and again (a host
// rescanning or a project reopened), and several instances live at once.
TEST_F (Lv2StrictHost, OpenAndCloseColdAndWarm)
{
    for (int round = 0; round < 3; ++round)
    {
        lv2host::World fresh (MURKCOIL_LV2_BUNDLE);
        const LilvPlugin* p = fresh.plugin (pluginUri);
        ASSERT_NE (p, nullptr);
        std::vector<std::unique_ptr<lv2host::Instance>> live;
        for (int i = 0; i < 3; ++i)
        {
            live.push_back (std::make_unique<lv2host::Instance> (fresh, p, 48000.0 + 48000.0 * i, 256));
            ASSERT_TRUE (live.back()->valid());
            live.back()->setControl (ml::controlPort (mp::mix), 90.0f);
            live.back()->run (256);
        }
        live.erase (live.begin() + 1); // out of creation order
        live.back()->reactivate();
        live.back()->run (128);
        EXPECT_EQ (live.back()->heldValues().at ("mixId"), 90.0f);
    }
}

// Hosts that promise no largest block: no bounded-block feature and no
// maxBlockLength option, or no options at all, or the feature without the
// option. The plug-in still instantiates, takes blocks far longer than any
// default it may prepare for, in sizes that change from run to run, and
// sounds exactly as in a host that bounds its blocks.
TEST_F (Lv2StrictHost, HostThatBoundsNoBlock)
{
    constexpr double rate = 48000.0;
    constexpr long frames = 72000;
    constexpr int longest = 20000;
    const float values[mp::count] = { 1200, -30, 80, 0, 0, 0 };
    lv2host::Instance reference (*world, plugin, rate, 512);
    ASSERT_TRUE (reference.valid());
    setPorts (reference, values);
    const auto expected = render (reference, rate, frames, { 512 });

    struct Case
    {
        const char* name;
        lv2host::Offer offer;
    };
    const Case cases[] = { { "no bound, no maxBlockLength", { false, false, true } },
                           { "no options at all", { false, false, false } },
                           { "bounded, but no maxBlockLength", { true, false, true } } };
    const std::vector<std::vector<int>> partitions { { longest }, { 4097, 1, 8192, longest, 300, 16384 } };
    for (const auto& c : cases)
        for (const auto& blocks : partitions)
        {
            SCOPED_TRACE (std::string (c.name) + ", first block " + std::to_string (blocks[0]));
            lv2host::Instance inst (*world, plugin, rate, longest, {}, c.offer);
            ASSERT_TRUE (inst.valid());
            setPorts (inst, values);
            const auto out = render (inst, rate, frames, blocks);
            EXPECT_EQ (firstDifference (out, expected), -1);
            EXPECT_EQ (inst.heldValues(), byId (values));
        }
}

// Every parameter's port set to its ends, beyond them, to infinities, NaN
// and random values: the plug-in holds the value on the legal grid within
// the range, and a NaN leaves the value before it (and the audio finite).
TEST_F (Lv2StrictHost, ParameterValuesSnappedAndClamped)
{
    lv2host::Instance inst (*world, plugin, 48000.0, 256);
    ASSERT_TRUE (inst.valid());
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng (3);
    for (int k = 0; k < 256; ++k)
        inst.input (0)[k] = inst.input (1)[k] = 0.25f * std::sin (0.1f * (float) k);
    for (const auto& d : mp::table)
    {
        SCOPED_TRACE (d.id);
        std::vector<float> sent { d.start, d.end, d.end + 10.0f, nan, d.start - 10.0f, 1.0e30f, -inf, nan,
                                  inf, d.start + 0.4f, d.end - 0.6f, nan };
        for (int i = 0; i < 8; ++i)
        {
            sent.push_back (std::uniform_real_distribution<float> (d.start, d.end) (rng));
            if (i % 3 == 0)
                sent.push_back (nan);
        }
        float held = d.defaultValue;
        for (const float v : sent)
        {
            inst.setControl (ml::controlPort (d.index), v);
            inst.run (256);
            if (v == v)
                held = legal (d, v);
            EXPECT_EQ (inst.heldValues().at (d.id), held) << "port set to " << v;
            const float port = inst.control (ml::controlPort (d.index));
            EXPECT_EQ (std::memcmp (&port, &v, sizeof v), 0) << "the host's port is the host's: " << port << " for " << v;
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 256; ++k)
                    ASSERT_TRUE (std::isfinite (inst.output (c)[k])) << "port set to " << v;
        }
        // The other parameters are untouched by this one's values.
        for (const auto& other : mp::table)
        {
            if (other.index > d.index)
            {
                EXPECT_EQ (inst.heldValues().at (other.id), other.defaultValue) << other.id;
            }
        }
    }
}

// A port written between two runs applies from the first frame of the next
// run: the frames before are those of an instance that never changed, the
// first frame of that run already differs, and a host cutting the audio into
// other blocks, with the change at the same frame, gets the same output.
// A value taken a block late, or glided over the block, fails one of these.
TEST_F (Lv2StrictHost, PortChangesApplyFromTheFirstFrameOfTheNextRun)
{
    constexpr double rate = 48000.0;
    constexpr long at = 2048, frames = 6000;
    // The decay and the pre-delay change only what leaves the tank later
    // (the combs' next pass, the delay's new length): their first changed
    // frame comes after the change; the cuts must still agree.
    struct Case
    {
        std::uint32_t port;
        float value;
        bool heardAtOnce;
    };
    const Case cases[] = { { ml::controlPort (mp::mix), 90.0f, true },    { ml::controlPort (mp::mix), 0.0f, true },
                           { ml::controlPort (mp::time), 200.0f, false }, { ml::controlPort (mp::tone), -80.0f, true },
                           { ml::controlPort (mp::dirt), 6.0f, true },    { ml::controlPort (mp::predelay), 300.0f, false },
                           { ml::enabledPort, 0.0f, true } };
    // Other cuts, with a boundary at `at` too.
    const std::vector<int> even { 256 }, uneven { 700, 1000, 348, 77, 512, 33, 1024 };

    lv2host::Instance still (*world, plugin, rate, 1024);
    ASSERT_TRUE (still.valid());
    const auto unchanged = render (still, rate, frames, even);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("port " + std::to_string (c.port) + " to " + std::to_string (c.value));
        std::vector<std::vector<float>> outs;
        for (const auto* blocks : { &even, &uneven })
        {
            lv2host::Instance inst (*world, plugin, rate, 1024);
            ASSERT_TRUE (inst.valid());
            bool changed = false;
            outs.push_back (render (inst, rate, frames, *blocks, {}, [&] (lv2host::Instance& i, long frame) {
                if (frame == at)
                {
                    i.setControl (c.port, c.value);
                    changed = true;
                }
            }));
            ASSERT_TRUE (changed) << "no block starts at frame " << at;
        }
        const long first = firstDifference (outs[0], unchanged);
        if (c.heardAtOnce)
            EXPECT_EQ (first, at);
        else
            EXPECT_TRUE (first > at && first < frames) << first;
        EXPECT_EQ (firstDifference (outs[1], outs[0]), -1);
        if (c.port == ml::enabledPort)
        {
            // Bypassed from that frame on: the input, as it is.
            for (long f = at; f < at + 256; ++f)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (outs[0][(size_t) (2 * f + ch)], signal (ch, f, rate)) << "frame " << f;
        }
    }
}

// State saved from one instance and restored into another between its
// blocks; and saves taken while another thread runs the instance (LV2 allows
// save() concurrently with run()).
TEST_F (Lv2StrictHost, StateSavedAndRestored)
{
    const float values[mp::count] = { 1234, -40, 75, 0, 4, 250 };
    lv2host::Instance source (*world, plugin, 44100.0, 512);
    ASSERT_TRUE (source.valid());
    setPorts (source, values);
    source.run (512);
    EXPECT_EQ (source.heldValues(), byId (values));

    std::vector<LilvState*> saved { source.saveState() };
    {
        std::atomic<bool> running { true };
        std::thread audio ([&] {
            while (running.load())
                source.run (64);
        });
        for (int i = 0; i < 20; ++i)
            saved.push_back (source.saveState());
        running = false;
        audio.join();
    }

    lv2host::Instance target (*world, plugin, 44100.0, 512);
    ASSERT_TRUE (target.valid());
    float mix = 5.0f;
    for (auto* state : saved)
    {
        ASSERT_NE (state, nullptr);
        target.setControl (ml::controlPort (mp::mix), mix++); // then left alone: the state's value wins
        target.run (100);
        target.restoreState (state);
        target.run (100);
        EXPECT_EQ (target.heldValues(), byId (values));
        // lilv kept the host's port values alongside.
        EXPECT_EQ (lv2host::portValues (state)["mixId"], 75.0f);
        lilv_state_free (state);
    }
}

// A state holding S restored into an instance whose ports hold other values
// P, which the host then leaves alone: the instance sounds, to the bit, as
// one whose ports went to S at that moment, and its next save holds S. The
// host's ports keep P, and a port the host moves afterwards is taken.
TEST_F (Lv2StrictHost, RestoredStateOutranksPortsTheHostLeavesAlone)
{
    constexpr double rate = 48000.0;
    const float s[mp::count] = { 1234, -40, 75, 0, 4, 250 };
    const float p[mp::count] = { 300, 60, 20, 0, 1, 10 };
    lv2host::Instance source (*world, plugin, rate, 256);
    ASSERT_TRUE (source.valid());
    setPorts (source, s);
    source.run (256);
    LilvState* state = source.saveState();
    ASSERT_NE (state, nullptr);

    // Before any run (a session being loaded), and between runs.
    for (const long runsBefore : { 0L, 5L })
    {
        SCOPED_TRACE (std::to_string (runsBefore) + " runs before the restore");
        const long at = runsBefore * 256, frames = at + 9000;
        lv2host::Instance restored (*world, plugin, rate, 256), moved (*world, plugin, rate, 256);
        ASSERT_TRUE (restored.valid() && moved.valid());
        setPorts (restored, p);
        setPorts (moved, p);
        const auto restoredOut = render (restored, rate, frames, { 256 }, {}, [&] (lv2host::Instance& i, long frame) {
            if (frame == at)
                i.restoreState (state);
        });
        const auto movedOut = render (moved, rate, frames, { 256 }, {}, [&] (lv2host::Instance& i, long frame) {
            if (frame == at)
                setPorts (i, s);
        });
        EXPECT_EQ (firstDifference (restoredOut, movedOut), -1);
        EXPECT_EQ (restored.heldValues(), byId (s));
        for (const auto& d : mp::table)
            EXPECT_EQ (restored.control (ml::controlPort (d.index)), p[d.index]) << d.id;

        restored.setControl (ml::controlPort (mp::tone), 33.0f);
        restored.run (64);
        auto expected = byId (s);
        expected["toneId"] = 33.0f;
        EXPECT_EQ (restored.heldValues(), expected);
    }
    lilv_state_free (state);
}

// A bundle preset applied as jalv and pedalboard hosts apply it (the state
// restored and its port values written into the host's ports) and as a
// state-only restore: the same output, both starting from other values;
// the host's ports then hold the preset's values.
TEST_F (Lv2StrictHost, PresetAsPortsAndStateSoundsAsStateAlone)
{
    constexpr double rate = 48000.0;
    const float p[mp::count] = { 300, 60, 20, 0, 1, 10 };
    LilvWorld* w = world->get();
    LilvNode* presetClass = lilv_new_uri (w, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
    int applied = 0, compared = 0;
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        SCOPED_TRACE (lilv_node_as_uri (preset));
        lilv_world_load_resource (w, preset);
        LilvState* state = lilv_state_new_from_world (w, lv2host::uridMap(), preset);
        ASSERT_NE (state, nullptr);

        float values[mp::count] {};
        const auto ports = lv2host::portValues (state);
        for (const auto& d : mp::table)
        {
            ASSERT_EQ (ports.count (d.id), 1u) << d.id;
            values[d.index] = ports.at (d.id);
        }

        lv2host::Instance both (*world, plugin, rate, 256), stateOnly (*world, plugin, rate, 256);
        ASSERT_TRUE (both.valid() && stateOnly.valid());
        std::vector<float> outs[2];
        int k = 0;
        for (auto* inst : { &both, &stateOnly })
        {
            setPorts (*inst, p);
            outs[k++] = render (*inst, rate, 12000, { 256 }, {}, [&] (lv2host::Instance& x, long frame) {
                if (frame == 1024)
                    &x == &both ? x.applyState (state) : x.restoreState (state);
            });
        }
        for (const auto& d : mp::table)
        {
            EXPECT_EQ (both.control (ml::controlPort (d.index)), values[d.index]) << d.id;
            EXPECT_EQ (stateOnly.control (ml::controlPort (d.index)), p[d.index]) << d.id;
        }
        EXPECT_EQ (both.heldValues(), byId (values));
        EXPECT_EQ (stateOnly.heldValues(), byId (values));
        if (comparable (values))
        {
            EXPECT_EQ (firstDifference (outs[0], outs[1]), -1);
            ++compared;
        }
        lilv_state_free (state);
        ++applied;
    }
    EXPECT_GE (applied, 2);
    EXPECT_GE (compared, 2);
    lilv_nodes_free (presets);
    lilv_node_free (presetClass);
}

// A host's control thread moves every parameter while the audio thread runs.
// As hosts do, it hands the values over through its own queue (here: the
// latest value and a count per parameter), and the audio thread writes the
// ones that changed into the port buffers before each run. The last value
// sent of each parameter is the one the plug-in ends with.
TEST_F (Lv2StrictHost, AutomationFromAnotherThread)
{
    lv2host::Instance inst (*world, plugin, 48000.0, 128);
    ASSERT_TRUE (inst.valid());
    std::atomic<float> latest[mp::count];
    std::atomic<unsigned> version[mp::count];
    for (const auto& d : mp::table)
    {
        latest[d.index] = d.defaultValue;
        version[d.index] = 0;
    }
    // The control thread keeps changing values until the audio thread has run
    // a good number of blocks, so the two really overlap.
    std::atomic<bool> done { false };
    std::atomic<long> blocks { 0 };
    std::thread control ([&] {
        std::mt19937 rng (9);
        for (long n = 0; n < 600 || blocks.load() < 300; ++n)
        {
            const auto& d = mp::table[n % mp::count];
            latest[d.index] = std::round (std::uniform_real_distribution<float> (d.start, d.end) (rng));
            ++version[d.index];
            std::this_thread::yield();
        }
        done = true;
    });

    unsigned seen[mp::count] = {};
    const auto writePorts = [&] {
        for (int i = 0; i < mp::count; ++i)
            if (const unsigned v = version[i].load(); v != seen[i])
            {
                seen[i] = v;
                inst.setControl (ml::controlPort (i), latest[i].load());
            }
    };
    while (! done.load())
    {
        writePorts();
        inst.run (128);
        ++blocks;
    }
    control.join();
    writePorts();
    inst.run (128);
    EXPECT_GE (blocks.load(), 300);
    const auto values = inst.heldValues();
    for (const auto& d : mp::table)
        EXPECT_EQ (values.at (d.id), latest[d.index].load()) << d.id;
}
} // namespace
