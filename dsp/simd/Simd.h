#pragma once

// The seam between the reverb and its instruction sets. Kernels are compiled
// once per instruction set, each in its own translation unit and namespace,
// and one set is chosen per process: the best the CPU has, or the one named
// by MURKCOIL_SIMD (portable, sse2, avx2, avx512, neon) so tests and
// benchmarks can run each. The x86 sets exist on x86-64 only, neon on aarch64
// only; portable (plain vector code, no intrinsics) everywhere, chosen by
// default only where there is no other. Every set does the same IEEE
// operations per lane, so all give the same bits on every CPU.
namespace AudioDev::Simd
{
enum class Isa { sse2, avx2, avx512, portable, neon };

// Every set there is, whether this CPU has it or not (see cpuHas()).
inline constexpr Isa everyIsa[] = { Isa::portable, Isa::sse2, Isa::avx2, Isa::avx512, Isa::neon };

// Magnitudes below this (just under the smallest normal double) are stored as 0.
inline constexpr double tinyValue = 2.22507e-308;

const char* nameOf (Isa isa);
bool cpuHas (Isa isa);

// The best set the CPU has, or the one MURKCOIL_SIMD names if the CPU has it.
// Read when an engine is prepared, never on the audio thread.
Isa defaultIsa();

// Stages of first-order all-passes with every delay four frames long, for two
// channels at once, over whole groups of four frames. A group is 8 doubles:
// frames f..f+3, left (a) and right (b) interleaved. xa and ya hold channel
// a's stages' inputs and outputs of the previous group, four per stage
// (xa[4 k + j]: stage k, frame j of the group), xb and yb channel b's; the
// kernel moves them on. io holds the input groups and receives the output of
// the last stage, or, when outA is given, outA and outB receive it (4 frames
// of a group each).
using AllPassGroupsKernel = void (double coefficientA, double coefficientB, double* xa, double* ya, double* xb,
                                      double* yb, int stages, double* io, int groups, double* outA, double* outB);


// The LFO sine of each of n phases in io, in place, with the sine and cosine
// tables of the 1/16 grid; the same values as the one-by-one lfoSine().
// ascending: the caller knows the phases never decrease (no wrap).
using LfoSinesKernel = void (const double* sinTable, const double* cosTable, double* io, int n, bool ascending);


// The LFO sines of the n phases start + i step, each of which the caller
// knows to be exact as written (see SineLfo::stepsExact()), into out.
using LfoSineRunKernel = void (const double* sinTable, const double* cosTable, double start, double step,
                                   double* out, int n);


// A detune line (a delay swinging along its LFO's sine, no feedback) as
// plain values for the kernels, which read them and write them back.
// A delay line's ring and its tap (the whole and fractional delay), as
// plain values: the part every kind of line below shares.
// A first-order section's coefficients and history, y = b1 x1 + b0 x - a1 y1.
struct FirstOrderTaps
{
    double b0 = 0.0, b1 = 0.0, a1 = 0.0, x1 = 0.0, y1 = 0.0;
};

// The lines keep their state in these shapes, so the kernels work on it in
// place: sampleRate and delayMs are the tap's setting.
struct RingTap
{
    double* buffer = nullptr;
    int size = 0, write = 0, read = 0, whole = 0;
    double fraction = 0.0, oneMinusFraction = 1.0;
    double sampleRate = 44100.0, delayMs = 0.0;
};

struct DetuneLine : RingTap
{
    double depthMs = 0.0;
};

// A comb (damping filters in its feedback) and the detune line after it.
struct CombLane : RingTap
{
    double feedback = 0.0;
    FirstOrderTaps hp, lp;
    DetuneLine* detune = nullptr;
};

// Both channels' three combs: left's, then right's.
constexpr int combLanes = 6;
constexpr int combsPerChannel = combLanes / 2;

// Both channels' two diffusion all-passes.
constexpr int diffusionLanes = 4;

// The first half of n frames of the six combs and their detune lines: each
// comb's taps (no value of this block is read) go into its detune line, and
// the detune taps (moved by the LFO sines, comb c's n at sines + c n) into
// outputs + c n. The combs' taps through their damping filters are left in
// their own lines, from the write position on, where the second half writes:
// they are stored after every tap of the block is read, and nothing reads
// them there but the second half. rows (6 n) is the kernel's scratch. The
// caller makes sure that no comb reads a value written in this block (each
// comb's whole delay is at least n) and that no detune tap reaches back
// beyond its line less n. The same operations per value as the per-comb
// loops.
using CombTapsKernel = void (CombLane* const* lanes, const double* sines, double* outputs, double* rows, int n);

// The second half, in one go or in parts: each comb's damped taps, which
// combTaps() left in its line, times its feedback, plus its channel's input
// (inputs[0] left's, inputs[1] right's), written over them; the write
// position moves on by n. Kept in the line, not in an array of the
// window's, the taps leave each instance one array fewer to walk a window.
using CombFeedbackKernel = void (CombLane* const* lanes, const double* const* inputs, int n);

// A left and a right biquad (direct form I, outputs below the smallest
// normal stored as +0) as plain values.
struct BiquadPair
{
    double b0[2], b1[2], b2[2], a1[2], a2[2], x1[2], x2[2], y1[2], y2[2];
};

// Recursions of a chunk that do not feed each other, every pointer but the
// mixes given. The input's and the output's run in one loop, so that their
// latencies overlap. Per frame and lane the same operations as each on its
// own:
// - input: chain receives (left, right) pairs of inputLowPass (inputHighPass (in));
// - output: io = (1 - mix) io + highShelf (lowShelf (wet)) mix, the mix per
//   frame (mixL, mixR), or settledMix for every frame when mixL is null.
struct Recursions
{
    BiquadPair* inputHighPass = nullptr;
    BiquadPair* inputLowPass = nullptr;
    const double* inL = nullptr;
    const double* inR = nullptr;
    double* chain = nullptr;

