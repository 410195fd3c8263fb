/*
 * Lays out one row of six columns and binds its controls to the processor's parameters. The
 * constructor gives each control its look, label and attachment, and resized() stacks the
 * alternatives for a column in the same rectangle. Which of them shows is settled in paint(),
 * which reads the current modes on each repaint, so a mode change appears with the next one. The
 * destructor detaches the looks before the members go.
 */
#include "editor/BasicControlPanel.h"

#include "plugin/PluginProcessor.h"

BasicControlPanel::BasicControlPanel (QuillMossAudioProcessor& p, juce::AudioProcessorValueTreeState& state,
                                      juce::TooltipWindow* tooltips)
    : ControlPanel (p, state, tooltips)
    , holdTimeKnobLookAndFeel (p)
    , thresholdKnobLookAndFeel (p)
    , recordingButtonLookAndFeel (p)
{
    constexpr auto popup = ValuePopup::whileDragging;

    // The returned attachment is the link between knob and parameter and lasts as long as the
    // member holding it. Each attachment is declared after its control in the header, so it is
    // destroyed first and can still unregister from a living control.
    thresholdAttachment = setUpKnob (thresholdKnob, thresholdKnobLookAndFeel, popup, " db", p.thresholdVolumeId,
                                     ControlTooltips::threshold);
    setUpLabel (thresholdLabel, "Threshold");

    setUpRecordButton (recordButton, recordingButtonLookAndFeel, {});
    setUpLabel (recordLabel, "Record");

    setUpOpenFileButton (openFileButton, openFileButtonLookAndFeel);
    setUpLabel (openFileLabel, "Import file");

    holdTimeAttachment = setUpKnob (holdTimeKnob, holdTimeKnobLookAndFeel, popup, " seconds", p.holdTimeId,
                                    "Hold time is how long playback will occur until pausing automatically. Sound will "
                                    "fade out as determined by the Fade Time control in the Traversal section. At "
                                    "maximum value, playback will be held indefinitely.");
    setUpLabel (holdTimeLabel, "Hold time");

    sizeAttachment = setUpKnob (sizeKnob, knobLookAndFeel, popup, {}, p.looperSizeId, ControlTooltips::looperSize);
    // After the attachment, which installs a text function of its own.
    sizeKnob.textFromValueFunction = [this] (double value)
    { return getLooperSizeText (value); };

    // Shares a column and a label with sizeKnob. Both stay attached to their own parameters even
    // while hidden, so switching modes loses neither value. This one keeps the text function its
    // attachment installed.
    syncedSizeAttachment = setUpKnob (syncedSizeKnob, knobLookAndFeel, popup, {}, p.looperSizeSyncedId,
                                      "Size sets the length of the loopers in tempo-synced musical increments.");
    setUpLabel (sizeLabel, "Size");

    blurAttachment = setUpKnob (blurKnob, knobLookAndFeel, popup, "%", p.crossfadeAmountId, ControlTooltips::blur);
    setUpLabel (blurLabel, "Blur");

    movementAttachment = setUpMovementComboBox (movementComboBox, motionComboBoxLookAndFeel);
    setUpLabel (movementLabel, "Movement");

    speedAttachment = setUpKnob (speedKnob, knobLookAndFeel, popup, "%", p.wowSpeedId, ControlTooltips::speed);
    setUpLabel (speedLabel, "Speed");

    timeAttachment = setUpKnob (timeKnob, knobLookAndFeel, popup, " seconds", p.lfoUnsyncedSpeedId, ControlTooltips::time);
    syncedTimeAttachment = setUpKnob (syncedTimeKnob, knobLookAndFeel, popup, {}, p.lfoSyncedSpeedId,
                                      ControlTooltips::syncedTime);
    setUpLabel (timeLabel, "Time");
}

