/*
 * Drives a TimingMidiModule with short blocks of MIDI events and checks how late notes come out
 * under swing, humanize and step delays. Tests set the module's fields directly, then call run,
 * whose blockStart carries the sample clock from one call to the next. Notes due beyond a block
 * wait in the module's delayedNotes table, so several tests need a second or third call to see
 * them. The remaining tests cover the settings block, the permitted progression styles and the
 * parameter destinations.
 */
#include <gtest/gtest.h>

#include "sequencer/TimingMidiModule.h"
#include "support/MidiEvents.h"
#include "support/WireBytes.h"

#include <set>

namespace
{
using Events = std::vector<MidiEvent>;

/** 120 bpm at 48 kHz: a sixteenth swing unit is 6000 samples, a millisecond 48. */
struct TimingModuleTest : ::testing::Test
{
    TimingModuleTest()
    {
        info.bpm = 120.0;
        module.random.setSeed (31);
    }

    // Positions count from the block's own start, so for continuous playback blockStart must grow
    // by the previous length, as in 6000 and then 6512 after 512 samples.
    Events run (const Events& input, int numSamples, juce::uint64 blockStart = 0, int startSample = 0)
    {
        return processEvents (module, input, numSamples, blockStart, startSample);
    }

    /** Step delays in milliseconds from step 1 on. */
    void useStepDelays (std::initializer_list<int> delays, int length)
    {
        module.mode = TimingMidiModule::stepDelayMode;
        module.length = length;
        // Clearing first leaves steps beyond the list without delay. The list may hold at most
        // sixteen entries.
        module.stepDelaysMs.fill (0);
        size_t k = 0;
        for (auto delay : delays)
            module.stepDelaysMs[k++] = delay;
    }

    // Must stay declared before module, whose initializer uses it; members are built in
    // declaration order.
    PlaybackInfo info;
    TimingMidiModule module{info, {}};
};
} // namespace

TEST_F (TimingModuleTest, BlockHoldsTheSettingsFieldByField)
{
    auto expected = WireBytes().int32 (1).int32 (2).float64 (0.0).int32 (25).int32 (8);
    for (int k = 0; k < 16; ++k)
        expected.int32 (0);
    EXPECT_EQ (toVector (module.serializeData()), expected.bytes);

    auto block = WireBytes().int32 (3).int32 (1).float64 (0.25).int32 (40).int32 (4);
    for (int k = 0; k < 16; ++k)
        block.int32 (10 * k);
    module.deserializeAndUpdateSettings (block.block());
    EXPECT_EQ (toVector (module.serializeData()), block.bytes);

    // An invalid mode or division keeps its value; the rest is read, missing fields as 0.
    module.deserializeAndUpdateSettings (WireBytes().int32 (4).int32 (0).float64 (0.5).int32 (7).block());
    // Mode 4 and division 0 are rejected, so 3 and 1 from the previous block survive, while the
    // absent length drops from 4 to 0.
    EXPECT_EQ (module.mode, 3);
    EXPECT_EQ (module.swingDivision, 1);
    EXPECT_EQ (module.swingAmount, 0.5);
    EXPECT_EQ (module.humanizeMs, 7);
    EXPECT_EQ (module.length, 0);
    EXPECT_EQ (module.stepDelaysMs[15], 0);

    // Two bytes cannot fill even the first 32-bit field; the mode must survive that too.
    module.deserializeAndUpdateSettings (WireBytes().raw ({2, 0}).block());
    EXPECT_EQ (module.mode, 3);
}

TEST_F (TimingModuleTest, StepsOnlyInTheStepDelayMode)
{
    for (auto mode : {1, 2, 3})
    {
        module.mode = mode;
        for (auto style : {STATIC, OUTPUT_TRIGGERED, REGULAR, MIDI_TRIGGERED})
            EXPECT_EQ (module.isProgressionStylePermitted (style), mode == 3 ? (style == REGULAR || style == MIDI_TRIGGERED) : style == STATIC) << mode << " " << style;
    }
}

