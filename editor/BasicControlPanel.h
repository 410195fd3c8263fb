#pragma once

#include "editor/ButtonLookAndFeels.h"
#include "editor/ComboBoxLookAndFeels.h"
#include "editor/ControlPanel.h"
#include "editor/KnobLookAndFeels.h"

/** The page shown while no other page is open: the most used controls of the other pages in one
    row, the recording control of the current audio source first, and the hold time, which only
    this page sets. Every control is attached to its parameter, so all pages show the same
    values. */
class BasicControlPanel : public ControlPanel
{
public:
    BasicControlPanel (QuillMossAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState,
                       juce::TooltipWindow* tooltipWindow);
    ~BasicControlPanel() override;

    /** Draws the two separators and brings the controls in line with the current modes. */
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The Size knob's text for a value: the seconds a looper lasts over the recorded or loaded
        layers, or the percentage while there are none. */
    juce::String getLooperSizeText (double value);

    StandardButton recordButton;
    juce::Label recordLabel;
    StandardKnob thresholdKnob;
    juce::Label thresholdLabel;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    StandardButton openFileButton;
    juce::Label openFileLabel;
    StandardKnob holdTimeKnob;
    juce::Label holdTimeLabel;
    std::unique_ptr<SliderAttachment> holdTimeAttachment;
    StandardKnob sizeKnob, syncedSizeKnob;
    std::unique_ptr<SliderAttachment> sizeAttachment, syncedSizeAttachment;
    juce::Label sizeLabel;
    StandardKnob blurKnob;
    juce::Label blurLabel;
    std::unique_ptr<SliderAttachment> blurAttachment;
    StandardComboBox movementComboBox;
    juce::Label movementLabel;
    std::unique_ptr<ComboBoxAttachment> movementAttachment;
    StandardKnob speedKnob;
    std::unique_ptr<SliderAttachment> speedAttachment;
    juce::Label speedLabel;
    StandardKnob timeKnob;
    std::unique_ptr<SliderAttachment> timeAttachment;
    StandardKnob syncedTimeKnob;
    std::unique_ptr<SliderAttachment> syncedTimeAttachment;
    juce::Label timeLabel;

    StandardKnobLookAndFeel knobLookAndFeel;
    HoldTimeKnobLookAndFeel holdTimeKnobLookAndFeel;
    ThresholdKnobLookAndFeel thresholdKnobLookAndFeel;
    RecordingButtonLookAndFeel recordingButtonLookAndFeel;
    OpenFileButtonLookAndFeel openFileButtonLookAndFeel;
    MotionComboBoxLookAndFeel motionComboBoxLookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BasicControlPanel)
};
