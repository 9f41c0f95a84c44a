/*
 * Checks the six host parameters from the outside: their order, IDs, names, labels and defaults,
 * how normalised host values snap to whole units, display text and parsing, the tail length, and
 * where each change lands in the DSP. Each test builds its own RecordingProcessor, so nothing
 * carries over from one test to the next. Values are set in normalised units and read back in real
 * units through real().
 */
#include "../dsp/TestAccess.h"
#include "ProcessorFixture.h"

#include <array>
#include <utility>

TEST (ParameterSet, HostSeesSixParametersInOrderWithNamesLabelsAndDefaults)
{
    RecordingProcessor p;
    // Normalised defaults: 0.5 puts time, tone and mix in the middle of their ranges, so time
    // reads 2500 ms and tone 0, while kick, dirt and predelay start at the bottom.
    struct Row { const char* id; const char* name; const char* label; float normDefault; };
    const Row rows[] = {
        { "timeId", "time", "ms", 0.5f }, { "toneId", "tone", "%", 0.5f },  { "mixId", "mix", "%", 0.5f },
        { "kickId", "kick", "", 0.0f },   { "bitcrushId", "dirt", "", 0.0f }, { "predelayId", "predelay", "", 0.0f },
    };
    const auto& list = p.getParameters();
    ASSERT_EQ (list.size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->paramID, rows[i].id);
        EXPECT_EQ (param->getName (64), rows[i].name);
        EXPECT_EQ (param->getLabel(), rows[i].label);
        EXPECT_FLOAT_EQ (param->getValue(), rows[i].normDefault) << rows[i].id;
        EXPECT_FLOAT_EQ (param->getDefaultValue(), rows[i].normDefault) << rows[i].id;
        EXPECT_TRUE (param->isAutomatable());
        // Kick and dirt move in whole steps, yet all six, these two included, must report
        // themselves as continuous and non-boolean.
        EXPECT_FALSE (param->isDiscrete());
        EXPECT_FALSE (param->isBoolean());
        EXPECT_FALSE (param->isMetaParameter());
    }
}

TEST (ParameterSet, HostValuesSnapToWholeUnits)
{
    RecordingProcessor p;
    // Snapping is to the nearest whole value: time 0.12345 of 0 to 5000 ms is 617.25, stored as
    // 617; kick 0.4 and 0.6 fall either side of 0.5, giving 0 and 1; dirt 0.5 of 0 to 6 is 3.
    struct Case { const char* id; float norm; float real; };
    const Case cases[] = {
        { "kickId", 0.4f, 0.0f },     { "kickId", 0.6f, 1.0f },      { "bitcrushId", 0.5f, 3.0f },
        { "bitcrushId", 1.0f, 6.0f }, { "timeId", 0.12345f, 617.0f }, { "predelayId", 1.0f, 1000.0f },
    };
    for (const auto& c : cases)
    {
        p.param (c.id).setValueNotifyingHost (c.norm);
        EXPECT_FLOAT_EQ (p.real (c.id), c.real) << c.id << " " << c.norm;
    }

    auto& mix = p.param ("mixId");
    mix.setValueNotifyingHost (mix.getValueForText ("37.4"));
    EXPECT_FLOAT_EQ (p.real ("mixId"), 37.0f);
}

TEST (ParameterSet, DisplayTextsAndParsing)
{
    RecordingProcessor p;
    EXPECT_EQ (p.param ("timeId").getText (0.5f, 64), "2500.00");
    EXPECT_EQ (p.param ("toneId").getText (0.0f, 64), "-100.00");

    const char* steps[] = { "OFF", "LOW", "MID", "HI+", "MPC", "C64", "WTF" };
    auto& dirt = p.param ("bitcrushId");
    for (int i = 0; i < 7; ++i)
    {
        // Step i sits at normalised i/6, e.g. MID at 2/6, and its name must parse back to exactly
        // i.
        EXPECT_EQ (dirt.getText ((float) i / 6.0f, 64), steps[i]);
        EXPECT_FLOAT_EQ (dirt.convertFrom0to1 (dirt.getValueForText (steps[i])), (float) i);
    }
    // Parsing is exact: lower case, surrounding spaces, a step number or any other word all fall
    // back to OFF.
    for (const char* other : { "c64", " C64", "C64 ", "5", "", "dirt" })
        EXPECT_FLOAT_EQ (dirt.convertFrom0to1 (dirt.getValueForText (other)), 0.0f) << other;
}

TEST (ParameterSet, DirtSelectorThresholds)
{
    // The selector takes the nearest step, with halves going up: 0.49 is OFF, 0.5 is LOW, 2.5 is
    // HI+ and 5.99 is WTF. Anything below 0 reads OFF, while 6.5 and NaN give an empty string.
    struct Case { float v; const char* text; };
    const Case cases[] = { { -3.0f, "OFF" }, { 0.49f, "OFF" }, { 0.5f, "LOW" }, { 2.5f, "HI+" },
                           { 5.99f, "WTF" }, { 6.5f, "" },     { std::nanf (""), "" } };
    for (const auto& c : cases)
        EXPECT_EQ (TemplateEffectAudioProcessor::dirtValueToText (c.v), c.text) << c.v;
}

