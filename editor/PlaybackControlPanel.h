#pragma once

#include "editor/ComboBoxLookAndFeels.h"
#include "editor/ControlPanel.h"
#include "editor/PageDialLookAndFeels.h"

/** The "Loopers" page: how many loopers play, their pitch, their length as a share of the
    buffer or tempo-synced, the blur, the drift and their random skipping or volume. While the
    companion program drives the loopers' pitch through the link, the pitch knob is disabled. */
class PlaybackControlPanel : public ControlPanel
{
public:
    PlaybackControlPanel (QuillMossAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState,
                          juce::TooltipWindow* tooltipWindow);
    ~PlaybackControlPanel() override;

    /** Shows one knob of each pair and follows the link's hold on the pitch. */
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The link is up and a sequencer module sets the loopers' pitch in place of the knob. */
    bool sequencerDrivesPitch();

    StandardKnob amountKnob;
    juce::Label amountLabel;
    std::unique_ptr<SliderAttachment> amountAttachment;
    StandardKnob sizeKnob, syncedSizeKnob;
    std::unique_ptr<SliderAttachment> sizeAttachment, syncedSizeAttachment;
    StandardComboBox sizeUnitComboBox;
    std::unique_ptr<ComboBoxAttachment> sizeUnitAttachment;
    StandardKnob driftKnob;
    juce::Label driftLabel;
    std::unique_ptr<SliderAttachment> driftAttachment;
    /** The editor words its tooltip for the window's step. */
    StandardKnob randomSkipKnob;
    std::unique_ptr<SliderAttachment> randomSkipAttachment;
    StandardKnob randomVolumeKnob;
    std::unique_ptr<SliderAttachment> randomVolumeAttachment;
    StandardComboBox randomTypeComboBox;
    std::unique_ptr<ComboBoxAttachment> randomTypeAttachment;
    StandardKnob blurKnob;
    juce::Label blurLabel;
    std::unique_ptr<SliderAttachment> blurAttachment;
    StandardKnob pitchKnob;
    juce::Label pitchLabel;
    std::unique_ptr<SliderAttachment> pitchAttachment;

    IntDialKnobLookAndFeel intDialLookAndFeel;
    PitchDialKnobLookAndFeel pitchDialLookAndFeel;
    PercentDialKnobLookAndFeel percentDialLookAndFeel;
    LooperSecondsDialKnobLookAndFeel looperSecondsDialLookAndFeel;
    TextDialKnobLookAndFeel textDialLookAndFeel;
    /** The editor sets its font for the window's step. */
    LabelComboBoxLookAndFeel labelComboBoxLookAndFeel;

private:
    /** Whether a module was installed when the sequencer could last be looked at. */
    bool moduleInstalled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaybackControlPanel)
};
