#pragma once

// One LV2 instance of the plug-in, shared by the binding (Lv2Entry.cpp) and
// its editor (Lv2UiEntry.cpp), which reaches it through instance-access.
//
// The host owns the six values: they are its control ports. The DSP takes a
// port's value at the top of the run in which it changed. Two other things
// set values, and both go through `current` and `pending`: a restored state
// (the state block still holds all six) and the editor's knobs (which also
// write the host's port, so the host's controls follow). `current` is always
// the value the DSP holds or takes at its next run: what a save stores and
// what the editor shows.

// The framework's X11 declarations, for its plug-in message loop helpers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace murkcoil::lv2
{
// Counts this library's instances and editors. The last to go shuts the
// framework down on its own thread, after the framework's message thread has
// stopped: that thread must then be the message thread, or a timer of the
// framework's shared objects still running then is destroyed from a foreign
// thread. Declared right after the framework initialiser.
struct FrameworkUser
{
    static inline std::atomic<int> count { 0 };
    FrameworkUser() { ++count; }
    ~FrameworkUser()
    {
        if (--count == 0)
            if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
                mm->setCurrentThreadAsMessageThread();
    }
    FrameworkUser (const FrameworkUser&) = delete;
    FrameworkUser& operator= (const FrameworkUser&) = delete;
};

struct Instance
{
    // First, and in every build of this binding at this place: an address
    // inside the library that made the instance, so that an editor loaded
    // from another copy of the bundle can tell whose instance it was given.
    const void* library = nullptr;

    // The framework stays initialised while any instance or editor lives.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    FrameworkUser frameworkUser;
    // Runs the framework's messages (the parameter tree's timer) while no
    // editor is open; an editor runs them on the host's UI thread instead.
    juce::SharedResourcePointer<juce::MessageThread> messageThread;
    std::unique_ptr<TemplateEffectAudioProcessor> processor;
    double sampleRate = 48000.0;
    int maxBlock = 4096;
    uint32_t stateKeyUrid = 0, atomString = 0;

    // Ports, as the host connected them (connect_port never runs alongside run()).
    const float* audioIn[numAudioInputs] {};
    float* audioOut[numAudioOutputs] {};
    const float* control[mp::count] {};
    const float* enabled = nullptr;

    // The port values the DSP last took (audio thread).
    float lastPort[mp::count] {};

    std::array<std::atomic<float>, mp::count> current {};
    // One bit a parameter: `current` holds a value the DSP has not taken yet.
    std::atomic<uint32_t> pending { 0 };
    // One bit a parameter: a value the host's port may not hold (a restored
    // state); an open editor writes it to the host.
    std::atomic<uint32_t> hostBehind { 0 };
    // A restored state outranks what the ports held when it was restored
    // (`portsAtRestore`, one bit a parameter in `portsSeen`): a port counts
    // as changed only when the host moves it after the restore.
    std::array<std::atomic<float>, mp::count> portsAtRestore {};
    std::atomic<uint32_t> portsSeen { 0 };

    // Sets a value from outside the audio thread, for the DSP's next run.
    void post (int index, float value)
    {
        current[(size_t) index].store (TemplateEffectAudioProcessor::legalValue (index, value), std::memory_order_relaxed);
        pending.fetch_or (1u << index, std::memory_order_release);
    }
};

static_assert (mp::count <= 32, "a bit per parameter");
} // namespace murkcoil::lv2
