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
} // namespace

QVFReverb::QVFReverb()
{
    // Each comb's lane runs on into its detune line's.
    for (int k = 0; k < numCombs; ++k)
        combs[k].lane().detune = &combDetune[k].lane();

    inputHighPass.setup (BiquadRBJ::highPass, 80.0, 0.5, 0.0);
    inputLowPass.setup (BiquadRBJ::lowPass, 3800.0, 0.5, 0.0);

    dispersion.setFrequency (2500.0);

    lowShelf.setup (BiquadRBJ::lowShelf, 1000.0, 2.5, 0.0);
    highShelf.setup (BiquadRBJ::highShelf, 1000.0, 2.5, 0.0);

    mixSmoother.configure (20.0);
    preDelaySmoother.configure (20.0);

    const double allPassDelays[numAllPasses] = { 5.0, 1.7 };
    for (int i = 0; i < numAllPasses; ++i)
    {
        auto& ap = allPasses[i];
        ap.setDelayMs (allPassDelays[i]);
        ap.setGain (0.2);
        ap.lowPass().setFrequency (5000.0);
        ap.detune().setLfoFrequency (0.25);
        ap.detune().setDepthMs (5.0);
    }

    mixLevels = neutralLevels;
    lineLevels = 65536.0;
    dirtTargetRate = 16537.5;
    rateRatio = dirtSampleRate / 16537.5;
}

void QVFReverb::attachFilters (AudioDev::Simd::BiquadPair* pairs, int lane)
{
    inputHighPass.attach (pairs[0], lane);
    inputLowPass.attach (pairs[1], lane);
    lowShelf.attach (pairs[2], lane);
    highShelf.attach (pairs[3], lane);
}

void QVFReverb::setIsLeft (bool isLeft)
{
    const ChannelTable& table = isLeft ? leftTable : rightTable;
    for (int k = 0; k < numCombs; ++k)
    {
        auto& comb = combs[k];
        comb.setLoopDelayMs (table.combDelayMs[k]);
        combDetune[k].setLfoFrequency (table.lfoHz[k]);
        combDetune[k].setDepthMs (table.depthMs[k]);
        comb.highPass().setFrequency (100.0);
        comb.lowPass().setFrequency (7500.0);
    }
}

void QVFReverb::init (double sampleRate)
{
    // The lines start over at new positions: a sleep's frames no longer count.
    sleptFrames = 0;
    stagesAtRest = false;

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
        for (double v : { f->getX1(), f->getX2(), f->getY1(), f->getY2() })
            m = AudioDev::peakWith (m, v);
    for (const auto& comb : combs)
        for (double v : { comb.highPass().x1, comb.highPass().y1, comb.lowPass().x1, comb.lowPass().y1 })
            m = AudioDev::peakWith (m, v);
    for (const auto& ap : allPasses)
        for (double v : { ap.lowPass().x1, ap.lowPass().y1 })
            m = AudioDev::peakWith (m, v);
    m = AudioDev::peakWith (AudioDev::peakWith (m, heldSample), lastInput);
    if (! (m < limit))
        return m != m ? INFINITY : m;

    double found = 0.0;
    const auto look = [&found, limit] (const auto& line) {
        if (found == 0.0)
            found = line.findNotBelow (limit);
    };
    for (const auto& comb : combs)
        look (comb);
    for (const auto& line : combDetune)
        look (line);
    for (const auto& ap : allPasses)
        look (ap);
    for (const auto& ap : allPasses)
        look (ap.detune());
    look (preDelay);
    return found;
}

void QVFReverb::wake()
{
    if (sleptFrames != 0)
    {
        dispersion.skip ((int) (sleptFrames & 3));
        for (auto& ap : allPasses)
        {
            ap.skipFrames (sleptFrames);
            ap.detune().skipFrames (sleptFrames);
        }
        for (int k = 0; k < numCombs; ++k)
        {
            combs[k].skipFrames (sleptFrames);
            combDetune[k].skipFrames (sleptFrames);
        }
        sleptFrames = 0;
    }
    for (auto& ap : allPasses)
        ap.detune().wake();
    for (auto& line : combDetune)
        line.wake();
}

