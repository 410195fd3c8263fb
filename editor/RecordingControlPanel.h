#pragma once

#include "editor/ComboBoxLookAndFeels.h"
#include "editor/StandardWidgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

class QuillMossAudioProcessor;

/** The "Buffer" page. Its controls are added by their own change; for now it holds what the
    editor's layout pass and the main view's hints reach. */
class RecordingControlPanel : public juce::Component
{
public:
    RecordingControlPanel (QuillMossAudioProcessor& processorToUse, juce::AudioProcessorValueTreeState& state,
                           juce::TooltipWindow* tooltips)
        : processor (processorToUse)
        , valueTreeState (state)
        , tooltipWindow (tooltips)
    {
    }

    QuillMossAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::TooltipWindow* tooltipWindow;

    /** The main view explains why this combo box is disabled while the pointer is over it. */
    StandardComboBox audioSourceComboBox;

    /** Written by the editor: set while the window is at its smallest step. */
    bool compactMode = false;
    /** The look of the unit switches under the knobs; the editor sets its font per step. */
    LabelComboBoxLookAndFeel labelComboBoxLookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingControlPanel)
};
