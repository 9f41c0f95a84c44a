// Compiled once per instruction set with MURKCOIL_SIMD_NS naming it, like
// AllPassGroups.cpp: the host's floats to the reverb's doubles and back, a
// register at a time, with the same conversions and tests as one by one.
#include "Lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#if ! defined(MURKCOIL_SIMD_GENERIC)
#include <immintrin.h>
#endif

namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
namespace
{
#if defined(MURKCOIL_SIMD_GENERIC)
// Lane by lane: the same conversions (and rounding) as the instructions.
typedef float Floats __attribute__ ((vector_size (4 * lanes)));
Lanes widen (Floats f) { return __builtin_convertvector (f, Lanes); }
Floats narrow (Lanes d) { return __builtin_convertvector (d, Floats); }
#elif defined(__AVX512F__)
typedef __m256 Floats;
Lanes widen (Floats f) { return (Lanes) _mm512_mask_cvtps_pd (_mm512_setzero_pd(), 0xff, f); }
Floats narrow (Lanes d) { return _mm512_mask_cvtpd_ps (_mm256_setzero_ps(), 0xff, (__m512d) d); }
#elif defined(__AVX__)
typedef __m128 Floats;
Lanes widen (Floats f) { return (Lanes) _mm256_cvtps_pd (f); }
Floats narrow (Lanes d) { return _mm256_cvtpd_ps ((__m256d) d); }
#else
// Two of the four floats used.
typedef __m128 Floats;
Lanes widen (Floats f) { return (Lanes) _mm_cvtps_pd (f); }
Floats narrow (Lanes d) { return _mm_cvtpd_ps ((__m128d) d); }
#endif

Floats loadFloats (const float* p)
{
    Floats f {};
    std::memcpy (&f, p, sizeof (float) * lanes);
    return f;
}

void storeFloats (float* p, Floats f) { std::memcpy (p, &f, sizeof (float) * lanes); }
} // namespace

void toDoubles (const float* in, double* out, int n)
{
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        const Lanes d = widen (loadFloats (in + i));
        // Finite exactly where d - d is 0 (inf and NaN give NaN).
        const Lanes safe = (Lanes) ((Bits) d & ((d - d) == 0.0));
        std::memcpy (out + i, &safe, sizeof safe);
    }
    for (; i < n; ++i)
        out[i] = std::isfinite (in[i]) ? (double) in[i] : 0.0;
}

bool floatsSilent (const float* a, const float* b, int n)
{
    // Loud: a magnitude's bits above zero and below the infinities'. A
    // register of floats at a time, then the rest one by one.
    constexpr int words = 2 * lanes;
    typedef std::uint32_t Words __attribute__ ((vector_size (4 * words)));
    Words loud {};
    int i = 0;
    for (; i + words <= n; i += words)
    {
        Words x, y;
        std::memcpy (&x, a + i, sizeof x);
        std::memcpy (&y, b + i, sizeof y);
        x &= 0x7fffffffu;
        y &= 0x7fffffffu;
        loud |= (Words) ((x - 1u) < 0x7f7fffffu) | (Words) ((y - 1u) < 0x7f7fffffu);
    }
    std::uint32_t any = 0;
    for (int j = 0; j < words; ++j)
        any |= loud[j];
    for (; i < n; ++i)
    {
        std::uint32_t x = 0, y = 0;
        std::memcpy (&x, a + i, sizeof x);
        std::memcpy (&y, b + i, sizeof y);
        x &= 0x7fffffffu;
        y &= 0x7fffffffu;
        any |= (std::uint32_t) (x - 1u < 0x7f7fffffu) | (std::uint32_t) (y - 1u < 0x7f7fffffu);
    }
    return any == 0;
}

bool toFloats (const double* in, float* out, int n)
{
    Bits bad {};
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        Lanes d;
        std::memcpy (&d, in + i, sizeof d);
        // The float, widened back exactly: finite exactly where the float is.
        const Floats f = narrow (d);
        const Lanes back = widen (f);
        const Bits finite = (back - back) == 0.0;
        bad |= ~finite;
        storeFloats (out + i, narrow ((Lanes) ((Bits) back & finite)));
    }
    bool poisoned = false;
    for (int j = 0; j < lanes; ++j)
        poisoned = poisoned || bad[j] != 0;
    for (; i < n; ++i)
    {
        const auto f = (float) in[i];
        const bool finite = std::isfinite (f);
        poisoned = poisoned || ! finite;
        out[i] = finite ? f : 0.0f;
    }
    return poisoned;
}
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
