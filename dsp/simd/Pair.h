#pragma once

#include <cstring>

// Two doubles side by side (a left and a right channel, say), for the code
// outside the kernels: every x86-64 has these registers. Never included by a
// kernel's translation unit, so these inline functions are compiled for the
// baseline only.
namespace AudioDev::Simd
{
typedef double Pair __attribute__ ((vector_size (16)));
typedef long long PairBits __attribute__ ((vector_size (16)));

inline Pair loadPair (const double* p)
{
    Pair v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storePair (double* p, Pair v) { std::memcpy (p, &v, sizeof v); }
} // namespace AudioDev::Simd
