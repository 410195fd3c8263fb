#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QuillMossAudioProcessor;

/** The page shown while no other page is open. Its controls are added by their own change; for
    now it is the empty page the main view places and switches. */
class BasicControlPanel : public juce::Component
{
public:
    BasicControlPanel (QuillMossAudioProcessor& processorToUse, juce::AudioProcessorValueTreeState& state,
                       juce::TooltipWindow* tooltips)
        : processor (processorToUse)
        , valueTreeState (state)
        , tooltipWindow (tooltips)
    {
    }

    QuillMossAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::TooltipWindow* tooltipWindow;

    /** Written by the editor: set while the window is at its smallest step. */
    bool compactMode = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BasicControlPanel)
};
