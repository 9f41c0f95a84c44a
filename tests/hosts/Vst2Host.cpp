/*
 * Loads a VST 2 shared object, finds its entry point and wraps the AEffect that it returns. Module
 * owns the library handle, and each create call asks the entry point for a new effect. Instance
 * takes ownership of that effect: its constructor sends effOpen, start and stop bracket the mains
 * and processing states, and close stops the effect and then sends effClose exactly once.
 * hostCallback answers the plug-in's questions about version, sample rate and block size with
 * fixed host values. Instances must go before their Module, because every dispatch calls code
 * inside the loaded library.
 */
#include "Vst2Host.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

namespace vst2host
{

// The callback answers only these three queries; any other opcode gets 0, as if the host did not
// know it.
VstIntPtr VSTCALLBACK hostCallback (AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:       return kVstVersion;
        case audioMasterGetSampleRate: return (VstIntPtr) hostSampleRate;
        case audioMasterGetBlockSize:  return hostBlockSize;
        default:                       return 0;
    }
}

// This callback returns 0 even to audioMasterVersion, so a plug-in sees a host that reports no
// version.
VstIntPtr VSTCALLBACK versionlessHostCallback (AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float)
{
    return 0;
}

//==============================================================================
Module::Module (const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than partway
    // through a call.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        lastError = dlerror();
        return;
    }

    // Linux hosts look for VSTPluginMain first and fall back to the old "main".
    for (const char* name : { "VSTPluginMain", "main" })
        if (void* symbol = dlsym (handle, name))
        {
            entry = reinterpret_cast<EntryPoint> (symbol);
            return;
        }

    // The handle stays open, but entry stays null, so create returns nullptr.
    lastError = "no VST 2 entry point in " + path;
}

Module::~Module()
{
    if (handle != nullptr)
        dlclose (handle);
}

AEffect* Module::create (audioMasterCallback callback) const
{
    return entry != nullptr ? entry (callback) : nullptr;
}

//==============================================================================
Instance::Instance (AEffect* effectToOwn) : effect (effectToOwn)
{
    if (effect == nullptr)
        throw std::invalid_argument ("no effect");

    dispatch (effOpen);
}

Instance::~Instance()
{
    close();
}

VstIntPtr Instance::close()
{
    if (effect == nullptr)
        return 0;

    stop();
    // effect is cleared before effClose is sent, so a later close, such as the one in the
    // destructor, returns 0 without calling into the plug-in again.
    auto* closing = effect;
    effect = nullptr;
    return closing->dispatcher (closing, effClose, 0, 0, nullptr, 0.0f);
}

VstIntPtr Instance::dispatch (VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const
{
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}

std::string Instance::text (VstInt32 opcode, VstInt32 index) const
{
    char buffer[512];
    // Both ends are terminated, so the result is empty if the plug-in writes nothing, and is at
    // most 511 characters if it writes no terminator.
    std::memset (buffer, 'x', sizeof (buffer));
    buffer[0] = 0;
    buffer[sizeof (buffer) - 1] = 0;
    dispatch (opcode, index, 0, buffer);
    return buffer;
}

VstIntPtr Instance::canDo (const char* what) const
{
    return dispatch (effCanDo, 0, 0, const_cast<char*> (what));
}

void Instance::setParameter (int index, float normalised) const
{
    effect->setParameter (effect, index, normalised);
}

float Instance::getParameter (int index) const
{
    return effect->getParameter (effect, index);
}

std::vector<char> Instance::chunk (bool singleProgram) const
{
    void* data = nullptr;
    // The return value is the size, and the plug-in's pointer comes back through ptr; index 1 asks
    // for the current program and 0 for the whole bank.
    const auto size = dispatch (effGetChunk, singleProgram ? 1 : 0, 0, &data);

    if (data == nullptr || size <= 0)
        return {};

    // The plug-in keeps ownership of the data; copy it like a host saving a project.
    const auto* bytes = static_cast<const char*> (data);
    return std::vector<char> (bytes, bytes + size);
}

// data is taken by value, so the buffer the plug-in reads lives only for the length of this call.
VstIntPtr Instance::setChunk (std::vector<char> data, bool singleProgram) const
{
    return dispatch (effSetChunk, singleProgram ? 1 : 0, (VstIntPtr) data.size(), data.data());
}

void Instance::start (double sampleRate, int blockSize)
{
    // Stopping first means a restart at a new rate goes through mains off and then on again.
    stop();
    dispatch (effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
    dispatch (effSetBlockSize, 0, blockSize);
    dispatch (effMainsChanged, 0, 1);
    dispatch (effStartProcess);
    running = true;
}

void Instance::stop()
{
    if (! running)
        return;

    dispatch (effStopProcess);
    dispatch (effMainsChanged, 0, 0);
    running = false;
}

std::vector<std::vector<float>> Instance::process (const std::vector<std::vector<float>>& input) const
{
    // The frame count comes from the first input channel; for example, two channels of 512 give
    // 512 frames, and no channels give 0.
    const size_t frames = input.empty() ? 0 : input.front().size();

    // Separate in and out buffers, as most hosts use; unused inputs are silent.
    std::vector<std::vector<float>> ins ((size_t) effect->numInputs, std::vector<float> (frames, 0.0f));
    std::vector<std::vector<float>> outs ((size_t) effect->numOutputs, std::vector<float> (frames, 0.0f));

    // Input channels beyond numInputs are dropped, and inputs the caller left out keep their
    // zeros.
    for (size_t ch = 0; ch < ins.size() && ch < input.size(); ++ch)
        ins[ch] = input[ch];

    std::vector<float*> inPtrs, outPtrs;

    for (auto& channel : ins)
        inPtrs.push_back (channel.data());

    for (auto& channel : outs)
        outPtrs.push_back (channel.data());

    effect->processReplacing (effect, inPtrs.data(), outPtrs.data(), (VstInt32) frames);
    return outs;
}

} // namespace vst2host
