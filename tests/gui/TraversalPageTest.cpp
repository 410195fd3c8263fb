/*
 * Checks a page of motion controls against the processor's parameters: what each control is
 * attached to, how the start and end positions keep apart, which knob shows for the chosen time
 * unit, and where everything sits. The behaviour tests change a control or a parameter, then read
 * the result from the parameters, the controls or both. The start and end tests first bring both
 * positions to a known pair through a shared helper.
 */
#include "gui/ControlPageTestSupport.h"

class TraversalPageTest : public ControlPageTest
{
protected:
    MotionControlPanel& page() { return view().motionPanel; }

    // Start goes to 0 first so that the new end cannot land below a start left from earlier. Going
    // from 70 and 71 to 30 and 60 passes through 0 and 60. The pair asked for must be at least one
    // apart, or the push rule would alter it and the checks here would fail.
    void setRange (double start, double end)
    {
        setParameter (processor.motionStartId, 0.0f);
        setParameter (processor.motionEndId, (float) end);
        setParameter (processor.motionStartId, (float) start);
        gui::pumpMessages();
        ASSERT_EQ (valueOf (processor.motionStartId), start);
        ASSERT_EQ (valueOf (processor.motionEndId), end);
    }
};

TEST_F (TraversalPageTest, KnobsAndSwitchesAreAttachedToTheirParameters)
{
    auto& p = page();

    for (const auto& row : {
             KnobRow{p.fadeTimeKnob, "fadeTime", 2.5, 0.25, " seconds",
                     "Fade time is how long playback will fade in and out for, when starting playback or pausing."},
             KnobRow{p.spreadKnob, "spread", 75.0, 10.0, "",
                     "Spread controls the relative distance between active loopers. The higher the percentage, the more "
                     "the loopers are spread out."},
             KnobRow{p.startKnob, "motionStart", 20.0, 5.0, "%", "Start sets the start position of the loopers' movement."},
             KnobRow{p.endKnob, "motionEnd", 90.0, 80.0, "%", "End sets the end position of the loopers' movement."},
             KnobRow{p.speedKnob, "wowSpeed", 20.0, 80.5, "", "Speed adjusts the rate of change for the random movement."},
             KnobRow{p.timeKnob, "lfoUnsyncedSpeed", 2.5, 30.0, "",
                     "Time adjusts how fast the loopers will cycle through the buffer in seconds."},
             KnobRow{p.syncedTimeKnob, "lfoSyncedSpeed", 4.0, 16.0, "",
                     "Synced time adjusts how fast the loopers will cycle through the buffer in tempo-synced musical "
                     "increments."}})
        expectAttached (row);

    // The expected tooltip is read from the basic panel's movement box, so the two boxes must keep
    // the same wording.
    expectAttached (ComboRow{p.movementComboBox,
                             "motionMode",
                             {"Wander", "Forward", "Backward", "Ping-pong", "Mouse click", "External"},
                             {1, 2, 3, 4, 5, 6},
                             view().basicPanel.movementComboBox.getTooltip()});
    expectAttached (ComboRow{p.timeUnitComboBox,
                             "clockedLfoSpeed",
                             {"Time", "Synced time"},
                             {1, 2},
                             "This changes the units for the linear movement in seconds or tempo-synced musical "
                             "increments."});
}

TEST_F (TraversalPageTest, StartAndEndPushEachOtherApart)
{
    auto& p = page();

    // The positions move in whole percent, so the smallest gap the two can keep is one percent.
    struct Case
    {
        double start, end;
        // Picks the knob that is turned; the other is the one that may be pushed.
        bool moveStart;
        double movedTo;
        double expectedStart, expectedEnd;
    };

    // The turned knob keeps its new value and the other gives way just enough: a start turned from
    // 50 to 70 takes the end from 60 to 71. An end turned to 51 is already one above a start of
    // 50, so the start stays.
    for (const auto& c : {Case{50, 60, true, 50, 50, 60},  // still below the end: nothing is pushed
                          Case{50, 60, true, 70, 70, 71},  // past the end: the end follows
                          Case{30, 60, false, 20, 19, 20}, // the end below the start: the start gives way
                          Case{30, 60, true, 59, 59, 60},  // one step apart is apart enough
                          Case{50, 60, false, 51, 50, 51},
                          Case{10, 50, true, 99, 99, 100}, // to the ends of both ranges
                          Case{50, 60, false, 1, 0, 1}})
    {
        SCOPED_TRACE (juce::String (c.start) + " " + juce::String (c.end) + (c.moveStart ? " start to " : " end to ") + juce::String (c.movedTo));
        setRange (c.start, c.end);

        (c.moveStart ? p.startKnob : p.endKnob).setValue (c.movedTo, juce::sendNotificationSync);
        gui::pumpMessages();

        EXPECT_EQ (p.startKnob.getValue(), c.expectedStart);
        EXPECT_EQ (p.endKnob.getValue(), c.expectedEnd);
        EXPECT_EQ (valueOf (processor.motionStartId), c.expectedStart) << "the parameters follow the knobs";
        EXPECT_EQ (valueOf (processor.motionEndId), c.expectedEnd);
    }
}

