#pragma once
// The building blocks one sample at a time, written from what each does,
// in the manner of ReferenceChannel.h (whose line, one-pole and detune line
// they reuse): the independent check of the block loops and kernels the
// engine runs them with.

#include "ReferenceChannel.h"

#include <cmath>

namespace ref
{
inline bool tiny (double v) { return (v > 0 && v < 2.22507e-308) || (v < 0 && v > -2.22507e-308); }

// A line of maxMs at rate holds rate * maxMs / 1000 samples.
inline void initLine (Line& l, double rate, double maxMs)
{
    l.sr = rate;
    l.alloc ((int) (rate * (maxMs / 1000.0)));
    l.setDelayMs (l.ms);
}

// The pre-delay: the tap, then 0 times the tap plus the input written, as
// the reverb's pre-delay once did with its feedback at 0.
struct Delay
{
    Line line;

    double process (double x)
    {
        const double y = line.read (x);
        line.buf[(size_t) line.w] = 0 * y + x;
        line.advance();
        return y;
    }
};

// A comb whose feedback runs through a high-pass then a low-pass; a fed-back
// value below the smallest normal is stored as the bare input.
struct DampedComb
{
    Line line;
    OnePole hp { true }, lp;
    double feedback = 0;

    void init (double rate, double maxMs)
    {
        hp.init (rate);
        lp.init (rate);
        initLine (line, rate, maxMs);
    }

    double process (double x)
    {
        const double y = line.read (x);
        double fb = lp.process (hp.process (y));
        if (tiny (fb))
            fb = 0;
        line.buf[(size_t) line.w] = fb * feedback + x;
        line.advance();
        return y;
    }
};

// A Schroeder all-pass whose feedback runs through a low-pass and a detune
// line; the detune LFO's sine is given per frame.
struct DampedAllPass
{
    Line line;
    OnePole lp;
    ModDelay detune;
    double gain = 0.6;

    void init (double rate, double maxMs)
    {
        lp.init (rate);
        detune.init (rate);
        initLine (line, rate, maxMs);
    }

    double process (double x, double sine)
    {
        const double y = line.read (x);
        const double v = y - gain * x;
        const double fb = detune.process (lp.process (v), sine);
        line.buf[(size_t) line.w] = fb * gain + x;
        line.advance();
        return v;
    }
};

// One dispersion stage, (c + z^-4) / (1 + c z^-4), its eight values shifted
// every frame.
struct DispersionStage
{
    double c = 0;
    double x1 = 0, x2 = 0, x3 = 0, x4 = 0;
    double y1 = 0, y2 = 0, y3 = 0, y4 = 0;

    void tune (double f, double sr)
    {
        const double tn = std::tan (below (f, sr) * 3.14159265359 / sr);
        c = (tn - 1) / (tn + 1);
    }

    double process (double x)
    {
        const double y = (c * x + x4) - c * y4;
        x4 = x3; x3 = x2; x2 = x1; x1 = x;
        y4 = y3; y3 = y2; y2 = y1; y1 = y;
        return y;
    }

    void reset() { x1 = x2 = x3 = x4 = y1 = y2 = y3 = y4 = 0; }
};

// The kick: five rows of uniform noise, row i drawn afresh every 2^i frames;
// their mean under an envelope falling from 1 by 1 / length a frame, halved,
// is added for length frames.
struct Burst
{
    AudioDev::Noise::Random* rng = nullptr;
    int length = 44100, counter = 0, rowCounter = 0;
    bool active = false;
    double rows[5] = {};

    void trigger() { counter = 0; active = true; }

    double add (double s)
    {
        if (! active)
            return s;
        const double e = 1 - (double) counter / (double) length;
        double sum = 0;
        for (int i = 0; i < 5; ++i)
        {
            if (rowCounter % (1 << i) == 0)
            {
                double v = rng->next() / 2147483647.0;
                v = v + v;
                rows[i] = v - 1;
            }
            sum += rows[i];
        }
        rowCounter = (rowCounter + 1) % 16;
        s = s + ((sum / 5) * e) * 0.5;
        if (++counter >= length)
        {
            counter = 0;
            active = false;
        }
        return s;
    }
};
} // namespace ref
