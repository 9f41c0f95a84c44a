// The LV2 entry point, around the framework's own (built under another name).
//
// The framework's LV2 wrapper copies every audio input port into its buffer
// without checking the pointer, so a host that leaves an input unconnected
// (a disabled bus, or a host that does not follow the bundle's port
// declarations) would crash it. Here an unconnected input reads silence:
// a shared buffer of zeros, at least as long as any instance's largest block.

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

extern "C" const LV2_Descriptor* murkcoil_framework_lv2_descriptor (uint32_t index);

namespace
{
// The stereo input's ports come first (indices 0 and 1).
constexpr uint32_t numAudioInputs = 2;

std::mutex silenceLock; // taken only while an instance is created
std::vector<std::unique_ptr<float[]>> silenceBuffers; // kept until unload: instances may still read older ones
std::atomic<const float*> silence { nullptr };
std::size_t silenceLength = 0;

const LV2_Descriptor* framework() { return murkcoil_framework_lv2_descriptor (0); }

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// The host's maxBlockLength option, or 0 if it gives none.
std::size_t maxBlockLength (const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr)
        return 0;
    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    const LV2_URID key = urid (LV2_BUF_SIZE__maxBlockLength);
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
    {
        if (o->key != key || o->value == nullptr)
            continue;
        if (o->type == urid (LV2_ATOM__Int))
            return (std::size_t) std::max<int32_t> (0, *static_cast<const int32_t*> (o->value));
        if (o->type == urid (LV2_ATOM__Long))
            return (std::size_t) std::max<int64_t> (0, *static_cast<const int64_t*> (o->value));
        if (o->type == urid (LV2_ATOM__Float))
            return (std::size_t) std::max (0.0f, *static_cast<const float*> (o->value));
        if (o->type == urid (LV2_ATOM__Double))
            return (std::size_t) std::max (0.0, *static_cast<const double*> (o->value));
    }
    return 0;
}

LV2_Handle instantiate (const LV2_Descriptor* d, double rate, const char* bundle, const LV2_Feature* const* features)
{
    LV2_Handle handle = framework()->instantiate (d, rate, bundle, features);
    if (handle == nullptr)
        return nullptr;

    const std::lock_guard<std::mutex> g (silenceLock);
    const std::size_t needed = maxBlockLength (features);
    if (silence.load() == nullptr || needed > silenceLength)
    {
        silenceLength = std::max<std::size_t> (needed, 4096);
        silenceBuffers.push_back (std::make_unique<float[]> (silenceLength)); // zeroed
        silence.store (silenceBuffers.back().get());
    }
    return handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    if (data == nullptr && port < numAudioInputs)
        data = const_cast<float*> (silence.load());
    framework()->connect_port (handle, port, data);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || framework() == nullptr)
        return nullptr;

    static const LV2_Descriptor descriptor = [] {
        LV2_Descriptor d = *framework();
        d.instantiate = instantiate;
        d.connect_port = connectPort;
        return d;
    }();
    return &descriptor;
}
