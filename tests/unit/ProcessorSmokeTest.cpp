/*
 * Checks the processor's two input and output channels and the redirected application data folder.
 */
#include <gtest/gtest.h>
#include "plugin/PluginProcessor.h"
#include "support/TemporaryHome.h"

TEST (ProcessorSmoke, HasStereoBuses)
{
    // Declared first, so that it exists before the processor and outlives it.
    TemporaryHome home;
    QuillMossAudioProcessor processor;
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (TemporaryHome, RedirectsTheUserApplicationDataFolder)
{
    TemporaryHome home;
    EXPECT_TRUE (home.getApplicationDataFolder().isAChildOf (home.getFolder()));
}
