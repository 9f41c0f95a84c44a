#pragma once

// Drives the plug-in's processor offline the way a host does: parameters set
// through the parameter tree, prepareToPlay, then processBlock in host-sized
// blocks. Shared by murkcoil-render and the golden-render tests.

#include "Parameters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TemplateEffectAudioProcessor;

namespace murkcoil::render
{
// A parameter settable by name on the command line, in real units. The ID
// and range come from the plug-in's parameter table.
struct ParamOption
{
    const char* option;      // "decay"
    parameters::Index index;
    const char* unit;        // " ms", "" ... (the command line's, not the host's label)
    const char* metavar;     // "MS"
    const char* description; // "decay time"
    const char* id;
    float minimum, maximum, defaultValue;
};

// decay, tone, mix, predelay (dirt and kick have their own handling).
const std::vector<ParamOption>& numericParams();

// The host's texts of the dirt selector, in value order.
juce::StringArray dirtTexts();

struct Settings
{
    std::optional<float> decayMs, tone, mixPercent, preDelayMs;
    std::optional<int> dirt; // 0..6
    bool kick = false;       // one kick at the start of the render
    int blockSize = 512;
    std::optional<std::uint32_t> seed;

    std::optional<float>* slotFor (const juce::String& option);
};

// The factory presets' names, in table order.
juce::StringArray presetNames();

// Sets the six values of the named factory preset; false for an unknown name.
bool applyPreset (Settings& settings, const juce::String& name);

// Whole-plug-in processing, always stereo: a mono input feeds both sides, as
// a host feeds a mono track into a stereo insert.
class Renderer
{
public:
    Renderer (double sampleRate, const Settings& settings);
    ~Renderer();

    // In place on the first numSamples of a two-channel buffer; numSamples at
    // most the block size.
    void processBlock (juce::AudioBuffer<float>& stereo, int numSamples);

    int blockSize() const { return block; }
    double sampleRate() const { return rate; }

    // The parameter's real value as the processor holds it (after snapping).
    float realValue (const juce::String& paramId) const;
    juce::String describeSettings() const;

    // Longest tail worth rendering after the input ends.
    double tailCapSeconds() const;

    TemplateEffectAudioProcessor& processor() { return *proc; }

    // Silence run through the processor before the first input sample.
    static constexpr double preRollSeconds = 0.1;

private:
    std::unique_ptr<TemplateEffectAudioProcessor> proc;
    double rate;
    int block;
};

// Decides when the tail rendered after the input has died away: below
// -90 dBFS for 100 ms, once the pre-delay has passed, or at the cap.
class TailTracker
{
public:
    TailTracker (const Renderer& renderer);

    // Feed each tail block; true once rendering can stop after it.
    bool finishedAfter (const juce::AudioBuffer<float>& block, int numSamples);
    std::int64_t maxFrames() const { return capFrames; }

    static constexpr float threshold = 3.1622776e-5f; // -90 dBFS

private:
    std::int64_t rendered = 0, quietRun = 0;
    std::int64_t minFrames, quietFrames, capFrames;
};

// Renders a whole in-memory input (1 or 2 channels) and, if asked, its tail.
juce::AudioBuffer<float> renderBuffer (const juce::AudioBuffer<float>& input, double sampleRate,
                                       const Settings& settings, bool withTail);
} // namespace murkcoil::render
