/*
 * Builds the looper controls, six columns of a knob with a caption or a unit switch below, and
 * keeps them in step with the processor. The constructor ties the controls to their parameters,
 * resized() places them, and paint() draws nothing but decides which knob of a shared column is
 * visible and whether the pitch knob can be moved. Two columns hold two knobs each in the same
 * spot, so exactly one of the pair may be visible at a time.
 */
#include "editor/PlaybackControlPanel.h"

#include "plugin/PluginProcessor.h"

PlaybackControlPanel::PlaybackControlPanel (QuillMossAudioProcessor& p, juce::AudioProcessorValueTreeState& state,
                                            juce::TooltipWindow* tooltips)
    : ControlPanel (p, state, tooltips)
    , pitchDialLookAndFeel (p)
    , looperSecondsDialLookAndFeel (p)
{
    // The dials write their values themselves.
    constexpr auto popup = ValuePopup::never;

    // The free and the synced size have a knob and a parameter each, so switching the unit only
    // changes which knob is shown and leaves the other's value alone.
    sizeAttachment = setUpKnob (sizeKnob, looperSecondsDialLookAndFeel, popup, {}, p.looperSizeId,
                                ControlTooltips::looperSize);
    syncedSizeAttachment = setUpKnob (syncedSizeKnob, textDialLookAndFeel, popup, {}, p.looperSizeSyncedId,
                                      "Synced size sets the length of the loopers in tempo-synced musical increments.");
    // Hidden until the first paint reads the parameter, so the two knobs do not start out on top
    // of each other.
    syncedSizeKnob.setVisible (false);
    // The item ids start at 1 because a JUCE combo box keeps 0 for "nothing selected".
    sizeUnitAttachment = setUpComboBox (sizeUnitComboBox, labelComboBoxLookAndFeel, {"Size", "Synced size"}, {1, 2},
                                        p.clockedLooperSizeId,
                                        "This changes the units of time for the loopers.\nSize sets the length of the "
                                        "loopers in seconds.\nSynced size sets the length in tempo-synced musical "
                                        "increments.");

    driftAttachment = setUpKnob (driftKnob, percentDialLookAndFeel, popup, {}, p.driftId,
                                 "Drift adds randomness to looper size and position.");
    setUpLabel (driftLabel, "Drift");

    randomSkipAttachment = setUpKnob (randomSkipKnob, percentDialLookAndFeel, popup, {}, p.randomSkipId,
                                      "Random skip increases the chance that a looper will be muted for its duration. "
                                      "At 0%, no skipping occurs. At 100%, loopers will always be skipped.");
    randomVolumeAttachment = setUpKnob (randomVolumeKnob, percentDialLookAndFeel, popup, {}, p.randomVolumeId,
                                        "Random volume increases the chance that a looper's volume can fluctuate. At "
                                        "0%, the volume will always be the same. At 100%, the volume is totally "
                                        "random.");
    // The items use the processor's own texts, the same that paint() compares the choice with; a
    // separate literal here could drift from that test.
    randomTypeAttachment = setUpComboBox (randomTypeComboBox, labelComboBoxLookAndFeel, {p.randomSkipText, p.randomVolumeText},
                                          {1, 2}, p.randomTypeId,
                                          "This sets the type of random fluctuations that can be applied to loopers.\n"
                                          "Random skip increases the chance that a looper be muted.\nRandom volume "
                                          "adds a random fluctuate to looper volume.");

    blurAttachment = setUpKnob (blurKnob, percentDialLookAndFeel, popup, {}, p.crossfadeAmountId, ControlTooltips::blur);
    setUpLabel (blurLabel, "Blur");

    amountAttachment = setUpKnob (amountKnob, intDialLookAndFeel, popup, {}, p.looperNumId,
                                  "Amount sets the number of loopers currently playing.");
    setUpLabel (amountLabel, "Amount");

    // The tooltip needs the UTF-8 wrapper for its plus-minus sign. The literal is split after the
    // escape because a hex escape takes in every hex digit that follows, and the "2" of "2
    // octaves" would become part of it.
    pitchAttachment = setUpKnob (pitchKnob, pitchDialLookAndFeel, popup, " semitones", p.semitoneId,
                                 juce::String (juce::CharPointer_UTF8 ("Pitch controls the pitch of loopers in semitones "
                                                                       "\xc2\xb1"
                                                                       "2 octaves.")));
    setUpLabel (pitchLabel, "Pitch");
}