BasicControlPanel::~BasicControlPanel()
{
    // The looks are declared after the controls and are therefore destroyed before them; without
    // this, the controls would still refer to looks that are gone.
    for (auto* knob : {&thresholdKnob, &holdTimeKnob, &sizeKnob, &syncedSizeKnob, &blurKnob, &speedKnob, &timeKnob,
                       &syncedTimeKnob})
        knob->setLookAndFeel (nullptr);

    recordButton.setLookAndFeel (nullptr);
    openFileButton.setLookAndFeel (nullptr);
    movementComboBox.setLookAndFeel (nullptr);
}

juce::String BasicControlPanel::getLooperSizeText (double value)
{
    const auto percent = juce::String (value) + "%";
    // Loaded once, so the zero check and the calculation see the same length even if it changes
    // meanwhile.
    const auto bufferLength = processor.bufferLengthSamples.load();

    if (bufferLength == 0)
        return percent;

    // The length for the value asked about: a knob asks for its text before its attachment hands
    // the value to the parameter, so the parameter still holds the previous one.
    const auto looperLength = processor.clockedLooperSizeParam->get()
                                  ? processor.calculateLooperSizeSamples (processor.playbackRatio, bufferLength)
                                  : (int) ((float) bufferLength * (float) value / 100.0f);
    const auto sampleRate = processor.currentSampleRate.load();
    // A sample rate of zero gives zero seconds instead of a division by zero, and the check below
    // turns that into the percentage.
    const auto seconds = sampleRate > 0.0 ? looperLength / sampleRate : 0.0;

    if (juce::approximatelyEqual (seconds, 0.0))
        return percent;

    return juce::String (seconds, 2) + " seconds";
}

void BasicControlPanel::paint (juce::Graphics& g)
{
    const auto& d = dimensions;

    // Between columns 1 and 2 and between columns 3 and 4.
    g.setColour (palette.cream);

    // Columns count from 0, so these are the third and fifth. Each line stands half a spacing left
    // of its column and ends at the knob height.
    for (auto column : {2, 4})
        g.drawVerticalLine (columnX (column) - d.spacing / 2, 0.0f, (float) d.knobSize);

    showAudioSourceControl (thresholdKnob, thresholdLabel, recordButton, recordLabel, openFileButton, openFileLabel);
    // Blocks clicks while a take is still stopping; the repaint after it has stopped enables the
    // button again.
    recordButton.setEnabled (!processor.take.stopping());

    const bool syncedSize = processor.clockedLooperSizeParam->get();
    // Both knobs are set from one reading of the mode, so exactly one is visible in their shared
    // place.
    sizeKnob.setVisible (!syncedSize);
    syncedSizeKnob.setVisible (syncedSize);

    showMovementControls (speedKnob, speedLabel, timeKnob, syncedTimeKnob, timeLabel);
}

void BasicControlPanel::resized()
{
    const auto& d = dimensions;

    // Gives all controls of a column identical bounds, which works only because paint() hides the
    // ones not in use. Fonts are set here too, so each layout pass picks up the current
    // labelFont().
    auto place = [&] (int column, std::initializer_list<juce::Component*> controls, std::initializer_list<juce::Label*> labels)
    {
        for (auto* control : controls)
            control->setBounds (columnX (column), 0, d.knobSize, d.knobSize);

        for (auto* label : labels)
        {
            label->setBounds (columnX (column), d.labelY, d.knobSize, d.labelTextHeight);
            label->setFont (labelFont());
        }
    };

    // The column numbers here and the separator columns in paint() describe the same grid, so
    // moving a control to another column may mean moving a separator.
    place (0, {&thresholdKnob, &recordButton, &openFileButton}, {&thresholdLabel, &recordLabel, &openFileLabel});
    place (1, {&holdTimeKnob}, {&holdTimeLabel});
    place (2, {&sizeKnob, &syncedSizeKnob}, {&sizeLabel});
    place (3, {&blurKnob}, {&blurLabel});
    place (4, {&movementComboBox}, {&movementLabel});
    place (5, {&speedKnob, &timeKnob, &syncedTimeKnob}, {&speedLabel, &timeLabel});
}
