// The LV2 editor: the plug-in's editor in the host's window, on the instance
// it reaches through instance-access.
//
// The host owns the values. A knob moved in the editor is written to the
// host's control port (with ui:touch around the gesture, where the host
// offers it), so its controls, automation recording and undo follow; the
// DSP takes the value at once as well. A value the host sets reaches the
// knobs through port_event. A restored state's values, which the host's
// ports may not hold, are written to the host from the editor's idle call.
//
// With two copies of the bundle installed (a per-user install next to the
// package), a host may take the plug-in from one library and the editor from
// the other. This library's editor on the other library's instance would mix
// the two libraries' framework objects and threads, so an editor asked for an
// instance of another library is that library's own editor: this library
// only forwards to it, keeping that library loaded while the editor is open.

#include "Lv2Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
namespace mp = murkcoil::parameters;
namespace ml = murkcoil::lv2;
using ml::Instance;

const std::string uiUri = std::string (JucePlugin_LV2URI) + ml::uiSuffix;

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

std::optional<float> scaleFactorOption (const LV2_URID_Map* map, const LV2_Options_Option* options)
{
    if (map == nullptr || options == nullptr)
        return {};
    const LV2_URID key = map->map (map->handle, LV2_UI__scaleFactor);
    const LV2_URID floatType = map->map (map->handle, LV2_ATOM__Float);
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
        if (o->key == key && o->type == floatType && o->size == sizeof (float) && o->value != nullptr)
            if (const float f = *static_cast<const float*> (o->value); f > 0.0f)
                return f;
    return {};
}