// Runs while the look and feel members still exist, so no control is left pointing at a look that
// is destroyed before it.
PlaybackControlPanel::~PlaybackControlPanel()
{
    for (auto* knob : {&amountKnob, &sizeKnob, &syncedSizeKnob, &driftKnob, &randomSkipKnob, &randomVolumeKnob,
                       &blurKnob, &pitchKnob})
        knob->setLookAndFeel (nullptr);

    sizeUnitComboBox.setLookAndFeel (nullptr);
    randomTypeComboBox.setLookAndFeel (nullptr);
}

// Tells whether a linked sequencer module sets the pitch in place of the knob. Without a link it
// returns early, neither trying the lock nor changing moduleInstalled.
bool PlaybackControlPanel::sequencerDrivesPitch()
{
    if (!processor.communicationManager.isLinked())
        return false;

    // The audio thread holds the link lock through every linked block: look only when it is
    // free, and keep the last answer otherwise.
    auto& sequencer = processor.vantorManager.pitchSequencerManager;
    // A try-lock never waits, so painting cannot stall behind the audio thread; if the lock is
    // busy, the next paint tries again.
    const juce::ScopedTryLock lock (sequencer.getLinkLock());

    // The module pointer is only compared with null under the lock and is not kept after it.
    if (lock.isLocked())
        moduleInstalled = sequencer.getFirstModule() != nullptr;

    return moduleInstalled;
}

// Visibility and enablement are set here from the parameters, so a change from automation or
// another window shows at the next repaint. JUCE ignores a call that sets the state a component
// already has, so doing this at each paint does not set off endless repaints.
void PlaybackControlPanel::paint (juce::Graphics&)
{
    const bool syncedSize = processor.clockedLooperSizeParam->get();
    syncedSizeKnob.setVisible (syncedSize);
    sizeKnob.setVisible (!syncedSize);

    // A choice other than the skip text shows the volume knob, so the column is never empty.
    const bool skip = choiceIs (*processor.randomTypeParam, processor.randomSkipText);
    randomSkipKnob.setVisible (skip);
    randomVolumeKnob.setVisible (!skip);

    // The link's notices are taken here, but the knob follows the link's state itself: a window
    // opened while linked, or a link without a module (where the knob still sets the pitch),
    // then shows the knob as it acts.
    processor.linkConnectedPending = false;
    processor.linkDisconnectedPending = false;
    pitchKnob.setEnabled (!sequencerDrivesPitch());
}

void PlaybackControlPanel::resized()
{
    const auto& d = dimensions;

    // Puts the knobs of a column on the same bounds and the caption below them.
    auto place = [&] (int column, std::initializer_list<juce::Component*> knobs, juce::Component& caption)
    {
        for (auto* knob : knobs)
            knob->setBounds (columnX (column), 0, d.knobSize, d.knobSize);

        // The caption's type picks its layout: a label gets the text row and the label font,
        // anything else, here the two combo boxes, gets the bounds of a unit switch.
        if (auto* label = dynamic_cast<juce::Label*> (&caption))
        {
            label->setBounds (columnX (column), d.labelY, d.knobSize, d.labelTextHeight);
            label->setFont (labelFont());
        }
        else
        {
            caption.setBounds (unitSwitchBounds (column));
        }
    };

    place (0, {&amountKnob}, amountLabel);
    place (1, {&pitchKnob}, pitchLabel);
    // Both size knobs get their bounds whichever is visible, so paint() can swap them without a
    // new layout.
    place (2, {&sizeKnob, &syncedSizeKnob}, sizeUnitComboBox);
    place (3, {&blurKnob}, blurLabel);
    place (4, {&driftKnob}, driftLabel);
    place (5, {&randomSkipKnob, &randomVolumeKnob}, randomTypeComboBox);
}
