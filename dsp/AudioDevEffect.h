#pragma once

#include "dsp/Effect.h"
#include "dsp/QVFReverb.h"
#include "dsp/simd/Simd.h"
#include "plugin/Parameters.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace AudioDev
{
struct TestAccess;
}

// The stereo spring reverb: the tank, run in windows, asleep in silence, with
// the kernels chosen for this CPU, all private. The face:
// init() (may allocate), clearState(), apply() a Settings value at the top of
// a block, processBlock(), and whether it sleeps.
class AudioDevEffect final : public Effect
{
public:
    // The controls in real units, as the host's parameters hold them, by the
    // parameter table's index; each starts at the table's default.
    struct Settings
    {
        using Index = murkcoil::parameters::Index;
        static constexpr int count = murkcoil::parameters::count;

        std::array<double, count> values = defaults();

        double& operator[] (Index i) { return values[(size_t) i]; }
        double operator[] (Index i) const { return values[(size_t) i]; }

        static constexpr std::array<double, count> defaults()
        {
            std::array<double, count> v {};
            for (int i = 0; i < count; ++i)
                v[(size_t) i] = (double) murkcoil::parameters::table[i].defaultValue;
            return v;
        }
    };

    AudioDevEffect();
    AudioDevEffect (const AudioDevEffect&) = delete;
    AudioDevEffect& operator= (const AudioDevEffect&) = delete;

    // Prepares for a rate with the kernels of the default instruction set
    // (the best the CPU has, or the one MURKCOIL_SIMD names), or of isa.
    void init (double sampleRate) override;
    void init (double sampleRate, AudioDev::Simd::Isa isa);

    // Takes the values that differ from the last settings applied, each
    // through its row's setter; the kick fires on a rising edge through 0.5 only.
    void apply (const Settings& s);
    const Settings& getSettings() const { return settings; }

    // n frames in place; any n, no allocation. How a run is cut into blocks
    // never changes the output.
    void processBlock (double* l, double* r, int n);

    // One frame of processBlock(); numChannels is not consulted: both
    // channels always run.
    void process (double& l, double& r, int numChannels) override;

    // A usual host block in one chunk. The audio thread's stack then holds
    // about 16 KB of chunk arrays at most (the processor's and the in/out loop's).
    static constexpr int maxChunk = QVFReverb::maxWindow;

    // Runs of LFO sines at once: the comb lines' when a window starts; the
    // one that serves the diffusion LFOs while they are in step, later, when
    // the combs are fed.
    static constexpr int chunkSineRuns = AudioDev::Simd::combLanes;

    // A window's taps and input: the detune taps line by line, the
    // band-limited input as (left, right) pairs. (The combs keep their
    // damped taps in their lines.)
    template <int frames>
    struct WindowArrays
    {
        static constexpr std::size_t taps = (std::size_t) (AudioDev::Simd::combLanes * frames);
        alignas (64) double lineOutputs[taps];
        alignas (64) double chain[(std::size_t) (2 * frames)];
    };

    // What a chunk writes and reads back within itself, nothing that lives
    // on: the window of a chunk taken whole, the wet signal of the output
    // steps and later the dispersion chains' outputs, the LFO sines and the
    // tank's scratch. Cache-line aligned: the
    // kernels' widest loads and stores then never straddle two lines.
    struct ChunkScratch
    {
        WindowArrays<maxChunk> window;
        alignas (64) double wetL[maxChunk];
        alignas (64) double wetR[maxChunk];
        alignas (64) double sines[chunkSineRuns * maxChunk];
        alignas (64) double scratch[QVFReverb::scratchSize (maxChunk)];
    };

    // Clears every memory; the settings stay.
    void clearState();

    // Makes the kick noise reproducible (tests, golden renders).
    void seedNoise (std::uint32_t seed);

    // Sleeping, in processBlock() only: once the input has been silent and no
    // memory holds anything from sleepLevel up, the memories are zeroed and
    // only the clocks run, until a non-zero input sample or a kick. On by
    // default; off gives the never-sleeping build to compare with.
    static constexpr double sleepLevel = 1.0e-20;

    // n frames of silent input (the caller has looked: zeros of either sign,
    // or what enters as them) while asleep and no kick sounds: the clocks move
    // as processBlock() would move them, whose every output frame would be +0.
    // False, with nothing done, when processBlock() has to run instead.
    bool skipSilentBlock (int n);
    void setSleepEnabled (bool enabled);
    bool isAsleep() const { return asleep; }

