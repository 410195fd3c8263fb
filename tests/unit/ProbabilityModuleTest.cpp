/*
 * Checks a MIDI module that passes or drops each note by a random draw against the probability of
 * the current step. The tests send event lists through processEvents and compare what comes out.
 * The fixture's module keeps its step position, its generator and its remembered note decisions
 * between calls, so a later run in a test depends on the earlier ones. Settings reach the module
 * as a serialized block, by direct writes to its fields or as parameter changes.
 */
#include <gtest/gtest.h>

#include "sequencer/ProbabilityMidiModule.h"
#include "support/MidiEvents.h"
#include "support/WireBytes.h"

namespace
{
using Events = std::vector<MidiEvent>;

struct ProbabilityModuleTest : ::testing::Test
{
    // The fixed seed makes every run draw the same numbers, so the statistical test below cannot
    // pass one time and fail the next.
    ProbabilityModuleTest() { module.random.setSeed (11); }

    Events run (const Events& input, int numSamples = 1024) { return processEvents (module, input, numSamples); }

    // Must stay above module: members are built in the order they are declared, and module takes
    // info in its constructor.
    PlaybackInfo info;
    ProbabilityMidiModule module{info, {}};
};

// Writes the settings layout, a 4-byte length followed by 8 bytes per probability. Eight
// probabilities make 4 + 8 * 8 = 68 bytes.
WireBytes fullBlock (int length, std::initializer_list<double> probabilities)
{
    WireBytes bytes;
    bytes.int32 (length);
    for (auto p : probabilities)
        bytes.float64 (p);
    return bytes;
}
} // namespace

TEST_F (ProbabilityModuleTest, BlockHoldsTheLengthAndEightProbabilities)
{
    EXPECT_EQ (toVector (module.serializeData()), fullBlock (1, {1, 1, 1, 1, 1, 1, 1, 1}).bytes);

    const auto block = fullBlock (5, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8});
    module.deserializeAndUpdateSettings (block.block());
    EXPECT_EQ (module.length, 5);
    EXPECT_EQ (module.probabilities[7], 0.8);
    EXPECT_EQ (toVector (module.serializeData()), block.bytes);
}

TEST_F (ProbabilityModuleTest, ReaderTakesTwoSizesOnly)
{
    module.deserializeAndUpdateSettings (fullBlock (4, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}).block());
    const auto before = module.serializeData();

    for (size_t size : {0, 4, 7, 9, 67, 69})
    {
        // Nine probabilities make 76 bytes, enough to cut a block of 69. The sizes lie just beside
        // the two accepted ones, 8 and 68, and a refused block must leave all settings as they
        // were.
        module.deserializeAndUpdateSettings (fullBlock (7, {0, 0, 0, 0, 0, 0, 0, 0, 0}).truncate (size).block());
        EXPECT_EQ (module.serializeData(), before) << size;
    }

    // The one-step form: the first probability and a length of 1.
    module.deserializeAndUpdateSettings (WireBytes().float64 (0.25).block());
    EXPECT_EQ (module.length, 1);
    EXPECT_EQ (module.probabilities[0], 0.25);
    // The short form replaces the first probability alone; the second still holds the 0.5 from the
    // block read at the start.
    EXPECT_EQ (module.probabilities[1], 0.5);

    // A length beyond the eight steps is taken as eight; none or a negative one stands on step 1.
    const std::pair<int, int> lengths[] = {{12, 8}, {8, 8}, {0, 0}, {-3, -3}};
    for (auto [given, kept] : lengths)
    {
        module.deserializeAndUpdateSettings (fullBlock (given, {1, 1, 1, 1, 1, 1, 1, 1}).block());
        EXPECT_EQ (module.length, kept) << given;

        // Twenty steps go round the longest pattern more than twice. For the lengths 0 and -3 the
        // limit is jmax (1, kept) = 1, so the position has to stay at 0.
        for (int step = 0; step < 20; ++step)
        {
            module.advance (0);
            EXPECT_TRUE (module.position >= 0 && module.position < juce::jmax (1, kept)) << given;
        }
    }
}

TEST_F (ProbabilityModuleTest, CertainStepsPassEverything)
{
    // A fresh module has a probability of 1 on its step, so no draw can fail. The last event is a
    // raw pitch-bend message.
    const Events input{noteOn (0, 1, 60), aftertouch (10, 1, 60, 40), controller (20, 2, 7, 1), noteOff (30, 1, 60), {40, 0xe0, 0, 64}};
    EXPECT_EQ (run (input), input);
}

TEST_F (ProbabilityModuleTest, ADroppedNoteTakesItsNoteOffAndAftertouchWithIt)
{
    module.probabilities[0] = 0.0;

    // The note-off for 61 never had a note-on, so there is no decision to answer it and it is
    // dropped too. Controllers are not judged.
    EXPECT_EQ (run ({noteOn (0, 1, 60), aftertouch (5, 1, 60, 40), noteOff (9, 1, 60), noteOff (10, 1, 61), controller (11, 1, 1, 1)}),
               (Events{controller (11, 1, 1, 1)}));
    // The note-off frees the slot of its note, even when the note was dropped.
    EXPECT_EQ (module.noteDecisions.countOccupied(), 0);
}

TEST_F (ProbabilityModuleTest, NotesOfOneNumberShareDecisionsInSlotOrder)
{
    run ({noteOn (0, 1, 60)}); // passes
    // Note 60 is still held with a passing decision. The next note-on of that number is dropped
    // and remembered in a second slot.
    module.probabilities[0] = 0.0;
    EXPECT_EQ (run ({noteOn (0, 2, 60)}), Events{});

    // The channel is not compared: the first note-off answers from the first decision.
    EXPECT_EQ (run ({noteOff (0, 2, 60), noteOff (5, 1, 60)}), (Events{noteOff (0, 2, 60)}));
}

