/*
 * Checks the looper page of the editor: how its controls are tied to parameters, which of them
 * show or are enabled, what its dials write and where everything sits. The page brings visibility
 * and the pitch knob's enabled state up to date when it paints, so these tests change the
 * processor first, then call gui::paintPage, and only then look at the controls. The pitch knob
 * depends on two things together, a link that is up and a sequencer with a module, which the
 * fixture's helpers set without a real connection. The dial tests call the looks directly or take
 * snapshots of a knob of their own.
 */
#include "gui/ControlPageTestSupport.h"

#include <thread>

class LoopersPageTest : public ControlPageTest
{
protected:
    // Looks the panel up through the view on each call, so it stays right after the editor has
    // been closed and opened again.
    PlaybackControlPanel& page() { return view().playbackPanel; }

    // Writes the connection flag directly, so no other process is needed. The role is set in both
    // directions; only the flag tells up from down.
    void setLinkUp (bool up)
    {
        auto& link = processor.communicationManager;
        link.role = CommunicationManager::quillmoss;
        link.ipcManager.clientConnected = up;
    }

    // Returns void because a fatal ASSERT needs that. Nothing here removes the module again, so it
    // stays for the rest of the test.
    void installModule()
    {
        ModulatorProgression progression;
        progression.style = STATIC;
        processor.vantorManager.applyModulatorUpdate (0, 1, PitchSequencerManager::PITCH_SHIFTER, progression,
                                                      juce::MemoryBlock (28, true));
        ASSERT_NE (processor.vantorManager.pitchSequencerManager.getFirstModule(), nullptr);
    }
};

TEST_F (LoopersPageTest, KnobsAndSwitchesAreAttachedToTheirParameters)
{
    auto& p = page();

    for (const auto& row : {
             KnobRow{p.amountKnob, "looperNum", 4.5, 2.25, "", "Amount sets the number of loopers currently playing."},
             KnobRow{p.pitchKnob, "semitone", 5.0, -12.0, " semitones",
                     juce::String (juce::CharPointer_UTF8 ("Pitch controls the pitch of loopers in semitones \xc2\xb1"
                                                           "2 octaves."))},
             KnobRow{p.sizeKnob, "looperSize", 25.0, 64.0, "", "Size sets the length of the loopers in seconds."},
             KnobRow{p.syncedSizeKnob, "looperSizeSynced", 3.0, 11.0, "",
                     "Synced size sets the length of the loopers in tempo-synced musical increments."},
             KnobRow{p.blurKnob, "crossfadeAmount", 60.0, 5.0, "",
                     "Blur sets the amount of crossfading between loops from 0% to 50%. Above 50%, a reverb of "
                     "increasing size and depth is introduced."},
             KnobRow{p.driftKnob, "drift", 40.0, 10.0, "", "Drift adds randomness to looper size and position."},
             KnobRow{p.randomSkipKnob, "randomSkip", 30.0, 70.0, "",
                     "Random skip increases the chance that a looper will be muted for its duration. At 0%, no skipping "
                     "occurs. At 100%, loopers will always be skipped."},
             KnobRow{p.randomVolumeKnob, "randomVolume", 35.0, 90.0, "",
                     "Random volume increases the chance that a looper's volume can fluctuate. At 0%, the volume will "
                     "always be the same. At 100%, the volume is totally random."}})
        expectAttached (row);

    // Item ids start at 1 because a JUCE combo box keeps 0 for "nothing selected".
    expectAttached (ComboRow{p.sizeUnitComboBox,
                             "clockedLooperSize",
                             {"Size", "Synced size"},
                             {1, 2},
                             "This changes the units of time for the loopers.\nSize sets the length of the loopers in "
                             "seconds.\nSynced size sets the length in tempo-synced musical increments."});
    expectAttached (ComboRow{p.randomTypeComboBox,
                             "randomType",
                             {"Random skip", "Random volume"},
                             {1, 2},
                             "This sets the type of random fluctuations that can be applied to loopers.\nRandom skip "
                             "increases the chance that a looper be muted.\nRandom volume adds a random fluctuate to "
                             "looper volume."});
}

