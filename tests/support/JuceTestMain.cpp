#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Tests that touch JUCE need its message machinery, as a host would have.
int main (int argc, char** argv)
{
    // Headless: without DISPLAY, JUCE would try display :0 anyway, and a
    // server that appears or vanishes there must not affect the tests.
    setenv ("DISPLAY", ":32767", 1);

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