TEST_F (TimingModuleTest, SwingWithoutAmountHoldsOddUnitsUntilTheNextCall)
{
    module.playState = MidiModule::PLAYING;
    EXPECT_EQ (module.getSwingUnit(), 6000.0);

    EXPECT_EQ (run ({noteOn (100, 1, 60)}, 6000), (Events{noteOn (100, 1, 60)}));
    // The block ended exactly on the 6000-sample boundary, which makes the next unit odd.
    EXPECT_EQ (module.swingPhase, 1);

    // A zero delay in an odd unit still goes through the table, so both events wait and come out
    // together at position 0 of the next call.
    EXPECT_EQ (run ({noteOn (10, 1, 62), noteOff (300, 1, 62)}, 512, 6000), Events{});
    EXPECT_EQ (run ({}, 512, 6512), (Events{noteOn (0, 1, 62), noteOff (0, 1, 62)}));
}

TEST_F (TimingModuleTest, SwingDelaysOddUnitsByItsShare)
{
    module.playState = MidiModule::PLAYING;
    module.swingAmount = 0.5;
    run ({}, 6000);

    // Half of the 6000-sample unit is 3000, so 1000 becomes 4000; the note-off moves equally and
    // the length of 100 samples is kept.
    EXPECT_EQ (run ({noteOn (1000, 1, 60), noteOff (1100, 1, 60)}, 6000, 6000), (Events{noteOn (4000, 1, 60), noteOff (4100, 1, 60)}));

    // The next unit is even again; a module that is not playing never swings.
    EXPECT_EQ (run ({noteOn (10, 1, 61)}, 100, 12000), (Events{noteOn (10, 1, 61)}));
    module.playState = MidiModule::STOPPED;
    EXPECT_EQ (run ({}, 6000, 12100), Events{});
    // Sample 18100 lies in the fourth unit, which would be odd during playback, so a swing delay
    // would show here.
    EXPECT_EQ (run ({noteOn (10, 1, 62)}, 100, 18100), (Events{noteOn (10, 1, 62)}));
}

TEST_F (TimingModuleTest, SwingUnitFollowsTheDivision)
{
    const std::pair<int, double> cases[] = {{1, 12000.0}, {2, 6000.0}, {3, 3000.0}, {0, 12000.0}, {9, 12000.0}};
    for (auto [division, unit] : cases)
    {
        module.swingDivision = division;
        EXPECT_EQ (module.getSwingUnit(), unit) << division;
    }
}

TEST_F (TimingModuleTest, HumanizeDelaysByWholeMillisecondsBelowItsBound)
{
    module.mode = TimingMidiModule::humanizeMode;
    std::set<int> delays;

    for (juce::uint64 call = 0; call < 300; ++call)
    {
        // A drawn delay of zero leaves this block empty, because the note then waits for the next
        // call; the second run collects it. Starting rounds 4000 samples apart keeps them from
        // mixing.
        const auto out = run ({noteOn (0, 1, 60)}, 2000, call * 4000);
        const auto late = run ({}, 2000, call * 4000 + 2000);

        const auto delay = out.empty() ? 0 : out[0].position;
        ASSERT_EQ (out.size() + late.size(), 1u);
        EXPECT_EQ (delay % 48, 0);
        // The default bound of 25 ms is exclusive: 24 ms times 48 samples gives 1152. That leaves
        // 25 possible delays, 0 to 24 ms.
        EXPECT_LE (delay, 1152);
        delays.insert (delay);
    }

    EXPECT_GT (delays.size(), 15u);

    module.humanizeMs = 0;
    EXPECT_EQ (run ({noteOn (0, 1, 60)}, 100), Events{});
    EXPECT_EQ (run ({}, 100, 100), (Events{noteOn (0, 1, 60)}));
}

TEST_F (TimingModuleTest, StepDelaysFollowTheClock)
{
    useStepDelays ({0, 50, 0, 100}, 4);
    module.progression.style = REGULAR;
    module.progression.synced = false;
    module.progression.seconds = 0.25; // 12000 samples
    module.playState = MidiModule::PLAYING;

    // The arrival time picks the step: 12100 falls in step 2 and gains 50 ms, or 2400 samples;
    // 36100 falls in step 4 and gains 4800. The pattern wraps at 48000, so 48100 is in step 1
    // again. Here a zero delay passes within the same call.
    EXPECT_EQ (run ({noteOn (100, 1, 60), noteOn (12100, 1, 61), noteOn (24100, 1, 62), noteOn (36100, 1, 63), noteOn (48100, 1, 64)}, 60000),
               (Events{noteOn (100, 1, 60), noteOn (14500, 1, 61), noteOn (24100, 1, 62), noteOn (40900, 1, 63), noteOn (48100, 1, 64)}));
}