//==============================================================================
class Editor final : private juce::Component,
                     private juce::ComponentListener,
                     private juce::AudioProcessorParameter::Listener
{
public:
    Editor (Instance& instanceIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, LV2UI_Widget* widget,
            LV2UI_Widget parent, const LV2UI_Resize* resizeIn, const LV2UI_Touch* touchIn, const LV2_URID_Map* mapIn,
            std::optional<float> scale)
        : inst (instanceIn), writeFunction (writeIn), controller (controllerIn), hostResize (resizeIn),
          touch (touchIn), map (mapIn), scaleFactor (scale)
    {
        editor.reset (inst.processor->createEditorIfNeeded());
        if (editor == nullptr)
            return;

        setOpaque (true);
        addAndMakeVisible (*editor);
        editor->setScaleFactor (scaleFactor.value_or (1.0f));
        const auto bounds = editorBounds();
        setSize (bounds.getWidth(), bounds.getHeight());
        addToDesktop (0, parent);
        *widget = getWindowHandle();
        setVisible (true);
        editor->addComponentListener (this);
        requestResize();

        for (auto* p : inst.processor->getParameters())
            p->addListener (this);
    }

    ~Editor() override
    {
        for (auto* p : inst.processor->getParameters())
            p->removeListener (this);
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            inst.processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
        // While this thread still runs the framework's messages: the members
        // that hand them back go before the component's base does.
        removeFromDesktop();
    }

    bool isValid() const { return editor != nullptr; }

    // The host tells of a value it set: the knob follows, and nothing is
    // written back.
    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        const int index = ml::parameterOfPort (port);
        if (index < 0 || format != 0 || size != sizeof (float) || buffer == nullptr)
            return;
        const float v = *static_cast<const float*> (buffer);
        if (std::isnan (v))
            return;
        // The DSP takes the port at its next run, and `current` holds the
        // old value until then: the idle call must not put that back.
        hostAhead |= 1u << index;
        heldAtPortEvent[(size_t) index] = inst.current[(size_t) index].load (std::memory_order_relaxed);
        setKnob (index, TemplateEffectAudioProcessor::legalValue (index, v));
    }

    void idle()
    {
        loop->processPendingEvents();

        // Values set off this thread (a restored state) that the host may
        // not hold yet.
        const uint32_t behind = inst.hostBehind.exchange (0, std::memory_order_acquire)
                                | unsent.exchange (0, std::memory_order_acquire);
        for (int i = 0; i < mp::count; ++i)
            if ((behind & (1u << i)) != 0)
            {
                writePort (i, inst.current[(size_t) i].load (std::memory_order_relaxed));
                hostAhead &= ~(1u << i); // the host's port holds `current` now
            }

        // What the DSP holds, ports and states included, on the knobs; a
        // port event's value stays until the DSP has moved on from what it
        // held when the event came (it took the port, or a state came).
        for (int i = 0; i < mp::count; ++i)
        {
            const float held = inst.current[(size_t) i].load (std::memory_order_relaxed);
            if ((hostAhead & (1u << i)) != 0)
            {
                if (held == heldAtPortEvent[(size_t) i])
                    continue;
                hostAhead &= ~(1u << i);
            }
            setKnob (i, held);
        }
    }

    int hostResized (int width, int height)
    {
        const juce::ScopedValueSetter<bool> scope (resizingForHost, true);
        setSize (width, height);
        return 0;
    }

    // The scale factor option: the host's, or the one it sets later.
    uint32_t getOptions (LV2_Options_Option* options)
    {
        if (map == nullptr)
            return LV2_OPTIONS_ERR_UNKNOWN;
        const LV2_URID key = map->map (map->handle, LV2_UI__scaleFactor);
        for (auto* o = options; o->key != 0; ++o)
            if (o->context == LV2_OPTIONS_INSTANCE && o->subject == 0 && o->key == key && scaleFactor)
            {
                optionValue = *scaleFactor;
                o->type = map->map (map->handle, LV2_ATOM__Float);
                o->size = sizeof (float);
                o->value = &optionValue;
            }
        return LV2_OPTIONS_SUCCESS;
    }

    uint32_t setOptions (const LV2_Options_Option* options)
    {
        if (map == nullptr)
            return LV2_OPTIONS_ERR_UNKNOWN;
        const LV2_URID key = map->map (map->handle, LV2_UI__scaleFactor);
        const LV2_URID floatType = map->map (map->handle, LV2_ATOM__Float);
        for (auto* o = options; o->key != 0; ++o)
            if (o->context == LV2_OPTIONS_INSTANCE && o->subject == 0 && o->key == key && o->type == floatType
                && o->size == sizeof (float) && o->value != nullptr && *static_cast<const float*> (o->value) > 0.0f)
            {
                scaleFactor = *static_cast<const float*> (o->value);
                editor->setScaleFactor (*scaleFactor);
                requestResize();
            }
        return LV2_OPTIONS_SUCCESS;
    }

