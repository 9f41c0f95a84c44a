#include "dsp/Noise.h"

#include <chrono>

namespace AudioDev::Noise
{
std::uint64_t Random::timeSeed()
{
    return (std::uint64_t) std::chrono::system_clock::now().time_since_epoch().count()
         ^ (std::uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
}
} // namespace AudioDev::Noise