    BiquadPair* lowShelf = nullptr;
    BiquadPair* highShelf = nullptr;
    const double* wetL = nullptr;
    const double* wetR = nullptr;
    const double* mixL = nullptr;
    const double* mixR = nullptr;
    double settledMix[2] {};
    double* ioL = nullptr;
    double* ioR = nullptr;
};

using RecursionsKernel = void (Recursions& r, int n);

// The rate reducer at ratio 1 in its steady state, in place:
// w[i] = frac w[i - 1] + rest w[i], w[-1] being last.
using ReduceAtRatioOneKernel = void (double* w, int n, double frac, double rest, double last);

// A diffusion all-pass: a low-pass and a detune line in its feedback.
struct AllPassLane : RingTap
{
    double gain = 0.6;
    FirstOrderTaps lp;
    DetuneLine* detune = nullptr;
};

// n frames of both channels' two diffusion all-passes in series: lanes 0
// and 1 are the first all-passes (left, right), lanes 2 and 3 the second
// ones; io[0] (left) and io[1] (right) hold the input and receive the second
// all-passes' output; lane c's detune LFO sines are sines[c], n each. The
// same operations per value as the one-by-one loops, in runs no longer than
// the shortest whole delay. The caller makes sure every whole delay is at
// least 1 and no detune tap reaches back beyond its line less n. scratch
// holds diffusionScratch n.
constexpr int diffusionScratch = 2 * diffusionLanes;
using DiffusionKernel = void (AllPassLane* const* lanes, const double* const* sines, double* const* io,
                              double* scratch, int n);

// A delay line at a whole delay of 0 (each output reads the value written
// one frame before: f buffer[write - 1] + g x; the line stores the input,
// as the pre-delay has no feedback) on n frames of x into y; write moves on
// by n.
using ZeroDelayBlockKernel = void (double* buffer, int size, int& write, double f, double g, const double* x,
                                   double* y, int n);

// wet[i] = 0 + quantize (sum / 3, mixLevels), sum being 0 plus each line's
// quantize (lines[k][i], lineLevels) in turn (k = 0, 1, 2). quantize (v, l):
// l v rounded to a whole float, halves away from zero, divided back by l
// (times the exact inverse for a power of two).
using QuantizeMixKernel = void (const double* const* lines, double* wet, int n, double lineLevels,
                                    double mixLevels);

// The host's samples to doubles, a sample that is not finite as 0.
using ToDoublesKernel = void (const float* in, double* out, int n);

// Back to floats, a value whose float is not finite as 0; true if there was one.
using ToFloatsKernel = bool (const double* in, float* out, int n);

// Whether every one of n host samples of a and b would enter as a zero
// (either sign), a sample that is not finite entering as 0 (ToDoubles).
using FloatsSilentKernel = bool (const float* a, const float* b, int n);

// Whether n frames of l and r are all zeros (either sign); a NaN is not.
using IsSilentKernel = bool (const double* l, const double* r, int n);

// io[i] = dryGain io[i] + wet for i < n: the blend of a settled mix with a
// constant wet value.
using BlendDryKernel = void (double* io, int n, double dryGain, double wet);

// A kick's noise into n frames of y: y[i] + ((sum[i] / 5) (1 - (start + i) / length)) 0.5.
using AddBurstKernel = void (double* y, const double* sum, int n, int start, double length);

// Every kernel, by its type and name: adding one to this list (and writing
// it in a kernel file) is all it takes; it is then declared in every set's
// namespace and found in every Kernels table.
#define MURKCOIL_KERNELS(X)                        \
    X (AllPassGroupsKernel, allPassGroups)         \
    X (LfoSinesKernel, lfoSines)                   \
    X (LfoSineRunKernel, lfoSineRun)               \
    X (CombTapsKernel, combTaps)                   \
    X (CombFeedbackKernel, combFeedback)           \
    X (RecursionsKernel, recursions)               \
    X (ReduceAtRatioOneKernel, reduceAtRatioOne)   \
    X (DiffusionKernel, diffusion)                 \
    X (ZeroDelayBlockKernel, zeroDelayBlock)       \
    X (QuantizeMixKernel, quantizeMix)             \
    X (ToDoublesKernel, toDoubles)                 \
    X (ToFloatsKernel, toFloats)                   \
    X (IsSilentKernel, isSilent)                   \
    X (FloatsSilentKernel, floatsSilent)           \
    X (BlendDryKernel, blendDry)                   \
    X (AddBurstKernel, addBurst)

// One instruction set's kernels. An engine holds its own copy, chosen when it
// is prepared, so every set can run side by side in one process and nothing
// depends on the order of static initialisation.
struct Kernels
{
#define MURKCOIL_KERNEL_POINTER(Type, name) Type* name = nullptr;
    MURKCOIL_KERNELS (MURKCOIL_KERNEL_POINTER)
#undef MURKCOIL_KERNEL_POINTER
};

// A set the CPU lacks gives the best it has.
Kernels kernelsFor (Isa isa);

// Asks the caches for the line holding p, to be read or written soon; a
// hint only, on every CPU. A prefetch has no effect the compiler can see, so
// a function that does nothing else counts as one without effects, and calls
// to it are dropped: keep this, and whatever calls it, inlined.
[[gnu::always_inline]] inline void prefetch (const void* p)
{
    __builtin_prefetch (p);
}

} // namespace AudioDev::Simd
