// What a VST 2 host sees of the built MurkCoil binary, read through our own
// interface header only.

#include "MurkCoilModule.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace vst2host;

namespace
{

// Packs four characters with the first in the top byte. "Mkc1" becomes 0x4d6b6331, as
// EffectRecordAsHostsReadIt asserts.
constexpr VstInt32 fourCC (const char (&c)[5])
{
    return (VstInt32) (((uint32_t) (uint8_t) c[0] << 24) | ((uint32_t) (uint8_t) c[1] << 16)
                       | ((uint32_t) (uint8_t) c[2] << 8) | (uint32_t) (uint8_t) c[3]);
}

// These must follow the plug-in's parameter order, which ParameterNamesLabelsAndDefaults checks.
enum ParamIndex { timeIdx, toneIdx, mixIdx, kickIdx, dirtIdx, predelayIdx };

class MurkCoilVst2 : public MurkCoilModule
{
};

// Builds a mono layout for one channel, or a stereo layout with left then right. The tests use
// only one and two channels.
VstSpeakerArrangement arrangement (int channels)
{
    VstSpeakerArrangement a {};
    a.numChannels = channels;
    a.type = channels == 1 ? kSpeakerArrMono : kSpeakerArrStereo;

    for (int i = 0; i < channels; ++i)
        a.speakers[i].type = channels == 1 ? kSpeakerM : (i == 0 ? kSpeakerL : kSpeakerR);

    return a;
}

} // namespace

//==============================================================================
TEST_F (MurkCoilVst2, RefusesAHostThatAnswersNoVersion)
{
    // Creation must fail, returning null, when the host callback gives no version.
    EXPECT_EQ (module->create (versionlessHostCallback), nullptr);
}

TEST_F (MurkCoilVst2, EffectRecordAsHostsReadIt)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);
    const AEffect& fx = plugin->fx();

    EXPECT_EQ (fx.magic, fourCC ("VstP"));
    EXPECT_EQ (fx.numPrograms, 1);
    EXPECT_EQ (fx.numParams, 6);
    EXPECT_EQ (fx.numInputs, 2);
    EXPECT_EQ (fx.numOutputs, 2);
    // Editor, replacing, chunks; a reverb with a tail must not claim "no sound in stop".
    EXPECT_EQ (fx.flags, effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks);
    // The raw value is asserted too, so a change to the header's flag constants is caught.
    EXPECT_EQ (fx.flags, 0x31);
    EXPECT_EQ (fx.initialDelay, 0);
    EXPECT_EQ (fx.uniqueID, fourCC ("Mkc1"));
    EXPECT_EQ (fx.uniqueID, 0x4d6b6331);
    // The same version that effGetVendorVersion returns below.
    EXPECT_EQ (fx.version, 0x00010000);
    EXPECT_NE (fx.dispatcher, nullptr);
    EXPECT_NE (fx.setParameter, nullptr);
    EXPECT_NE (fx.getParameter, nullptr);
    EXPECT_NE (fx.processReplacing, nullptr);
}

TEST_F (MurkCoilVst2, DispatcherIdentityAnswers)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    struct TextCase { VstInt32 opcode; const char* expected; };
    for (const TextCase& c : { TextCase { effGetEffectName, "MurkCoil" },
                               TextCase { effGetProductString, "MurkCoil" },
                               TextCase { effGetVendorString, "QVF" } })
        EXPECT_EQ (plugin->text (c.opcode), c.expected) << "opcode " << c.opcode;

    struct NumberCase { VstInt32 opcode; VstIntPtr expected; };
    for (const NumberCase& c : { NumberCase { effGetVendorVersion, 0x00010000 },
                                 NumberCase { effGetPlugCategory, kPlugCategEffect },
                                 NumberCase { effKeysRequired, 1 },
                                 NumberCase { effGetNumMidiInputChannels, 0 },
                                 NumberCase { effGetNumMidiOutputChannels, 0 },
                                 NumberCase { effGetVstVersion, kVstVersion } })
        EXPECT_EQ (plugin->dispatch (c.opcode), c.expected) << "opcode " << c.opcode;
}

TEST_F (MurkCoilVst2, CanDoDeniesMidiAndMpe)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    struct Case { const char* what; VstIntPtr expected; };
    // In VST 2, canDo returns -1 for "no" and 0 for "don't know". MIDI is refused outright; MPE is
    // left unanswered.
    for (const Case& c : { Case { "receiveVstEvents", -1 }, Case { "receiveVstMidiEvent", -1 },
                           Case { "receiveVstMidiEvents", -1 }, Case { "sendVstEvents", -1 },
                           Case { "sendVstMidiEvent", -1 }, Case { "sendVstMidiEvents", -1 },
                           Case { "MPE", 0 } })
        EXPECT_EQ (plugin->canDo (c.what), c.expected) << c.what;
}

