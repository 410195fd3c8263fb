#pragma once

#include "plugin/PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

/** A fresh processor whose settings file lives in a temporary HOME. */
class ProcessorTest : public ::testing::Test
{
protected:
    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* found = processor.valueTreeState.getParameter (id);
        EXPECT_NE (found, nullptr) << id;
        return *found;
    }

    /** A parameter's value in its own units (an index for a choice, 0 or 1 for a bool). */
    float valueOf (const juce::String& id)
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }

    void setValue (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    TemporaryHome home;
    QuillMossAudioProcessor processor;
};
