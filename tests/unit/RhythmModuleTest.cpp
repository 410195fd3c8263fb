/*
 * Checks a rhythm step sequencer module by feeding it timed MIDI blocks and comparing the events
 * that come out, sample for sample. The pattern tests work on the stage flags alone, while the
 * others use a fixture that fixes the step length, the note and the random seed, so that expected
 * positions can be worked out by hand. Saved blocks are compared with a layout built by hand and
 * are also cut short or altered at fixed byte offsets. Module state carries over from one run to
 * the next within a test, so the order of the calls and the block start passed to each run matter.
 * Where exact lists would be unwieldy, a ledger collects the output of many blocks and must report
 * no faults.
 */
#include <gtest/gtest.h>

#include "sequencer/RhythmMidiModule.h"
#include "sequencer/VantorCommon.h"
#include "support/MidiEvents.h"
#include "support/WireBytes.h"

namespace
{
using Events = std::vector<MidiEvent>;
using Pattern = ModuleData::RhythmController;

// Scans all the stages, not just those within the pattern's length, so flags left on beyond the
// length show up in the result. The indices come out in ascending order, which the comparisons and
// the set difference below depend on.
std::vector<int> onStages (const Pattern& pattern)
{
    std::vector<int> stages;
    for (int k = 0; k < Pattern::numStages; ++k)
        if (pattern.stages[(size_t) k].noteOn)
            stages.push_back (k);
    return stages;
}

/** The block a default module writes, built by hand. */
WireBytes defaultBlock()
{
    // Each stage takes 24 bytes: a one-byte flag, seven zero bytes and two doubles. The 32 stages
    // therefore end at offset 768.
    WireBytes bytes;
    for (int k = 0; k < 32; ++k)
        bytes.boolean (k == 0 || k == 3 || k == 6).raw ({0, 0, 0, 0, 0, 0, 0}).float64 (1.0).float64 (1.0);

    // These fields add 24 bytes and bring the record to 792. The length is the second integer, at
    // offset 772, which the range test overwrites directly.
    bytes.int32 (0).int32 (8).boolean (true).raw ({0, 0, 0}).int32 (3).int32 (0).raw ({0, 0, 0, 0});
    // The tail follows without padding: 4 + 1 + 4 + 4 bytes here, 32 one-byte flags and a last
    // flag make 46, so the block is 792 + 46 = 838 bytes. The rhythm mode comes first, at offset
    // 792.
    bytes.int32 (1).boolean (false).int32 (1).int32 (1);
    for (int k = 0; k < 32; ++k)
        bytes.boolean (false);
    return bytes.boolean (false);
}

/** A rhythm module on a 480-sample step whose own note is 60. */
struct RhythmModuleTest : ::testing::Test
{
    RhythmModuleTest()
    {
        info.octave = 3;
        module.progression.synced = false;
        // The expected positions in these tests treat 0.01 seconds as 480 samples, so changing
        // this value moves nearly every event they list.
        module.progression.seconds = 0.01;
        module.keepOriginalNotes = false;
        // A fixed seed makes whatever is drawn from this generator repeat from run to run.
        VantorCommon::getThreadRandom().setSeed (41);
    }

    // Event positions are relative to the block, while blockStart places the block on the running
    // timeline. A test that continues an earlier run passes the sum of the samples already
    // processed, or the step grid would not line up.
    Events run (const Events& input, int numSamples, juce::uint64 blockStart = 0, int startSample = 0, bool releaseAtEnd = false)
    {
        return processEvents (module, input, numSamples, blockStart, startSample, releaseAtEnd);
    }

    // With two stages and 480-sample steps, samples 0 to 479 fall on the off stage, 480 to 959 on
    // the on stage, and so on in turn. Notes played early in a first block thus meet an off stage.
    void modify (int rhythmMode)
    {
        module.moduleType = MidiModule::MODIFY;
        module.rhythmMode = rhythmMode;
        module.playState = MidiModule::PLAYING;
        module.data.setEuclideanRhythm (2, 1, 1); // stage 0 off, stage 1 on
    }

    // Must stay declared before the module, because members are built in declaration order and the
    // module's constructor takes this object.
    PlaybackInfo info;
    RhythmMidiModule module{info, {}};
};
} // namespace