// No knob is turned here, yet the same rule has to hold: the parameter just set keeps its value
// and the other one moves.
TEST_F (TraversalPageTest, AHostOrPresetSettingTheStartPastTheEndIsPutRight)
{
    setRange (20, 40);

    setParameter (processor.motionStartId, 80.0f);
    gui::pumpMessages();
    EXPECT_EQ (valueOf (processor.motionStartId), 80.0);
    EXPECT_EQ (valueOf (processor.motionEndId), 81.0);

    // Continues from 80 and 81, so an end of 10 lies below the start and pulls it down to 9.
    setParameter (processor.motionEndId, 10.0f);
    gui::pumpMessages();
    EXPECT_EQ (valueOf (processor.motionStartId), 9.0);
    EXPECT_EQ (valueOf (processor.motionEndId), 10.0);
}

TEST_F (TraversalPageTest, ChoosingSyncedTimeShowsTheSyncedKnob)
{
    auto& p = page();
    // Going by the tooltips, the time units belong to the linear movement and the speed knob to
    // the random one, so the test picks a linear mode first.
    setChoice (processor.motionModeId, "Forward");
    setParameter (processor.clockedLfoSpeedId, 0.0f);
    // Visibility is read after a paint, here and below, whereas the parameter is checked straight
    // after the choice.
    gui::paintPage (p);
    ASSERT_TRUE (p.timeKnob.isVisible());

    p.timeUnitComboBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (processor.clockedLfoSpeedParam->get());

    gui::paintPage (p);
    EXPECT_TRUE (p.syncedTimeKnob.isVisible());
    EXPECT_FALSE (p.timeKnob.isVisible());
    EXPECT_EQ (p.timeUnitComboBox.getText(), "Synced time");
}

TEST_F (TraversalPageTest, SixColumnsWithTheTimeUnitInTheLabelRow)
{
    auto& p = page();

    // A unit switch reaches across the gaps of its column, but stays inside the page.
    gui::expectPlacements ({{p.fadeTimeKnob, {16, 0, 112, 112}}, {p.fadeTimeLabel, {16, 116, 112, 20}}});
    gui::expectPlacements ({{p.spreadKnob, {144, 0, 112, 112}}, {p.spreadLabel, {144, 116, 112, 20}}});
    gui::expectPlacements ({{p.startKnob, {272, 0, 112, 112}}, {p.startLabel, {272, 116, 112, 20}}});
    gui::expectPlacements ({{p.endKnob, {400, 0, 112, 112}}, {p.endLabel, {400, 116, 112, 20}}});
    gui::expectPlacements ({{p.movementComboBox, {528, 0, 112, 112}}, {p.movementLabel, {528, 116, 112, 20}}});
    // Three knobs share the sixth place. The unit box adds a gap of 16 on both sides to the
    // column's 112, which makes 144, from 640 to 784.
    gui::expectPlacements ({{p.speedKnob, {656, 0, 112, 112}}, {p.timeKnob, {656, 0, 112, 112}}, {p.syncedTimeKnob, {656, 0, 112, 112}}, {p.speedLabel, {656, 116, 112, 20}}, {p.timeUnitComboBox, {640, 116, 144, 20}}});

    juce::StringArray texts;

    for (auto* label : gui::labelsOf (p))
        texts.add (label->getText());

    // The order counts too: it is the order in which the labels are found, not that of the
    // columns.
    EXPECT_EQ (texts, juce::StringArray ({"Movement", "Speed", "Fade time", "Start position", "End position", "Spread"}));
}
