/*
 * Drives the basic page of an open editor and compares what its controls show and do with the
 * processor behind them. The inherited SetUp opens the editor before each test, so page() has a
 * view to reach into. Control states follow the processor when the page paints, so a test changes
 * a parameter or a take phase, calls gui::paintPage and only then reads visibility or enablement.
 * Attachments, button handlers and value texts answer at once and are asked directly. The last two
 * tests pin the page's own drawing and its layout in pixels.
 */
#include "gui/ControlPageTestSupport.h"
#include "support/TakePhases.h"

namespace
{
// expectAttached looks for exactly this text in three places: on the combo box, on the label
// inside it and in savedTooltip. A change of wording on the page has to be repeated here.
const juce::String movementHelp =
    "Movement controls how the loopers' positions will change over time (i.e., how the loopers move around the "
    "buffer).\nIn Wander mode, the loopers will randomly move forward and backward.\nIn Forward mode, the loopers "
    "will move forward linearly.\nIn Backward mode, the loopers will move backward linearly.\nIn Ping-pong mode, the "
    "loopers will move forward and backward linearly.\nIn Mouse click mode, the loopers will be controlled by clicking "
    "the visualizer.\nIn External mode, the loopers will be modulated or automated via the \"EXTERNAL MOTION\" "
    "parameter.";
} // namespace

class BasicPageTest : public ControlPageTest
{
protected:
    // The reference points into the open editor's view, so it must not be kept beyond the editor.
    BasicControlPanel& page() { return view().basicPanel; }
};

TEST_F (BasicPageTest, KnobsAndMovementAreAttachedToTheirParameters)
{
    auto& p = page();

    // The two numbers in a row are the value the knob is turned to and the value the parameter is
    // then given. They must differ, or the second check would pass on what the first left behind:
    // the threshold goes to -12 by the knob and to -48 by the parameter.
    for (const auto& row : {
             KnobRow{p.thresholdKnob, "thresholdVolume", -12.0, -48.0, " db",
                     "Threshold is the volume that your input signal must reach to trigger recording.\nSet this level "
                     "right below the volume of the input you want to record."},
             KnobRow{p.holdTimeKnob, "holdTime", 5.5, 12.25, " seconds",
                     "Hold time is how long playback will occur until pausing automatically. Sound will fade out as "
                     "determined by the Fade Time control in the Traversal section. At maximum value, playback will be "
                     "held indefinitely."},
             KnobRow{p.sizeKnob, "looperSize", 25.0, 64.0, "", "Size sets the length of the loopers in seconds."},
             KnobRow{p.syncedSizeKnob, "looperSizeSynced", 3.0, 11.0, "",
                     "Size sets the length of the loopers in tempo-synced musical increments."},
             KnobRow{p.blurKnob, "crossfadeAmount", 60.0, 5.0, "%",
                     "Blur sets the amount of crossfading between loops from 0% to 50%. Above 50%, a reverb of "
                     "increasing size and depth is introduced."},
             KnobRow{p.speedKnob, "wowSpeed", 20.0, 80.5, "%", "Speed adjusts the rate of change for the random movement."},
             KnobRow{p.timeKnob, "lfoUnsyncedSpeed", 2.5, 30.0, " seconds",
                     "Time adjusts how fast the loopers will cycle through the buffer in seconds."},
             KnobRow{p.syncedTimeKnob, "lfoSyncedSpeed", 4.0, 16.0, "",
                     "Synced time adjusts how fast the loopers will cycle through the buffer in tempo-synced musical "
                     "increments."}})
        expectAttached (row);

    // The item's position, not its id, is the parameter's value: choosing "External", id 6 at
    // position 5, must write 5, and writing 0 must bring back "Wander".
    expectAttached (ComboRow{p.movementComboBox,
                             "motionMode",
                             {"Wander", "Forward", "Backward", "Ping-pong", "Mouse click", "External"},
                             {1, 2, 3, 4, 5, 6},
                             movementHelp});
}

