// Compiled once per instruction set with MURKCOIL_SIMD_NS naming it, like
// AllPassGroups.cpp. Each recursion's per-frame chain is fixed by the order
// of its operations; run side by side in one loop, the chains of
// independent filters overlap instead of following each other.
#include "Lanes.h"
#include "Simd.h"

#include <cstring>

namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
namespace
{
typedef double Four __attribute__ ((vector_size (32)));
typedef long long FourBits __attribute__ ((vector_size (32)));

// Biquads side by side, a lane each (V: Two or Four). a1 y1 is kept as a
// product: a1 times the flushed output is a1 times the unflushed one, or a1
// times +0, so the product need not wait for the flush (a shorter
// recursion, the same bits).
template <class V, class B>
struct BiquadLanes
{
    V b0, b1, b2, a1, a2, x1, x2, y1, y2, a1TimesZero, a1y1;

    [[gnu::always_inline]] V process (V x)
    {
        V y = b0 * x;
        y = b1 * x1 + y;
        y = b2 * x2 + y;
        y = y - a1y1;
        y = y - a2 * y2;
        // The product before the test, not masked by it: off the test's path.
        V a1y = a1 * y;
        if constexpr (sizeof (V) <= sizeof (Lanes))
            pinned (a1y);
        const B tiny = (V) ((B) y & 0x7fffffffffffffffLL) < tinyValue;
        const V out = tiny ? V {} : y;
        a1y1 = tiny ? a1TimesZero : a1y;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = out;
        return out;
    }

