// The block-size sweep (BenchSupport.h) over one plug-in's formats at once:
// LV2 under the plain lilv host, VST3 under JUCE's VST3 hosting, VST 2 under
// the project's own VST 2 test host. All are timed in the same interleaved
// rounds, so the ratio of two formats at a block size is read from one run.
//
// usage: murkcoil_format_bench [--seconds S] [--repeats N] [--rate R] --blocks B1,B2,..
//                              [--idle SETTLE_S] [--percentiles B,..] [--bundle LV2_DIR]...
//                              lv2:LABEL=URI | vst3:LABEL=BUNDLE | vst2:LABEL=SO ...
// White noise in; --idle: silence in after SETTLE_S seconds of it.

#include "BenchSupport.h"
#include "Lv2Session.h"
#include "Vst2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

using namespace benchsupport;

namespace
{
// Stereo in place, as JUCE's hosts call processBlock; the channel data are
// the host's own, reused every block.
class Vst3Session final : public Subject
{
public:
    // Takes only the first plug-in type the bundle reports; any failure fills `why` and leaves
    // `plugin` null, so `ok()` turns false and `sweep` skips this session.
    Vst3Session (const std::string& bundle, double rate, int maxBlock, const Material& m) : material (m)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, juce::File (bundle).getFullPathName());
        if (found.isEmpty())
        {
            why = "no VST3 plug-in in " + bundle;
            return;
        }
        juce::String error;
        plugin = format.createInstanceFromDescription (*found[0], rate, maxBlock, error);
        if (plugin == nullptr)
        {
            why = "could not be instantiated: " + error.toStdString();
            return;
        }
        // Sets the stereo layout before `prepareToPlay`, so the instance is prepared for two
        // inputs and two outputs at this rate and largest block.
        plugin->setPlayConfigDetails (2, 2, rate, maxBlock);
        plugin->prepareToPlay (rate, maxBlock);
        for (int c = 0; c < 2; ++c)
        {
            // Buffers hold `maxBlock` frames, so `runBlock` must never be given a larger block;
            // `main` passes the largest of `--blocks`.
            data[c].assign ((size_t) maxBlock, 0.0f);
            channels[c] = data[c].data();
        }
    }
    ~Vst3Session() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    bool ok() const override { return plugin != nullptr; }
    const std::string& error() const override { return why; }

    // Both channels are refilled each block, with material or with zeros, and the plug-in
    // processes them in place; the MIDI buffer stays empty throughout.
    void runBlock (int block, long long pos, bool silent) override
    {
        for (int c = 0; c < 2; ++c)
        {
            if (silent)
                std::memset (channels[c], 0, sizeof (float) * (size_t) block);
            else
                material.copy (c, pos, channels[c], block);
        }
        // The buffer is re-pointed at the same two arrays on every call, without copying, because
        // its length has to follow the current block size.
        buffer.setDataToReferTo (channels, 2, block);
        plugin->processBlock (buffer, midi);
    }

private:
    const Material& material;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<float> data[2];
    float* channels[2] {};
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::string why;
};

// Separate in and out buffers, as most VST 2 hosts use.
class Vst2Session final : public Subject
{
public:
    // `module` is declared before `instance`, so members are destroyed in reverse order: the
    // instance goes before its module is released. Keep that declaration order.
    Vst2Session (const std::string& path, double rate, int maxBlock, const Material& m) : material (m), module (path)
    {
        if (! module.isLoaded())
        {
            why = module.error();
            return;
        }
        AEffect* effect = module.create (vst2host::hostCallback);
        if (effect == nullptr)
        {
            why = "the entry point returned no effect";
            return;
        }
        instance = std::make_unique<vst2host::Instance> (effect);
        auto& fx = instance->fx();
        // A plug-in with no input or no output is rejected, and the instance is dropped so that
        // `ok()` reports the failure.
        if (fx.numInputs < 1 || fx.numOutputs < 1)
        {
            why = "has no audio input or output";
            instance.reset();
            return;
        }
        // One `maxBlock`-frame buffer per plug-in channel. The pointer arrays are built only after
        // these vectors reach their final size, so the pointers stay valid.
        ins.assign ((size_t) fx.numInputs, std::vector<float> ((size_t) maxBlock, 0.0f));
        outs.assign ((size_t) fx.numOutputs, std::vector<float> ((size_t) maxBlock, 0.0f));
        for (auto& c : ins)
            inPtrs.push_back (c.data());
        for (auto& c : outs)
            outPtrs.push_back (c.data());
        instance->start (rate, maxBlock);
    }

    bool ok() const override { return instance != nullptr; }
    const std::string& error() const override { return why; }

