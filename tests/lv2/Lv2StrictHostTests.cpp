// The built LV2 bundle under a strict host of our own on lilv: ports left
// unconnected where the bundle allows it, every rate and block size a host
// may use, automation and state as the LV2 threading rules permit them.

#include "Lv2Host.h"
#include "Parameters.h"

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <thread>

namespace
{
const std::string pluginUri = "https://qvf-audio.com/plugins/murkcoil";

struct Param
{
    const char* id;
    float min, max;
};
constexpr Param param (int i)
{
    return { murkcoil::parameters::table[i].id, murkcoil::parameters::table[i].start, murkcoil::parameters::table[i].end };
}
const Param params[] = { param (0), param (1), param (2), param (3), param (4), param (5) };

std::string property (const char* id) { return pluginUri + ":" + id; }

// The parameter values in the plug-in's own state, as its save() stores it:
// the state block in the framework's text encoding (a byte count, a dot,
// six bits a character, least significant first), holding XML.
std::map<std::string, float> pluginValues (const lv2host::Instance& inst)
{
    const auto stored = inst.storedStrings();
    const auto it = stored.find (pluginUri + ":StateString");
    if (it == stored.end())
        return {};
    const std::string& text = it->second;
    const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = text.find ('.');
    std::string bytes (std::stoul (text.substr (0, dot)), '\0');
    for (size_t k = dot + 1, bit = 0; k < text.size(); ++k)
        for (size_t v = alphabet.find (text[k]), j = 0; j < 6; ++j, ++bit)
            if (bit / 8 < bytes.size() && ((v >> j) & 1) != 0)
                bytes[bit / 8] = (char) (bytes[bit / 8] | (1 << (bit % 8)));

    std::map<std::string, float> values;
    const std::regex param ("<PARAM id=\"([A-Za-z]+)\" value=\"([-0-9.e]+)\"/>");
    for (std::sregex_iterator m (bytes.begin(), bytes.end(), param), end; m != end; ++m)
        values[(*m)[1]] = std::stof ((*m)[2]);
    return values;
}

// A decaying tone burst, different on each side, the same for every run.
float signal (int channel, long frame, double rate)
{
    const double t = (double) frame / rate;
    const double env = std::exp (-6.0 * std::fmod (t, 0.5));
    return (float) (0.4 * env * std::sin (2.0 * M_PI * (channel == 0 ? 330.0 : 440.0) * t));
}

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

