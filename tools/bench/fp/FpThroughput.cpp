// How many independent double multiplications this CPU retires, per register
// width: the ceiling on any arithmetic-bound DSP code here. Sixteen chains, so
// the latency of one multiplication never limits; CPU time of this thread.
#include <time.h>

#include <cstdio>

namespace
{
double cpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

template <int Width>
struct Vector;
template <>
struct Vector<2>
{
    typedef double Type __attribute__ ((vector_size (16)));
};
template <>
struct Vector<4>
{
    typedef double Type __attribute__ ((vector_size (32)));
};
template <>
struct Vector<8>
{
    typedef double Type __attribute__ ((vector_size (64)));
};

// Inlined into each caller, so it is compiled for the caller's instruction set.
template <int Width>
[[gnu::always_inline]] inline double nsPerInstruction (long rounds)
{
    using V = typename Vector<Width>::Type;
    V chains[16];
    for (int k = 0; k < 16; ++k)
        chains[k] = V {} + 1.0 + k;
    const V m = V {} + 1.0000001;
    const double start = cpuSeconds();
    for (long i = 0; i < rounds; ++i)
    {
        for (int k = 0; k < 16; ++k)
        {
            chains[k] = chains[k] * m;
            // Kept in a register, and not folded away.
            asm volatile ("" : "+v"(chains[k]));
        }
    }
    const double t = cpuSeconds() - start;
    double sum = 0.0;
    for (int k = 0; k < 16; ++k)
        sum += chains[k][0];
    if (sum == 42.0)
        std::puts ("");
    return t * 1e9 / ((double) rounds * 16.0);
}

[[gnu::noinline]] double nsPerInstruction128 (long rounds)
{
    return nsPerInstruction<2> (rounds);
}

[[gnu::noinline, gnu::target ("avx2")]] double nsPerInstruction256 (long rounds)
{
    return nsPerInstruction<4> (rounds);
}

[[gnu::noinline, gnu::target ("avx512f")]] double nsPerInstruction512 (long rounds)
{
    return nsPerInstruction<8> (rounds);
}
} // namespace

int main()
{
    constexpr long rounds = 50000000;
    __builtin_cpu_init();
    std::printf ("%-10s %18s %22s\n", "width", "ns per multiply", "doubles per ns");
    const double xmm = nsPerInstruction128 (rounds);
    std::printf ("%-10s %18.3f %22.2f\n", "2 (sse2)", xmm, 2.0 / xmm);
    if (__builtin_cpu_supports ("avx2"))
    {
        const double ymm = nsPerInstruction256 (rounds);
        std::printf ("%-10s %18.3f %22.2f\n", "4 (avx2)", ymm, 4.0 / ymm);
    }
    if (__builtin_cpu_supports ("avx512f"))
    {
        const double zmm = nsPerInstruction512 (rounds);
        std::printf ("%-10s %18.3f %22.2f\n", "8 (avx512)", zmm, 8.0 / zmm);
    }
    return 0;
}
