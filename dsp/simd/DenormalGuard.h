#pragma once

// Not for the kernel files: they include nothing of ours with a function.
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace AudioDev::Simd
{
// Flush-to-zero and denormals-are-zero for the audio thread while it lives,
// the previous control register restored after: MXCSR on x86-64, FPCR (FZ,
// which covers inputs and results alike) on aarch64. Elsewhere it does
// nothing, and works says so. state() reads the register (0 where there is
// none), for tests that a caller leaves it as it found it. Inline, and the
// register is neither set nor restored when the host already set the flags
// (a write to it is slow, and it runs for every block).
class DenormalGuard
{
public:
#if defined(__x86_64__)
    static constexpr bool works = true;

    DenormalGuard() noexcept
    {
        if ((saved & flags) != flags)
            _mm_setcsr (saved | flags);
    }
    ~DenormalGuard() noexcept
    {
        if ((saved & flags) != flags)
            _mm_setcsr (saved);
    }
    static unsigned int state() noexcept { return _mm_getcsr(); }

private:
    static constexpr unsigned int flags = 0x8040; // FTZ | DAZ
    const unsigned int saved = _mm_getcsr();
#elif defined(__aarch64__)
    static constexpr bool works = true;

    DenormalGuard() noexcept
    {
        if ((saved & flags) != flags)
            __builtin_aarch64_set_fpcr (saved | flags);
    }
    ~DenormalGuard() noexcept
    {
        if ((saved & flags) != flags)
            __builtin_aarch64_set_fpcr (saved);
    }
    static unsigned int state() noexcept { return __builtin_aarch64_get_fpcr(); }

private:
    static constexpr unsigned int flags = 1u << 24; // FZ
    const unsigned int saved = __builtin_aarch64_get_fpcr();
#else
    static constexpr bool works = false;

    DenormalGuard() noexcept = default;
    static unsigned int state() noexcept { return 0; }
#endif

public:
    DenormalGuard (const DenormalGuard&) = delete;
    DenormalGuard& operator= (const DenormalGuard&) = delete;
};
} // namespace AudioDev::Simd