TEST (RhythmPatternTest, EuclideanRhythmsSpreadThePulses)
{
    struct Case
    {
        int length, pulses, rotation;
        std::vector<int> on;
    };

    // With rotation 0 the first pulse is on stage 0 and the longer gaps come first: 32 stages with
    // 5 pulses give gaps of 7, 7, 6, 6 and 6. Rotation moves each pulse later and wraps at the
    // length, so rotation 9 on 8 stages acts as 1, and -1 takes stage 0 to stage 7.
    const Case cases[] = {
        {8, 3, 0, {0, 3, 6}},
        {8, 3, 1, {1, 4, 7}},
        {8, 3, -1, {2, 5, 7}},
        {5, 2, 0, {0, 3}},
        {4, 4, 0, {0, 1, 2, 3}},
        {8, 1, 9, {1}},
        {32, 5, 0, {0, 7, 14, 20, 26}},
        {16, 5, 3, {3, 7, 10, 13, 0}},
    };

    for (const auto& c : cases)
    {
        // A new pattern for each case keeps flags from a longer case from lingering: after {2, 5,
        // 7} on 8 stages, a 5-stage rhythm would leave stages 5 and 7 on.
        Pattern pattern;
        pattern.setEuclideanRhythm (c.length, c.pulses, c.rotation);

        // The cases list stages in pulse order, so a rotated one can end with stage 0, whereas
        // onStages counts upwards.
        auto expected = c.on;
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (onStages (pattern), expected) << c.length << "/" << c.pulses << "/" << c.rotation;
        EXPECT_EQ (pattern.length, c.length);
    }

    // Impossible shapes change nothing.
    for (auto [length, pulses] : {std::pair{0, 1}, {4, 5}, {4, 0}, {33, 1}})
    {
        // The shapes break different limits: no length, more pulses than stages, no pulses, and a
        // length above 32. The valid 8/3/0 rhythm set first shows whether any part of the rejected
        // call was applied.
        Pattern pattern;
        pattern.setEuclideanRhythm (8, 3, 0);
        pattern.setEuclideanRhythm (length, pulses, 0);
        EXPECT_EQ (onStages (pattern), (std::vector<int>{0, 3, 6})) << length << "/" << pulses;
        EXPECT_EQ (pattern.length, 8);
    }

    // A pattern set by hand only stores the values; stages beyond the length keep their flags.
    Pattern pattern;
    pattern.stages[20].noteOn = true;
    pattern.setEuclideanRhythm (4, 1, 0);
    EXPECT_EQ (onStages (pattern), (std::vector<int>{0, 20}));
    pattern.euclidean = false;
    // Spreading 4 pulses over 4 stages would switch on stages 0 to 3, so an unchanged list proves
    // that the flags were not rewritten.
    pattern.setEuclideanRhythm (4, 4, 2);
    EXPECT_EQ (onStages (pattern), (std::vector<int>{0, 20}));
    EXPECT_EQ (pattern.pulses, 4);
    EXPECT_EQ (pattern.rotation, 2);
}

TEST_F (RhythmModuleTest, DefaultBlockIsTheRecordThenTheTail)
{
    const auto expected = defaultBlock();
    // Stops here if the hand-built block has the wrong size, since the byte comparison would then
    // say nothing about the module.
    ASSERT_EQ (expected.size(), 838u);
    EXPECT_EQ (toVector (module.serializeData()), expected.bytes);
    EXPECT_EQ (onStages (module.data), (std::vector<int>{0, 3, 6}));
}

