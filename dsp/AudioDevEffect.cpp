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

// Numbers the engines in the order they are made (see aheadTurn).
std::atomic<unsigned> enginesMade { 0 };

// Pages first touched off the audio thread, by the first engine prepared; an
// area in use is skipped (its user has touched it already).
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
    kernelTable = AudioDev::Simd::kernelsFor (isa);

    // Every value taken once (NaN differs from any), so the tank starts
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
    // A window under way ends where the output is, as if the blocks had run
    // whole: the input taken so far reaches the combs, the comb lines' LFOs
    // go back to the output's frame. The rest starts over.
    catchUp();
    if (aheadLength != 0)
        rewindAhead();
    isa = AudioDev::Simd::cpuHas (newIsa) ? newIsa : AudioDev::Simd::defaultIsa();
    kernelTable = AudioDev::Simd::kernelsFor (isa);
    sampleRate = newSampleRate;
    touchSharedScratch();
    tank.init (sampleRate);
    // The longest window at this rate: no comb reads a value the window
    // writes, no detune tap reaches beyond its line less the window. Only
    // rates under about 15.6 kHz, where the shortest comb (32.9 ms) is
    // under maxChunk frames, make it shorter than a chunk; under about
    // 30 Hz (no host runs there) the shortest comb is under a frame and
    // the window stays one frame long.
    windowLimit = maxChunk;
    while (windowLimit > 1 && ! tank.combsAhead (windowLimit))
        --windowLimit;
    stayAwake();
}

void AudioDevEffect::rewindAhead()
{
    SineLfo* lfos[QVFReverb::combLanes];
    tank.combLfos (lfos);
    for (int j = 0; j < QVFReverb::combLanes; ++j)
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
    tank.wake();
    silentFrames = 0;
    // A first look once the input-side memories have had time to run out.
    nextSleepCheck = (long long) (0.05 * sampleRate);
}

