/*
 * Builds five seconds of stereo demo material: Karplus-Strong plucks, a pitch-swept sine kick, a
 * noise-and-sine snare and a short rim click, each made as a mono vector and then mixed into the
 * buffer with constant-power panning. Every noise source is its own Lcg with a fixed seed, so one
 * rate always yields the same samples. Sounds that run past the buffer's end are cut off there.
 */
#include "DemoSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace murkcoil::render
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// Linear congruential generator; the top 24 bits of the state map to −1..1 as (state >> 8) / 2^23
// − 1.
struct Lcg
{
    std::uint32_t state;
    double next() // -1..1
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 8388608.0 - 1.0;
    }
};

void addPanned (juce::AudioBuffer<float>& out, int start, const std::vector<double>& voice, double pan, double gain)
{
    // Pan 0..1 maps to an angle 0..π/2: pan 0.5 gives cos = sin ≈ 0.707, so each side gets 0.707 ×
    // gain and the summed power stays constant.
    const double l = gain * std::cos (pan * twoPi / 4.0), r = gain * std::sin (pan * twoPi / 4.0);
    // Samples that would land past the end of the buffer are dropped.
    for (size_t i = 0; i < voice.size() && start + (int) i < out.getNumSamples(); ++i)
    {
        out.addSample (0, start + (int) i, (float) (voice[i] * l));
        out.addSample (1, start + (int) i, (float) (voice[i] * r));
    }
}

// Karplus-Strong string: a noise-filled delay line with an averaging loop.
std::vector<double> pluck (double rate, double hz, double seconds, std::uint32_t seed)
{
    Lcg rng { seed };
    // The delay length sets the pitch: at 48000 Hz a 329.63 Hz note gets round(145.6) = 146
    // samples, and never fewer than 2.
    const int period = std::max (2, (int) std::lround (rate / hz));
    std::vector<double> line ((size_t) period);
    double mean = 0.0;
    for (auto& x : line)
        mean += x = rng.next();
    mean /= period;
    for (auto& x : line)
        x -= mean; // the averaging loop would keep any offset ringing as DC
    std::vector<double> out ((size_t) (seconds * rate));
    // The last 0.2 s fade linearly toward zero, so the voice does not stop abruptly.
    const size_t fadeStart = out.size() - (size_t) (0.2 * rate);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const size_t a = i % (size_t) period, b = (i + 1) % (size_t) period;
        const double fade = i < fadeStart ? 1.0 : (double) (out.size() - i) / (double) (out.size() - fadeStart);
        out[i] = line[a] * fade;
        // Each sample becomes the average of itself and its neighbour times 0.4985, just under
        // 0.5, so high partials fade first and the whole string decays.
        line[a] = 0.4985 * (line[a] + line[b]);
    }
    return out;
}

std::vector<double> kick (double rate)
{
    std::vector<double> out ((size_t) (0.4 * rate));
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        // Pitch glides from 155 Hz at onset toward 45 Hz; the phase is accumulated per sample so
        // the sweep stays continuous.
        phase += twoPi * (45.0 + 110.0 * std::exp (-t * 30.0)) / rate;
        out[i] = std::sin (phase) * std::exp (-t * 9.0);
    }
    return out;
}

std::vector<double> snare (double rate, std::uint32_t seed)
{
    Lcg rng { seed };
    std::vector<double> out ((size_t) (0.25 * rate));
    double hp = 0.0, prev = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        const double n = rng.next();
        hp = 0.9 * (hp + n - prev); // crude high-pass for the wires
        prev = n;
        // Noise decays at rate 18 per second and the 190 Hz body at 30, so the body dies first.
        out[i] = 0.7 * hp * std::exp (-t * 18.0) + 0.5 * std::sin (twoPi * 190.0 * t) * std::exp (-t * 30.0);
    }
    return out;
}

std::vector<double> rim (double rate)
{
    std::vector<double> out ((size_t) (0.05 * rate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        out[i] = std::sin (twoPi * 1700.0 * t) * std::exp (-t * 160.0);
    }
    return out;
}
} // namespace

juce::AudioBuffer<float> makeDemo (double rate)
{
    juce::AudioBuffer<float> out (2, (int) (5.0 * rate));
    out.clear();
    auto at = [rate] (double seconds) { return (int) (seconds * rate); };

    // A little phrase of plucks (E minor), then drums, then a last chord
    // that is left to ring into the reverb.
    const double notes[] = { 329.63, 392.00, 493.88, 659.25, 493.88, 392.00 };
    // Six notes 0.22 s apart, panned from 0.3 to 0.7, each with its own seed so every string's
    // noise differs.
    for (int i = 0; i < 6; ++i)
        addPanned (out, at (0.05 + 0.22 * i), pluck (rate, notes[i], 0.9, 17u + (std::uint32_t) i), 0.3 + 0.08 * i, 0.45);

    addPanned (out, at (1.6), kick (rate), 0.5, 0.8);
    addPanned (out, at (1.85), rim (rate), 0.7, 0.5);
    addPanned (out, at (2.1), snare (rate, 99u), 0.45, 0.6);
    addPanned (out, at (2.35), kick (rate), 0.5, 0.8);
    addPanned (out, at (2.6), snare (rate, 123u), 0.55, 0.6);

    const double chord[] = { 164.81, 246.94, 329.63, 392.00 };
    // A strum: notes start 15 ms apart and ring 1.7 s, the last starting at 3.245 s and ending by
    // 4.945 s, inside the 5 s buffer.
    for (int i = 0; i < 4; ++i)
        addPanned (out, at (3.2 + 0.015 * i), pluck (rate, chord[i], 1.7, 201u + (std::uint32_t) i), 0.2 + 0.2 * i, 0.35);

    return out;
}
} // namespace murkcoil::render