TEST_F (ProbabilityModuleTest, ATwentySixthHeldNoteIsJudgedButNotRemembered)
{
    Events input;
    for (int k = 0; k < 26; ++k)
        input.push_back (noteOn (k, 1, 30 + k));

    EXPECT_EQ (run (input), input);
    // There are 25 slots. Note 54 (30 + 24) took the last one; note 55 passed but was not stored,
    // so its note-off finds no decision and is dropped.
    EXPECT_EQ (module.noteDecisions.countOccupied(), 25);
    EXPECT_EQ (run ({noteOff (0, 1, 55), noteOff (1, 1, 54)}), (Events{noteOff (1, 1, 54)}));
}

TEST_F (ProbabilityModuleTest, DrawsFollowTheProbability)
{
    module.probabilities[0] = 0.3;
    int passed = 0;

    for (int k = 0; k < 2000; ++k)
    {
        const auto out = run ({noteOn (0, 1, 60), noteOff (10, 1, 60)});
        ASSERT_TRUE (out.empty() || out.size() == 2u) << k; // a note-off follows its note-on's fate
        passed += out.empty() ? 0 : 1;
    }

    // The standard deviation of the share is sqrt (0.3 * 0.7 / 2000), about 0.01, so the tolerance
    // is about four deviations wide.
    EXPECT_NEAR (passed / 2000.0, 0.3, 0.04);

    // Two modules seeded alike decide alike.
    ProbabilityMidiModule a (info, {}), b (info, {});
    a.random.setSeed (3);
    b.random.setSeed (3);
    a.probabilities[0] = b.probabilities[0] = 0.5;
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ (processEvents (a, {noteOn (0, 1, 60)}, 10), processEvents (b, {noteOn (0, 1, 60)}, 10));
}

TEST_F (ProbabilityModuleTest, TheClockChoosesTheStep)
{
    // Step 1 passes everything and step 2 drops everything, so the output shows which step judged
    // a note.
    module.deserializeAndUpdateSettings (fullBlock (2, {1, 0, 1, 1, 1, 1, 1, 1}).block());
    module.progression.synced = false;
    module.progression.seconds = 0.01; // 480 samples
    module.playState = MidiModule::PLAYING;

    // Step 2 covers samples 480 to 959 and drops the note at 600; at 960 the pattern is back on
    // step 1, which passes the note at 1000.
    EXPECT_EQ (run ({noteOn (100, 1, 60), noteOn (600, 1, 61), noteOn (1000, 1, 62)}, 1024), (Events{noteOn (100, 1, 60), noteOn (1000, 1, 62)}));
    // This block starts at sample 1024, so its note falls on 1524, inside the step 2 that runs
    // from 1440 to 1919.
    EXPECT_EQ (run ({noteOn (500, 1, 60)}, 600), Events{});

    // A pause halts the clock on step 2; a stop rewinds to step 1.
    module.pause();
    // The clock stood at 1624 when it was paused. Had it kept running, step 1 would have returned
    // at offset 296 and let this note through.
    EXPECT_EQ (run ({noteOn (599, 1, 63)}, 600), Events{});
    EXPECT_EQ (module.playState, MidiModule::PAUSE_REQUESTED);
    module.stop();
    EXPECT_EQ (run ({noteOn (0, 1, 64)}, 10), (Events{noteOn (0, 1, 64)}));
    EXPECT_EQ (module.playState, MidiModule::STOPPED);
}

TEST_F (ProbabilityModuleTest, TriggeringNotesAreJudgedByTheStepTheyReach)
{
    module.deserializeAndUpdateSettings (fullBlock (2, {1, 0, 1, 1, 1, 1, 1, 1}).block());
    module.progression.style = MIDI_TRIGGERED;

    // The first trigger plays step 1; the next ones step on first.
    EXPECT_EQ (run ({noteOn (0, 1, 60), noteOn (1, 1, 61), noteOn (2, 1, 62)}), (Events{noteOn (0, 1, 60), noteOn (2, 1, 62)}));
}

TEST_F (ProbabilityModuleTest, DestinationsSetTheProbabilities)
{
    const auto destinations = module.getParameterDestinations (true);
    ASSERT_EQ (destinations.size(), 8);
    EXPECT_EQ (destinations[0], (MidiModule::Destination{0, "Probability 1"}));
    EXPECT_EQ (destinations[7], (MidiModule::Destination{7, "Probability 8"}));

    // Values outside 0 to 1 are clamped: 1.5 becomes 1 and -2 becomes 0.
    const std::tuple<int, float, double> cases[] = {{0, 0.25f, 0.25}, {7, 1.5f, 1.0}, {3, -2.0f, 0.0}};
    for (auto [destination, value, expected] : cases)
    {
        module.settingsChanged = false;
        module.applyParameterChange (destination, value, MidiModule::anyProduct);
        EXPECT_EQ (module.probabilities[(size_t) destination], expected);
        EXPECT_TRUE (module.settingsChanged);
    }

    // 8 and -1 lie just outside the destinations 0 to 7, and such a change must not mark the
    // settings as changed.
    module.settingsChanged = false;
    module.applyParameterChange (8, 0.5f, MidiModule::anyProduct);
    module.applyParameterChange (-1, 0.5f, MidiModule::anyProduct);
    EXPECT_FALSE (module.settingsChanged);
}
