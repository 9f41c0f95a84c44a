// Compiled once per instruction set with MURKCOIL_SIMD_NS naming it, like
// AllPassGroups.cpp. Written in 8-wide vectors throughout: the compiler
// splits them into as many registers as the set needs, and every split does
// the same IEEE operations per lane.
#include "Simd.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
namespace
{
typedef double D8 __attribute__ ((vector_size (64)));
typedef long long L8 __attribute__ ((vector_size (64)));
typedef float F8 __attribute__ ((vector_size (32)));
typedef int I8 __attribute__ ((vector_size (32)));

// Just under the smallest normal double: the filters store smaller magnitudes as 0.
constexpr double tinyValue = 2.22507e-308;

D8 load (const double* p)
{
    D8 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

void store (double* p, D8 v) { std::memcpy (p, &v, sizeof v); }

D8 broadcast (double v) { return D8 {} + v; }

// base[index[j]] for each lane j.
D8 gather (const double* base, I8 index)
{
#if defined(__AVX512F__)
    return (D8) _mm512_mask_i32gather_pd (_mm512_setzero_pd(), 0xff, (__m256i) index, base, 8);
#elif defined(__AVX2__)
    // Masked gathers: the plain ones leave their source undefined (and warn).
    const __m256d all = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
    __m128i halves[2];
    std::memcpy (halves, &index, sizeof halves);
    const __m256d lo = _mm256_mask_i32gather_pd (_mm256_setzero_pd(), base, halves[0], all, 8);
    const __m256d hi = _mm256_mask_i32gather_pd (_mm256_setzero_pd(), base, halves[1], all, 8);
    D8 v;
    std::memcpy (&v, &lo, sizeof lo);
    std::memcpy ((char*) &v + sizeof lo, &hi, sizeof hi);
    return v;
#else
    D8 v;
    for (int j = 0; j < 8; ++j)
        v[j] = base[index[j]];
    return v;
#endif
}

D8 absOf (D8 v) { return (D8) ((L8) v & 0x7fffffffffffffffLL); }

// Nearest whole float, halves away from zero; from 2^23 on (and inf, NaN) as it is.
F8 roundHalfAway (F8 f)
{
    const F8 zero = {}, one = zero + 1.0f;
    const I8 inRange = (F8) ((I8) f & 0x7fffffff) < 8388608.0f;
    const F8 t = __builtin_convertvector (__builtin_convertvector (f, I8), F8);
    const F8 d = f - t; // exact
    const F8 rounded = (t + (d >= 0.5f ? one : zero)) - (d <= -0.5f ? one : zero);
    return inRange ? rounded : f;
}

bool isPowerOfTwo (double v)
{
    int e = 0;
    return v >= 1.0e-300 && v <= 1.0e300 && std::frexp (v, &e) == 0.5;
}

struct Quantizer
{
    double levels, inverse, divisor;
    bool pow2, divide;

    Quantizer (double lv, double dv)
        : levels (lv), inverse (1.0 / lv), divisor (dv), pow2 (isPowerOfTwo (lv)), divide (dv != 1.0)
    {
    }

    D8 operator() (D8 v) const
    {
        if (divide)
            v = v / divisor;
        const D8 r = __builtin_convertvector (roundHalfAway (__builtin_convertvector (v * levels, F8)), D8);
        return pow2 ? r * inverse : r / levels;
    }
};
} // namespace

void quantizeAdd (const double* x, double* acc, int n, double levels, double divisor)
{
    const Quantizer q (levels, divisor);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        store (acc + i, load (acc + i) + q (load (x + i)));
    if (i < n)
    {
        // The rest through one padded vector: the same operations per lane.
        double xs[8] = {}, as[8] = {};
        std::memcpy (xs, x + i, sizeof (double) * (size_t) (n - i));
        std::memcpy (as, acc + i, sizeof (double) * (size_t) (n - i));
        store (as, load (as) + q (load (xs)));
        std::memcpy (acc + i, as, sizeof (double) * (size_t) (n - i));
    }
}

void combBank (CombLane* lanes, double* scratch, int n)
{
    // 1. Each comb's taps (no value of this block is read), into lane c of
    //    frame i, and straight into the detune line, which is written before
    //    it is read: a zero whole delay then reads the current value.
    for (int c = 0; c < combLanes; ++c)
    {
        CombLane& l = lanes[c];
        const double f = l.fraction, g = l.oneMinusFraction;
        const double* buf = l.buffer;
        int r = l.read, p = (r > 0 ? r : l.size) - 1, w = l.detuneWrite;
        for (int i = 0; i < n; ++i)
        {
            const double y = f * buf[p] + g * buf[r];
            scratch[8 * i + c] = y;
            l.detuneBuffer[w] = y;
            if (++r >= l.size)
                r = 0;
            if (++p >= l.size)
                p = 0;
            if (++w >= l.detuneSize)
                w = 0;
        }
        l.read = r;
    }
    for (int i = 0; i < n; ++i)
        scratch[8 * i + 6] = scratch[8 * i + 7] = 0.0;

    // 2. The damping filters' recursions, six lanes side by side, in place.
    {
        D8 hb0 {}, hb1 {}, ha1 {}, hx {}, hy {}, lb0 {}, lb1 {}, la1 {}, lx {}, ly {};
        for (int c = 0; c < combLanes; ++c)
        {
            const CombLane& l = lanes[c];
            hb0[c] = l.hpB0, hb1[c] = l.hpB1, ha1[c] = l.hpA1, hx[c] = l.hpX1, hy[c] = l.hpY1;
            lb0[c] = l.lpB0, lb1[c] = l.lpB1, la1[c] = l.lpA1, lx[c] = l.lpX1, ly[c] = l.lpY1;
        }
        const D8 zero {}, tiny = broadcast (tinyValue);
        for (int i = 0; i < n; ++i)
        {
            const D8 x = load (scratch + 8 * i);
            const D8 h = (hb1 * hx + hb0 * x) - ha1 * hy;
            hx = x;
            hy = h;
            const D8 y = (lb1 * lx + lb0 * h) - la1 * ly;
            lx = h;
            ly = y;
            store (scratch + 8 * i, absOf (y) < tiny ? zero : y);
        }
        for (int c = 0; c < combLanes; ++c)
        {
            CombLane& l = lanes[c];
            l.hpX1 = hx[c], l.hpY1 = hy[c], l.lpX1 = lx[c], l.lpY1 = ly[c];
        }
    }

    // 3. The feedback written back; 4. the detune taps, sample by sample
    //    independent now that the line holds the block.
    for (int c = 0; c < combLanes; ++c)
    {
        CombLane& l = lanes[c];
        const double g = l.feedback;
        const double* in = l.input;
        int w = l.write;
        for (int i = 0; i < n; ++i)
        {
            l.buffer[w] = scratch[8 * i + c] * g + in[i];
            if (++w >= l.size)
                w = 0;
        }
        l.write = w;

        const double depth = l.depthMs, sr = l.sampleRate;
        const int size = l.detuneSize;
        const double* buf = l.detuneBuffer;
        int dw = l.detuneWrite, read = l.detuneRead, whole = l.detuneWhole;
        double ms = l.delayMs, fraction = l.detuneFraction, rest = l.detuneOneMinusFraction;
        int i = 0;
        if (n >= 8)
        {
            // Eight frames a step; the tap state left as the last one sets it.
            const I8 iota = { 0, 1, 2, 3, 4, 5, 6, 7 };
            const D8 zero {}, top = broadcast ((double) size);
            D8 msv {}, d {}, fr {}, re {};
            I8 wh {}, rd {};
            for (; i + 8 <= n; i += 8)
            {
                msv = (load (l.sines + i) + 1.0) * 0.5 * depth;
                d = msv * 0.001 * sr;
                d = d >= 0.0 ? d : zero;
                d = d > top ? top : d;
                wh = __builtin_convertvector (d, I8);
                I8 at = dw + i + iota;
                at = at >= size ? at - size : at;
                rd = at - wh;
                rd = rd < 0 ? rd + size : rd;
                fr = d - __builtin_convertvector (wh, D8);
                re = 1.0 - fr;
                const I8 prev = (rd > 0 ? rd : I8 {} + size) - 1;
                store (l.output + i, fr * gather (buf, prev) + re * gather (buf, rd));
            }
            ms = msv[7];
            whole = wh[7];
            read = rd[7] + 1 >= size ? 0 : rd[7] + 1;
            fraction = fr[7];
            rest = re[7];
            dw = (dw + i) % size;
        }
        for (; i < n; ++i)
        {
            ms = (l.sines[i] + 1.0) * 0.5 * depth;
            double d = ms * 0.001 * sr;
            if (! (d >= 0.0))
                d = 0.0;
            else if (d > (double) size)
                d = (double) size;
            whole = (int) d;
            read = dw - whole;
            if (read < 0)
                read += size;
            fraction = d - whole;
            rest = 1.0 - fraction;
            const int prev = (read > 0 ? read : size) - 1;
            l.output[i] = fraction * buf[prev] + rest * buf[read];
            if (++read >= size)
                read = 0;
            if (++dw >= size)
                dw = 0;
        }
        l.detuneWrite = dw;
        l.detuneRead = read;
        l.detuneWhole = whole;
        l.delayMs = ms;
        l.detuneFraction = fraction;
        l.detuneOneMinusFraction = rest;
    }
}
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
