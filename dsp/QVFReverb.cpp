#include "dsp/QVFReverb.h"
#include "plugin/Parameters.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{
struct ChannelTable
{
    double combDelayMs[QVFReverb::numCombs];
    double lfoHz[QVFReverb::numCombs];
    double depthMs[QVFReverb::numCombs];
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
constexpr DirtRow dirtTable[] = {
    { 44100.0, false, 16777216.0, 16777216.0 }, // OFF
    { 16538.0, true, 4096.0, 16777216.0 },      // LOW
    { 11025.0, true, 65536.0, 16777216.0 },     // MID
    { 9000.0, true, 256.0, 16777216.0 },        // HI+
    { 44100.0, false, 16777216.0, 4096.0 },     // MPC
    { 44100.0, false, 16777216.0, 64.0 },       // C64
    { 5512.5, true, 256.0, 16777216.0 },        // WTF
};
constexpr int numDirtModes = (int) std::size (dirtTable);
static_assert (numDirtModes == murkcoil::parameters::numDirtTexts, "a row for each step of the dirt selector");

// Asks for the lines of a pre-delay that the next block of n frames writes
// and reads. A pre-delay's line holds a second, so its positions come round
// to memory last touched a second ago, which no cache keeps in a session of
// many instances: a short block would wait for it. The first 16 frames are
// enough, as the CPU's own prefetcher follows a run once it has seen it
// start; a delay shorter than that reads the lines it writes.
[[gnu::always_inline]] inline void prefetchNextBlock (const AudioDev::Delay::Tap& t, int n)
{
    constexpr int frames = 16;
    const int last = std::min (n, frames) - 1;
    for (const int at : { t.write, t.read })
    {
        AudioDev::Simd::prefetch (t.buffer + at);
        AudioDev::Simd::prefetch (t.buffer + std::min (at + last / 2, t.size - 1));
        AudioDev::Simd::prefetch (t.buffer + std::min (at + last, t.size - 1));
        if (t.whole < frames)
            break;
    }
}
} // namespace

QVFReverb::QVFReverb (const Kernels& k) : kernels (k)
{
    for (int j = 0; j < combLanes; ++j)
    {
        combs[j].lane().detune = &combDetune[j].lane();
        combLaneOf[j] = &combs[j].lane();
    }
    for (int j = 0; j < diffusionLanes; ++j)
        diffusionLaneOf[j] = &allPasses[j].lane();

    for (int s = 0; s < numSides; ++s)
    {
        const ChannelTable& table = s == 0 ? leftTable : rightTable;
        for (int k = 0; k < numCombs; ++k)
        {
            auto& comb = combs[combLane (s, k)];
            auto& line = combDetune[combLane (s, k)];
            comb.setLoopDelayMs (table.combDelayMs[k]);
            line.setLfoFrequency (table.lfoHz[k]);
            line.setDepthMs (table.depthMs[k]);
            comb.highPass().setFrequency (100.0);
            comb.lowPass().setFrequency (7500.0);
        }

        inputHighPass[s].setup (BiquadRBJ::highPass, 80.0, 0.5, 0.0);
        inputLowPass[s].setup (BiquadRBJ::lowPass, 3800.0, 0.5, 0.0);
        lowShelf[s].setup (BiquadRBJ::lowShelf, 1000.0, 2.5, 0.0);
        highShelf[s].setup (BiquadRBJ::highShelf, 1000.0, 2.5, 0.0);
        inputHighPass[s].attach (filterPairs[0], s);
        inputLowPass[s].attach (filterPairs[1], s);
        lowShelf[s].attach (filterPairs[2], s);
        highShelf[s].attach (filterPairs[3], s);

        dispersion[s].setFrequency (2500.0);

        Side& side = sides[s];
        side.mixSmoother.configure (20.0);
        side.preDelaySmoother.configure (20.0);
        side.noise.setSource (&random);
    }

    const double allPassDelays[numAllPasses] = { 5.0, 1.7 };
    for (int j = 0; j < diffusionLanes; ++j)
    {
        auto& ap = allPasses[j];
        ap.setDelayMs (allPassDelays[j / numSides]);
        ap.setGain (0.2);
        ap.lowPass().setFrequency (5000.0);
        ap.detune().setDepthMs (5.0);
    }
    diffusionLfo.setFrequency (0.25);
}

