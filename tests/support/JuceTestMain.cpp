#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Tests that touch JUCE need its message machinery, as a host would have.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
