/*
 * Drives a step sequencer module whose seven lanes each read a pitch from one shared row of
 * sixteen stages. A lane's position picks its stage: advance moves that lane one stage on and
 * wraps at the length, and resetSequence puts the lanes back on their start offsets. The tests
 * mostly write module.data directly, call the module, then read positions, pitches or settings
 * back. Saved blocks come from a second module with other values, which tells what was loaded from
 * what was kept.
 */
#include <gtest/gtest.h>

#include "sequencer/StepSequencerMidiModule.h"

namespace
{
struct StepSequencerTest : ::testing::Test
{
    void SetUp() override
    {
        // Stage k holds 10 * k, so a pitch names the stage it came from: 20 means stage 2.
        for (int k = 0; k < 16; ++k)
            module.data.stages[(size_t) k].value = 10 * k;
    }

    std::vector<int> lanePitches()
    {
        std::vector<int> pitches;
        for (int lane = 0; lane < 7; ++lane)
            pitches.push_back (module.getPitch (lane));
        return pitches;
    }

    void stepAllLanes()
    {
        for (int lane = 0; lane < 7; ++lane)
            module.advance (lane);
    }

    PlaybackInfo info;
    juce::StringArray declarations;
    // Declared last because members are built in order: info exists before it is passed in, and
    // the list the callback writes to outlives the module.
    StepSequencerMidiModule module{info, [this] (juce::String, juce::String description)
                                   { declarations.add (description); }};
};
} // namespace

TEST_F (StepSequencerTest, LanesWalkTheSequenceFromTheirStartStages)
{
    module.data.setLength (4);
    module.data.startOffsets = {0, 1, 2, 3, 0, 1, 2};
    // Writing the offsets moves no lane by itself; the reset does.
    module.resetSequence();

    // One row for each step, one column for each lane. Lane 3 starts on stage 3 and wraps at
    // length 4, giving 30, 0, 10, 20; after four steps the first row comes round again.
    const std::vector<std::vector<int>> expected = {
        {0, 10, 20, 30, 0, 10, 20},
        {10, 20, 30, 0, 10, 20, 30},
        {20, 30, 0, 10, 20, 30, 0},
        {30, 0, 10, 20, 30, 0, 10},
        {0, 10, 20, 30, 0, 10, 20},
    };

    for (const auto& pitches : expected)
    {
        EXPECT_EQ (lanePitches(), pitches);
        stepAllLanes();
    }

    // After five steps lane 0 reads 10 and lane 6 reads 30, so an index clamped to the nearest
    // lane would not give 0 here.
    EXPECT_EQ (module.getPitchInternal (7), 0.0);
    EXPECT_EQ (module.getPitchInternal (-1), 0.0);
}

TEST_F (StepSequencerTest, OutputTriggeredLanesStepOnTheirOwn)
{
    module.advance (2);
    module.advance (2);
    module.advance (5);
    EXPECT_EQ (lanePitches(), (std::vector<int>{0, 0, 20, 0, 0, 10, 0}));

    // With length 8 a lane on stage 7 wraps to stage 0.
    for (int step = 0; step < 6; ++step)
        module.advance (2);

    EXPECT_EQ (module.data.positions[2], 0);
}

TEST_F (StepSequencerTest, ShorterLengthPullsLanesAndOffsetsIn)
{
    module.data.positions[4] = 6;
    module.data.startOffsets[4] = 5;
    module.data.setLength (4);
    // Both are clamped to the last stage, not wrapped: 6 modulo 4 would give 2, and 5 would give
    // 1.
    EXPECT_EQ (module.data.positions[4], 3);
    EXPECT_EQ (module.data.startOffsets[4], 3);

    for (auto refused : {0, 17, -1})
    {
        module.data.setLength (refused);
        EXPECT_EQ (module.data.length, 4);
    }
}

TEST_F (StepSequencerTest, SettingsBlockMovesLanesWithTheirStartStage)
{
    module.data.positions[2] = 2;
    module.data.positions[3] = 6;

    auto other = std::make_unique<StepSequencerMidiModule> (info, MidiModule::StateCallback{});
    other->data.startOffsets[2] = 3;
    other->data.startOffsets[3] = 3;
    other->data.startOffsets[4] = 9; // beyond the length: lane 4 keeps its offset and position
    module.deserializeAndUpdateSettings (other->serializeData());

    EXPECT_EQ (module.data.startOffsets[2], 3);
    // The lane moves by the change in its offset: 2 + (3 - 0) = 5.
    EXPECT_EQ (module.data.positions[2], 5);
    // Past the end the lane goes to stage 0; wrapping would give 9 - 8 = 1.
    EXPECT_EQ (module.data.positions[3], 0); // 6 + 3 is past the length of 8
    EXPECT_EQ (module.data.startOffsets[4], 0);
    EXPECT_EQ (module.data.stages[5].value, 0); // the stages came with the block
}

