#pragma once

namespace AudioDev
{
// sin (a + d) from sin a and cos a (a on the 1/16 grid, so d < 1/16) and
// short series in d, for one value or a vector of them: the same operations
// in the same order either way. Taylor terms up to d^9 and d^8: truncation
// below 1e-18. Internal linkage on purpose: each instruction-set kernel
// compiles its own copy under its own flags.
template <typename T>
static inline T lfoSineFromGrid (T d, T sinA, T cosA)
{
    const T z = d * d;
    const T sinD = d + (d * z) * (-1.0 / 6.0 + z * (1.0 / 120.0 + z * (-1.0 / 5040.0 + z * (1.0 / 362880.0))));
    const T cosDm1 = z * (-0.5 + z * (1.0 / 24.0 + z * (-1.0 / 720.0 + z * (1.0 / 40320.0))));
    return sinA + (cosA * sinD + sinA * cosDm1);
}
} // namespace AudioDev
