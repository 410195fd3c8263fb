/*
 * Checks a TuringMachineMidiModule, which plays a looping sequence of random stage values between
 * 0 and 1 and maps them onto a pitch range. Advancing lane 0 past the sequence's end, or
 * resetting, counts a pass; once frequencyOfChanges passes have gone by, up to numberOfChanges
 * unlocked stages within the length are re-drawn. Most checks on this take a snapshot with values,
 * act on the module and count the differences with changedStages. Other tests cover range
 * conversion, settings, copying, parameter changes and voices.
 */
#include <gtest/gtest.h>

#include "sequencer/TuringMachineMidiModule.h"
#include "sequencer/VantorCommon.h"

namespace
{
struct TuringMachineTest : ::testing::Test
{
    // Runs after the fixture's constructor, so module already exists when the seed is set; it
    // governs draws made from this generator in the test bodies.
    void SetUp() override { VantorCommon::getThreadRandom().setSeed (20240611); }

    std::array<double, 16> values() const
    {
        std::array<double, 16> result{};
        for (size_t k = 0; k < 16; ++k)
            result[k] = module.data.sequence.stages[k].value;
        return result;
    }

    // Compares exactly, so a re-draw that lands on the old value is not counted.
    int changedStages (const std::array<double, 16>& before) const
    {
        int changed = 0;
        for (size_t k = 0; k < 16; ++k)
            changed += values()[k] != before[k] ? 1 : 0;
        return changed;
    }

    PlaybackInfo info;
    TuringMachineMidiModule module{info, {}};
};
} // namespace

TEST_F (TuringMachineTest, StageValuesMapOntoTheRange)
{
    // With the range -12 to 12 the pitch is value * 24 - 12, rounded: 0.5625 gives 1.5 and so 2,
    // while 0.999 gives 11.976 and so 12.
    const std::pair<double, int> cases[] = {{0.5, 0}, {0.52, 0}, {0.5625, 2}, {0.0, -12}, {0.999, 12}, {0.25, -6}};

    for (auto [value, pitch] : cases)
    {
        module.data.sequence.stages[0].value = value;
        EXPECT_EQ (module.getPitchInternal (3), pitch) << value;
        EXPECT_EQ (module.getFirstPitch(), pitch) << value;
    }

    // Stage 0 still holds 0.25, which would be -6, so the 0 shows that index 7 does not read the
    // stage.
    EXPECT_EQ (module.getPitchInternal (7), 0.0);
}

TEST_F (TuringMachineTest, NewModulesDrawTheirStages)
{
    for (const auto& stage : module.data.sequence.stages)
    {
        EXPECT_GE (stage.value, 0.0);
        EXPECT_LT (stage.value, 1.0);
    }

    TuringMachineMidiModule first (info, {}), second (info, {});
    EXPECT_NE (first.serializeData(), second.serializeData());
}

TEST_F (TuringMachineTest, PassesRedrawUnlockedStagesOnly)
{
    // Every stage locked: a pass changes nothing.
    for (auto& stage : module.data.sequence.stages)
        stage.locked = true;

    auto before = values();
    module.data.recalculateStages();
    EXPECT_EQ (values(), before);

    // Two unlocked stages within the length and three changes asked: both are re-drawn once.
    module.data.sequence.stages[2].locked = false;
    module.data.sequence.stages[5].locked = false;
    module.data.sequence.stages[12].locked = false; // beyond the length of 8
    module.data.numberOfChanges = 3;
    module.data.recalculateStages();
    EXPECT_NE (values()[2], before[2]);
    EXPECT_NE (values()[5], before[5]);
    // The exact total also proves that stage 12, unlocked but beyond the length, was left alone.
    EXPECT_EQ (changedStages (before), 2);
}

TEST_F (TuringMachineTest, LaneZeroWrappingCountsPasses)
{
    module.data.frequencyOfChanges = 2;

    // Seven steps take lane 0 from position 0 to 7, the last of the 8 stages, just short of the
    // wrap.
    for (int step = 0; step < 7; ++step)
        module.advance (0);

    EXPECT_EQ (module.data.passCounter, 0);
    auto before = values();
    module.advance (0); // wraps: first pass
    EXPECT_EQ (module.data.passCounter, 1);
    EXPECT_EQ (values(), before);

    for (int step = 0; step < 8; ++step)
        module.advance (0); // second pass: one stage re-drawn

    // The second pass reaches frequencyOfChanges, which triggers the re-draw and sets the counter
    // back to 0.
    EXPECT_EQ (module.data.passCounter, 0);
    EXPECT_EQ (changedStages (before), 1);

    // Other lanes never count passes.
    for (int step = 0; step < 16; ++step)
        module.advance (3);

    EXPECT_EQ (module.data.passCounter, 0);

    // With length 1 every step of lane 0 is a pass.
    module.data.sequence.setLength (1);
    module.data.frequencyOfChanges = 1;
    before = values();
    module.advance (0);
    module.advance (0);
    // Both passes re-draw the same stage, so two changes count as one difference.
    EXPECT_EQ (changedStages (before), 1); // only stage 0 is within the length
}

