// Renders MurkCoil's LV2 bundle through lilv, as a host on the target runs
// it: a click and a tone burst at the demo's settings, 2 s at 48 kHz in
// blocks of 64. Prints the wet tail's level and a hash of every output
// sample, which must be the same for the same build on every CPU.
//
//   murkcoil_lv2_render_probe [BUNDLE_DIR]   (without it, the bundle on LV2_PATH)

#include "Lv2Host.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

int main (int argc, char** argv)
{
    const std::string pluginUri = "https://qvf-audio.com/plugins/murkcoil";
    const lv2host::World world (argc > 1 ? argv[1] : "");
    const LilvPlugin* plugin = world.plugin (pluginUri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s found\n", pluginUri.c_str());
        return 1;
    }
    constexpr double rate = 48000.0;
    constexpr int block = 64, frames = 96000, burstEnd = 9600;
    lv2host::Instance inst (world, plugin, rate, block);
    if (! inst.valid())
    {
        std::fprintf (stderr, "the plug-in did not instantiate\n");
        return 1;
    }
    for (const auto& [symbol, value] : { std::pair<const char*, float> { "timeId", 3000.0f }, { "toneId", -10.0f },
                                         { "mixId", 45.0f }, { "predelayId", 40.0f }, { "bitcrushId", 1.0f } })
        inst.setControl (symbol, value);

    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    double tailSquares = 0.0, peak = 0.0;
    for (int start = 0; start < frames; start += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const int f = start + i;
                const double t = f / rate;
                const double tone = f < burstEnd ? 0.3 * std::sin (2.0 * M_PI * (ch == 0 ? 330.0 : 495.0) * t) : 0.0;
                inst.input (ch)[i] = (float) ((f == 0 ? 0.8 : 0.0) + tone);
            }
        inst.run (block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const float v = inst.output (ch)[i];
                unsigned char bytes[sizeof v];
                std::memcpy (bytes, &v, sizeof v);
                for (unsigned char b : bytes)
                    hash = (hash ^ b) * 1099511628211ull;
                peak = std::max (peak, (double) std::fabs (v));
                // Half a second after the input stops: only the tank is left.
                if (start + i >= burstEnd + 24000)
                    tailSquares += (double) v * v;
            }
    }
    const double tailRms = std::sqrt (tailSquares / (2.0 * (frames - burstEnd - 24000)));
    std::printf ("peak %.6f tail_rms %.8f hash %016" PRIx64 "\n", peak, tailRms, hash);
    return 0;
}