TEST_F (BasicPageTest, RecordButtonRaisesOneRequestAndWaitsForAnOverdubToFinish)
{
    auto& p = page();
    // The clicks below go through the test window, so the editor has to be in one first. Classic
    // recording is chosen because the threshold knob, this button and the file button share one
    // place, and the paint brings the right one forward.
    showInWindow();
    setChoice (processor.recordingModeId, "Classic recording");
    gui::paintPage (p);

    EXPECT_EQ (p.recordButton.getTooltip(), "The record button starts and stops recording or overdubbing.");
    EXPECT_EQ (p.recordButton.getProperties()["paramId"].toString(), "externalRecord");
    // The button names externalRecord so that the host can find the parameter under it, although a
    // click raises a request on the take and leaves the parameter as it was.
    EXPECT_EQ (editor->getControlParameterIndex (p.recordButton), processor.getParameters().indexOf (processor.externalRecordParam));
    EXPECT_TRUE (p.recordButton.getButtonText().isEmpty());

    // Two clicks before an audio block serves them leave one request, and the host's trigger
    // is not touched.
    window->click (p.recordButton);
    window->click (p.recordButton);
    EXPECT_TRUE (processor.take.toggleRequested());
    EXPECT_FALSE (processor.externalRecordParam->get());

    // Takes the request the clicks raised. Left pending, it would make the later check for no
    // request fail even though the disabled button had ignored its click.
    processor.take.takeRequest();
    // While a take is stopping the button stays in view but is disabled, so a click in that phase
    // is dropped and not kept for later.
    putTakeIn (processor, Take::Phase::stopping);
    gui::paintPage (p);
    EXPECT_TRUE (p.recordButton.isVisible());
    EXPECT_FALSE (p.recordButton.isEnabled());
    window->click (p.recordButton);
    EXPECT_FALSE (processor.take.toggleRequested());

    // Back in idle the button recovers at the next paint; changing the phase alone does not update
    // it.
    putTakeIn (processor, Take::Phase::idle);
    gui::paintPage (p);
    EXPECT_TRUE (p.recordButton.isEnabled());
}

TEST_F (BasicPageTest, OpenFileButtonAsksForAFileUnlessOneIsLoading)
{
    auto& button = page().openFileButton;
    EXPECT_EQ (button.getButtonText(), "Open file");
    EXPECT_FALSE (button.getProperties().contains ("paramId"));
    EXPECT_EQ (button.getTooltip(), "The open file button allows you to load an audio file.\nAlternatively, you can drag "
                                    "and drop an audio file into the interface.");

    // Calling onClick directly passes over whether the button is visible or enabled, so this shows
    // that the handler itself turns the request down while a file is loading.
    processor.fileLoading = true;
    button.onClick();
    EXPECT_EQ (processor.fileChooser, nullptr);

    processor.fileLoading = false;
    button.onClick();
    // An ASSERT, because the next line dereferences the chooser. Its results are empty as nobody
    // has picked a file.
    ASSERT_NE (processor.fileChooser, nullptr);
    EXPECT_EQ (processor.fileChooser->getResults().size(), 0);
    // Dropping the chooser ends the request without an answer. Pumping afterwards lets messages
    // still queued run while the editor and the processor exist.
    processor.fileChooser.reset();
    gui::pumpMessages();
}

TEST_F (BasicPageTest, SizeKnobShowsEitherUnitUnderOneLabel)
{
    auto& p = page();

    // Synced comes first and seconds second, so the page has to switch back as well. The two knobs
    // swap while the one label stays.
    for (auto synced : {true, false})
    {
        setParameter (processor.clockedLooperSizeId, synced ? 1.0f : 0.0f);
        gui::paintPage (p);
        EXPECT_EQ (p.syncedSizeKnob.isVisible(), synced);
        EXPECT_EQ (p.sizeKnob.isVisible(), !synced);
        EXPECT_TRUE (p.sizeLabel.isVisible());
        EXPECT_EQ (p.sizeLabel.getText(), "Size");
    }
}

// The knob's value is a percentage and the text depends on the layer's length. The last check asks
// for 0.0001 % of 480000 samples, which is 0.48 of a sample, and expects the percentage in place
// of a time.
TEST_F (BasicPageTest, SizeTextIsAShareUntilThereIsALayerThenTheLoopersSeconds)
{
    auto& knob = page().sizeKnob;

    // Nothing recorded: the knob's own value as a percentage.
    processor.bufferLengthSamples = 0;
    EXPECT_EQ (knob.getTextFromValue (10.0), "10%");
    EXPECT_EQ (knob.getTextFromValue (12.5), "12.5%");

    // A ten-second layer: the looper lasts the share of it the value asks for.
    processor.bufferLengthSamples = 480000;
    // 480000 samples at 48000 a second make 10 seconds, so 10 % reads 1.00 and 12.5 % reads 1.25
    // seconds. Both fields are needed, as a length in samples alone gives no time.
    processor.currentSampleRate = 48000.0;
    setParameter (processor.looperSizeId, 10.0f);
    EXPECT_EQ (knob.getTextFromValue (10.0), "1.00 seconds");
    EXPECT_EQ (knob.getTextFromValue (12.5), "1.25 seconds");

    // A knob refreshes its pop-up before its attachment hands a new value to the parameter: the
    // text for 20 % is asked for while the parameter still holds 10 %, and must not lag behind.
    ASSERT_NEAR (processor.looperSizeValue->load(), 10.0f, 1.0e-4f);
    EXPECT_EQ (knob.getTextFromValue (20.0), "2.00 seconds");

    // Too short to count in seconds: the percentage again.
    EXPECT_EQ (knob.getTextFromValue (0.0001), "0.0001%");
}

