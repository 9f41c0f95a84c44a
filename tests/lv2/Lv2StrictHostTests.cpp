// The built LV2 bundle under a strict host of our own on lilv: ports left
// unconnected where the bundle allows it, every rate and block size a host
// may use, automation and state as the LV2 threading rules permit them.

#include "Lv2Host.h"

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <atomic>
#include <cmath>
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
const Param params[] = { { "timeId", 0, 5000 }, { "toneId", -100, 100 }, { "mixId", 0, 100 },
                         { "kickId", 0, 1 },    { "bitcrushId", 0, 6 },  { "predelayId", 0, 1000 } };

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
