/*
 * Runs sequencer modules over small MIDI buffers and compares the events that come out, sample by
 * sample. Most tests set fields on the fixture's step sequencer, push input through run() and
 * check the returned list. The module keeps its clock, stage positions and sounding notes from one
 * call to the next, so consecutive runs need block starts that follow on, and table-driven tests
 * reset that state before each case. Later tests cover voices started by incoming notes and count
 * allocations once a first pass has warmed the module up.
 */
#include <gtest/gtest.h>

#include "sequencer/RhythmMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/TuringMachineMidiModule.h"
#include "sequencer/VantorCommon.h"
#include "support/AllocationCounter.h"
#include "support/MidiEvents.h"

namespace
{
using Events = std::vector<MidiEvent>;

/** A step sequencer on a 480-sample step (10 ms at 48 kHz) whose stages play 60, 62, 64, 67. */
struct NotePathTest : ::testing::Test
{
    // With these settings the steps of the first block fall on samples 0, 480, 960 and so on, and
    // stage k gives 60, 62, 64 or 67 before the sequence wraps back to 60. The expected positions
    // in the tests are worked out from these numbers, so a change here shifts nearly all of them.
    NotePathTest()
    {
        info.octave = 3; // lane values land on the notes from 60 up
        module.progression.synced = false;
        module.progression.seconds = 0.01;

        const int values[] = {0, 2, 4, 7};
        for (size_t k = 0; k < 4; ++k)
            module.data.stages[k].value = values[k];

        module.data.setLength (4);
        // The generator is fetched rather than owned by the fixture, so it is seeded again for
        // every test. Random draws then don't depend on which tests ran before.
        VantorCommon::getThreadRandom().setSeed (5);
    }

    /** Runs one call of the note path over a copy of the input and returns what came out. */
    Events run (const Events& input, int numSamples, juce::uint64 blockStart = 0, int startSample = 0, bool releaseAtEnd = false)
    {
        // process() edits the buffer in place, so the input is copied into a fresh one. Event
        // positions count from the start of the block, also when startSample is above 0.
        auto buffer = bufferOf (input);
        module.process (buffer, numSamples, blockStart, startSample, releaseAtEnd);
        return eventsOf (buffer);
    }

    // Starts the clock and drops the incoming notes, so that a run returns what the module
    // generates. Tests that need the input to pass set playState themselves.
    void play()
    {
        module.playState = MidiModule::PLAYING;
        module.keepOriginalNotes = false;
    }

    // The module is built on this object and sees later changes to it, such as a new bpm, so it
    // has to be declared before the module.
    PlaybackInfo info;
    StepSequencerMidiModule module{info, {}};
};
} // namespace

TEST_F (NotePathTest, GenerateStepsPlayOneNotePerStepWithItsGate)
{
    play();
    module.gateRelativeLength = 0.5; // 240 samples

    // The gate is 0.5 * 480 = 240 samples, so the notes begun at 0 and 480 end at 240 and 720. The
    // third begins at 960 and would end at 1200, past the 1024 samples of the block, so it has no
    // note-off yet.
    EXPECT_EQ (run ({}, 1024), (Events{noteOn (0, 1, 60, 101), noteOff (240, 1, 60), noteOn (480, 1, 62, 101), noteOff (720, 1, 62), noteOn (960, 1, 64, 101)}));

    // The note begun at the end of one block ends in the next, at its own gate.
    EXPECT_EQ (run ({}, 1024, 1024), (Events{noteOff (176, 1, 64), noteOn (416, 1, 67, 101), noteOff (656, 1, 67), noteOn (896, 1, 60, 101)}));
}

TEST_F (NotePathTest, WindowsOfOneBlockGiveWhatTheWholeBlockGives)
{
    play();
    module.gateRelativeLength = 0.5;
    const auto whole = run ({}, 1024);

    // The second module needs a state of its own, because the run above has already moved the
    // fixture's clock and positions on.
    StepSequencerMidiModule split (info, {});
    split.progression = module.progression;
    split.data = module.data;
    // The copied data carries the positions the first run reached. Without the reset the split run
    // would start from a later stage and could not match.
    split.data.reset();
    split.gateRelativeLength = 0.5;
    split.keepOriginalNotes = false;
    split.playState = MidiModule::PLAYING;

    auto buffer = bufferOf ({});
    // The windows join without gap or overlap: 0 to 300, to 512, to 513, to 1024. They share one
    // buffer and one block start, so each call has to leave alone what earlier windows wrote. The
    // gate end at 240 and the step at 480 fall in different windows, and one window is a single
    // sample long.
    for (auto [start, length] : {std::pair{0, 300}, {300, 212}, {512, 1}, {513, 511}})
        split.process (buffer, length, 0, start, false);

    EXPECT_EQ (eventsOf (buffer), whole);
}

