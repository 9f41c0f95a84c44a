#include "dsp/simd/Simd.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace AudioDev::Simd
{
// The kernels compiled for every set, the baseline included.
#define MURKCOIL_DECLARE_COMMON_KERNELS                                                                   \
    void allPassGroups (double, double, double*, double*, double*, double*, int, double*, int, double*,    \
                        double*);                                                                         \
    void lfoSines (const double*, const double*, double*, int, bool);                                      \
    void lfoSineRun (const double*, const double*, double, double, double*, int);                          \
    void combTaps (CombLane*, double*, int);                                                              \
    void combFeedback (CombLane*, const double*, int);                                                    \
    void recursions (Recursions&, int);                                                                    \
    void reduceAtRatioOne (double*, int, double, double, double);                                          \
    void diffusion (AllPassLane*, double*, int);                                                           \
    bool zeroDelayBlock (double*, int, int&, double, double, double, const double*, double*, int);         \
    void quantizeMix (const double* const*, double*, int, double, double);                                 \
    void toDoubles (const float*, double*, int);                                                           \
    bool toFloats (const double*, float*, int);

namespace sse2
{
MURKCOIL_DECLARE_COMMON_KERNELS
}
namespace avx2
{
MURKCOIL_DECLARE_COMMON_KERNELS
}
namespace avx512
{
MURKCOIL_DECLARE_COMMON_KERNELS
}

const char* nameOf (Isa isa)
{
    switch (isa)
    {
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
        case Isa::sse2: break;
    }
    return "sse2";
}

bool cpuHas (Isa isa)
{
    switch (isa)
    {
        case Isa::avx2: return __builtin_cpu_supports ("avx2");
        case Isa::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                   && __builtin_cpu_supports ("avx512dq");
        case Isa::sse2: break;
    }
    return true;
}

namespace
{
Isa choose()
{
    __builtin_cpu_init();
    Isa best = Isa::sse2;
    for (Isa isa : { Isa::avx2, Isa::avx512 })
        if (cpuHas (isa))
            best = isa;

    const char* forced = std::getenv ("MURKCOIL_SIMD");
    if (forced != nullptr)
        for (Isa isa : { Isa::sse2, Isa::avx2, Isa::avx512 })
            if (std::strcmp (forced, nameOf (isa)) == 0 && cpuHas (isa))
                return isa;
    return best;
}
} // namespace

Isa activeIsa()
{
    static const Isa chosen = choose();
    return chosen;
}

namespace
{
template <class Kernel>
Kernel pick (Isa isa, Kernel sse2, Kernel avx2, Kernel avx512)
{
    switch (isa)
    {
        case Isa::avx2: return avx2;
        case Isa::avx512: return avx512;
        case Isa::sse2: break;
    }
    return sse2;
}
} // namespace

#define MURKCOIL_PICK(name) pick (isa, &sse2::name, &avx2::name, &avx512::name)

AllPassGroupsKernel allPassGroupsKernel (Isa isa) { return MURKCOIL_PICK (allPassGroups); }
LfoSinesKernel lfoSinesKernel (Isa isa) { return MURKCOIL_PICK (lfoSines); }
LfoSineRunKernel lfoSineRunKernel (Isa isa) { return MURKCOIL_PICK (lfoSineRun); }
CombTapsKernel combTapsKernel (Isa isa) { return MURKCOIL_PICK (combTaps); }
CombFeedbackKernel combFeedbackKernel (Isa isa) { return MURKCOIL_PICK (combFeedback); }
RecursionsKernel recursionsKernel (Isa isa) { return MURKCOIL_PICK (recursions); }
ReduceAtRatioOneKernel reduceAtRatioOneKernel (Isa isa) { return MURKCOIL_PICK (reduceAtRatioOne); }
DiffusionKernel diffusionKernel (Isa isa) { return MURKCOIL_PICK (diffusion); }
ZeroDelayBlockKernel zeroDelayBlockKernel (Isa isa) { return MURKCOIL_PICK (zeroDelayBlock); }
QuantizeMixKernel quantizeMixKernel (Isa isa) { return MURKCOIL_PICK (quantizeMix); }
ToDoublesKernel toDoublesKernel (Isa isa) { return MURKCOIL_PICK (toDoubles); }
ToFloatsKernel toFloatsKernel (Isa isa) { return MURKCOIL_PICK (toFloats); }

const Kernels activeKernels = { allPassGroupsKernel (activeIsa()),    lfoSinesKernel (activeIsa()),
                                lfoSineRunKernel (activeIsa()),       combTapsKernel (activeIsa()),
                                combFeedbackKernel (activeIsa()),     recursionsKernel (activeIsa()),
                                reduceAtRatioOneKernel (activeIsa()), diffusionKernel (activeIsa()),
                                zeroDelayBlockKernel (activeIsa()),   quantizeMixKernel (activeIsa()),
                                toDoublesKernel (activeIsa()),        toFloatsKernel (activeIsa()) };
} // namespace AudioDev::Simd
