#include "dsp/simd/Simd.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace AudioDev::Simd
{
// The kernels compiled for every set, the baseline included.
#define MURKCOIL_DECLARE_COMMON_KERNELS                                                                   \
    void combBank (CombLane*, double*, int);                                                               \
    void allPassPair (AllPassLane*, double*, int);                                                         \
    void quantizeAdd (const double*, double*, int, double, double);

namespace sse2
{
MURKCOIL_DECLARE_COMMON_KERNELS
}
namespace avx2
{
MURKCOIL_DECLARE_COMMON_KERNELS
void allPassGroups (const double*, double*, double*, int, double*, int);
void lfoSines (const double*, const double*, double*, int);
}
namespace avx512
{
MURKCOIL_DECLARE_COMMON_KERNELS
void allPassGroups (const double*, double*, double*, int, double*, int);
void lfoSines (const double*, const double*, double*, int);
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
        case Isa::avx512: return __builtin_cpu_supports ("avx512f");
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

AllPassGroupsKernel allPassGroupsKernel (Isa isa)
{
    switch (isa)
    {
        case Isa::avx2: return &avx2::allPassGroups;
        case Isa::avx512: return &avx512::allPassGroups;
        case Isa::sse2: break;
    }
    return nullptr;
}

LfoSinesKernel lfoSinesKernel (Isa isa)
{
    switch (isa)
    {
        case Isa::avx2: return &avx2::lfoSines;
        case Isa::avx512: return &avx512::lfoSines;
        case Isa::sse2: break;
    }
    return nullptr;
}

CombBankKernel combBankKernel (Isa isa)
{
    switch (isa)
    {
        case Isa::avx2: return &avx2::combBank;
        case Isa::avx512: return &avx512::combBank;
        case Isa::sse2: break;
    }
    return &sse2::combBank;
}

QuantizeAddKernel quantizeAddKernel (Isa isa)
{
    switch (isa)
    {
        case Isa::avx2: return &avx2::quantizeAdd;
        case Isa::avx512: return &avx512::quantizeAdd;
        case Isa::sse2: break;
    }
    return &sse2::quantizeAdd;
}

AllPassPairKernel allPassPairKernel (Isa isa)
{
    switch (isa)
    {
        case Isa::avx2: return &avx2::allPassPair;
        case Isa::avx512: return &avx512::allPassPair;
        case Isa::sse2: break;
    }
    return &sse2::allPassPair;
}
} // namespace AudioDev::Simd
