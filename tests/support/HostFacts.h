#pragma once

// What a host sees of MurkCoil's parameters, and the input the conformance
// passes feed every format: plain C++, shared by the VST 2 and VST3 hosts.

#include "Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace hostfacts
{

namespace mp = murkcoil::parameters;
constexpr int numParams = mp::count;

// Host order; the real range (all in whole steps) and whether the plug-in
// shows a step text or the number.
struct ParamInfo { const char* name; float start; float end; const char* const* texts; };
constexpr ParamInfo info (int i) { return { mp::table[i].name, mp::table[i].start, mp::table[i].end, mp::table[i].texts }; }
constexpr ParamInfo params[numParams] = { info (0), info (1), info (2), info (3), info (4), info (5) };

// The real value a normalised one lands on: the range's arithmetic, then the step.
inline float snappedReal (const ParamInfo& p, float normalised)
{
    const float v = p.start + (p.end - p.start) * normalised;
    return std::clamp (p.start + std::floor ((v - p.start) + 0.5f), p.start, p.end);
}

inline std::string expectedText (const ParamInfo& p, float normalised)
{
    const float real = snappedReal (p, normalised);
    if (p.texts != nullptr)
        return p.texts[(int) real];
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), "%.2f", (double) real);
    return buffer;
}

// The tail the plug-in reports for normalised decay and pre-delay settings.
inline double tailSeconds (float time, float predelay)
{
    return ((double) snappedReal (params[mp::time], time) + (double) snappedReal (params[mp::predelay], predelay)) * 0.001
           + 0.2;
}

// Never a value a parameter can hold ((k + 0.5) over a prime), so that every
// automation call is a change; callers pick disjoint k per thread.
inline float offGrid (int k) { return ((float) (k % 10000) + 0.5f) / 10007.0f; }

// The input at frame n of channel c: chirp bursts and silence, so both the
// dry path and the tail carry sound.
inline float inputSample (long n, int c)
{
    const float phase = (float) (n % 4000);
    return (n / 4000) % 3 == 0 ? 0.4f * std::sin (0.0003f * phase * phase + (float) c) : 0.0f;
}

// The rates and block partitionings every format is run at; the output must
// not depend on the partitioning.
constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
struct BlockSchedule { const char* name; std::vector<int> sizes; };
inline const std::vector<BlockSchedule> blockSchedules = {
    { "64", { 64 } },     { "100", { 100 } },   { "256", { 256 } },   { "333", { 333 } },
    { "512", { 512 } },   { "1000", { 1000 } }, { "1024", { 1024 } },
    { "variable", { 64, 1000, 1, 333, 1024, 100, 512, 7, 256 } },
};
// Normalised settings for those runs, sent before the first block; no kick,
// as its noise burst is seeded afresh in every instance.
constexpr float partitionSettings[numParams] = { 0.2f, 0.3f, 0.7f, 0.0f, 3.0f / 6, 0.04f };

} // namespace hostfacts