void AudioDevEffect::considerSleep (bool silent, int n)
{
    if (! silent || tank.kickSounds())
    {
        if (silentFrames != 0)
            stayAwake();
        return;
    }
    silentFrames += n;
    // Only where a window has ended: every memory is then in the tank.
    if (silentFrames < nextSleepCheck || aheadLength != 0)
        return;

    const double found = tank.findMemoryNotBelow (sleepLevel);
    if (found == 0.0)
    {
        tank.clearMemory();
        asleep = true;
        return;
    }

    // Not yet: look again about when the combs, falling 60 dB per decay
    // time, should have brought that value under the level.
    double wait = 2.0;
    if (std::isfinite (found))
    {
        const double decaySeconds = tank.getDecayMs() * 0.001;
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
    blockFrames = n;
    while (n > 0)
    {
        const int m = processChunk (l, r, n, area, areaIndex);
        l += m;
        r += m;
        n -= m;
    }
    if (areaIndex >= 0)
        areaTaken[areaIndex].store (false, std::memory_order_release);
    ++blocksDone;
}

bool AudioDevEffect::skipSilentBlock (int n)
{
    if (! asleep || tank.kickSounds())
        return false;
    // In the chunks processBlock() would take.
    for (; n > 0; n -= maxChunk)
        skipSilence (nullptr, nullptr, n < maxChunk ? n : maxChunk);
    ++blocksDone;
    return true;
}

void AudioDevEffect::skipSilence (double* l, double* r, int n)
{
    tank.processSilence (l, r, n);
    clockFrames += n;
    if (clockFrames >= 1024)
        moveClocks();
}

void AudioDevEffect::moveClocks()
{
    tank.moveSilentClocks (clockFrames);
    clockFrames = 0;
}

int AudioDevEffect::processChunk (double* l, double* r, int n, ChunkScratch*& area, int& areaIndex)
{
    const int m = std::min (n, aheadLength != 0 ? aheadLength - aheadUsed : std::min (maxChunk, windowLimit));
    const bool silent = kernelTable.isSilent (l, r, m);
    if (asleep)
    {
        if (silent && ! tank.kickSounds())
        {
            skipSilence (l, r, m);
            return m;
        }
        stayAwake();
    }

    if (area == nullptr)
        area = takeScratch (areaIndex);
    processAhead (l, r, m, n, *area);

    if (sleepEnabled)
        considerSleep (silent, m);
    return m;
}

void AudioDevEffect::startAhead (ChunkScratch& area, int firstChunk, int blockLeft)
{
    // A chunk of a usual host block is a window of its own. Short blocks
    // share a longer one, at most aheadFrames, which ends with the host block
    // that brings the count of blocks plus the engine's turn to a whole
    // number of windows' worth. A host runs its engines in turn on the same
    // blocks, so their windows end on different cycles, whatever the blocks
    // before were and however long an engine slept.
    int n = firstChunk;
    aheadShort = blockFrames < aheadFrames;
    if (aheadShort)
    {
        const unsigned long long perWindow = (unsigned long long) (aheadFrames / blockFrames);
        const int blocksLeft = (int) (perWindow - (blocksDone + aheadTurn) % perWindow);
        n = std::min (blockLeft + (blocksLeft - 1) * blockFrames, windowLimit);
        aheadLines = ahead.lineOutputs, aheadChain = ahead.chain;
    }
    else
        aheadLines = area.window.lineOutputs, aheadChain = area.window.chain;
    SineLfo* lfos[QVFReverb::combLanes];
    tank.combLfos (lfos);
    for (int j = 0; j < QVFReverb::combLanes; ++j)
        aheadLfos[j] = *lfos[j];
    tank.tapCombs (area.sines, aheadLines, area.scratch, n);
    aheadLength = n;
    aheadUsed = aheadFed = 0;
}

void AudioDevEffect::processAhead (double* l, double* r, int n, int blockLeft, ChunkScratch& area)
{
    if (aheadLength == 0)
        startAhead (area, n, blockLeft);
    const int at = aheadUsed;
    tank.takeOutput (l, r, n, aheadLines + at, aheadLength, aheadChain + 2 * at, area.wetL, area.wetR, area.scratch);
    aheadUsed += n;
    if (aheadUsed == aheadLength)
    {
        feedAhead (area);
        aheadLength = 0;
    }
}

void AudioDevEffect::feedAhead (ChunkScratch& area)
{
    const int n = aheadUsed - aheadFed;
    if (n <= 0)
        return;
    tank.feed (aheadChain + 2 * aheadFed, n, area.sines, area.wetL, area.wetR, area.scratch);
    aheadFed = aheadUsed;
}

void AudioDevEffect::catchUp()
{
    moveClocks();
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
        { mp::tone, &AudioDevEffect::setTank<&QVFReverb::setTone> },
        { mp::mix, &AudioDevEffect::setTank<&QVFReverb::setMix> },
        { mp::kick, &AudioDevEffect::setKick },
        { mp::dirt, &AudioDevEffect::setTank<&QVFReverb::setDirtMode> },
        { mp::predelay, &AudioDevEffect::setTank<&QVFReverb::setPreDelay> },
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
    // The combs take the input of a window's frames so far with the feedback
    // those frames had.
    catchUp();
    tank.setDecayTime (ms);
}

void AudioDevEffect::setKick (double v)
{
    // Fires on rising edges only; holding the switch fires nothing further.
    const bool held = v >= 0.5;
    if (held && ! kickHeld)
        tank.triggerKick();
    kickHeld = held;
}

void AudioDevEffect::clearState()
{
    // A window's frames so far reach the combs first (their clocks move as
    // they would have); what the window holds of the frames to come would have
    // been read from the cleared lines: zeros.
    catchUp();
    tank.clearState();
    std::fill (std::begin (ahead.lineOutputs), std::end (ahead.lineOutputs), 0.0);
    stayAwake();
}

void AudioDevEffect::seedNoise (std::uint32_t seed)
{
    tank.seedNoise (seed);
}
