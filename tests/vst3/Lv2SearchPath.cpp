// Keeps the host's LV2 search to the folder under test. JUCE's LV2 host loads
// ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2 whenever a format object is
// made, before it is given any folder, and lilv then keeps the first bundle
// of a URI (or the newer version): an installed copy would stand in for the
// build, or lend it its editor. Every search path JUCE sets goes through
// lilv_world_set_option, wrapped at link time (-Wl,--wrap), and keeps only
// the folders inside the one named here; the LV2 vocabulary JUCE carries
// is loaded as bundles, not searched, and stays.

#include "HostChecks.h"

#include <cstring>

extern "C"
{
// lilv, as JUCE compiles it into this program.
struct LilvWorldImpl;
struct LilvNodeImpl;
void __real_lilv_world_set_option (LilvWorldImpl*, const char* uri, const LilvNodeImpl* value);
LilvNodeImpl* lilv_new_string (LilvWorldImpl*, const char*);
bool lilv_node_is_string (const LilvNodeImpl*);
const char* lilv_node_as_string (const LilvNodeImpl*);
void lilv_node_free (LilvNodeImpl*);
void __wrap_lilv_world_set_option (LilvWorldImpl* world, const char* uri, const LilvNodeImpl* value);
}

namespace
{
juce::File& allowedFolder()
{
    static juce::File folder;
    return folder;
}
} // namespace

void searchLv2Only (const juce::File& folder)
{
    allowedFolder() = folder;
}

extern "C" void __wrap_lilv_world_set_option (LilvWorldImpl* world, const char* uri, const LilvNodeImpl* value)
{
    if (std::strcmp (uri, "http://drobilla.net/ns/lilv#lv2-path") != 0 || value == nullptr || ! lilv_node_is_string (value))
    {
        __real_lilv_world_set_option (world, uri, value);
        return;
    }
    const auto& allowed = allowedFolder();
    juce::StringArray kept, dropped;
    for (const auto& dir : juce::StringArray::fromTokens (lilv_node_as_string (value), ":", ""))
    {
        // "~" and absolute paths only: anything else is nothing the host was given.
        const bool inside = allowed != juce::File() && (dir.startsWithChar ('/') || dir.startsWithChar ('~'))
                            && (juce::File (dir) == allowed || juce::File (dir).isAChildOf (allowed));
        (inside ? kept : dropped).add (dir);
    }
    if (! dropped.isEmpty())
        std::cout << "     LV2 search: left out " << dropped.joinIntoString (", ") << std::endl;
    auto* restricted = lilv_new_string (world, kept.joinIntoString (":").toRawUTF8());
    __real_lilv_world_set_option (world, uri, restricted);
    lilv_node_free (restricted);
}