TEST_F (LoopersPageTest, OneKnobOfEachPairShows)
{
    auto& p = page();

    struct Case
    {
        bool syncedSize;
        const char* randomType;
    };

    // The four combinations, ordered so that the size unit flips at each step. From the second to
    // the third only the size unit changes, so the random pair has to stay as it was.
    for (const auto& c : {Case{true, "Random volume"}, Case{false, "Random skip"}, Case{true, "Random skip"},
                          Case{false, "Random volume"}})
    {
        SCOPED_TRACE (juce::String (c.randomType) + (c.syncedSize ? ", synced" : ""));
        setParameter (processor.clockedLooperSizeId, c.syncedSize ? 1.0f : 0.0f);
        setChoice (processor.randomTypeId, c.randomType);
        // The parameters alone do not swap the knobs; the paint does.
        gui::paintPage (p);

        // Both knobs of a pair are checked, so showing the two at once, or neither, fails.
        EXPECT_EQ (p.syncedSizeKnob.isVisible(), c.syncedSize);
        EXPECT_EQ (p.sizeKnob.isVisible(), !c.syncedSize);
        EXPECT_EQ (p.sizeUnitComboBox.getText(), c.syncedSize ? "Synced size" : "Size");
        EXPECT_EQ (p.randomSkipKnob.isVisible(), juce::String (c.randomType) == "Random skip");
        EXPECT_EQ (p.randomVolumeKnob.isVisible(), juce::String (c.randomType) == "Random volume");
        EXPECT_EQ (p.randomTypeComboBox.getText(), c.randomType);
    }
}

TEST_F (LoopersPageTest, PitchKnobYieldsWhileTheLinkedSequencerSetsThePitch)
{
    auto& p = page();

    // The rows run in order on one processor and build on each other: the module installed in the
    // third is still there in the last three. The knob is disabled only while the link is up and a
    // module exists, so it comes back when the link drops in the fifth row and yields again in the
    // sixth.
    struct Case
    {
        const char* what;
        bool linkUp, installModule, connectedNotice, disconnectedNotice;
        bool pitchEnabled;
    };

    // The link's connect and disconnect notices are taken here; the knob follows what the link
    // and the sequencer do now.
    for (const auto& c : {Case{"unlinked", false, false, false, false, true},
                          Case{"linked, no module yet: the knob still sets the pitch", true, false, true, false, true},
                          Case{"a module installed", true, true, false, false, false},
                          Case{"both notices in one paint, still linked", true, false, true, true, false},
                          Case{"link down, module kept", false, false, false, true, true},
                          Case{"link up again", true, false, true, false, false}})
    {
        SCOPED_TRACE (c.what);
        setLinkUp (c.linkUp);

        if (c.installModule)
            installModule();

        // Set by hand before the paint, which has to clear both. The third row sets neither, so
        // the knob must change there without a notice to prompt it.
        processor.linkConnectedPending = c.connectedNotice;
        processor.linkDisconnectedPending = c.disconnectedNotice;
        gui::paintPage (p);

        EXPECT_EQ (p.pitchKnob.isEnabled(), c.pitchEnabled);
        EXPECT_FALSE (processor.linkConnectedPending.load());
        EXPECT_FALSE (processor.linkDisconnectedPending.load());
    }

    // A window opened while linked, after an earlier one took the notice, shows the same.
    editor.reset();
    // The reference p belonged to the editor just destroyed, so the new panel is fetched through
    // page(). No notice is pending now, and the knob has to be disabled from the current state
    // alone.
    open();
    gui::paintPage (page());
    EXPECT_FALSE (page().pitchKnob.isEnabled());
}