TEST_F (MurkCoilVst2, ParameterNamesLabelsAndDefaults)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    struct Case { const char* name; const char* label; const char* display; float normalised; };
    // Row i is parameter i. Time spans 0 to 5000 ms (0.5 shows 2500) and tone spans -100 to 100
    // (0.5 shows 0).
    const Case cases[] = {
        { "time", "ms", "2500.00", 0.5f },
        { "tone", "%", "0.00", 0.5f },
        { "mix", "%", "50.00", 0.5f },
        { "kick", "", "0.00", 0.0f },
        { "dirt", "", "OFF", 0.0f },
        { "predelay", "", "0.00", 0.0f },
    };

    ASSERT_EQ (plugin->fx().numParams, 6);

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (cases[i].name);
        EXPECT_EQ (plugin->text (effGetParamName, i), cases[i].name);
        EXPECT_EQ (plugin->text (effGetParamLabel, i), cases[i].label);
        EXPECT_EQ (plugin->text (effGetParamDisplay, i), cases[i].display);
        EXPECT_FLOAT_EQ (plugin->getParameter (i), cases[i].normalised);
        EXPECT_EQ (plugin->dispatch (effCanBeAutomated, i), 1);
    }
}

TEST_F (MurkCoilVst2, DisplayTextsAfterHostSetsValues)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    struct Case { int index; float normalised; const char* display; float snapped; };
    // Dirt has seven steps at k/6. 0.5 is 3/6, so it lands exactly on HI+ and reads back
    // unchanged.
    const Case cases[] = {
        // The dirt selector at each of its seven steps.
        { dirtIdx, 0.0f / 6, "OFF", 0.0f / 6 }, { dirtIdx, 1.0f / 6, "LOW", 1.0f / 6 },
        { dirtIdx, 2.0f / 6, "MID", 2.0f / 6 }, { dirtIdx, 3.0f / 6, "HI+", 3.0f / 6 },
        { dirtIdx, 4.0f / 6, "MPC", 4.0f / 6 }, { dirtIdx, 5.0f / 6, "C64", 5.0f / 6 },
        { dirtIdx, 6.0f / 6, "WTF", 6.0f / 6 },
        // Values between steps snap to the nearest whole value.
        { dirtIdx, 0.5f, "HI+", 0.5f },
        { kickIdx, 0.4f, "0.00", 0.0f },
        { kickIdx, 0.6f, "1.00", 1.0f },
        { timeIdx, 0.2f, "1000.00", 0.2f },
        { timeIdx, 0.12345f, "617.00", 617.0f / 5000 },
        { toneIdx, 0.0f, "-100.00", 0.0f },
        { mixIdx, 1.0f, "100.00", 1.0f },
        { predelayIdx, 0.25f, "250.00", 0.25f },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.index) + " at " + std::to_string (c.normalised));
        plugin->setParameter (c.index, c.normalised);
        EXPECT_EQ (plugin->text (effGetParamDisplay, c.index), c.display);
        EXPECT_NEAR (plugin->getParameter (c.index), c.snapped, 1e-6);
    }
}

TEST_F (MurkCoilVst2, TextTypedInTheHostSetsTheValue)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    struct Case { int index; const char* typed; const char* display; };
    const Case cases[] = {
        { dirtIdx, "C64", "C64" },
        { dirtIdx, "c64", "OFF" },  // case-sensitive: anything else is step 0
        { mixIdx, "37.4", "37.00" },
        { timeIdx, "1234", "1234.00" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // The plug-in answers 1 even for text it does not know, as the "c64" case shows.
        EXPECT_EQ (plugin->dispatch (effString2Parameter, c.index, 0, const_cast<char*> (c.typed)), 1);
        EXPECT_EQ (plugin->text (effGetParamDisplay, c.index), c.display);
    }
}

TEST_F (MurkCoilVst2, TailSizeFollowsSettingsAndSampleRate)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    auto tailAt = [&] (double rate)
    {
        // The sample rate arrives in the opt argument. The tail is then asked for in samples.
        plugin->dispatch (effSetSampleRate, 0, 0, nullptr, (float) rate);
        return (double) plugin->dispatch (effGetTailSize);
    };

    // Default decay 2500 ms, no pre-delay: a tail of at least that, plus a little.
    const double tail48 = tailAt (48000.0);
    EXPECT_GE (tail48, 2.5 * 48000.0);
    EXPECT_LE (tail48, 3.5 * 48000.0);
    // The tail scales with the rate, with two samples allowed for rounding.
    EXPECT_NEAR (tailAt (96000.0), 2.0 * tail48, 2.0);
    EXPECT_NEAR (tailAt (44100.0), tail48 * 44100.0 / 48000.0, 2.0);

    // One more second of decay or of pre-delay is one more second of tail.
    tailAt (48000.0);
    plugin->setParameter (timeIdx, 0.7f);   // 3500 ms
    EXPECT_NEAR (tailAt (48000.0), tail48 + 48000.0, 2.0);
    plugin->setParameter (predelayIdx, 1.0f);   // 1000 ms
    // Pre-delay 1.0 adds a further 1000 ms on top of the extra second of decay, which is two
    // seconds above the default.
    EXPECT_NEAR (tailAt (48000.0), tail48 + 2 * 48000.0, 2.0);

    // Even with no decay and no pre-delay the diffusion rings a little.
    plugin->setParameter (timeIdx, 0.0f);
    plugin->setParameter (predelayIdx, 0.0f);
    EXPECT_GT (tailAt (48000.0), 0.0);
}

