// Drives the built LV2 bundle's plug-in and editor through their C entry
// points as a desktop host does: the plug-in runs on an audio thread of the
// host's own, the editor sits in a window of the host's, is idled every 20 ms
// and is used with the mouse (XTest). Prints a line per check, and "all
// checks passed" when none failed.
//
//   murkcoil_lv2_ui_probe BUNDLE_DIR EDITOR_SCALE
//
// EDITOR_SCALE is the size the editor opens at: the user's saved choice (the
// test writes it to the settings file), on a desktop of scale 1.

#include "StateBlock.h"
#include "XErrors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The ports as dsp.ttl numbers them.
constexpr uint32_t timePort = 4, mixPort = 6, dirtPort = 8, numPorts = 11;
constexpr uint32_t firstControl = 4;
constexpr float defaults[numPorts] = { 0, 0, 0, 0, 2500.0f, 0.0f, 50.0f, 0.0f, 0.0f, 0.0f, 1.0f };
constexpr uint32_t blockFrames = 256;

// Where the editor draws the knobs: its layout table (plugin/PluginEditor.cpp)
// in the 1016 x 574 units it is drawn in. The window scales the layout as one
// picture, so a point in the window is the layout's point times the window's
// size over 1016 x 574.
struct Area
{
    int x, y, w, h;
};
constexpr int layoutWidth = 1016, layoutHeight = 574;
// The knobs' faces only, the middle 70% of each: the picture around a knob
// is scaled, and comes out a little different at the edges of whatever part
// of the window is repainted, so only what the knob paints itself is compared.
constexpr Area face (int x, int y, int w, int h)
{
    return { x + w * 15 / 100, y + h * 15 / 100, w * 70 / 100, h * 70 / 100 };
}
constexpr int mixX = 417, mixY = 72, mixSize = 182;
constexpr Area mixKnob = face (mixX, mixY, mixSize, mixSize), timeKnob = face (251, 255, 154, 159),
               dirtKnob = face (455, 400, 106, 106);
// The knobs turn by their whole range over this many layout pixels of drag.
constexpr float dragPixelsPerRange = 250.0f;

int failures = 0;

bool check (bool ok, const std::string& what)
{
    std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush (stdout);
    if (! ok)
        ++failures;
    return ok;
}

int threadCount()
{
    int n = 0;
    if (DIR* d = opendir ("/proc/self/task"))
    {
        while (const dirent* e = readdir (d))
            n += e->d_name[0] != '.';
        closedir (d);
    }
    return n;
}

void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

//==============================================================================
// The host's URID map; the plug-in and the editor may map from any thread.
struct UridMap
{
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, map };

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        const std::lock_guard<std::mutex> g (self.lock);
        return self.ids.emplace (uri, (LV2_URID) self.ids.size() + 1).first->second;
    }
    LV2_URID operator() (const char* uri) { return map (this, uri); }
};

// What the editor tells the host, in the order it did.
struct Event
{
    enum Kind { write, touch, released } kind;
    uint32_t port = 0;
    float value = 0.0f;
    uint32_t format = 0;
    bool grabbed = false;
    bool onUiThread = true;
};

//==============================================================================
struct Host
{
    UridMap urids;
    Display* display = nullptr;
    Window parent = 0;
    const std::thread::id uiThread = std::this_thread::get_id();

    void* library = nullptr;
    const LV2_Descriptor* plugin = nullptr;
    const LV2UI_Descriptor* uiDescriptor = nullptr;
    LV2_Handle instance = nullptr;
    LV2UI_Handle ui = nullptr;
    Window widget = 0;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    bool idleAskedToClose = false;

    // The ports' buffers belong to the audio thread while it runs; the UI
    // thread hands it new values, as hosts do, through these.
    float control[numPorts] {};
    std::vector<float> audio[4];
    std::array<std::atomic<float>, numPorts> requested {};
    std::atomic<uint32_t> dirty { 0 };
    std::atomic<bool> running { false };
    // Runs the audio thread has finished.
    std::atomic<long> runs { 0 };
    std::thread audioThread;