void QVFReverb::moveSilentClocks (QVFReverb& a, QVFReverb& b, long long frames)
{
    if (frames <= 0)
        return;
    // Every detune LFO's first n - 1 steps side by side: the comb lines',
    // then the all-passes' (a's, then b's), whose first serves all of them
    // in one run when they are in step, as awake.
    constexpr int combs = AudioDev::Simd::combLanes, all = combs + AudioDev::Simd::diffusionLanes;
    SineLfo* combLfosOf[combs];
    combLfos (a, b, combLfosOf);
    SineLfo* lfos[all];
    std::copy (std::begin (combLfosOf), std::end (combLfosOf), lfos);
    for (int j = 0; j < AudioDev::Simd::diffusionLanes; ++j)
        lfos[combs + j] = &(j < numAllPasses ? a : b).allPasses[j % numAllPasses].detune().lfo();
    SineLfo& diffusion = *lfos[combs];
    const bool shared = diffusionInStep (a, b);
    // In steps an int holds; each is exact, so their sum is the whole run's.
    for (long long rest = frames - 1; rest > 0;)
    {
        const int n = (int) std::min<long long> (rest, 1 << 20);
        if (shared)
        {
            SineLfo* runs[combs + 1];
            std::copy (lfos, lfos + combs + 1, runs);
            SineLfo::stepMany (runs, n);
            for (int j = combs + 1; j < all; ++j)
                lfos[j]->follow (diffusion);
        }
        else
            SineLfo::stepMany (lfos, n);
        rest -= n;
    }
    // The last step through the lines, which keep the phase their tap takes.
    for (auto* c : { &a, &b })
    {
        for (auto& ap : c->allPasses)
            ap.detune().skipSilence (1, true);
        for (auto& line : c->combDetune)
            line.skipSilence (1, true);
    }
}

void QVFReverb::processSilencePair (QVFReverb& a, double* ioA, QVFReverb& b, double* ioB, int n)
{
    a.processSilence (ioA, n);
    b.processSilence (ioB, n);
}

void QVFReverb::processSilence (double* io, int n)
{
    if (n <= 0)
        return;
    stagesAtRest = false;

    preDelaySmoother.skip (preDelayTarget, n);
    preDelay.skipSilence (n, preDelaySmoother.getCurrent());
    // The other lines' positions only count the frames: wake() moves them on
    // once, whatever the sleep's length (their memories hold zeros).
    sleptFrames += n;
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
        kernels->blendDry (io, n, 1.0 - mix, w * mix);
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
    lowShelf.setGain (-g);
    highShelf.setGain (g);
}

void QVFReverb::setMix (double percent)
{
    stagesAtRest = false;
    mixTarget = percent / 100.0;
}

void QVFReverb::setPreDelay (double ms)
{
    stagesAtRest = false;
    preDelayTarget = ms;
}

