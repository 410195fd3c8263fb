#pragma once

#include "editor/ComboBoxLookAndFeels.h"

#include <juce_audio_processors/juce_audio_processors.h>

class QuillMossAudioProcessor;

/** The "Traversal" page. Its controls are added by their own change; for now it holds what the
    editor's layout pass reaches. */
class MotionControlPanel : public juce::Component
{
public:
    MotionControlPanel (QuillMossAudioProcessor& processorToUse, juce::AudioProcessorValueTreeState& state,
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
    /** The look of the unit switch under a knob; the editor sets its font per step. */
    LabelComboBoxLookAndFeel labelComboBoxLookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MotionControlPanel)
};