    // The kernels of the instruction set init() chose.
    const AudioDev::Simd::Kernels& kernels() const { return kernelTable; }
    AudioDev::Simd::Isa instructionSet() const { return isa; }

private:
    friend struct AudioDev::TestAccess;

    int processChunk (double* l, double* r, int n, ChunkScratch*& area, int& areaIndex);
    // n frames of a chunk, blockLeft of the host's block from it on.
    void processAhead (double* l, double* r, int n, int blockLeft, ChunkScratch& area);
    void startAhead (ChunkScratch& area, int firstChunk, int blockLeft);
    void feedAhead (ChunkScratch& area);
    // Brings what lags the output up to it: the window's frames output so
    // far reach the combs, the sleep clocks move. Each mutator that changes
    // what those steps read calls it first: a new decay (the combs'
    // feedback), a clear, a new rate. The other controls act on the output
    // and input steps, which run as frames are output, and need not.
    void catchUp();
    void considerSleep (bool silent, int n);
    void stayAwake();

    // One setter a row of the parameter table.
    using Setter = void (AudioDevEffect::*) (double);
    static constexpr std::array<Setter, Settings::count> rowSetters();
    void setDecay (double ms);
    void setKick (double v);
    template <void (QVFReverb::*set) (double)>
    void setTank (double v)
    {
        (tank.*set) (v);
    }

    AudioDev::Simd::Isa isa = AudioDev::Simd::Isa::sse2;
    AudioDev::Simd::Kernels kernelTable;

    QVFReverb tank { kernelTable };
    Settings settings;
    bool kickHeld = false;

    bool sleepEnabled = true;
    bool asleep = false;
    double sampleRate = 44100.0;
    // Frames of silent input (kick over) so far, and when to look at the memories next.
    long long silentFrames = 0;
    long long nextSleepCheck = 0;
    // Frames asleep the detune LFOs have yet to move (see moveSilentClocks()):
    // they move about a thousand at a time, and before anything reads them.
    long long clockFrames = 0;
    void skipSilence (double* l, double* r, int n);
    void moveClocks();

    // The engines a thread runs in turn share one of a few areas, taken for
    // a block and given back after (see processBlock()), so that one area in
    // the cache serves them all. With every area taken, an engine uses its
    // own: members, so the audio path never allocates.
    ChunkScratch ownScratch {};
    ChunkScratch* takeScratch (int& area);

    // Every frame goes through a window (see processAhead()): the combs'
    // taps of the whole window are worked out at once, the output is taken
    // from them chunk by chunk, and the input side (dispersion, diffusion,
    // the combs' writes) catches up when the window ends. No comb reads a
    // value written within a window, so every frame still sees what it
    // would have. A chunk of a usual block is a window of its own; blocks
    // shorter than aheadFrames share one of aheadFrames, so that its fixed
    // costs are paid once for them all.
    static constexpr int aheadFrames = 256;
    // A window that blocks share lives here; one a chunk takes whole lives
    // in the chunk's scratch, which the engines of a thread share, so that
    // a session of large blocks walks no window arrays of its own.
    WindowArrays<aheadFrames> ahead {};
    double* aheadLines = nullptr;
    double* aheadChain = nullptr;
    // Frames of the window (0: none), of it output, of it whose input the combs have taken.
    int aheadLength = 0, aheadUsed = 0, aheadFed = 0;
    // The longest window the lines allow at this rate (init()).
    int windowLimit = maxChunk;
    // Whether the window serves short blocks.
    bool aheadShort = false;
    // A shared window's first and last blocks cost the most. Engines made
    // one after another (a session's tracks) take turns, so that those blocks
    // do not fall on the same cycle of the host (see startAhead()).
    unsigned aheadTurn = 0;
    // The host's blocks so far (processBlock() and skipSilentBlock() calls),
    // and the frames of the one under way.
    unsigned long long blocksDone = 0;
    int blockFrames = 0;
    // The comb lines' LFOs as the window found them: init() turns them back to
    // where the output is.
    QVFReverb::SineLfo aheadLfos[AudioDev::Simd::combLanes];
    void rewindAhead();
};