void QVFReverb::setDirtMode (double mode)
{
    // Truncated toward zero; anything outside the table (NaN included) is OFF.
    const int m = (mode >= 0.0 && mode < (double) numDirtModes) ? (int) mode : 0;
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

void QVFReverb::Input::delayBlock (const double* x, double* y, int n)
{
    delayTapBlock (t, *kernels, x, y, n);
}

void QVFReverb::delayTapBlock (AudioDev::Delay::Tap& t, const AudioDev::Simd::Kernels& k, const double* x, double* y,
                               int n)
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


void QVFReverb::processStagesPair (QVFReverb& a, QVFReverb& b, const Stages& s, int n, double* scratch)
{
    if (n <= 0)
        return;
    // Both channels' filters share their pairs (see attachFilters()).
    AudioDev::Simd::Recursions r;
    r.inputHighPass = &a.inputHighPass.pair(), r.inputLowPass = &a.inputLowPass.pair();
    r.lowShelf = &a.lowShelf.pair(), r.highShelf = &a.highShelf.pair();
    r.chain = s.chain;
    r.wetL = s.wetA, r.wetR = s.wetB, r.ioL = s.ioA, r.ioR = s.ioB;
    double* const ya = scratch;
    double* const yb = scratch + n;
    r.inL = ya, r.inR = yb;
    if (a.stagesAtRest && b.stagesAtRest && ! a.burstActive && ! b.burstActive)
    {
        // Both pre-delays resting on their taps and both mixes arrived: the
        // smoothers would only store what they hold.
        double* const ys[2] = { ya, yb };
        const double* const xs[2] = { s.inA, s.inB };
        double* const ws[2] = { s.wetA, s.wetB };
        QVFReverb* const channels[2] = { &a, &b };
        for (int c = 0; c < 2; ++c)
        {
            QVFReverb& q = *channels[c];
            AudioDev::Delay::Tap t = q.preDelay.tap();
            delayTapBlock (t, *q.kernels, xs[c], ys[c], n);
            q.preDelay.setTap (t);
            Output o (q);
            o.reduceBlock (ws[c], n);
            q.holdCounter = o.counter, q.heldSample = o.held, q.lastInput = o.last;
            r.settledMix[c] = q.mixTarget;
        }
        a.kernels->recursions (r, n);
        return;
    }

    Input ia (a), ib (b);
    // The pre-delays draw no noise: a settled one runs a block at a time,
    // moving ones frame by frame, side by side so that their smoothers'
    // recursions overlap.
    const bool settledA = ia.settle(), settledB = ib.settle();
    if (settledA)
        ia.delayBlock (s.inA, ya, n);
    if (settledB)
        ib.delayBlock (s.inB, yb, n);
    if (! settledA && ! settledB)
        for (int i = 0; i < n; ++i)
        {
            ya[i] = ia.delayStep (s.inA[i]);
            yb[i] = ib.delayStep (s.inB[i]);
        }
    else if (! settledA || ! settledB)
    {
        Input& in = settledA ? ib : ia;
        const double* x = settledA ? s.inB : s.inA;
        double* y = settledA ? yb : ya;
        for (int i = 0; i < n; ++i)
            y[i] = in.delayStep (x[i]);
    }
    if (a.burstActive || b.burstActive)
        addBurstsPair (a, ya, b, yb, n, scratch + 2 * n);

    Output oa (a), ob (b);
    oa.reduceBlock (s.wetA, n);
    ob.reduceBlock (s.wetB, n);
    if (oa.settle() && ob.settle())
    {
        r.settledMix[0] = oa.settledMix;
        r.settledMix[1] = ob.settledMix;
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
        r.mixL = mixA, r.mixR = mixB;
    }

    a.kernels->recursions (r, n);

    ia.store (a);
    ib.store (b);
    oa.store (a);
    ob.store (b);
    // Once both have settled, the next blocks can take the short way
    // (until a setting moves).
    a.stagesAtRest = settledA && r.mixL == nullptr;
    b.stagesAtRest = settledB && r.mixL == nullptr;
}

void QVFReverb::addBurstsPair (QVFReverb& a, double* ya, QVFReverb& b, double* yb, int n, double* scratch)
{
    // The noise rows as drawn frame by frame, left before right, from the
    // shared generator; the arithmetic after the draws, channel by channel.
    QVFReverb* const channels[2] = { &a, &b };
    double* const ys[2] = { ya, yb };
    double* const sums[2] = { scratch, scratch + n };
    int frames[2] {};
    for (int c = 0; c < 2; ++c)
        frames[c] = channels[c]->burstActive ? std::min (n, channels[c]->burstLength - channels[c]->burstCounter) : 0;
    using AudioDev::Noise::Random;
    const auto drawRows = [&] (Random& rngA, Random& rngB) __attribute__ ((always_inline)) {
        for (int i = 0; i < std::max (frames[0], frames[1]); ++i)
        {
            if (i < frames[0])
                sums[0][i] = a.noise.rowSum (rngA);
            if (i < frames[1])
                sums[1][i] = b.noise.rowSum (rngB);
        }
    };
    auto& shared = a.noise.generator();
    if (&shared == &b.noise.generator())
    {
        // The generator's state in a local for the loop, not in memory.
        Random rng = shared;
        drawRows (rng, rng);
        shared = rng;
    }
    else
        drawRows (a.noise.generator(), b.noise.generator());
    for (int c = 0; c < 2; ++c)
    {
        QVFReverb& q = *channels[c];
        a.kernels->addBurst (ys[c], sums[c], frames[c], q.burstCounter, (double) q.burstLength);
        q.burstCounter += frames[c];
        if (q.burstActive && q.burstCounter >= q.burstLength)
        {
            q.burstCounter = 0;
            q.burstActive = false;
        }
    }
}

bool QVFReverb::combsAhead (const QVFReverb& a, const QVFReverb& b, int n)
{
    for (const auto* c : { &a, &b })
        for (int k = 0; k < numCombs; ++k)
            if (c->combs[k].tap().whole < n || ! c->combDetune[k].reachesWithin (n))
                return false;
    return true;
}

QVFReverb::PairLanes::PairLanes (QVFReverb& a, QVFReverb& b)
{
    QVFReverb* channels[2] = { &a, &b };
    for (int j = 0; j < AudioDev::Simd::combLanes; ++j)
        combs[j] = &channels[j / numCombs]->combs[j % numCombs].lane();
    for (int j = 0; j < AudioDev::Simd::diffusionLanes; ++j)
        diffusion[j] = &channels[j % 2]->allPasses[j / 2].lane();
}

void QVFReverb::feedCombs (QVFReverb& a, double* sa, QVFReverb& b, double* sb, int n, const double* diffusionSines,
                           const double* rows, int stride, double* scratch, const PairLanes& lanes)
{
    processAllPassPair (a, sa, b, sb, n, diffusionSines, Scratch (scratch, n).diffusion(), lanes);
    const double* const inputs[2] = { sa, sb };
    a.kernels->combFeedback (lanes.combs, inputs, rows, stride, n);
}