    std::mutex eventLock;
    std::vector<Event> events;
    std::vector<std::pair<int, int>> resizes;

    // A control value the host sets: the plug-in's next run takes it.
    void setControl (uint32_t port, float value)
    {
        requested[port].store (value);
        dirty.fetch_or (1u << port);
    }

    void record (const Event& e)
    {
        const std::lock_guard<std::mutex> g (eventLock);
        events.push_back (e);
    }
    std::vector<Event> eventsSince (size_t from)
    {
        const std::lock_guard<std::mutex> g (eventLock);
        return { events.begin() + (std::ptrdiff_t) std::min (from, events.size()), events.end() };
    }
    size_t eventCount()
    {
        const std::lock_guard<std::mutex> g (eventLock);
        return events.size();
    }

    static void writeFunction (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        auto& host = *static_cast<Host*> (controller);
        Event e { Event::write, port };
        e.format = format;
        e.onUiThread = std::this_thread::get_id() == host.uiThread;
        if (format == 0 && size == sizeof (float) && buffer != nullptr)
            e.value = *static_cast<const float*> (buffer);
        host.record (e);
        if (format == 0 && port >= firstControl && port < numPorts)
            host.setControl (port, e.value);
    }

    static void touch (LV2UI_Feature_Handle handle, uint32_t port, bool grabbed)
    {
        auto& host = *static_cast<Host*> (handle);
        Event e { Event::touch, port };
        e.grabbed = grabbed;
        e.onUiThread = std::this_thread::get_id() == host.uiThread;
        host.record (e);
    }

    // The host's frame follows the size the editor asks for.
    static int resize (LV2UI_Feature_Handle handle, int width, int height)
    {
        auto& host = *static_cast<Host*> (handle);
        host.resizes.emplace_back (width, height);
        if (width > 0 && height > 0)
            XResizeWindow (host.display, host.parent, (unsigned) width, (unsigned) height);
        return 0;
    }

    LV2UI_Touch touchFeature { this, touch };
    LV2UI_Resize resizeFeature { this, resize };

    //==========================================================================
    void audioLoop()
    {
        while (running.load())
        {
            if (dirty.load() != 0)
            {
                const uint32_t bits = dirty.exchange (0);
                for (uint32_t p = 0; p < numPorts; ++p)
                    if ((bits & (1u << p)) != 0)
                        control[p] = requested[p].load();
            }
            plugin->run (instance, blockFrames);
            runs.fetch_add (1, std::memory_order_release);
            sleepMs (2);
        }
    }

    void startAudio()
    {
        running = true;
        audioThread = std::thread ([this] { audioLoop(); });
    }
    void stopAudio()
    {
        running = false;
        if (audioThread.joinable())
            audioThread.join();
    }

    // Waits until the audio thread has handed every value to the plug-in
    // and a run with them has finished: counted, not timed, as a loaded
    // machine may keep the thread waiting between the two.
    void settleAudio()
    {
        for (int i = 0; i < 5000 && dirty.load() != 0; ++i)
            sleepMs (2);
        // The run that took the values ends this count or the next.
        const long after = runs.load (std::memory_order_acquire) + 1;
        for (int i = 0; i < 5000 && runs.load (std::memory_order_acquire) < after; ++i)
            sleepMs (2);
    }

    //==========================================================================
    // The host's main loop for a while: its own X events, and the editor's
    // idle call every 20 ms.
    void pump (int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        do
        {
            while (XPending (display) > 0)
            {
                XEvent e;
                XNextEvent (display, &e);
            }
            if (ui != nullptr && idleInterface != nullptr && idleInterface->idle (ui) != 0)
                idleAskedToClose = true;
            sleepMs (20);
        } while (std::chrono::steady_clock::now() < end);
    }

    bool pumpUntil (const std::function<bool()>& done, int ms)
    {
        for (int waited = 0; waited < ms; waited += 40)
        {
            if (done())
                return true;
            pump (40);
        }
        return done();
    }