void QVFReverb::init (double sampleRate)
{
    // The lines start over at new positions: a sleep's frames no longer count.
    sleptFrames = 0;
    stagesAtRest = false;

    // The delays and depths never change after this, so each ring is sized
    // to what it reaches: a comb's taps come before a window's writes (no
    // comb reads a value its window writes), a detune line takes a window
    // ahead of its taps.
    for (int j = 0; j < combLanes; ++j)
    {
        combs[j].init (sampleRate, 0);
        combDetune[j].init (sampleRate, maxWindow);
    }
    for (auto& ap : allPasses)
        ap.init (sampleRate, maxWindow);
    diffusionLfo.setSampleRate (sampleRate);

    for (int s = 0; s < numSides; ++s)
    {
        inputHighPass[s].init (sampleRate);
        inputLowPass[s].init (sampleRate);
        dispersion[s].setSampleRate (sampleRate);
        lowShelf[s].init (sampleRate);
        highShelf[s].init (sampleRate);

        Side& side = sides[s];
        side.preDelay.init (sampleRate);
        side.preDelaySmoother.init (sampleRate);
        side.dirtSampleRate = sampleRate;
        side.updateRateRatio();
        side.mixSmoother.init (sampleRate);
        side.burstLength = std::max (1, (int) (sampleRate / 10.0));
    }
}

void QVFReverb::clearState()
{
    clearMemory();
    for (auto& side : sides)
    {
        side.holdCounter = 0.0;
        side.burstCounter = 0;
        side.burstActive = false;
    }
}

void QVFReverb::clearMemory()
{
    for (int j = 0; j < combLanes; ++j)
    {
        combs[j].clear();
        combDetune[j].clear();
    }
    for (auto& ap : allPasses)
        ap.clear();
    for (int s = 0; s < numSides; ++s)
    {
        dispersion[s].reset();
        lowShelf[s].reset();
        highShelf[s].reset();
        inputLowPass[s].reset();
        inputHighPass[s].reset();
        sides[s].preDelay.clear();
        sides[s].heldSample = 0.0;
        sides[s].lastInput = 0.0;
    }
}

double QVFReverb::findMemoryNotBelow (double limit) const
{
    // Side by side: the small states first, then the lines, the combs (the
    // longest tail) first.
    const auto onSide = [this, limit] (int s) {
        double m = dispersion[s].peak();
        for (const auto* f : { &lowShelf[s], &highShelf[s], &inputLowPass[s], &inputHighPass[s] })
            for (double v : { f->getX1(), f->getX2(), f->getY1(), f->getY2() })
                m = AudioDev::peakWith (m, v);
        for (int k = 0; k < numCombs; ++k)
        {
            const auto& comb = combs[combLane (s, k)];
            for (double v : { comb.highPass().x1, comb.highPass().y1, comb.lowPass().x1, comb.lowPass().y1 })
                m = AudioDev::peakWith (m, v);
        }
        for (int i = 0; i < numAllPasses; ++i)
            for (double v : { allPasses[allPassLane (s, i)].lowPass().x1, allPasses[allPassLane (s, i)].lowPass().y1 })
                m = AudioDev::peakWith (m, v);
        m = AudioDev::peakWith (AudioDev::peakWith (m, sides[s].heldSample), sides[s].lastInput);
        if (! (m < limit))
            return m != m ? INFINITY : m;

        double found = 0.0;
        const auto look = [&found, limit] (const auto& line) {
            if (found == 0.0)
                found = line.findNotBelow (limit);
        };
        for (int k = 0; k < numCombs; ++k)
            look (combs[combLane (s, k)]);
        for (int k = 0; k < numCombs; ++k)
            look (combDetune[combLane (s, k)]);
        for (int i = 0; i < numAllPasses; ++i)
            look (allPasses[allPassLane (s, i)]);
        for (int i = 0; i < numAllPasses; ++i)
            look (allPasses[allPassLane (s, i)].detune());
        look (sides[s].preDelay);
        return found;
    };
    return AudioDev::peakWith (onSide (0), onSide (1));
}

void QVFReverb::wake()
{
    if (sleptFrames != 0)
    {
        for (auto& chain : dispersion)
            chain.skip ((int) (sleptFrames & 3));
        for (auto& ap : allPasses)
        {
            ap.skipFrames (sleptFrames);
            ap.detune().skipFrames (sleptFrames);
        }
        for (int j = 0; j < combLanes; ++j)
        {
            combs[j].skipFrames (sleptFrames);
            combDetune[j].skipFrames (sleptFrames);
        }
        sleptFrames = 0;
    }
    for (auto& ap : allPasses)
        ap.detune().wake();
    for (auto& line : combDetune)
        line.wake();
}

