// A strict host's pass over the built VST3 bundle through JUCE's VST3
// hosting: open and close, the program list, every rate and block
// partitioning, buses, tail and latency, parameter texts, state mid-stream,
// and automation from the audio thread and the message thread with the editor
// open, the audio thread watched for allocations and locks.
//
//   murkcoil_juce_plugin_host conformance VST3|LV2 BUNDLE
//
// LV2 runs only the editor-open case. Needs an X display for the editor (the
// driver starts Xvfb).

#include "AudioThreadWatch.h"
#include "HostChecks.h"
#include "HostFacts.h"

#include "XErrors.h"

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wunused-parameter", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

namespace juce
{
// The Linux message loop's single step, so that the host can pump its run
// loop between operations as a GUI host's idle loop does.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace hostfacts;

void pumpMessages()
{
    for (int n = 0; n < 200 && juce::dispatchNextMessageOnSystemQueue (true); ++n)
    {
    }
}

constexpr int maxBlock = 1024;

void fillInput (juce::AudioBuffer<float>& buffer, long position, int frames)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, inputSample (position + i, c));
}

bool finite (const juce::AudioBuffer<float>& b, int frames)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

class Conformance
{
public:
    Conformance (juce::AudioPluginFormat& f, const juce::PluginDescription& d) : format (f), desc (d) {}

    std::unique_ptr<juce::AudioPluginInstance> open (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto p = format.createInstanceFromDescription (desc, rate, block, error);
        if (p == nullptr)
            check (false, "instance created: " + error);
        return p;
    }

    static void start (juce::AudioPluginInstance& p, double rate, int block)
    {
        p.setPlayConfigDetails (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels(), rate, block);
        p.prepareToPlay (rate, block);
    }

