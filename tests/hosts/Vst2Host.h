#pragma once

// A minimal VST 2 host for tests: plain C++, dlopen and our own interface
// header, nothing from JUCE, so it sees a plug-in exactly as any host does.

#include "pluginterfaces/vst2.x/aeffectx.h"

#include <string>
#include <vector>

namespace vst2host
{

constexpr double hostSampleRate = 48000.0;
constexpr int hostBlockSize = 512;

// Answers the version query with 2400, the sample rate and block size with
// the values above, and everything else with 0.
VstIntPtr VSTCALLBACK hostCallback (AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

// A host too old for VST 2: answers 0 to everything, the version query too.
VstIntPtr VSTCALLBACK versionlessHostCallback (AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                               float opt);

// A loaded plug-in binary and its entry point.
class Module
{
public:
    explicit Module (const std::string& path);
    ~Module();
    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    bool isLoaded() const { return entry != nullptr; }
    const std::string& error() const { return lastError; }

    // Calls the entry point; nullptr if the plug-in refuses.
    AEffect* create (audioMasterCallback callback) const;

private:
    using EntryPoint = AEffect* (*) (audioMasterCallback);
    void* handle = nullptr;
    EntryPoint entry = nullptr;
    std::string lastError;
};

// One opened plug-in instance, driven the way hosts usually do it.
class Instance
{
public:
    explicit Instance (AEffect* effectToOwn);   // sends effOpen
    ~Instance();                                // stops if running, sends effClose
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    AEffect& fx() const { return *effect; }

    VstIntPtr dispatch (VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                        float opt = 0.0f) const;

    // A text request (name, vendor, parameter texts): the buffer is generous
    // and pre-filled so that a missing terminator shows up as garbage.
    std::string text (VstInt32 opcode, VstInt32 index = 0) const;

    VstIntPtr canDo (const char* what) const;

    void setParameter (int index, float normalised) const;
    float getParameter (int index) const;

    std::vector<char> chunk (bool singleProgram) const;
    VstIntPtr setChunk (std::vector<char> data, bool singleProgram) const;

    // effSetSampleRate, effSetBlockSize, effMainsChanged(1), effStartProcess.
    void start (double sampleRate = hostSampleRate, int blockSize = hostBlockSize);
    void stop();

    // processReplacing on numInputs channels of `input` (channel-major);
    // returns numOutputs channels of the block's length.
    std::vector<std::vector<float>> process (const std::vector<std::vector<float>>& input) const;

    // effClose now instead of in the destructor; returns its answer.
    VstIntPtr close();

private:
    AEffect* effect;
    bool running = false;
};

} // namespace vst2host