TEST_F (BasicPageTest, SeparatorsStandBetweenTheColumnGroups)
{
    auto& p = page();
    // Calls the page's own paint and not that of its children, so the knobs and labels leave no
    // pixels here and whatever is visible was drawn by the page.
    const auto image = gui::render (p.getWidth(), p.getHeight(), [&] (juce::Graphics& g)
                                    { p.paint (g); });
    const auto cream = ColourPalette().cream;

    // Each line stands in the middle of a 16-pixel gap: the second column ends at 256 and the
    // third starts at 272, which gives 264; the fourth ends at 512 and the fifth starts at 528,
    // which gives 520.
    for (auto x : {264, 520})
    {
        EXPECT_TRUE (gui::pixelIs (image, x, 0, cream));
        EXPECT_TRUE (gui::pixelIs (image, x, 111, cream));
        EXPECT_EQ (image.getPixelAt (x, 112).getAlpha(), 0) << "no further than the knobs";
        EXPECT_EQ (image.getPixelAt (x + 1, 50).getAlpha(), 0) << "one pixel wide";
        EXPECT_EQ (image.getPixelAt (x - 1, 50).getAlpha(), 0);
    }

    // Two lines, one pixel wide and 112 high, make 224 pixels. A stray mark anywhere else raises
    // the count.
    EXPECT_EQ (gui::countVisiblePixels (image, image.getBounds()), 2 * 112) << "the page draws nothing else";
}

TEST_F (BasicPageTest, SixColumnsWithTheirLabelsBelow)
{
    auto& p = page();

    // Columns are 112 wide with gaps of 16, so they start every 128 pixels, from 16 to 16 + 5 *
    // 128 = 656. Labels start 4 pixels below the knobs. Controls that take turns in a column have
    // equal bounds, so switching between them moves nothing.
    gui::expectPlacements ({{p.thresholdKnob, {16, 0, 112, 112}}, {p.recordButton, {16, 0, 112, 112}}, {p.openFileButton, {16, 0, 112, 112}}, {p.thresholdLabel, {16, 116, 112, 20}}, {p.recordLabel, {16, 116, 112, 20}}, {p.openFileLabel, {16, 116, 112, 20}}});
    gui::expectPlacements ({{p.holdTimeKnob, {144, 0, 112, 112}}, {p.holdTimeLabel, {144, 116, 112, 20}}});
    gui::expectPlacements ({{p.sizeKnob, {272, 0, 112, 112}}, {p.syncedSizeKnob, {272, 0, 112, 112}}, {p.sizeLabel, {272, 116, 112, 20}}});
    gui::expectPlacements ({{p.blurKnob, {400, 0, 112, 112}}, {p.blurLabel, {400, 116, 112, 20}}});
    gui::expectPlacements ({{p.movementComboBox, {528, 0, 112, 112}}, {p.movementLabel, {528, 116, 112, 20}}});
    gui::expectPlacements ({{p.speedKnob, {656, 0, 112, 112}}, {p.timeKnob, {656, 0, 112, 112}}, {p.syncedTimeKnob, {656, 0, 112, 112}}, {p.speedLabel, {656, 116, 112, 20}}, {p.timeLabel, {656, 116, 112, 20}}});

    const juce::StringArray texts{"Threshold", "Record", "Import file", "Hold time", "Size", "Blur", "Movement", "Speed", "Time"};

    // Hidden labels are included, so "Threshold", "Record" and "Import file" are all met here
    // although they share one place.
    for (auto* label : gui::labelsOf (p))
    {
        EXPECT_TRUE (texts.contains (label->getText())) << label->getText();
        EXPECT_EQ (label->findColour (juce::Label::textColourId), ColourPalette().cream);
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
    }

    // The loop finds texts that do not belong; the count of nine finds a label that was added or
    // left out.
    EXPECT_EQ (gui::labelsOf (p).size(), (size_t) texts.size());
}
