#include "dsp/QVFReverb.h"

#include <algorithm>

namespace
{
struct ChannelTable
{
    double combDelayMs[3];
    double lfoHz[3];
    double depthMs[3];
};

constexpr ChannelTable leftTable { { 35.0, 42.0, 49.0 }, { 0.13, 0.31, 0.43 }, { 3.0, 5.0, 7.0 } };
// 51.099999999999994 is the double one step below 51.1, not 51.1 itself.
constexpr ChannelTable rightTable { { 32.9, 41.3, 51.099999999999994 }, { 0.17, 0.33, 0.41 }, { 2.7, 5.3, 8.1 } };

struct DirtRow
{
    double targetRate;
    bool reducesRate;
    double lineLevels;
    double mixLevels;
};

// Every mode writes both quantisers, so a mode sounds the same whatever was
// selected before it (a restored project sounds as it was saved).
constexpr DirtRow dirtTable[7] = {
    { 44100.0, false, 16777216.0, 16777216.0 }, // OFF
    { 16538.0, true, 4096.0, 16777216.0 },      // LOW
    { 11025.0, true, 65536.0, 16777216.0 },     // MID
    { 9000.0, true, 256.0, 16777216.0 },        // HI+
    { 44100.0, false, 16777216.0, 4096.0 },     // MPC
    { 44100.0, false, 16777216.0, 64.0 },       // C64
    { 5512.5, true, 256.0, 16777216.0 },        // WTF
};
} // namespace

QVFReverb::QVFReverb()
{
    inputHighPass.setup (BiquadRBJ::highPass, 80.0, 0.5, 0.0);
    inputLowPass.setup (BiquadRBJ::lowPass, 3800.0, 0.5, 0.0);

    dispersion.setFrequency (2500.0);

    lowShelf.setup (BiquadRBJ::lowShelf, 1000.0, 2.5, 0.0);
    highShelf.setup (BiquadRBJ::highShelf, 1000.0, 2.5, 0.0);

    mixSmoother.configure (20.0);
    preDelaySmoother.configure (20.0);

    const double allPassDelays[2] = { 5.0, 1.7 };
    for (int i = 0; i < 2; ++i)
    {
        auto& ap = allPasses[i];
        ap.setDelayMs (allPassDelays[i]);
        ap.gain = 0.2;
        ap.lowPass.setFrequency (5000.0);
        ap.detune.setLfoFrequency (0.25);
        ap.detune.depthMs = 5.0;
    }

    mixLevels = neutralLevels;
    lineLevels = 65536.0;
    dirtTargetRate = 16537.5;
    rateRatio = dirtSampleRate / 16537.5;
}

void QVFReverb::setIsLeft (bool isLeft)
{
    const ChannelTable& table = isLeft ? leftTable : rightTable;
    for (int k = 0; k < numCombs; ++k)
    {
        auto& comb = combs[k];
        comb.setDelayMs (table.combDelayMs[k]);
        comb.feedback = std::pow (0.001, comb.delayMs / comb.decayMs);
        combDetune[k].setLfoFrequency (table.lfoHz[k]);
        combDetune[k].depthMs = table.depthMs[k];
        comb.highPass.setFrequency (100.0);
        comb.lowPass.setFrequency (7500.0);
    }
}

void QVFReverb::init (double sampleRate)
{
    inputHighPass.init (sampleRate);
    inputLowPass.init (sampleRate);

    for (int k = 0; k < numCombs; ++k)
    {
        combs[k].init (sampleRate);
        combDetune[k].init (sampleRate);
    }

    dispersion.setSampleRate (sampleRate);

    lowShelf.init (sampleRate);
    highShelf.init (sampleRate);
    preDelay.init (sampleRate);
    preDelaySmoother.init (sampleRate);

    dirtSampleRate = sampleRate;
    updateRateRatio();

    mixSmoother.init (sampleRate);
    burstLength = std::max (1, (int) (sampleRate / 10.0));

    allPasses[0].init (sampleRate);
    allPasses[1].init (sampleRate);
}

void QVFReverb::clearState()
{
    clearMemory();
    holdCounter = 0.0;
    burstCounter = 0;
    burstActive = false;
}