TEST_F (RhythmModuleTest, BlocksFromTheRecordUpToTheFullTail)
{
    // The values set on the source differ from the defaults, so each field that was or was not
    // taken over can be told apart in the target.
    RhythmMidiModule source (info, {});
    source.data.euclidean = false;
    source.data.stages[9].noteOn = true;
    source.data.stages[9].gate = 0.25;
    source.data.position = 5;
    source.data.length = 12;
    source.rhythmMode = 3;
    source.changesEnabled = true;
    source.numberOfChanges = 4;
    source.frequencyOfChanges = 6;
    source.lockedStages[2] = true;
    source.useLastInputNote = true;
    const auto full = source.serializeData();

    // The record alone: pattern and position, but not the tail.
    juce::MemoryBlock first (full.getData(), 792);
    // The position is checked only after both calls. The settings call alone is enough to take
    // over the length, as the invalid-mode case further down shows.
    module.deserializeAndUpdateState (first);
    module.deserializeAndUpdateSettings (first);
    EXPECT_EQ (module.data.position, 5);
    EXPECT_EQ (module.data.length, 12);
    EXPECT_FALSE (module.data.euclidean);
    EXPECT_EQ (module.data.stages[9].gate, 0.25);
    EXPECT_EQ (module.rhythmMode, 1);
    EXPECT_FALSE (module.changesEnabled);

    // Part of the tail: fields present are read, a field cut short keeps its value.
    module.deserializeAndUpdateSettings (juce::MemoryBlock (full.getData(), 800));
    EXPECT_EQ (module.rhythmMode, 3);
    EXPECT_TRUE (module.changesEnabled);
    EXPECT_EQ (module.numberOfChanges, 1);

    module.deserializeAndUpdateSettings (full);
    // The position was already restored from the first block, so comparing the whole serialized
    // block covers it as well as the settings.
    EXPECT_EQ (module.serializeData(), full);

    // Too short: nothing; an invalid rhythm mode: the record only.
    RhythmMidiModule other (info, {});
    const auto before = other.serializeData();
    // One byte less than the 792-byte record is enough for both calls to leave the module
    // untouched.
    other.deserializeAndUpdateSettings (juce::MemoryBlock (full.getData(), 791));
    other.deserializeAndUpdateState (juce::MemoryBlock (full.getData(), 791));
    EXPECT_EQ (other.serializeData(), before);

    auto badMode = full;
    // Overwrites the low byte of the little-endian rhythm mode, turning 3 into 4. The rest of the
    // tail is still well formed, yet the last-note flag stays false, so a bad mode discards the
    // whole tail while the length of 12 from the record is kept.
    static_cast<juce::uint8*> (badMode.getData())[792] = 4;
    other.deserializeAndUpdateSettings (badMode);
    EXPECT_EQ (other.data.length, 12);
    EXPECT_EQ (other.rhythmMode, 1);
    EXPECT_FALSE (other.useLastInputNote);
}

TEST_F (RhythmModuleTest, BlockLengthIsTakenIntoRange)
{
    for (auto [given, kept] : {std::pair{0, 1}, {-5, 1}, {40, 32}, {32, 32}, {7, 7}})
    {
        auto block = module.serializeData();
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        for (int i = 0; i < 4; ++i)
            bytes[772 + i] = (juce::uint8) ((juce::uint32) given >> (8 * i));

        module.deserializeAndUpdateSettings (block);
        EXPECT_EQ (module.data.length, kept) << given;
    }

    // A restored position outside the length is an "off" stage until the next step.
    module.data.setEuclideanRhythm (4, 4, 0);
    module.data.position = 40;
    EXPECT_FALSE (module.data.isCurrentStageOn());
    EXPECT_EQ (module.getRelativeGateLength(), 0.0);
    // The step goes to stage 0 rather than to 41 modulo 4, which would be stage 1.
    module.advance (0);
    EXPECT_EQ (module.data.position, 0);
}