    // Runs `frames` frames in blocks whose sizes cycle through `blocks` and
    // returns the interleaved output; channels in `silent` get zeros.
    static std::vector<float> render (lv2host::Instance& inst, double rate, long frames, const std::vector<int>& blocks,
                                      const std::set<int>& silent = {})
    {
        std::vector<float> out;
        out.reserve ((size_t) frames * 2);
        for (long pos = 0, b = 0; pos < frames; ++b)
        {
            const int n = (int) std::min<long> (blocks[(size_t) b % blocks.size()], frames - pos);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    inst.input (c)[i] = silent.count (c) != 0 ? 0.0f : signal (c, pos + i, rate);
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

TEST_F (Lv2StrictHost, AudioPortsAreRequiredAndOnlyCheckedControlPortsOptional)
{
    int audio = 0;
    std::vector<std::string> optional;
    for (const auto& port : lv2host::describePorts (*world, plugin))
    {
        if (port.kind == lv2host::Port::audio)
        {
            ++audio;
            EXPECT_FALSE (port.optional) << port.symbol;
        }
        if (port.optional)
            optional.push_back (port.symbol);
    }
    EXPECT_EQ (audio, 4);
    EXPECT_EQ (optional, (std::vector<std::string> { "latency", "freeWheeling", "enabled" }));
}

// Every port the bundle declares optional, left unconnected one at a time and
// all at once, at several block sizes: no crash, and the very output of a
// fully connected instance (unconnected "enabled" means enabled).
TEST_F (Lv2StrictHost, OptionalPortsLeftUnconnected)
{
    std::vector<std::set<std::uint32_t>> cases { {} };
    std::set<std::uint32_t> all;
    for (const auto& port : lv2host::describePorts (*world, plugin))
        if (port.optional)
        {
            cases.push_back ({ port.index });
            all.insert (port.index);
        }
    ASSERT_FALSE (all.empty());
    cases.push_back (all);

    constexpr double rate = 44100.0;
    constexpr long frames = 22050;
    lv2host::Instance reference (*world, plugin, rate, 1024);
    ASSERT_TRUE (reference.valid());
    const auto expected = render (reference, rate, frames, { 512 });

    for (const auto& unconnected : cases)
        for (int block : { 64, 100, 1024 })
        {
            SCOPED_TRACE ("unconnected ports: " + std::to_string (unconnected.size()) + ", block " + std::to_string (block));
            lv2host::Instance inst (*world, plugin, rate, 1024, unconnected);
            ASSERT_TRUE (inst.valid());
            const auto out = render (inst, rate, frames, { block });
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return std::isfinite (v); }));
            EXPECT_EQ (out, expected);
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
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const long frames = (long) (rate * 0.4);
        lv2host::Instance reference (*world, plugin, rate, 1024);
        ASSERT_TRUE (reference.valid());
        const auto expected = render (reference, rate, frames, { 512 });
        double energy = 0.0;
        for (float v : expected)
            energy += (double) v * v;
        EXPECT_GT (energy, 1.0) << rate;

        for (const auto& blocks : partitions)
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, first block " + std::to_string (blocks[0]));
            lv2host::Instance inst (*world, plugin, rate, 1024);
            EXPECT_EQ (render (inst, rate, frames, blocks), expected);
            EXPECT_EQ (inst.latency(), 0.0f);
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
            live.back()->run (256);
        }
        live.erase (live.begin() + 1); // out of creation order
        live.back()->run (128);
    }
}

// Every parameter set through patch:Set to its ends, beyond them and to
// random values: the plug-in reports the value it took, on the legal grid.
TEST_F (Lv2StrictHost, ParameterValuesReadBack)
{
    lv2host::Instance inst (*world, plugin, 48000.0, 256);
    ASSERT_TRUE (inst.valid());
    std::mt19937 rng (3);
    for (const auto& p : params)
    {
        std::vector<std::pair<float, float>> sentAndTaken { { p.min, p.min }, { p.max, p.max },
                                                            { p.max + 10.0f, p.max }, { p.min - 10.0f, p.min } };
        for (int i = 0; i < 5; ++i)
        {
            const float v = p.min + (p.max - p.min) * std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
            sentAndTaken.emplace_back (v, std::round (v));
        }
        for (const auto& [sent, taken] : sentAndTaken)
        {
            inst.queueParameter (property (p.id), sent);
            inst.run (256);
            EXPECT_EQ (pluginValues (inst)[p.id], taken) << p.id << " sent " << sent;
        }
    }
}

// State saved from one instance and restored into another between its
// blocks; and saves taken while another thread runs the instance (LV2 allows
// save() concurrently with run()).
TEST_F (Lv2StrictHost, StateSavedAndRestored)
{
    const float values[] = { 1234, -40, 75, 0, 4, 250 };
    lv2host::Instance source (*world, plugin, 44100.0, 512);
    ASSERT_TRUE (source.valid());
    for (size_t i = 0; i < 6; ++i)
        source.queueParameter (property (params[i].id), values[i]);
    source.run (512);

    const auto expected = pluginValues (source);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (expected.at (params[i].id), values[i]) << params[i].id;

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
    for (auto* state : saved)
    {
        ASSERT_NE (state, nullptr);
        target.queueParameter (property ("mixId"), 5.0f); // overwritten by the state
        target.run (100);
        target.restoreState (state);
        target.run (100);
        EXPECT_EQ (pluginValues (target), expected);
        // The plug-in tells the host about the values the state brought.
        EXPECT_EQ (target.reported().at (property ("mixId")), 75.0f);
        lilv_state_free (state);
    }
}