    void runBlock (int block, long long pos, bool silent) override
    {
        for (size_t c = 0; c < inPtrs.size(); ++c)
        {
            // Only the first two inputs get material, since the material is stereo; any further
            // inputs get silence, as every input does when `silent` is set.
            if (silent || c > 1)
                std::memset (inPtrs[c], 0, sizeof (float) * (size_t) block);
            else
                material.copy ((int) c, pos, inPtrs[c], block);
        }
        auto& fx = instance->fx();
        // Output goes to separate buffers that are never read; only the time spent processing
        // matters.
        fx.processReplacing (&fx, inPtrs.data(), outPtrs.data(), block);
    }

private:
    // A reference: the `Material` in `main` is declared before `sessions`, so it outlives every
    // session.
    const Material& material;
    vst2host::Module module;
    std::unique_ptr<vst2host::Instance> instance;
    std::vector<std::vector<float>> ins, outs;
    std::vector<float*> inPtrs, outPtrs;
    std::string why;
};

// Exits with status 2, apart from the status 1 that `main` returns when a plug-in fails.
[[noreturn]] void usage (const std::string& why)
{
    std::cerr << "murkcoil_format_bench: " << why << "\n"
              << "usage: murkcoil_format_bench [--seconds S] [--repeats N] [--rate R] --blocks B,.. [--idle SETTLE_S]\n"
                 "                             [--percentiles B,..] [--bundle LV2_DIR]... lv2|vst3|vst2:LABEL=WHERE ...\n";
    std::exit (2);
}
} // namespace

int main (int argc, char** argv)
{
    SweepOptions o;
    double settle = 0.0;
    std::vector<std::string> bundles;
    struct Named
    {
        std::string format, label, where;
    };
    std::vector<Named> named;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Consumes the next argument as this option's value and advances `i`; a missing value ends
        // the program through `usage`.
        auto value = [&] {
            if (i + 1 >= argc)
                usage (a + " needs a value");
            return std::string (argv[++i]);
        };
        if (a == "--seconds")
            o.seconds = std::atof (value().c_str());
        else if (a == "--repeats")
            o.repeats = std::max (1, std::atoi (value().c_str()));
        else if (a == "--rate")
            o.rate = std::atof (value().c_str());
        else if (a == "--blocks")
            o.blocks = parseInts (value());
        else if (a == "--percentiles")
            o.percentileBlocks = parseInts (value());
        else if (a == "--idle")
            settle = std::max (0.0, std::atof (value().c_str()));
        else if (a == "--bundle")
            bundles.push_back (value());
        else if (const auto colon = a.find (':'), eq = a.find ('=');
                 colon != std::string::npos && eq != std::string::npos && colon < eq && a[0] != '-')
            named.push_back ({ a.substr (0, colon), a.substr (colon + 1, eq - colon - 1), a.substr (eq + 1) });
        else
            usage ("unknown argument " + a);
    }
    if (named.empty() || o.blocks.empty())
        usage ("name --blocks and at least one FORMAT:LABEL=WHERE");
    // Any positive `--idle` makes the whole sweep run on silence after settling.
    o.asleep = settle > 0.0;

    // JUCE stays initialised for all of `main`, which covers the VST3 sessions' lifetimes.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    std::printf ("pinned %d\n", pinToOneCore());
    const Material material (Material::noise, o.rate);
    // Every session is sized for the largest swept block, so each one can run every size in the
    // sweep.
    const int maxBlock = *std::max_element (o.blocks.begin(), o.blocks.end());
    // The LV2 world is made even when no lv2 entry is named; it is freed at the end either way.
    LilvWorld* world = makeLv2World (bundles);
    std::vector<std::unique_ptr<Subject>> sessions;
    std::vector<Subject*> subjects;
    std::vector<std::string> labels;
    int failures = 0;
    for (const auto& n : named)
    {
        std::unique_ptr<Subject> s;
        std::string why;
        if (n.format == "lv2")
        {
            if (const LilvPlugin* plugin = findLv2Plugin (world, n.where))
                s = std::make_unique<Lv2Session> (world, plugin, o.rate, maxBlock, material);
            else
                why = "not found (" + n.where + ")";
        }
        else if (n.format == "vst3")
            s = std::make_unique<Vst3Session> (n.where, o.rate, maxBlock, material);
        else if (n.format == "vst2")
            s = std::make_unique<Vst2Session> (n.where, o.rate, maxBlock, material);
        else
            usage ("unknown format " + n.format);
        // `s` is null here only when an LV2 URI was not found, and `why` is already set in that
        // case.
        if (s != nullptr && ! s->ok())
            why = s->error();
        // A failed session is still pushed below, as a null pointer with its label, so that
        // `subjects` and `labels` stay index-aligned; `sweep` skips null entries.
        if (! why.empty())
        {
            std::printf ("error %s: %s\n", n.label.c_str(), why.c_str());
            ++failures;
            s.reset();
        }
        else
            prepare (*s, maxBlock, o.rate, 1.0, settle);
        subjects.push_back (s.get());
        labels.push_back (n.label);
        sessions.push_back (std::move (s));
    }
    sweep (subjects, labels, o);
    // Sessions are destroyed first, while the lilv world they were made from still exists.
    sessions.clear();
    lilv_world_free (world);
    // Returns 1 if any plug-in failed, even though the others were still measured.
    return failures == 0 ? 0 : 1;
}
