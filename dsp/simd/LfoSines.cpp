// Compiled once per instruction set with MURKCOIL_SIMD_NS naming it, like
// AllPassGroups.cpp: the only header of ours here has internal linkage.
#include "Lanes.h"
#include "LfoSineSeries.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
namespace
{
typedef int Indices __attribute__ ((vector_size (4 * lanes)));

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

void lfoSines (const double* sinTable, const double* cosTable, double* io, int n)
{
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        Lanes p;
        std::memcpy (&p, io + i, sizeof p);
        bool inRange = true;
        for (int j = 0; j < lanes; ++j)
            inRange = inRange && p[j] >= 0.0 && p[j] < 8.0;
        if (! inRange)
        {
            for (int j = 0; j < lanes; ++j)
                io[i + j] = sineOf (io[i + j], sinTable, cosTable);
            continue;
        }
        const Indices k = __builtin_convertvector (p * 16.0, Indices);
        const Lanes d = p - __builtin_convertvector (k, Lanes) * 0.0625;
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
        const Lanes y = lfoSineFromGrid (d, sa, ca);
        std::memcpy (io + i, &y, sizeof y);
    }
    for (; i < n; ++i)
        io[i] = sineOf (io[i], sinTable, cosTable);
}
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