TEST_F (TuringMachineTest, ResetCountsAPass)
{
    auto before = values();
    module.resetSequence();
    EXPECT_EQ (changedStages (before), 1);

    module.data.numberOfChanges = 4;
    before = values();
    module.resetSequence();
    EXPECT_LE (changedStages (before), 4);
    EXPECT_GE (changedStages (before), 3); // a re-draw may land on the same value only by chance
}

TEST_F (TuringMachineTest, RangeFollowsTheModifyUnits)
{
    module.setModifyMode (MidiModule::SEMITONE_OFFSETS, true, true);
    module.data.rangeBottom = -12;
    module.data.rangeTop = 12;

    module.setModifyMode (MidiModule::SCALE_DEGREE_OFFSETS, true, true);
    // An octave is 12 semitones or 7 scale degrees, so the limits convert between 12 and 7 in
    // either direction.
    EXPECT_EQ (module.data.rangeBottom, -7);
    EXPECT_EQ (module.data.rangeTop, 7);

    module.setModifyMode (MidiModule::SEMITONE_OFFSETS, true, true);
    EXPECT_EQ (module.data.rangeBottom, -12);
    EXPECT_EQ (module.data.rangeTop, 12);

    // Becoming MODIFY with degree offsets converts to degrees; leaving converts back.
    module.setModifyMode (MidiModule::SCALE_DEGREE_OFFSETS, true, true);
    // The call above has already converted the limits to 7, so they are put back to 12 to make the
    // conversion in setModuleType visible.
    module.data.rangeBottom = -12;
    module.data.rangeTop = 12;
    module.setModuleType (MidiModule::MODIFY, true, true);
    EXPECT_EQ (module.data.rangeTop, 7);
    module.setModuleType (MidiModule::GENERATE, true, true);
    EXPECT_EQ (module.data.rangeTop, 12);
}

TEST_F (TuringMachineTest, SettingsBlockKeepsAnInvertedRangeOut)
{
    TuringMachineMidiModule source (info, {});
    source.data.rangeBottom = 5;
    source.data.rangeTop = -5;
    source.data.numberOfChanges = 6;
    module.deserializeAndUpdateSettings (source.serializeData());

    // Only the inverted pair 5 and -5 is refused; the other settings in the same block, such as
    // numberOfChanges, are still taken.
    EXPECT_EQ (module.data.rangeBottom, -12);
    EXPECT_EQ (module.data.rangeTop, 12);
    EXPECT_EQ (module.data.numberOfChanges, 6);
}

TEST_F (TuringMachineTest, CopiesRestartFromTheSourceStages)
{
    module.data.sequence.positions[0] = 5;
    auto copy = module.getInstance();
    auto* turing = dynamic_cast<TuringMachineMidiModule*> (copy.get());
    // Must stop the test here, since the lines below dereference the pointer.
    ASSERT_NE (turing, nullptr);
    EXPECT_EQ (turing->data.sequence.positions[0], 0);
    EXPECT_TRUE (turing->firstTriggerPending);
    EXPECT_EQ (turing->samplePosition, 0.0);
}

TEST_F (TuringMachineTest, StagePitchDestinationLocksTheStage)
{
    // Stage destinations start at index 8, so 8 + 3 addresses stage 3.
    module.applyParameterChange (8 + 3, 1.0f, MidiModule::narrowRangeProduct);
    EXPECT_TRUE (module.data.sequence.stages[3].locked);
    EXPECT_EQ (module.data.sequence.stages[3].value, 1.0);

    // Moving the top keeps the locked stage's pitch.
    module.data.sequence.positions[0] = 3;
    module.applyParameterChange (4, 1.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.data.rangeTop, 24);
    // The value 1.0 meant pitch 12 in the old range. Over -12 to 24 it would mean 24, so the stage
    // has to be rescaled to 24 / 36, about 0.667, to stay at 12.
    EXPECT_EQ (module.getPitchInternal (0), 12.0);

    // A range collapsed to one pitch divides by nothing.
    module.data.rangeTop = module.data.rangeBottom;
    module.applyParameterChange (8, 0.5f, MidiModule::anyProduct);
    EXPECT_TRUE (std::isfinite (module.data.sequence.stages[0].value));
}

TEST_F (TuringMachineTest, MakingVoicesChangesNoStage)
{
    // With a re-draw of four stages due on every pass, a single pass counted while voices are made
    // or started would show up in changedStages.
    module.data.frequencyOfChanges = 1;
    module.data.numberOfChanges = 4;
    const auto before = values();

    module.setModuleType (MidiModule::ADDING, false, true);
    ASSERT_EQ (module.voices.size(), MidiModule::numAddingVoices);
    EXPECT_EQ (changedStages (before), 0);

    // Nor does a note that starts a voice.
    module.progression.synced = false;
    module.progression.seconds = 0.01;
    auto buffer = juce::MidiBuffer();
    const juce::uint8 on[] = {0x90, 60, 100};
    buffer.addEvent (on, 3, 0);
    module.process (buffer, 64, 0, 0, false);
    EXPECT_EQ (changedStages (before), 0);
}
