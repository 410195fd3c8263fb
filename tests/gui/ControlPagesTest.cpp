/*
 * Sets a parameter or a window size, then reads back from the open editor which controls the pages
 * show, how large their labels are and which knobs pop up a value. The pages settle their
 * controls' visibility when they paint, so a check of visibility comes after a paint, not straight
 * after the parameter change. Cases run in sequence on one editor, and each starts from the state
 * the one before it left.
 */
#include "gui/ControlPageTestSupport.h"

// Rules and layout that more than one page shares.

using Page = ResizableComponent::ControlPage;

TEST_F (ControlPageTest, TheRecordingControlFollowsTheAudioSourceOnBothPages)
{
    auto& basic = view().basicPanel;
    auto& buffer = view().recordingPanel;

    struct Column
    {
        const char* name;
        ControlPanel& page;
        // Plain component references let knobs, labels and buttons stand in one row of the table.
        // They point into the open editor, so a row is valid only as long as that editor lives.
        juce::Component &threshold, &thresholdLabel, &record, &recordLabel, &openFile, &openFileLabel;
    };

    const Column columns[] = {{"basic page", basic, basic.thresholdKnob, basic.thresholdLabel, basic.recordButton, basic.recordLabel,
                               basic.openFileButton, basic.openFileLabel},
                              {"Buffer page", buffer, buffer.thresholdKnob, buffer.thresholdLabel, buffer.recordButton, buffer.recordLabel,
                               buffer.openFileButton, buffer.openFileLabel}};

    struct Case
    {
        const char* source;
        bool threshold, record, openFile;
    };

    // The first source comes round again at the end, so a page that hides the record button for
    // the other two sources but fails to bring it back is caught.
    for (const auto& c : {Case{"Classic recording", false, true, false}, Case{"File import", false, false, true},
                          Case{"Auto recording", true, false, false}, Case{"Classic recording", false, true, false}})
    {
        setChoice (processor.recordingModeId, c.source);

        for (const auto& column : columns)
        {
            SCOPED_TRACE (juce::String (c.source) + " on " + column.name);
            // Both pages follow the same parameter, but each has controls of its own and must be
            // painted itself before its visibility is read.
            gui::paintPage (column.page);

            EXPECT_EQ (column.threshold.isVisible(), c.threshold);
            EXPECT_EQ (column.thresholdLabel.isVisible(), c.threshold);
            EXPECT_EQ (column.record.isVisible(), c.record);
            EXPECT_EQ (column.recordLabel.isVisible(), c.record);
            EXPECT_EQ (column.openFile.isVisible(), c.openFile);
            EXPECT_EQ (column.openFileLabel.isVisible(), c.openFile);
        }
    }
}

TEST_F (ControlPageTest, TheMovementColumnFollowsTheMovementTypeAndTimeUnitOnBothPages)
{
    auto& basic = view().basicPanel;
    auto& traversal = view().motionPanel;

    struct Column
    {
        const char* name;
        ControlPanel& page;
        // The caption over the time knobs is a label on the basic page and the unit's combo box on
        // the Traversal page, hence the common base type.
        juce::Component &speed, &speedLabel, &time, &syncedTime, &timeCaption;
    };

    const Column columns[] = {{"basic page", basic, basic.speedKnob, basic.speedLabel, basic.timeKnob, basic.syncedTimeKnob, basic.timeLabel},
                              {"Traversal page", traversal, traversal.speedKnob, traversal.speedLabel, traversal.timeKnob,
                               traversal.syncedTimeKnob, traversal.timeUnitComboBox}};

    struct Case
    {
        const char* movement;
        bool synced;
        bool speedShown, speedEnabled, timeShown, syncedTimeShown;
    };

    // Speed and time share one place: no case shows both. The synced flag chooses between the two
    // time knobs for Forward, Backward and Ping-pong, and changes nothing while speed shows.
    // "Mouse click" with synced on, for example, gives a visible but disabled speed knob and no
    // time knob at all.
    for (const auto& c : {Case{"Wander", false, true, true, false, false}, Case{"Mouse click", true, true, false, false, false},
                          Case{"External", false, true, false, false, false}, Case{"Forward", false, false, false, true, false},
                          Case{"Backward", true, false, false, false, true}, Case{"Ping-pong", true, false, false, false, true},
                          Case{"Wander", true, true, true, false, false}})
    {
        setChoice (processor.motionModeId, c.movement);
        setParameter (processor.clockedLfoSpeedId, c.synced ? 1.0f : 0.0f);

        for (const auto& column : columns)
        {
            SCOPED_TRACE (juce::String (c.movement) + (c.synced ? " synced on " : " on ") + column.name);
            gui::paintPage (column.page);

            EXPECT_EQ (column.speed.isVisible(), c.speedShown);
            EXPECT_EQ (column.speedLabel.isVisible(), c.speedShown);

            // For a hidden knob the table's enabled flag is only a filler, so it is not compared.
            if (c.speedShown)
                EXPECT_EQ (column.speed.isEnabled(), c.speedEnabled);

            EXPECT_EQ (column.time.isVisible(), c.timeShown);
            EXPECT_EQ (column.syncedTime.isVisible(), c.syncedTimeShown);
            EXPECT_EQ (column.timeCaption.isVisible(), !c.speedShown);
        }
    }
}

