#include <gtest/gtest.h>

#include "realhost/RealHost.h"
#include "support/TemporaryHome.h"

#include <algorithm>
#include <string>

int main (int argc, char** argv)
{
    // The hosted plug-in writes below HOME, and JUCE's LV2 hosting loads whatever is
    // installed in ~/.lv2 before anything else: an installed copy must not stand in for
    // the build under test.
    TemporaryHome home;
    // No screen: with DISPLAY unset JUCE opens the X server at :0, which on a shared
    // machine may be someone else's and vanish mid-test, taking the test with it. Tests of
    // the editor run on a private X server and ask to keep it.
    const bool keepDisplay = std::any_of (argv, argv + argc, [] (const char* argument)
                                          { return std::string (argument) == "--keep-display"; });

    if (!keepDisplay)
        setenv ("DISPLAY", ":headless", 1);
    // Nor does the hosted plug-in ask the maker's web service for a newer version.
    setenv ("QUILLMOSS_UPDATE_URL", "", 1);
    setenv ("LV2_PATH", realhost::lv2Bundle().getParentDirectory().getFullPathName().toRawUTF8(), 1);

    // This thread is the message thread that VST3 and LV2 hosting expect.
    const juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
