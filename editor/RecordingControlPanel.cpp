/*
 * Ties the recording knobs, selectors and buttons to the processor's parameters, and keeps what is
 * shown and enabled in step with the processor's state. Several controls share one place, for
 * example a knob in seconds and one in synced lengths, and only one of them is meant to be seen at
 * a time. The choice is not made by listeners: paint() draws nothing itself but reads modes,
 * recording status and buffer content and sets the controls to match. The panel therefore follows
 * a change of state at its next repaint.
 */
#include "editor/RecordingControlPanel.h"

#include "plugin/PluginProcessor.h"

#include <cmath>

RecordingControlPanel::RecordingControlPanel (QuillMossAudioProcessor& p, juce::AudioProcessorValueTreeState& state,
                                              juce::TooltipWindow* tooltips)
    : ControlPanel (p, state, tooltips)
    , thresholdKnobLookAndFeel (p)
    , recordingButtonLookAndFeel (p)
    , layersDialLookAndFeel (p)
{
    // Only the threshold shows its value while dragged: the dials write theirs themselves.
    thresholdAttachment = setUpKnob (thresholdKnob, thresholdKnobLookAndFeel, ValuePopup::whileDragging, " db",
                                     p.thresholdVolumeId, ControlTooltips::threshold);
    setUpLabel (thresholdLabel, "Threshold");

    setUpRecordButton (recordButton, recordingButtonLookAndFeel, "Record");
    // Record, import and threshold occupy the same column. The threshold knob is the one visible
    // at first, until paint() hands all three to showAudioSourceControl().
    recordButton.setVisible (false);
    setUpLabel (recordLabel, "Record");

    setUpOpenFileButton (openFileButton, openFileButtonLookAndFeel);
    openFileButton.setVisible (false);
    setUpLabel (openFileLabel, "Import file");

    // Item ids start at 1 because a JUCE combo box uses 0 for "nothing selected".
    audioSourceAttachment = setUpComboBox (audioSourceComboBox, comboBoxLookAndFeel,
                                           {p.autoRecordingText, p.classicRecordingText, p.fileImportText}, {1, 2, 3},
                                           p.recordingModeId,
                                           "The audio source selector allows you to determine how audio is loaded into "
                                           "the buffer.\nAuto recording automatically begins recording when the input "
                                           "passes the threshold.\nClassic recording allows you to manually start and "
                                           "stop recording. Audio will be overdubbed indefinitely until you stop "
                                           "recording.\nFile import allows you to load or drop an audio file into "
                                           "Quillmoss.");
    setUpLabel (audioSourceLabel, "Audio source");

    constexpr auto popup = ValuePopup::never;

    sidechainAttachment = setUpKnob (sidechainKnob, percentDialLookAndFeel, popup, {}, p.duckingOverdubDepthId,
                                     "In Sidechain mode, newly recorded audio will overlay and compress any existing "
                                     "audio. The compressor ratios range from 1:1 to 1:10.");
    feedbackAttachment = setUpKnob (feedbackKnob, percentDialLookAndFeel, popup, {}, p.fixedFeedbackOverdubDepthId,
                                    "In Feedback mode, existing audio will be fed back into a new recording at a "
                                    "percentage from 0% (no feedback) to 100% (complete feedback), and new audio will "
                                    "be recorded on top.");
    // Both depth knobs have the same bounds, so one must start hidden. It matters beyond the first
    // repaint: in "No overdub" mode paint() leaves their visibility alone, so a panel that starts
    // in that mode keeps showing the sidechain knob.
    feedbackKnob.setVisible (false);
    // The items stand in the parameter's choice order, "Sidechain" being the choice "Sustain".
    overdubTypeAttachment = setUpComboBox (overdubTypeComboBox, labelComboBoxLookAndFeel,
                                           {"Feedback", "Sidechain", "No overdub"}, {2, 1, 3}, p.overdubbingModeId,
                                           "This changes if and how overdubbing functions when a new recording is "
                                           "made.\nIn Feedback mode, existing audio will be fed back into a new "
                                           "recording.\nIn Sidechain mode, newly recorded audio will overlay and "
                                           "compress any existing audio.");

    bufferSizeAttachment = setUpKnob (bufferSizeKnob, secondsDialLookAndFeel, popup, " seconds", p.bufferLengthSecondsId,
                                      "Size sets the length of the buffer in seconds.\nThis cannot be changed after a "
                                      "recording is made.");
    bufferSyncedSizeAttachment = setUpKnob (bufferSyncedSizeKnob, textDialLookAndFeel, popup, {}, p.bufferLengthSyncedId,
                                            "Synced size sets the length of the buffer in tempo-synced musical "
                                            "increments.\nThis cannot be changed after a recording is made.");
    // Hidden only until the first paint(), which sets the visibility of both length knobs from the
    // parameter.
    bufferSyncedSizeKnob.setVisible (false);
    bufferUnitAttachment = setUpComboBox (bufferUnitComboBox, labelComboBoxLookAndFeel, {"Size", "Synced size"}, {1, 2},
                                          p.clockedBufferLengthId,
                                          "This changes the units of time for the buffer.\nSize sets the length of the "
                                          "buffer in seconds.\nSynced size sets the length in tempo-synced musical "
                                          "increments.\nNeither of these modes can be changed after a recording is "
                                          "made.");

    layerAttachment = setUpKnob (layerKnob, layersDialLookAndFeel, popup, {}, p.layerId,
                                 "Layer determines which recording is used for audio playback.");
    // After the attachment, which installs a text function of its own.
    layerKnob.textFromValueFunction = [this] (double value)
    { return getLayerText (value); };
    setUpLabel (layerLabel, "Layer");
}

