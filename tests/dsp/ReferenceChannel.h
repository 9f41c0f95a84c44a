/*
 * Models one reverb channel one sample at a time, as a plain check for the faster channel.
 * Channel::process takes each input through a smoothed pre-delay, an optional noise kick, input
 * high- and low-pass biquads, 35 four-sample all-pass dispersion stages, two damped and detuned
 * all-passes, and three damped combs whose detuned taps are quantised and averaged. The result
 * then goes through a sample-and-hold rate reducer and two shelves before a smoothed dry/wet mix.
 * The constructor fixes per-side delays and frequencies, and init(rate) must run before process
 * because it sizes every line and computes the coefficients.
 */
#pragma once
// A deliberately naive model of one reverb channel, written straight from the
// algorithm's description: vectors, modulo wrapping, shifting histories,
// std::round. The real channel is restructured for speed and must still agree
// with this sample for sample.

#include "dsp/Noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ref
{
// Filters tuned at or above Nyquist would turn unstable at the lowest rates:
// every frequency stops at 0.45 x rate.
inline double below (double f, double sr) { return std::min (f, 0.45 * sr); }

struct Line
{
    std::vector<double> buf;
    // w is where the next input is written; r trails it by whole slots, and frac is the fractional
    // part of the delay in samples.
    int size = 0, w = 0, r = 0, whole = 0;
    double sr = 44100.0, ms = 0.0, frac = 0.0;

    // Both indices go back to 0, so setDelayMs must follow to place r; every caller here does
    // that.
    void alloc (int n) { buf.assign ((size_t) n, 0.0); size = n; w = 0; r = 0; }
    void setDelayMs (double m)
    {
        ms = m;
        // Example: 35 ms at 44100 Hz gives d = 1543.5, so whole = 1543, frac = 0.5, and r sits
        // 1543 slots behind w, wrapped into the ring.
        const double d = m * 0.001 * sr;
        whole = (int) d;
        r = w - whole;
        if (r < 0)
            r += size;
        frac = d - whole;
    }
    double read (double x) const
    {
        // The slot before r is one frame older, so frac weights it and the delay becomes whole +
        // frac. With whole 0 the slot at r is not yet written, so the current input x stands in
        // for it.
        const int prev = (r > 0 ? r : size) - 1;
        const double cur = whole == 0 ? x : buf[(size_t) r];
        return frac * buf[(size_t) prev] + (1 - frac) * cur;
    }
    // Both indices step together, so the delay set by setDelayMs holds until it is set again.
    void advance() { r = (r + 1) % size; w = (w + 1) % size; }
};

struct OnePole
{
    bool high = false;
    double sr = 44100.0, f = 1000.0, b0 = 0, b1 = 0, a1 = 0, x1 = 0, y1 = 0;
    void coeffs()
    {
        // Computes a = cos w / (1 + sin w) at the clamped frequency. The high-pass takes (1 + a) /
        // 2 with opposite-signed taps; the low-pass takes (1 - a) / 2 on both taps.
        const double w = below (f, sr) * 6.28318530718 / sr;
        const double a = std::cos (w) / (std::sin (w) + 1);
        if (high) { b0 = (a + 1) * 0.5; b1 = -b0; }
        else { b0 = b1 = (1 - a) * 0.5; }
        a1 = -a;
    }
    // Clears the history as well, so a rate change restarts the filter from silence.
    void init (double rate) { sr = rate; x1 = y1 = 0; coeffs(); }
    double process (double x) { const double y = (b1 * x1 + b0 * x) - a1 * y1; y1 = y; x1 = x; return y; }
};

struct ModDelay
{
    Line line;
    double depth = 0, lfoHz = 1, phase = 0, inc = 0;
    void init (double rate)
    {
        line.sr = rate;
        // The ring holds 0.1 s, which bounds depth at 100 ms.
        line.alloc ((int) (0.1 * rate));
        line.setDelayMs (line.ms);
        // Radians per frame; for example, 0.25 Hz at 44100 Hz gives about 3.56e-5.
        inc = lfoHz / rate * 6.28318530718;
    }
    double process (double x)
    {
        // The sine is taken at the phase before the step, and the phase wraps by one full turn.
        const double p = phase;
        phase = p + inc;
        if (phase >= 6.28318530718)
            phase -= 6.28318530718;
        return process (x, std::sin (p));
    }
    // One frame with the LFO's sine given (the LFO left alone).
    double process (double x, double sine)
    {
        // A sine of -1 to 1 maps to a delay of 0 to depth ms, and the read index is re-placed
        // every frame.
        line.setDelayMs ((sine + 1) * 0.5 * depth);
        const double y = line.read (x);
        line.buf[(size_t) line.w] = x;
        line.advance();
        return y;
    }
};

struct Biquad
{
    int type = 3;
    double f = 1000, q = 0.5, g = 0, sr = 44100;
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    void coeffs()
    {
        // Types 1 and 2 are low and high shelves, 3 is a low-pass, and any other value is a
        // high-pass.
        const double w0 = below (f, sr) * 6.28318530718 / sr, sn = std::sin (w0), cs = std::cos (w0);
        const double A = std::pow (10.0, g / 40);
        double alpha;
        if (type == 1 || type == 2)
        {
            const double k = 1 / A + A;
            // For shelves, q is first mapped linearly, so q 0.2 gives 0.3 and q 12 gives 1.5; the
            // channel's 2.5 gives about 0.534.
            const double qm = ((q - 0.2) / 11.8) * 1.2 + 0.3;
            const double t = (1 / qm) * 0.3465735912322998;
            const double qb = 1 / (std::sinh (t) + std::sinh (t));
            const double u = (1 / qb) * (1 / qb) - 2;
            const double S = 1 / (u / k + 1);
            alpha = (sn * 0.5) * std::sqrt ((1 / S - 1) * k + 2);
        }
        else
        {
            const double t = (1 / q) * 0.3465735912322998;
            const double qb = 1 / (std::sinh (t) + std::sinh (t));
            alpha = sn / (qb + qb);
        }
        // This 2√A·α term appears with opposite signs in the shelf numerators and denominators.
        const double r = (2 * std::sqrt (A)) * alpha;
        double B0, B1, B2, A0, A1, A2;
        if (type == 1)
        {
            B0 = A * ((A + 1) - (A - 1) * cs + r); B1 = 2 * A * ((A - 1) - (A + 1) * cs); B2 = A * ((A + 1) - (A - 1) * cs - r);
            A0 = (A + 1) + (A - 1) * cs + r; A1 = -2 * ((A - 1) + (A + 1) * cs); A2 = (A + 1) + (A - 1) * cs - r;
        }
        else if (type == 2)
        {
            B0 = A * ((A + 1) + (A - 1) * cs + r); B1 = -2 * A * ((A - 1) + (A + 1) * cs); B2 = A * ((A + 1) + (A - 1) * cs - r);
            A0 = (A + 1) - (A - 1) * cs + r; A1 = 2 * ((A - 1) - (A + 1) * cs); A2 = (A + 1) - (A - 1) * cs - r;
        }
        else if (type == 3)
        {
            B0 = (1 - cs) * 0.5; B1 = 1 - cs; B2 = (1 - cs) * 0.5; A0 = 1 + alpha; A1 = -2 * cs; A2 = 1 - alpha;
        }
        else
        {
            B0 = (1 + cs) * 0.5; B1 = -(1 + cs); B2 = (1 + cs) * 0.5; A0 = 1 + alpha; A1 = -2 * cs; A2 = 1 - alpha;
        }
        // Dividing by A0 here means process needs no division.
        b0 = B0 / A0; b1 = B1 / A0; b2 = B2 / A0; a1 = A1 / A0; a2 = A2 / A0;
    }
    void init (double rate) { sr = rate; x1 = x2 = y1 = y2 = 0; coeffs(); }
    double process (double x)
    {
        double y = b0 * x;
        y = b1 * x1 + y;
        y = b2 * x2 + y;
        y = y - a1 * y1;
        y = y - a2 * y2;
        // Outputs smaller than the smallest normal double are flushed to zero before they enter
        // the history, so a decaying tail reaches exact 0.
        if ((y > 0 && y < 2.22507e-308) || (y < 0 && y > -2.22507e-308))
            y = 0;
        x2 = x1; x1 = x; y2 = y1; y1 = y;
        return y;
    }
};

struct Smoother
{
    // Glides toward a target by coef of the remaining distance each call; about 1 % of a step is
    // left after timeMs.
    double sr = 44100, timeMs = 500, coef = 1, cur = 0, prev = -1;
    void configure (double t) { timeMs = t; coef = 1 - std::exp (-4.605 / (timeMs * 0.001 * sr)); cur = 0; prev = 1; }
    void init (double rate)
    {
        sr = rate;
        coef = timeMs == 0 ? 1.0 : 1 - std::exp (-4.605 / (timeMs * 0.001 * sr));
        // prev is made different from cur (-cur, or 1 when cur is 0) so that the first step cannot
        // be read as a stall.
        prev = cur != 0 ? -cur : 1.0;
    }
    double next (double target)
    {
        const double y = (target - cur) * coef + cur;
        // If a step lands back on the value before last, rounding has stalled the glide, so cur
        // snaps exactly onto the target; otherwise prev trails cur by one step.
        if (y != prev) { prev = cur; cur = y; }
        else { prev = target; cur = target; }
        return cur;
    }
};

struct Channel
{
    // Not owned; it must be set before a kick sounds, and it may be shared so that two channels
    // interleave their draws.
    AudioDev::Noise::Random* rng = nullptr;

    Line combLine[3];
    double combFeedback[3] = {}, decay[3] = {};
    OnePole combHp[3], combLp[3];
    ModDelay combMod[3];
    // The four-sample input and output histories of each dispersion stage; index 3 is the oldest.
    double dispC = 0, dx[35][4] = {}, dy[35][4] = {};
    Biquad inHp, inLp, lowShelf, highShelf;
    Line pre;
    Smoother preSm, mixSm;
    double preTarget = 0, mixTarget = 0;
    Line ap[2];
    OnePole apLp[2];
    ModDelay apMod[2];
    // Quantiser steps per unit for each comb tap and for their mean; ratio is input frames per
    // held output frame.
    double lineLevels = 65536, mixLevels = 16777216, dirtRate = 44100, target = 16537.5, ratio = 44100 / 16537.5;
    bool reduces = true;
    // held is the reducer's output, hold counts frames since its last update, and last is the
    // previous wet value.
    double held = 0, hold = 0, last = 0;
    int burstCounter = 0, burstLength = 44100, rowCounter = 0;
    bool burst = false;
    double rows[5] = {};

    explicit Channel (bool left)
    {
        const double delays[2][3] = { { 35, 42, 49 }, { 32.9, 41.3, 51.099999999999994 } };
        const double hz[2][3] = { { 0.13, 0.31, 0.43 }, { 0.17, 0.33, 0.41 } };
        const double depth[2][3] = { { 3, 5, 7 }, { 2.7, 5.3, 8.1 } };
        // Row 0 of the tables is the left channel and row 1 the right.
        const int side = left ? 0 : 1;
        for (int k = 0; k < 3; ++k)
        {
            combLine[k].ms = delays[side][k];
            combMod[k].lfoHz = hz[side][k];
            combMod[k].depth = depth[side][k];
            combHp[k].high = true;
            combHp[k].f = 100;
            combLp[k].f = 7500;
        }
        inHp.type = 4; inHp.f = 80; inHp.q = 0.5;
        inLp.type = 3; inLp.f = 3800; inLp.q = 0.5;
        lowShelf.type = 1; lowShelf.q = 2.5;
        highShelf.type = 2; highShelf.q = 2.5;
        preSm.configure (20);
        mixSm.configure (20);
        ap[0].ms = 5; ap[1].ms = 1.7;
        for (int i = 0; i < 2; ++i)
        {
            apLp[i].f = 5000;
            apMod[i].lfoHz = 0.25;
            apMod[i].depth = 5;
        }
    }

    void init (double rate)
    {
        inHp.init (rate); inLp.init (rate);
        for (int k = 0; k < 3; ++k)
        {
            combHp[k].init (rate); combLp[k].init (rate);
            // Comb lines and the pre-delay hold one second of frames.
            combLine[k].sr = rate; combLine[k].alloc ((int) rate); combLine[k].setDelayMs (combLine[k].ms);
            combMod[k].init (rate);
        }
        // One all-pass coefficient at 2500 Hz, shared by all 35 stages.
        const double tn = std::tan (below (2500, rate) * 3.14159265359 / rate);
        dispC = (tn - 1) / (tn + 1);
        lowShelf.init (rate); highShelf.init (rate);
        pre.sr = rate; pre.alloc ((int) rate); pre.setDelayMs (pre.ms);
        preSm.init (rate);
        dirtRate = rate;
        // Never below 1; for example, 44100 Hz with a target of 11025 gives 4.
        ratio = reduces ? std::max (1.0, rate / target) : 1.0;
        mixSm.init (rate);
        // The kick lasts a tenth of a second: 4410 frames at 44100 Hz.
        burstLength = (int) (rate / 10);
        for (int i = 0; i < 2; ++i)
        {
            apLp[i].init (rate);
            apMod[i].init (rate);
            ap[i].sr = rate; ap[i].alloc ((int) (rate * 0.01)); ap[i].setDelayMs (ap[i].ms);
        }
    }

    void setDecay (double v)
    {
        // feedback = 0.001^(delay / decay); for example, 35 ms against 3500 ms gives about 0.933.
        // A decay of 0 makes the exponent infinite, so the feedback becomes 0.
        for (int k = 0; k < 3; ++k) { decay[k] = v; combFeedback[k] = std::pow (0.001, combLine[k].ms / v); }
    }
    void setTone (double v)
    {
        // Tone ±100 maps to ±12 dB, with the low shelf cut by as much as the high shelf is
        // boosted.
        const double g = (v / 100) * 12;
        lowShelf.g = -g; lowShelf.coeffs();
        highShelf.g = g; highShelf.coeffs();
    }
    void setDirt (double v)
    {
        int m = (int) v;
        // Modes outside 0 to 6 fall back to mode 0. Modes 0, 4 and 5 keep ratio 1, and modes 4 and
        // 5 coarsen only the mix quantiser.
        if (m < 0 || m > 6) m = 0;
        const double T[7] = { 44100, 16538, 11025, 9000, 44100, 44100, 5512.5 };
        const bool red[7] = { false, true, true, true, false, false, true };
        const double line[7] = { 16777216, 4096, 65536, 256, 16777216, 16777216, 256 };
        const double mixl[7] = { 16777216, 16777216, 16777216, 16777216, 4096, 64, 16777216 };
        target = T[m]; reduces = red[m];
        ratio = reduces ? std::max (1.0, dirtRate / target) : 1.0;
        lineLevels = line[m]; mixLevels = mixl[m];
    }
    void kick() { burstCounter = 0; burst = true; }

    double uniform()
    {
        double v = rng->next() / 2147483647.0;
        v = v + v;
        return v - 1;
    }

    // Rounds in single precision, so halves go away from zero; for example, 2.5/64 at 64 levels
    // gives 3/64.
    static double quantize (double v, double L) { return (double) std::round ((float) (v * L)) / L; }

    double process (double x)
    {
        const double dry = x;
        pre.setDelayMs (preSm.next (preTarget));
        double s = pre.read (x);
        // The write comes after the read, so a zero delay passes x straight through.
        pre.buf[(size_t) pre.w] = 0 * s + x;
        pre.advance();

        if (burst)
        {
            // The envelope falls linearly from 1 on the first frame to 1 / burstLength on the
            // last.
            const double e = 1 - (double) burstCounter / (double) burstLength;
            double sum = 0;
            for (int i = 0; i < 5; ++i)
            {
                // Row i is redrawn when the counter, which cycles 0 to 15, is a multiple of 2^i,
                // so row 4 is redrawn once every 16 frames.
                if (rowCounter % (1 << i) == 0)
                    rows[i] = uniform();
                sum += rows[i];
            }
            rowCounter = (rowCounter + 1) % 16;
            s = s + ((sum / 5) * e) * 0.5;
            if (++burstCounter >= burstLength) { burstCounter = 0; burst = false; }
        }
        s = inHp.process (s);
        s = inLp.process (s);

        for (int k = 0; k < 35; ++k)
        {
            // Each stage computes (c + z^-4) / (1 + c z^-4) on the running signal.
            const double y = (dispC * s + dx[k][3]) - dispC * dy[k][3];
            for (int i = 3; i > 0; --i) { dx[k][i] = dx[k][i - 1]; dy[k][i] = dy[k][i - 1]; }
            dx[k][0] = s;
            dy[k][0] = y;
            s = y;
        }

        for (int i = 0; i < 2; ++i)
        {
            const double y = ap[i].read (s);
            // An all-pass with gain 0.2; its feedback runs through a low-pass and then the detune
            // line.
            const double v = y - 0.2 * s;
            double fb = apLp[i].process (v);
            fb = apMod[i].process (fb);
            ap[i].buf[(size_t) ap[i].w] = fb * 0.2 + s;
            ap[i].advance();
            s = v;
        }

        double acc = 0;
        for (int k = 0; k < 3; ++k)
        {
            const double y = combLine[k].read (s);
            double fb = combLp[k].process (combHp[k].process (y));
            if ((fb > 0 && fb < 2.22507e-308) || (fb < 0 && fb > -2.22507e-308))
                fb = 0;
            combLine[k].buf[(size_t) combLine[k].w] = fb * combFeedback[k] + s;
            combLine[k].advance();
            // Sums the detuned tap of y, not y itself, quantised per comb before the three are
            // averaged.
            acc = acc + quantize (combMod[k].process (y), lineLevels);
        }
        double w = quantize (acc / 3, mixLevels);

        const double whole = std::trunc (ratio), frac = ratio - whole;
        // Example with ratio 4: hold first exceeds 4 on the sixth call, drops back to 1, and held
        // updates again every fourth call after that. A fractional part blends in the previous wet
        // value.
        if (hold > whole)
        {
            while (hold > ratio)
                hold -= ratio;
            held = frac * last + (1 - frac) * w;
        }
        hold += 1;
        last = w;
        w = held;

        w = lowShelf.process (w);
        w = highShelf.process (w);
        const double mix = mixSm.next (mixTarget);
        // With mix 0 a finite wet value leaves the dry input unchanged.
        return (1 - mix) * dry + w * mix;
    }
};
} // namespace ref