TEST_F (RhythmModuleTest, DestinationsShapeThePattern)
{
    auto names = [] (const juce::Array<MidiModule::Destination>& destinations)
    {
        std::vector<int> indices;
        for (const auto& d : destinations)
            indices.push_back (d.first);
        return indices;
    };

    const auto all = module.getParameterDestinations (true);
    // The list order is not the index order: indices 35 to 39 sit in front of the stage switches,
    // which use 3 to 34. A stage's index is therefore its zero-based number plus 3.
    ASSERT_EQ (all.size(), 3 + 5 + 32);
    EXPECT_EQ (all[0], (MidiModule::Destination{0, "Note length"}));
    EXPECT_EQ (all[3], (MidiModule::Destination{35, "Sequence length"}));
    EXPECT_EQ (all[4], (MidiModule::Destination{36, "Euclid steps"}));
    EXPECT_EQ (all[8], (MidiModule::Destination{3, "Step 1 note on"}));
    EXPECT_EQ (all[39], (MidiModule::Destination{34, "Step 32 note on"}));

    module.moduleType = MidiModule::MODIFY;
    module.progression.style = MIDI_TRIGGERED;
    // A module that modifies notes and is stepped by MIDI leaves out the general destinations, so
    // the list opens with the sequence length.
    EXPECT_EQ (names (module.getParameterDestinations (true)).front(), 35);
    module.moduleType = MidiModule::GENERATE;
    module.progression.style = REGULAR;

    // A stage set by hand leaves the Euclidean pattern; the Euclid values are then only stored.
    module.applyParameterChange (7, 0.7f, MidiModule::anyProduct);
    EXPECT_EQ (onStages (module.data), (std::vector<int>{0, 3, 4, 6}));
    EXPECT_FALSE (module.data.euclidean);
    module.applyParameterChange (36, 1.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.data.pulses, 8);
    EXPECT_EQ (onStages (module.data), (std::vector<int>{0, 3, 4, 6}));

    // A stage beyond the length changes nothing but still counts as a change.
    module.settingsChanged = false;
    module.applyParameterChange (3 + 20, 1.0f, MidiModule::anyProduct);
    EXPECT_FALSE (module.data.stages[20].noteOn);
    EXPECT_TRUE (module.settingsChanged);

    module.settingsChanged = false;
    // Index 40 lies just past the last destination, 39, so unlike the stage beyond the length it
    // does not even mark the settings as changed.
    module.applyParameterChange (40, 1.0f, MidiModule::anyProduct);
    EXPECT_FALSE (module.settingsChanged);
}

TEST_F (RhythmModuleTest, EuclideanDestinations)
{
    struct Case
    {
        int destination;
        float value;
        int length, pulses, rotation, onCount;
    };

    // The cases build on each other, because one module runs through them in order. A length of 1
    // pulls the pulses down from 3 to 1, and the next case starts from that single pulse.
    // Likewise, the step to length 9 cuts 16 pulses to 9, while rotation 3 still fits and stays.
    const Case cases[] = {
        {35, 0.0f, 1, 1, 0, 1},  // length 1: pulses and rotation follow
        {35, 1.0f, 32, 1, 0, 1}, // 32 stages keep the one pulse
        {36, 0.5f, 32, 16, 0, 16},
        {37, 0.1f, 32, 16, 3, 16},
        {35, 0.25f, 9, 9, 3, 9}, // 31 * 0.25 + 1 = 8.75 rounds to 9
        {37, 1.0f, 9, 9, 8, 9},
        {36, 0.0f, 9, 1, 8, 1},
    };

    for (const auto& c : cases)
    {
        module.applyParameterChange (c.destination, c.value, MidiModule::anyProduct);
        EXPECT_EQ (module.data.length, c.length) << c.destination << " " << c.value;
        EXPECT_EQ (module.data.pulses, c.pulses) << c.destination << " " << c.value;
        EXPECT_EQ (module.data.rotation, c.rotation) << c.destination << " " << c.value;

        // Only stages within the length are counted, since going from 32 stages to 9 leaves flags
        // on in the stages that are no longer played.
        const auto on = onStages (module.data);
        EXPECT_EQ (std::count_if (on.begin(), on.end(), [&] (int stage)
                                  { return stage < c.length; }),
                   c.onCount)
            << c.destination << " " << c.value;
    }

    module.applyParameterChange (38, 0.5f, MidiModule::anyProduct);
    EXPECT_EQ (module.numberOfChanges, 5); // 9 * 0.5 + 0.5, truncated
    module.applyParameterChange (39, 1.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.frequencyOfChanges, 8);
    module.applyParameterChange (39, 0.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.frequencyOfChanges, 1);
}