private:
    juce::Rectangle<int> editorBounds() const { return getLocalArea (editor.get(), editor->getLocalBounds()); }

    void resized() override
    {
        const juce::ScopedValueSetter<bool> scope (resizingForHost, true);
        const auto area = editor->getLocalArea (this, getLocalBounds());
        editor->setBoundsConstrained ({ area.getWidth(), area.getHeight() });
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized && ! resizingForHost)
            requestResize();
    }

    void requestResize()
    {
        const auto bounds = editorBounds();
        if (hostResize != nullptr && hostResize->ui_resize != nullptr)
            hostResize->ui_resize (hostResize->handle, bounds.getWidth(), bounds.getHeight());
        setSize (bounds.getWidth(), bounds.getHeight());
    }

    bool onUiThread() const { return std::this_thread::get_id() == uiThread; }

    // Moves a knob to a value the host or the DSP already holds.
    void setKnob (int index, float value)
    {
        auto* param = inst.processor->getParameters()[index];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr || ranged->convertFrom0to1 (ranged->getValue()) == value)
            return;
        const juce::ScopedValueSetter<bool> scope (followingHost, true);
        ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
    }

    void writePort (int index, float value)
    {
        writeFunction (controller, ml::controlPort (index), sizeof (float), 0, &value);
    }

    // Every change of a parameter, whoever made it: a knob's, or a restored
    // state's on whatever thread the host restores.
    void parameterValueChanged (int index, float normalised) override
    {
        if (index < 0 || index >= mp::count || (followingHost && onUiThread()))
            return;
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (inst.processor->getParameters()[index]);
        if (ranged == nullptr)
            return;
        inst.post (index, ranged->convertFrom0to1 (normalised));
        if (onUiThread())
        {
            hostAhead &= ~(1u << index); // the knob's value outranks an older port event's
            writePort (index, inst.current[(size_t) index].load (std::memory_order_relaxed));
        }
        else
            unsent.fetch_or (1u << index, std::memory_order_release);
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        if (touch != nullptr && touch->touch != nullptr && index >= 0 && index < mp::count && onUiThread())
            touch->touch (touch->handle, ml::controlPort (index), starting);
    }

    // The framework's messages run on the host's UI thread while the editor
    // is open: first, so that the editor is made on its message thread.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ml::FrameworkUser frameworkUser;
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> loop;

    Instance& inst;
    LV2UI_Write_Function writeFunction;
    LV2UI_Controller controller;
    const LV2UI_Resize* hostResize;
    const LV2UI_Touch* touch;
    const LV2_URID_Map* map;
    std::optional<float> scaleFactor;
    const std::thread::id uiThread = std::this_thread::get_id();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool resizingForHost = false;
    bool followingHost = false;
    float optionValue = 1.0f;
    std::atomic<uint32_t> unsent { 0 };
    // UI thread only. One bit a parameter: a port event's value is on the
    // knob, and `current` still held heldAtPortEvent when it came.
    uint32_t hostAhead = 0;
    std::array<float, mp::count> heldAtPortEvent {};
};

//==============================================================================
// Editors made by another copy of this library, and that library, kept
// loaded until the editor is gone. Hosts call the editor functions on their
// UI thread; the lock only guards against one that does not.
struct Foreign
{
    void* library;
    const LV2UI_Descriptor* descriptor;
};

std::mutex foreignLock;
std::map<LV2UI_Handle, Foreign> foreignEditors;

const LV2UI_Descriptor* foreignDescriptor (LV2UI_Handle handle)
{
    const std::lock_guard<std::mutex> g (foreignLock);
    const auto it = foreignEditors.find (handle);
    return it != foreignEditors.end() ? it->second.descriptor : nullptr;
}

// The library that made INSTANCE, if it is another copy of this one (opened
// once more, so it stays loaded); null for this library's own. An instance
// starts with an address inside the library that made it.
void* otherLibraryOf (const void* instance)
{
    Dl_info self {}, owner {};
    if (instance == nullptr || dladdr (reinterpret_cast<const void*> (&lv2ui_descriptor), &self) == 0
        || dladdr (*static_cast<const void* const*> (instance), &owner) == 0 || owner.dli_fbase == self.dli_fbase
        || owner.dli_fname == nullptr)
        return nullptr;
    return dlopen (owner.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

LV2UI_Handle instantiate (const LV2UI_Descriptor* d, const char* pluginUri, const char* bundlePath,
                          LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                          const LV2_Feature* const* features)
{
    const void* instance = findFeature (features, LV2_INSTANCE_ACCESS_URI);
    const auto parent = const_cast<void*> (findFeature (features, LV2_UI__parent));
    if (instance == nullptr || parent == nullptr || write == nullptr || widget == nullptr)
        return nullptr; // a host without them shows its own controls from the ports

    if (void* other = otherLibraryOf (instance))
    {
        using GetDescriptor = const LV2UI_Descriptor* (*) (uint32_t);
        const auto get = reinterpret_cast<GetDescriptor> (dlsym (other, "lv2ui_descriptor"));
        const LV2UI_Descriptor* theirs = get != nullptr ? get (0) : nullptr;
        LV2UI_Handle handle = nullptr;
        // Only the same editor, made by the library that made the instance.
        if (theirs != nullptr && std::strcmp (theirs->URI, d->URI) == 0)
            handle = theirs->instantiate (theirs, pluginUri, bundlePath, write, controller, widget, features);
        if (handle == nullptr)
        {
            dlclose (other);
            return nullptr;
        }
        const std::lock_guard<std::mutex> g (foreignLock);
        foreignEditors[handle] = { other, theirs };
        return handle;
    }

    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    auto editor = std::make_unique<Editor> (
        *static_cast<Instance*> (const_cast<void*> (instance)), write, controller, widget, parent,
        static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize)),
        static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch)), map,
        scaleFactorOption (map, static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options))));
    if (! editor->isValid())
        return nullptr;
    return editor.release();
}

