// A strict host's pass over the built VST 2 binary: open and close, every
// rate and block partitioning, the editor open while audio runs, state saved
// and restored mid-stream, every parameter automated from two threads, the
// texts of random values, and the tail the plug-in reports. The audio thread
// is watched for allocations and locks.

#include "AudioThreadWatch.h"
#include "HostFacts.h"
#include "MurkCoilModule.h"
#include "XErrors.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vst2host;

namespace
{

using namespace hostfacts;

constexpr int maxBlock = 1024;

// Buffers made once, so that a block allocates nothing on the host's side.
struct Block
{
    explicit Block (const AEffect& fx)
        : ins ((size_t) fx.numInputs, std::vector<float> (maxBlock, 0.0f)),
          outs ((size_t) fx.numOutputs, std::vector<float> (maxBlock, 0.0f))
    {
        for (auto& c : ins)
            inPtrs.push_back (c.data());
        for (auto& c : outs)
            outPtrs.push_back (c.data());
    }

    void fill (long position, int frames)
    {
        for (size_t c = 0; c < ins.size(); ++c)
            for (int i = 0; i < frames; ++i)
                ins[c][(size_t) i] = inputSample (position + i, (int) c);
    }

    void run (AEffect& fx, int frames) { fx.processReplacing (&fx, inPtrs.data(), outPtrs.data(), frames); }

    bool outputFinite (int frames) const
    {
        for (const auto& c : outs)
            for (int i = 0; i < frames; ++i)
                if (! std::isfinite (c[(size_t) i]))
                    return false;
        return true;
    }

    std::vector<std::vector<float>> ins, outs;
    std::vector<float*> inPtrs, outPtrs;
};

// Runs `frames` frames through the instance in blocks of `sizes`, cycled;
// returns the output interleaved.
std::vector<float> render (Instance& plugin, long frames, const std::vector<int>& sizes)
{
    Block block (plugin.fx());
    std::vector<float> out;
    out.reserve ((size_t) frames * 2);
    size_t next = 0;
    for (long pos = 0; pos < frames;)
    {
        const int n = (int) std::min<long> (sizes[next++ % sizes.size()], frames - pos);
        block.fill (pos, n);
        block.run (plugin.fx(), n);
        for (int i = 0; i < n; ++i)
            for (const auto& c : block.outs)
                out.push_back (c[(size_t) i]);
        pos += n;
    }
    return out;
}

bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float s) { return std::isfinite (s); });
}

// An X server of our own for the editor, on a display away from :0: JUCE
// processes of other tests look there when DISPLAY is unset and would die
// with the server. -displayfd tells when it is ready; a number in use makes
// the server exit, and the next one is tried.
class Xvfb
{
public:
    Xvfb()
    {
        if (access ("/usr/bin/Xvfb", X_OK) != 0)
            return;
        const int first = 100 + (int) (getpid() % 100);
        for (int number = first; number < first + 20 && display.empty(); ++number)
            start (number);
    }

    void start (int number)
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            close (fds[0]);
            // Not our output streams: a pipe reading them would wait for the server.
            const int devNull = ::open ("/dev/null", O_WRONLY);
            dup2 (devNull, 1);
            dup2 (devNull, 2);
            const std::string name = ":" + std::to_string (number), fd = std::to_string (fds[1]);
            execl ("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", (char*) nullptr);
            _exit (127);
        }
        close (fds[1]);
        char text[16] = {};
        size_t got = 0;
        while (got < sizeof (text) - 1)
        {
            const auto n = read (fds[0], text + got, 1);
            if (n <= 0 || text[got] == '\n')
                break;
            ++got;
        }
        close (fds[0]);
        if (got > 0 && text[got] == '\n')
            display = ":" + std::string (text, got);
        else if (pid > 0)
        {
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

    ~Xvfb()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    std::string display;

private:
    pid_t pid = -1;
};