TEST_F (RhythmModuleTest, RandomChangesComeEveryFewPasses)
{
    module.changesEnabled = true;
    module.frequencyOfChanges = 2;
    module.numberOfChanges = 1;
    const auto original = onStages (module.data);

    // Eight steps on the default length of 8 make one full pass. With a frequency of 2 the first
    // wrap changes nothing and the second one does.
    for (int step = 0; step < 8; ++step)
        module.advance (0);
    EXPECT_EQ (onStages (module.data), original);

    for (int step = 0; step < 8; ++step)
        module.advance (0);

    auto changed = onStages (module.data);
    std::vector<int> difference;
    // Both lists are sorted, as this algorithm requires. The result holds the stages that differ
    // in either direction, so one flipped stage gives a size of 1 whether it went on or off.
    std::set_symmetric_difference (original.begin(), original.end(), changed.begin(), changed.end(), std::back_inserter (difference));
    EXPECT_EQ (difference.size(), 1u);
    EXPECT_FALSE (module.data.euclidean);

    // A restart counts a pass as a wrap does.
    module.resetSequence();
    module.resetSequence();
    EXPECT_NE (onStages (module.data), changed);

    // With every stage locked nothing changes, however many passes.
    module.lockedStages.fill (true);
    changed = onStages (module.data);
    for (int step = 0; step < 80; ++step)
        module.advance (0);
    EXPECT_EQ (onStages (module.data), changed);

    // Many changes per pass touch each unlocked stage once at most.
    module.lockedStages.fill (false);
    module.numberOfChanges = 100;
    module.frequencyOfChanges = 1;
    changed = onStages (module.data);
    module.resetSequence();
    // If all eight stages within the length flip exactly once, the on stages and the off stages
    // swap: with 3 on before, 5 are on afterwards. A stage flipped twice, or one flipped beyond
    // the length, would break this count.
    EXPECT_EQ (onStages (module.data).size(), 8u - changed.size());
}

TEST_F (RhythmModuleTest, GenerateSoundsTheOnStagesWithTheirFactors)
{
    module.playState = MidiModule::PLAYING;
    module.data.stages[3].velocity = 0.5;
    module.data.stages[3].gate = 0.5;

    // Stage 3 starts at 3 * 480 = 1440, and its gate of 0.5 lasts 240 samples, to 1680. Its
    // velocity factor takes 101 down to 50. A full gate is ended 16 samples before the next step,
    // hence 464 and 3344.
    EXPECT_EQ (run ({}, 3840), (Events{noteOn (0, 1, 60, 101), noteOff (464, 1, 60), noteOn (1440, 1, 60, 50), noteOff (1680, 1, 60), noteOn (2880, 1, 60, 101), noteOff (3344, 1, 60)}));
    // Sample 3840 is 8 * 480, so the pattern has wrapped and stage 0 sounds again.
    EXPECT_EQ (run ({}, 480, 3840), (Events{noteOn (0, 1, 60, 101), noteOff (464, 1, 60)}));
}

TEST_F (RhythmModuleTest, GenerateCanReplayTheLastIncomingNote)
{
    module.playState = MidiModule::PLAYING;
    module.useLastInputNote = true;
    module.data.setEuclideanRhythm (4, 4, 0);

    // The first step comes before any input and plays the module's own note. From the step at 480
    // on, the channel, pitch and velocity of the incoming note are used. The incoming note itself
    // is not passed through, as the fixture turns that off.
    EXPECT_EQ (run ({noteOn (200, 5, 64, 90)}, 1000),
               (Events{noteOn (0, 1, 60, 101), noteOff (464, 1, 60), noteOn (480, 5, 64, 90), noteOff (944, 5, 64), noteOn (960, 5, 64, 90)}));
}

TEST_F (RhythmModuleTest, TriggeredGenerateStepsWithEachIncomingNote)
{
    module.progression.style = MIDI_TRIGGERED;
    module.gateLengthType = MidiModule::UNTIL_NOTE_OFF;

    // The four triggers land on stages 0 to 3, of which only 0 and 3 are on, so the triggers at 10
    // and 20 are silent. The note-off arrives on channel 2 although the triggers came on channel
    // 1, and it still ends the note.
    EXPECT_EQ (run ({noteOn (0, 1, 36), noteOn (10, 1, 36), noteOn (20, 1, 36), noteOn (30, 1, 36), noteOff (40, 2, 36)}, 64),
               (Events{noteOn (0, 1, 60, 101), noteOn (30, 1, 60, 101), noteOff (40, 1, 60)}));

    // A lane filter on another channel keeps the note-off from ending anything.
    module.progression.channelFilters[0] = 3;
    EXPECT_EQ (run ({noteOff (5, 1, 36)}, 64, 64), Events{});
}