void QVFReverb::moveSilentClocks (long long frames)
{
    if (frames <= 0)
        return;
    // Every detune LFO's first n - 1 steps side by side: the comb lines',
    // then the one of the diffusion.
    SineLfo* lfos[combLanes + 1];
    for (int j = 0; j < combLanes; ++j)
        lfos[j] = &combDetune[j].lfo();
    lfos[combLanes] = &diffusionLfo;
    // In steps an int holds; each is exact, so their sum is the whole run's.
    for (long long rest = frames - 1; rest > 0;)
    {
        const int n = (int) std::min<long long> (rest, 1 << 20);
        SineLfo::stepMany (lfos, n);
        rest -= n;
    }
    // The last step through the lines, which keep the phase their tap takes.
    const double diffusionPhase = diffusionLfo.getPhase();
    diffusionLfo.step();
    for (auto& ap : allPasses)
        ap.detune().skipSilenceAt (diffusionPhase);
    for (auto& line : combDetune)
        line.skipSilence (1, true);
}

void QVFReverb::processSilence (double* l, double* r, int n)
{
    if (n <= 0)
        return;
    stagesAtRest = false;
    // The lines' positions only count the frames: wake() moves them on
    // once, whatever the sleep's length (their memories hold zeros).
    sleptFrames += n;
    sides[0].processSilence (kernels, l, n);
    sides[1].processSilence (kernels, r, n);
}

