// Compiled once per instruction set with MURKCOIL_SIMD_NS naming it: no
// header of ours with a function comes in, so no inline function is compiled
// twice under different instruction sets.
#include "Lanes.h"

#include <cstring>

namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
#if defined(__AVX__)
namespace
{
// A group is one vector where the set has 8 doubles to a register; else it
// is split into as many whole registers as it takes.
constexpr int parts = 8 / lanes;

typedef double Half __attribute__ ((vector_size (4 * lanes)));

// Part p of a stage's four history values as the group lays them out: a's
// and b's of each frame side by side.
[[gnu::always_inline]] inline Lanes historyPart (const double* a, const double* b, int p)
{
    Half va, vb;
    std::memcpy (&va, a + lanes / 2 * p, sizeof va);
    std::memcpy (&vb, b + lanes / 2 * p, sizeof vb);
#if defined(__AVX512F__)
    return __builtin_shufflevector (va, vb, 0, 4, 1, 5, 2, 6, 3, 7);
#else
    return __builtin_shufflevector (va, vb, 0, 2, 1, 3);
#endif
}

[[gnu::always_inline]] inline void storeHistoryPart (double* a, double* b, int p, Lanes v)
{
#if defined(__AVX512F__)
    const Half va = __builtin_shufflevector (v, v, 0, 2, 4, 6), vb = __builtin_shufflevector (v, v, 1, 3, 5, 7);
#else
    const Half va = __builtin_shufflevector (v, v, 0, 2), vb = __builtin_shufflevector (v, v, 1, 3);
#endif
    std::memcpy (a + lanes / 2 * p, &va, sizeof va);
    std::memcpy (b + lanes / 2 * p, &vb, sizeof vb);
}
} // namespace

namespace
{
// S consecutive stages over every group, skewed: step t runs stage k on group
// t - k, so the stages of one step are independent and the work is bound by
// throughput. Each stage still sees its groups in order and does
// (c x + x4) - c y4 per lane. With S fixed every stage's state stays in
// registers: x4, its previous input, and c y4, c times its previous output.
// Every stage has the same c, so c times a stage's output is also c x for
// the next stage: one product serves both.
template <int S>
struct StageSet
{
    Lanes c[parts];
    Lanes xs[S][parts], cys[S][parts];

    // Stage k on its group of step t; in is the group's input (stage 0 only).
    template <int K>
    [[gnu::always_inline]] void stage (const double* in)
    {
        #pragma GCC unroll 16
        for (int p = 0; p < parts; ++p)
        {
            Lanes x, cx;
            if constexpr (K == 0)
            {
                std::memcpy (&x, in + lanes * p, sizeof x);
                cx = c[p] * x;
            }
            else
            {
                x = ys[K - 1][p];
                cx = cys[K - 1][p];
            }
            const Lanes y = (cx + xs[K][p]) - cys[K][p];
            xs[K][p] = x;
            ys[K][p] = y;
            cys[K][p] = c[p] * y;
        }
    }

    // Downwards, so stage k - 1's values are still those of the previous step.
    template <int K = S - 1>
    [[gnu::always_inline]] void step (int t, int groups, const double* io, bool checked)
    {
        if (! checked || (t - K >= 0 && t - K < groups))
            stage<K> (io + 8 * (t - K));
        if constexpr (K > 0)
            step<K - 1> (t, groups, io, checked);
    }

    Lanes ys[S][parts];
};

// History is the stages' inputs and outputs of the last four frames, channel
// by channel: xa[4 k + j] is stage k's input of frame j (a ring of four).
struct History
{
    double *xa, *ya, *xb, *yb;

