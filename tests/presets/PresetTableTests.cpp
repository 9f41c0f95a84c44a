// The factory preset table (generated from resources/presets.csv) against the
// processor's own parameters: every value one the parameter can hold.

#include "MurkCoilPresets.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace murkcoil::presets;

TEST (FactoryPresets, NameTheProcessorsSixParameters)
{
    TemplateEffectAudioProcessor processor;
    std::set<juce::String> table, processorIds;
    // Sets ignore order, so this checks only that the table and the processor name the same six
    // parameters; elsewhere values[i] is paired with parameterIds[i] by position.
    for (const auto* id : parameterIds)
        table.insert (id);
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            processorIds.insert (ranged->getParameterID());
    EXPECT_EQ (table.size(), 6u);
    EXPECT_EQ (table, processorIds);
}

TEST (FactoryPresets, EveryValueIsInRangeAndOnAStep)
{
    TemplateEffectAudioProcessor processor;
    const auto count = std::size (factory);
    EXPECT_GE (count, 10u);
    EXPECT_LE (count, 12u);

    std::set<std::string> names, slugs;
    for (const auto& preset : factory)
    {
        SCOPED_TRACE (preset.name);
        EXPECT_FALSE (std::string (preset.name).empty());
        EXPECT_TRUE (names.insert (preset.name).second) << "name used twice";
        EXPECT_TRUE (slugs.insert (preset.slug).second) << "URI used twice";
        for (int i = 0; i < 6; ++i)
        {
            auto* param = processor.params.apvts.getParameter (parameterIds[i]);
            ASSERT_NE (param, nullptr) << parameterIds[i];
            const auto& range = param->getNormalisableRange();
            const float v = preset.values[i];
            EXPECT_GE (v, range.start) << parameterIds[i];
            EXPECT_LE (v, range.end) << parameterIds[i];
            // A value must lie on its range's grid counted from the range's start: the remainder
            // after dividing by the interval must be exactly 0, so any fraction off a step fails.
            EXPECT_EQ (std::fmod (v - range.start, range.interval), 0.0f) << parameterIds[i] << " " << v;
        }
    }
}

// The three-iterator std::equal compares a's values with b's position by position over a's length;
// two presets with every value equal fail.
TEST (FactoryPresets, DifferFromEachOther)
{
    // A copied row is a preset that shows nothing new.
    for (size_t a = 0; a < std::size (factory); ++a)
        for (size_t b = a + 1; b < std::size (factory); ++b)
            EXPECT_FALSE (std::equal (std::begin (factory[a].values), std::end (factory[a].values), std::begin (factory[b].values)))
                << factory[a].name << " and " << factory[b].name;
}