TEST_F (NotePathTest, GateRulesLimitAndScaleTheNote)
{
    play();
    info.bpm = 120.0;
    module.progression.seconds = 0.1; // a 4800-sample step

    struct Case
    {
        MidiModule::GateLengthType type;
        double relative, seconds;
        int synced;
        double stageGate;
        int expectedNoteOff; // of the note begun at 0
    };

    // With a 4800-sample step the rows work out as 0.25 * 4800 = 1200, then 0.25 * 2 * 4800 = 2400
    // and 0.25 * 0.01 * 4800 = 12 for the limited stage gates, and 0.002 s * 48000 = 96. A 64th is
    // a sixteenth of a 24000-sample beat, hence 1500. A bar would be 96000 samples, so the limit
    // of 4800 - 16 = 4784 applies. Fields that the row's gate type doesn't use hold fillers.
    const Case cases[] = {
        {MidiModule::RELATIVE_LENGTH, 0.25, 1.0, 9, 1.0, 1200},
        {MidiModule::RELATIVE_LENGTH, 1.0, 1.0, 9, 1.0, 4784},  // the step length less 16 samples
        {MidiModule::RELATIVE_LENGTH, 0.25, 1.0, 9, 3.0, 2400}, // a stage gate of 3 counts as 2
        {MidiModule::RELATIVE_LENGTH, 0.25, 1.0, 9, 0.0, 12},   // ... and one of 0 as 0.01
        {MidiModule::SECONDS_LENGTH, 1.0, 0.002, 9, 1.0, 96},
        {MidiModule::SYNCED_LENGTH, 1.0, 1.0, 0, 1.0, 1500},  // a 64th at 120 bpm
        {MidiModule::SYNCED_LENGTH, 1.0, 1.0, 99, 1.0, 4784}, // outside the table: a bar, then the step limit
    };

    for (const auto& c : cases)
    {
        // Each case has to begin at stage 0 on sample 0 with nothing sounding. A note left over
        // from the case before could otherwise supply the first note-off.
        module.restartClock();
        module.soundingNotes.clear();
        module.gateLengthType = c.type;
        module.gateRelativeLength = c.relative;
        module.gateSecondsLength = c.seconds;
        module.gateSyncedLength = c.synced;
        module.data.stages[0].gate = c.stageGate;

        // The window of 6000 samples is longer than the longest gate of 4784, so the first note is
        // sure to end inside it. The step at 4800 begins a second note, which is why only the
        // first note-off is compared.
        const auto offs = eventsWhere (bufferOf (run ({}, 6000)), [] (const MidiEvent& e)
                                       { return e.isNoteOff(); });
        ASSERT_FALSE (offs.empty()) << c.type << " " << c.stageGate;
        EXPECT_EQ (offs[0], noteOff (c.expectedNoteOff, 1, 60)) << c.type << " " << c.stageGate;
    }

    // The recorded factor stays within 0.01..2.
    for (auto [stageGate, recorded] : {std::pair{3.0, 2.0}, {0.0, 0.01}, {0.7, 0.7}})
    {
        module.restartClock();
        module.data.stages[0].gate = stageGate;
        auto buffer = bufferOf ({});
        // Calling createNoteOn() directly shows the factor as it is stored with the sounding note,
        // before any gate length is worked out from it.
        module.createNoteOn (buffer, 0, 0);
        EXPECT_DOUBLE_EQ (module.soundingNotes.back().relativeGate, recorded);
    }
}

