#include "dsp/AudioDevEffect.h"

#include <atomic>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

using SineLfo = QVFReverb::SineLfo;

namespace
{
// Chunk scratch shared by every engine of this library: a session's
// instances take turns on one audio thread, and take the same area. A static
// object, constant-initialised: no guard, no allocation.
constexpr int sharedAreas = 8;
std::atomic<bool> areaTaken[sharedAreas] {};
AudioDevEffect::ChunkScratch sharedScratch[sharedAreas];

// Pages first touched off the audio thread, by the first engine prepared; an
// area in use is skipped (its user has touched it already).
// Numbers the engines in the order they are made (see aheadTurn).
std::atomic<unsigned> enginesMade { 0 };

void touchSharedScratch()
{
    static std::atomic<bool> touched { false };
    if (touched.exchange (true, std::memory_order_relaxed))
        return;
    for (int i = 0; i < sharedAreas; ++i)
        if (! areaTaken[i].exchange (true, std::memory_order_acquire))
        {
            std::memset (&sharedScratch[i], 0, sizeof sharedScratch[i]);
            areaTaken[i].store (false, std::memory_order_release);
        }
}
} // namespace

AudioDevEffect::AudioDevEffect()
{
    aheadTurn = enginesMade.fetch_add (1, std::memory_order_relaxed);
    left.setIsLeft (true);
    right.setIsLeft (false);
    left.attachFilters (filterPairs, 0);
    right.attachFilters (filterPairs, 1);
    left.noise.setSource (&random);
    right.noise.setSource (&random);
    kernelTable = AudioDev::Simd::kernelsFor (isa);
    left.kernels = right.kernels = &kernelTable;

    // Every value taken once (NaN differs from any), so the channels start
    // from the default settings.
    settings.values.fill (std::numeric_limits<double>::quiet_NaN());
    apply (Settings {});
}


void AudioDevEffect::init (double newSampleRate)
{
    init (newSampleRate, AudioDev::Simd::defaultIsa());
}

void AudioDevEffect::init (double newSampleRate, AudioDev::Simd::Isa newIsa)
{
    // A run under way ends where the output is, as if the blocks had run
    // whole: the input taken so far reaches the combs, the comb lines' LFOs
    // go back to the output's frame. The rest starts over.
    if (aheadLength != 0)
    {
        feedAhead();
        rewindAhead();
    }
    moveClocks();
    isa = AudioDev::Simd::cpuHas (newIsa) ? newIsa : AudioDev::Simd::defaultIsa();
    kernelTable = AudioDev::Simd::kernelsFor (isa);
    sampleRate = newSampleRate;
    touchSharedScratch();
    left.init (sampleRate);
    right.init (sampleRate);
    aheadPossible = QVFReverb::combsAhead (left, right, aheadFrames);
    stayAwake();
}

void AudioDevEffect::rewindAhead()
{
    SineLfo* lfos[AudioDev::Simd::combLanes];
    QVFReverb::combLfos (left, right, lfos);
    for (int j = 0; j < AudioDev::Simd::combLanes; ++j)
    {
        *lfos[j] = aheadLfos[j];
        lfos[j]->skip (aheadUsed);
    }
    aheadLength = aheadUsed = aheadFed = 0;
}

void AudioDevEffect::setSleepEnabled (bool enabled)
{
    sleepEnabled = enabled;
    if (! enabled)
        stayAwake();
}

