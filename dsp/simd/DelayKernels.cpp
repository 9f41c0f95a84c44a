// Compiled once per instruction set with MURKCOIL_SIMD_NS naming it, like
// AllPassGroups.cpp. Plain arithmetic runs on the set's own vectors (Lanes);
// the 8-wide forms (D8) only where a register holds 8 doubles, as GCC
// splits wider vectors poorly. Every form does the same IEEE operations per
// lane as the one-by-one loops.
#include "Lanes.h"
#include "Simd.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(MURKCOIL_SIMD_NEON)
#include <arm_neon.h>
#elif ! defined(MURKCOIL_SIMD_GENERIC)
#include <immintrin.h>
#endif

namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
namespace
{
typedef double D8 __attribute__ ((vector_size (64)));
typedef long long L8 __attribute__ ((vector_size (64)));

// From the bits: a normal number (within the range the scaling needs)
// with no fraction bits. Runs for every chunk, where a library call shows.
bool isPowerOfTwo (double v)
{
    std::uint64_t bits = 0;
    std::memcpy (&bits, &v, sizeof bits);
    return v >= 1.0e-300 && v <= 1.0e300 && (bits & 0x000fffffffffffffull) == 0;
}

#if defined(__AVX__) || defined(MURKCOIL_SIMD_GENERIC)
// A register's worth of floats: one for each double of Lanes.
typedef float Floats __attribute__ ((vector_size (4 * lanes)));
typedef int FloatBits __attribute__ ((vector_size (4 * lanes)));
#endif

#if defined(MURKCOIL_SIMD_GENERIC)
Lanes widen (Floats v) { return __builtin_convertvector (v, Lanes); }
#endif

#if defined(__AVX__)
// The detune taps' whole delays, a lane each, and what they need of them.
typedef int Wholes __attribute__ ((vector_size (4 * lanes)));

bool sameLanes (Wholes v)
{
#if defined(__AVX512F__)
    return _mm256_movemask_ps ((__m256) (v == v[0])) == 0xff;
#else
    return _mm_movemask_ps ((__m128) (v == v[0])) == 0xf;
#endif
}

// base[index[j]] for each lane j (the masked forms: the plain ones leave
// their source undefined, and warn).
Lanes gather (const double* base, Wholes index)
{
#if defined(__AVX512F__)
    return (Lanes) _mm512_mask_i32gather_pd (_mm512_setzero_pd(), 0xff, (__m256i) index, base, 8);
#else
    const __m256d all = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
    return (Lanes) _mm256_mask_i32gather_pd (_mm256_setzero_pd(), base, (__m128i) index, all, 8);
#endif
}

// Widened to doubles in one instruction each (GCC splits the generic
// conversion into halves); the masked forms, as the plain ones leave their
// source undefined (and warn).
#if defined(__AVX512F__)
Lanes widen (Wholes v) { return (Lanes) _mm512_maskz_cvtepi32_pd (0xff, (__m256i) v); }
Lanes widen (Floats v) { return (Lanes) _mm512_maskz_cvtps_pd (0xff, (__m256) v); }
#else
Lanes widen (Wholes v) { return (Lanes) _mm256_cvtepi32_pd ((__m128i) v); }
Lanes widen (Floats v) { return (Lanes) _mm256_cvtps_pd ((__m128) v); }
#endif
#endif

#if defined(__AVX512F__)
D8 load (const double* p)
{
    D8 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

void store (double* p, D8 v) { std::memcpy (p, &v, sizeof v); }
#endif

#if defined(__AVX__) || defined(MURKCOIL_SIMD_GENERIC)
// Nearest whole float, halves away from zero; from 2^23 on (and inf, NaN) as
// it is. The largest float below one half, added with the value's sign, moves
// every value across the next whole number exactly when rounding away from
// zero would; truncation then finishes. The one difference from the scalar
// form is the sign of a zero result (-0 for small negatives), which the
// callers' "0 + q" removes.
Floats roundHalfAway (Floats f)
{
#if defined(MURKCOIL_SIMD_NEON)
    // Arm has this rounding as one instruction (FRINTA), for every value:
    // whole numbers, inf and NaN come back as they are.
    static_assert (sizeof (Floats) == sizeof (float32x2_t));
    return (Floats) vrnda_f32 ((float32x2_t) f);
#else
    const FloatBits sign = (FloatBits) f & (int) 0x80000000;
    const Floats nudge = (Floats) (sign | (FloatBits) (Floats {} + 0.49999997f));
#if defined(MURKCOIL_SIMD_GENERIC)
    // Truncation as the x86 round instruction does it: below 2^23 through
    // whole numbers, keeping the sign (-0 included); from there on (and inf,
    // NaN) the value as it is. Out of range lanes convert a 0 instead, as
    // converting them is undefined.
    const Floats x = f + nudge;
    const FloatBits bits = (FloatBits) x;
    const FloatBits small = (bits & 0x7fffffff) < 0x4b000000;
    const Floats whole = __builtin_convertvector (__builtin_convertvector ((Floats) (bits & small), FloatBits), Floats);
    return (Floats) ((small & ((FloatBits) whole | (bits & (int) 0x80000000))) | (~small & bits));
#elif defined(__AVX512F__)
    return (Floats) _mm256_round_ps ((__m256) (f + nudge), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
#else
    return (Floats) _mm_round_ps ((__m128) (f + nudge), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
#endif
#endif
}

struct Quantizer
{
    double levels, inverse, divisor;
    bool pow2, divide;

    Quantizer (double lv, double dv)
        : levels (lv), inverse (1.0 / lv), divisor (dv), pow2 (isPowerOfTwo (lv)), divide (dv != 1.0)
    {
    }

    Lanes operator() (Lanes v) const
    {
        if (divide)
            v = v / divisor;
        const Lanes r = widen (roundHalfAway (__builtin_convertvector (v * levels, Floats)));
        return pow2 ? r * inverse : r / levels;
    }
};
#endif
} // namespace

#if defined(__AVX__) || defined(MURKCOIL_SIMD_GENERIC)
void quantizeMix (const double* const* lines, double* wet, int n, double lineLevels, double mixLevels)
{
    const Quantizer line (lineLevels, 1.0), mix (mixLevels, 3.0);
    const auto frame = [&] (Lanes a, Lanes b, Lanes c) {
        const Lanes acc = ((Lanes {} + line (a)) + line (b)) + line (c);
        return Lanes {} + mix (acc);
    };
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        storeLanes (wet + i, frame (loadLanes (lines[0] + i), loadLanes (lines[1] + i), loadLanes (lines[2] + i)));
    if (i < n)
    {
        // The rest through padded vectors: the same operations per lane.
        double v[3][lanes] = {}, w[lanes];
        for (int k = 0; k < 3; ++k)
            std::memcpy (v[k], lines[k] + i, sizeof (double) * (size_t) (n - i));
        storeLanes (w, frame (loadLanes (v[0]), loadLanes (v[1]), loadLanes (v[2])));
        std::memcpy (wet + i, w, sizeof (double) * (size_t) (n - i));
    }
}
#else
namespace
{
// The quantiser on two values, in the SSE2 registers every x86-64 has.
__m128d quantizePair (__m128d v, __m128d levels, __m128d inverse, bool pow2)
{
    const __m128 f = _mm_cvtpd_ps (_mm_mul_pd (v, levels));
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 inRange = _mm_cmplt_ps (_mm_and_ps (f, absMask), _mm_set1_ps (8388608.0f));
    const __m128 t = _mm_cvtepi32_ps (_mm_cvttps_epi32 (f));
    const __m128 d = _mm_sub_ps (f, t);
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 up = _mm_and_ps (_mm_cmpge_ps (d, _mm_set1_ps (0.5f)), one);
    const __m128 down = _mm_and_ps (_mm_cmple_ps (d, _mm_set1_ps (-0.5f)), one);
    const __m128 rounded = _mm_sub_ps (_mm_add_ps (t, up), down);
    const __m128d r = _mm_cvtps_pd (_mm_or_ps (_mm_and_ps (inRange, rounded), _mm_andnot_ps (inRange, f)));
    return pow2 ? _mm_mul_pd (r, inverse) : _mm_div_pd (r, levels);
}
} // namespace

void quantizeMix (const double* const* lines, double* wet, int n, double lineLevels, double mixLevels)
{
    const bool linePow2 = isPowerOfTwo (lineLevels), mixPow2 = isPowerOfTwo (mixLevels);
    const __m128d ll = _mm_set1_pd (lineLevels), li = _mm_set1_pd (1.0 / lineLevels);
    const __m128d ml = _mm_set1_pd (mixLevels), mi = _mm_set1_pd (1.0 / mixLevels), three = _mm_set1_pd (3.0);
    const auto frame = [&] (__m128d a, __m128d b, __m128d c) {
        __m128d acc = _mm_add_pd (_mm_setzero_pd(), quantizePair (a, ll, li, linePow2));
        acc = _mm_add_pd (acc, quantizePair (b, ll, li, linePow2));
        acc = _mm_add_pd (acc, quantizePair (c, ll, li, linePow2));
        return _mm_add_pd (_mm_setzero_pd(), quantizePair (_mm_div_pd (acc, three), ml, mi, mixPow2));
    };
    int i = 0;
    for (; i + 2 <= n; i += 2)
        _mm_storeu_pd (wet + i, frame (_mm_loadu_pd (lines[0] + i), _mm_loadu_pd (lines[1] + i),
                                       _mm_loadu_pd (lines[2] + i)));
    if (i < n)
        _mm_store_sd (wet + i, frame (_mm_load_sd (lines[0] + i), _mm_load_sd (lines[1] + i),
                                      _mm_load_sd (lines[2] + i)));
}
#endif

namespace
{
// A ring position n frames on: a block is seldom longer than the ring, so
// mostly without a division.
[[gnu::always_inline]] inline int movedOn (int pos, int n, int size)
{
    const int p = pos + n;
    return p < size ? p : (p - size < size ? p - size : p % size);
}

// f (i, at, len) over the runs of n ring positions from pos on that do not
// wrap: frame i + j of the run is at position at + j.
template <class F>
void forRuns (int pos, int size, int n, F&& f)
{
    for (int i = 0; i < n;)
    {
        const int len = n - i < size - pos ? n - i : size - pos;
        f (i, pos, len);
        i += len;
        pos = pos + len >= size ? 0 : pos + len;
    }
}

// Writes v[i] to a ring from position write on.
void preWriteRing (double* buffer, int size, int write, const double* v, int n)
{
    forRuns (write, size, n, [&] (int i, int at, int len) {
        std::memcpy (buffer + at, v + i, sizeof (double) * (size_t) len);
    });
}

// Writes v[i] to the detune line from its write position on; the taps read
// them afterwards, so a zero whole delay reads the current value.
void preWrite (const DetuneLine& l, const double* v, int n) { preWriteRing (l.buffer, l.size, l.write, v, n); }

// The detune lines' n taps for a block already written (preWrite): the
// positions move on past it and the tap is left as its last frame sets it.
// Lines > 1: lines in step (the same settings, sines and positions), whose
// tap arithmetic is worked once for all of them.
template <int Lines>
void detuneTapsOf (DetuneLine* const (&ls)[Lines], const double* sines, double* const (&outs)[Lines], int n)
{
    if (n <= 0)
        return;
    const DetuneLine& l = *ls[0];
    const double depth = l.depthMs, sr = l.sampleRate;
    const int size = l.size;
    int dw = l.write, read = l.read, whole = l.whole;
    double ms = l.delayMs, fraction = l.fraction, rest = l.oneMinusFraction;
    int i = 0;
#if defined(__AVX__)
    if (n >= lanes)
    {
        // A register of frames a step, independent of each other.
        Wholes iota;
        for (int j = 0; j < lanes; ++j)
            iota[j] = j;
        const Lanes zero {}, top = (double) size + Lanes {};
        Lanes msv {}, d {}, fr {}, re {};
        Wholes wh {};
        int lastRead = 0;
        for (; i + lanes <= n; i += lanes)
        {
            msv = (loadLanes (sines + i) + 1.0) * 0.5 * depth;
            d = msv * 0.001 * sr;
            d = d >= 0.0 ? d : zero;
            d = d > top ? top : d;
            wh = __builtin_convertvector (d, Wholes);
            fr = d - widen (wh);
            re = 1.0 - fr;
            int at = dw + i;
            at = at >= size ? at - size : at;
            int first = at - wh[0];
            first = first < 0 ? first + size : first;
            // A slow sweep keeps one whole delay over many frames: the taps
            // then lie side by side in the ring and are read as they lie.
            if (sameLanes (wh) && first >= 1 && first + lanes - 1 < size)
            {
                for (int k = 0; k < Lines; ++k)
                    storeLanes (outs[k] + i, fr * loadLanes (ls[k]->buffer + first - 1)
                                                 + re * loadLanes (ls[k]->buffer + first));
                lastRead = first + lanes - 1;
                continue;
            }
            Wholes ats = at + iota;
            ats = ats >= size ? ats - size : ats;
            Wholes rd = ats - wh;
            rd = rd < 0 ? rd + size : rd;
            const Wholes prev = (rd > 0 ? rd : Wholes {} + size) - 1;
            for (int k = 0; k < Lines; ++k)
                storeLanes (outs[k] + i, fr * gather (ls[k]->buffer, prev) + re * gather (ls[k]->buffer, rd));
            lastRead = rd[lanes - 1];
        }
        ms = msv[lanes - 1];
        whole = wh[lanes - 1];
        read = lastRead + 1 >= size ? 0 : lastRead + 1;
        fraction = fr[lanes - 1];
        rest = re[lanes - 1];
        dw = movedOn (dw, i, size);
    }
#endif
    for (; i < n; ++i)
    {
        ms = (sines[i] + 1.0) * 0.5 * depth;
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
        for (int k = 0; k < Lines; ++k)
            outs[k][i] = fraction * ls[k]->buffer[prev] + rest * ls[k]->buffer[read];
        if (++read >= size)
            read = 0;
        if (++dw >= size)
            dw = 0;
    }
    for (DetuneLine* line : ls)
    {
        line->write = dw;
        line->read = read;
        line->whole = whole;
        line->delayMs = ms;
        line->fraction = fraction;
        line->oneMinusFraction = rest;
    }
}

void detuneTaps (DetuneLine& l, const double* sines, double* out, int n)
{
    DetuneLine* const ls[1] = { &l };
    double* const outs[1] = { out };
    detuneTapsOf (ls, sines, outs, n);
}

// Two lines' taps, worked once when they are in step.
void detuneTapsPair (DetuneLine& a, const double* sinesA, double* outA, DetuneLine& b, const double* sinesB, double* outB,
                     int n)
{
    if (sinesA == sinesB && a.depthMs == b.depthMs && a.sampleRate == b.sampleRate && a.size == b.size
        && a.write == b.write)
    {
        DetuneLine* const ls[2] = { &a, &b };
        double* const outs[2] = { outA, outB };
        detuneTapsOf (ls, sinesA, outs, n);
        return;
    }
    detuneTaps (a, sinesA, outA, n);
    detuneTaps (b, sinesB, outB, n);
}

// emit (i, f buffer[prev] + g buffer[read]) for frame i of a fixed tap whose
// reads are all older than the block, a register of frames at a time (a
// Lanes) where they lie side by side, else one by one (a double); the
// positions move on by n.
template <class Emit>
void fixedTapsWith (const double* buffer, int size, int& read, double f, double g, int n, Emit&& emit)
{
    int r = read;
    for (int i = 0; i < n;)
    {
        if (r == 0)
        {
            // The one frame whose previous value is at the end of the ring.
            emit (i, f * buffer[size - 1] + g * buffer[0]);
            ++i;
            r = size > 1 ? 1 : 0;
            continue;
        }
        const int len = n - i < size - r ? n - i : size - r;
        const double* cur = buffer + r;
        const double* prev = cur - 1;
        int j = 0;
        for (; j + lanes <= len; j += lanes)
            emit (i + j, f * loadLanes (prev + j) + g * loadLanes (cur + j));
        for (; j < len; ++j)
            emit (i + j, f * prev[j] + g * cur[j]);
        i += len;
        r = r + len >= size ? 0 : r + len;
    }
    read = r;
}

// A value, or a register of them, into out from frame i on.
[[gnu::always_inline]] inline void put (double* out, int i, double v) { out[i] = v; }
[[gnu::always_inline]] inline void put (double* out, int i, Lanes v) { storeLanes (out + i, v); }


// o[j] = v[j] * g + x[j] for j < len; v may be o itself.
[[gnu::always_inline]] inline void scaleAdd (double* o, const double* v, double g, const double* x, int len)
{
    int j = 0;
    for (; j + lanes <= len; j += lanes)
        storeLanes (o + j, loadLanes (v + j) * g + loadLanes (x + j));
    for (; j < len; ++j)
        o[j] = v[j] * g + x[j];
}

// buffer[write + i] = v[i] * g + x[i] for i < n; the position moves on by n.
void writeBack (double* buffer, int size, int& write, const double* v, double g, const double* x, int n)
{
    forRuns (write, size, n, [&] (int i, int at, int len) { scaleAdd (buffer + at, v + i, g, x + i, len); });
    write = movedOn (write, n, size);
}

// writeBack() of the values the ring holds there.
void feedBack (double* buffer, int size, int& write, double g, const double* x, int n)
{
    forRuns (write, size, n, [&] (int i, int at, int len) { scaleAdd (buffer + at, buffer + at, g, x + i, len); });
    write = movedOn (write, n, size);
}
} // namespace

void zeroDelayBlock (double* buffer, int size, int& write, double f, double g, const double* x, double* y, int n)
{
    if (n <= 0)
        return;
    // No feedback: each frame reads the input one frame before, so the
    // frames do not wait on each other.
    const int start = write;
    y[0] = f * buffer[(start > 0 ? start : size) - 1] + g * x[0];
    int i = 1;
    for (; i + lanes <= n; i += lanes)
        storeLanes (y + i, f * loadLanes (x + i - 1) + g * loadLanes (x + i));
    for (; i < n; ++i)
        y[i] = f * x[i - 1] + g * x[i];
    preWriteRing (buffer, size, start, x, n);
    write = movedOn (start, n, size);
}

namespace
{
#if defined(__AVX512F__)
// Eight frames at a time through registers: an 8 x 8 transpose, written out
// (arrays of vectors would go through the stack).
struct Block8
{
    D8 a, b, c, d, e, f, g, h;
};

[[gnu::always_inline]] inline Block8 transpose8 (const Block8& r)
{
    const L8 lo = { 0, 8, 2, 10, 4, 12, 6, 14 }, hi = { 1, 9, 3, 11, 5, 13, 7, 15 };
    const L8 lo2 = { 0, 1, 8, 9, 4, 5, 12, 13 }, hi2 = { 2, 3, 10, 11, 6, 7, 14, 15 };
    const L8 lo4 = { 0, 1, 2, 3, 8, 9, 10, 11 }, hi4 = { 4, 5, 6, 7, 12, 13, 14, 15 };
    const D8 t0 = __builtin_shuffle (r.a, r.b, lo), t1 = __builtin_shuffle (r.a, r.b, hi);
    const D8 t2 = __builtin_shuffle (r.c, r.d, lo), t3 = __builtin_shuffle (r.c, r.d, hi);
    const D8 t4 = __builtin_shuffle (r.e, r.f, lo), t5 = __builtin_shuffle (r.e, r.f, hi);
    const D8 t6 = __builtin_shuffle (r.g, r.h, lo), t7 = __builtin_shuffle (r.g, r.h, hi);
    // Columns 0/4, 2/6, 1/5 and 3/7 of rows 0-3, then of rows 4-7.
    const D8 u0 = __builtin_shuffle (t0, t2, lo2), u1 = __builtin_shuffle (t0, t2, hi2);
    const D8 u2 = __builtin_shuffle (t1, t3, lo2), u3 = __builtin_shuffle (t1, t3, hi2);
    const D8 u4 = __builtin_shuffle (t4, t6, lo2), u5 = __builtin_shuffle (t4, t6, hi2);
    const D8 u6 = __builtin_shuffle (t5, t7, lo2), u7 = __builtin_shuffle (t5, t7, hi2);
    return { __builtin_shuffle (u0, u4, lo4), __builtin_shuffle (u2, u6, lo4), __builtin_shuffle (u1, u5, lo4),
             __builtin_shuffle (u3, u7, lo4), __builtin_shuffle (u0, u4, hi4), __builtin_shuffle (u2, u6, hi4),
             __builtin_shuffle (u1, u5, hi4), __builtin_shuffle (u3, u7, hi4) };
}
#endif

// The six combs' high-pass then low-pass, a frame's eight lanes (two of
// them idle) as whole registers of the set.
struct Damping
{
    static_assert (combLanes <= 8, "a frame's combs in eight lanes");
    static constexpr int parts = 8 / lanes;
    Lanes hb0[parts] {}, hb1[parts] {}, ha1[parts] {}, hx[parts] {}, hy[parts] {};
    Lanes lb0[parts] {}, lb1[parts] {}, la1[parts] {}, lx[parts] {}, ly[parts] {};

    explicit Damping (const CombLane* const* combs)
    {
        for (int c = 0; c < combLanes; ++c)
        {
            const CombLane& l = *combs[c];
            const int p = c / lanes, j = c % lanes;
            hb0[p][j] = l.hp.b0, hb1[p][j] = l.hp.b1, ha1[p][j] = l.hp.a1, hx[p][j] = l.hp.x1, hy[p][j] = l.hp.y1;
            lb0[p][j] = l.lp.b0, lb1[p][j] = l.lp.b1, la1[p][j] = l.lp.a1, lx[p][j] = l.lp.x1, ly[p][j] = l.lp.y1;
        }
    }

    // Part p of a frame; the output below the smallest normal as +0, the
    // recursion's own state unflushed.
    [[gnu::always_inline]] Lanes step (int p, Lanes x)
    {
        const Lanes h = (hb1[p] * hx[p] + hb0[p] * x) - ha1[p] * hy[p];
        hx[p] = x;
        hy[p] = h;
        const Lanes y = (lb1[p] * lx[p] + lb0[p] * h) - la1[p] * ly[p];
        lx[p] = h;
        ly[p] = y;
        const Lanes a = (Lanes) ((Bits) y & 0x7fffffffffffffffLL);
        return a < tinyValue ? Lanes {} : y;
    }

    void store (CombLane* const* combs) const
    {
        for (int c = 0; c < combLanes; ++c)
        {
            CombLane& l = *combs[c];
            const int p = c / lanes, j = c % lanes;
            l.hp.x1 = hx[p][j], l.hp.y1 = hy[p][j], l.lp.x1 = lx[p][j], l.lp.y1 = ly[p][j];
        }
    }
};

// The damping on the combs' rows (6 of n), in place. A register's worth of
// frames at a time goes through registers, turned to frames and back: the
// transposes' shuffles then fill the time the recursions wait on each other.
void dampRows (CombLane* const* combs, double* rows, int n)
{
    Damping damping (combs);
    int i = 0;
#if defined(__AVX512F__)
    for (; i + 8 <= n; i += 8)
    {
        Block8 v = transpose8 ({ load (rows + i), load (rows + n + i), load (rows + 2 * n + i),
                                 load (rows + 3 * n + i), load (rows + 4 * n + i), load (rows + 5 * n + i), D8 {},
                                 D8 {} });
        v.a = damping.step (0, v.a);
        v.b = damping.step (0, v.b);
        v.c = damping.step (0, v.c);
        v.d = damping.step (0, v.d);
        v.e = damping.step (0, v.e);
        v.f = damping.step (0, v.f);
        v.g = damping.step (0, v.g);
        v.h = damping.step (0, v.h);
        const Block8 w = transpose8 (v);
        store (rows + i, w.a), store (rows + n + i, w.b), store (rows + 2 * n + i, w.c);
        store (rows + 3 * n + i, w.d), store (rows + 4 * n + i, w.e), store (rows + 5 * n + i, w.f);
    }
#elif defined(__AVX__)
    // Four frames at a time: combs 0-3 and 4-5 of each through 4 x 4 transposes.
    typedef long long L4 __attribute__ ((vector_size (32)));
    const auto transpose4 = [] (Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
        const L4 lo = { 0, 4, 2, 6 }, hi = { 1, 5, 3, 7 }, lo2 = { 0, 1, 4, 5 }, hi2 = { 2, 3, 6, 7 };
        const Lanes t0 = __builtin_shuffle (a, b, lo), t1 = __builtin_shuffle (a, b, hi);
        const Lanes t2 = __builtin_shuffle (c, d, lo), t3 = __builtin_shuffle (c, d, hi);
        a = __builtin_shuffle (t0, t2, lo2), b = __builtin_shuffle (t1, t3, lo2);
        c = __builtin_shuffle (t0, t2, hi2), d = __builtin_shuffle (t1, t3, hi2);
    };
    for (; i + 4 <= n; i += 4)
    {
        Lanes a0 = loadLanes (rows + i), a1 = loadLanes (rows + n + i), a2 = loadLanes (rows + 2 * n + i);
        Lanes a3 = loadLanes (rows + 3 * n + i), b0 = loadLanes (rows + 4 * n + i), b1 = loadLanes (rows + 5 * n + i);
        Lanes b2 {}, b3 {};
        transpose4 (a0, a1, a2, a3);
        transpose4 (b0, b1, b2, b3);
        a0 = damping.step (0, a0), b0 = damping.step (1, b0);
        a1 = damping.step (0, a1), b1 = damping.step (1, b1);
        a2 = damping.step (0, a2), b2 = damping.step (1, b2);
        a3 = damping.step (0, a3), b3 = damping.step (1, b3);
        transpose4 (a0, a1, a2, a3);
        transpose4 (b0, b1, b2, b3);
        storeLanes (rows + i, a0), storeLanes (rows + n + i, a1), storeLanes (rows + 2 * n + i, a2);
        storeLanes (rows + 3 * n + i, a3), storeLanes (rows + 4 * n + i, b0), storeLanes (rows + 5 * n + i, b1);
    }
#else
    // Two frames at a time: each pair of combs through a 2 x 2 transpose.
    typedef long long L2 __attribute__ ((vector_size (16)));
    const L2 lo = { 0, 2 }, hi = { 1, 3 };
    for (; i + 2 <= n; i += 2)
    {
        Lanes f0[4], f1[4];
        for (int p = 0; p < 3; ++p)
        {
            const Lanes a = loadLanes (rows + 2 * p * n + i), b = loadLanes (rows + (2 * p + 1) * n + i);
            f0[p] = __builtin_shuffle (a, b, lo);
            f1[p] = __builtin_shuffle (a, b, hi);
        }
        f0[3] = f1[3] = Lanes {};
        for (int p = 0; p < 4; ++p)
            f0[p] = damping.step (p, f0[p]);
        for (int p = 0; p < 4; ++p)
            f1[p] = damping.step (p, f1[p]);
        for (int p = 0; p < 3; ++p)
        {
            storeLanes (rows + 2 * p * n + i, __builtin_shuffle (f0[p], f1[p], lo));
            storeLanes (rows + (2 * p + 1) * n + i, __builtin_shuffle (f0[p], f1[p], hi));
        }
    }
#endif
    // The last few frames one at a time.
    for (; i < n; ++i)
    {
        double frame[8] = {};
        for (int c = 0; c < combLanes; ++c)
            frame[c] = rows[c * n + i];
        for (int p = 0; p < Damping::parts; ++p)
            storeLanes (frame + lanes * p, damping.step (p, loadLanes (frame + lanes * p)));
        for (int c = 0; c < combLanes; ++c)
            rows[c * n + i] = frame[c];
    }
    damping.store (combs);
}
} // namespace

void combTaps (CombLane* const* lanes_, const double* sines, double* outputs, double* rows, int n)
{
    for (int c = 0; c < combLanes; ++c)
    {
        CombLane& l = *lanes_[c];
        // The detune line is written in a pass of its own: its stores among
        // the taps' loads measured slower.
        double* const row = rows + c * n;
        fixedTapsWith (l.buffer, l.size, l.read, l.fraction, l.oneMinusFraction, n,
                       [row] (int i, auto y) { put (row, i, y); });
        preWrite (*l.detune, row, n);
        detuneTaps (*l.detune, sines + c * n, outputs + c * n, n);
    }
    dampRows (lanes_, rows, n);
    // Into the lines just read: the frames they overwrite share cache lines
    // with the taps'.
    for (int c = 0; c < combLanes; ++c)
    {
        const CombLane& l = *lanes_[c];
        preWriteRing (l.buffer, l.size, l.write, rows + c * n, n);
    }
}

void combFeedback (CombLane* const* lanes_, const double* const* inputs, int n)
{
    for (int c = 0; c < combLanes; ++c)
    {
        CombLane& l = *lanes_[c];
        feedBack (l.buffer, l.size, l.write, l.feedback, inputs[c / combsPerChannel], n);
    }
}

void diffusion (AllPassLane* const* q, const double* const* sines, double* const* io, double* scratch, int n)
{
    // Step 2 pairs the lanes two to a register: left and right of each all-pass.
    constexpr int L = diffusionLanes;
    static_assert (L == 4, "two channels' two all-passes");
    static_assert (diffusionScratch == 2 * L, "the taps' and the feedback's n each");
    int run = n;
    for (int c = 0; c < L; ++c)
        run = q[c]->whole < run ? q[c]->whole : run;
    double* v[L];
    double* fb[L];
    for (int c = 0; c < L; ++c)
    {
        v[c] = scratch + c * n;
        fb[c] = scratch + (L + c) * n;
    }
    // Each all-pass's input: the channel's, then the first all-pass's output.
    const auto input = [&] (int c) -> const double* { return c < 2 ? io[c] : v[c - 2]; };

    // In runs no longer than the whole delays, so a run reads only what
    // earlier runs wrote.
    for (int start = 0; start < n; start += run)
    {
        const int m = n - start < run ? n - start : run;
        // 1. Taps less the gain times the input (the second all-passes'
        //    inputs are the first ones' outputs, which need no low-pass).
        for (int c = 0; c < L; ++c)
        {
            AllPassLane& l = *q[c];
            const double* x = input (c) + start;
            const double g = l.gain;
            double* vc = v[c] + start;
            fixedTapsWith (l.buffer, l.size, l.read, l.fraction, l.oneMinusFraction, m, [=] (int i, auto y) {
                if constexpr (sizeof (y) == sizeof (double))
                    vc[i] = y - g * x[i];
                else
                    storeLanes (vc + i, y - g * loadLanes (x + i));
            });
        }
        // 2. The four low-passes' recursions side by side, two lanes to a
        //    register: two frames of two lanes turned into frames and back.
        {
            const TwoBits lo = { 0, 2 }, hi = { 1, 3 };
            const auto pair = [] (double a, double b) { return Two { a, b }; };
            const Two b0[2] = { pair (q[0]->lp.b0, q[1]->lp.b0), pair (q[2]->lp.b0, q[3]->lp.b0) };
            const Two b1[2] = { pair (q[0]->lp.b1, q[1]->lp.b1), pair (q[2]->lp.b1, q[3]->lp.b1) };
            const Two a1[2] = { pair (q[0]->lp.a1, q[1]->lp.a1), pair (q[2]->lp.a1, q[3]->lp.a1) };
            Two x1[2] = { pair (q[0]->lp.x1, q[1]->lp.x1), pair (q[2]->lp.x1, q[3]->lp.x1) };
            Two y1[2] = { pair (q[0]->lp.y1, q[1]->lp.y1), pair (q[2]->lp.y1, q[3]->lp.y1) };
            int i = start;
            for (; i + 2 <= start + m; i += 2)
#pragma GCC unroll 2
                for (int h = 0; h < 2; ++h)
                {
                    const Two u = loadTwo (v[2 * h] + i), w = loadTwo (v[2 * h + 1] + i);
                    const Two f0 = __builtin_shuffle (u, w, lo), f1 = __builtin_shuffle (u, w, hi);
                    const Two y0 = (b1[h] * x1[h] + b0[h] * f0) - a1[h] * y1[h];
                    const Two y = (b1[h] * f0 + b0[h] * f1) - a1[h] * y0;
                    x1[h] = f1;
                    y1[h] = y;
                    storeTwo (fb[2 * h] + i, __builtin_shuffle (y0, y, lo));
                    storeTwo (fb[2 * h + 1] + i, __builtin_shuffle (y0, y, hi));
                }
            for (; i < start + m; ++i)
#pragma GCC unroll 2
                for (int h = 0; h < 2; ++h)
                {
                    const Two f = pair (v[2 * h][i], v[2 * h + 1][i]);
                    y1[h] = (b1[h] * x1[h] + b0[h] * f) - a1[h] * y1[h];
                    x1[h] = f;
                    fb[2 * h][i] = y1[h][0];
                    fb[2 * h + 1][i] = y1[h][1];
                }
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h)
            {
                q[2 * h]->lp.x1 = x1[h][0], q[2 * h + 1]->lp.x1 = x1[h][1];
                q[2 * h]->lp.y1 = y1[h][0], q[2 * h + 1]->lp.y1 = y1[h][1];
            }
        }
        // 3. Through the detune lines; 4. written back, times the gain plus the input.
        for (int c = 0; c < L; ++c)
            preWrite (*q[c]->detune, fb[c] + start, m);
        for (int c = 0; c < L; c += 2)
            detuneTapsPair (*q[c]->detune, sines[c] + start, fb[c] + start, *q[c + 1]->detune, sines[c + 1] + start,
                            fb[c + 1] + start, m);
        for (int c = 0; c < L; ++c)
            writeBack (q[c]->buffer, q[c]->size, q[c]->write, fb[c] + start, q[c]->gain, input (c) + start, m);
    }
    for (int c = 0; c < 2; ++c)
        std::memcpy (io[c], v[c + 2], sizeof (double) * (size_t) n);
}
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