    //==========================================================================
    bool openUi (const std::string& bundle)
    {
        LV2_Feature map { LV2_URID__map, &urids.feature };
        LV2_Feature access { LV2_INSTANCE_ACCESS_URI, instance };
        LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> ((uintptr_t) parent) };
        LV2_Feature idle { LV2_UI__idleInterface, nullptr };
        LV2_Feature touchF { LV2_UI__touch, &touchFeature };
        LV2_Feature resizeF { LV2_UI__resize, &resizeFeature };
        const LV2_Feature* features[] = { &map, &access, &parentFeature, &idle, &touchF, &resizeF, nullptr };

        LV2UI_Widget w = nullptr;
        ui = uiDescriptor->instantiate (uiDescriptor, plugin->URI, bundle.c_str(), writeFunction, this, &w, features);
        widget = (Window) (uintptr_t) w;
        idleInterface = static_cast<const LV2UI_Idle_Interface*> (uiDescriptor->extension_data (LV2_UI__idleInterface));
        return ui != nullptr && widget != 0 && idleInterface != nullptr;
    }

    void closeUi()
    {
        uiDescriptor->cleanup (ui);
        ui = nullptr;
        widget = 0;
    }

    void portEvent (uint32_t port, float value)
    {
        uiDescriptor->port_event (ui, port, sizeof (float), 0, &value);
    }

    //==========================================================================
    std::vector<Window> childrenOf (Window w)
    {
        Window root = 0, parentOfW = 0, *children = nullptr;
        unsigned n = 0;
        std::vector<Window> result;
        if (XQueryTree (display, w, &root, &parentOfW, &children, &n) != 0)
            result.assign (children, children + n);
        if (children != nullptr)
            XFree (children);
        return result;
    }

    Window parentOf (Window w)
    {
        Window root = 0, p = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree (display, w, &root, &p, &children, &n) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        return p;
    }

    XWindowAttributes attributes (Window w)
    {
        XWindowAttributes a {};
        XGetWindowAttributes (display, w, &a);
        return a;
    }

    // A layout area in the editor window's pixels, rounded outwards.
    Area toWindow (const Area& a)
    {
        const auto attr = attributes (widget);
        const double sx = (double) attr.width / layoutWidth, sy = (double) attr.height / layoutHeight;
        const int x0 = (int) std::floor (a.x * sx), y0 = (int) std::floor (a.y * sy);
        const int x1 = std::min (attr.width, (int) std::ceil ((a.x + a.w) * sx));
        const int y1 = std::min (attr.height, (int) std::ceil ((a.y + a.h) * sy));
        return { x0, y0, x1 - x0, y1 - y0 };
    }

    // What the server shows of an area of the editor window.
    std::vector<unsigned long> pixels (const Area& layoutArea)
    {
        XSync (display, False);
        const Area a = toWindow (layoutArea);
        std::vector<unsigned long> result;
        XImage* image = XGetImage (display, widget, a.x, a.y, (unsigned) a.w, (unsigned) a.h, AllPlanes, ZPixmap);
        if (image == nullptr)
            return result;
        result.reserve ((size_t) (a.w * a.h));
        for (int y = 0; y < a.h; ++y)
            for (int x = 0; x < a.w; ++x)
                result.push_back (XGetPixel (image, x, y));
        XDestroyImage (image);
        return result;
    }

    // The area once two looks 100 ms apart agree: the editor has painted.
    std::vector<unsigned long> settledPixels (const Area& area)
    {
        auto last = pixels (area);
        for (int i = 0; i < 30; ++i)
        {
            pump (100);
            auto now = pixels (area);
            if (now == last)
                return now;
            last = std::move (now);
        }
        return last;
    }

    // A layout point of the editor on the screen.
    std::pair<int, int> onScreen (double layoutX, double layoutY)
    {
        const auto attr = attributes (widget);
        const int x = (int) std::lround (layoutX * attr.width / layoutWidth);
        const int y = (int) std::lround (layoutY * attr.height / layoutHeight);
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates (display, widget, DefaultRootWindow (display), x, y, &rx, &ry, &child);
        return { rx, ry };
    }

    // Synced: the server has made the event before the pumps that follow,
    // however late a loaded machine lets it run.
    void moveMouse (int x, int y)
    {
        XTestFakeMotionEvent (display, DefaultScreen (display), x, y, CurrentTime);
        XSync (display, False);
    }
    void button (bool pressed)
    {
        XTestFakeButtonEvent (display, 1, pressed ? True : False, CurrentTime);
        XSync (display, False);
    }
};

