/*
 * Works out the biquad coefficients that BiquadRBJ keeps in its lane. calcCoeffs clamps the
 * frequency below Nyquist and turns it into w0, its sine and its cosine. One helper turns q into
 * the bandwidth term alpha for peaking and pass filters, and another does so for the shelves. Each
 * type then fills its six terms, and all but a0 are divided by a0.
 */
#include "dsp/Filters.h"

namespace AudioDev::FilterIIR
{
namespace
{
// ln 2 / 2 rounded to single precision: the octave-bandwidth scale.
constexpr double halfLn2 = 0.3465735912322998;

double bandwidthAlpha (double sn, double q)
{
    // The result comes to sn * sinh(halfLn2 / q); q = 0.5 gives t ≈ 0.693, sinh ≈ 0.75, so alpha ≈
    // 0.75 sn.
    const double t = (1.0 / q) * halfLn2;
    const double qb = 1.0 / (std::sinh (t) + std::sinh (t));
    return sn / (qb + qb);
}

double shelfAlpha (double sn, double q, double k)
{
    // Maps q linearly from 0.2..12 onto 0.3..1.5: q = 0.2 gives 0.3 and q = 12 gives 1.5.
    const double qm = ((q - 0.2) / 11.8) * 1.2 + 0.3;
    const double t = (1.0 / qm) * halfLn2;
    const double qb = 1.0 / (std::sinh (t) + std::sinh (t));
    const double inv = 1.0 / qb;
    const double u = inv * inv - 2.0;
    const double slope = 1.0 / (u / k + 1.0);
    return (sn * 0.5) * std::sqrt ((1.0 / slope - 1.0) * k + 2.0);
}
} // namespace

BiquadCoeffs BiquadRBJ::calcCoeffs (int type, double frequency, double q, double gainDb, double sampleRate)
{
    // 6.28318530718 is 2π, so w0 = 2π f / rate; at 44100 Hz, 1000 Hz gives w0 ≈ 0.1425.
    const double w0 = limitToNyquist (frequency, sampleRate) * 6.28318530718 / sampleRate;
    const double sn = std::sin (w0);
    const double cs = std::cos (w0);

    double a0 = 1.0, a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;

    switch (type)
    {
        case peaking:
        {
            // At 0 dB A is 1, so the numerator and denominator match and the filter is flat; +6 dB
            // gives A ≈ 1.41.
            const double A = std::pow (10.0, gainDb / 40.0);
            const double alpha = bandwidthAlpha (sn, q);
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * cs;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * cs;
            a2 = 1.0 - alpha / A;
            break;
        }
        case lowShelf:
        {
            const double A = std::pow (10.0, gainDb / 40.0);
            // At 0 dB the last argument is 1 + 1 = 2.
            const double alpha = shelfAlpha (sn, q, 1.0 / A + A);
            const double r = (2.0 * std::sqrt (A)) * alpha;
            b0 = A * (((A + 1.0) - (A - 1.0) * cs) + r);
            b1 = (2.0 * A) * ((A - 1.0) - (A + 1.0) * cs);
            b2 = A * (((A + 1.0) - (A - 1.0) * cs) - r);
            a0 = ((A + 1.0) + (A - 1.0) * cs) + r;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
            a2 = ((A + 1.0) + (A - 1.0) * cs) - r;
            break;
        }
        case highShelf:
        {
            const double A = std::pow (10.0, gainDb / 40.0);
            const double alpha = shelfAlpha (sn, q, 1.0 / A + A);
            const double r = (2.0 * std::sqrt (A)) * alpha;
            b0 = A * (((A + 1.0) + (A - 1.0) * cs) + r);
            b1 = (-2.0 * A) * ((A - 1.0) + (A + 1.0) * cs);
            b2 = A * (((A + 1.0) + (A - 1.0) * cs) - r);
            a0 = ((A + 1.0) - (A - 1.0) * cs) + r;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
            a2 = ((A + 1.0) - (A - 1.0) * cs) - r;
            break;
        }
        case lowPass:
        {
            const double alpha = bandwidthAlpha (sn, q);
            b0 = (1.0 - cs) * 0.5;
            b1 = 1.0 - cs;
            b2 = (1.0 - cs) * 0.5;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cs;
            a2 = 1.0 - alpha;
            break;
        }
        case highPass:
        {
            const double alpha = bandwidthAlpha (sn, q);
            b0 = (1.0 + cs) * 0.5;
            b1 = -(1.0 + cs);
            b2 = (1.0 + cs) * 0.5;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cs;
            a2 = 1.0 - alpha;
            break;
        }
        default:
            break;
    }

    // Dividing by a0 lets the recursion treat the output's own coefficient as 1.
    BiquadCoeffs c;
    c.a0 = a0;
    c.a1 = a1 / a0;
    c.a2 = a2 / a0;
    c.b0 = b0 / a0;
    c.b1 = b1 / a0;
    c.b2 = b2 / a0;
    return c;
}
} // namespace AudioDev::FilterIIR