TEST_F (StepSequencerTest, StateBlockKeepsLockedStages)
{
    auto source = std::make_unique<StepSequencerMidiModule> (info, MidiModule::StateCallback{});
    for (auto& stage : source->data.stages)
        stage.value = -3;
    source->data.positions = {1, 2, 3, 4, 5, 6, 7};

    // The lock is set on the module that receives the block, and it holds back the stage's value
    // but not the positions.
    module.data.stages[4].locked = true;
    module.deserializeAndUpdateState (source->serializeData());

    EXPECT_EQ (module.data.stages[4].value, 40);
    EXPECT_EQ (module.data.stages[3].value, -3);
    EXPECT_EQ (module.data.positions, (std::array<int, 7>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F (StepSequencerTest, StageFlagsAndDeclarations)
{
    // The declaration counts from one, and is made even for an index past the sixteen stages.
    module.setStageEnabled (20, false);
    module.setStageEnabled (0, false);
    EXPECT_EQ (declarations, juce::StringArray ({"Step stage #21 off", "Step stage #1 off"}));
    EXPECT_FALSE (module.getCurrentStageEnabled());

    module.data.stages[1].gate = 0.3;
    module.data.stages[1].velocity = 0.6;
    // Only lane 0 moves, and the gate, velocity and enabled flag read below follow it to stage 1.
    module.advance (0);
    EXPECT_EQ (module.getRelativeGateLength(), 0.3);
    EXPECT_EQ (module.getRelativeVelocity(), 0.6);
    EXPECT_TRUE (module.getCurrentStageEnabled());
}

TEST_F (StepSequencerTest, CopiesTakeTheSettings)
{
    module.data.setLength (5);
    module.data.startOffsets[1] = 2;
    auto copy = module.getInstance();
    auto* steps = dynamic_cast<StepSequencerMidiModule*> (copy.get());
    ASSERT_NE (steps, nullptr);
    EXPECT_EQ (steps->data.length, 5);
    // The copy's lanes begin on their start offsets, though lane 1 of the original still stands on
    // stage 0.
    EXPECT_EQ (steps->data.positions[1], 2);
    EXPECT_EQ (steps->getPitch (1), 20);
    EXPECT_FALSE (steps->onStateChanged);
}

TEST_F (StepSequencerTest, StylesAndModuleTypes)
{
    EXPECT_FALSE (module.isProgressionStylePermitted (STATIC));
    EXPECT_TRUE (module.isProgressionStylePermitted (OUTPUT_TRIGGERED));
    EXPECT_TRUE (module.isProgressionStylePermitted (MIDI_TRIGGERED));

    module.moduleType = MidiModule::ADDING;
    EXPECT_TRUE (module.isProgressionStylePermitted (REGULAR));
    EXPECT_FALSE (module.isProgressionStylePermitted (MIDI_TRIGGERED));

    EXPECT_EQ (module.getAcceptedModuleTypes(), juce::Array<int> ({1, 2, 3}));
}

TEST_F (StepSequencerTest, ParameterDestinations)
{
    module.progression.style = REGULAR;
    const auto destinations = module.getParameterDestinations (true);
    // Three entries, then the length under id 20, then sixteen stages under ids from 4, so stage k
    // has id 4 + k.
    ASSERT_EQ (destinations.size(), 3 + 1 + 16);
    EXPECT_EQ (destinations[0].second, "Note length");
    EXPECT_EQ (destinations[2].second, "Sequence speed");
    EXPECT_EQ (destinations[3].first, 20);
    EXPECT_EQ (destinations[4].first, 4);
    EXPECT_EQ (destinations[19].second, "Step 16 pitch");
    EXPECT_EQ (module.getParameterDestinations (false).size(), 1 + 1 + 16);

    module.applyParameterChange (20, 0.2f, MidiModule::anyProduct);
    EXPECT_EQ (module.data.length, 4);
    // The last argument changes the range: 1.0 gives 12 here, while anyProduct reaches down to -24
    // at 0.0.
    module.applyParameterChange (4 + 3, 1.0f, MidiModule::narrowRangeProduct);
    EXPECT_EQ (module.data.stages[3].value, 12);
    module.applyParameterChange (4 + 3, 0.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.data.stages[3].value, -24);
    module.applyParameterChange (2, 1.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.progression.divisionIndex, 21);
    EXPECT_TRUE (module.settingsChanged);
}
