/*
 * Declares each instruction set's kernels from the one list and hands out one set's pointers in a
 * Kernels table. cpuHas() checks the CPU at run time. best() keeps the last set in the order neon,
 * sse2, avx2, avx512 that the CPU has. defaultIsa() first tries the set named by MURKCOIL_SIMD.
 * kernelsFor() checks the set again, so a set the CPU lacks is replaced by best() before any
 * pointer is copied.
 */
#include "dsp/simd/Simd.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace AudioDev::Simd
{
// Every set's kernels, declared from the one list.
#define MURKCOIL_DECLARE_KERNEL(Type, name) Type name;
namespace portable
{
// Declarations only: the definitions come from each set's kernel translation unit, which names its
// namespace through MURKCOIL_SIMD_NS.
MURKCOIL_KERNELS (MURKCOIL_DECLARE_KERNEL)
}
#if defined(__x86_64__)
namespace sse2
{
MURKCOIL_KERNELS (MURKCOIL_DECLARE_KERNEL)
}
namespace avx2
{
MURKCOIL_KERNELS (MURKCOIL_DECLARE_KERNEL)
}
namespace avx512
{
MURKCOIL_KERNELS (MURKCOIL_DECLARE_KERNEL)
}
#endif
#if defined(__aarch64__)
namespace neon
{
MURKCOIL_KERNELS (MURKCOIL_DECLARE_KERNEL)
}
#endif
#undef MURKCOIL_DECLARE_KERNEL

const char* nameOf (Isa isa)
{
    switch (isa)
    {
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
        case Isa::portable: return "portable";
        case Isa::neon: return "neon";
        // sse2 breaks out of the switch, so the return below covers sse2 and any value outside the
        // enum.
        case Isa::sse2: break;
    }
    return "sse2";
}

bool cpuHas (Isa isa)
{
    if (isa == Isa::portable)
        return true;
#if defined(__aarch64__)
    // Advanced SIMD is part of every aarch64 CPU Linux runs on.
    return isa == Isa::neon;
#elif defined(__x86_64__)
    // Lets cpuHas() be called even before static constructors have run.
    __builtin_cpu_init();
    switch (isa)
    {
        case Isa::avx2: return __builtin_cpu_supports ("avx2");
        case Isa::avx512:
            // A CPU with avx512f but without vl or dq gets no avx512 and falls back to a lower
            // set.
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                   && __builtin_cpu_supports ("avx512dq");
        case Isa::sse2: return true;
        case Isa::portable:
        case Isa::neon: break;
    }
    return false;
#else
    return false;
#endif
}

namespace
{
// Never portable where another set runs: those are faster.
Isa best()
{
    Isa found = Isa::portable;
    // Each set found overwrites the last, so the list runs from slowest to fastest: on x86-64
    // avx512 wins when present, and on aarch64 neon is the only candidate.
    for (Isa isa : { Isa::neon, Isa::sse2, Isa::avx2, Isa::avx512 })
        if (cpuHas (isa))
            found = isa;
    return found;
}
} // namespace

Isa defaultIsa()
{
    // The match is exact and case-sensitive. An unknown name, or a set the CPU lacks, is skipped,
    // and best() decides.
    if (const char* forced = std::getenv ("MURKCOIL_SIMD"))
        for (Isa isa : everyIsa)
            if (std::strcmp (forced, nameOf (isa)) == 0 && cpuHas (isa))
                return isa;
    return best();
}

Kernels kernelsFor (Isa isa)
{
    // portable always passes, so no set the CPU lacks ever reaches the switch.
    if (! cpuHas (isa))
        isa = best();
    Kernels k;
#define MURKCOIL_TAKE_KERNEL(Type, name) k.name = &set::name;
    switch (isa)
    {
#if defined(__x86_64__)
        case Isa::avx512:
        {
            namespace set = avx512;
            MURKCOIL_KERNELS (MURKCOIL_TAKE_KERNEL)
            break;
        }
        case Isa::avx2:
        {
            namespace set = avx2;
            MURKCOIL_KERNELS (MURKCOIL_TAKE_KERNEL)
            break;
        }
        case Isa::sse2:
        {
            namespace set = sse2;
            MURKCOIL_KERNELS (MURKCOIL_TAKE_KERNEL)
            break;
        }
#endif
#if defined(__aarch64__)
        case Isa::neon:
        {
            namespace set = neon;
            MURKCOIL_KERNELS (MURKCOIL_TAKE_KERNEL)
            break;
        }
#endif
        // Portable, which every architecture compiles, also takes any value without a case here.
        default:
        {
            namespace set = portable;
            MURKCOIL_KERNELS (MURKCOIL_TAKE_KERNEL)
            break;
        }
    }
#undef MURKCOIL_TAKE_KERNEL
    return k;
}
} // namespace AudioDev::Simd