TEST_F (ControlPageTest, AtTheSmallestStepLabelsGrowAndNothingMoves)
{
    std::vector<ControlPanel*> pages{&view().basicPanel, &view().recordingPanel, &view().playbackPanel, &view().motionPanel};

    // Bounds are relative to the page and listed in child order, hidden children included, so a
    // control that moves, appears or vanishes makes two lists differ.
    auto layout = [&]
    {
        std::vector<juce::Rectangle<int>> bounds;

        for (auto* page : pages)
            for (auto* child : page->getChildren())
                bounds.push_back (child->getBounds());

        return bounds;
    };

    const auto normal = layout();

    // The small step is entered twice and left towards two different sizes, so both the switch to
    // compact mode and the way back are covered.
    for (const auto& step : {std::pair{392, true}, std::pair{1176, false}, std::pair{392, true}, std::pair{784, false}})
    {
        SCOPED_TRACE (step.first);
        // Multiplying before dividing keeps the integer arithmetic exact: 392 gives 290 and 1176
        // gives 870, whereas 580 / 784 on its own would be 0.
        editor->setSize (step.first, step.first * 580 / 784);
        const auto height = step.second ? 24.0f : 20.0f;

        for (auto* page : pages)
        {
            EXPECT_EQ (page->compactMode, step.second);

            for (auto* label : gui::labelsOf (*page))
                EXPECT_FLOAT_EQ (label->getFont().getHeight(), height) << label->getText();
        }

        // The unit switches take the same font as the labels.
        EXPECT_FLOAT_EQ (view().playbackPanel.labelComboBoxLookAndFeel.comboFont.getHeight(), height);
        EXPECT_FLOAT_EQ (view().motionPanel.labelComboBoxLookAndFeel.comboFont.getHeight(), height);
        EXPECT_EQ (layout(), normal);
    }
}

TEST_F (ControlPageTest, OnlySomeKnobsShowTheirValueWhileDragged)
{
    showInWindow();
    auto& v = view();

    // Auto recording makes the threshold knobs visible, and Wander makes the speed knob both
    // visible and enabled. With other choices the mouse would have nothing to drag there.
    setChoice (processor.recordingModeId, "Auto recording");
    setChoice (processor.motionModeId, "Wander");

    struct Case
    {
        Page page;
        StandardKnob& knob;
        bool popup;
    };

    // The basic page's knobs write no value of their own; the dials do, and only the threshold,
    // which draws the input level, shows its value on the Buffer page.
    for (const auto& c : {Case{Page::basic, v.basicPanel.thresholdKnob, true}, Case{Page::basic, v.basicPanel.holdTimeKnob, true},
                          Case{Page::basic, v.basicPanel.speedKnob, true}, Case{Page::buffer, v.recordingPanel.thresholdKnob, true},
                          Case{Page::buffer, v.recordingPanel.layerKnob, false}, Case{Page::loopers, v.playbackPanel.amountKnob, false},
                          Case{Page::traversal, v.motionPanel.startKnob, false}})
    {
        // The parameter's id tells the knobs apart in a failure message, though not the two
        // threshold knobs' pages.
        SCOPED_TRACE (c.knob.getProperties()["paramId"].toString());

        if (v.openPage != c.page)
            v.showControlPanel (c.page);

        // Its paint hides the controls that share the knob's place.
        gui::paintPage (*c.knob.getParentComponent());
        const auto centre = c.knob.getLocalBounds().getCentre();

        window->moveMouseTo (c.knob, centre);
        EXPECT_EQ (c.knob.getCurrentPopupDisplay(), nullptr) << "hovering shows nothing";

        window->pressMouse (c.knob, centre);
        // A second press with the button still down acts as a drag, here 10 pixels upwards, which
        // is what brings up the popup.
        window->pressMouse (c.knob, centre.translated (0, -10));
        EXPECT_EQ (c.knob.getCurrentPopupDisplay() != nullptr, c.popup);

        // The popup has to be a child of the knob's own page. Knobs that show none skip this
        // check.
        if (auto* popup = c.knob.getCurrentPopupDisplay())
            EXPECT_EQ (popup->getParentComponent(), c.knob.getParentComponent());

        // Letting go and leaving the window ends the drag, so the next knob's hover check does not
        // start with a button held.
        window->releaseMouse (c.knob, centre.translated (0, -10));
        window->moveMouseOutside();
    }
}