    // process() for an output that is not below the smallest normal, whose
    // flush would leave it as it is: the test is left off the recursion's
    // path and its lanes ORed into tiny instead, for the caller to check.
    [[gnu::always_inline]] V processNoTiny (V x, B& tiny)
    {
        V y = b0 * x;
        y = b1 * x1 + y;
        y = b2 * x2 + y;
        y = y - a1y1;
        y = y - a2 * y2;
        a1y1 = a1 * y;
        tiny |= (V) ((B) y & 0x7fffffffffffffffLL) < tinyValue;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A left and a right biquad.
struct Biquads : BiquadLanes<Two, TwoBits>
{
    explicit Biquads (const BiquadPair& f)
    {
        b0 = loadTwo (f.b0), b1 = loadTwo (f.b1), b2 = loadTwo (f.b2), a1 = loadTwo (f.a1), a2 = loadTwo (f.a2);
        x1 = loadTwo (f.x1), x2 = loadTwo (f.x2), y1 = loadTwo (f.y1), y2 = loadTwo (f.y2);
        a1TimesZero = a1 * Two {};
        a1y1 = a1 * y1;
    }

    void store (BiquadPair& f) const
    {
        storeTwo (f.x1, x1);
        storeTwo (f.x2, x2);
        storeTwo (f.y1, y1);
        storeTwo (f.y2, y2);
    }
};

// Two pairs of biquads as four lanes: f's left and right, then g's.
struct BiquadsFour : BiquadLanes<Four, FourBits>
{
    static Four join (const double* f, const double* g) { return Four { f[0], f[1], g[0], g[1] }; }

    BiquadsFour (const BiquadPair& f, const BiquadPair& g)
    {
        b0 = join (f.b0, g.b0), b1 = join (f.b1, g.b1), b2 = join (f.b2, g.b2), a1 = join (f.a1, g.a1);
        a2 = join (f.a2, g.a2), x1 = join (f.x1, g.x1), x2 = join (f.x2, g.x2), y1 = join (f.y1, g.y1);
        y2 = join (f.y2, g.y2);
        a1TimesZero = a1 * Four {};
        a1y1 = a1 * y1;
    }

    void store (BiquadPair& f, BiquadPair& g) const
    {
        for (int j = 0; j < 2; ++j)
        {
            f.x1[j] = x1[j], f.x2[j] = x2[j], f.y1[j] = y1[j], f.y2[j] = y2[j];
            g.x1[j] = x1[2 + j], g.x2[j] = x2[2 + j], g.y1[j] = y1[2 + j], g.y2[j] = y2[2 + j];
        }
    }
};

// The output's blend: io = (1 - mix) io + w mix, frame by frame.
struct Blend
{
    const Two settledMix, settledDry;
    const double *mixL, *mixR, *dryL, *dryR;
    double *ioL, *ioR;

    // The arrays in locals: a store through one may not be assumed to leave
    // r alone. The outputs go to outL and outR when given.
    explicit Blend (const Recursions& r, double* outL = nullptr, double* outR = nullptr)
        : settledMix (loadTwo (r.settledMix)), settledDry (1.0 - settledMix), mixL (r.mixL), mixR (r.mixR),
          dryL (r.ioL), dryR (r.ioR), ioL (outL != nullptr ? outL : r.ioL), ioR (outR != nullptr ? outR : r.ioR)
    {
    }

    template <bool Settled>
    [[gnu::always_inline]] void at (int i, Two w) const
    {
        const Two dry = { dryL[i], dryR[i] };
        Two out;
        if constexpr (Settled)
            out = settledDry * dry + w * settledMix;
        else
        {
            const Two mix = { mixL[i], mixR[i] };
            out = (1.0 - mix) * dry + w * mix;
        }
        ioL[i] = out[0];
        ioR[i] = out[1];
    }
};

// The input's and the output's filters in one loop, their pairs sharing
// four-lane registers: the first filters (input high-pass, low shelf), then
// the second (input low-pass, high shelf).
template <bool Settled>
void runInOutExactly (Recursions& r, int n)
{
    BiquadsFour first (*r.inputHighPass, *r.lowShelf), second (*r.inputLowPass, *r.highShelf);
    const Blend blend (r);
    const double *inL = r.inL, *inR = r.inR, *wetL = r.wetL, *wetR = r.wetR;
    double* chain = r.chain;
    for (int i = 0; i < n; ++i)
    {
        const Four y = second.process (first.process (Four { inL[i], inR[i], wetL[i], wetR[i] }));
        storeTwo (chain + 2 * i, Two { y[0], y[1] });
        blend.at<Settled> (i, Two { y[2], y[3] });
    }
    first.store (*r.inputHighPass, *r.lowShelf);
    second.store (*r.inputLowPass, *r.highShelf);
}

// runInOutExactly() as if no filter output came below the smallest normal,
// which sound never does: without the flush on the recursions' path. Kept
// (true) if none did, in which case the flush changed nothing; else nothing
// but chain is touched. n at most most.
constexpr int most = 512; // AudioDevEffect::maxChunk

template <bool Settled>
bool runInOutNoTiny (Recursions& r, int n)
{
    BiquadsFour first (*r.inputHighPass, *r.lowShelf), second (*r.inputLowPass, *r.highShelf);
    double outL[most], outR[most];
    const Blend blend (r, outL, outR);
    const double *inL = r.inL, *inR = r.inR, *wetL = r.wetL, *wetR = r.wetR;
    double* chain = r.chain;
    FourBits tiny {};
    for (int i = 0; i < n; ++i)
    {
        const Four x = first.processNoTiny (Four { inL[i], inR[i], wetL[i], wetR[i] }, tiny);
        const Four y = second.processNoTiny (x, tiny);
        storeTwo (chain + 2 * i, Two { y[0], y[1] });
        blend.at<Settled> (i, Two { y[2], y[3] });
    }
    if ((tiny[0] | tiny[1] | tiny[2] | tiny[3]) != 0)
        return false;
    first.store (*r.inputHighPass, *r.lowShelf);
    second.store (*r.inputLowPass, *r.highShelf);
    std::memcpy (r.ioL, outL, sizeof (double) * (size_t) n);
    std::memcpy (r.ioR, outR, sizeof (double) * (size_t) n);
    return true;
}

template <bool Settled>
void runInOut (Recursions& r, int n)
{
    for (int start = 0; start < n; start += most)
    {
        Recursions p = r;
        p.inL += start, p.inR += start, p.chain += 2 * start, p.wetL += start, p.wetR += start;
        p.ioL += start, p.ioR += start;
        if (! Settled)
            p.mixL += start, p.mixR += start;
        const int m = n - start < most ? n - start : most;
        if (! runInOutNoTiny<Settled> (p, m))
            runInOutExactly<Settled> (p, m);
    }
}

} // namespace

void reduceAtRatioOne (double* w, int n, double frac, double rest, double last)
{
    // From the end down, a register at a time: each step reads its frames'
    // inputs and their predecessors' before any is overwritten.
    int i = n;
    for (; i - lanes >= 1; i -= lanes)
        storeLanes (w + i - lanes, frac * loadLanes (w + i - lanes - 1) + rest * loadLanes (w + i - lanes));
    for (--i; i >= 1; --i)
        w[i] = frac * w[i - 1] + rest * w[i];
    if (n > 0)
        w[0] = frac * last + rest * w[0];
}

void recursions (Recursions& r, int n)
{
    if (r.mixL == nullptr)
        runInOut<true> (r, n);
    else
        runInOut<false> (r, n);
}
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
