/*
 * Checks the recording page against the processor: which parameter each control drives, which
 * controls can be used in which state, and how a layer is named. The tests write the take's phase,
 * the buffer's content, the loading flag and the layers straight into the processor, so no audio
 * has to be recorded. The page takes these up when it paints, which makes gui::paintPage the step
 * between setting a state and reading a control. The layer text is worked out when asked for and
 * needs no paint.
 */
#include "gui/ControlPageTestSupport.h"
#include "support/TakePhases.h"

class BufferPageTest : public ControlPageTest
{
protected:
    RecordingControlPanel& page() { return view().recordingPanel; }

    // Sets the number of layers outright, whatever was there before. The layers are
    // default-constructed, so they serve tests that depend on how many there are and not on what
    // they hold.
    void setLayerCount (int count)
    {
        // The lock covers both the clearing and the refilling, so no other holder of bufferLock
        // can meet a half-filled list.
        const juce::ScopedLock lock (processor.bufferLock);
        processor.layers.clear();

        for (int i = 0; i < count; ++i)
            processor.layers.add (new Buffer());
    }
};

TEST_F (BufferPageTest, KnobsAndSwitchesAreAttachedToTheirParameters)
{
    auto& p = page();

    // As each row ends with the parameter at its last number, the values are chosen to differ
    // within a row. Sidechain and feedback depth use the same pair, 70 and 20, but are separate
    // parameters with a knob each. Layer is set as a fraction, 0.25 and 0.75, and not as a layer
    // number.
    for (const auto& row : {
             KnobRow{p.thresholdKnob, "thresholdVolume", -12.0, -48.0, " db",
                     "Threshold is the volume that your input signal must reach to trigger recording.\nSet this level "
                     "right below the volume of the input you want to record."},
             KnobRow{p.sidechainKnob, "duckingOverdubDepth", 70.0, 20.0, "",
                     "In Sidechain mode, newly recorded audio will overlay and compress any existing audio. The "
                     "compressor ratios range from 1:1 to 1:10."},
             KnobRow{p.feedbackKnob, "fixedFeedbackOverdubDepth", 70.0, 20.0, "",
                     "In Feedback mode, existing audio will be fed back into a new recording at a percentage from 0% "
                     "(no feedback) to 100% (complete feedback), and new audio will be recorded on top."},
             KnobRow{p.bufferSizeKnob, "bufferLengthSeconds", 4.0, 25.0, " seconds",
                     "Size sets the length of the buffer in seconds.\nThis cannot be changed after a recording is made."},
             KnobRow{p.bufferSyncedSizeKnob, "bufferLengthSynced", 3.0, 12.0, "",
                     "Synced size sets the length of the buffer in tempo-synced musical increments.\nThis cannot be "
                     "changed after a recording is made."},
             KnobRow{p.layerKnob, "layer", 0.25, 0.75, "", "Layer determines which recording is used for audio playback."}})
        expectAttached (row);

    // The check selects "File import" and then returns the parameter to 0, so the page is left on
    // "Auto recording".
    expectAttached (ComboRow{p.audioSourceComboBox,
                             "recordingMode",
                             {"Auto recording", "Classic recording", "File import"},
                             {1, 2, 3},
                             "The audio source selector allows you to determine how audio is loaded into the buffer.\n"
                             "Auto recording automatically begins recording when the input passes the threshold.\n"
                             "Classic recording allows you to manually start and stop recording. Audio will be "
                             "overdubbed indefinitely until you stop recording.\nFile import allows you to load or drop "
                             "an audio file into Quillmoss."});
    // Ids and positions disagree here: "Feedback" is first with id 2 and "Sidechain" second with
    // id 1. The parameter follows the position, so selecting by id 1 further down gives value 1,
    // not 0. Reordering the items would change what a stored value means.
    expectAttached (ComboRow{p.overdubTypeComboBox,
                             "overdubbingMode",
                             {"Feedback", "Sidechain", "No overdub"},
                             {2, 1, 3},
                             "This changes if and how overdubbing functions when a new recording is made.\nIn Feedback "
                             "mode, existing audio will be fed back into a new recording.\nIn Sidechain mode, newly "
                             "recorded audio will overlay and compress any existing audio."});
    expectAttached (ComboRow{p.bufferUnitComboBox,
                             "clockedBufferLength",
                             {"Size", "Synced size"},
                             {1, 2},
                             "This changes the units of time for the buffer.\nSize sets the length of the buffer in "
                             "seconds.\nSynced size sets the length in tempo-synced musical increments.\nNeither of these "
                             "modes can be changed after a recording is made."});

    // The item "Sidechain" is the choice "Sustain".
    p.overdubTypeComboBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (processor.overdubbingModeParam->getCurrentChoiceName(), "Sustain");
}

