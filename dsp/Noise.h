#pragma once

#include <cstdint>

namespace AudioDev
{
struct TestAccess;
}

namespace AudioDev::Noise
{
// Uniform integers in 0..2147483647 (SplitMix64, top 31 bits). Owned by the
// effect rather than using the C library's process-wide generator, which is
// shared unsynchronised by every audio thread and reseeded by every instance.
class Random
{
public:
    static constexpr std::uint32_t maxValue = 2147483647u;

    Random() : Random (timeSeed()) {}
    explicit Random (std::uint64_t seedValue) : state (seedValue) {}

    void seed (std::uint64_t seedValue) { state = seedValue; }

    std::uint32_t next()
    {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return (std::uint32_t) (z >> 33);
    }

    // Clock-derived, fine enough that instances built in the same second differ.
    static std::uint64_t timeSeed();

private:
    std::uint64_t state;
};

class Interface_Noise
{
public:
    virtual double generate() = 0;
    virtual void applyColoration (double& sample) = 0;

protected:
    ~Interface_Noise() = default;
};

class Noise : public Interface_Noise
{
public:
    double generate() override
    {
        double v = draw();
        applyColoration (v);
        return v;
    }

    // Draw from a generator shared with other sources (the stereo effect's);
    // nullptr returns to this source's own, time-seeded one.
    void setSource (Random* shared) { source = shared; }

    // The generator draws come from: the shared one, else this source's own.
    Random& generator() { return source != nullptr ? *source : own; }

protected:
    double draw() { return draw (generator()); }

    static double draw (Random& rng)
    {
        double v = (double) rng.next() / 2147483647.0;
        v = v + v;
        v = v - 1.0;
        return v;
    }

private:
    Random own;
    Random* source = nullptr;
};

// Five rows held for 1, 2, 4, 8 and 16 samples: tilts the noise towards lows.
class White final : public Noise
{
public:
    void applyColoration (double&) override {}

    double generateRows() { return rowSum() / 5.0; }

    // The five rows' sum (generateRows() before its division), the rows
    // drawn when due.
    double rowSum() { return rowSum (generator()); }

    // rowSum() drawing from rng, which must be generator() or a copy of it
    // (a local copy keeps the generator's state out of memory in a loop).
    double rowSum (Random& rng)
    {
        double sum = 0.0;
        for (int i = 0; i < 5; ++i)
        {
            // A power-of-two period (as they all are) needs no division.
            const int period = rowPeriods[i];
            const bool due = period > 0 && (period & (period - 1)) == 0 ? (rowCounter & (period - 1)) == 0
                                                                        : rowCounter % period == 0;
            if (due)
            {
                double v = draw (rng);
                applyColoration (v);
                rowValues[i] = v;
            }
            sum += rowValues[i];
        }
        if (++rowCounter >= rowPeriods[4])
            rowCounter = 0;
        return sum;
    }

private:
    friend struct AudioDev::TestAccess;

    int rowCounter = 0;
    int rowPeriods[5] = { 1, 2, 4, 8, 16 };
    double rowValues[5] = { 0.0, 0.0, 0.0, 0.0, 0.0 };
};
} // namespace AudioDev::Noise