// A host window on the test's display with the plug-in's editor inside it.
class EditorWindow
{
public:
    EditorWindow (Instance& p, const std::string& displayName) : plugin (p)
    {
        xerrors::carryOn();
        connection = XOpenDisplay (displayName.c_str());
        if (connection == nullptr)
            return;

        ERect* rect = nullptr;
        plugin.dispatch (effEditGetRect, 0, 0, &rect);
        const int w = rect != nullptr ? rect->right - rect->left : 400;
        const int h = rect != nullptr ? rect->bottom - rect->top : 300;
        if (rect != nullptr)
            reportedSize = { w, h };
        window = XCreateSimpleWindow (connection, DefaultRootWindow (connection), 0, 0, (unsigned) std::max (w, 1),
                                      (unsigned) std::max (h, 1), 0, 0, 0);
        XMapWindow (connection, window);
        XSync (connection, False);
        opened = plugin.dispatch (effEditOpen, 0, 0, (void*) window) == 1;
        XSync (connection, False);
    }

    ~EditorWindow()
    {
        if (opened)
            plugin.dispatch (effEditClose);
        if (connection != nullptr)
        {
            XDestroyWindow (connection, window);
            XCloseDisplay (connection);
        }
    }

    void idle() const
    {
        plugin.dispatch (effEditIdle);
        while (XPending (connection) > 0)
        {
            XEvent e;
            XNextEvent (connection, &e);
        }
    }

    bool opened = false;
    std::pair<int, int> reportedSize { 0, 0 }; // effEditGetRect before opening

private:
    Instance& plugin;
    Display* connection = nullptr;
    Window window = 0;
};

class Vst2Conformance : public MurkCoilModule
{
};

} // namespace

//==============================================================================
TEST_F (Vst2Conformance, OpenAndCloseColdAndWarm)
{
    // Cold: the first instance of this process; each ctest case runs alone.
    {
        auto first = open();
        ASSERT_NE (first, nullptr);
        first->start (44100.0, 512);
        EXPECT_TRUE (allFinite (render (*first, 2048, { 512 })));
        EXPECT_EQ (first->close(), 1);
    }

    // Warm: repeated, overlapping, some never started, some closed while running.
    for (int n = 0; n < 12; ++n)
    {
        auto a = open();
        auto b = open();
        ASSERT_NE (a, nullptr);
        ASSERT_NE (b, nullptr);
        if (n % 2 == 0)
        {
            a->start (48000.0, 256);
            EXPECT_TRUE (allFinite (render (*a, 512, { 256 })));
        }
        if (n % 3 == 0)
            b->dispatch (effMainsChanged, 0, 1);   // running, never stopped
        EXPECT_EQ (b->close(), 1);
        EXPECT_EQ (a->close(), 1);
    }

    // Unloaded and loaded again, as hosts do on a rescan.
    module.reset();
    module = std::make_unique<Module> (MURKCOIL_VST2_BINARY);
    ASSERT_TRUE (module->isLoaded()) << module->error();
    auto again = open();
    ASSERT_NE (again, nullptr);
    again->start (96000.0, 1024);
    EXPECT_TRUE (allFinite (render (*again, 4096, { 1024 })));
}

TEST_F (Vst2Conformance, OutputDoesNotDependOnRateOrBlockPartitioning)
{
    for (double rate : rates)
    {
        const long frames = (long) (rate * 0.75);
        auto run = [&] (const std::vector<int>& sizes)
        {
            auto plugin = open();
            for (int i = 0; i < numParams; ++i)
                plugin->setParameter (i, partitionSettings[i]);
            plugin->start (rate, maxBlock);
            return render (*plugin, frames, sizes);
        };

        // The reference: the same input in one fixed block size.
        const auto reference = run ({ 512 });
        ASSERT_TRUE (allFinite (reference));
        double energy = 0.0;
        for (float s : reference)
            energy += (double) s * s;
        EXPECT_GT (energy, 1.0) << rate;

        for (const auto& schedule : blockSchedules)
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, blocks " + schedule.name);
            const auto out = run (schedule.sizes);
            ASSERT_TRUE (allFinite (out));
            ASSERT_EQ (out.size(), reference.size());
            size_t firstDifference = 0;
            while (firstDifference < out.size() && out[firstDifference] == reference[firstDifference])
                ++firstDifference;
            EXPECT_EQ (firstDifference, out.size()) << "differs from frame " << firstDifference / 2;
        }
    }
}

