#pragma once

#include "Simd.h"

#include <cstring>

// For the kernel translation units only (see Simd.h): how many doubles one
// register holds under the instruction set being compiled, and what every
// kernel file uses with it. All inside the set's own namespace, so each set
// compiles its own copy under its own flags.
namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
#if defined(__AVX512F__)
constexpr int lanes = 8;
#elif defined(__AVX__)
constexpr int lanes = 4;
#else
constexpr int lanes = 2;
#endif
typedef double Lanes __attribute__ ((vector_size (8 * lanes)));
typedef long long Bits __attribute__ ((vector_size (sizeof (Lanes))));

inline Lanes loadLanes (const double* p)
{
    Lanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (double* p, Lanes v) { std::memcpy (p, &v, sizeof v); }

// Pins v to a vector register as it stands (no instruction): the compiler
// can then neither fold it into a later step nor move it onto another path.
// Only where the register class has a name to give.
template <class V>
[[gnu::always_inline]] inline void pinned (V& v)
{
#if defined(__x86_64__)
    asm ("" : "+v"(v));
#elif defined(__aarch64__)
    asm ("" : "+w"(v));
#else
    (void) v;
#endif
}

// Two doubles in a 16-byte register (SSE2, Advanced SIMD), under every set:
// two channels' recursions side by side. It lives in the set's namespace, so
// no inline function is shared between sets.
typedef double Two __attribute__ ((vector_size (16)));
typedef long long TwoBits __attribute__ ((vector_size (16)));

inline Two loadTwo (const double* p)
{
    Two v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeTwo (double* p, Two v) { std::memcpy (p, &v, sizeof v); }
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