TEST_F (RhythmModuleTest, ModifyPassesNotesOnOnStagesOnly)
{
    modify (1);
    info.quantizedPitches = {0, 2, 4, 5, 7, 9, 11};

    // The note at 100 falls on the off stage, and its note-off is dropped with it. The note at 600
    // is moved from 61 to 60 in the given scale and sent on channel 1, and its note-off is
    // converted in the same way. The controller passes unchanged on channel 2.
    EXPECT_EQ (run ({noteOn (100, 2, 61), noteOff (200, 2, 61), noteOn (600, 2, 61), controller (650, 2, 1, 1), noteOff (700, 2, 61)}, 1000),
               (Events{noteOn (600, 1, 60), controller (650, 2, 1, 1), noteOff (700, 1, 60)}));
}

TEST_F (RhythmModuleTest, ModifyHoldsTheNewestNoteForTheNextOnStage)
{
    modify (2);

    // Played at the on stage, ended 16 samples before the next step.
    EXPECT_EQ (run ({noteOn (100, 1, 60), noteOn (200, 1, 62)}, 1000), (Events{noteOn (480, 1, 62), noteOff (944, 1, 62)}));
}

TEST_F (RhythmModuleTest, ModifyHoldsAllNotesInItsThirdMode)
{
    modify (3);
    EXPECT_EQ (run ({noteOn (100, 1, 60), noteOn (200, 1, 62)}, 1000),
               (Events{noteOn (480, 1, 60), noteOn (480, 1, 62), noteOff (944, 1, 60), noteOff (944, 1, 62)}));

    // A key released while it waited sounds for as long as it was held, and is ended once.
    EXPECT_EQ (run ({noteOn (100, 1, 64), noteOff (150, 1, 64)}, 1000, 1000), (Events{noteOn (440, 1, 64), noteOff (490, 1, 64)}));
    EXPECT_EQ (run ({}, 1000, 2000), Events{});
}

TEST_F (RhythmModuleTest, PauseAndStopEndTheNotes)
{
    module.playState = MidiModule::PLAYING;
    run ({}, 100);

    module.pause();
    // The range starts at sample 20, so the note-off goes there, the earliest position in the
    // range. The incoming note 70 gives no output.
    EXPECT_EQ (run ({noteOn (50, 1, 70)}, 100, 100, 20), (Events{noteOff (20, 1, 60)}));
    EXPECT_EQ (module.playState, MidiModule::STOPPED);

    module.data.position = 5;
    module.stop();
    run ({}, 100, 200);
    EXPECT_EQ (module.data.position, 0);
}

TEST_F (RhythmModuleTest, ReleaseAtEndAndKeptInput)
{
    module.playState = MidiModule::PLAYING;
    module.keepOriginalNotes = true;

    // The generated note is ended one sample after it began, not at the end of the block. The
    // incoming note is passed on at its own position and stays held, because releasing at the end
    // applies to generated notes only.
    EXPECT_EQ (run ({noteOn (30, 2, 50)}, 100, 0, 0, true), (Events{noteOn (0, 1, 60, 101), noteOff (1, 1, 60), noteOn (30, 2, 50)}));
    ASSERT_EQ (module.heldInputNotes.size(), 1u);
    EXPECT_TRUE (module.soundingNotes.empty());
}

TEST_F (RhythmModuleTest, UntilNextTriggerEndsEachNoteAfterItBegan)
{
    module.progression.style = MIDI_TRIGGERED;
    module.gateLengthType = MidiModule::UNTIL_NEXT_TRIGGER;
    module.data.setEuclideanRhythm (4, 4, 0);

    NoteLedger ledger;
    const auto first = run ({noteOn (10, 1, 36), noteOn (20, 1, 36)}, 64);
    EXPECT_EQ (first, (Events{noteOn (10, 1, 60, 101), noteOff (11, 1, 60), noteOn (20, 1, 60, 101)}));
    ledger.add (first);

    // Triggers closer than 16 samples, over many blocks: every note-off answers its own note.
    for (juce::uint64 block = 1; block < 20; ++block)
        ledger.add (run ({noteOn (3, 1, 36), noteOn (9, 1, 36), noteOn (10, 1, 36), noteOn (63, 1, 36)}, 64, block * 64), (juce::int64) block * 64);

    EXPECT_EQ (ledger.faults, Events{});
}