void AudioDevEffect::stayAwake()
{
    // Asleep, the memories are all zero: a valid state to carry on from,
    // once the detune taps are where the last silent frame put them.
    asleep = false;
    moveClocks();
    left.wake();
    right.wake();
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
    // Only where a run has ended: every memory is then in the channels.
    if (silentFrames < nextSleepCheck || aheadLength != 0)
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
        const double decaySeconds = left.combs[0].getDecayMs() * 0.001;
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


AudioDevEffect::ChunkScratch* AudioDevEffect::takeScratch (int& area)
{
    // The first free area: engines run one after the other on a thread all
    // find the same one. Never waits.
    for (int i = 0; i < sharedAreas; ++i)
        if (! areaTaken[i].load (std::memory_order_relaxed) && ! areaTaken[i].exchange (true, std::memory_order_acquire))
        {
            area = i;
            return &sharedScratch[i];
        }
    area = -1;
    return &ownScratch;
}

void AudioDevEffect::processBlock (double* l, double* r, int n)
{
    // Taken by the first chunk that needs it; a sleeping block needs none.
    ChunkScratch* area = nullptr;
    int areaIndex = -1;
    while (n > 0)
    {
        const int m = processChunk (l, r, n, area, areaIndex);
        l += m;
        r += m;
        n -= m;
    }
    if (areaIndex >= 0)
        areaTaken[areaIndex].store (false, std::memory_order_release);
}

bool AudioDevEffect::skipSilentBlock (int n)
{
    if (! asleep || left.burstActive || right.burstActive)
        return false;
    // In the chunks processBlock() would take.
    for (; n > 0; n -= maxChunk)
        skipSilence (nullptr, nullptr, n < maxChunk ? n : maxChunk);
    return true;
}

void AudioDevEffect::skipSilence (double* l, double* r, int n)
{
    QVFReverb::processSilencePair (left, l, right, r, n);
    clockFrames += n;
    if (clockFrames >= 1024)
        moveClocks();
}

void AudioDevEffect::moveClocks()
{
    QVFReverb::moveSilentClocks (left, right, clockFrames);
    clockFrames = 0;
}

int AudioDevEffect::processChunk (double* l, double* r, int n, ChunkScratch*& area, int& areaIndex)
{
    const int m = aheadLength != 0 ? std::min (n, aheadLength - aheadUsed) : std::min (n, maxChunk);
    const bool silent = kernelTable.isSilent (l, r, m);
    if (asleep)
    {
        if (silent && ! left.burstActive && ! right.burstActive)
        {
            aheadFollowsOn = false;
            skipSilence (l, r, m);
            return m;
        }
        stayAwake();
    }

    if (area == nullptr)
        area = takeScratch (areaIndex);
    if (aheadLength != 0 || (m < aheadFrames && aheadPossible))
        processAhead (l, r, m, *area);
    else
    {
        aheadFollowsOn = false;
        processWhole (l, r, m, *area);
    }

    if (sleepEnabled)
        considerSleep (silent, m);
    return m;
}

void AudioDevEffect::processWhole (double* l, double* r, int n, ChunkScratch& area)
{
    // The LFO sines of the chunk, their phase recursions side by side: the
    // six comb lines' and, while the four diffusion LFOs share phase and rate
    // (so they stay in step), one run that serves those four.
    const bool shared = QVFReverb::diffusionInStep (left, right);
    SineLfo diffusion = left.allPasses[0].detune().lfo();
    constexpr int combLanes = AudioDev::Simd::combLanes;
    SineLfo* combs[combLanes];
    QVFReverb::combLfos (left, right, combs);
    if (shared)
    {
        SineLfo* lfos[chunkSineRuns];
        std::copy (std::begin (combs), std::end (combs), lfos);
        lfos[combLanes] = &diffusion;
        SineLfo::fillMany (lfos, area.sines, n, kernelTable);
        // Each of them would step to the same phase: n additions each, in a
        // row, that this one run has already made.
        for (auto* c : { &left, &right })
            for (auto& ap : c->allPasses)
                ap.detune().lfo().follow (diffusion);
    }
    else
        SineLfo::fillMany (combs, area.sines, n, kernelTable);
    const double* diffusionSines = shared ? area.sines + combLanes * n : nullptr;

    // Stage by stage over the chunk rather than frame by frame: each stage's
    // state is its own and it still sees its samples in order, so the results
    // do not depend on where chunks end, and each loop is short enough for the
    // CPU to overlap its iterations. A kick's noise is still drawn frame by
    // frame, left, then right (a kick cannot start within a chunk, only end).
    // When the combs read nothing the chunk writes, everything from their
    // taps to the output comes first, so that the input's and the output's
    // filters run in one loop.
    const bool combsAhead = QVFReverb::combsAhead (left, right, n);
    if (combsAhead)
        QVFReverb::processChunkStart (left, l, right, r, area.chain, n, area.sines, area.scratch);
    else
        QVFReverb::processInputPair (left, l, right, r, area.chain, n, area.scratch);

    QVFReverb::DispersionChain::processPairGroups (left.dispersion, right.dispersion, area.chain, n,
                                                   kernelTable.allPassGroups, area.wetL, area.wetR);

    if (combsAhead)
        QVFReverb::processChunkEnd (left, area.wetL, right, area.wetR, n, diffusionSines, area.scratch);
    else
        QVFReverb::processDiffusionPair (left, area.wetL, l, right, area.wetR, r, n, area.sines, diffusionSines, area.scratch);

}

void AudioDevEffect::startAhead (ChunkScratch& area, int firstChunk)
{
    // Shorter by whole chunks, so that a host's blocks are not cut in two.
    int n = aheadFrames;
    if (! aheadFollowsOn)
        n -= (int) (aheadTurn % (unsigned) (aheadFrames / firstChunk)) * firstChunk;
    SineLfo* lfos[AudioDev::Simd::combLanes];
    QVFReverb::combLfos (left, right, lfos);
    for (int j = 0; j < AudioDev::Simd::combLanes; ++j)
        aheadLfos[j] = *lfos[j];
    SineLfo::fillMany (lfos, area.sines, n, kernelTable);
    AudioDev::Simd::CombLane* lanes[AudioDev::Simd::combLanes];
    QVFReverb::combLanesOf (left, nullptr, right, nullptr, area.sines, ahead.lineOutputs, n, lanes);
    kernelTable.combTaps (lanes, ahead.rows, n);
    aheadLength = n;
    aheadUsed = aheadFed = 0;
}

void AudioDevEffect::processAhead (double* l, double* r, int n, ChunkScratch& area)
{
    if (aheadLength == 0)
        startAhead (area, n);
    const int at = aheadUsed;
    const QVFReverb::Scratch sc (area.scratch, n);
    QVFReverb::quantizePair (left, right, ahead.lineOutputs + at, aheadLength, sc.wet[0], sc.wet[1], n);
    QVFReverb::Stages s;
    s.inA = l, s.inB = r, s.chain = ahead.chain + 2 * at;
    s.wetA = sc.wet[0], s.wetB = sc.wet[1], s.ioA = l, s.ioB = r;
    QVFReverb::processStagesPair (left, right, s, n, sc.stages());
    aheadUsed += n;
    if (aheadUsed == aheadLength)
    {
        feedAhead (area);
        aheadLength = 0;
        aheadFollowsOn = true;
    }
}

void AudioDevEffect::feedAhead (ChunkScratch& area)
{
    const int n = aheadUsed - aheadFed;
    if (n <= 0)
        return;
    QVFReverb::DispersionChain::processPairGroups (left.dispersion, right.dispersion, ahead.chain + 2 * aheadFed,
                                                   n, kernelTable.allPassGroups, area.wetL, area.wetR);
    // The four diffusion LFOs in step take one run, as in a whole chunk.
    const double* diffusionSines = nullptr;
    if (QVFReverb::diffusionInStep (left, right))
    {
        SineLfo diffusion = left.allPasses[0].detune().lfo();
        diffusion.fill (area.sines, n, kernelTable);
        for (auto* c : { &left, &right })
            for (auto& ap : c->allPasses)
                ap.detune().lfo().follow (diffusion);
        diffusionSines = area.sines;
    }
    QVFReverb::feedCombs (left, area.wetL, right, area.wetR, n, diffusionSines, ahead.rows + aheadFed, aheadLength,
                          area.scratch);
    aheadFed = aheadUsed;
}

void AudioDevEffect::feedAhead()
{
    if (aheadFed == aheadUsed)
        return;
    int areaIndex = -1;
    ChunkScratch* area = takeScratch (areaIndex);
    feedAhead (*area);
    if (areaIndex >= 0)
        areaTaken[areaIndex].store (false, std::memory_order_release);
}

constexpr std::array<AudioDevEffect::Setter, AudioDevEffect::Settings::count> AudioDevEffect::rowSetters()
{
    namespace mp = murkcoil::parameters;
    struct Row
    {
        mp::Index index;
        Setter set;
    };
    constexpr Row rows[] = {
        { mp::time, &AudioDevEffect::setDecay },
        { mp::tone, &AudioDevEffect::setBoth<&QVFReverb::setTone> },
        { mp::mix, &AudioDevEffect::setBoth<&QVFReverb::setMix> },
        { mp::kick, &AudioDevEffect::setKick },
        { mp::dirt, &AudioDevEffect::setBoth<&QVFReverb::setDirtMode> },
        { mp::predelay, &AudioDevEffect::setBoth<&QVFReverb::setPreDelay> },
    };
    // Checked on the indices: some compilers (under the sanitizers) cannot
    // compare member pointers at compile time.
    static_assert (std::size (rows) == (size_t) Settings::count, "a setter for every row");
    static_assert (
        [&] {
            bool seen[Settings::count] {};
            for (const auto& r : rows)
            {
                if (r.index < 0 || r.index >= Settings::count || seen[r.index])
                    return false;
                seen[r.index] = true;
            }
            return true;
        }(),
        "each row once");
    std::array<Setter, Settings::count> s {};
    for (const auto& r : rows)
        s[(size_t) r.index] = r.set;
    return s;
}

void AudioDevEffect::apply (const Settings& s)
{
    static constexpr auto setters = rowSetters();
    // One comparison per control when nothing moved.
    for (size_t i = 0; i < setters.size(); ++i)
        if (s.values[i] != settings.values[i])
            (this->*setters[i]) (s.values[i]);
    settings = s;
}

void AudioDevEffect::setDecay (double ms)
{
    // The combs take the input of a run's frames so far with the feedback
    // those frames had.
    feedAhead();
    left.setDecayTime (ms);
    right.setDecayTime (ms);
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

void AudioDevEffect::clearState()
{
    // A run's frames so far reach the combs first (their clocks move as
    // they would have); what the run holds of the frames to come would have
    // been read from the cleared lines: zeros.
    feedAhead();
    left.clearState();
    right.clearState();
    std::fill (std::begin (ahead.lineOutputs), std::end (ahead.lineOutputs), 0.0);
    std::fill (std::begin (ahead.rows), std::end (ahead.rows), 0.0);
    stayAwake();
}

void AudioDevEffect::seedNoise (std::uint32_t seed)
{
    random.seed (seed);
}