TEST_F (NotePathTest, VelocityFollowsTheSettingAndTheStage)
{
    play();

    // The stage scales the module's velocity: 1.0 gives 101 and 0.5 gives 50. Doubling would pass
    // the MIDI maximum, so it stops at 127. Zero gives 1, because a note-on with velocity 0 means
    // a note-off in MIDI.
    const std::pair<double, int> cases[] = {{1.0, 101}, {0.5, 50}, {0.0, 1}, {2.0, 127}};

    for (auto [stageVelocity, expected] : cases)
    {
        module.restartClock();
        module.soundingNotes.clear();
        module.data.stages[0].velocity = stageVelocity;
        const auto events = run ({}, 100);
        ASSERT_FALSE (events.empty());
        EXPECT_EQ (events[0], noteOn (0, 1, 60, expected)) << stageVelocity;
    }
}

TEST_F (NotePathTest, OutputChannelSettingChoosesOrSilences)
{
    juce::AudioParameterFloat outputChannel ("outputChannel", "Output channel", 0.0f, 16.0f, 0.0f);
    // The module reads the channel through this pointer at run time, so a later change of the
    // parameter takes effect without setting up the module again.
    info.outputChannelParameter = &outputChannel;
    module.playState = MidiModule::PLAYING;

    const Events input{noteOn (10, 1, 50), controller (20, 1, 7, 90)};

    // Channel 0: the module sends nothing; the input stays or goes as keepOriginalNotes says.
    EXPECT_EQ (run (input, 512), input);
    module.keepOriginalNotes = false;
    // The run before has moved the clock on, and the restart makes step 0 fall on sample 0 again.
    // Without it, a missing note would not prove that channel 0 silences the module, as no step
    // might have been due.
    module.restartClock();
    EXPECT_EQ (run (input, 512), Events{});

    outputChannel = 4.5f; // rounds to the even neighbour
    module.restartClock();
    EXPECT_EQ (run ({}, 100), Events{noteOn (0, 4, 60, 101)});
}

TEST_F (NotePathTest, KeepOriginalNotesDecidesWhatOfTheInputStays)
{
    // The window is 50 samples long, so the first three events lie inside it and the controller at
    // 99 lies outside. Notes and controllers inside the window are removed alike, on any channel.
    const Events input{noteOn (0, 1, 60), controller (5, 2, 1, 64), noteOff (9, 1, 60), controller (99, 1, 1, 1)};

    EXPECT_EQ (run (input, 50), input);

    module.keepOriginalNotes = false;
    EXPECT_EQ (run (input, 50), Events{controller (99, 1, 1, 1)}); // outside the window
}

TEST_F (NotePathTest, ModifyTransposesNotesOnTheOutputChannel)
{
    module.moduleType = MidiModule::MODIFY;
    module.modifyMode = MidiModule::SEMITONE_OFFSETS;
    module.data.stages[0].value = 2;

    // With no channel parameter the module works on channel 1, so the note on channel 2 is
    // dropped, and the controller goes too. The note-off for 61 matches no sounding note and
    // passes as it is, while the one for 60 is sent as 62, the pitch that was really started. The
    // aftertouch comes after that note has ended and has nothing to reach.
    const Events input{noteOn (0, 1, 60), noteOn (5, 2, 70), controller (6, 1, 7, 1), noteOff (8, 1, 61), noteOff (9, 1, 60), aftertouch (10, 1, 60, 33)};

    EXPECT_EQ (run (input, 64), (Events{noteOn (0, 1, 62), noteOff (8, 1, 61), noteOff (9, 1, 62)}));

    // Aftertouch reaches the transposed note while it sounds.
    EXPECT_EQ (run ({noteOn (0, 1, 60), aftertouch (10, 1, 60, 33)}, 64), (Events{noteOn (0, 1, 62), aftertouch (10, 1, 62, 33)}));
}

TEST_F (NotePathTest, ModifyRepitchesSoundingNotesAtEveryStep)
{
    module.moduleType = MidiModule::MODIFY;
    module.modifyMode = MidiModule::SEMITONE_OFFSETS;
    module.playState = MidiModule::PLAYING;

    // Step 0 adds 0, step 1 adds 2.
    EXPECT_EQ (run ({noteOn (100, 1, 60)}, 600), (Events{noteOn (100, 1, 60), noteOff (480, 1, 60), noteOn (480, 1, 62)}));
}

