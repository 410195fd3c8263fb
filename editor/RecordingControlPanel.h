#pragma once

#include "editor/ButtonLookAndFeels.h"
#include "editor/ComboBoxLookAndFeels.h"
#include "editor/ControlPanel.h"
#include "editor/KnobLookAndFeels.h"
#include "editor/PageDialLookAndFeels.h"

/** The "Buffer" page: how audio gets into the buffer and which recording plays. The audio
    source with its control (threshold, record button or open-file button), the buffer length,
    the overdub type with its depth and the layer. Once something is recorded the buffer length
    is fixed, and a loaded file keeps its audio source until it is cleared. */
class RecordingControlPanel : public ControlPanel
{
public:
    RecordingControlPanel (QuillMossAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState,
                           juce::TooltipWindow* tooltipWindow);
    ~RecordingControlPanel() override;

    /** Brings the controls in line with the modes and the recording and content state. */
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The Layer knob's text for a value: which of the stored layers it selects, counted from
        the oldest. */
    juce::String getLayerText (double value) const;

    StandardButton recordButton;
    juce::Label recordLabel;
    StandardKnob thresholdKnob;
    juce::Label thresholdLabel;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    StandardButton openFileButton;
    juce::Label openFileLabel;
    /** The main view explains why this combo box is disabled while the pointer is over it. */
    StandardComboBox audioSourceComboBox;
    std::unique_ptr<ComboBoxAttachment> audioSourceAttachment;
    juce::Label audioSourceLabel;
    StandardKnob sidechainKnob;
    std::unique_ptr<SliderAttachment> sidechainAttachment;
    StandardKnob feedbackKnob;
    std::unique_ptr<SliderAttachment> feedbackAttachment;
    StandardComboBox overdubTypeComboBox;
    std::unique_ptr<ComboBoxAttachment> overdubTypeAttachment;
    StandardKnob bufferSizeKnob, bufferSyncedSizeKnob;
    std::unique_ptr<SliderAttachment> bufferSizeAttachment, bufferSyncedSizeAttachment;
    StandardComboBox bufferUnitComboBox;
    std::unique_ptr<ComboBoxAttachment> bufferUnitAttachment;
    StandardKnob layerKnob;
    juce::Label layerLabel;
    std::unique_ptr<SliderAttachment> layerAttachment;

    TextDialKnobLookAndFeel textDialLookAndFeel;
    SecondsDialKnobLookAndFeel secondsDialLookAndFeel;
    PercentDialKnobLookAndFeel percentDialLookAndFeel;
    ThresholdKnobLookAndFeel thresholdKnobLookAndFeel;
    RecordingButtonLookAndFeel recordingButtonLookAndFeel;
    OpenFileButtonLookAndFeel openFileButtonLookAndFeel;
    LayersDialKnobLookAndFeel layersDialLookAndFeel;
    StandardComboBoxLookAndFeel comboBoxLookAndFeel;
    /** The editor sets its font for the window's step. */
    LabelComboBoxLookAndFeel labelComboBoxLookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingControlPanel)
};
