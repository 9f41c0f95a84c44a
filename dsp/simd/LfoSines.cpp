// Compiled once per instruction set with MURKCOIL_SIMD_NS naming it, like
// AllPassGroups.cpp: the only header of ours here has internal linkage.
#include "Lanes.h"
#include "LfoSineSeries.h"

#include <cmath>
#include <cstring>
#if ! defined(MURKCOIL_SIMD_GENERIC)
#include <immintrin.h>
#endif

namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
namespace
{
typedef int Indices __attribute__ ((vector_size (4 * lanes)));
typedef long long Mask __attribute__ ((vector_size (8 * lanes)));

// Whether every lane of a comparison's result is set.
bool allSet (Mask m)
{
#if defined(MURKCOIL_SIMD_GENERIC)
    bool all = true;
    for (int j = 0; j < lanes; ++j)
        all = all && m[j] != 0;
    return all;
#elif defined(__AVX512F__)
    return _mm512_test_epi64_mask ((__m512i) m, (__m512i) m) == 0xff;
#elif defined(__AVX__)
    return _mm256_movemask_pd ((__m256d) m) == 0xf;
#else
    return _mm_movemask_pd ((__m128d) m) == 0x3;
#endif
}

// The reverb's lfoSine() for one value (DelayLines.h cannot come in here).
double sineOf (double p, const double* sinTable, const double* cosTable)
{
    if (! (p >= 0.0 && p < 8.0))
        return std::sin (p);
    const int k = (int) (p * 16.0);
    const double d = p - k * 0.0625;
    return lfoSineFromGrid (d, sinTable[k], cosTable[k]);
}
} // namespace

namespace
{
// The sines of n phases: phases (i) gives the lanes from frame i on, phase (i)
// frame i alone. ascending: the caller knows they never decrease (no wrap).
template <class Phases, class Phase>
void sinesOf (Phases&& phases, Phase&& phase, const double* sinTable, const double* cosTable, double* out, int n,
              bool ascending)
{
    int i = 0;
    const double first = n > 0 ? phase (0) : 0.0, last = n > 0 ? phase (n - 1) : 0.0;
    if (ascending && n >= lanes && first >= 0.0 && last < 8.0 && (int) (first * 16.0) == (int) (last * 16.0))
    {
        // Every phase lies between the first and the last, on their grid point.
        const int k = (int) (first * 16.0);
        const Lanes kd = (double) k + Lanes {}, sa = sinTable[k] + Lanes {}, ca = cosTable[k] + Lanes {};
        for (; i + lanes <= n; i += lanes)
            storeLanes (out + i, lfoSineFromGrid (phases (i) - kd * 0.0625, sa, ca));
    }
    for (; i + lanes <= n; i += lanes)
    {
        const Lanes p = phases (i);
        if (! allSet ((p >= 0.0) & (p < 8.0)))
        {
            for (int j = 0; j < lanes; ++j)
                out[i + j] = sineOf (phase (i + j), sinTable, cosTable);
            continue;
        }
        const Indices k = __builtin_convertvector (p * 16.0, Indices);
        const Lanes kd = __builtin_convertvector (k, Lanes);
        const Lanes d = p - kd * 0.0625;
        // A slow LFO stays on one grid point for hundreds of frames: then one
        // table read serves every lane.
        if (allSet (kd == kd[0]))
        {
            const Lanes sa = sinTable[k[0]] + Lanes {}, ca = cosTable[k[0]] + Lanes {};
            storeLanes (out + i, lfoSineFromGrid (d, sa, ca));
            continue;
        }
        // Masked gathers: the plain ones leave their source undefined (and warn).
#if defined(__AVX512F__)
        const Lanes sa = (Lanes) _mm512_mask_i32gather_pd (_mm512_setzero_pd(), 0xff, (__m256i) k, sinTable, 8);
        const Lanes ca = (Lanes) _mm512_mask_i32gather_pd (_mm512_setzero_pd(), 0xff, (__m256i) k, cosTable, 8);
#elif defined(__AVX2__)
        const __m256d all = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
        const Lanes sa = (Lanes) _mm256_mask_i32gather_pd (_mm256_setzero_pd(), sinTable, (__m128i) k, all, 8);
        const Lanes ca = (Lanes) _mm256_mask_i32gather_pd (_mm256_setzero_pd(), cosTable, (__m128i) k, all, 8);
#else
        Lanes sa, ca;
        for (int j = 0; j < lanes; ++j)
        {
            sa[j] = sinTable[k[j]];
            ca[j] = cosTable[k[j]];
        }
#endif
        storeLanes (out + i, lfoSineFromGrid (d, sa, ca));
    }
    for (; i < n; ++i)
        out[i] = sineOf (phase (i), sinTable, cosTable);
}
} // namespace

void lfoSines (const double* sinTable, const double* cosTable, double* io, int n, bool ascending)
{
    sinesOf ([io] (int i) { return loadLanes (io + i); }, [io] (int i) { return io[i]; }, sinTable, cosTable, io, n,
             ascending);
}

void lfoSineRun (const double* sinTable, const double* cosTable, double start, double step, double* out, int n)
{
    Lanes iota;
    for (int j = 0; j < lanes; ++j)
        iota[j] = (double) j;
    // Each product and sum is exact (see SineLfo::stepsExact()).
    const auto phase = [=] (int i) { return start + (double) i * step; };
    const auto gridPoint = [] (double p) { return (int) (p * 16.0); };
    int i = 0;
    // Run by run of frames on one grid point (a slow LFO crosses one now and
    // then): the offsets from the point move on by whole ulps too, so each
    // sum below is exact, the same as the phase less the point.
    while (i < n && phase (i) >= 0.0 && phase (n - 1) < 8.0)
    {
        const int k = gridPoint (phase (i));
        int end = n;
        if (gridPoint (phase (n - 1)) != k)
        {
            // The phases only grow: the first frame past the point, from an
            // estimate that is off by a frame at most.
            const double guess = std::ceil (((k + 1) * 0.0625 - start) / step);
            end = guess > (double) i && guess < (double) n ? (int) guess : i + 1;
            while (end > i + 1 && gridPoint (phase (end - 1)) != k)
                --end;
            while (end < n && gridPoint (phase (end)) == k)
                ++end;
        }
        const Lanes sa = sinTable[k] + Lanes {}, ca = cosTable[k] + Lanes {};
        Lanes d = (phase (i) - k * 0.0625) + iota * step;
        const double stride = lanes * step;
        for (; i + lanes <= end; i += lanes, d = d + stride)
            storeLanes (out + i, lfoSineFromGrid (d, sa, ca));
        for (; i < end; ++i)
            out[i] = sineOf (phase (i), sinTable, cosTable);
    }
    if (i < n)
        sinesOf ([=] (int j) { return start + (iota + (double) (i + j)) * step; },
                 [=] (int j) { return phase (i + j); }, sinTable, cosTable, out + i, n - i, true);
}
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