TEST_F (NotePathTest, TickOnAnIncomingNoteIsListedOnce)
{
    module.playState = MidiModule::PLAYING;
    auto buffer = bufferOf ({noteOn (480, 1, 60)});
    // Collects the samples at which something changes, without playing anything. Steps are due at
    // 0, 480 and 960, and the incoming note shares sample 480. The one entry left there is the
    // note's, with isProgressionTick false; two entries would make the sample be handled twice.
    module.getMixedChangeEvents (buffer, 1024, 0);

    std::vector<std::pair<int, bool>> listed;
    for (const auto& event : module.changeEvents)
        listed.emplace_back (event.sampleOffset, event.isProgressionTick);

    EXPECT_EQ (listed, (std::vector<std::pair<int, bool>>{{0, true}, {480, false}, {960, true}}));
}

TEST_F (NotePathTest, UntilNextTriggerEndsThePreviousNoteJustBefore)
{
    module.progression.style = MIDI_TRIGGERED;
    module.gateLengthType = MidiModule::UNTIL_NEXT_TRIGGER;
    module.keepOriginalNotes = false;

    // The first trigger plays the current step; each later one steps first.
    EXPECT_EQ (run ({noteOn (10, 1, 36), noteOn (40, 1, 36)}, 64), (Events{noteOn (10, 1, 60, 101), noteOff (24, 1, 60), noteOn (40, 1, 62, 101)}));
    // The trigger sits on the first sample of the block, so there is no room for the 16-sample
    // lead. The old note ends at 0 and the new one moves to 1, which keeps the two apart.
    EXPECT_EQ (run ({noteOn (0, 1, 36)}, 64, 64), (Events{noteOff (0, 1, 62), noteOn (1, 1, 64, 101)}));
}

TEST_F (NotePathTest, UntilNoteOffEndsTheNoteWithTheKey)
{
    module.progression.style = MIDI_TRIGGERED;
    module.gateLengthType = MidiModule::UNTIL_NOTE_OFF;
    module.keepOriginalNotes = false;

    // The key 36 started the generated 60, so its release at 30 ends 60. The second release at 40
    // finds nothing left to end and passes unchanged, even though the original notes are not kept.
    EXPECT_EQ (run ({noteOn (10, 1, 36), noteOff (30, 1, 36), noteOff (40, 1, 36)}, 64),
               (Events{noteOn (10, 1, 60, 101), noteOff (30, 1, 60), noteOff (40, 1, 36)}));
}

TEST_F (NotePathTest, NoteOffsKeepTheChannelInRange)
{
    auto buffer = bufferOf ({});
    // Set by hand, as no note was really started. Each of the two note-offs below takes one from
    // the count.
    module.openNoteCount = 2;
    module.createNoteOff (buffer, 0, 0, 60);
    // Values out of range are pulled to the nearest legal one: channel 0 becomes 1 and 17 becomes
    // 16 (status 0x8f), note 200 becomes 127 and position -5 becomes 0.
    module.createNoteOff (buffer, -5, 17, 200);
    EXPECT_EQ (eventsOf (buffer), (Events{{0, 0x80, 60, 0}, {0, 0x8f, 127, 0}}));
    EXPECT_EQ (module.openNoteCount, 0);

    // An index that names no sounding note ends nothing.
    const auto ended = module.createNoteOff (buffer, 0, 3);
    EXPECT_EQ (ended.outputNote, 0);
    EXPECT_EQ (buffer.getNumEvents(), 2);
}