TEST_F (Vst2Conformance, TailAndLatencyAreWhatThePluginReports)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    struct Case { float time; float predelay; };
    for (const Case& c : { Case { 0.5f, 0.0f }, Case { 0.0f, 0.0f }, Case { 1.0f, 1.0f }, Case { 0.1234f, 0.321f } })
        for (double rate : rates)
        {
            SCOPED_TRACE (std::to_string (c.time) + "/" + std::to_string (c.predelay) + " at " + std::to_string (rate));
            plugin->setParameter (0, c.time);
            plugin->setParameter (5, c.predelay);
            plugin->start (rate, 512);
            const double seconds = tailSeconds (c.time, c.predelay);
            EXPECT_EQ (plugin->dispatch (effGetTailSize), (VstIntPtr) (VstInt32) (seconds * rate));
            EXPECT_EQ (plugin->fx().initialDelay, 0);
        }
}

TEST_F (Vst2Conformance, RandomValuesReadBackAsThePluginsTexts)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);

    std::mt19937 rng (2024);
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
    for (int index = 0; index < numParams; ++index)
    {
        const ParamInfo& p = params[index];
        std::vector<float> values { 0.0f, 1.0f };
        for (int n = 0; n < 40; ++n)
            values.push_back (uniform (rng));
        for (float v : values)
        {
            SCOPED_TRACE (std::string (p.name) + " at " + std::to_string (v));
            plugin->setParameter (index, v);
            EXPECT_EQ (plugin->text (effGetParamDisplay, index), expectedText (p, v));
            EXPECT_NEAR (plugin->getParameter (index), (snappedReal (p, v) - p.start) / (p.end - p.start), 1e-6);
        }
    }
}

TEST_F (Vst2Conformance, StateRestoresBetweenBlocksAndWhileAnotherThreadProcesses)
{
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);
    plugin->start (48000.0, 256);

    auto displays = [&] {
        std::vector<std::string> texts;
        for (int i = 0; i < numParams; ++i)
            texts.push_back (plugin->text (effGetParamDisplay, i));
        return texts;
    };
    auto setAll = [&] (float v) {
        for (int i = 0; i < numParams; ++i)
            plugin->setParameter (i, v);
    };

    // Between blocks.
    setAll (0.8f);
    render (*plugin, 1024, { 256 });
    const auto savedA = plugin->chunk (false);
    const auto textsA = displays();
    setAll (0.1f);
    render (*plugin, 1024, { 256 });
    const auto savedB = plugin->chunk (false);
    const auto textsB = displays();
    ASSERT_NE (textsA, textsB);
    plugin->setChunk (savedA, false);
    EXPECT_EQ (displays(), textsA);
    EXPECT_TRUE (allFinite (render (*plugin, 1024, { 256 })));

    // While the audio thread runs.
    std::atomic<bool> stop { false }, finite { true };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&] {
        Block block (plugin->fx());
        for (long pos = 0; ! stop.load(); pos += 256, ++blocks)
        {
            block.fill (pos, 256);
            block.run (plugin->fx(), 256);
            if (! block.outputFinite (256))
                finite = false;
        }
    });
    for (int n = 0; n < 60; ++n)
    {
        const bool useA = n % 2 == 0;
        plugin->setChunk (useA ? savedA : savedB, n % 3 == 0);
        EXPECT_EQ (displays(), useA ? textsA : textsB) << "restore " << n;
        EXPECT_FALSE (plugin->chunk (n % 3 == 0).empty());
    }
    // Some blocks ran alongside, however the threads were scheduled.
    const long target = blocks.load() + 20;
    while (blocks.load() < target)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_TRUE (finite.load());
}