TEST (ParameterSet, TailLengthFollowsDecayAndPreDelay)
{
    RecordingProcessor p;
    const double atDefaults = p.getTailLengthSeconds();
    EXPECT_GT (atDefaults, 2.5);
    EXPECT_LT (atDefaults, 3.0);

    p.param ("timeId").setValueNotifyingHost (1.0f);
    p.param ("predelayId").setValueNotifyingHost (1.0f);
    // Decay rises from 2500 to 5000 ms and pre-delay from 0 to 1000 ms, so the tail must grow by
    // those 2.5 s plus 1 s, to within 1e-6.
    EXPECT_NEAR (p.getTailLengthSeconds() - atDefaults, 3.5, 1e-6);
}

// What the DSP holds of each parameter, per channel, in host order.
static std::array<double, 6> dspSettings (TA::ConstSide c, const AudioDevEffect& fx)
{
    // Kick is read from the whole effect rather than the channel, so both sides report the same
    // value for it.
    return { TA::comb (c, 0).getDecayMs(), TA::highShelf (c).getGainDb(), TA::mixTarget (c),
             TA::kickHeld (fx) ? 1.0 : 0.0, TA::dirtTargetRate (c), TA::preDelayTarget (c) };
}

TEST (ParameterSet, EachChangeReachesItsOwnSettingOnlyInBothChannels)
{
    struct Case { const char* id; int slot; float norm; double expected; };
    // At 48 kHz: time 0.2 is 1000 ms of decay, tone 1.0 is +12 dB of shelf gain, mix 0.25 is held
    // as the fraction 0.25, dirt step 2 (MID) targets 11025, and predelay 0.5 is 500 ms.
    const Case cases[] = {
        { "timeId", 0, 0.2f, 1000.0 },   { "toneId", 1, 1.0f, 12.0 },        { "mixId", 2, 0.25f, 0.25 },
        { "kickId", 3, 1.0f, 1.0 },      { "bitcrushId", 4, 2.0f / 6, 11025.0 }, { "predelayId", 5, 0.5f, 500.0 },
    };
    for (const auto& c : cases)
    {
        RecordingProcessor p;
        p.prepareToPlay (48000.0, 64);
        const auto leftBefore = dspSettings (TA::channel (p.effect, 0), p.effect);
        const auto rightBefore = dspSettings (TA::channel (p.effect, 1), p.effect);

        // The effect takes the change at the top of the next block.
        p.param (c.id).setValueNotifyingHost (c.norm);
        juce::AudioBuffer<float> block (2, 16);
        block.clear();
        juce::MidiBuffer midi;
        p.processBlock (block, midi);

        for (const auto& [side, before] : { std::pair { 0, leftBefore }, std::pair { 1, rightBefore } })
        {
            const auto after = dspSettings (TA::channel (p.effect, side), p.effect);
            for (int slot = 0; slot < 6; ++slot)
                if (slot == c.slot)
                    EXPECT_DOUBLE_EQ (after[(size_t) slot], c.expected) << c.id;
                else
                    EXPECT_EQ (after[(size_t) slot], before[(size_t) slot]) << c.id << " moved slot " << slot;
        }
    }
}

// The dispatch by table index: each row's delivery lands in the effect's
// settings at its own index, and an index outside the table, from the
// parameter tree's side or a host's, is dropped.
TEST (ParameterSet, DeliveriesLandAtTheirRowAndOthersAreIgnored)
{
    namespace mp = murkcoil::parameters;
    RecordingProcessor p;
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> block (2, 16);
    juce::MidiBuffer midi;
    const auto run = [&] {
        block.clear();
        p.processBlock (block, midi);
        return p.effect.getSettings();
    };

    const auto before = run();
    // The indices -1, count (one past the last row) and 1000 go through both the tree's and the
    // host's entry points; none of them may move a setting.
    for (int bad : { -1, (int) mp::count, 1000 })
    {
        p.onParameterChanged (bad);
        p.setParameterFromHost (bad, 1.0f);
    }
    EXPECT_EQ (run().values, before.values);

    for (int i = 0; i < mp::count; ++i)
    {
        const auto& def = mp::table[i];
        // Moves the parameter to the far end of its range, so its new value surely differs from
        // the old one.
        p.param (def.id).setValueNotifyingHost (p.param (def.id).getValue() < 0.5f ? 1.0f : 0.0f);
        auto expected = before;
        expected[(mp::Index) i] = p.real (def.id);
        EXPECT_EQ (run().values, expected.values) << def.id;
        // Back where it was, so each row is checked on its own.
        p.param (def.id).setValueNotifyingHost (p.param (def.id).convertTo0to1 ((float) before[(mp::Index) i]));
        EXPECT_EQ (run().values, before.values) << def.id;
    }
}