TEST_F (LoopersPageTest, PaintingNeverWaitsForTheAudioThreadsHoldOnTheLink)
{
    setLinkUp (true);
    installModule();
    // This first paint gives the page the answer, disabled, that it must keep while the lock is
    // taken.
    gui::paintPage (page());
    ASSERT_FALSE (page().pitchKnob.isEnabled());

    // A linked audio block holds the link lock throughout; the page keeps its last answer and
    // does not wait (the holder lets go only when told to, or after ten seconds).
    juce::WaitableEvent held, release;
    // Set while the lock is still held, since the ScopedLock is released only at the end of the
    // lambda. A paint that waited for the lock could therefore return only after this had become
    // true.
    std::atomic<bool> letGo{false};
    std::thread block ([&]
                       {
                           // Taken on another thread because a JUCE CriticalSection is re-entrant:
                           // held by the test's own thread, it would let the paint straight in.
                           const juce::ScopedLock lock (processor.vantorManager.linkLock);
                           held.signal();
                           release.wait (10000);
                           letGo = true; });
    // Makes sure the lock is taken before the paint begins; otherwise the paint could slip in
    // first and prove nothing.
    held.wait (10000);

    gui::paintPage (page());
    EXPECT_FALSE (letGo.load()) << "the paint waited for the lock";
    EXPECT_FALSE (page().pitchKnob.isEnabled());

    // Has to come before the join, which would otherwise sit out the holder's ten seconds.
    release.signal();
    block.join();
}

TEST_F (LoopersPageTest, DialTexts)
{
    struct IntCase
    {
        double value;
        const char* text;
    };

    // Fractions are cut off, not rounded, so 6.99 reads 6, but the text does not go below 1: 0.5
    // reads 1 and not 0.
    for (const auto& c : {IntCase{1.0, "1"}, IntCase{3.99, "3"}, IntCase{6.99, "6"}, IntCase{7.0, "7"}, IntCase{0.5, "1"}})
        EXPECT_EQ (IntDialKnobLookAndFeel::getValueText (c.value), c.text) << c.value;

    // The sign follows the knob, the number the pitch after quantization.
    struct PitchCase
    {
        double knob;
        int quantized;
        juce::String text;
    };

    const juce::String plusMinus (juce::CharPointer_UTF8 ("\xc2\xb1"));

    // A raised knob adds a plus even when quantization gives 0. A lowered one adds nothing, as the
    // minus comes with the number itself: -5 quantized to 0 reads 0, while -7 reads -7. A knob at
    // 0 gets the plus-minus sign whatever the number.
    for (const auto& c : {PitchCase{0.0, 0, plusMinus + "0"}, PitchCase{5.0, 0, "+0"}, PitchCase{-5.0, 0, "0"},
                          PitchCase{7.0, 7, "+7"}, PitchCase{-7.0, -7, "-7"}, PitchCase{5.0, 12, "+12"},
                          PitchCase{0.0, 12, plusMinus + "12"}})
        EXPECT_EQ (PitchDialKnobLookAndFeel::getValueText (c.knob, c.quantized), c.text) << c.knob << " " << c.quantized;
}

TEST_F (LoopersPageTest, SizeDialShowsTheLoopersSeconds)
{
    auto& look = page().looperSecondsDialLookAndFeel;
    // The rate turns a length in samples into seconds, so it is fixed here to make the expected
    // texts exact.
    processor.currentSampleRate = 48000.0;
    setParameter (processor.clockedBufferLengthId, 0.0f);
    setParameter (processor.bufferLengthSecondsId, 10.0f);
    setParameter (processor.clockedLooperSizeId, 0.0f);
    setParameter (processor.looperSizeId, 10.0f);

    // Nothing recorded yet: over the length a new recording would get.
    processor.bufferLengthSamples = 0;
    // 10% of the 10 second buffer length is one second.
    EXPECT_EQ (look.getValueText(), "1.00s");

    // With a recording present its own length counts, not the 10 second setting: 24000 samples at
    // 48000 Hz are half a second, and the looper size is now 100% of that.
    processor.bufferLengthSamples = 24000;
    setParameter (processor.looperSizeId, 100.0f);
    EXPECT_EQ (look.getValueText(), "0.50s");
}