    // Processes `frames` frames in blocks of `sizes`, cycled; the output interleaved.
    static std::vector<float> render (juce::AudioPluginInstance& p, long frames, const std::vector<int>& sizes)
    {
        const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, maxBlock);
        juce::MidiBuffer midi;
        std::vector<float> out;
        size_t next = 0;
        for (long pos = 0; pos < frames;)
        {
            const int n = (int) std::min<long> (sizes[next++ % sizes.size()], frames - pos);
            buffer.setSize (channels, n, false, false, true);
            fillInput (buffer, pos, n);
            p.processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < p.getTotalNumOutputChannels(); ++c)
                    out.push_back (buffer.getSample (c, i));
            pos += n;
        }
        return out;
    }

    static bool allFinite (const std::vector<float>& v)
    {
        return std::all_of (v.begin(), v.end(), [] (float s) { return std::isfinite (s); });
    }

    static juce::AudioProcessorParameter* param (juce::AudioPluginInstance& p, int index)
    {
        return p.getParameters()[index];
    }

    // The plug-in's editor as the host shows it: in a window of its own.
    static std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioPluginInstance& p)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        if (editor != nullptr)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
            pumpMessages();
        }
        // The runner saved 200% as the user's editor size.
        check (editor != nullptr && editor->isOnDesktop() && editor->getWidth() == 2032 && editor->getHeight() == 1148,
               "editor open in a window at 200%, 2032 x 1148 (" + (editor != nullptr ? editor->getBounds().toString() : juce::String ("none")) + ")");
        return editor;
    }

    // The host's window frame resizes the plug-in's view (VST3 canResize,
    // checkSizeConstraint and onSize): a 150% frame is taken as it is, a
    // frame of another shape is brought back to the editor's aspect ratio.
    static void resizeByTheHostFrame (juce::AudioProcessorEditor& editor)
    {
        editor.setSize (1524, 861);
        pumpMessages();
        check (editor.getWidth() == 1524 && editor.getHeight() == 861,
               "host frame resized to 150%: " + editor.getBounds().toString());

        editor.setSize (1700, 861);
        pumpMessages();
        const double ratio = editor.getWidth() / (double) editor.getHeight();
        check (std::abs (ratio - 1016.0 / 574.0) < 0.005 && editor.getWidth() >= 762 && editor.getWidth() <= 2032,
               "host frame of another shape: aspect ratio kept (" + editor.getBounds().toString() + ")");
    }

    // Audio on a thread of its own while the message thread runs the open
    // editor's event loop.
    void processWithTheEditorOpen()
    {
        auto p = open (48000.0, 256);
        if (p == nullptr)
            return;
        start (*p, 48000.0, 256);
        auto editor = openEditor (*p);
        std::atomic<bool> done { false }, ok { true };
        std::thread audio ([&] {
            juce::AudioBuffer<float> b (2, 256);
            juce::MidiBuffer midi;
            for (int n = 0; n < 400; ++n)
            {
                fillInput (b, (long) n * 256, 256);
                p->processBlock (b, midi);
                ok = ok && finite (b, 256);
            }
            done = true;
        });
        while (! done.load())
        {
            pumpMessages();
            std::this_thread::yield();
        }
        audio.join();
        check (ok.load(), "400 blocks on an audio thread with the editor open: output finite");
        editor.reset();
        pumpMessages();
        p->releaseResources();
    }

    //==========================================================================
    void openAndClose()
    {
        // Cold: the first instance in this process.
        {
            auto first = open();
            if (first == nullptr)
                return;
            start (*first, 44100.0, 512);
            check (allFinite (render (*first, 2048, { 512 })), "cold open: processes, output finite");
            first->releaseResources();
        }
        // Warm: repeated, overlapping, some never prepared.
        bool ok = true;
        for (int n = 0; n < 8; ++n)
        {
            auto a = open();
            auto b = open();
            if (a == nullptr || b == nullptr)
                return;
            if (n % 2 == 0)
            {
                start (*a, 48000.0, 256);
                ok = ok && allFinite (render (*a, 512, { 256 }));
            }
            pumpMessages();
        }
        check (ok, "warm: 8 rounds of two overlapping instances opened and closed");
    }

    // JUCE's host lists programs only through a program-change parameter,
    // which JUCE's wrapper makes for two programs or more: for one program it
    // reports none. Strict hosts read the program list from IUnitInfo, so
    // that is where the one program and its name are checked.
    void programList()
    {
        auto p = open();
        if (p == nullptr)
            return;
        std::cout << "     JUCE's host: " << p->getNumPrograms() << " programs (it shows none of a one-program list)" << std::endl;

        struct ComponentOf : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } visitor;
        p->getExtensions (visitor);
        Steinberg::Vst::IUnitInfo* units = nullptr;
        if (visitor.component == nullptr
            || visitor.component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk
            || units == nullptr)
        {
            check (false, "the component answers IUnitInfo");
            return;
        }

        Steinberg::Vst::UnitInfo root {};
        Steinberg::Vst::ProgramListInfo list {};
        Steinberg::Vst::String128 name {};
        const bool listed = units->getUnitInfo (0, root) == Steinberg::kResultOk
                            && units->getProgramListCount() == 1
                            && units->getProgramListInfo (0, list) == Steinberg::kResultOk
                            && root.programListId == list.id;
        check (listed && list.programCount == 1, "the root unit has one program list of " + juce::String (list.programCount) + " program");
        const bool named = units->getProgramName (list.id, 0, name) == Steinberg::kResultOk;
        const juce::String text (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name)));
        check (named && text == "Default", "program 0 is named '" + text + "'");
        units->release();
    }

    void ratesAndBlockSizes()
    {
        for (double rate : rates)
        {
            const long frames = (long) (rate * 0.5);
            auto run = [&] (const std::vector<int>& sizes) {
                auto p = open (rate, maxBlock);
                if (p == nullptr)
                    return std::vector<float>();
                for (int i = 0; i < numParams; ++i)
                    param (*p, i)->setValue (partitionSettings[i]);
                start (*p, rate, maxBlock);
                return render (*p, frames, sizes);
            };
            const auto reference = run ({ 512 });
            double energy = 0.0;
            for (float s : reference)
                energy += (double) s * s;
            check (allFinite (reference) && energy > 1.0, juce::String (rate) + " Hz: reference finite and audible");
            for (const auto& s : blockSchedules)
            {
                const auto out = run (s.sizes);
                size_t same = 0;
                while (same < out.size() && same < reference.size() && out[same] == reference[same])
                    ++same;
                check (allFinite (out) && out.size() == reference.size() && same == out.size(),
                       juce::String (rate) + " Hz, blocks " + s.name + ": identical to 512-frame blocks"
                           + (same == out.size() ? juce::String() : " (differs from frame " + juce::String ((int) same / 2) + ")"));
            }
        }
    }

    void buses()
    {
        auto p = open();
        if (p == nullptr)
            return;
        const auto defaultLayout = p->getBusesLayout();
        const auto stereo = juce::AudioChannelSet::stereo(), mono = juce::AudioChannelSet::mono();

        struct Step { const char* name; std::function<bool (juce::AudioPluginInstance&)> change; int ins; int outs; };
        juce::AudioProcessor::BusesLayout monoLayout;
        monoLayout.inputBuses.add (mono);
        monoLayout.outputBuses.add (mono);
        const Step steps[] = {
            { "mono in and out", [&] (auto& i) { return i.setBusesLayout (monoLayout); }, 1, 1 },
            { "all buses enabled", [] (auto& i) { return i.enableAllBuses(); }, 1, 1 },
            { "non-main buses disabled", [] (auto& i) { i.disableNonMainBuses(); return true; }, 1, 1 },
            { "default layout restored", [&] (auto& i) { return i.setBusesLayout (defaultLayout); }, 2, 2 },
            { "all buses enabled again", [] (auto& i) { return i.enableAllBuses(); }, 2, 2 },
        };
        check (defaultLayout.getMainInputChannelSet() == stereo && defaultLayout.getMainOutputChannelSet() == stereo,
               "default layout stereo in, stereo out");
        for (const auto& step : steps)
        {
            p->releaseResources();
            const bool accepted = step.change (*p);
            start (*p, 48000.0, 512);
            const auto out = render (*p, 4096, { 512 });
            check (accepted && p->getTotalNumInputChannels() == step.ins && p->getTotalNumOutputChannels() == step.outs
                       && allFinite (out) && out.size() == (size_t) (4096 * step.outs),
                   juce::String ("buses: ") + step.name + " (" + juce::String (p->getTotalNumInputChannels()) + " in, "
                       + juce::String (p->getTotalNumOutputChannels()) + " out), then processes");
        }
    }

    void tailAndLatency()
    {
        auto p = open();
        if (p == nullptr)
            return;
        struct Case { float time; float predelay; };
        for (const Case& c : { Case { 0.5f, 0.0f }, Case { 0.0f, 0.0f }, Case { 1.0f, 1.0f }, Case { 0.1234f, 0.321f } })
            for (double rate : rates)
            {
                param (*p, 0)->setValue (c.time);
                param (*p, 5)->setValue (c.predelay);
                p->releaseResources();
                start (*p, rate, 512);
                render (*p, 512, { 512 });   // the plug-in applies the values in its process()
                const double expected = tailSeconds (c.time, c.predelay);
                const double tail = p->getTailLengthSeconds();
                // VST3 reports the tail in whole samples.
                check (std::abs (tail - expected) <= 0.5 / rate + 1e-12 && p->getLatencySamples() == 0,
                       "tail " + juce::String (tail, 6) + " s for " + juce::String (expected, 6) + " s at " + juce::String (rate)
                           + " Hz, latency " + juce::String (p->getLatencySamples()));
            }
    }

    void parameterTexts()
    {
        auto p = open();
        if (p == nullptr)
            return;
        start (*p, 48000.0, 64);
        std::mt19937 rng (2024);
        std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
        for (int index = 0; index < numParams; ++index)
        {
            auto* hostParam = param (*p, index);
            std::vector<float> values { 0.0f, 1.0f };
            for (int n = 0; n < 40; ++n)
                values.push_back (uniform (rng));
            int wrong = 0;
            juce::String firstWrong;
            for (float v : values)
            {
                hostParam->setValue (v);
                render (*p, 64, { 64 });
                const auto shown = hostParam->getCurrentValueAsText(), direct = hostParam->getText (v, 64);
                const juce::String expected (expectedText (params[index], v));
                if ((shown != expected || direct != shown) && ++wrong == 1)
                    firstWrong = juce::String (v) + " shows '" + shown + "' / '" + direct + "', expected '" + expected + "'";
            }
            check (wrong == 0, juce::String ("texts of ") + params[index].name + " at 0, 1 and 40 random values " + firstWrong);
        }
    }

    void state()
    {
        auto p = open();
        if (p == nullptr)
            return;
        start (*p, 48000.0, 256);
        auto setAll = [&] (float v) {
            for (int i = 0; i < numParams; ++i)
                param (*p, i)->setValue (v);
            render (*p, 256, { 256 });
        };
        auto texts = [&] {
            juce::StringArray t;
            for (int i = 0; i < numParams; ++i)
                t.add (param (*p, i)->getCurrentValueAsText());
            return t;
        };

        setAll (0.8f);
        juce::MemoryBlock savedA, savedB;
        p->getStateInformation (savedA);
        const auto textsA = texts();
        setAll (0.1f);
        p->getStateInformation (savedB);
        const auto textsB = texts();
        p->setStateInformation (savedA.getData(), (int) savedA.getSize());
        pumpMessages();
        check (textsA != textsB && texts() == textsA && allFinite (render (*p, 1024, { 256 })),
               "state restored between blocks: " + texts().joinIntoString (" "));

        std::atomic<bool> stop { false }, ok { true };
        std::atomic<long> blocks { 0 };
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            for (long pos = 0; ! stop.load(); pos += 256, ++blocks)
            {
                fillInput (buffer, pos, 256);
                p->processBlock (buffer, midi);
                if (! finite (buffer, 256))
                    ok = false;
            }
        });
        int mismatches = 0;
        for (int n = 0; n < 40; ++n)
        {
            const auto& block = n % 2 == 0 ? savedA : savedB;
            p->setStateInformation (block.getData(), (int) block.getSize());
            pumpMessages();
            if (texts() != (n % 2 == 0 ? textsA : textsB))
                ++mismatches;
            juce::MemoryBlock again;
            p->getStateInformation (again);
            if (again.isEmpty())
                ++mismatches;
        }
        const long target = blocks.load() + 20;
        while (blocks.load() < target)
            std::this_thread::yield();
        stop = true;
        audio.join();
        check (mismatches == 0 && ok.load(), "40 restores while another thread processes: values as saved, output finite");
    }

    // Automation through the wrapper's own audio-thread path: the host's
    // parameter changes go into process()'s input parameter changes. The
    // message thread meanwhile makes gestures on every parameter and runs the
    // editor's run loop.
    void automationWithTheEditorOpen()
    {
        auto p = open (48000.0, 256);
        if (p == nullptr)
            return;
        start (*p, 48000.0, 256);

        auto editor = openEditor (*p);
        if (editor != nullptr)
            resizeByTheHostFrame (*editor);

        // The host's message thread calls the edit controller at once, so host
        // automation is measured where hosts play it: on a thread of its own.
        // Its first blocks are a warm-up (the wrapper makes a per-thread flag
        // on a thread's first change); then blocks without a change and blocks
        // with one host change each are counted apart.
        constexpr int runs = 60;
        AudioThreadWatch::Counts quiet, changed;
        std::vector<const void*> quietMutexes, frameworkMutexes;
        std::thread calibration ([&] {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            auto block = [&] (long n) {
                fillInput (buffer, n * 256, 256);
                p->processBlock (buffer, midi);
            };
            for (int n = 0; n < 20; ++n)
            {
                param (*p, n % numParams)->setValue (offGrid (n));
                block (n);
            }
            AudioThreadWatch::takeCounts();
            AudioThreadWatch::takeLockedMutexes();
            AudioThreadWatch::enterAudioCallback();
            for (int n = 0; n < runs; ++n)
                block (n);
            AudioThreadWatch::leaveAudioCallback();
            quiet = AudioThreadWatch::takeCounts();
            quietMutexes = AudioThreadWatch::takeLockedMutexes();
            // Each parameter alternates between the ends of its range, so every
            // change moves its real value.
            AudioThreadWatch::enterAudioCallback();
            for (int n = 0; n < runs; ++n)
            {
                param (*p, n % numParams)->setValue (offGrid ((n / numParams) % 2 == 0 ? 9000 + n : 100 + n));
                block (n);
            }
            AudioThreadWatch::leaveAudioCallback();
            changed = AudioThreadWatch::takeCounts();
            frameworkMutexes = AudioThreadWatch::takeLockedMutexes();
        });
        calibration.join();

        const long perChangeLocks = changed.blockingLocks - quiet.blockingLocks;
        std::cout << "     VST3 audio thread: per block " << (double) quiet.blockingLocks / runs << " locks ("
                  << quietMutexes.size() << " mutexes), " << (double) quiet.allocations / runs << " allocations, "
                  << (double) quiet.deallocations / runs << " frees; per host change " << (double) perChangeLocks / runs
                  << " more locks (" << frameworkMutexes.size() << " mutexes in all), "
                  << (double) (changed.allocations - quiet.allocations) / runs << " more allocations" << std::endl;
        // All of it is the framework's, found with a debugger:
        // - JUCE's VST3 host locks its MIDI event lists three times a block
        //   (two clears, one count; two mutexes); the wrapper in the plug-in
        //   takes the processor's callback lock around process();
        // - JUCE 7.0.5's VST3 wrapper copies the input bus's channel map by
        //   value every block (ClientBufferMapperData::setUpInputChannels);
        //   our build gives it a reference instead, so no allocation is left;
        // - per host change, JUCE's host locks the message manager's mutex to
        //   ask whether it is on the message thread, and in process() the
        //   wrapper's setValueNotifyingHost locks the parameter's listener
        //   list and the value tree adapter's. A lock of the plug-in's own in
        //   its parameter listener would make that four.
        check (quiet.allocations == 0 && quiet.deallocations == 0, "no allocation or free in a block");
        check (changed.allocations == quiet.allocations && changed.deallocations == quiet.deallocations,
               "host changes add no allocation or free");
        check (quiet.blockingLocks == 4 * runs && quietMutexes.size() == 3,
               "per block the host's three MIDI list locks and the wrapper's callback lock");
        check (perChangeLocks == 3 * runs && frameworkMutexes.size() == 3 + 1 + 2 * numParams,
               "per host change three framework locks: the host's message manager, the parameter's and the adapter's listener lists");

        // Now concurrently: the audio thread automates while the message thread
        // makes gestures on every parameter and runs the editor's run loop.
        std::atomic<bool> done { false }, ok { true };
        constexpr int warmUp = 20, blocks = 600;
        long audioChanges = 0;
        std::thread audio ([&] {
            juce::AudioBuffer<float> b (2, 256);
            juce::MidiBuffer midi;
            for (int n = 0; n < warmUp + blocks; ++n)
            {
                fillInput (b, (long) n * 256, 256);
                if (n == warmUp)
                {
                    AudioThreadWatch::takeCounts();
                    audioChanges = 0;
                }
                AudioThreadWatch::enterAudioCallback();
                for (int k = 0; k < 3; ++k, ++audioChanges)
                    param (*p, (int) (audioChanges % numParams))->setValue (offGrid (7 * (int) audioChanges));
                p->processBlock (b, midi);
                AudioThreadWatch::leaveAudioCallback();
                if (! finite (b, 256))
                    ok = false;
            }
            done = true;
        });
        long gestures = 0;
        while (! done.load())
        {
            for (int i = 0; i < numParams; ++i, ++gestures)
            {
                auto* knob = param (*p, i);
                knob->beginChangeGesture();
                knob->setValueNotifyingHost (offGrid (7 * (int) gestures + 3));
                knob->endChangeGesture();
            }
            pumpMessages();
            std::this_thread::yield();
        }
        audio.join();
        const auto concurrent = AudioThreadWatch::takeCounts();
        const auto concurrentMutexes = AudioThreadWatch::takeLockedMutexes();
        std::cout << "     VST3 concurrent: " << blocks << " blocks, " << audioChanges << " audio-thread changes, " << gestures
                  << " gestures; " << concurrent.allocations << " allocations, " << concurrent.deallocations << " frees, "
                  << concurrent.blockingLocks << " locks" << std::endl;
        check (ok.load() && gestures > 0, "automation on both threads with the editor open: output finite");
        check (concurrent.allocations == 0 && concurrent.deallocations == 0, "no allocation or free on the audio thread");
        // Changes to one parameter within a block reach process() once, and a
        // change to a real value already held skips the adapter. A gesture
        // on the message thread may reach process() too, through the host's
        // queue, at the same cost as a change made there: an upper bound that
        // holds however the two threads interleave. Any lock beyond the
        // framework's shows as an unknown mutex.
        bool known = true;
        for (auto* m : concurrentMutexes)
            known = known && std::find (frameworkMutexes.begin(), frameworkMutexes.end(), m) != frameworkMutexes.end();
        check (concurrent.blockingLocks <= (long) blocks * quiet.blockingLocks / runs
                                               + (audioChanges + gestures) * perChangeLocks / runs
               && known,
               "only the framework's locks on the audio thread");

        if (editor != nullptr)
        {
            editor.reset();
            pumpMessages();
        }
        p->releaseResources();
    }

