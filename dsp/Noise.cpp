#include "dsp/Noise.h"

#include <atomic>
#include <chrono>

namespace AudioDev::Noise
{
std::uint64_t Random::timeSeed()
{
    // Both clocks move by the same step between two calls, which can leave
    // their XOR unchanged: a per-process count keeps every seed distinct.
    static std::atomic<std::uint64_t> calls { 0 };
    return ((std::uint64_t) std::chrono::system_clock::now().time_since_epoch().count()
            ^ (std::uint64_t) std::chrono::steady_clock::now().time_since_epoch().count())
         + calls.fetch_add (1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ull;
}
} // namespace AudioDev::Noise