TEST_F (BufferPageTest, ButtonsActOnTheProcessor)
{
    auto& p = page();
    EXPECT_EQ (p.recordButton.getButtonText(), "Record");
    EXPECT_EQ (p.recordButton.getProperties()["paramId"].toString(), "externalRecord");
    EXPECT_EQ (p.recordButton.getTooltip(), "The record button starts and stops recording or overdubbing.");
    // The handler is called without a window or a click, and one call must leave one request on
    // the take.
    p.recordButton.onClick();
    EXPECT_TRUE (processor.take.toggleRequested());

    EXPECT_EQ (p.openFileButton.getButtonText(), "Open file");
    EXPECT_FALSE (p.openFileButton.getProperties().contains ("paramId"));
    // The flag has to be set before the handler runs; with it the handler returns early and no
    // file dialog opens during the test.
    processor.fileLoading = true;
    p.openFileButton.onClick();
    EXPECT_EQ (processor.fileChooser, nullptr);
}

TEST_F (BufferPageTest, TheDepthKnobOfTheOverdubType)
{
    auto& p = page();

    // The four flags are what the page must show after the paint, given the overdub type of this
    // step and the steps before it.
    struct Step
    {
        const char* overdubType;
        bool sidechainVisible, sidechainEnabled, feedbackVisible, feedbackEnabled;
    };

    // "No overdub" keeps whichever knob shows, disabled: before any other choice that is the
    // Sidechain knob.
    for (const auto& step : {Step{"None", true, false, false, false}, Step{"Feedback", false, false, true, true},
                             Step{"None", false, false, true, false}, Step{"Sustain", true, true, false, false},
                             Step{"None", true, false, false, false}})
    {
        SCOPED_TRACE (step.overdubType);
        setChoice (processor.overdubbingModeId, step.overdubType);
        // Every step needs its paint, because the result of "None" depends on the knob already in
        // place: after "Feedback" it keeps the feedback knob, after "Sustain" the sidechain knob.
        // The steps can't be reordered for the same reason.
        gui::paintPage (p);

        EXPECT_EQ (p.sidechainKnob.isVisible(), step.sidechainVisible);
        EXPECT_EQ (p.sidechainKnob.isEnabled(), step.sidechainEnabled);
        EXPECT_EQ (p.feedbackKnob.isVisible(), step.feedbackVisible);
        EXPECT_EQ (p.feedbackKnob.isEnabled(), step.feedbackEnabled);
    }
}

TEST_F (BufferPageTest, WhatCanChangeFollowsTheSourceTheRecordingAndTheContent)
{
    auto& p = page();
    // The first row expects a usable depth knob, which "None" would rule out.
    setChoice (processor.overdubbingModeId, "Feedback");

    // The fields up to layers are the state to set up; the four flags after them are the expected
    // enablement. Here overdub stands for the type box and its depth knob, length for the three
    // buffer length controls, source_ for the audio source box and layer for the layer knob.
    struct Case
    {
        const char* what;
        const char* source;
        RecordingStatus recording;
        BufferContent content;
        bool fileLoading;
        int layers;
        bool overdub, length, source_, layer;
    };

    using R = RecordingStatus;
    using C = BufferContent;

    // Read down the columns, the rows give the rules. Overdub controls are off under "File
    // import". The length can change only while the buffer is empty, nothing records and the
    // source is not "File import". The source is fixed by a loaded or loading file. The layer knob
    // needs at least two recorded layers, no recording in progress and a source other than "File
    // import".
    for (const auto& c : {Case{"empty", "Auto recording", R::notRecording, C::empty, false, 0, true, true, true, false},
                          Case{"first take", "Auto recording", R::recording, C::empty, false, 0, true, false, true, false},
                          Case{"one layer", "Classic recording", R::notRecording, C::recordedLayers, false, 1, true, false, true, false},
                          Case{"two layers", "Classic recording", R::notRecording, C::recordedLayers, false, 2, true, false, true, true},
                          Case{"overdubbing", "Classic recording", R::overdubbing, C::recordedLayers, false, 2, true, false, true, false},
                          Case{"file import, nothing loaded", "File import", R::notRecording, C::empty, false, 0, false, false, true, false},
                          Case{"file loaded", "File import", R::notRecording, C::loadedFile, false, 1, false, false, false, false},
                          Case{"file loading", "Auto recording", R::notRecording, C::empty, true, 0, true, true, false, false},
                          Case{"layers kept from recording, now file import", "File import", R::notRecording, C::recordedLayers, false, 3, false, false, true, false}})
    {
        SCOPED_TRACE (c.what);
        setChoice (processor.recordingModeId, c.source);
        // The source's own overdub type arrives through the worker, before the page shows it.
        waitForWorker();
        // Each pass sets every input again, so a row can't inherit one: the row after
        // "overdubbing" has to go back to notRecording by itself.
        putTakeIn (processor, c.recording);
        processor.bufferContent = c.content;
        processor.fileLoading = c.fileLoading;
        // Must come before the paint, since the layer knob depends on the count: "one layer" and
        // "two layers" differ in nothing else, and only the second leaves something to choose.
        setLayerCount (c.layers);
        gui::paintPage (p);

        EXPECT_EQ (p.overdubTypeComboBox.isEnabled(), c.overdub);
        // Classic recording's Sustain shows the sidechain knob in the feedback knob's place.
        const auto& depthKnob = p.sidechainKnob.isVisible() ? p.sidechainKnob : p.feedbackKnob;
        EXPECT_EQ (depthKnob.isEnabled(), c.overdub);
        // Both length knobs are checked though only one is in view, so that changing the unit
        // can't bring up a knob in the wrong state.
        EXPECT_EQ (p.bufferSizeKnob.isEnabled(), c.length);
        EXPECT_EQ (p.bufferSyncedSizeKnob.isEnabled(), c.length);
        EXPECT_EQ (p.bufferUnitComboBox.isEnabled(), c.length);
        EXPECT_EQ (p.audioSourceComboBox.isEnabled(), c.source_);
        EXPECT_EQ (p.layerKnob.isEnabled(), c.layer);
    }

    // Takes the blank layers out again before the fixture closes the editor.
    setLayerCount (0);
}

