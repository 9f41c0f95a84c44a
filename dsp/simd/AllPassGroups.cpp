// Compiled once per instruction set with MURKCOIL_SIMD_NS naming it: no
// header of ours comes in, so no inline function is compiled twice under
// different instruction sets.
#include <cstring>

namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
namespace
{
// A group is one vector where the set has 8 doubles to a register; else it
// is split into as many whole registers as it takes.
#if defined(__AVX512F__)
constexpr int lanes = 8;
#elif defined(__AVX__)
constexpr int lanes = 4;
#else
constexpr int lanes = 2;
#endif
constexpr int parts = 8 / lanes;
typedef double Lanes __attribute__ ((vector_size (8 * lanes)));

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
    Lanes c, x4k, y4k, x, y;
    std::memcpy (&c, coefficients, sizeof c);
    Lanes latest[maxStages][parts];
    const int last = stages - 1;
    for (int t = 0; t < groups + last; ++t)
    {
        const int top = t < last ? t : last;
        const int bottom = t - groups + 1 > 0 ? t - groups + 1 : 0;
        // Downwards, so latest[k - 1] is still the previous step's.
        for (int k = top; k >= bottom; --k)
        {
            const int g = t - k;
            for (int p = 0; p < parts; ++p)
            {
                const int at = 8 * k + lanes * p;
                if (k == 0)
                    std::memcpy (&x, io + 8 * g + lanes * p, sizeof x);
                else
                    x = latest[k - 1][p];
                std::memcpy (&x4k, x4 + at, sizeof x4k);
                std::memcpy (&y4k, y4 + at, sizeof y4k);
                y = (c * x + x4k) - c * y4k;
                std::memcpy (x4 + at, &x, sizeof x);
                std::memcpy (y4 + at, &y, sizeof y);
                latest[k][p] = y;
                if (k == last)
                    std::memcpy (io + 8 * g + lanes * p, &y, sizeof y);
            }
        }
    }
}
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