TEST_F (NotePathTest, PauseAndStopRequestsEndTheNotesAndPassTheInput)
{
    play();
    run ({}, 100);
    ASSERT_EQ (module.soundingNotes.size(), 1u);
    // A second kind of open note, waiting in its own list. It sits on channel 3 to show that the
    // release goes out on the note's own channel, not on the output channel.
    module.notesToRelease.push_back (ActiveNote (juce::MidiMessage::noteOn (3, 50, (juce::uint8) 90)));
    module.data.positions.fill (2);

    module.pause();
    const Events input{noteOn (20, 1, 70)};
    // Both notes end at sample 10, the start of the window and not of the block. The incoming note
    // passes although play() turned the original notes off, since a module that stops no longer
    // takes its input away.
    EXPECT_EQ (run (input, 64, 100, 10), (Events{noteOff (10, 1, 60), noteOff (10, 3, 50), noteOn (20, 1, 70)}));
    EXPECT_EQ (module.playState, MidiModule::STOPPED);
    EXPECT_EQ (module.data.positions[0], 2); // a pause keeps the place

    module.playState = MidiModule::PLAYING;
    run ({}, 100, 200);
    // Unlike the pause above, a stop also sends the stages and the clock back to the start, so the
    // next play begins at stage 0.
    module.stop();
    run ({}, 64, 300);
    EXPECT_EQ (module.playState, MidiModule::STOPPED);
    EXPECT_EQ (module.data.positions[0], 0);
    EXPECT_EQ (module.samplePosition, 0.0);
}

TEST_F (NotePathTest, ReleaseAtEndEndsEveryGeneratedNote)
{
    play();
    module.gateLengthType = MidiModule::UNTIL_NOTE_OFF;
    module.progression.seconds = 0.001; // 48 samples

    // Notes of this block end a sample after they began.
    EXPECT_EQ (run ({}, 100, 0, 0, true), (Events{noteOn (0, 1, 60, 101), noteOff (1, 1, 60), noteOn (48, 1, 62, 101), noteOff (49, 1, 62), noteOn (96, 1, 64, 101), noteOff (97, 1, 64)}));
    EXPECT_TRUE (module.soundingNotes.empty());

    // Notes of an earlier block end 16 samples before the window's end.
    EXPECT_EQ (run ({}, 50, 100), (Events{noteOn (44, 1, 67, 101)}));
    // The next step is due at 192, which is 42 in this block and outside its 40 samples, so only
    // the note of the block before is left to end, at 40 - 16 = 24.
    EXPECT_EQ (run ({}, 40, 150, 0, true), (Events{noteOff (24, 1, 67)}));
}

TEST_F (NotePathTest, FullSoundingListGivesWayToTheNewestNote)
{
    module.moduleType = MidiModule::MODIFY;
    module.modifyMode = MidiModule::SEMITONE_OFFSETS;

    Events input;
    // The loop sends one note more than the list can hold. The notes start on samples 0 to 128,
    // and the last one repeats pitch 0, since MIDI has only 128 pitches. Stage 0 adds nothing, so
    // the pitches come out as sent.
    for (int k = 0; k <= (int) MidiModule::noteListCapacity; ++k)
        input.push_back (noteOn (k, 1, k % 128));

    const auto events = run (input, 1024);
    EXPECT_EQ (module.soundingNotes.size(), MidiModule::noteListCapacity);
    // The oldest note is ended on the sample where the newest begins and before it, so nothing
    // that drops out of the list is left hanging.
    EXPECT_EQ (events[events.size() - 2], noteOff (128, 1, 0));
    EXPECT_EQ (events.back(), noteOn (128, 1, 0));
}

TEST_F (NotePathTest, AddingStartsATransposedVoicePerNote)
{
    module.setModuleType (MidiModule::ADDING, false, true);
    ASSERT_EQ (module.voices.size(), MidiModule::numAddingVoices);

    // The first stage is 0: the voice's first note doubles the incoming one, which is not passed.
    // The voice plays on the note's channel with its velocity.
    EXPECT_EQ (run ({noteOn (100, 3, 48, 90)}, 512), (Events{noteOn (100, 3, 48, 90)}));
    EXPECT_TRUE (module.voices[0]->active);
    EXPECT_TRUE (module.heldInputNotes.empty());

    // With a first stage of 5 the incoming note passes as well; the first voice's note ends at its
    // gate, the step less 16 samples.
    module.data.stages[0].value = 5;
    // In this block, which starts at 512, the first voice's note ends at 564 - 512 = 52. Its next
    // step would be at 68, just outside the 64 samples.
    EXPECT_EQ (run ({noteOn (0, 1, 60, 80)}, 64, 512), (Events{noteOn (0, 1, 60, 80), noteOn (0, 1, 65, 80), noteOff (52, 3, 48)}));
    EXPECT_EQ (module.heldInputNotes.size(), 1u);
    EXPECT_TRUE (module.voices[1]->active);

    // A voice that has played its sequence with no note open goes back to the pool.
    for (juce::uint64 block = 1; block < 6; ++block)
        run ({}, 512, 512 * block + 64);
    EXPECT_FALSE (module.voices[0]->active);
}

