#include "dsp/AudioDevEffect.h"
#include "dsp/simd/Pair.h"

#include <algorithm>
#include <cmath>

AudioDevEffect::AudioDevEffect()
{
    left.setIsLeft (true);
    right.setIsLeft (false);
    left.noise.setSource (&random);
    right.noise.setSource (&random);
}

namespace
{
bool isSilent (const double* l, const double* r, int n)
{
    // -0 counts as silence: it leaves the same zeros in every memory. So the
    // bits but the sign's are ORed together; a NaN has some of those set.
    using namespace AudioDev::Simd;
    PairBits bits {};
    int i = 0;
    for (; i + 2 <= n; i += 2)
        bits |= ((PairBits) loadPair (l + i) | (PairBits) loadPair (r + i)) << 1;
    bool loud = (bits[0] | bits[1]) != 0;
    for (; i < n; ++i)
        loud = loud | (l[i] != 0.0) | (r[i] != 0.0);
    return ! loud;
}
} // namespace

void AudioDevEffect::init (double newSampleRate)
{
    sampleRate = newSampleRate;
    dispersionKernel = AudioDev::Simd::activeKernels.allPassGroups;
    left.init (sampleRate);
    right.init (sampleRate);
    stayAwake();
}

void AudioDevEffect::setSleepEnabled (bool enabled)
{
    sleepEnabled = enabled;
    if (! enabled)
        stayAwake();
}

void AudioDevEffect::stayAwake()
{
    // Asleep, the memories are all zero: a valid state to carry on from.
    asleep = false;
    silentFrames = 0;
    // A first look once the input-side memories have had time to run out.
    nextSleepCheck = (long long) (0.05 * sampleRate);
}

void AudioDevEffect::considerSleep (bool silent, int n)
{
    if (! silent || left.burstActive || right.burstActive)
    {
        if (silentFrames != 0)
            stayAwake();
        return;
    }
    silentFrames += n;
    if (silentFrames < nextSleepCheck)
        return;

    const double found = AudioDev::peakWith (left.findMemoryNotBelow (sleepLevel), right.findMemoryNotBelow (sleepLevel));
    if (found == 0.0)
    {
        left.clearMemory();
        right.clearMemory();
        asleep = true;
        return;
    }

    // Not yet: look again about when the combs, falling 60 dB per decay
    // time, should have brought that value under the level.
    double wait = 2.0;
    if (std::isfinite (found))
    {
        const double decaySeconds = left.combs[0].decayMs * 0.001;
        wait = (20.0 * std::log10 (found / sleepLevel) / 60.0) * decaySeconds;
        wait = std::min (2.0, std::max (0.05, wait));
    }
    nextSleepCheck = silentFrames + (long long) (wait * sampleRate);
}

void AudioDevEffect::process (double& l, double& r, int)
{
    // One frame of the block engine: there is one signal path, not two to keep in step.
    processBlock (&l, &r, 1);
}

void AudioDevEffect::processBlock (double* l, double* r, int n)
{
    while (n > 0)
    {
        const int m = n < maxChunk ? n : maxChunk;
        processChunk (l, r, m);
        l += m;
        r += m;
        n -= m;
    }
}

void AudioDevEffect::processChunk (double* l, double* r, int n)
{
    const bool silent = isSilent (l, r, n);
    if (asleep)
    {
        if (silent && ! left.burstActive && ! right.burstActive)
        {
            QVFReverb::processSilencePair (left, l, right, r, n);
            return;
        }
        asleep = false;
    }

    // The LFO sines of the chunk, their phase recursions side by side: the
    // six comb lines' and, while the four diffusion LFOs share phase and rate
    // (so they stay in step), one run that serves those four.
    using SineLfo = QVFReverb::SineLfo;
    const bool shared = left.diffusionLfosShared() && right.diffusionLfosShared()
                        && left.allPasses[0].sharesLfoWith (right.allPasses[0]);
    SineLfo diffusion = left.allPasses[0].detune.lfo;
    SineLfo* const lfos[7] = { &left.combDetune[0].lfo,  &left.combDetune[1].lfo,  &left.combDetune[2].lfo,
                               &right.combDetune[0].lfo, &right.combDetune[1].lfo, &right.combDetune[2].lfo,
                               &diffusion };
    if (shared)
    {
        SineLfo::fillMany (lfos, sines, n);
        // Each of them would step to the same phase: n additions each, in a
        // row, that this one run has already made.
        for (auto* c : { &left, &right })
            for (auto& ap : c->allPasses)
                ap.detune.lfo.phase = diffusion.phase;
    }
    else
    {
        SineLfo* const combLfos[6] = { lfos[0], lfos[1], lfos[2], lfos[3], lfos[4], lfos[5] };
        SineLfo::fillMany (combLfos, sines, n);
    }
    const double* diffusionSines = shared ? sines + 6 * n : nullptr;

    // Stage by stage over the chunk rather than frame by frame: each stage's
    // state is its own and it still sees its samples in order, so the results
    // do not depend on where chunks end, and each loop is short enough for the
    // CPU to overlap its iterations. A kick's noise is still drawn frame by
    // frame, left, then right (a kick cannot start within a chunk, only end).
    // When the combs read nothing the chunk writes, everything from their
    // taps to the output comes first, so that the input's and the output's
    // filters run in one loop.
    AudioDev::Simd::CombLane combLanes[AudioDev::Simd::combLanes];
    const bool combsAhead = QVFReverb::combsAhead (left, right, n);
    if (combsAhead)
        QVFReverb::processChunkStart (left, l, right, r, chainBufA + 8, n, sines, combLanes, scratch);
    else
        QVFReverb::processInputPair (left, l, right, r, chainBufA + 8, n, scratch);

    QVFReverb::DispersionChain::processPairGroups (left.dispersion, right.dispersion, chainBufA + 8, n, dispersionKernel,
                                                   wetL, wetR);

    if (combsAhead)
        QVFReverb::processChunkEnd (left, wetL, right, wetR, n, diffusionSines, combLanes, scratch);
    else
        QVFReverb::processDiffusionPair (left, wetL, l, right, wetR, r, n, sines, diffusionSines, scratch);

    if (sleepEnabled)
        considerSleep (silent, n);
}

void AudioDevEffect::setDecayTime (double ms)
{
    left.setDecayTime (ms);
    right.setDecayTime (ms);
}

void AudioDevEffect::setTone (double v)
{
    left.setTone (v);
    right.setTone (v);
}

void AudioDevEffect::setMix (double percent)
{
    left.setMix (percent);
    right.setMix (percent);
}

void AudioDevEffect::setKick (double v)
{
    // Fires on rising edges only; holding the switch fires nothing further.
    const bool held = v >= 0.5;
    if (held && ! kickHeld)
    {
        left.triggerKick();
        right.triggerKick();
    }
    kickHeld = held;
}

void AudioDevEffect::setPreDelay (double ms)
{
    left.setPreDelay (ms);
    right.setPreDelay (ms);
}

void AudioDevEffect::setDirtMode (double v)
{
    left.setDirtMode (v);
    right.setDirtMode (v);
}

void AudioDevEffect::clearState()
{
    left.clearState();
    right.clearState();
    stayAwake();
}

void AudioDevEffect::seedNoise (std::uint32_t seed)
{
    random.seed (seed);
}