void QVFReverb::clearMemory()
{
    for (int k = 0; k < numCombs; ++k)
    {
        combs[k].clear();
        combDetune[k].clear();
    }
    dispersion.reset();
    for (auto& ap : allPasses)
        ap.clear();

    lowShelf.reset();
    highShelf.reset();
    inputLowPass.reset();
    inputHighPass.reset();
    preDelay.clear();

    heldSample = 0.0;
    lastInput = 0.0;
}

double QVFReverb::findMemoryNotBelow (double limit) const
{
    // The small states first, then the lines, the combs (the longest tail) first.
    double m = dispersion.peak();
    for (const auto* f : { &lowShelf, &highShelf, &inputLowPass, &inputHighPass })
        for (double v : { f->x1, f->x2, f->y1, f->y2 })
            m = AudioDev::peakWith (m, v);
    for (const auto& comb : combs)
        for (double v : { comb.highPass.x1, comb.highPass.y1, comb.lowPass.x1, comb.lowPass.y1 })
            m = AudioDev::peakWith (m, v);
    for (const auto& ap : allPasses)
        for (double v : { ap.lowPass.x1, ap.lowPass.y1 })
            m = AudioDev::peakWith (m, v);
    m = AudioDev::peakWith (AudioDev::peakWith (m, heldSample), lastInput);
    if (! (m < limit))
        return m != m ? INFINITY : m;

    const AudioDev::Delay::Line* lines[] = { &combs[0], &combs[1], &combs[2], &combDetune[0], &combDetune[1],
                                             &combDetune[2], &allPasses[0], &allPasses[1], &allPasses[0].detune,
                                             &allPasses[1].detune, &preDelay };
    for (const auto* line : lines)
        if (const double found = line->findNotBelow (limit); found != 0.0)
            return found;
    return 0.0;
}

void QVFReverb::processSilence (double* io, int n)
{
    if (n <= 0)
        return;

    preDelaySmoother.skip (preDelayTarget, n);
    preDelay.skipSilence (n, preDelaySmoother.current);
    dispersion.skip (n);
    for (auto& ap : allPasses)
    {
        ap.skip (n);
        ap.detune.skipSilence (n);
    }
    for (int k = 0; k < numCombs; ++k)
    {
        combs[k].skip (n);
        combDetune[k].skipSilence (n);
    }

    // The wet path carries exact zeros: the shelves flush to +0, which the
    // blend adds like any other wet sample.
    for (int i = 0; i < n; ++i)
        reduceRate (0.0);
    constexpr double w = 0.0;
    if (mixSmoother.settledAt (mixTarget))
    {
        const double mix = mixTarget;
        for (int i = 0; i < n; ++i)
            io[i] = (1.0 - mix) * io[i] + w * mix;
        mixSmoother.skip (mixTarget, n);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const double mix = mixSmoother.next (mixTarget);
            io[i] = (1.0 - mix) * io[i] + w * mix;
        }
    }
}

void QVFReverb::setDecayTime (double ms)
{
    // Each loop falls by 60 dB in ms milliseconds; ms = 0 gives 0.001^inf = 0.
    for (auto& comb : combs)
    {
        comb.decayMs = ms;
        comb.feedback = std::pow (0.001, comb.delayMs / ms);
    }
}

void QVFReverb::setTone (double tone)
{
    const double g = (tone / 100.0) * 12.0;
    lowShelf.setGain (-g);
    highShelf.setGain (g);
}

void QVFReverb::setMix (double percent)
{
    mixTarget = percent / 100.0;
}

void QVFReverb::setPreDelay (double ms)
{
    preDelayTarget = ms;
}

void QVFReverb::setDirtMode (double mode)
{
    // Truncated toward zero; anything outside 0..6 (NaN included) is OFF.
    const int m = (mode >= 0.0 && mode < 7.0) ? (int) mode : 0;
    const DirtRow& row = dirtTable[m];
    setRateTarget (row.targetRate, row.reducesRate);
    lineLevels = row.lineLevels;
    mixLevels = row.mixLevels;
}

void QVFReverb::setRateTarget (double targetRate, bool reducesRate)
{
    dirtTargetRate = targetRate;
    dirtReducesRate = reducesRate;
    updateRateRatio();
}

void QVFReverb::updateRateRatio()
{
    // Never upsample: below the target rate the reducer passes samples through.
    rateRatio = dirtReducesRate ? std::max (1.0, dirtSampleRate / dirtTargetRate) : 1.0;
}

void QVFReverb::triggerKick()
{
    burstCounter = 0;
    burstActive = true;
}