TEST_F (NotePathTest, AddingProbabilityZeroStartsNoVoice)
{
    module.setModuleType (MidiModule::ADDING, false, true);
    module.addingProbability = 0.0;

    // The held note and its release pass untouched. The release of 61 is dropped, because that
    // note never came in and nothing is held under it.
    EXPECT_EQ (run ({noteOn (10, 1, 60), noteOff (20, 1, 60), noteOff (30, 1, 61)}, 64), (Events{noteOn (10, 1, 60), noteOff (20, 1, 60)}));
    for (auto* voice : module.voices)
        EXPECT_FALSE (voice->active);

    module.addingKeepOriginalNote = false;
    EXPECT_EQ (run ({noteOn (10, 1, 60)}, 64), Events{});
}

TEST_F (NotePathTest, AddingNeverMakesVoicesWhileItRuns)
{
    // Changes the type inside the saved text, so that ADDING is reached through loadState() and
    // not setModuleType(). The replacement does nothing if the text doesn't match, which the
    // assertion on moduleType would show. The voices have to exist as soon as the state is loaded.
    module.loadState (module.getState().replace ("\"saveStateModuleType\" value=\"1\"", "\"saveStateModuleType\" value=\"3\""));
    ASSERT_EQ (module.moduleType, MidiModule::ADDING);
    ASSERT_EQ (module.voices.size(), MidiModule::numAddingVoices);

    // Twelve notes are enough to use every voice. Those beyond the pool must not make it grow, as
    // that would allocate while processing.
    Events input;
    for (int k = 0; k < 12; ++k)
        input.push_back (noteOn (k, 1, 40 + k));

    run (input, 64);
    EXPECT_EQ (module.voices.size(), MidiModule::numAddingVoices);

    int active = 0;
    for (auto* voice : module.voices)
        active += voice->active ? 1 : 0;
    EXPECT_EQ (active, MidiModule::numAddingVoices);
}

TEST_F (NotePathTest, SteadyRunningAllocatesNothing)
{
    if (!ScopedAllocationCounter::isAvailable())
        GTEST_SKIP();

    play();
    module.keepOriginalNotes = true;
    auto buffer = bufferOf ({});
    // Lets the lists and buffers take up their room before counting starts. The loop below calls
    // process() directly, because run() builds new buffers and vectors each time.
    run ({noteOn (0, 1, 60)}, 512); // first use

    ScopedAllocationCounter allocations;

    for (juce::uint64 block = 1; block < 50; ++block)
    {
        buffer.clear();
        const juce::uint8 on[] = {0x90, 60, 100}, off[] = {0x80, 60, 0};
        buffer.addEvent (on, 3, 17);
        buffer.addEvent (off, 3, 300);
        module.process (buffer, 512, block * 512, 0, false);
    }

    EXPECT_EQ (allocations.getCount(), 0);
}

TEST_F (NotePathTest, UntilNextTriggerNeverEndsANoteBeforeItBegan)
{
    module.progression.style = MIDI_TRIGGERED;
    module.gateLengthType = MidiModule::UNTIL_NEXT_TRIGGER;
    module.keepOriginalNotes = false;

    struct Case
    {
        int first, second;
        Events expected;
    };

    // The first trigger plays stage 0 (60), the second steps to stage 1 (62).
    const Case cases[] = {
        {10, 20, {noteOn (10, 1, 60, 101), noteOff (11, 1, 60), noteOn (20, 1, 62, 101)}},
        {0, 5, {noteOn (0, 1, 60, 101), noteOff (1, 1, 60), noteOn (5, 1, 62, 101)}},
        {10, 11, {noteOn (10, 1, 60, 101), noteOff (11, 1, 60), noteOn (12, 1, 62, 101)}},
        {10, 10, {noteOn (10, 1, 60, 101), noteOff (11, 1, 60), noteOn (11, 1, 62, 101)}},
        {62, 63, {noteOn (62, 1, 60, 101), noteOff (63, 1, 60), noteOn (63, 1, 62, 101)}}, // the window's last sample
        {10, 40, {noteOn (10, 1, 60, 101), noteOff (24, 1, 60), noteOn (40, 1, 62, 101)}},
    };

    for (const auto& c : cases)
    {
        module.restartClock();
        // The second note of each case is still open at the end and would add a note-off to the
        // next one.
        module.soundingNotes.clear();
        EXPECT_EQ (run ({noteOn (c.first, 1, 36), noteOn (c.second, 1, 36)}, 64), c.expected) << c.first << " " << c.second;
    }
}