TEST_F (BufferPageTest, BufferLengthShowsTheKnobOfItsUnit)
{
    auto& p = page();

    // The unit box stands where other columns have a label, so its text has to change together
    // with the knob.
    for (auto synced : {true, false})
    {
        setParameter (processor.clockedBufferLengthId, synced ? 1.0f : 0.0f);
        gui::paintPage (p);
        EXPECT_EQ (p.bufferSyncedSizeKnob.isVisible(), synced);
        EXPECT_EQ (p.bufferSizeKnob.isVisible(), !synced);
        EXPECT_EQ (p.bufferUnitComboBox.getText(), synced ? "Synced size" : "Size");
    }
}

TEST_F (BufferPageTest, LayerTextsCountFromTheOldest)
{
    auto& knob = page().layerKnob;

    // The value runs from 0 for the oldest to 1 for the newest. The expected number is the count
    // less the rounded distance from the newest: with 5 layers at 0.5 the distance is 0.5 * 4 = 2,
    // giving 3; with 4 layers it is 0.5 * 3 = 1.5, rounded to 2, giving 2. A single layer counts
    // as the newest at any value, even 0.
    struct Case
    {
        int layers;
        double value;
        const char* text;
    };

    // Halfway between two layers goes to the even distance from the newest: 0.5 to 0, 1.5 to 2.
    for (const auto& c : {Case{0, 1.0, "No layers recorded"}, Case{1, 0.0, "Layer: 1 (Newest)"},
                          Case{5, 1.0, "Layer: 5 (Newest)"}, Case{5, 0.0, "Layer: 1 (Oldest)"}, Case{5, 0.5, "Layer: 3"},
                          Case{2, 0.75, "Layer: 2 (Newest)"}, Case{2, 0.5, "Layer: 2 (Newest)"}, Case{4, 0.5, "Layer: 2"},
                          Case{2, 0.25, "Layer: 1 (Oldest)"}})
    {
        // The text uses the number of layers at the moment of the call, so the count is set first.
        setLayerCount (c.layers);
        EXPECT_EQ (knob.getTextFromValue (c.value), c.text) << c.layers << " layers at " << c.value;
    }

    // The dial writes the layer the processor plays.
    EXPECT_EQ (LayersDialKnobLookAndFeel::getValueText (0, 0), "None");
    // The arguments are the number of layers and the distance from the newest, so 5 and 4 give
    // layer 5 - 4 = 1. Without layers the dial shows a word, as a plain subtraction would give 0.
    EXPECT_EQ (LayersDialKnobLookAndFeel::getValueText (5, 0), "5");
    EXPECT_EQ (LayersDialKnobLookAndFeel::getValueText (5, 4), "1");
    EXPECT_EQ (LayersDialKnobLookAndFeel::getValueText (1, 0), "1");
    setLayerCount (0);
}

TEST_F (BufferPageTest, FiveColumnsWithTheAudioSourceAcrossTwo)
{
    auto& p = page();

    // The source box spans two columns and the gap between them, 2 * 112 + 16 = 240, so the next
    // column starts at 16 + 240 + 16 = 272.
    gui::expectPlacements ({{p.audioSourceComboBox, {16, 0, 240, 112}}, {p.audioSourceLabel, {16, 116, 240, 20}}});
    gui::expectPlacements ({{p.thresholdKnob, {272, 0, 112, 112}}, {p.recordButton, {272, 0, 112, 112}}, {p.openFileButton, {272, 0, 112, 112}}, {p.thresholdLabel, {272, 116, 112, 20}}, {p.recordLabel, {272, 116, 112, 20}}, {p.openFileLabel, {272, 116, 112, 20}}});
    // The unit box takes the label's row but is wider than its column: 144 against 112, starting
    // 12 pixels left of the knob. The overdub type box is placed the same way under its knob.
    gui::expectPlacements ({{p.bufferSizeKnob, {400, 0, 112, 112}}, {p.bufferSyncedSizeKnob, {400, 0, 112, 112}}, {p.bufferUnitComboBox, {388, 116, 144, 20}}});
    gui::expectPlacements ({{p.sidechainKnob, {528, 0, 112, 112}}, {p.feedbackKnob, {528, 0, 112, 112}}, {p.overdubTypeComboBox, {516, 116, 144, 20}}});
    gui::expectPlacements ({{p.layerKnob, {656, 0, 112, 112}}, {p.layerLabel, {656, 116, 112, 20}}});
}