RecordingControlPanel::~RecordingControlPanel()
{
    // A component must not keep pointing to a look-and-feel that has been destroyed. Detaching
    // here makes the order in which the members are destroyed irrelevant.
    for (auto* knob : {&thresholdKnob, &sidechainKnob, &feedbackKnob, &bufferSizeKnob, &bufferSyncedSizeKnob, &layerKnob})
        knob->setLookAndFeel (nullptr);

    recordButton.setLookAndFeel (nullptr);
    openFileButton.setLookAndFeel (nullptr);

    for (auto* comboBox : {&audioSourceComboBox, &overdubTypeComboBox, &bufferUnitComboBox})
        comboBox->setLookAndFeel (nullptr);
}

juce::String RecordingControlPanel::getLayerText (double value) const
{
    // Only the size is read, without the buffer lock: the next repaint corrects a stale count.
    const auto count = processor.layers.size();

    if (count == 0)
        return "No layers recorded";

    // As the processor picks the layer from the same value: halves go to the even neighbour.
    const auto fromNewest = juce::jlimit (0, count - 1, (int) std::nearbyint ((float) (count - 1) * (1.0f - (float) value)));
    // Value 1 is the newest layer and 0 the oldest, while the number shown counts up from the
    // oldest. With 5 layers and a value of 0.75, 4 * 0.25 gives 1 step back from the newest, so
    // "Layer: 4". With 4 layers and 0.5, the 1.5 steps round to 2, so "Layer: 2".
    const auto number = count - fromNewest;
    auto text = "Layer: " + juce::String (number);

    // Newest is tested first, so a single layer, which is both, reads "Layer: 1 (Newest)".
    if (fromNewest == 0)
        text << " (Newest)";
    else if (number == 1)
        text << " (Oldest)";

    return text;
}

