#pragma once

// The seam between the reverb and its instruction sets. Kernels are compiled
// once per instruction set, each in its own translation unit and namespace,
// and one set is chosen per process: the best the CPU has, or the one named
// by MURKCOIL_SIMD (sse2, avx2, avx512) so tests and benchmarks can run each.
// Every set does the same IEEE operations per lane, so all give the same bits.
namespace AudioDev::Simd
{
enum class Isa { sse2, avx2, avx512 };

const char* nameOf (Isa isa);
bool cpuHas (Isa isa);

// Chosen on first use (thread-safe), then fixed. A forced set the CPU lacks
// falls back to the best it has.
Isa activeIsa();

// Stages of first-order all-passes with every delay four frames long, for two
// channels at once, over whole groups of four frames. A group is 8 doubles:
// frames f..f+3, left and right interleaved. x4 and y4 hold each stage's
// inputs and outputs of the previous group in the same layout (8 per stage);
// coefficients is (a, b) repeated over 8. io holds the input groups and
// receives the output of the last stage.
using AllPassGroupsKernel = void (*) (const double* coefficients, double* x4, double* y4, int stages, double* io,
                                      int groups);

// Null for sse2: there the two-lane stage-by-stage loop is the faster one.
AllPassGroupsKernel allPassGroupsKernel (Isa isa);

// The LFO sine of each of n phases in io, in place, with the sine and cosine
// tables of the 1/16 grid; the same values as the baseline's two-lane loop.
using LfoSinesKernel = void (*) (const double* sinTable, const double* cosTable, double* io, int n);

// Null for sse2, which has its two-lane loop inline.
LfoSinesKernel lfoSinesKernel (Isa isa);
} // namespace AudioDev::Simd