void QVFReverb::Side::processSilence (const Kernels& k, double* io, int n)
{
    preDelaySmoother.skip (preDelayTarget, n);
    preDelay.skipSilence (n, preDelaySmoother.getCurrent());
    // The wet path carries exact zeros: the shelves flush to +0, which the
    // blend adds like any other wet sample. At ratio 1 the rate reducer's
    // state stops changing after two silent frames.
    const int reducerSteps = rateRatio == 1.0 && holdCounter == 2.0 ? std::min (n, 2) : n;
    for (int i = 0; i < reducerSteps; ++i)
        reduceRate (0.0);
    constexpr double w = 0.0;
    if (io == nullptr)
        mixSmoother.skip (mixTarget, n);
    else if (mixSmoother.settledAt (mixTarget))
    {
        const double mix = mixTarget;
        k.blendDry (io, n, 1.0 - mix, w * mix);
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
    for (auto& comb : combs)
        comb.setDecayMs (ms);
}

void QVFReverb::setTone (double tone)
{
    const double g = (tone / 100.0) * 12.0;
    for (int s = 0; s < numSides; ++s)
    {
        lowShelf[s].setGain (-g);
        highShelf[s].setGain (g);
    }
}

void QVFReverb::setMix (double percent)
{
    stagesAtRest = false;
    for (auto& side : sides)
        side.mixTarget = percent / 100.0;
}

void QVFReverb::setPreDelay (double ms)
{
    stagesAtRest = false;
    for (auto& side : sides)
        side.preDelayTarget = ms;
}

void QVFReverb::setDirtMode (double mode)
{
    // Truncated toward zero; anything outside the table (NaN included) is OFF.
    const int m = (mode >= 0.0 && mode < (double) numDirtModes) ? (int) mode : 0;
    const DirtRow& row = dirtTable[m];
    for (auto& side : sides)
    {
        side.dirtTargetRate = row.targetRate;
        side.dirtReducesRate = row.reducesRate;
        side.updateRateRatio();
        side.lineLevels = row.lineLevels;
        side.mixLevels = row.mixLevels;
    }
}

void QVFReverb::Side::updateRateRatio()
{
    // Never upsample: below the target rate the reducer passes samples through.
    rateRatio = dirtReducesRate ? std::max (1.0, dirtSampleRate / dirtTargetRate) : 1.0;
}

void QVFReverb::triggerKick()
{
    for (auto& side : sides)
    {
        side.burstCounter = 0;
        side.burstActive = true;
    }
}

bool QVFReverb::combsAhead (int n) const
{
    for (int j = 0; j < combLanes; ++j)
        if (combs[j].tap().whole < n || ! combDetune[j].reachesWithin (n))
            return false;
    return true;
}

void QVFReverb::combLfos (SineLfo* (&lfos)[combLanes])
{
    for (int j = 0; j < combLanes; ++j)
        lfos[j] = &combDetune[j].lfo();
}

void QVFReverb::tapCombs (double* sines, double* lineOutputs, double* scratch, int n)
{
    SineLfo* lfos[combLanes];
    combLfos (lfos);
    SineLfo::fillMany (lfos, sines, n, kernels);
    kernels.combTaps (combLaneOf, sines, lineOutputs, scratch, n);
}

void QVFReverb::takeOutput (double* l, double* r, int n, const double* lineOutputs, int stride, double* chain,
                            double* wetL, double* wetR, double* scratch)
{
    double* const wets[numSides] = { wetL, wetR };
    for (int s = 0; s < numSides; ++s)
    {
        const double* o = lineOutputs + combLane (s, 0) * stride;
        const double* lines[numCombs] = { o, o + stride, o + 2 * stride };
        quantizeMix (kernels, lines, wets[s], n, sides[s].lineLevels, sides[s].mixLevels);
    }
    processStages (l, r, chain, wetL, wetR, n, scratch);
}

void QVFReverb::feed (double* chain, int n, double* sines, double* spreadL, double* spreadR, double* scratch)
{
    DispersionChain::processPairGroups (dispersion[0], dispersion[1], chain, n, kernels.allPassGroups, spreadL,
                                        spreadR);
    double* const io[numSides] = { spreadL, spreadR };
    diffuse (io, n, sines, scratch);
    const double* const inputs[numSides] = { spreadL, spreadR };
    kernels.combFeedback (combLaneOf, inputs, n);
}

void QVFReverb::diffuse (double* const (&io)[numSides], int n, double* sines, double* scratch)
{
    diffusionLfo.fill (sines, n, kernels);
    bool sideBySide = true;
    for (const auto& ap : allPasses)
        sideBySide = sideBySide && ap.tap().whole >= 1 && ap.detune().reachesWithin (n);
    if (! sideBySide)
    {
        // Rates under about 600 Hz, where the shorter all-pass is under a
        // frame: each side's all-passes in turn.
        for (int s = 0; s < numSides; ++s)
            for (int i = 0; i < numAllPasses; ++i)
                allPasses[allPassLane (s, i)].processBlock (io[s], sines, n);
        return;
    }
    const double* const laneSines[diffusionLanes] = { sines, sines, sines, sines };
    kernels.diffusion (diffusionLaneOf, laneSines, io, scratch, n);
}

void QVFReverb::delayTapBlock (AudioDev::Delay::Tap& t, const Kernels& k, const double* x, double* y, int n)
{
    if (t.whole == 0 && n > 0)
    {
        // Each output reads the input one frame before: a block at a time.
        k.zeroDelayBlock (t.buffer, t.size, t.write, t.fraction, t.oneMinusFraction, x, y, n);
        t.read = t.write;
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const double v = t.get (x[i]);
        t.buffer[(std::size_t) t.write] = x[i];
        t.advance();
        y[i] = v;
    }
}

void QVFReverb::Output::reduceBlock (double* w, int n)
{
    if (ratio == 1.0 && counter == 2.0 && n > 0)
    {
        // Ratio 1 in its steady state: every frame takes the branch, the
        // count stays at 2 and the held value blends this and the last input.
        const double frac = ratio - std::trunc (ratio), rest = 1.0 - frac;
        const double newLast = w[n - 1];
        kernels->reduceAtRatioOne (w, n, frac, rest, last);
        held = w[n - 1];
        last = newLast;
        return;
    }
    // reduceRate() with its state in locals: a store to w may not be assumed
    // to leave the members alone, which would send the count through memory.
    double c = counter, h = held, l = last;
    for (int i = 0; i < n; ++i)
        w[i] = reduceRate (w[i], ratio, c, h, l);
    counter = c, held = h, last = l;
}

void QVFReverb::processStages (double* l, double* r, double* chain, double* wetL, double* wetR, int n,
                               double* scratch)
{
    if (n <= 0)
        return;
    AudioDev::Simd::Recursions rc;
    rc.inputHighPass = &filterPairs[0], rc.inputLowPass = &filterPairs[1];
    rc.lowShelf = &filterPairs[2], rc.highShelf = &filterPairs[3];
    rc.chain = chain;
    rc.wetL = wetL, rc.wetR = wetR, rc.ioL = l, rc.ioR = r;
    double* const ys[numSides] = { scratch, scratch + n };
    rc.inL = ys[0], rc.inR = ys[1];
    const double* const xs[numSides] = { l, r };
    double* const ws[numSides] = { wetL, wetR };
    if (stagesAtRest && ! kickSounds())
    {
        // Both pre-delays resting on their taps and both mixes arrived: the
        // smoothers would only store what they hold.
        for (int s = 0; s < numSides; ++s)
        {
            Side& side = sides[s];
            AudioDev::Delay::Tap t = side.preDelay.tap();
            delayTapBlock (t, kernels, xs[s], ys[s], n);
            side.preDelay.setTap (t);
            prefetchNextBlock (t, n);
            Output o (side, kernels);
            o.reduceBlock (ws[s], n);
            o.storeReducer (side);
            rc.settledMix[s] = side.mixTarget;
        }
        kernels.recursions (rc, n);
        return;
    }

    Input ia (sides[0], kernels), ib (sides[1], kernels);
    // The pre-delays draw no noise: a settled one runs a block at a time,
    // moving ones frame by frame, side by side so that their smoothers'
    // recursions overlap.
    const bool settledA = ia.settle(), settledB = ib.settle();
    if (settledA)
        ia.delayBlock (l, ys[0], n);
    if (settledB)
        ib.delayBlock (r, ys[1], n);
    if (! settledA && ! settledB)
        for (int i = 0; i < n; ++i)
        {
            ys[0][i] = ia.delayStep (l[i]);
            ys[1][i] = ib.delayStep (r[i]);
        }
    else if (! settledA || ! settledB)
    {
        Input& in = settledA ? ib : ia;
        const double* x = settledA ? r : l;
        double* y = settledA ? ys[1] : ys[0];
        for (int i = 0; i < n; ++i)
            y[i] = in.delayStep (x[i]);
    }
    if (kickSounds())
        addBursts (ys[0], ys[1], n, scratch + 2 * n);

    Output oa (sides[0], kernels), ob (sides[1], kernels);
    oa.reduceBlock (wetL, n);
    ob.reduceBlock (wetR, n);
    if (oa.settle() && ob.settle())
    {
        rc.settledMix[0] = oa.settledMix;
        rc.settledMix[1] = ob.settledMix;
    }
    else
    {
        double* mixA = scratch + 2 * n;
        double* mixB = scratch + 3 * n;
        // The two smoothers side by side, so their recursions overlap.
        for (int i = 0; i < n; ++i)
        {
            mixA[i] = oa.mixer.next (oa.target);
            mixB[i] = ob.mixer.next (ob.target);
        }
        rc.mixL = mixA, rc.mixR = mixB;
    }

    kernels.recursions (rc, n);

    ia.store (sides[0]);
    ib.store (sides[1]);
    prefetchNextBlock (ia.t, n);
    prefetchNextBlock (ib.t, n);
    oa.store (sides[0]);
    ob.store (sides[1]);
    // Once both have settled, the next blocks can take the short way
    // (until a setting moves).
    stagesAtRest = settledA && settledB && rc.mixL == nullptr;
}

void QVFReverb::addBursts (double* yl, double* yr, int n, double* scratch)
{
    // The noise rows as drawn frame by frame, left before right, from the
    // shared generator (its state in a local for the loop, not in memory);
    // the arithmetic after the draws, side by side.
    double* const ys[numSides] = { yl, yr };
    double* const sums[numSides] = { scratch, scratch + n };
    int frames[numSides] {};
    for (int s = 0; s < numSides; ++s)
        frames[s] = sides[s].burstActive ? std::min (n, sides[s].burstLength - sides[s].burstCounter) : 0;
    AudioDev::Noise::Random rng = random;
    for (int i = 0; i < std::max (frames[0], frames[1]); ++i)
    {
        if (i < frames[0])
            sums[0][i] = sides[0].noise.rowSum (rng);
        if (i < frames[1])
            sums[1][i] = sides[1].noise.rowSum (rng);
    }
    random = rng;
    for (int s = 0; s < numSides; ++s)
    {
        Side& side = sides[s];
        kernels.addBurst (ys[s], sums[s], frames[s], side.burstCounter, (double) side.burstLength);
        side.burstCounter += frames[s];
        if (side.burstActive && side.burstCounter >= side.burstLength)
        {
            side.burstCounter = 0;
            side.burstActive = false;
        }
    }
}
