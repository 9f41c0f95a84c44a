#pragma once

#include "dsp/simd/Simd.h"

#include <algorithm>
#include <cmath>

class QVFReverb;

namespace AudioDev
{
using Simd::tinyValue;

// Branch-free on purpose: a test on the signal's sign mispredicts half the
// time. (A -0 comes out as +0, which no later operation can tell apart.)
inline double flushTiny (double v)
{
    return std::fabs (v) < tinyValue ? 0.0 : v;
}

// The larger of a running peak m and |v|; a NaN sticks, so it never passes
// for a small value.
inline double peakWith (double m, double v)
{
    const double a = std::fabs (v);
    return (a <= m || m != m) ? m : a;
}

// Any host rate down to 8 kHz must stay stable: a section tuned at or above
// Nyquist turns unstable, so every filter frequency stops at 0.45 x rate.
// Never reached at 22050 Hz and above.
inline double limitToNyquist (double frequency, double sampleRate)
{
    const double top = 0.45 * sampleRate;
    return frequency > top ? top : frequency;
}
} // namespace AudioDev

namespace AudioDev::FilterIIR
{
// Bilinear one-pole warping term shared by the first-order sections.
inline double firstOrderAlpha (double frequency, double sampleRate)
{
    const double w = limitToNyquist (frequency, sampleRate) * 6.28318530718 / sampleRate;
    return std::cos (w) / (std::sin (w) + 1.0);
}

using Simd::FirstOrderTaps;

// One frame through a first-order section: y = (b1 x1 + b0 x) - a1 y1.
inline double step (FirstOrderTaps& f, double x)
{
    const double y = (f.b1 * f.x1 + f.b0 * x) - f.a1 * f.y1;
    f.y1 = y;
    f.x1 = x;
    return y;
}

inline void clearHistory (FirstOrderTaps& f) { f.x1 = f.y1 = 0.0; }

// A one-pole one-zero section; Shape turns the warped cutoff into its
// coefficients.
template <class Shape>
class FirstOrder
{
public:
    void setFrequency (double f)
    {
        frequency = f;
        calcCoeffs();
    }

    void init (double sr)
    {
        sampleRate = sr;
        clearHistory (taps);
        calcCoeffs();
    }

    double process (double x) { return step (taps, x); }
    void reset() { clearHistory (taps); }

    double getFrequency() const { return frequency; }
    double getB0() const { return taps.b0; }
    double getB1() const { return taps.b1; }
    double getA1() const { return taps.a1; }
    double getX1() const { return taps.x1; }
    double getY1() const { return taps.y1; }

private:
    double sampleRate = 44100.0;
    double frequency = 1000.0;
    FirstOrderTaps taps;

    void calcCoeffs() { Shape::coefficients (firstOrderAlpha (frequency, sampleRate), taps); }
};

struct LowPassShape
{
    static void coefficients (double alpha, FirstOrderTaps& t)
    {
        t.b0 = (1.0 - alpha) * 0.5;
        t.b1 = t.b0;
        t.a1 = -alpha;
    }
};

struct HighPassShape
{
    static void coefficients (double alpha, FirstOrderTaps& t)
    {
        t.b0 = (alpha + 1.0) * 0.5;
        t.b1 = -t.b0;
        t.a1 = -alpha;
    }
};

using FirstOrderLowPass = FirstOrder<LowPassShape>;
using FirstOrderHighPass = FirstOrder<HighPassShape>;

// A section kept as FirstOrderTaps (in a kernel's lane), its coefficients
// worked out by Design (FirstOrderLowPass or FirstOrderHighPass).
template <class Design>
class FirstOrderSlot
{
public:
    FirstOrderSlot (Design& d, FirstOrderTaps& t) : design (d), taps (t) {}

    void setFrequency (double f)
    {
        design.setFrequency (f);
        take();
    }

    void init (double sr)
    {
        design.init (sr);
        take();
        clearHistory (taps);
    }

    double getB0() const { return taps.b0; }
    double getX1() const { return taps.x1; }
    double getY1() const { return taps.y1; }

private:
    Design& design;
    FirstOrderTaps& taps;