// Hosts play automation with setParameter on their audio thread, between
// processReplacing calls, while the user turns knobs on the message thread
// and the editor is open and polled there.
TEST_F (Vst2Conformance, AutomationFromTheAudioThreadAndAnotherWithTheEditorOpen)
{
    // The display is set before the framework in the plug-in first looks for one.
    Xvfb server;
    if (! server.display.empty())
        setenv ("DISPLAY", server.display.c_str(), 1);

    // The editor opens at the size the user chose last: 200%, from a settings
    // folder of this test.
    char configTemplate[] = "/tmp/murkcoil-vst2-config-XXXXXX";
    const std::string config = mkdtemp (configTemplate) != nullptr ? configTemplate : "";
    ASSERT_FALSE (config.empty());
    const std::string settingsDir = config + "/MurkCoil", settings = settingsDir + "/editor.settings";
    mkdir (settingsDir.c_str(), 0700);
    if (FILE* f = std::fopen (settings.c_str(), "w"))
    {
        std::fputs ("scale=2\n", f);
        std::fclose (f);
    }
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    unsetenv ("GDK_SCALE");
    struct RemoveConfig
    {
        std::string dir;
        ~RemoveConfig()
        {
            std::error_code ignored;
            std::filesystem::remove_all (dir, ignored);
        }
    } removeConfig { config };
    auto plugin = open();
    ASSERT_NE (plugin, nullptr);
    plugin->start (48000.0, 256);
    AEffect& fx = plugin->fx();

    std::unique_ptr<EditorWindow> editor;
    if (! server.display.empty())
        editor = std::make_unique<EditorWindow> (*plugin, server.display);
    if (editor == nullptr || ! editor->opened)
        ADD_FAILURE() << "no editor: Xvfb " << (server.display.empty() ? "did not start" : "started, effEditOpen refused");
    else
        EXPECT_EQ (editor->reportedSize, std::make_pair (2032, 1148)) << "effEditGetRect at 200%";

    // Fixed figures first, on this thread alone: the warm-up lets the
    // framework make its per-thread records, then a block without changes
    // and a change without a block are counted apart.
    Block block (fx);
    for (int n = 0; n < 20; ++n)
    {
        for (int i = 0; i < numParams; ++i)
            fx.setParameter (&fx, i, offGrid (n * numParams + i));
        block.run (fx, 256);
    }
    AudioThreadWatch::takeCounts();
    AudioThreadWatch::takeLockedMutexes();

    constexpr int calibrationRuns = 60;
    AudioThreadWatch::enterAudioCallback();
    for (int n = 0; n < calibrationRuns; ++n)
        block.run (fx, 256);
    AudioThreadWatch::leaveAudioCallback();
    const auto quiet = AudioThreadWatch::takeCounts();

    // Each parameter alternates between the low and the high end of its
    // range, so every call changes its real value.
    AudioThreadWatch::enterAudioCallback();
    for (int n = 0; n < calibrationRuns; ++n)
        fx.setParameter (&fx, n % numParams, offGrid ((n / numParams) % 2 == 0 ? 9000 + n : 100 + n));
    AudioThreadWatch::leaveAudioCallback();
    const auto changes = AudioThreadWatch::takeCounts();
    const auto frameworkMutexes = AudioThreadWatch::takeLockedMutexes();

    std::cout << "     VST2 audio thread: " << (double) quiet.blockingLocks / calibrationRuns << " locks per block, "
              << (double) changes.blockingLocks / calibrationRuns << " per setParameter, "
              << frameworkMutexes.size() << " distinct mutexes" << std::endl;
    EXPECT_EQ (quiet.allocations + quiet.deallocations + changes.allocations + changes.deallocations, 0);
    // The wrapper's callback lock around processReplacing, nothing else.
    EXPECT_EQ (quiet.blockingLocks, calibrationRuns);
    // Per change the framework locks the parameter's listener list and, as the
    // real value changed, the value tree adapter's listener list; a lock of the
    // plug-in's own in its parameter listener would make it three.
    EXPECT_EQ (changes.blockingLocks, 2 * calibrationRuns);
    // The callback lock and those two for each of the six parameters.
    EXPECT_EQ (frameworkMutexes.size(), 1u + 2u * numParams);

    // Now concurrently.
    std::atomic<bool> done { false };
    std::atomic<bool> finite { true };
    constexpr int warmUp = 20, blocks = 600;
    long audioChanges = 0;
    AudioThreadWatch::Counts firstBlocks;
    std::thread audio ([&] {
        Block b (fx);
        for (int n = 0; n < warmUp + blocks; ++n)
        {
            b.fill ((long) n * 256, 256);
            if (n == warmUp)
            {
                firstBlocks = AudioThreadWatch::takeCounts();
                audioChanges = 0;
            }
            AudioThreadWatch::enterAudioCallback();
            for (int k = 0; k < 3; ++k, ++audioChanges)
                fx.setParameter (&fx, (int) (audioChanges % numParams), offGrid (7 * (int) audioChanges));
            b.run (fx, 256);
            AudioThreadWatch::leaveAudioCallback();
            if (! b.outputFinite (256))
                finite = false;
        }
        done = true;
    });
    long otherChanges = 0;
    while (! done.load())
    {
        for (int i = 0; i < numParams; ++i, ++otherChanges)
            fx.setParameter (&fx, i, offGrid (7 * (int) otherChanges + 3));
        if (editor != nullptr && editor->opened)
            editor->idle();
        std::this_thread::yield();
    }
    audio.join();
    const auto concurrent = AudioThreadWatch::takeCounts();
    const auto concurrentMutexes = AudioThreadWatch::takeLockedMutexes();

    // The wrapper keeps a per-thread flag (a ThreadLocalValue) that it makes
    // on a thread's first setParameter: one allocation, once per host thread.
    std::cout << "     VST2 a new audio thread's first " << warmUp << " blocks: " << firstBlocks.allocations
              << " allocation (the wrapper's per-thread flag), " << firstBlocks.deallocations << " frees" << std::endl;
    EXPECT_LE (firstBlocks.allocations, 1);
    EXPECT_EQ (firstBlocks.deallocations, 0);
    std::cout << "     VST2 concurrent: " << blocks << " blocks, " << audioChanges << " audio-thread and " << otherChanges
              << " other-thread changes; " << concurrent.allocations << " allocations, " << concurrent.deallocations
              << " frees, " << concurrent.blockingLocks << " locks; X errors carried on: " << xerrors::count() << std::endl;
    EXPECT_TRUE (finite.load());
    EXPECT_GT (otherChanges, 0);
    EXPECT_EQ (concurrent.allocations, 0);
    EXPECT_EQ (concurrent.deallocations, 0);
    // A change to a real value the parameter already holds skips the adapter's
    // lock, so this is an upper bound; and every mutex is one seen above.
    EXPECT_LE (concurrent.blockingLocks, (long) blocks * quiet.blockingLocks / calibrationRuns
                                             + audioChanges * changes.blockingLocks / calibrationRuns);
    for (auto* m : concurrentMutexes)
        EXPECT_NE (std::find (frameworkMutexes.begin(), frameworkMutexes.end(), m), frameworkMutexes.end())
            << "a mutex the calibration did not see: " << m;

    // Another size chosen meanwhile: the next editor reports it.
    if (editor != nullptr && editor->opened)
    {
        editor.reset();
        if (FILE* f = std::fopen (settings.c_str(), "w"))
        {
            std::fputs ("scale=0.75\n", f);
            std::fclose (f);
        }
        editor = std::make_unique<EditorWindow> (*plugin, server.display);
        EXPECT_TRUE (editor->opened);
        EXPECT_EQ (editor->reportedSize, std::make_pair (762, 430)) << "effEditGetRect at 75%";
        editor->idle();
    }
}
