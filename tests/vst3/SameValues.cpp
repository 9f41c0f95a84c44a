// The LV2 build against the VST3 build, both in JUCE's hosting in this one
// process: the same input in 512-frame blocks, and before given blocks the
// six parameters set to the same real values, through the LV2's control
// ports (JUCE's LV2 host writes a changed parameter's port at the top of the
// next block) and through VST3 normalised values (JUCE's VST3 host sends a
// changed value at offset 0 of the next block). The outputs must agree bit
// for bit.
//
// The kick's noise burst is seeded from the clock in every instance, so two
// instances never sound the same kick: from the kick to the end of the
// silence after it the outputs may differ; once both have gone to sleep in
// that silence (memories cleared) they must agree bit for bit again.
//
//   murkcoil_juce_plugin_host same-values VST3_BUNDLE LV2_BUNDLE

#include "HostChecks.h"
#include "HostFacts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <map>
#include <vector>

namespace
{
using namespace hostfacts;

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int numBlocks = 760;

// Input plays in these blocks, silence elsewhere.
bool inputPlays (int b)
{
    return b < 200 || b >= 600;
}

// The kick is pressed in this block and released 3 blocks later.
constexpr int kickBlock = 300;
// The first block after the kick's silence: both instances must agree from here.
constexpr int agreeAgain = 600;

struct Change { int block; mp::Index param; float real; };

// Every dirt step, each other parameter moved several times, also within a
// glide; changes of several parameters in one block.
const std::vector<Change> schedule = {
    { 0, mp::time, 1800 },     { 0, mp::tone, -30 },       { 0, mp::mix, 60 },          { 0, mp::predelay, 40 },
    { 0, mp::dirt, 0 },        { 0, mp::kick, 0 },         { 20, mp::dirt, 1 },         { 40, mp::dirt, 2 },
    { 40, mp::tone, 45 },      { 41, mp::tone, 44 },       { 60, mp::dirt, 3 },         { 60, mp::mix, 100 },
    { 80, mp::dirt, 4 },       { 80, mp::time, 900 },      { 80, mp::predelay, 0 },     { 100, mp::dirt, 5 },
    { 101, mp::predelay, 333 }, { 120, mp::dirt, 6 },      { 120, mp::tone, -100 },     { 140, mp::dirt, 0 },
    { 140, mp::mix, 35 },      { 140, mp::time, 4000 },    { 160, mp::predelay, 1000 }, { 161, mp::time, 5000 },
    { 180, mp::tone, 100 },    { 180, mp::dirt, 2 },
    // Before the kick: a short tail and the dry path only at first.
    { 200, mp::time, 0 },      { 200, mp::predelay, 0 },   { 200, mp::dirt, 0 },        { 200, mp::mix, 0 },
    { 250, mp::mix, 80 },      { kickBlock, mp::kick, 1 }, { kickBlock + 3, mp::kick, 0 },
    { agreeAgain, mp::time, 2500 }, { agreeAgain, mp::dirt, 4 }, { 620, mp::tone, 20 }, { 620, mp::predelay, 500 },
    { 650, mp::dirt, 6 },      { 650, mp::mix, 100 },      { 700, mp::dirt, 1 },        { 700, mp::time, 1 },
};

// The normalised value that JUCE's LV2 host turns (a NormalisableRange over
// the port's range) into the port value nearest REAL. That is REAL itself
// or a float beside it; the plug-in takes a port's value to the nearest
// whole number, as it does every host's value, so REAL is what it runs with.
bool lv2Normalised (float lo, float hi, float real, float& out)
{
    const juce::NormalisableRange<float> range (lo, hi);
    out = (real - lo) / (hi - lo);
    for (float f = out, n = 0; n < 8; ++n)
    {
        const float got = range.convertFrom0to1 (f);
        if (got == real)
        {
            out = f;
            break;
        }
        f = std::nextafter (f, got < real ? 2.0f : -1.0f);
    }
    return std::round (range.convertFrom0to1 (out)) == real;
}

std::unique_ptr<juce::AudioPluginInstance> instance (juce::AudioPluginFormat& format, const juce::String& identifier)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, identifier);
    check (found.size() == 1, format.getName() + " finds the plug-in");
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto p = format.createInstanceFromDescription (*found[0], rate, block, error);
    check (p != nullptr, format.getName() + " instance " + error);
    if (p != nullptr)
    {
        p->setPlayConfigDetails (2, 2, rate, block);
        p->prepareToPlay (rate, block);
    }
    return p;
}

float energy (const std::vector<float>& v, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to && i < v.size(); ++i)
        e += (double) v[i] * v[i];
    return (float) e;
}

// The first interleaved sample at or after FROM where the two differ, or the length.
size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (a[i] != b[i]) // bit for bit: -0 and +0 are the only equal pair that could hide
            return i;
    return to;
}
} // namespace

