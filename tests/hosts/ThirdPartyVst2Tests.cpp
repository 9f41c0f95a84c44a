// A VST 2 binary built by others, loaded through our interface header: if
// our layout or numbers were wrong, this is where it would show.

#include "Vst2Host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace vst2host;

namespace
{

// SetUp asserts this path is readable before loading it, so a machine without the package fails
// every test here with that message instead of crashing in dlopen.
const char* const dragonflyRoom = "/usr/lib/lxvst/DragonflyRoomReverb-vst.so";

class ThirdPartyVst2 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed by tools/install-deps.sh (dragonfly-reverb-vst).
        ASSERT_EQ (access (dragonflyRoom, R_OK), 0) << dragonflyRoom << " missing: install dragonfly-reverb-vst";
        // The module is loaded before any effect is made; a fatal assertion in SetUp ends it early
        // and skips the test body, so the body can rely on plugin being set.
        module = std::make_unique<Module> (dragonflyRoom);
        ASSERT_TRUE (module->isLoaded()) << module->error();

        AEffect* effect = module->create (hostCallback);
        ASSERT_NE (effect, nullptr);
        // Instance's constructor sends effOpen to the effect and throws on a null effect, so the
        // plug-in is already open once this line returns.
        plugin = std::make_unique<Instance> (effect);
    }

    void TearDown() override
    {
        // The instance is destroyed first because its destructor calls close, which dispatches
        // into code inside the module's library; unloading the module first would leave that call
        // pointing at unmapped code.
        plugin.reset();
        module.reset();
    }

    std::unique_ptr<Module> module;
    std::unique_ptr<Instance> plugin;
};

} // namespace

TEST_F (ThirdPartyVst2, RecordAndNames)
{
    const AEffect& fx = plugin->fx();

    EXPECT_EQ (fx.magic, kEffectMagic);
    EXPECT_GT (fx.numParams, 0);
    EXPECT_LT (fx.numParams, 1000);
    EXPECT_GE (fx.numPrograms, 0);
    EXPECT_GE (fx.numInputs, 1);
    EXPECT_GE (fx.numOutputs, 1);
    EXPECT_LE (fx.numOutputs, 64);
    EXPECT_NE (fx.uniqueID, 0);
    EXPECT_TRUE (fx.flags & effFlagsCanReplacing);
    EXPECT_NE (fx.processReplacing, nullptr);

    EXPECT_FALSE (plugin->text (effGetEffectName).empty());
    EXPECT_FALSE (plugin->text (effGetVendorString).empty());
    EXPECT_EQ (plugin->dispatch (effGetVstVersion), kVstVersion);

    for (int i = 0; i < fx.numParams; ++i)
    {
        SCOPED_TRACE ("parameter " + std::to_string (i));
        const std::string name = plugin->text (effGetParamName, i);
        EXPECT_FALSE (name.empty());
        EXPECT_LT (name.size(), 64u);
        // Every parameter must also give a non-empty display text for its current value.
        EXPECT_FALSE (plugin->text (effGetParamDisplay, i).empty());

        const float value = plugin->getParameter (i);
        EXPECT_GE (value, 0.0f);
        EXPECT_LE (value, 1.0f);
    }
}

TEST_F (ThirdPartyVst2, ProcessReplacingGivesFiniteAudio)
{
    // start stops the instance if it was running, then sends sample rate, block size, mains on and
    // start process in that order.
    plugin->start();

    // One buffer per declared input, each hostBlockSize frames long; process gives one output
    // vector per declared output.
    std::vector<std::vector<float>> block ((size_t) plugin->fx().numInputs, std::vector<float> (hostBlockSize, 0.0f));
    for (auto& channel : block)
        channel[0] = 1.0f;   // an impulse, then silence

    double energy = 0.0;
    for (int n = 0; n < 16; ++n)
    {
        const auto out = plugin->process (block);
        ASSERT_EQ (out.size(), (size_t) plugin->fx().numOutputs);

        for (const auto& channel : out)
            for (float s : channel)
            {
                ASSERT_TRUE (std::isfinite (s));
                // Energy is the sum of squares over every sample of every block; one sample of 0.1
                // adds 0.01.
                energy += (double) s * s;
            }

        // The impulse is cleared after the first block, so the next 15 blocks feed silence and any
        // output there is the reverb's tail.
        for (auto& channel : block)
            channel[0] = 0.0f;
    }

    // A reverb fed an impulse answers with something.
    EXPECT_GT (energy, 0.0);
}