TEST_F (LoopersPageTest, PitchDialDimsItsArcButNotItsNumberWhileDisabled)
{
    PitchDialKnobLookAndFeel look (processor);
    StandardKnob knob;
    knob.setLookAndFeel (&look);
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The range is even about 0, which puts the unchanged pitch at the top of the dial.
    knob.setRange (-24.0, 24.0, 1.0);
    knob.setSize (112, 112);

    // Finds the brightest pixel of an area, so a thin arc is caught without knowing its exact
    // place. It works the other way too: if even the brightest pixel is plum, there is no arc in
    // the area at all.
    auto brightest = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        juce::Colour best;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > best.getBrightness())
                    best = image.getPixelAt (x, y);

        return best;
    };

    const ColourPalette palette;
    // The first two areas mirror each other about x = 56, some 30 degrees either side of the top
    // and about 48 from the middle, where the arc runs. The last one covers the number in the
    // centre.
    const juce::Rectangle<int> rightOfTop{74, 8, 12, 12}, leftOfTop{26, 8, 12, 12}, top{53, 6, 6, 6}, number{36, 44, 40, 24};

    // Raised: the arc grows right of the top only.
    knob.setValue (12.0);
    auto enabled = knob.createComponentSnapshot (knob.getLocalBounds());
    EXPECT_LT (gui::colourDistance (brightest (enabled, rightOfTop), palette.cream), 8);
    EXPECT_LT (gui::colourDistance (brightest (enabled, leftOfTop), palette.darkPlum), 8);

    knob.setEnabled (false);
    auto disabled = knob.createComponentSnapshot (knob.getLocalBounds());
    // Alpha 0x80 over the disc is about halfway from plum to cream.
    EXPECT_LT (gui::colourDistance (brightest (disabled, rightOfTop), palette.darkPlum.interpolatedWith (palette.cream, 0x80 / 255.0f)), 10);
    EXPECT_LT (gui::colourDistance (brightest (disabled, number), palette.cream), 8) << "the number stays opaque";
    // Enabled again so that the arcs below are compared at full strength.
    knob.setEnabled (true);

    // Lowered: left of the top only.
    knob.setValue (-12.0);
    auto lowered = knob.createComponentSnapshot (knob.getLocalBounds());
    EXPECT_LT (gui::colourDistance (brightest (lowered, leftOfTop), palette.cream), 8);
    EXPECT_LT (gui::colourDistance (brightest (lowered, rightOfTop), palette.darkPlum), 8);

    // Unchanged: a thin wedge at the top.
    knob.setValue (0.0);
    auto unchanged = knob.createComponentSnapshot (knob.getLocalBounds());
    // The looser tolerance allows for a wedge so narrow that its pixels may blend with the disc
    // behind it.
    EXPECT_LT (gui::colourDistance (brightest (unchanged, top), palette.cream), 40);
    EXPECT_LT (gui::colourDistance (brightest (unchanged, rightOfTop), palette.darkPlum), 8);
    EXPECT_LT (gui::colourDistance (brightest (unchanged, leftOfTop), palette.darkPlum), 8);

    // Detaches the local look before the test ends, so the knob does not hold on to it.
    knob.setLookAndFeel (nullptr);
}

// The columns are 128 apart, a 112 wide knob and a gap of 16, starting at 16: the fourth begins at
// 16 + 3 * 128 = 400. Labels and switches share the row at 116, four below the knobs.
TEST_F (LoopersPageTest, SixColumnsWithUnitSwitchesInTheLabelRow)
{
    auto& p = page();

    // A unit switch reaches across the gaps of its column, but stays inside the page.
    gui::expectPlacements ({{p.amountKnob, {16, 0, 112, 112}}, {p.amountLabel, {16, 116, 112, 20}}});
    gui::expectPlacements ({{p.pitchKnob, {144, 0, 112, 112}}, {p.pitchLabel, {144, 116, 112, 20}}});
    // The two size knobs have identical bounds because only one of them shows at a time; the
    // random pair below does the same.
    gui::expectPlacements ({{p.sizeKnob, {272, 0, 112, 112}}, {p.syncedSizeKnob, {272, 0, 112, 112}}, {p.sizeUnitComboBox, {260, 116, 144, 20}}});
    gui::expectPlacements ({{p.blurKnob, {400, 0, 112, 112}}, {p.blurLabel, {400, 116, 112, 20}}});
    gui::expectPlacements ({{p.driftKnob, {528, 0, 112, 112}}, {p.driftLabel, {528, 116, 112, 20}}});
    // This switch takes the gap on both sides of its column, from 640 to 784 around a knob that
    // runs from 656 to 768.
    gui::expectPlacements ({{p.randomSkipKnob, {656, 0, 112, 112}}, {p.randomVolumeKnob, {656, 0, 112, 112}}, {p.randomTypeComboBox, {640, 116, 144, 20}}});
}
