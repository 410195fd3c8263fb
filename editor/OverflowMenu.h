#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QuillMossAudioProcessor;
class PresetsComponent;

/** The settings menu, an overlay over the whole main view that the menu button opens. Its
    contents are added by their own change. */
class OverflowMenu : public juce::Component
{
public:
    OverflowMenu (QuillMossAudioProcessor& processorToUse, juce::AudioProcessorValueTreeState& state,
                  PresetsComponent& presets)
        : processor (processorToUse)
        , valueTreeState (state)
        , presetsComponent (presets)
    {
    }

    QuillMossAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    /** Declared after the menus in the main view: only its address is kept here. */
    PresetsComponent& presetsComponent;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverflowMenu)
};

/** The settings menu in paged form for the smallest window step. */
class MiniOverflowMenu : public OverflowMenu
{
public:
    using OverflowMenu::OverflowMenu;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniOverflowMenu)
};