// How long the editor may take to answer, on a loaded machine; the waits
// end as soon as it has.
constexpr int settleTimeoutMs = 10000;

std::string str (float v)
{
    char b[32];
    std::snprintf (b, sizeof b, "%g", (double) v);
    return b;
}

//==============================================================================
// The knob follows a value the host sets, and sends nothing back; the same
// value again gives the same picture. Returns the knob's picture at `value`.
std::vector<unsigned long> checkPortEventMovesKnob (Host& host, const char* name, uint32_t port, const Area& knob,
                                                    float value, float original)
{
    const auto before = host.settledPixels (knob);
    const size_t mark = host.eventCount();

    // As a host does: its control holds the value, and the editor is told.
    host.setControl (port, value);
    host.portEvent (port, value);
    host.pumpUntil ([&] { return host.pixels (knob) != before; }, settleTimeoutMs);
    // The editor also shows what the DSP holds: the knob must stay.
    host.pump (300);
    const auto moved = host.settledPixels (knob);
    check (! before.empty() && moved != before,
           std::string ("port_event ") + name + " " + str (value) + " redraws the " + name + " knob");

    host.setControl (port, original);
    host.portEvent (port, original);
    host.pumpUntil ([&] { return host.pixels (knob) == before; }, settleTimeoutMs);
    host.pump (300);
    check (host.settledPixels (knob) == before,
           std::string ("port_event ") + name + " back to " + str (original) + " restores the knob's pixels");

    int writes = 0;
    for (const auto& e : host.eventsSince (mark))
        writes += e.kind == Event::write;
    check (writes == 0, std::string ("no write_function echo of the ") + name + " port events (" + std::to_string (writes) + ")");
    return moved;
}

std::map<std::string, float> heldValues (Host& host);

// The same while the host does not run the plug-in (stopped, or before a
// run has come round): the DSP has not taken the port, and what it holds
// must not pull the knob back. No audio thread, so the order is fixed:
// port event, idle calls, then one run, then idle calls again.
void checkPortEventBeforeRun (Host& host, const char* name, const char* stateId, uint32_t port, const Area& knob,
                              float value, float original, const std::vector<unsigned long>& shownAtValue)
{
    host.stopAudio();
    const auto before = host.settledPixels (knob);
    const size_t mark = host.eventCount();

    struct Step
    {
        float to;
        const std::vector<unsigned long>& picture;
    };
    for (const Step& step : { Step { value, shownAtValue }, Step { original, before } })
    {
        const float to = step.to;
        const auto& picture = step.picture;
        const std::string what = std::string ("port_event ") + name + " " + str (to);
        host.control[port] = to;
        host.requested[port].store (to);
        host.portEvent (port, to);
        host.pumpUntil ([&] { return host.pixels (knob) == picture; }, settleTimeoutMs);
        host.pump (300);
        check (! picture.empty() && host.settledPixels (knob) == picture, what + " with no run since: the knob shows it");

        host.plugin->run (host.instance, blockFrames);
        host.pump (300);
        const auto held = heldValues (host);
        const auto it = held.find (stateId);
        check (host.settledPixels (knob) == picture && it != held.end() && it->second == to,
               what + ", then a run: the knob stays, the plug-in holds " + str (it != held.end() ? it->second : std::nanf ("")));
    }

    int writes = 0;
    for (const auto& e : host.eventsSince (mark))
        writes += e.kind == Event::write;
    check (writes == 0, std::string ("no write_function echo of the ") + name + " port events before a run ("
                            + std::to_string (writes) + ")");
    host.startAudio();
}