    History from (int k) const { return { xa + 4 * k, ya + 4 * k, xb + 4 * k, yb + 4 * k }; }
};

// Where a set's output groups go: back into io, or when a is given, split
// into a's and b's frames.
struct Out
{
    double* a = nullptr;
    double* b = nullptr;
};

template <int S>
void stageSet (const Lanes (&c)[parts], const History& h, double* io, int groups, Out out)
{
    StageSet<S> set;
    #pragma GCC unroll 16
    for (int p = 0; p < parts; ++p)
        set.c[p] = c[p];
    #pragma GCC unroll 16
    for (int k = 0; k < S; ++k)
        #pragma GCC unroll 16
        for (int p = 0; p < parts; ++p)
        {
            set.xs[k][p] = historyPart (h.xa + 4 * k, h.xb + 4 * k, p);
            set.ys[k][p] = historyPart (h.ya + 4 * k, h.yb + 4 * k, p);
            set.cys[k][p] = c[p] * set.ys[k][p];
        }
    const auto emit = [&] (int t) {
        const int g = t - (S - 1);
        if (g < 0)
            return;
        #pragma GCC unroll 16
        for (int p = 0; p < parts; ++p)
            if (out.a != nullptr)
                storeHistoryPart (out.a + 4 * g, out.b + 4 * g, p, set.ys[S - 1][p]);
            else
                std::memcpy (io + 8 * g + lanes * p, &set.ys[S - 1][p], sizeof (Lanes));
    };
    // Filling, then every stage busy, then draining.
    int t = 0;
    for (; t < S - 1 && t < groups + S - 1; ++t)
    {
        set.step (t, groups, io, true);
        emit (t);
    }
    for (; t < groups; ++t)
    {
        set.step (t, groups, io, false);
        emit (t);
    }
    for (; t < groups + S - 1; ++t)
    {
        set.step (t, groups, io, true);
        emit (t);
    }
    #pragma GCC unroll 16
    for (int k = 0; k < S; ++k)
        #pragma GCC unroll 16
        for (int p = 0; p < parts; ++p)
        {
            storeHistoryPart (h.xa + 4 * k, h.xb + 4 * k, p, set.xs[k][p]);
            storeHistoryPart (h.ya + 4 * k, h.yb + 4 * k, p, set.ys[k][p]);
        }
}

// As many stages at a time as the registers hold.
constexpr int setSize = lanes == 8 ? 7 : 2;

template <int S>
void lastSet (int left, const Lanes (&c)[parts], const History& h, double* io, int groups, Out out)
{
    if constexpr (S > 0)
    {
        if (left == S)
            stageSet<S> (c, h, io, groups, out);
        else
            lastSet<S - 1> (left, c, h, io, groups, out);
    }
}
} // namespace

