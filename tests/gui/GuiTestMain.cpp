#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The tests run on this thread, which the initialiser makes the message thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
