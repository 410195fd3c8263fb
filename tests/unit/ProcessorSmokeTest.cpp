#include <gtest/gtest.h>
#include "plugin/PluginProcessor.h"

TEST (ProcessorSmoke, HasStereoBuses)
{
    QuillMossAudioProcessor processor;
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

#include "support/TemporaryHome.h"

TEST (TemporaryHome, RedirectsTheUserApplicationDataFolder)
{
    TemporaryHome home;
    EXPECT_TRUE (home.getApplicationDataFolder().isAChildOf (home.getFolder()));
}
