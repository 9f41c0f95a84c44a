// Compiled once per instruction set with MURKCOIL_SIMD_NS naming it: no
// header of ours with a function comes in, so no inline function is compiled
// twice under different instruction sets.
#include "Lanes.h"

#include <cstring>

namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
namespace
{
// A group is one vector where the set has 8 doubles to a register; else it
// is split into as many whole registers as it takes.
constexpr int parts = 8 / lanes;

constexpr int maxStages = 64;
} // namespace

// Skewed over the stages: step t runs stage k on group t - k, so the stages
// of one step are independent and the work is bound by throughput. Each
// stage still sees its groups in order and does (c x + x4) - c y4 per lane.
void allPassGroups (const double* coefficients, double* x4, double* y4, int stages, double* io, int groups)
{
    if (stages <= 0 || stages > maxStages || groups <= 0)
        return;
    // Vectors move through memcpy only: one passed by value would take a
    // different calling convention under each instruction set.
    Lanes c, x4k;
    std::memcpy (&c, coefficients, sizeof c);
    // chain[k + 1] is stage k's latest output, which is also its y4 for the
    // next group; chain[0] is the input group. No branch in the inner loop.
    Lanes chain[maxStages + 1][parts];
    for (int k = 0; k < stages; ++k)
        for (int p = 0; p < parts; ++p)
            std::memcpy (&chain[k + 1][p], y4 + 8 * k + lanes * p, sizeof (Lanes));
    const int last = stages - 1;
    for (int t = 0; t < groups + last; ++t)
    {
        if (t < groups)
            for (int p = 0; p < parts; ++p)
                std::memcpy (&chain[0][p], io + 8 * t + lanes * p, sizeof (Lanes));
        const int top = t < last ? t : last;
        const int bottom = t - groups + 1 > 0 ? t - groups + 1 : 0;
        // Downwards, so chain[k] is still stage k - 1's output of the previous step.
        for (int k = top; k >= bottom; --k)
            for (int p = 0; p < parts; ++p)
            {
                const int at = 8 * k + lanes * p;
                const Lanes x = chain[k][p];
                std::memcpy (&x4k, x4 + at, sizeof x4k);
                chain[k + 1][p] = (c * x + x4k) - c * chain[k + 1][p];
                std::memcpy (x4 + at, &x, sizeof x);
            }
        if (t >= last)
            for (int p = 0; p < parts; ++p)
                std::memcpy (io + 8 * (t - last) + lanes * p, &chain[stages][p], sizeof (Lanes));
    }
    for (int k = 0; k < stages; ++k)
        for (int p = 0; p < parts; ++p)
            std::memcpy (y4 + 8 * k + lanes * p, &chain[k + 1][p], sizeof (Lanes));
}
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