void RecordingControlPanel::paint (juce::Graphics&)
{
    auto& p = processor;

    showAudioSourceControl (thresholdKnob, thresholdLabel, recordButton, recordLabel, openFileButton, openFileLabel);
    // While a take is still stopping, another press is not accepted.
    recordButton.setEnabled (!p.take.stopping());

    // "No overdub" leaves whichever depth knob shows, disabled.
    if (choiceIs (*p.overdubbingModeParam, p.noOverdubText))
    {
        sidechainKnob.setEnabled (false);
        feedbackKnob.setEnabled (false);
    }
    else
    {
        // The knob of the current mode is both visible and enabled, the other neither. The steps
        // below can only take the enabling away again.
        const bool sidechain = choiceIs (*p.overdubbingModeParam, p.sustainText);
        sidechainKnob.setVisible (sidechain);
        sidechainKnob.setEnabled (sidechain);
        feedbackKnob.setVisible (!sidechain);
        feedbackKnob.setEnabled (!sidechain);
    }

    // An imported file is not overdubbed.
    const bool fileImport = choiceIs (*p.recordingModeParam, p.fileImportText);
    overdubTypeComboBox.setEnabled (!fileImport);

    // The current state is combined with the import test instead of being replaced. Enabling both
    // knobs whenever no file import is chosen would bring back the one that the overdub mode has
    // just disabled, so this has to come after that block.
    for (auto* depthKnob : {&sidechainKnob, &feedbackKnob})
        depthKnob->setEnabled (!fileImport && depthKnob->isEnabled());

    // The buffer length is fixed once anything is recorded or loaded.
    const auto content = p.bufferContent.load();
    // The content was copied once above, so the tests below agree with each other even if it
    // changes during this call.
    const bool notRecording = p.take.status() == RecordingStatus::notRecording;
    const bool lengthAdjustable = !fileImport && notRecording && content == BufferContent::empty;

    for (juce::Component* control : {static_cast<juce::Component*> (&bufferSizeKnob), static_cast<juce::Component*> (&bufferSyncedSizeKnob),
                                     static_cast<juce::Component*> (&bufferUnitComboBox)})
        control->setEnabled (lengthAdjustable);

    // A loaded file locks the source only while file import is the chosen mode; a file still being
    // loaded locks it in any mode. Recorded material does not lock it.
    audioSourceComboBox.setEnabled (!((fileImport && content == BufferContent::loadedFile) || p.fileLoading));

    const bool syncedLength = p.clockedBufferLengthParam->get();
    bufferSyncedSizeKnob.setVisible (syncedLength);
    bufferSizeKnob.setVisible (!syncedLength);

    // A choice only between two or more recorded layers, while none is being made.
    layerKnob.setEnabled (content != BufferContent::empty && notRecording && !fileImport && p.layers.size() >= 2);
}

void RecordingControlPanel::resized()
{
    // Controls that replace one another get identical bounds, so paint() only has to switch
    // visibility and never needs a new layout.
    const auto& d = dimensions;
    auto knobBounds = [&] (int column)
    { return juce::Rectangle<int> (columnX (column), 0, d.knobSize, d.knobSize); };
    auto labelBounds = [&] (int column)
    { return juce::Rectangle<int> (columnX (column), d.labelY, d.knobSize, d.labelTextHeight); };

    // The source selector is two knobs and one gap wide: with knobs of 60 and a spacing of 10,
    // that is 130. It takes the room of columns 0 and 1, which is why the next control is in
    // column 2.
    audioSourceComboBox.setBounds (knobBounds (0).withWidth (2 * d.knobSize + d.spacing));
    audioSourceLabel.setBounds (labelBounds (0).withWidth (2 * d.knobSize + d.spacing));

    // The list type is spelled out because the pointers are of different classes, from which no
    // common element type could be deduced.
    for (auto* control : std::initializer_list<juce::Component*>{&thresholdKnob, &recordButton, &openFileButton})
        control->setBounds (knobBounds (2));

    for (auto* label : {&thresholdLabel, &recordLabel, &openFileLabel})
        label->setBounds (labelBounds (2));

    bufferSizeKnob.setBounds (knobBounds (3));
    bufferSyncedSizeKnob.setBounds (knobBounds (3));
    // The two switches go where unitSwitchBounds() puts them for their column, and they stay in
    // place whichever of the knobs there is showing.
    bufferUnitComboBox.setBounds (unitSwitchBounds (3));

    sidechainKnob.setBounds (knobBounds (4));
    feedbackKnob.setBounds (knobBounds (4));
    overdubTypeComboBox.setBounds (unitSwitchBounds (4));

    layerKnob.setBounds (knobBounds (5));
    layerLabel.setBounds (labelBounds (5));

    for (auto* label : {&audioSourceLabel, &thresholdLabel, &recordLabel, &openFileLabel, &layerLabel})
        label->setFont (labelFont());
}
