#pragma once

// The LV2 plug-in's ports, laid out from the parameter table: the binding,
// its editor and the TTL generator all count from here, so the indices the
// host reads and the ones the code uses cannot drift apart. No JUCE.

#include "Parameters.h"

#include <cstdint>

namespace murkcoil::lv2
{
namespace mp = murkcoil::parameters;

// The audio ports keep the symbols of the first LV2 release, so that saved
// sessions keep their routing.
inline constexpr const char* audioSymbols[] = { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" };
inline constexpr const char* audioNames[] = { "Audio In 1", "Audio In 2", "Audio Out 1", "Audio Out 2" };
inline constexpr uint32_t numAudioInputs = 2;
inline constexpr uint32_t numAudioOutputs = 2;
inline constexpr uint32_t numAudioPorts = numAudioInputs + numAudioOutputs;

inline constexpr uint32_t audioIn (uint32_t channel) { return channel; }
inline constexpr uint32_t audioOut (uint32_t channel) { return numAudioInputs + channel; }

// One control input port per parameter, in table order, named by its ID.
inline constexpr uint32_t firstControl = numAudioPorts;
inline constexpr uint32_t controlPort (int index) { return firstControl + (uint32_t) index; }
// The parameter a port carries, or -1.
inline constexpr int parameterOfPort (uint32_t port)
{
    return port >= firstControl && port < firstControl + (uint32_t) mp::count ? (int) (port - firstControl) : -1;
}

// The host's bypass switch (lv2:enabled).
inline constexpr uint32_t enabledPort = firstControl + (uint32_t) mp::count;
inline constexpr const char* enabledSymbol = "enabled";

inline constexpr uint32_t numPorts = enabledPort + 1;

// What the state holds: the processor's state block, in the framework's
// base-64 text, under the key the first release used.
inline constexpr const char* stateKeySuffix = ":StateString";
inline constexpr const char* uiSuffix = ":UI";

static_assert (controlPort (mp::count - 1) < enabledPort && parameterOfPort (enabledPort) == -1
                   && parameterOfPort (controlPort (mp::dirt)) == mp::dirt,
               "one control port per parameter, between the audio ports and the bypass switch");
} // namespace murkcoil::lv2