TEST_F (MurkCoilVst2, TheSingleProgramIsNamedDefault)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->fx().numPrograms, 1);
    EXPECT_EQ (plugin->dispatch (effGetProgram), 0);
    EXPECT_EQ (plugin->text (effGetProgramName), "Default");
    EXPECT_EQ (plugin->text (effGetProgramNameIndexed, 0), "Default");

    // Hosts that rename or switch programs change neither the count nor the name.
    char renamed[] = "Mine";
    plugin->dispatch (effSetProgramName, 0, 0, renamed);
    plugin->dispatch (effSetProgram, 0, 0);
    EXPECT_EQ (plugin->fx().numPrograms, 1);
    EXPECT_EQ (plugin->text (effGetProgramName), "Default");
}

TEST_F (MurkCoilVst2, ChunkIsTheStateBlock)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    const std::vector<char> bank = plugin->chunk (false);
    // The smallest valid block is 4 tag bytes, 4 length bytes, an empty text and a closing zero
    // byte, which is 9 bytes.
    ASSERT_GE (bank.size(), 9u);
    EXPECT_EQ (std::string (bank.data(), 4), "VC2!");

    uint32_t length = 0;
    std::memcpy (&length, bank.data() + 4, 4);   // little-endian on this target
    // The length counts only the text. A 109-byte block would give 100.
    EXPECT_EQ (length, bank.size() - 9);
    EXPECT_EQ (bank.back(), 0);
    // Reads the text from byte 8 up to the closing zero byte.
    EXPECT_NE (std::string (bank.data() + 8).find ("<QVFSpringReverb_1>"), std::string::npos);

    // The single-program chunk is the same data.
    EXPECT_EQ (plugin->chunk (true), bank);
}

TEST_F (MurkCoilVst2, ChunkRoundTripBetweenInstances)
{
    auto source = open();
    auto target = open();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);

    // Saved at once after the change: the new values must be in it.
    source->setParameter (timeIdx, 0.2f);
    source->setParameter (toneIdx, 0.25f);
    source->setParameter (mixIdx, 0.8f);
    source->setParameter (kickIdx, 1.0f);
    source->setParameter (dirtIdx, 5.0f / 6);
    source->setParameter (predelayIdx, 0.1f);

    // Each chunk form is loaded into its own fresh instance, so the values seen cannot come from
    // an earlier setChunk.
    for (bool singleProgram : { false, true })
    {
        SCOPED_TRACE (singleProgram ? "program chunk" : "bank chunk");
        auto fresh = open();
        ASSERT_NE (fresh, nullptr);

        fresh->setChunk (source->chunk (singleProgram), singleProgram);

        // Follows from the source values: 0.2 gives 1000 ms, 0.25 gives -50, 0.8 gives 80, and 0.1
        // gives 100 ms of pre-delay.
        const char* expected[] = { "1000.00", "-50.00", "80.00", "1.00", "C64", "100.00" };
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (fresh->text (effGetParamDisplay, i), expected[i]) << "parameter " << i;
    }

    // A block that is not a state block changes nothing.
    target->setParameter (timeIdx, 0.3f);
    std::vector<char> junk (source->chunk (false));
    // Corrupting the first tag byte must make the block be ignored.
    junk[0] = 'X';
    target->setChunk (junk, false);
    target->setChunk (std::vector<char> (8, 0), false);
    // Neither bad block may disturb the 0.3 set above, which reads 1500 ms.
    EXPECT_EQ (target->text (effGetParamDisplay, timeIdx), "1500.00");
}

