#pragma once

// What the benchmark hosts share: the material, the CPU clock, the core pin,
// and the block-size sweep that times every plug-in the same way whatever
// its format.

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace benchsupport
{
inline double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

inline double monotonicSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

// One core for the whole run: a migration costs the caches and shows up as
// noise in exactly the small blocks being compared. MURKCOIL_BENCH_CPU picks
// the core; otherwise the one the process started on. Returns the core, or -1.
inline int pinToOneCore()
{
    int cpu = sched_getcpu();
    if (const char* wanted = std::getenv ("MURKCOIL_BENCH_CPU"))
        cpu = std::atoi (wanted);
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO (&set);
    CPU_SET (cpu, &set);
    return sched_setaffinity (0, sizeof set, &set) == 0 ? cpu : -1;
}

inline std::vector<int> parseInts (const std::string& list)
{
    std::vector<int> out;
    for (size_t start = 0; start < list.size();)
    {
        const auto comma = list.find (',', start);
        const int v = std::atoi (list.substr (start, comma - start).c_str());
        if (v > 0)
            out.push_back (v);
        start = comma == std::string::npos ? list.size() : comma + 1;
    }
    return out;
}

// Stereo material looped under every run. Its length does not depend on how
// long a run is, so that two runs of different lengths differ only in the
// audio processed (the cache-miss counts are taken as such a difference).
class Material
{
public:
    enum Kind { bursts, noise };

    Material (Kind kind, double rate, double seconds = 2.0)
    {
        // A multiple of the largest power-of-two block, so those never wrap.
        const int n = std::max (4096, (int) (seconds * rate) / 4096 * 4096);
        for (int c = 0; c < 2; ++c)
            data[c].resize ((size_t) n);
        std::uint32_t state[2] = { 12345u, 67890u };
        const int period = (int) (rate / 2);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                // Bursts: one noise, opposite polarity on the right, decaying
                // every half second. Noise: white, independent per channel.
                auto& s = state[kind == bursts ? 0 : c];
                if (c == 0 || kind == noise)
                    s = s * 1664525u + 1013904223u;
                double v = ((double) (s >> 8) / 8388608.0 - 1.0) * 0.5;
                if (kind == bursts)
                {
                    const double env = 1.0 - (double) (i % period) / period;
                    v *= env * env * (c == 0 ? 1.0 : -1.0);
                }
                data[c][(size_t) i] = (float) v;
            }
    }

    int frames() const { return (int) data[0].size(); }

    // `n` frames of channel `c` from position `pos` (looped) into `dest`.
    void copy (int c, long long pos, float* dest, int n) const
    {
        const auto& src = data[c & 1];
        int at = (int) (pos % (long long) src.size());
        while (n > 0)
        {
            const int chunk = std::min (n, (int) src.size() - at);
            std::memcpy (dest, src.data() + at, sizeof (float) * (size_t) chunk);
            dest += chunk;
            n -= chunk;
            at = 0;
        }
    }

private:
    std::vector<float> data[2];
};

// A plug-in instance behind some host: runs one block of the material (or of
// silence) the way that host would, copying into its own reused buffers.
class Subject
{
public:
    virtual ~Subject() = default;
    virtual bool ok() const = 0;
    virtual const std::string& error() const = 0;
    virtual void runBlock (int block, long long pos, bool silent) = 0;

    void run (int block, long long frames, bool silent)
    {
        for (long long pos = 0; pos + block <= frames; pos += block)
            runBlock (block, pos, silent);
    }
};

// Warm-up (caches, first allocations), then, asleep, the settling silence.
inline void prepare (Subject& s, int block, double rate, double warmSeconds, double settleSeconds)
{
    s.run (block, (long long) (warmSeconds * rate), false);
    if (settleSeconds > 0.0)
        s.run (block, (long long) (settleSeconds * rate), true);
}