TEST_F (RhythmModuleTest, ResetOnMidiPlaysTheResetStepOnceAndStepsOnFromIt)
{
    module.playState = MidiModule::PLAYING;
    module.resetOnMidi = true;
    module.data.setEuclideanRhythm (4, 4, 0);

    // The incoming note at 100 ends the sounding note and starts the pattern again at once. The
    // step grid moves with it: the following steps come at 580, 1060 and 1540, each 480 after the
    // last, and the old step at 480 no longer sounds.
    EXPECT_EQ (run ({noteOn (100, 1, 36)}, 1600),
               (Events{noteOn (0, 1, 60, 101), noteOff (100, 1, 60), noteOn (100, 1, 60, 101), noteOff (564, 1, 60), noteOn (580, 1, 60, 101),
                       noteOff (1044, 1, 60), noteOn (1060, 1, 60, 101), noteOff (1524, 1, 60), noteOn (1540, 1, 60, 101)}));
}

TEST_F (RhythmModuleTest, ResetOnMidiEndsTheSoundingNoteAtTheReset)
{
    module.playState = MidiModule::PLAYING;
    module.resetOnMidi = true;
    module.progression.seconds = 0.1; // notes sound across blocks

    expectResetsEndTheSoundingNotes ([this] (const Events& input, int numSamples, juce::uint64 blockStart)
                                     { return run (input, numSamples, blockStart); });
}

TEST_F (RhythmModuleTest, ModifyEndsOnlyNotesItSent)
{
    juce::AudioParameterFloat outputChannel ("outputChannel", "Output channel", 0.0f, 16.0f, 1.0f);
    info.outputChannelParameter = &outputChannel;

    struct Case
    {
        const char* name;
        int rhythmMode;
        std::function<void (RhythmMidiModule&, int block)> between;
    };

    // Each action runs before its block is processed. The pause lasts one block in four, and the
    // stop covers two blocks in five. In the cases without an output channel the channel is
    // already 0 before the first block.
    const Case cases[] = {
        {"no output channel", 2, [&] (RhythmMidiModule&, int) { outputChannel = 0.0f; }},
        {"no output channel, all held", 3, [&] (RhythmMidiModule&, int) { outputChannel = 0.0f; }},
        {"paused and played on", 3, [] (RhythmMidiModule& m, int block)
         {
             if (block % 4 == 1)
                 m.pause();
             else if (block % 4 == 2)
                 m.playState = MidiModule::PLAYING;
         }},
        {"stopped and played on", 2, [] (RhythmMidiModule& m, int block)
         {
             if (block % 5 == 1)
                 m.stop();
             else if (block % 5 == 3)
                 m.playState = MidiModule::PLAYING;
         }},
        {"keys released early", 3, [] (RhythmMidiModule&, int) {}},
    };

    for (const auto& c : cases)
    {
        // Earlier cases leave the channel at 0, so it is set again here. A new module for each
        // case also keeps held or sounding notes from leaking into the next.
        outputChannel = 1.0f;
        RhythmMidiModule rhythm (info, {});
        rhythm.progression.synced = false;
        rhythm.progression.seconds = 0.01;
        rhythm.moduleType = MidiModule::MODIFY;
        rhythm.rhythmMode = c.rhythmMode;
        rhythm.playState = MidiModule::PLAYING;
        rhythm.data.setEuclideanRhythm (2, 1, 1);

        NoteLedger ledger;
        for (int block = 0; block < 30; ++block)
        {
            c.between (rhythm, block);
            // Each block releases the key pressed in the block before: block 1 presses 61 and
            // releases 60. Block 0 releases 62, which was never pressed, and 64 is never released.
            // Blocks of 400 samples against steps of 480 also make these events fall at changing
            // places in the pattern.
            const Events input{noteOn (40, 1, 60 + block % 3), noteOff (90, 1, 60 + (block + 2) % 3), noteOn (300, 1, 64)};
            ledger.add (processEvents (rhythm, input, 400, (juce::uint64) block * 400), block * 400);
        }

        EXPECT_EQ (ledger.faults, Events{}) << c.name;
    }
}