void cleanup (LV2UI_Handle handle)
{
    std::optional<Foreign> foreign;
    {
        const std::lock_guard<std::mutex> g (foreignLock);
        if (const auto it = foreignEditors.find (handle); it != foreignEditors.end())
        {
            foreign = it->second;
            foreignEditors.erase (it);
        }
    }
    if (foreign)
    {
        foreign->descriptor->cleanup (handle);
        dlclose (foreign->library);
        return;
    }
    // The editor's components and timers go on the thread that runs them.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    delete static_cast<Editor*> (handle);
}

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    if (const auto* d = foreignDescriptor (handle))
        return d->port_event (handle, port, size, format, buffer);
    static_cast<Editor*> (handle)->portEvent (port, size, format, buffer);
}

// The extensions called with the editor's handle go to the library that made it.
template <typename Interface>
const Interface* foreignExtension (LV2UI_Handle handle, const char* uri)
{
    const auto* d = foreignDescriptor (handle);
    return d != nullptr ? static_cast<const Interface*> (d->extension_data (uri)) : nullptr;
}

int idle (LV2UI_Handle handle)
{
    if (foreignDescriptor (handle) != nullptr)
    {
        const auto* theirs = foreignExtension<LV2UI_Idle_Interface> (handle, LV2_UI__idleInterface);
        return theirs != nullptr ? theirs->idle (handle) : 0;
    }
    static_cast<Editor*> (handle)->idle();
    return 0;
}

// The host calls it with the editor's handle as the feature's.
int uiResize (LV2UI_Feature_Handle handle, int width, int height)
{
    if (foreignDescriptor (handle) != nullptr)
    {
        const auto* theirs = foreignExtension<LV2UI_Resize> (handle, LV2_UI__resize);
        return theirs != nullptr ? theirs->ui_resize (handle, width, height) : 1;
    }
    return static_cast<Editor*> (handle)->hostResized (width, height);
}
uint32_t getOptions (LV2UI_Handle handle, LV2_Options_Option* options)
{
    if (foreignDescriptor (handle) != nullptr)
    {
        const auto* theirs = foreignExtension<LV2_Options_Interface> (handle, LV2_OPTIONS__interface);
        return theirs != nullptr ? theirs->get (handle, options) : (uint32_t) LV2_OPTIONS_ERR_UNKNOWN;
    }
    return static_cast<Editor*> (handle)->getOptions (options);
}

uint32_t setOptions (LV2UI_Handle handle, const LV2_Options_Option* options)
{
    if (foreignDescriptor (handle) != nullptr)
    {
        const auto* theirs = foreignExtension<LV2_Options_Interface> (handle, LV2_OPTIONS__interface);
        return theirs != nullptr ? theirs->set (handle, options) : (uint32_t) LV2_OPTIONS_ERR_UNKNOWN;
    }
    return static_cast<Editor*> (handle)->setOptions (options);
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface { idle };
    static const LV2UI_Resize resize { nullptr, uiResize };
    static const LV2_Options_Interface options { getOptions, setOptions };
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
        return &options;
    return nullptr;
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor { uiUri.c_str(), instantiate, cleanup, portEvent, extensionData };
    return index == 0 ? &descriptor : nullptr;
}
