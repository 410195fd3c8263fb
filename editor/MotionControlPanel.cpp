/*
 * Builds the dials and combo boxes for the loopers' movement, ties each to a parameter through an
 * attachment and lays them out in six columns. A turned knob reaches its parameter through its
 * attachment; the start and end knobs also report to the panel, which pushes the other one when
 * the two come too close. Three knobs share the speed column, and which of them shows is settled
 * again at each paint.
 */
#include "editor/MotionControlPanel.h"

#include "plugin/PluginProcessor.h"

// Each attachment is declared after the control it serves, so it is destroyed first, while that
// control still exists. Keep that order when adding one.
MotionControlPanel::MotionControlPanel (QuillMossAudioProcessor& p, juce::AudioProcessorValueTreeState& state,
                                        juce::TooltipWindow* tooltips)
    : ControlPanel (p, state, tooltips)
{
    // The dials write their values themselves.
    constexpr auto popup = ValuePopup::never;

    movementAttachment = setUpMovementComboBox (movementComboBox, motionComboBoxLookAndFeel);
    setUpLabel (movementLabel, "Movement");

    speedAttachment = setUpKnob (speedKnob, percentDialLookAndFeel, popup, {}, p.wowSpeedId, ControlTooltips::speed);
    setUpLabel (speedLabel, "Speed");

    // Free and tempo-synced time are two parameters with a knob each, so each keeps a value of its
    // own.
    timeAttachment = setUpKnob (timeKnob, secondsDialLookAndFeel, popup, {}, p.lfoUnsyncedSpeedId, ControlTooltips::time);
    syncedTimeAttachment = setUpKnob (syncedTimeKnob, textDialLookAndFeel, popup, {}, p.lfoSyncedSpeedId,
                                      ControlTooltips::syncedTime);
    timeUnitAttachment = setUpComboBox (timeUnitComboBox, labelComboBoxLookAndFeel, {"Time", "Synced time"}, {1, 2},
                                        p.clockedLfoSpeedId,
                                        "This changes the units for the linear movement in seconds or tempo-synced "
                                        "musical increments.");

    fadeTimeAttachment = setUpKnob (fadeTimeKnob, secondsDialLookAndFeel, popup, " seconds", p.fadeTimeId,
                                    "Fade time is how long playback will fade in and out for, when starting playback "
                                    "or pausing.");
    setUpLabel (fadeTimeLabel, "Fade time");

    startKnob.addListener (this);
    startAttachment = setUpKnob (startKnob, percentDialLookAndFeel, popup, "%", p.motionStartId,
                                 "Start sets the start position of the loopers' movement.");
    setUpLabel (startLabel, "Start position");

    endKnob.addListener (this);
    endAttachment = setUpKnob (endKnob, percentDialLookAndFeel, popup, "%", p.motionEndId,
                               "End sets the end position of the loopers' movement.");
    setUpLabel (endLabel, "End position");

    spreadAttachment = setUpKnob (spreadKnob, percentDialLookAndFeel, popup, {}, p.spreadId,
                                  "Spread controls the relative distance between active loopers. The higher the "
                                  "percentage, the more the loopers are spread out.");
    setUpLabel (spreadLabel, "Spread");
}

MotionControlPanel::~MotionControlPanel()
{
    startKnob.removeListener (this);
    endKnob.removeListener (this);

    // The look-and-feel members are declared after the controls and so are destroyed before them:
    // the controls must let go of them here, and a new knob belongs in this list too.
    for (auto* knob : {&fadeTimeKnob, &spreadKnob, &startKnob, &endKnob, &speedKnob, &timeKnob, &syncedTimeKnob})
        knob->setLookAndFeel (nullptr);

    movementComboBox.setLookAndFeel (nullptr);
    timeUnitComboBox.setLookAndFeel (nullptr);
}

void MotionControlPanel::sliderValueChanged (juce::Slider* slider)
{
    // The knobs move in whole steps of their parameters, so the smallest gap they can keep is
    // one step; a push by less would snap back onto the other knob's value.
    const auto gap = juce::jmax (0.01, startKnob.getInterval(), endKnob.getInterval());
    // With steps of 1, start turned to 60 while end is at 60 gives 61 > 60, so end is set to 61.
    // When that change comes back, start 60 is not above 61 - 1, and the pushing stops.
    const auto start = startKnob.getValue(), end = endKnob.getValue();

    // Asynchronously, so each attachment passes its knob's value on after this call; the pushed
    // knob's own change then comes back here and is tested the same way.
    if (slider == &startKnob && start + gap > end)
        endKnob.setValue (start + gap, juce::sendNotificationAsync);
    else if (slider == &endKnob && start > end - gap)
        startKnob.setValue (end - gap, juce::sendNotificationAsync);
}

void MotionControlPanel::paint (juce::Graphics&)
{
    // Nothing is drawn here; the paint is used to bring the controls up to date.
    showMovementControls (speedKnob, speedLabel, timeKnob, syncedTimeKnob, timeUnitComboBox);
}

void MotionControlPanel::resized()
{
    const auto& d = dimensions;

    // Controls passed together get the same square, one on top of the other, and share the one
    // label.
    auto place = [&] (int column, std::initializer_list<juce::Component*> controls, juce::Label& label)
    {
        for (auto* control : controls)
            control->setBounds (columnX (column), 0, d.knobSize, d.knobSize);

        label.setBounds (columnX (column), d.labelY, d.knobSize, d.labelTextHeight);
        label.setFont (labelFont());
    };

    place (0, {&fadeTimeKnob}, fadeTimeLabel);
    place (1, {&spreadKnob}, spreadLabel);
    place (2, {&startKnob}, startLabel);
    place (3, {&endKnob}, endLabel);
    place (4, {&movementComboBox}, movementLabel);
    place (5, {&speedKnob, &timeKnob, &syncedTimeKnob}, speedLabel);
    timeUnitComboBox.setBounds (unitSwitchBounds (5));
}
