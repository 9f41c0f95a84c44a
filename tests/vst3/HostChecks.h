#pragma once

// The JUCE host's checks: one line per check, failures counted for the exit status.

#include <juce_core/juce_core.h>

#include <iostream>

inline int failures = 0;

inline void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
    if (! ok)
        ++failures;
}