TEST_F (TimingModuleTest, TriggeredStepsAdvanceWhileTheFirstTriggerIsPending)
{
    useStepDelays ({0, 50, 0, 0}, 4);
    module.progression.style = MIDI_TRIGGERED;

    // Each note-on advances the step before its delay is read: the first gets step 2 and its 2400
    // samples, the second gets step 3 and passes at once, overtaking the first.
    EXPECT_EQ (run ({noteOn (0, 1, 60), noteOn (10, 1, 61)}, 4000), (Events{noteOn (10, 1, 61), noteOn (2400, 1, 60)}));
    EXPECT_TRUE (module.firstTriggerPending);
}

TEST_F (TimingModuleTest, ADelayedNoteKeepsItsLength)
{
    useStepDelays ({25}, 1); // 1200 samples

    EXPECT_EQ (run ({noteOn (10, 1, 60), noteOff (110, 1, 60)}, 2000), (Events{noteOn (1210, 1, 60), noteOff (1310, 1, 60)}));

    // A key held past the delay lets its own note-off through.
    EXPECT_EQ (run ({noteOn (10, 1, 60), noteOff (1500, 1, 60)}, 2000, 2000), (Events{noteOn (1210, 1, 60), noteOff (1500, 1, 60)}));

    // Across calls: the note-on goes out in the next one and the note-off a call later.
    EXPECT_EQ (run ({noteOn (900, 2, 64), noteOff (990, 2, 64)}, 1000, 4000), Events{});
    // The note-on is due at 4900 + 1200 = 6100 on the running clock, past this block's end at
    // 6000, so both events land in the third call.
    EXPECT_EQ (run ({}, 1000, 5000), Events{});
    EXPECT_EQ (run ({}, 1000, 6000), (Events{noteOn (100, 2, 64), noteOff (190, 2, 64)}));
}

TEST_F (TimingModuleTest, TwoWaitingCopiesOfOneNoteEachGetTheirNoteOff)
{
    useStepDelays ({25}, 1);

    EXPECT_EQ (run ({noteOn (0, 1, 60), noteOff (50, 1, 60), noteOn (100, 2, 60), noteOff (200, 2, 60)}, 2000),
               (Events{noteOn (1200, 1, 60), noteOff (1250, 1, 60), noteOn (1300, 2, 60), noteOff (1400, 2, 60)}));
    EXPECT_EQ (module.delayedNotes.countOccupied(), 0);
}

TEST_F (TimingModuleTest, ARestruckNoteEndsItsSoundingCopyFirst)
{
    auto buffer = bufferOf ({});
    const auto note = ActiveNote (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100));

    auto sounding = [&]
    {
        // Builds the state of a note whose note-on has gone out but whose note-off is still owed.
        const auto slot = module.addHeldNote (note, 0, 0);
        module.delayedNotes[slot].noteOnSent = true;
    };

    sounding();
    // Copies match by pitch, not channel: the new note is on channel 1, yet the note-off goes to
    // channel 3, 16 samples ahead at 24. Pitch 61 below matches nothing, so that second copy is
    // still sounding when run is called.
    EXPECT_FALSE (module.killHeldNoteIfNecessary (buffer, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 40));
    sounding();
    EXPECT_FALSE (module.killHeldNoteIfNecessary (buffer, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 90), 40));
    EXPECT_EQ (eventsOf (buffer), (Events{noteOff (24, 3, 60)}));

    // At the start of the window the new note moves on by 8 samples.
    EXPECT_EQ (run ({noteOn (0, 1, 60)}, 100), (Events{noteOff (0, 3, 60), noteOn (8, 1, 60)}));
}