TEST_F (NotePathTest, ResetOnMidiRestartsTheStepsFromTheIncomingNote)
{
    play();
    module.resetOnMidi = true;

    // The note at 100 restarts the sequence: stage 0 again, then a step every 480 samples from
    // there, each step once.
    EXPECT_EQ (run ({noteOn (100, 1, 36)}, 1200),
               (Events{noteOn (0, 1, 60, 101), noteOff (100, 1, 60), noteOn (100, 1, 60, 101), noteOff (564, 1, 60),
                       noteOn (580, 1, 62, 101), noteOff (1044, 1, 62), noteOn (1060, 1, 64, 101)}));
}

TEST_F (NotePathTest, ResetOnMidiEndsTheSoundingNotesAtTheReset)
{
    play();
    module.resetOnMidi = true;
    module.progression.seconds = 0.1; // a 4800-sample step: the notes sound across blocks

    expectResetsEndTheSoundingNotes ([this] (const Events& input, int numSamples, juce::uint64 blockStart)
                                     { return run (input, numSamples, blockStart); });
}

namespace
{
/** An ADDING module of stages whose gates and velocities tell the stages apart: two notes start
    two voices, the second when the first has stepped on to its third stage. What the module
    reports is the newest voice's first stage. */
template<typename Module, typename SequenceOf>
void expectNewestVoiceReported (SequenceOf&& sequenceOf)
{
    PlaybackInfo info;
    Module module (info, {});
    module.progression.synced = false;
    module.progression.seconds = 0.01;
    module.setModuleType (MidiModule::ADDING, false, true);

    // The sequence is taken by reference, so the changes below reach the module itself. The two
    // module types keep it in different places, which is why the caller passes in how to find it.
    auto& sequence = sequenceOf (module);
    sequence.setLength (4);
    for (size_t k = 0; k < 4; ++k)
    {
        sequence.stages[k].gate = 0.1 * (double) (k + 1);
        sequence.stages[k].velocity = 0.2 * (double) (k + 1);
        // Only the first stage is disabled, so the enabled flag tells it apart from the others
        // just as its gate and velocity do.
        sequence.stages[k].enabled = k != 0;
    }

    // The first voice steps at 0, 480 and 960 and so stands on its third stage after 1000 samples.
    // The second voice starts at 1000 on its first stage, and the next step of the first, at 1440,
    // lies beyond the last block.
    processEvents (module, {noteOn (0, 1, 48)}, 1000);
    processEvents (module, {noteOn (0, 1, 50)}, 100, 1000);

    ASSERT_TRUE (module.voices[0]->active && module.voices[1]->active);
    EXPECT_EQ (sequenceOf (*dynamic_cast<Module*> (module.voices[0]->module.get())).positions[0], 2);
    EXPECT_EQ (module.getPosition(), 0);
    EXPECT_DOUBLE_EQ (module.getRelativeGateLength(), 0.1);
    EXPECT_DOUBLE_EQ (module.getRelativeVelocity(), 0.2);
    EXPECT_FALSE (module.getCurrentStageEnabled());
}
} // namespace

TEST (AddingVoices, ModuleReportsTheNewestVoicesStage)
{
    // The return type has to be a reference. A copy would take the settings and leave the module
    // as it was.
    expectNewestVoiceReported<StepSequencerMidiModule> ([] (StepSequencerMidiModule& m) -> auto& { return m.data; });
    expectNewestVoiceReported<TuringMachineMidiModule> ([] (TuringMachineMidiModule& m) -> auto& { return m.data.sequence; });
}