// The value at a percentile of values sorted upwards (0 when there are none).
inline double atPercentile (const std::vector<double>& sorted, int percent)
{
    if (sorted.empty())
        return 0.0;
    return sorted[std::min (sorted.size() - 1, sorted.size() * (size_t) percent / 100)];
}

inline double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

struct SweepOptions
{
    double rate = 48000.0;
    double seconds = 10.0;
    int repeats = 3;
    bool asleep = false;
    std::vector<int> blocks;
    std::vector<int> percentileBlocks; // per-block cost spread, read separately
};

// Every block size, every subject, in rounds: each round goes once through
// the sizes, each size starting one subject further on, so that a noisy
// stretch of the machine does not fall on one subject or one size alone.
// The clock is read around each whole run, never per block. Prints
//   row busy|asleep BLOCK NS_PER_FRAME X_REAL_TIME LABEL
// with the median of the rounds; and, where asked,
//   pct busy|asleep BLOCK P50_US P99_US LABEL
inline void sweep (std::vector<Subject*> subjects, const std::vector<std::string>& labels, const SweepOptions& o)
{
    const char* mode = o.asleep ? "asleep" : "busy";
    const size_t n = subjects.size();
    std::vector<std::vector<std::vector<double>>> times (n, std::vector<std::vector<double>> (o.blocks.size()));
    for (int r = 0; r < o.repeats; ++r)
        for (size_t b = 0; b < o.blocks.size(); ++b)
        {
            const int block = o.blocks[b];
            const long long frames = std::max ((long long) block, (long long) (o.seconds * o.rate) / block * block);
            for (size_t j = 0; j < n; ++j)
            {
                const size_t k = (j + (size_t) r + b) % n;
                auto* s = subjects[k];
                if (s == nullptr || ! s->ok())
                    continue;
                // A little at the new size first, untimed: a host's first
                // block at a new size may reallocate.
                s->run (block, std::min (frames, (long long) (0.05 * o.rate) / block * block + block), o.asleep);
                const double start = threadCpuSeconds();
                s->run (block, frames, o.asleep);
                times[k][b].push_back ((threadCpuSeconds() - start) / (double) frames);
            }
        }
    for (size_t b = 0; b < o.blocks.size(); ++b)
        for (size_t k = 0; k < n; ++k)
        {
            if (subjects[k] == nullptr || ! subjects[k]->ok())
                continue;
            const double perFrame = median (times[k][b]);
            std::printf ("row %s %d %.3f %.2f %s\n", mode, o.blocks[b], perFrame * 1e9,
                         perFrame > 0.0 ? 1.0 / (perFrame * o.rate) : 0.0, labels[k].c_str());
        }
    std::fflush (stdout);

    if (o.percentileBlocks.empty())
        return;
    // The clock's own cost, taken off each reading.
    std::vector<double> overhead (1001);
    for (auto& t : overhead)
    {
        const double a = monotonicSeconds();
        t = monotonicSeconds() - a;
    }
    const double clockCost = median (overhead);
    std::printf ("clock %.3f\n", clockCost * 1e6);
    for (const int block : o.percentileBlocks)
    {
        const long long blocks = std::max (100LL, (long long) (o.seconds * o.rate) / block);
        std::vector<double> costs ((size_t) blocks);
        for (size_t k = 0; k < n; ++k)
        {
            auto* s = subjects[k];
            if (s == nullptr || ! s->ok())
                continue;
            s->run (block, block * 16LL, o.asleep);
            for (long long i = 0; i < blocks; ++i)
            {
                const double start = monotonicSeconds();
                s->runBlock (block, i * block, o.asleep);
                costs[(size_t) i] = monotonicSeconds() - start - clockCost;
            }
            std::sort (costs.begin(), costs.end());
            std::printf ("pct %s %d %.2f %.2f %s\n", mode, block, costs[costs.size() / 2] * 1e6,
                         atPercentile (costs, 99) * 1e6, labels[k].c_str());
        }
    }
    std::fflush (stdout);
}
} // namespace benchsupport