TEST_F (MurkCoilVst2, SpeakerArrangements)
{
    struct Case { int ins; int outs; VstIntPtr expected; };
    // Equal input and output counts are accepted (1). Mismatched counts are refused (0).
    for (const Case& c : { Case { 2, 2, 1 }, Case { 1, 1, 1 }, Case { 1, 2, 0 }, Case { 2, 1, 0 } })
    {
        SCOPED_TRACE (std::to_string (c.ins) + " in, " + std::to_string (c.outs) + " out");
        auto plugin = open();
        ASSERT_NE (plugin, nullptr);

        auto in = arrangement (c.ins);
        auto out = arrangement (c.outs);
        EXPECT_EQ (plugin->dispatch (effSetSpeakerArrangement, 0, (VstIntPtr) &in, &out), c.expected);

        // The layout the plug-in now reports: the requested one, or still stereo.
        VstSpeakerArrangement* nowIn = nullptr;
        VstSpeakerArrangement* nowOut = nullptr;
        ASSERT_EQ (plugin->dispatch (effGetSpeakerArrangement, 0, (VstIntPtr) &nowIn, &nowOut), 1);
        ASSERT_NE (nowIn, nullptr);
        ASSERT_NE (nowOut, nullptr);
        // After a refusal, the plug-in must keep reporting stereo on both sides.
        EXPECT_EQ (nowIn->numChannels, c.expected == 1 ? c.ins : 2);
        EXPECT_EQ (nowOut->numChannels, c.expected == 1 ? c.outs : 2);
    }
}

TEST_F (MurkCoilVst2, PinPropertiesNameBusAndChannel)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    struct Case { VstInt32 opcode; int index; const char* label; };
    for (const Case& c : { Case { effGetInputProperties, 0, "Input 0" }, Case { effGetInputProperties, 1, "Input 1" },
                           Case { effGetOutputProperties, 0, "Output 0" }, Case { effGetOutputProperties, 1, "Output 1" } })
    {
        SCOPED_TRACE (c.label);
        VstPinProperties pin {};
        ASSERT_EQ (plugin->dispatch (c.opcode, c.index, 0, &pin), 1);
        EXPECT_STREQ (pin.label, c.label);
        // shortLabel need not end in a zero byte, so strnlen bounds it. The expected text is the
        // label cut to the field's size.
        EXPECT_EQ (std::string (pin.shortLabel, strnlen (pin.shortLabel, sizeof (pin.shortLabel))),
                   std::string (c.label).substr (0, sizeof (pin.shortLabel)));
        EXPECT_TRUE (pin.flags & kVstPinIsActive);
        EXPECT_EQ (pin.arrangementType, kSpeakerArrStereo);
    }

    VstPinProperties beyond {};
    // Only pins 0 and 1 exist; asking for index 2 returns 0.
    EXPECT_EQ (plugin->dispatch (effGetInputProperties, 2, 0, &beyond), 0);
    EXPECT_EQ (plugin->dispatch (effGetOutputProperties, 2, 0, &beyond), 0);
}

TEST_F (MurkCoilVst2, ProcessReplacingRunsAudio)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);
    plugin->start();

    std::vector<std::vector<float>> block (2, std::vector<float> (hostBlockSize, 0.0f));
    for (int i = 0; i < hostBlockSize; ++i)
    {
        // Half-amplitude tones at different frequencies on each channel, so the two sides carry
        // distinct signals.
        block[0][(size_t) i] = 0.5f * std::sin (0.05f * (float) i);
        block[1][(size_t) i] = 0.5f * std::cos (0.03f * (float) i);
    }

    double energy = 0.0;
    for (int n = 0; n < 8; ++n)
    {
        const auto out = plugin->process (block);
        ASSERT_EQ (out.size(), 2u);

        for (const auto& channel : out)
            for (float s : channel)
            {
                // ASSERT stops at the first non-finite sample instead of flooding the log.
                ASSERT_TRUE (std::isfinite (s));
                energy += (double) s * s;
            }
    }

    EXPECT_GT (energy, 0.0);
}

TEST_F (MurkCoilVst2, CloseFreesTheInstance)
{
    {
        // Opened and discarded before the measurement, so one-time allocations made on first use
        // are not counted as held by an instance.
        auto warmUp = open();   // first use creates the framework's singletons
        ASSERT_NE (warmUp, nullptr);
        warmUp->start();
    }

    // glibc's count of bytes in allocated heap chunks.
    const auto inUse = [] { return (long long) mallinfo2().uordblks; };
    const long long before = inUse();

    long long oneInstance = 0;
    for (int n = 0; n < 10; ++n)
    {
        auto plugin = open();
        ASSERT_NE (plugin, nullptr);
        plugin->start();

        if (n == 0)
            oneInstance = inUse() - before;

        EXPECT_EQ (plugin->close(), 1);
    }

    // A zero or negative reading means the heap figures cannot be used, so the test is skipped.
    if (oneInstance <= 0)
        GTEST_SKIP() << "heap statistics unavailable (sanitizer allocator?)";

    // Ten instances opened and closed keep less than one instance's memory.
    EXPECT_LT (inUse() - before, oneInstance) << "one instance holds " << oneInstance << " bytes";
}
