#pragma once

// The six parameters, written down once. The processor registers them from
// this table (its order is the host's index order), dispatches changes by
// index, and the renderer, the preset writer and the tests read their
// ranges, defaults and texts from here. No JUCE, so plain tools can use it.

namespace murkcoil::parameters
{
// Host index order; also the order of the factory presets' columns.
enum Index : int
{
    time,
    tone,
    mix,
    kick,
    dirt,
    predelay,
    count
};

// The dirt selector's steps, by value.
inline constexpr const char* dirtTexts[] = { "OFF", "LOW", "MID", "HI+", "MPC", "C64", "WTF" };
inline constexpr int numDirtTexts = (int) (sizeof (dirtTexts) / sizeof (dirtTexts[0]));

// The unit a host shows beside a control port's value (LV2 units).
enum class Unit
{
    none,
    ms,
    percent
};

struct Definition
{
    Index index;
    const char* id;
    const char* name;
    const char* label; // unit shown by the host
    float start, end, step;
    float defaultValue; // real units
    // Display texts, one per step from start; null: the plain number.
    const char* const* texts = nullptr;
    int numTexts = 0;
    Unit unit = Unit::none;
    // Pressed and released, not set: the editor's push button; a host's button.
    bool momentary = false;
};

inline constexpr Definition table[count] = {
    { time, "timeId", "time", "ms", 0.0f, 5000.0f, 1.0f, 2500.0f, nullptr, 0, Unit::ms },
    { tone, "toneId", "tone", "%", -100.0f, 100.0f, 1.0f, 0.0f, nullptr, 0, Unit::percent },
    { mix, "mixId", "mix", "%", 0.0f, 100.0f, 1.0f, 50.0f, nullptr, 0, Unit::percent },
    { kick, "kickId", "kick", "", 0.0f, 1.0f, 1.0f, 0.0f, nullptr, 0, Unit::none, true },
    { dirt, "bitcrushId", "dirt", "", 0.0f, 6.0f, 1.0f, 0.0f, dirtTexts, numDirtTexts },
    // The host's label stays empty as it always was; the value is milliseconds.
    { predelay, "predelayId", "predelay", "", 0.0f, 1000.0f, 1.0f, 0.0f, nullptr, 0, Unit::ms },
};

constexpr const Definition& get (Index i) { return table[i]; }

constexpr bool sameText (const char* a, const char* b)
{
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// The index of an ID, or -1.
constexpr int indexOf (const char* id)
{
    for (int i = 0; i < count; ++i)
        if (sameText (table[i].id, id))
            return i;
    return -1;
}

namespace detail
{
constexpr bool wellFormed()
{
    for (int i = 0; i < count; ++i)
    {
        const auto& d = table[i];
        if (d.index != i || indexOf (d.id) != i || ! (d.start < d.end) || d.defaultValue < d.start
            || d.defaultValue > d.end)
            return false;
        if (d.numTexts > 0 && (float) (d.numTexts - 1) * d.step != d.end - d.start)
            return false;
    }
    return true;
}
} // namespace detail

static_assert (detail::wellFormed(), "each row at its own index, unique IDs, defaults in range, one text per step");
} // namespace murkcoil::parameters