TEST_F (TimingModuleTest, PauseKeepsWaitingNotesAndStopDropsThem)
{
    useStepDelays ({25}, 1);

    // 60 sounds and awaits its delayed note-off; 61 still waits for its note-on.
    EXPECT_EQ (run ({noteOn (0, 1, 60), noteOff (10, 1, 60), noteOn (100, 1, 61)}, 1205), (Events{noteOn (1200, 1, 60)}));
    ASSERT_EQ (module.delayedNotes.countOccupied(), 2);

    module.playState = MidiModule::PAUSE_REQUESTED;
    // Pausing ends 60 at the window's first sample, 3. Note 61 was due at 1300, inside this
    // window, but stays in the table.
    EXPECT_EQ (run ({controller (5, 1, 1, 1)}, 100, 1205, 3), (Events{noteOff (3, 1, 60), controller (5, 1, 1, 1)}));
    EXPECT_EQ (module.playState, MidiModule::STOPPED);
    EXPECT_EQ (module.delayedNotes.countOccupied(), 1);

    module.step = 3;
    module.swingPhase = 1;
    module.playState = MidiModule::STOP_REQUESTED;
    EXPECT_EQ (run ({}, 100, 1350), Events{});
    EXPECT_EQ (module.delayedNotes.countOccupied(), 0);
    EXPECT_EQ (module.step, 0);
    EXPECT_EQ (module.swingPhase, 0);
}

TEST_F (TimingModuleTest, AFullTableLosesTheNoteAndPassesItsNoteOff)
{
    module.mode = TimingMidiModule::humanizeMode;
    module.humanizeMs = 0;

    Events input;
    // Pitches 30 to 55 make one note more than the table's 25 slots, so 55 is the one lost.
    for (int k = 0; k < 26; ++k)
        input.push_back (noteOn (k, 1, 30 + k));

    EXPECT_EQ (run (input, 100), Events{});

    // The 25 held ones go out at the next call's start; the lost one's note-off passes.
    const auto next = run ({noteOff (0, 1, 55)}, 100, 100);
    ASSERT_EQ (next.size(), 26u);
    EXPECT_EQ (next.front(), noteOff (0, 1, 55));
    EXPECT_EQ (next.back(), noteOn (0, 1, 54));
    // These keys are still down, so no note-off is owed and each slot is freed once its note-on
    // goes out.
    EXPECT_EQ (module.delayedNotes.countOccupied(), 0);
}

TEST_F (TimingModuleTest, OtherMessagesAndUnknownNoteOffsPass)
{
    const Events input{controller (0, 1, 7, 1), noteOff (5, 1, 60), aftertouch (6, 1, 60, 3)};
    EXPECT_EQ (run (input, 100), input);
}

TEST_F (TimingModuleTest, DestinationsScaleIntoTheirRanges)
{
    const auto destinations = module.getParameterDestinations (true);
    ASSERT_EQ (destinations.size(), 18);
    EXPECT_EQ (destinations[0], (MidiModule::Destination{0, "Swing"}));
    EXPECT_EQ (destinations[1], (MidiModule::Destination{1, "Humanize"}));
    EXPECT_EQ (destinations[17], (MidiModule::Destination{17, "Step 16 delay"}));

    module.applyParameterChange (0, 1.0f, MidiModule::anyProduct);
    EXPECT_DOUBLE_EQ (module.swingAmount, 0.8);
    // The limit applies after scaling by 0.8; clamping the input to 1 first would give 0.8 again.
    module.applyParameterChange (0, 5.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.swingAmount, 1.0);
    module.applyParameterChange (1, 0.5f, MidiModule::anyProduct);
    EXPECT_EQ (module.humanizeMs, 250);
    module.applyParameterChange (1, 3.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.humanizeMs, 500);
    module.applyParameterChange (2, 0.1f, MidiModule::anyProduct);
    EXPECT_EQ (module.stepDelaysMs[0], 25);
    module.applyParameterChange (17, 1.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.stepDelaysMs[15], 250);
    EXPECT_TRUE (module.settingsChanged);

    module.settingsChanged = false;
    // The last destination is 17, so index 18 must change nothing and leave the flag clear.
    module.applyParameterChange (18, 1.0f, MidiModule::anyProduct);
    EXPECT_FALSE (module.settingsChanged);
}