// The stages one set after another, each set over the whole block.
void allPassGroups (double coefficientA, double coefficientB, double* xa, double* ya, double* xb, double* yb,
                    int stages, double* io, int groups, double* outA, double* outB)
{
    if (stages <= 0 || groups <= 0)
        return;
    Lanes c[parts];
    #pragma GCC unroll 16
    for (int p = 0; p < parts; ++p)
        for (int j = 0; j < lanes; ++j)
            c[p][j] = j % 2 == 0 ? coefficientA : coefficientB;
    const History h { xa, ya, xb, yb };
    const Out out { outA, outB };
    const int rest = stages % setSize;
    int k = 0;
    for (; k + setSize <= stages; k += setSize)
        stageSet<setSize> (c, h.from (k), io, groups, rest == 0 && k + setSize == stages ? out : Out {});
    lastSet<setSize - 1> (rest, c, h.from (k), io, groups, out);
}
#else
namespace
{
// With two doubles to a register the skewed sets above spill. But with every
// delay four frames long, frame j of a group depends only on frame j of the
// groups before: the block is four independent recursions. So the block is
// run twice, on frames 0 and 1 of each group, then on 2 and 3, through S
// stages at a time; registers hold a's and b's of a frame side by side, and
// each stage's history of the two frames: x4, its input one group back, and
// cy, c times its output there. Each stage's chain into the next group is
// short (c y, then the difference), so the 2 S chains overlap.
template <int S>
[[gnu::always_inline]] inline void stagesOverBlock (Lanes c, double* xa, double* ya, double* xb, double* yb,
                                                    double* io, int groups, double* outA, double* outB)
{
    for (int j = 0; j < 4; j += 2)
    {
        Lanes x4[S][2], cy[S][2];
        #pragma GCC unroll 16
        for (int k = 0; k < S; ++k)
        {
            const Lanes xA = loadLanes (xa + 4 * k + j), xB = loadLanes (xb + 4 * k + j);
            const Lanes yA = loadLanes (ya + 4 * k + j), yB = loadLanes (yb + 4 * k + j);
            x4[k][0] = __builtin_shufflevector (xA, xB, 0, 2);
            x4[k][1] = __builtin_shufflevector (xA, xB, 1, 3);
            cy[k][0] = c * __builtin_shufflevector (yA, yB, 0, 2);
            cy[k][1] = c * __builtin_shufflevector (yA, yB, 1, 3);
        }
        Lanes y[2] {};
        for (int g = 0; g < groups; ++g)
        {
            double* const frames = io + 8 * g + 2 * j;
            #pragma GCC unroll 2
            for (int f = 0; f < 2; ++f)
            {
                Lanes x = loadLanes (frames + 2 * f);
                Lanes cx = c * x;
                #pragma GCC unroll 16
                for (int k = 0; k < S; ++k)
                {
                    y[f] = (cx + x4[k][f]) - cy[k][f];
                    x4[k][f] = x;
                    cx = c * y[f];
                    cy[k][f] = cx;
                    x = y[f];
                }
            }
            if (outA != nullptr)
            {
                storeLanes (outA + 4 * g + j, __builtin_shufflevector (y[0], y[1], 0, 2));
                storeLanes (outB + 4 * g + j, __builtin_shufflevector (y[0], y[1], 1, 3));
            }
            else
            {
                storeLanes (frames, y[0]);
                storeLanes (frames + 2, y[1]);
            }
        }
        // Stage k's last outputs are stage k + 1's last inputs.
        #pragma GCC unroll 16
        for (int k = 0; k < S; ++k)
        {
            const Lanes y0 = k + 1 < S ? x4[k + 1][0] : y[0], y1 = k + 1 < S ? x4[k + 1][1] : y[1];
            storeLanes (xa + 4 * k + j, __builtin_shufflevector (x4[k][0], x4[k][1], 0, 2));
            storeLanes (xb + 4 * k + j, __builtin_shufflevector (x4[k][0], x4[k][1], 1, 3));
            storeLanes (ya + 4 * k + j, __builtin_shufflevector (y0, y1, 0, 2));
            storeLanes (yb + 4 * k + j, __builtin_shufflevector (y0, y1, 1, 3));
        }
    }
}

// Three stages take 13 registers of the 16 with c: the most that fit with
// room for the values in flight (four spill, and run slower than two).
constexpr int setSize = 3;

template <int S>
void lastSet (int left, Lanes c, double* xa, double* ya, double* xb, double* yb, double* io, int groups,
              double* outA, double* outB)
{
    if constexpr (S > 0)
    {
        if (left == S)
            stagesOverBlock<S> (c, xa, ya, xb, yb, io, groups, outA, outB);
        else
            lastSet<S - 1> (left, c, xa, ya, xb, yb, io, groups, outA, outB);
    }
}
} // namespace

void allPassGroups (double coefficientA, double coefficientB, double* xa, double* ya, double* xb, double* yb,
                    int stages, double* io, int groups, double* outA, double* outB)
{
    if (stages <= 0 || groups <= 0)
        return;
    const Lanes c = { coefficientA, coefficientB };
    int k = 0;
    for (; k + setSize <= stages; k += setSize)
    {
        const bool isLast = k + setSize == stages;
        stagesOverBlock<setSize> (c, xa + 4 * k, ya + 4 * k, xb + 4 * k, yb + 4 * k, io, groups,
                                  isLast ? outA : nullptr, isLast ? outB : nullptr);
    }
    if (k < stages)
        lastSet<setSize - 1> (stages - k, c, xa + 4 * k, ya + 4 * k, xb + 4 * k, yb + 4 * k, io, groups, outA, outB);
}
#endif
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
