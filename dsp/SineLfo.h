#pragma once

#include "dsp/simd/LfoSineSeries.h"
#include "dsp/simd/Simd.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace AudioDev
{
struct TestAccess;
}

// The detune lines' LFO: a phase stepped by exact additions, and its sine.
namespace AudioDev::Delay
{
// sin (p) for the LFO phases (0 <= p < 8; anything else goes to std::sin),
// within about 2 ulp of std::sin and far cheaper: p = a + d with a on a grid
// of 1/16 (d is then exact), sin a and cos a from a table, short series in d.
// A pure function of p, so every caller with the same phase gets the same value.
struct LfoSineTable
{
    static constexpr int size = 128;
    double s[size];
    double c[size];

    LfoSineTable()
    {
        for (int k = 0; k < size; ++k)
        {
            s[k] = std::sin (k * 0.0625);
            c[k] = std::cos (k * 0.0625);
        }
    }
};

inline const LfoSineTable lfoSineTable;

inline double lfoSine (double p)
{
    if (! (p >= 0.0 && p < 8.0))
        return std::sin (p);
    const int k = (int) (p * 16.0);
    const double d = p - k * 0.0625;
    return lfoSineFromGrid (d, lfoSineTable.s[k], lfoSineTable.c[k]);
}

// lfoSine (io[i]) in place for i < n, in the vectors of the CPU's
// instruction set: the same operations per lane, the table read lane by lane.
inline void lfoSines (double* io, int n, const Simd::Kernels& k, bool ascending = false)
{
    k.lfoSines (lfoSineTable.s, lfoSineTable.c, io, n, ascending);
}

class SineLfo
{
public:
    void setSampleRate (double sr)
    {
        sampleRate = sr;
        updateIncrement();
    }

    void setFrequency (double f)
    {
        frequency = f;
        updateIncrement();
    }

    double getFrequency() const { return frequency; }
    double getPhase() const { return phase; }
    double getIncrement() const { return increment; }

    // Takes the place of an LFO that has been run in its stead (same rate).
    void follow (const SineLfo& other) { phase = other.phase; }

    void step()
    {
        phase = phase + increment;
        if (phase >= period)
            phase -= period;
    }

    // Whether the next n steps can be had without their chain of additions.
    // Within one binade [2^(e-1), 2^e) every phase is a whole number of its
    // ulps, so each step adds the increment rounded to whole ulps: the same
    // r every time, unless the increment lies halfway between two (then the
    // rounding goes to even, which depends on the phase). The phase after i
    // steps is then phase + i r exactly, the product and the sum being whole
    // ulps below 2^e. True, with r, when no step leaves the binade or wraps.
    bool stepsExact (int n, double& r) const
    {
        const double p = phase;
        // Most calls find the phase in the binade the last one looked at,
        // whose step and end are kept: the check is then a few comparisons.
        if (p >= runBottom && p < runTop && n >= 0)
        {
            r = runStep;
            const double end = p + (double) n * r;
            return end <= runLimit && end < period;
        }
        if (! (increment >= 0.0 && p >= 0x1p-1000 && p < period && n >= 0))
            return false;
        // 2^e above p's binade and its ulp 2^(e-53), from p's exponent bits:
        // this runs for every LFO in every chunk, where the library calls
        // cost more than the rest of the check. A subnormal ulp (phases
        // under 2^-970) goes the long way.
        double top = 0.0, ulp = 0.0;
        std::uint64_t bits = 0;
        std::memcpy (&bits, &p, sizeof bits);
        const std::uint64_t biased = bits >> 52; // p > 0: no sign bit
        if (biased > 52)
        {
            const std::uint64_t topBits = (biased + 1) << 52, ulpBits = (biased - 52) << 52;
            std::memcpy (&top, &topBits, sizeof top);
            std::memcpy (&ulp, &ulpBits, sizeof ulp);
        }
        else
        {
            int e = 0;
            std::frexp (p, &e);
            top = std::ldexp (1.0, e);
            ulp = std::ldexp (1.0, e - 53);
        }
        r = (p + increment) - p;
        const double off = increment - r;
        if (off == 0.5 * ulp || off == -0.5 * ulp)
            return false;
        // Each exact sum then stays over three ulps under 2^e, rounding
        // included. Any phase of the binade steps by the same r while it
        // stays there (a step that would leave it ends past the limit).
        runBottom = 0.5 * top, runTop = top, runStep = r, runLimit = top - 4.0 * ulp;
        const double end = p + (double) n * r;
        return end <= runLimit && end < period;
    }

    // out[i] = lfoSine (phase) then step(), for i < n.
    void fill (double* out, int n, const Simd::Kernels& k)
    {
        double r = 0.0;
        if (stepsExact (n, r))
        {
            k.lfoSineRun (lfoSineTable.s, lfoSineTable.c, phase, r, out, n);
            phase = phase + (double) n * r;
            return;
        }
        double p = phase;
        for (int i = 0; i < n; ++i)
        {
            out[i] = p;
            p = p + increment;
            if (p >= period)
                p -= period;
        }
        phase = p;
        lfoSines (out, n, k);
    }

    // fill() on several LFOs, lfo j into out + j * n.
    template <std::size_t N>
    static void fillMany (SineLfo* const (&lfos)[N], double* out, int n, const Simd::Kernels& k)
    {
        for (std::size_t j = 0; j < N; ++j)
            lfos[j]->fill (out + j * (std::size_t) n, n, k);
    }

    // n calls of step() on each of several LFOs.
    template <std::size_t N>
    static void stepMany (SineLfo* const (&lfos)[N], int n)
    {
        for (SineLfo* lfo : lfos)
            lfo->skip (n);
    }

    // n calls of step(). The sum only grows with a non-negative increment, so
    // when it ends below the period no step wrapped and the plain additions
    // are the steps' own; otherwise the steps are taken one by one.
    void skip (int n)
    {
        double r = 0.0;
        if (stepsExact (n, r))
        {
            phase = phase + (double) n * r;
            return;
        }
        if (increment >= 0.0)
        {
            double p = phase;
            for (int i = 0; i < n; ++i)
                p = p + increment;
            if (p < period)
            {
                phase = p;
                return;
            }
        }
        for (int i = 0; i < n; ++i)
            step();
    }

private:
    friend struct AudioDev::TestAccess;

    double sampleRate = 44100.0;
    double frequency = 1.0;
    double phase = 0.0;
    double increment = 0.0;
    double period = 6.28318530718;

    // stepsExact()'s binade, kept for the next call; empty until then and
    // whenever the increment changes.
    mutable double runBottom = 1.0, runTop = 0.0, runStep = 0.0, runLimit = 0.0;

    void updateIncrement()
    {
        increment = frequency / sampleRate * period;
        forgetRun();
    }

    void forgetRun() const { runBottom = 1.0, runTop = 0.0; }
};
} // namespace AudioDev::Delay