// A host's control thread moves every parameter while the audio thread runs;
// the values reach the plug-in inside run(), as LV2 hosts deliver them. The
// last value sent of each parameter is the one the plug-in ends with.
TEST_F (Lv2StrictHost, AutomationFromAnotherThread)
{
    lv2host::Instance inst (*world, plugin, 48000.0, 128);
    ASSERT_TRUE (inst.valid());
    std::atomic<float> latest[6];
    std::atomic<unsigned> version[6];
    for (size_t i = 0; i < 6; ++i)
    {
        latest[i] = params[i].min;
        version[i] = 0;
    }
    // The control thread keeps changing values until the audio thread has run
    // a good number of blocks, so the two really overlap.
    std::atomic<bool> done { false };
    std::atomic<long> blocks { 0 };
    std::thread control ([&] {
        std::mt19937 rng (9);
        for (long n = 0; n < 600 || blocks.load() < 300; ++n)
        {
            const size_t i = (size_t) n % 6;
            latest[i] = std::round (params[i].min + (params[i].max - params[i].min) * std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
            ++version[i];
            std::this_thread::yield();
        }
        done = true;
    });

    unsigned seen[6] = {};
    const auto sendChanges = [&] {
        for (size_t i = 0; i < 6; ++i)
            if (const unsigned v = version[i].load(); v != seen[i])
            {
                seen[i] = v;
                inst.queueParameter (property (params[i].id), latest[i].load());
            }
    };
    while (! done.load())
    {
        sendChanges();
        inst.run (128);
        ++blocks;
    }
    control.join();
    sendChanges();
    inst.run (128);
    EXPECT_GE (blocks.load(), 300);
    const auto values = pluginValues (inst);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (values.at (params[i].id), latest[i].load()) << params[i].id;
}
} // namespace

namespace
{
const float defaults[] = { 2500, 0, 50, 0, 0, 0 };

// The patch:Set messages of the last run, as property to value (the last of
// each), and whether every one of them came at the block's start.
std::map<std::string, float> announced (const lv2host::Instance& inst, bool* allAtStart = nullptr)
{
    std::map<std::string, float> values;
    if (allAtStart != nullptr)
        *allAtStart = true;
    for (const auto& m : inst.messages())
    {
        if (m.type != LV2_PATCH__Set)
            continue;
        values[m.property] = m.value;
        if (allAtStart != nullptr && m.frame != 0)
            *allAtStart = false;
    }
    return values;
}

std::map<std::string, float> allSix (const float (&values)[6])
{
    std::map<std::string, float> m;
    for (size_t i = 0; i < 6; ++i)
        m[property (params[i].id)] = values[i];
    return m;
}
} // namespace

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
    const auto start = [] (lv2host::Instance& inst) {
        inst.queueParameter (property ("timeId"), 1200.0f);
        inst.queueParameter (property ("mixId"), 80.0f);
        inst.queueParameter (property ("toneId"), -30.0f); // not the kick: its noise is process-wide
    };
    lv2host::Instance reference (*world, plugin, rate, 512);
    ASSERT_TRUE (reference.valid());
    start (reference);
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
            start (inst);
            const auto out = render (inst, rate, frames, blocks);
            ASSERT_EQ (out.size(), expected.size());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ (out[i], expected[i]) << "sample " << i / 2 << " channel " << i % 2;
            EXPECT_EQ (pluginValues (inst), pluginValues (reference));
        }
}