    void take() { taps.b0 = design.getB0(), taps.b1 = design.getB1(), taps.a1 = design.getA1(); }
};

// a0 is kept unnormalised; the other five are already divided by it.
struct BiquadCoeffs
{
    double a0 = 0.0, a1 = 0.0, a2 = 0.0;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
};

// RBJ cookbook biquad, direct form I. Its coefficients and history live in
// one lane of a BiquadPair, the shape the recursions kernel runs both
// channels' like filters in: its own pair until attach() gives it a lane of
// a stereo engine's.
class BiquadRBJ
{
public:
    enum Type { peaking = 0, lowShelf = 1, highShelf = 2, lowPass = 3, highPass = 4 };

    BiquadRBJ() = default;
    BiquadRBJ (const BiquadRBJ&) = delete;
    BiquadRBJ& operator= (const BiquadRBJ&) = delete;

    // A type outside 0..4 gives the identity.
    static BiquadCoeffs calcCoeffs (int type, double frequency, double q, double gainDb, double sampleRate);

    void init (double sr)
    {
        sampleRate = sr;
        reset();
        update();
    }

    void setup (int newType, double newFrequency, double newQ, double newGainDb)
    {
        type = newType;
        frequency = newFrequency;
        q = newQ;
        gainDb = newGainDb;
        update();
    }

    void setType (int t) { type = t; update(); }
    void setFrequency (double f) { frequency = f; update(); }
    void setQ (double newQ) { q = newQ; update(); }
    void setGain (double db) { gainDb = db; update(); }

    double process (double x)
    {
        Simd::BiquadPair& v = *values;
        const int l = at;
        double y = v.b0[l] * x;
        y = v.b1[l] * v.x1[l] + y;
        y = v.b2[l] * v.x2[l] + y;
        y = y - v.a1[l] * v.y1[l];
        y = y - v.a2[l] * v.y2[l];
        y = flushTiny (y);
        v.x2[l] = v.x1[l];
        v.x1[l] = x;
        v.y2[l] = v.y1[l];
        v.y1[l] = y;
        return y;
    }

    void reset()
    {
        Simd::BiquadPair& v = *values;
        v.x1[at] = v.x2[at] = v.y1[at] = v.y2[at] = 0.0;
    }

    const BiquadCoeffs& getCoeffs() const { return coeffs; }
    double getFrequency() const { return frequency; }
    double getQ() const { return q; }
    double getGainDb() const { return gainDb; }
    int getType() const { return type; }
    double getX1() const { return values->x1[at]; }
    double getX2() const { return values->x2[at]; }
    double getY1() const { return values->y1[at]; }
    double getY2() const { return values->y2[at]; }

private:
    friend class ::QVFReverb;

    // Moves the filter's values into lane (0 or 1) of pair.
    void attach (Simd::BiquadPair& pair, int lane)
    {
        Simd::BiquadPair& from = *values;
        const int was = at;
        for (auto field : { &Simd::BiquadPair::b0, &Simd::BiquadPair::b1, &Simd::BiquadPair::b2,
                            &Simd::BiquadPair::a1, &Simd::BiquadPair::a2, &Simd::BiquadPair::x1,
                            &Simd::BiquadPair::x2, &Simd::BiquadPair::y1, &Simd::BiquadPair::y2 })
            (pair.*field)[lane] = (from.*field)[was];
        values = &pair;
        at = lane;
    }

    // The pair the filter's values live in, as the kernel takes it.
    Simd::BiquadPair& pair() { return *values; }

    BiquadCoeffs coeffs;
    Simd::BiquadPair own {};
    Simd::BiquadPair* values = &own;
    int at = 0;
    double sampleRate = 44100.0;
    double frequency = 1000.0;
    double q = 0.5;
    double gainDb = 0.0;
    int type = lowPass;

    void update()
    {
        coeffs = calcCoeffs (type, frequency, q, gainDb, sampleRate);
        Simd::BiquadPair& v = *values;
        v.b0[at] = coeffs.b0, v.b1[at] = coeffs.b1, v.b2[at] = coeffs.b2;
        v.a1[at] = coeffs.a1, v.a2[at] = coeffs.a2;
    }
};

// The coefficient c of a first-order all-pass with each unit delay stretched
// to four samples, (c + z^-4) / (1 + c z^-4), tuned to frequency. A chain of
// them gives the spring's chirp.
inline double stretchedAllPassCoefficient (double frequency, double sampleRate)
{
    const double tn = std::tan (limitToNyquist (frequency, sampleRate) * 3.14159265359 / sampleRate);
    return (tn - 1.0) / (tn + 1.0);
}

// N such all-pass stages in series, all at one frequency. The histories
// are rings sharing one position, so a sample costs two loads and two stores
// per stage instead of shifting eight values; the arithmetic is the stage's.
template <int N>
class StretchedAllPassChain
{
public:
    void setFrequency (double f) { frequency = f; coefficient = stretchedAllPassCoefficient (frequency, sampleRate); }
    void setSampleRate (double sr) { sampleRate = sr; coefficient = stretchedAllPassCoefficient (frequency, sampleRate); }

