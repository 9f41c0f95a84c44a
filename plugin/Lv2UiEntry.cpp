// The LV2 editor's entry point, around the framework's own (built under
// another name).
//
// With two copies of the bundle installed (a per-user install next to the
// package), a host may take the plug-in from one library and the editor from
// the other. The framework's editor would then run this library's code on the
// other library's instance: each library's threads, caches and fonts end up
// holding objects of the other, and whichever library the host unloads first
// leaves the other with threads and objects in unmapped code. So an editor
// asked for an instance of another library is that library's own editor:
// this library only forwards to it, starting nothing and keeping the other
// library loaded while the editor is open.
//
// An editor of this library's own instance holds the framework's state as an
// instance does, so whichever of them goes last stops and joins every thread
// this library started before the host can unload it.

#include <juce_events/juce_events.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

extern "C" const LV2UI_Descriptor* murkcoil_framework_lv2ui_descriptor (uint32_t index);

namespace
{
const LV2UI_Descriptor* framework() { return murkcoil_framework_lv2ui_descriptor (0); }

// An editor made by another library, and that library, kept loaded until the
// editor is gone.
struct Foreign
{
    void* library;
    const LV2UI_Descriptor* descriptor;
};

// Hosts call the editor functions on their UI thread; the lock only guards
// against one that does not.
std::mutex editorsLock;
std::map<LV2UI_Handle, Foreign> foreignEditors;
int ownEditors = 0;
std::optional<juce::ScopedJuceInitialiser_GUI> frameworkForEditors;

const LV2UI_Descriptor* foreignDescriptor (LV2UI_Handle handle)
{
    const std::lock_guard<std::mutex> g (editorsLock);
    const auto it = foreignEditors.find (handle);
    return it != foreignEditors.end() ? it->second.descriptor : nullptr;
}

void ownEditorOpening()
{
    const std::lock_guard<std::mutex> g (editorsLock);
    if (ownEditors++ == 0)
        frameworkForEditors.emplace();
}

void ownEditorClosed()
{
    const std::lock_guard<std::mutex> g (editorsLock);
    if (--ownEditors == 0)
        frameworkForEditors.reset(); // the last claim in this library: its threads are joined here
}

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// The library whose code made INSTANCE, if it is another copy of this one
// (opened once more, so it stays loaded); null for this library's own.
// The framework's instance is polymorphic: its first word points to a
// virtual table inside the library that made it.
void* otherLibraryOf (const void* instance)
{
    Dl_info self {}, owner {};
    if (instance == nullptr
        || dladdr (reinterpret_cast<const void*> (&framework), &self) == 0
        || dladdr (*static_cast<const void* const*> (instance), &owner) == 0
        || owner.dli_fbase == self.dli_fbase || owner.dli_fname == nullptr)
        return nullptr;
    return dlopen (owner.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

LV2UI_Handle instantiate (const LV2UI_Descriptor* d, const char* pluginUri, const char* bundlePath,
                          LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                          const LV2_Feature* const* features)
{
    if (void* other = otherLibraryOf (findFeature (features, LV2_INSTANCE_ACCESS_URI)))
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
        const std::lock_guard<std::mutex> g (editorsLock);
        foreignEditors[handle] = { other, theirs };
        return handle;
    }

    // Before the framework's editor starts anything of its own.
    ownEditorOpening();
    LV2UI_Handle handle = framework()->instantiate (d, pluginUri, bundlePath, write, controller, widget, features);
    if (handle == nullptr)
        ownEditorClosed();
    return handle;
}

void cleanup (LV2UI_Handle handle)
{
    std::optional<Foreign> foreign;
    {
        const std::lock_guard<std::mutex> g (editorsLock);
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
    framework()->cleanup (handle);
    ownEditorClosed();
}

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    const auto* d = foreignDescriptor (handle);
    (d != nullptr ? d : framework())->port_event (handle, port, size, format, buffer);
}

// The extensions called with the editor's handle go to the library that made it.
template <typename Interface>
const Interface* extensionOf (LV2UI_Handle handle, const char* uri)
{
    const auto* d = foreignDescriptor (handle);
    return static_cast<const Interface*> ((d != nullptr ? d : framework())->extension_data (uri));
}

const LV2UI_Idle_Interface idle {
    [] (LV2UI_Handle h) { return extensionOf<LV2UI_Idle_Interface> (h, LV2_UI__idleInterface)->idle (h); }
};

// The framework reads the editor's handle where the resize feature's own
// handle should be; so do the hosts it was written against.
const LV2UI_Resize resize {
    nullptr,
    [] (LV2UI_Feature_Handle h, int width, int height) {
        return extensionOf<LV2UI_Resize> (h, LV2_UI__resize)->ui_resize (h, width, height);
    }
};

const LV2_Options_Interface options {
    [] (LV2_Handle h, LV2_Options_Option* o) { return extensionOf<LV2_Options_Interface> (h, LV2_OPTIONS__interface)->get (h, o); },
    [] (LV2_Handle h, const LV2_Options_Option* o) { return extensionOf<LV2_Options_Interface> (h, LV2_OPTIONS__interface)->set (h, o); }
};

const void* extensionData (const char* uri)
{
    const void* data = framework()->extension_data (uri);
    if (data == nullptr)
        return nullptr;
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
        return &options;
    return data;
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0 || framework() == nullptr)
        return nullptr;

    static const LV2UI_Descriptor descriptor = [] {
        LV2UI_Descriptor d = *framework();
        d.instantiate = instantiate;
        d.cleanup = cleanup;
        d.port_event = portEvent;
        d.extension_data = extensionData;
        return d;
    }();
    return &descriptor;
}