// The strings the plug-in's save() stores.
std::map<LV2_URID, std::string> saveState (Host& host)
{
    std::map<LV2_URID, std::string> stored;
    const auto* state = static_cast<const LV2_State_Interface*> (host.plugin->extension_data (LV2_STATE__interface));
    if (state == nullptr)
        return stored;
    struct Store
    {
        std::map<LV2_URID, std::string>* out;
        LV2_URID stringType;
    } store { &stored, host.urids (LV2_ATOM__String) };
    const auto storeFunction = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                                   uint32_t) -> LV2_State_Status
    {
        auto& s = *static_cast<Store*> (handle);
        if (type == s.stringType && value != nullptr)
            (*s.out)[key] = std::string (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
        return LV2_STATE_SUCCESS;
    };
    const LV2_Feature map { LV2_URID__map, &host.urids.feature };
    const LV2_Feature* features[] = { &map, nullptr };
    state->save (host.instance, storeFunction, &store, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    return stored;
}

std::map<std::string, float> heldValues (Host& host)
{
    const std::string key = std::string (host.plugin->URI) + ":StateString";
    const auto stored = saveState (host);
    const auto it = stored.find (host.urids (key.c_str()));
    return it != stored.end() ? lv2host::stateBlockValues (it->second) : std::map<std::string, float> {};
}

// A save between a port event and the run that takes the port, on the UI
// thread and on another: it stores what the DSP holds, and must not hand
// that older value back to the host as if the user had set it. No audio
// thread, so the order is fixed; the host's port takes any write before the
// run, as it would.
void checkSaveBeforeRun (Host& host, const char* name, const char* stateId, uint32_t port, const Area& knob,
                         float value, float original, const std::vector<unsigned long>& shownAtValue)
{
    host.stopAudio();
    const auto before = host.settledPixels (knob);
    auto hostRuns = [&host] {
        const uint32_t bits = host.dirty.exchange (0);
        for (uint32_t p = 0; p < numPorts; ++p)
            if ((bits & (1u << p)) != 0)
                host.control[p] = host.requested[p].load();
        host.plugin->run (host.instance, blockFrames);
    };

    for (const bool onUiThread : { true, false })
    {
        const std::string what = std::string ("a save ") + (onUiThread ? "on the UI thread" : "on another thread")
                                 + " after port_event " + name + " " + str (value) + " and before a run";
        const size_t mark = host.eventCount();
        host.control[port] = value;
        host.requested[port].store (value);
        host.portEvent (port, value);
        host.pumpUntil ([&] { return host.pixels (knob) == shownAtValue; }, settleTimeoutMs);

        if (onUiThread)
            saveState (host);
        else
            std::thread ([&host] { saveState (host); }).join();
        host.pump (300);
        int writes = 0;
        for (const auto& e : host.eventsSince (mark))
            writes += e.kind == Event::write;
        check (writes == 0 && host.settledPixels (knob) == shownAtValue,
               what + ": no port written (" + std::to_string (writes) + " writes), the knob stays");

        hostRuns();
        host.pump (300);
        const auto held = heldValues (host);
        const auto it = held.find (stateId);
        check (it != held.end() && it->second == value && host.settledPixels (knob) == shownAtValue,
               what + ", then a run: the plug-in holds " + str (it != held.end() ? it->second : std::nanf ("")));

        host.control[port] = original;
        host.requested[port].store (original);
        host.portEvent (port, original);
        hostRuns();
        host.pumpUntil ([&] { return host.pixels (knob) == before; }, settleTimeoutMs);
        host.pump (300);
    }
    host.startAudio();
}

//==============================================================================
// Press on the mix knob's centre, drag up, release: the host hears of a
// gesture on the mix port, and the plug-in takes the values.
std::vector<unsigned long> checkKnobDrag (Host& host)
{
    constexpr int steps = 8, stepPixels = 5; // screen pixels, upwards
    const double cx = mixX + mixSize / 2.0, cy = mixY + mixSize / 2.0;
    const auto [x, y] = host.onScreen (cx, cy);

    host.moveMouse (x, y);
    host.pump (150);
    const size_t mark = host.eventCount();
    host.button (true);
    host.pump (100);
    for (int i = 1; i <= steps; ++i)
    {
        host.moveMouse (x, y - i * stepPixels);
        host.pump (60);
    }
    host.button (false);
    host.record ({ Event::released });
    // The gesture's end, once the editor has had the release.
    host.pumpUntil ([&] {
        const auto since = host.eventsSince (mark);
        return std::any_of (since.begin(), since.end(), [] (const Event& e) { return e.kind == Event::touch && ! e.grabbed; });
    }, settleTimeoutMs);
    host.pump (300);
    // Away from the editor, so that nothing under the mouse changes its picture.
    host.moveMouse (DisplayWidth (host.display, DefaultScreen (host.display)) - 1,
                    DisplayHeight (host.display, DefaultScreen (host.display)) - 1);
    host.pump (100);

    const auto events = host.eventsSince (mark);
    std::vector<float> mixValues;
    int otherWrites = 0, badFormat = 0, offThread = 0, otherTouches = 0;
    int firstWrite = -1, firstTouch = -1, releasedAt = -1, endsBeforeRelease = 0, endsAfterRelease = 0;
    bool firstTouchGrabs = false;
    for (int i = 0; i < (int) events.size(); ++i)
    {
        const auto& e = events[(size_t) i];
        offThread += ! e.onUiThread;
        if (e.kind == Event::released)
            releasedAt = i;
        else if (e.kind == Event::write)
        {
            badFormat += e.format != 0;
            if (e.port != mixPort)
                ++otherWrites;
            else
            {
                mixValues.push_back (e.value);
                if (firstWrite < 0)
                    firstWrite = i;
            }
        }
        else if (e.port != mixPort)
            ++otherTouches;
        else
        {
            if (firstTouch < 0)
            {
                firstTouch = i;
                firstTouchGrabs = e.grabbed;
            }
            if (! e.grabbed)
                (releasedAt < 0 ? endsBeforeRelease : endsAfterRelease)++;
        }
    }

    // Up by stepPixels * steps on the screen is that over the window's scale
    // in layout pixels.
    const double scale = (double) host.attributes (host.widget).height / layoutHeight;
    const float expected = std::round (50.0f + 100.0f * (float) (steps * stepPixels / scale) / dragPixelsPerRange);
    bool rising = ! mixValues.empty();
    for (size_t i = 0; i < mixValues.size(); ++i)
        rising = rising && mixValues[i] > 50.0f && (i == 0 || mixValues[i] >= mixValues[i - 1]);
    const float last = mixValues.empty() ? std::nanf ("") : mixValues.back();

    check (! mixValues.empty() && badFormat == 0 && offThread == 0,
           "the drag writes the mix port (6) with format 0 on the UI thread (" + std::to_string (mixValues.size())
               + " writes)");
    check (rising && std::abs (last - expected) <= 1.0f,
           "the mix values rise from 50 with the upward drag, to " + str (last) + " (expected " + str (expected) + ")");
    check (otherWrites == 0 && otherTouches == 0, "no write or touch for any other port ("
                                                       + std::to_string (otherWrites) + " writes, "
                                                       + std::to_string (otherTouches) + " touches)");
    check (firstTouch >= 0 && firstTouchGrabs && firstTouch < firstWrite, "ui:touch (6, true) before the first write");
    check (endsAfterRelease > 0 && endsBeforeRelease == 0,
           "ui:touch (6, false) after the release and not before it (" + std::to_string (endsBeforeRelease)
               + " releases of the gesture during the drag, " + std::to_string (endsAfterRelease) + " after)");

    host.settleAudio();
    const auto held = heldValues (host);
    const auto mix = held.find ("mixId");
    const auto time = held.find ("timeId");
    check (mix != held.end() && mix->second == last && time != held.end() && time->second == 2500.0f,
           "the plug-in's state holds mix " + str (mix != held.end() ? mix->second : std::nanf ("")) + " and time "
               + str (time != held.end() ? time->second : std::nanf ("")));

    return host.settledPixels (mixKnob);
}

//==============================================================================
int run (const std::string& bundle, float editorScale)
{
    // Before any other Xlib call, as desktop hosts do: the plug-in's
    // framework talks to the server from its own thread while no editor is open.
    XInitThreads();
    xerrors::carryOn();

    Host host;
    host.display = XOpenDisplay (nullptr);
    if (! check (host.display != nullptr, "the X display opens"))
        return 1;
    XSetWindowAttributes swa {};
    swa.background_pixel = BlackPixel (host.display, DefaultScreen (host.display));
    swa.event_mask = StructureNotifyMask;
    host.parent = XCreateWindow (host.display, DefaultRootWindow (host.display), 0, 0, 320, 200, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &swa);
    XMapWindow (host.display, host.parent);
    XSync (host.display, False);

    const int threadsBefore = threadCount();
    const std::string binary = bundle + "/libMurkCoil.so";
    host.library = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (! check (host.library != nullptr, "dlopen " + binary + (host.library != nullptr ? "" : std::string (": ") + dlerror())))
        return 1;
    using GetPlugin = const LV2_Descriptor* (*) (uint32_t);
    using GetUi = const LV2UI_Descriptor* (*) (uint32_t);
    const auto getPlugin = reinterpret_cast<GetPlugin> (dlsym (host.library, "lv2_descriptor"));
    const auto getUi = reinterpret_cast<GetUi> (dlsym (host.library, "lv2ui_descriptor"));
    host.plugin = getPlugin != nullptr ? getPlugin (0) : nullptr;
    host.uiDescriptor = getUi != nullptr ? getUi (0) : nullptr;
    if (! check (host.plugin != nullptr && host.uiDescriptor != nullptr, "lv2_descriptor (0) and lv2ui_descriptor (0)"))
        return 1;

    // The plug-in, as the host sets it up.
    int32_t maxBlock = 1024;
    float rate = 48000.0f;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, host.urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), host.urids (LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, host.urids (LV2_PARAMETERS__sampleRate), sizeof (float), host.urids (LV2_ATOM__Float), &rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &host.urids.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature* pluginFeatures[] = { &mapFeature, &optionsFeature, nullptr };
    host.instance = host.plugin->instantiate (host.plugin, 48000.0, bundle.c_str(), pluginFeatures);
    if (! check (host.instance != nullptr, "the plug-in instantiates"))
        return 1;
    for (int c = 0; c < 4; ++c)
    {
        host.audio[c].assign (blockFrames, 0.0f);
        if (c < 2)
            for (uint32_t i = 0; i < blockFrames; ++i)
                host.audio[c][i] = 0.1f * std::sin (0.05f * (float) i * (float) (c + 1));
        host.plugin->connect_port (host.instance, (uint32_t) c, host.audio[c].data());
    }
    for (uint32_t p = firstControl; p < numPorts; ++p)
    {
        host.control[p] = defaults[p];
        host.requested[p].store (defaults[p]);
        host.plugin->connect_port (host.instance, p, &host.control[p]);
    }
    host.plugin->activate (host.instance);
    host.startAudio();

    //==========================================================================
    // The editor opens in the host's window, at the size it asks for.
    const bool opened = host.openUi (bundle);
    check (opened, "instantiate gives an editor, a widget and the idle interface");
    if (! opened)
    {
        host.stopAudio();
        return 1;
    }
    host.pump (500);
    const int expectedW = (int) std::lround (layoutWidth * editorScale), expectedH = (int) std::lround (layoutHeight * editorScale);
    const auto attr = host.attributes (host.widget);
    check (host.parentOf (host.widget) == host.parent && attr.map_state == IsViewable,
           "the widget is a mapped X window, child of ui:parent");
    const auto asked = host.resizes.empty() ? std::make_pair (0, 0) : host.resizes.back();
    check (std::abs (asked.first - expectedW) <= 1 && std::abs (asked.second - expectedH) <= 1 && attr.width == asked.first
               && attr.height == asked.second,
           "ui:resize asked for " + std::to_string (asked.first) + "x" + std::to_string (asked.second) + ", the window is "
               + std::to_string (attr.width) + "x" + std::to_string (attr.height) + " (expected " + std::to_string (expectedW)
               + "x" + std::to_string (expectedH) + ")");
    {
        int writes = 0;
        for (const auto& e : host.eventsSince (0))
            writes += e.kind == Event::write;
        check (writes == 0, "opening writes no port (" + std::to_string (writes) + " writes)");
    }

    //==========================================================================
    const auto mixAfterDrag = checkKnobDrag (host);

    //==========================================================================
    checkPortEventMovesKnob (host, "time", timePort, timeKnob, 800.0f, 2500.0f);
    // The dirt knob's caption names its step: HI+.
    const auto dirtAt3 = checkPortEventMovesKnob (host, "dirt", dirtPort, dirtKnob, 3.0f, 0.0f);
    checkPortEventBeforeRun (host, "dirt", "bitcrushId", dirtPort, dirtKnob, 3.0f, 0.0f, dirtAt3);
    checkSaveBeforeRun (host, "dirt", "bitcrushId", dirtPort, dirtKnob, 3.0f, 0.0f, dirtAt3);
    check (! host.idleAskedToClose, "idle never asked the host to close the editor");

    //==========================================================================
    // Closing, and opening again on the same instance.
    host.closeUi();
    host.pump (200);
    check (host.childrenOf (host.parent).empty(), "cleanup removes the editor's window from ui:parent");

    const size_t mark = host.eventCount();
    check (host.openUi (bundle) && host.parentOf (host.widget) == host.parent, "the editor opens again on the same instance");
    if (host.ui != nullptr)
    {
        host.pump (500);
        check (host.settledPixels (mixKnob) == mixAfterDrag, "the re-opened editor shows the mix value of the drag");
        checkPortEventMovesKnob (host, "time", timePort, timeKnob, 800.0f, 2500.0f);
        int writes = 0;
        for (const auto& e : host.eventsSince (mark))
            writes += e.kind == Event::write;
        check (writes == 0, "the re-opened editor writes no port (" + std::to_string (writes) + " writes)");
        host.closeUi();
        host.pump (200);
        check (host.childrenOf (host.parent).empty(), "the second cleanup removes the editor's window too");
    }

    //==========================================================================
    host.stopAudio();
    host.plugin->deactivate (host.instance);
    host.plugin->cleanup (host.instance);
    host.instance = nullptr;
    check (dlclose (host.library) == 0, "dlclose");
    host.library = nullptr;
    // The framework's threads are detached: give their ends a moment.
    int threadsAfter = threadCount();
    for (int i = 0; i < 100 && threadsAfter != threadsBefore; ++i)
    {
        sleepMs (20);
        threadsAfter = threadCount();
    }
    check (threadsAfter == threadsBefore, "no thread left running: " + std::to_string (threadsAfter) + " threads, "
                                              + std::to_string (threadsBefore) + " before dlopen");

    XDestroyWindow (host.display, host.parent);
    XCloseDisplay (host.display);
    std::printf ("(%d X errors answered)\n", xerrors::count());
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s BUNDLE_DIR EDITOR_SCALE\n", argv[0]);
        return 2;
    }
    const int rc = run (argv[1], std::strtof (argv[2], nullptr));
    if (rc == 0 && failures == 0)
        std::printf ("all checks passed\n");
    else
        std::printf ("%d checks failed\n", failures);
    return rc == 0 && failures == 0 ? 0 : 1;
}