int runSameValues (const juce::File& vst3Bundle, const juce::File& lv2Bundle)
{
    juce::VST3PluginFormat vst3Format;
    auto lv2Format = makeFormat (false, lv2Bundle);
    auto vst3 = instance (vst3Format, vst3Bundle.getFullPathName());
    auto lv2 = instance (*lv2Format, pluginIdentifier (*lv2Format, false, lv2Bundle));
    if (vst3 == nullptr || lv2 == nullptr)
        return 1;
    checkLoadedFrom (vst3Bundle, "MurkCoil.so");
    checkLoadedFrom (lv2Bundle, "libMurkCoil.so");
    for (int i = 0; i < numParams; ++i)
        check (vst3->getParameters()[i]->getName (64) == params[i].name && lv2->getParameters()[i]->getName (64) == params[i].name,
               juce::String ("parameter ") + juce::String (i) + " is " + params[i].name + " in both");

    // The normalised value each host is given for each change; the VST3's
    // must map to the real value by the plug-in's own arithmetic.
    std::map<int, std::vector<std::pair<int, std::pair<float, float>>>> byBlock;
    bool exact = true;
    for (const auto& c : schedule)
    {
        const auto& p = params[c.param];
        const float vst3Value = (c.real - p.start) / (p.end - p.start);
        float lv2Value = 0.0f;
        if (! lv2Normalised (p.start, p.end, c.real, lv2Value) || snappedReal (p, vst3Value) != c.real)
        {
            exact = false;
            std::cout << "     no exact value for " << p.name << " = " << c.real << std::endl;
        }
        byBlock[c.block].push_back ({ (int) c.param, { vst3Value, lv2Value } });
    }
    check (exact, "each scheduled value reaches both plug-ins as the same real value");

    juce::AudioBuffer<float> a (2, block), b (2, block);
    juce::MidiBuffer midi;
    std::vector<float> outA, outB;
    outA.reserve ((size_t) numBlocks * block * 2);
    outB.reserve ((size_t) numBlocks * block * 2);
    juce::StringArray shownWrong;
    for (int n = 0; n < numBlocks; ++n)
    {
        if (const auto it = byBlock.find (n); it != byBlock.end())
        {
            for (const auto& [index, values] : it->second)
            {
                vst3->getParameters()[index]->setValue (values.first);
                lv2->getParameters()[index]->setValue (values.second);
            }
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const float x = inputPlays (n) ? inputSample ((long) n * block + i, c) : 0.0f;
                a.setSample (c, i, x);
                b.setSample (c, i, x);
            }
        vst3->processBlock (a, midi);
        lv2->processBlock (b, midi);
        for (int i = 0; i < block; ++i)
            for (int c = 0; c < 2; ++c)
            {
                outA.push_back (a.getSample (c, i));
                outB.push_back (b.getSample (c, i));
            }
        // What the VST3 plug-in shows is its own reading of the value it was sent.
        if (const auto it = byBlock.find (n); it != byBlock.end())
            for (const auto& [index, values] : it->second)
                if (vst3->getParameters()[index]->getCurrentValueAsText() != juce::String (expectedText (params[index], values.first)))
                    shownWrong.add (juce::String (params[index].name) + " at block " + juce::String (n));
    }
    check (shownWrong.isEmpty(), "the VST3 shows every value it was sent " + shownWrong.joinIntoString (", "));
    vst3->releaseResources();
    lv2->releaseResources();

    const size_t kickAt = (size_t) kickBlock * block * 2, againAt = (size_t) agreeAgain * block * 2, end = outA.size();
    const float total = energy (outA, 0, end);
    // The kick into a silent tank: its noise leaves the dispersion and the combs a few blocks on.
    const float kickA = energy (outA, kickAt, againAt), kickB = energy (outB, kickAt, againAt);
    check (total > 1.0f && kickA > 1.0e-3f && kickB > 1.0e-3f,
           "audible output, the kick sounds in both (energy " + juce::String (total) + "; after the kick "
               + juce::String (kickA) + ", " + juce::String (kickB) + ")");
    const auto describe = [&] (size_t at, size_t to) {
        if (at == to)
            return juce::String ("identical");
        return "first difference at frame " + juce::String ((int) (at / 2)) + " (block " + juce::String ((int) (at / 2 / block)) + "): "
               + juce::String (outA[at], 9) + " vs " + juce::String (outB[at], 9);
    };
    const auto before = firstDifference (outA, outB, 0, kickAt);
    check (before == kickAt, "blocks 0.." + juce::String (kickBlock - 1) + " through every change up to the kick: " + describe (before, kickAt));
    // Where the two agree again in the silence after the kick, for the log.
    size_t settled = againAt;
    while (settled > kickAt && outA[settled - 1] == outB[settled - 1])
        --settled;
    std::cout << "     after the kick the outputs agree again from frame " << settled / 2 << " (block " << settled / 2 / block << ")" << std::endl;
    const auto after = firstDifference (outA, outB, againAt, end);
    check (after == end, "blocks " + juce::String (agreeAgain) + ".." + juce::String (numBlocks - 1) + " after the kick's silence: " + describe (after, end));

    std::cout << (failures == 0 ? "all checks passed" : "checks failed: " + std::to_string (failures)) << std::endl;
    return failures == 0 ? 0 : 1;
}
