#pragma once

#include "editor/ComboBoxLookAndFeels.h"
#include "editor/ControlPanel.h"
#include "editor/DialLookAndFeels.h"

/** The "Traversal" page: how the loopers move through the buffer. The play and pause fade, the
    spread between the loopers, the range the movement covers, the movement type and its speed
    or cycle time. It keeps the range valid: moving the start or the end knob pushes the other
    one so that the end stays above the start. */
class MotionControlPanel : public ControlPanel,
                           private juce::Slider::Listener
{
public:
    MotionControlPanel (QuillMossAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState,
                        juce::TooltipWindow* tooltipWindow);
    ~MotionControlPanel() override;

    /** Brings the movement column in line with the movement type and the time unit. */
    void paint (juce::Graphics&) override;
    void resized() override;

    StandardKnob fadeTimeKnob;
    juce::Label fadeTimeLabel;
    std::unique_ptr<SliderAttachment> fadeTimeAttachment;
    StandardKnob spreadKnob;
    juce::Label spreadLabel;
    std::unique_ptr<SliderAttachment> spreadAttachment;
    StandardKnob startKnob;
    juce::Label startLabel;
    std::unique_ptr<SliderAttachment> startAttachment;
    StandardKnob endKnob;
    juce::Label endLabel;
    std::unique_ptr<SliderAttachment> endAttachment;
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
    /** Sits in the label row and names the time knob above it. */
    StandardComboBox timeUnitComboBox;
    std::unique_ptr<ComboBoxAttachment> timeUnitAttachment;

    PercentDialKnobLookAndFeel percentDialLookAndFeel;
    TextDialKnobLookAndFeel textDialLookAndFeel;
    SecondsDialKnobLookAndFeel secondsDialLookAndFeel;
    MotionComboBoxLookAndFeel motionComboBoxLookAndFeel;
    /** The editor sets its font for the window's step. */
    LabelComboBoxLookAndFeel labelComboBoxLookAndFeel;

private:
    void sliderValueChanged (juce::Slider*) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MotionControlPanel)
};
