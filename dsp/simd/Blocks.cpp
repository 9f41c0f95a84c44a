// Compiled once per instruction set with MURKCOIL_SIMD_NS naming it, like
// AllPassGroups.cpp: small whole-block steps of the engine, a register at a
// time, each value with the same operations as one by one.
#include "Lanes.h"

namespace AudioDev::Simd::MURKCOIL_SIMD_NS
{
bool isSilent (const double* l, const double* r, int n)
{
    // -0 counts as silence: it leaves the same zeros in every memory. So the
    // bits but the sign's are ORed together; a NaN has some of those set.
    // A sounding block mostly shows it in its last frame already.
    if (n > 0 && (l[n - 1] != 0.0 || r[n - 1] != 0.0))
        return false;
    Bits bits {};
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        bits |= ((Bits) loadLanes (l + i) | (Bits) loadLanes (r + i)) << 1;
    bool loud = false;
    for (int j = 0; j < lanes; ++j)
        loud = loud | (bits[j] != 0);
    for (; i < n; ++i)
        loud = loud | (l[i] != 0.0) | (r[i] != 0.0);
    return ! loud;
}

void blendDry (double* io, int n, double dryGain, double wet)
{
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        storeLanes (io + i, dryGain * loadLanes (io + i) + wet);
    for (; i < n; ++i)
        io[i] = dryGain * io[i] + wet;
}

void addBurst (double* y, const double* sum, int n, int start, double length)
{
    Lanes at {};
    for (int j = 0; j < lanes; ++j)
        at[j] = (double) (start + j);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        // The frame counts stay whole and far below 2^53: exact sums.
        const Lanes envelope = 1.0 - at / length;
        storeLanes (y + i, loadLanes (y + i) + ((loadLanes (sum + i) / 5.0) * envelope) * 0.5);
        at += (double) lanes;
    }
    for (; i < n; ++i)
    {
        const double envelope = 1.0 - (double) (start + i) / length;
        y[i] = y[i] + ((sum[i] / 5.0) * envelope) * 0.5;
    }
}
} // namespace AudioDev::Simd::MURKCOIL_SIMD_NS
