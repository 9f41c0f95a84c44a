#pragma once

// For the kernel translation units only (see Simd.h): how many doubles one
// register holds under the instruction set being compiled. Constants and
// types alone, no functions, so nothing here is compiled once per set.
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
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