TEST (NotePathAllocation, CrowdedWindowsAndVoiceStartsAllocateNothing)
{
    if (!ScopedAllocationCounter::isAvailable())
        GTEST_SKIP();

    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<MidiModule> (PlaybackInfo&)> make;
    };

    auto stepSequencer = [] (PlaybackInfo& info, MidiModule::MidiModuleType type)
    {
        auto module = std::make_unique<StepSequencerMidiModule> (info, MidiModule::StateCallback{});
        // Choosing the type here, in the maker, keeps whatever the choice allocates, such as the
        // voices for ADDING, out of the counted part.
        module->setModuleType (type, false, true);
        return module;
    };

    auto rhythmModifying = [] (PlaybackInfo& info, int rhythmMode)
    {
        auto module = std::make_unique<RhythmMidiModule> (info, MidiModule::StateCallback{});
        module->setModuleType (MidiModule::MODIFY, false, true);
        module->rhythmMode = rhythmMode;
        return module;
    };

    const Case cases[] = {
        {"generate", [&] (PlaybackInfo& info) -> std::unique_ptr<MidiModule> { return stepSequencer (info, MidiModule::GENERATE); }},
        {"adding step sequencer", [&] (PlaybackInfo& info) -> std::unique_ptr<MidiModule> { return stepSequencer (info, MidiModule::ADDING); }},
        {"adding Turing machine", [] (PlaybackInfo& info) -> std::unique_ptr<MidiModule>
         {
             auto module = std::make_unique<TuringMachineMidiModule> (info, MidiModule::StateCallback{});
             module->setModuleType (MidiModule::ADDING, false, true);
             return module;
         }},
        {"rhythm", [] (PlaybackInfo& info) -> std::unique_ptr<MidiModule>
         {
             auto module = std::make_unique<RhythmMidiModule> (info, MidiModule::StateCallback{});
             module->resetOnMidi = true;
             return module;
         }},
        {"rhythm passing", [&] (PlaybackInfo& info) -> std::unique_ptr<MidiModule> { return rhythmModifying (info, 1); }},
        {"rhythm holding the newest", [&] (PlaybackInfo& info) -> std::unique_ptr<MidiModule> { return rhythmModifying (info, 2); }},
        {"rhythm holding all", [&] (PlaybackInfo& info) -> std::unique_ptr<MidiModule> { return rhythmModifying (info, 3); }},
    };

    // Far more events in one window than the change list holds: notes to start voices and restart
    // the clock, and controllers between them; spread over the window, or all on one sample,
    // which is taken whole. The caller's buffer, refilled every block, keeps the room it had.
    for (const auto onOneSample : {false, true})
    {
        juce::MidiBuffer input;
        // A third of the 1500 events are note-ons. The release of a note comes 40 events after its
        // start, since k + 40 has the same pitch and falls in the note-off third, so about 14
        // notes overlap. Spread out, the events reach sample 749 and stay inside the 1024-sample
        // window.
        for (int k = 0; k < 1500; ++k)
        {
            const juce::uint8 on[] = {0x90, (juce::uint8) (40 + k % 40), 100}, off[] = {0x80, (juce::uint8) (40 + k % 40), 0}, cc[] = {0xb0, 1, 1};
            input.addEvent (k % 3 == 0 ? on : k % 3 == 1 ? off : cc, 3, onOneSample ? 0 : k / 2);
        }

        for (const auto& c : cases)
        {
            // Declared before the module, which keeps using it and so has to go first when the
            // scope ends.
            PlaybackInfo info;
            auto module = c.make (info);
            module->progression.synced = false;
            module->progression.seconds = 0.001;
            module->playState = MidiModule::PLAYING;

            juce::MidiBuffer buffer;
            // Room for the input and all that the module adds, so that a growing buffer is not
            // counted as an allocation of the module.
            buffer.ensureSize (256 * 1024);
            buffer.addEvents (input, 0, -1, 0);
            module->process (buffer, 1024, 0, 0, false); // first use

            ScopedAllocationCounter allocations;

            for (juce::uint64 block = 1; block < 8; ++block)
            {
                buffer.clear();
                buffer.addEvents (input, 0, -1, 0);
                module->process (buffer, 1024, block * 1024, 0, false);
            }

            EXPECT_EQ (allocations.getCount(), 0) << c.name << (onOneSample ? ", on one sample" : "");
        }
    }
}