// The host learns every value the plug-in holds, as patch:Set messages on
// its notification port: after activation, after a state restore or a
// preset, in answer to a patch:Get, in short blocks and in long ones cut into
// pieces, within the output capacity the host gave.
TEST_F (Lv2StrictHost, ValuesAnnouncedToTheHost)
{
    struct Case
    {
        const char* name;
        lv2host::Offer offer;
        int block;
    };
    const Case cases[] = { { "bounded", {}, 256 }, { "unbounded, long blocks", { false, false, true }, 10000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lv2host::Instance inst (*world, plugin, 48000.0, c.block, {}, c.offer);
        ASSERT_TRUE (inst.valid());

        bool atStart = false;
        inst.run (c.block);
        EXPECT_EQ (inst.messages().size(), 6u);
        EXPECT_EQ (announced (inst, &atStart), allSix (defaults));
        EXPECT_TRUE (atStart);
        inst.run (c.block);
        EXPECT_TRUE (inst.messages().empty()); // once, not every run

        // A patch:Get after a change made in the same run sees the change.
        inst.queueParameter (property ("mixId"), 80.0f);
        inst.queueGet();
        inst.run (c.block);
        const float afterSet[] = { 2500, 0, 80, 0, 0, 0 };
        EXPECT_EQ (inst.messages().size(), 6u);
        EXPECT_EQ (announced (inst), allSix (afterSet));

        inst.queueGet (property ("predelayId"));
        inst.run (c.block);
        EXPECT_EQ (announced (inst), (std::map<std::string, float> { { property ("predelayId"), 0.0f } }));
        inst.queueGet ("urn:not-a-parameter");
        inst.run (c.block);
        EXPECT_TRUE (inst.messages().empty());

        inst.reactivate();
        inst.run (c.block);
        EXPECT_EQ (announced (inst), allSix (afterSet));

        // A state from another instance: the next run tells all six values,
        // including those the restore left as they were.
        const float restored[] = { 1234, -40, 80, 0, 4, 0 };
        lv2host::Instance source (*world, plugin, 48000.0, 256);
        for (size_t i = 0; i < 6; ++i)
            source.queueParameter (property (params[i].id), restored[i]);
        source.run (256);
        LilvState* state = source.saveState();
        ASSERT_NE (state, nullptr);
        inst.restoreState (state);
        lilv_state_free (state);
        inst.run (c.block);
        EXPECT_EQ (announced (inst, &atStart), allSix (restored));
        EXPECT_TRUE (atStart);
        inst.run (c.block);
        EXPECT_TRUE (inst.messages().empty());
    }
}

// The bundle's factory presets, applied as hosts apply them (a state
// restore through lilv): the next run announces what each preset set.
TEST_F (Lv2StrictHost, PresetValuesAnnounced)
{
    LilvWorld* w = world->get();
    LilvNode* presetClass = lilv_new_uri (w, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
    int applied = 0;
    lv2host::Instance inst (*world, plugin, 48000.0, 256);
    ASSERT_TRUE (inst.valid());
    inst.run (256);
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        SCOPED_TRACE (lilv_node_as_uri (preset));
        lilv_world_load_resource (w, preset);
        LilvState* state = lilv_state_new_from_world (w, lv2host::uridMap(), preset);
        ASSERT_NE (state, nullptr);
        inst.restoreState (state);
        lilv_state_free (state);
        inst.run (256);
        std::map<std::string, float> expected;
        for (const auto& [id, value] : pluginValues (inst))
            expected[pluginUri + ":" + id] = value;
        EXPECT_EQ (expected.size(), 6u);
        EXPECT_EQ (announced (inst), expected);
        ++applied;
    }
    EXPECT_GE (applied, 2);
    lilv_nodes_free (presets);
    lilv_node_free (presetClass);
}

// An output buffer too small for every announcement: the plug-in writes what
// fits, a valid sequence, and nothing past the capacity. Long blocks too.
TEST_F (Lv2StrictHost, AnnouncementsKeepToTheOutputCapacity)
{
    for (const std::size_t bytes : { std::size_t { 16 }, std::size_t { 200 }, std::size_t { 400 } })
        for (const int block : { 256, 9000 })
        {
            SCOPED_TRACE (std::to_string (bytes) + " bytes, block " + std::to_string (block));
            lv2host::Instance inst (*world, plugin, 48000.0, block, {}, { false, false, true, bytes });
            ASSERT_TRUE (inst.valid());
            for (int run = 0; run < 3; ++run)
            {
                inst.queueGet();
                inst.run (block);
                EXPECT_FALSE (inst.outputOverrun());
                EXPECT_LE (inst.outputBytesUsed(), bytes);
                EXPECT_LT (inst.messages().size(), 6u);
                if (bytes >= 200)
                {
                    EXPECT_GT (inst.messages().size(), 0u);
                }
            }
        }
}

// A run without events from the host may leave the framework's run() out.
// Side by side, an instance sent an object it ignores in every run (so the
// framework's run() always has events to read) and one sent only what the
// script sends: parameter changes, a patch:Get, bypass and free-wheeling
// through the control ports, a state restore, a reactivation, and silence
// long enough for the tank to fall asleep and wake again, in small blocks of
// varying size. The two must give the same audio to the bit, the same atom
// output byte for byte and the same latency, in every run.
TEST_F (Lv2StrictHost, RunsWithoutEventsMatchRunsWithThem)
{
    constexpr double rate = 48000.0;
    const std::vector<int> blocks { 16, 16, 32, 1, 64, 16, 17 };
    lv2host::Instance quiet (*world, plugin, rate, 64), busy (*world, plugin, rate, 64);
    ASSERT_TRUE (quiet.valid());
    ASSERT_TRUE (busy.valid());

    lv2host::Instance source (*world, plugin, rate, 64);
    const float stored[] = { 150, 30, 70, 0, 2, 20 };
    for (size_t i = 0; i < 6; ++i)
        source.queueParameter (property (params[i].id), stored[i]);
    source.run (64);
    LilvState* state = source.saveState();
    ASSERT_NE (state, nullptr);

    // What both instances get before run `r`.
    const auto script = [&] (lv2host::Instance& inst, long r) {
        switch (r)
        {
            case 20:   inst.queueParameter (property ("mixId"), 80.0f); break;
            case 21:   inst.queueParameter (property ("timeId"), 100.0f); break;
            case 60:   inst.queueGet(); break;
            case 90:   inst.setControl ("enabled", 0.0f); break;
            case 130:  inst.setControl ("enabled", 1.0f); break;
            case 170:  inst.setControl ("freeWheeling", 1.0f); break;
            case 200:  inst.setControl ("freeWheeling", 0.0f); break;
            case 260:  inst.restoreState (state); break;
            case 330:  inst.reactivate(); break;
            case 400:  inst.queueParameter (property ("toneId"), -50.0f); break;
            case 3000: inst.queueGet (property ("mixId")); break;
            default:   break;
        }
    };
    // Material, then two seconds of silence, then material again.
    const auto sound = [&] (long frame) { return frame < 12000 || frame >= 108000; };

    long frame = 0, differences = 0;
    for (long r = 0; frame < 120000 && differences == 0; ++r)
    {
        const int n = blocks[(size_t) r % blocks.size()];
        for (auto* inst : { &quiet, &busy })
        {
            script (*inst, r);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    inst->input (c)[i] = sound (frame + i) ? signal (c, frame + i, rate) : 0.0f;
        }
        busy.queueObject ("urn:murkcoil:test:ignored");
        quiet.run (n);
        busy.run (n);
        const auto where = "run " + std::to_string (r) + ", frame " + std::to_string (frame);
        for (int c = 0; c < 2 && differences == 0; ++c)
            for (int i = 0; i < n && differences == 0; ++i)
                if (std::memcmp (&quiet.output (c)[i], &busy.output (c)[i], sizeof (float)) != 0)
                {
                    ADD_FAILURE() << where << ", channel " << c << ", sample " << i << ": " << quiet.output (c)[i]
                                  << " against " << busy.output (c)[i];
                    ++differences;
                }
        if (quiet.outputAtom() != busy.outputAtom() || quiet.latency() != busy.latency())
        {
            ADD_FAILURE() << where << ": the atom output or the latency differs";
            ++differences;
        }
        frame += n;
    }
    EXPECT_GE (frame, 120000);
    EXPECT_EQ (quiet.reported(), busy.reported());
    EXPECT_EQ (pluginValues (quiet), pluginValues (busy));
    lilv_state_free (state);
}