    // Two chains stepped together, one per lane: the same IEEE operations in
    // the same order as each chain on its own.
    static void processPair (StretchedAllPassChain& a, double& xa, StretchedAllPassChain& b, double& xb)
    {
        const double ca = a.coefficient, cb = b.coefficient;
        const int pa = a.pos, pb = b.pos;
        double x[2] = { xa, xb };
        for (int k = 0; k < N; ++k)
        {
            const double ya = (ca * x[0] + a.xHist[k][pa]) - ca * a.yHist[k][pa];
            const double yb = (cb * x[1] + b.xHist[k][pb]) - cb * b.yHist[k][pb];
            a.xHist[k][pa] = x[0];
            b.xHist[k][pb] = x[1];
            a.yHist[k][pa] = ya;
            b.yHist[k][pb] = yb;
            x[0] = ya, x[1] = yb;
        }
        a.pos = (pa + 1) & 3;
        b.pos = (pb + 1) & 3;
        xa = x[0];
        xb = x[1];
    }

    // processPair() over n interleaved (a, b) frames at io[2 * i], in place:
    // frames one by one until the rings line up with a group of four, then
    // whole groups through kernel, then the rest one by one. Same results.
    // When outA is given, outA and outB receive the outputs instead, a's and
    // b's (io is scratch then).
    static void processPairGroups (StretchedAllPassChain& a, StretchedAllPassChain& b, double* io, int n,
                                   Simd::AllPassGroupsKernel kernel, double* outA = nullptr, double* outB = nullptr)
    {
        const auto oneByOne = [&] (int i) {
            processPair (a, io[2 * i], b, io[2 * i + 1]);
            if (outA != nullptr)
                outA[i] = io[2 * i], outB[i] = io[2 * i + 1];
        };
        int i = 0;
        const int head = a.pos == b.pos ? std::min (n, (4 - a.pos) & 3) : n;
        for (; i < head; ++i)
            oneByOne (i);
        const int groups = (n - i) / 4;
        if (groups > 0)
        {
            kernel (a.coefficient, b.coefficient, &a.xHist[0][0], &a.yHist[0][0], &b.xHist[0][0], &b.yHist[0][0], N,
                    io + 2 * i, groups, outA != nullptr ? outA + i : nullptr, outA != nullptr ? outB + i : nullptr);
            i += 4 * groups;
        }
        for (; i < n; ++i)
            oneByOne (i);
    }

    // Stage k's history as a StretchedAllPass names it: x(1 + age) and y(1 + age).
    double inputHistory (int k, int age) const { return xHist[k][(pos + 3 - age) & 3]; }
    double outputHistory (int k, int age) const { return yHist[k][(pos + 3 - age) & 3]; }

    void reset()
    {
        for (int k = 0; k < N; ++k)
            for (int i = 0; i < 4; ++i)
                xHist[k][i] = yHist[k][i] = 0.0;
    }

    // Where n frames would leave the ring position.
    void skip (int n) { pos = (pos + (n & 3)) & 3; }

    double peak() const
    {
        double m = 0.0;
        for (int k = 0; k < N; ++k)
            for (int i = 0; i < 4; ++i)
                m = peakWith (peakWith (m, xHist[k][i]), yHist[k][i]);
        return m;
    }

    double getCoefficient() const { return coefficient; }

private:
    double frequency = 1000.0;
    double sampleRate = 44100.0;
    double coefficient = stretchedAllPassCoefficient (1000.0, 44100.0);

    double xHist[(std::size_t) N][4] = {};
    double yHist[(std::size_t) N][4] = {};
    int pos = 0;
};
} // namespace AudioDev::FilterIIR
