#pragma once

#include "editor/ComboBoxLookAndFeels.h"
#include "editor/StandardWidgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

class QuillMossAudioProcessor;

/** The "Loopers" page. Its controls are added by their own change; for now it holds what the
    editor's layout pass reaches. */
class PlaybackControlPanel : public juce::Component
{
public:
    PlaybackControlPanel (QuillMossAudioProcessor& processorToUse, juce::AudioProcessorValueTreeState& state,
                          juce::TooltipWindow* tooltips)
        : processor (processorToUse)
        , valueTreeState (state)
        , tooltipWindow (tooltips)
    {
    }

    QuillMossAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::TooltipWindow* tooltipWindow;

    /** The editor words its tooltip for the window's step. */
    StandardKnob randomSkipKnob;

    /** Written by the editor: set while the window is at its smallest step. */
    bool compactMode = false;
    /** The look of the unit switch under a knob; the editor sets its font per step. */
    LabelComboBoxLookAndFeel labelComboBoxLookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaybackControlPanel)
};