private:
    juce::AudioPluginFormat& format;
    const juce::PluginDescription& desc;
};
} // namespace

int runConformance (const juce::String& kind, const juce::File& bundle)
{
    xerrors::carryOn();
    const bool isVst3 = kind == "VST3";
    const auto format = makeFormat (isVst3, bundle);
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, pluginIdentifier (*format, isVst3, bundle));
    check (found.size() == 1, kind + " bundle holds one plug-in");
    if (found.isEmpty())
        return 1;

    Conformance pass (*format, *found[0]);
    if (auto probe = pass.open())
        checkLoadedFrom (bundle, isVst3 ? "MurkCoil.so" : "libMurkCoil.so");
    if (isVst3)
    {
        pass.openAndClose();
        pass.programList();
        pass.ratesAndBlockSizes();
        pass.buses();
        pass.tailAndLatency();
        pass.parameterTexts();
        pass.state();
        pass.automationWithTheEditorOpen();
    }
    else
    {
        // The rest of the LV2 pass runs in a host on lilv.
        pass.processWithTheEditorOpen();
    }

    std::cout << "     X errors carried on: " << xerrors::count() << std::endl;
    std::cout << (failures == 0 ? "all checks passed" : "checks failed: " + std::to_string (failures)) << std::endl;
    return failures == 0 ? 0 : 1;
}
