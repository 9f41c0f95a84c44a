#pragma once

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

// Just under the smallest normal double: the filters store smaller magnitudes as 0.
constexpr double tinyValue = 2.22507e-308;

inline Lanes loadLanes (const double* p)
{
    Lanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (double* p, Lanes v) { std::memcpy (p, &v, sizeof v); }
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
