/*
 * Steps a random walk over scale degrees from -7 to 7, one value per lane, and checks the pitches,
 * the two edge modes, the history and what resets and copies keep. The tests write the module's
 * data directly, call advance for a lane and read the data back. Thresholds outside the range of
 * the draws take the chance out wherever an exact value is expected.
 */
#include <gtest/gtest.h>

#include "sequencer/BrownianMidiModule.h"
#include "sequencer/VantorCommon.h"

namespace
{
struct BrownianTest : ::testing::Test
{
    // The generator is shared beyond this fixture, so each test seeds it again and its draws do
    // not depend on the tests run before.
    void SetUp() override { VantorCommon::getThreadRandom().setSeed (4242); }

    // A threshold below every draw always steps up; one above every draw always steps down.
    void alwaysUp() { module.data.upThreshold = -1.0; }
    void alwaysDown() { module.data.upThreshold = 2.0; }

    // Must stay declared before the module, which is built from it.
    PlaybackInfo info;
    BrownianMidiModule module{info, {}};
};
} // namespace

TEST_F (BrownianTest, DegreesBecomeSemitonesWithHalfSteps)
{
    // Seven degrees make an octave, so -8 is an octave and one degree down: -12 - 1.5 = -13.5.
    const std::pair<int, double> cases[] = {{0, 0.0}, {1, 1.5}, {-1, -1.5}, {7, 12.0}, {-8, -13.5}, {4, 7.0}};

    for (auto [degree, semitones] : cases)
    {
        module.data.values[2] = degree;
        EXPECT_EQ (module.getPitchInternal (2), semitones) << degree;
    }

    EXPECT_EQ (module.getPitchInternal (7), 0.0);
    EXPECT_TRUE (module.hasFixedModifyMode());

    // Quantised to the major scale, one degree up lands on the second.
    info.quantizedPitches = {0, 2, 4, 5, 7, 9, 11};
    module.data.values[0] = 1;
    // Unquantised, this degree is 1.5 semitones, which lies nearer to 2 than to 0.
    EXPECT_EQ (module.getPitch (0), 2);
}

TEST_F (BrownianTest, EdgeModeZeroReturnsToTheMiddle)
{
    alwaysUp();
    module.data.values[0] = 7;
    module.advance (0);
    EXPECT_EQ (module.data.values[0], 0);

    // Reaching the bound is not yet leaving it: only a step taken from 7 itself goes back to 0.
    module.data.values[1] = 5;
    module.advance (1);
    EXPECT_EQ (module.data.values[1], 7); // held at the bound

    alwaysDown();
    module.data.values[2] = -7;
    module.advance (2);
    EXPECT_EQ (module.data.values[2], 0);
}

TEST_F (BrownianTest, EdgeModeOneBouncesBack)
{
    module.data.edgeMode = 1;
    alwaysUp();
    module.data.values[3] = 7;
    module.advance (3);
    EXPECT_EQ (module.data.values[3], 6);
    EXPECT_TRUE (module.data.bouncing[3]);

    // Bouncing lanes walk down by stepDown without a draw until they reach 0.
    for (int expected = 5; expected >= 0; --expected)
    {
        // The threshold still says up, so a falling value shows that the draw is not consulted.
        module.advance (3);
        EXPECT_EQ (module.data.values[3], expected);
    }

    EXPECT_FALSE (module.data.bouncing[3]);

    // A reset keeps the bouncing flags.
    module.data.bouncing[4] = true;
    module.resetSequence();
    EXPECT_TRUE (module.data.bouncing[4]);
    EXPECT_EQ (module.data.values[3], 0);
}

TEST_F (BrownianTest, WalksStayInsideTheRange)
{
    for (auto edgeMode : {0, 1})
    {
        module.data.edgeMode = edgeMode;
        module.resetSequence();

        for (int step = 0; step < 500; ++step)
        {
            for (int lane = 0; lane < 7; ++lane)
            {
                module.advance (lane);
                EXPECT_GE (module.data.values[(size_t) lane], -7);
                EXPECT_LE (module.data.values[(size_t) lane], 7);
            }
        }
    }
}

TEST_F (BrownianTest, HistoryKeepsLaneZerosRecentDegrees)
{
    alwaysUp();
    module.data.stepUp = 1;

    for (int step = 0; step < 5; ++step)
        module.advance (0);

    // Newest last: five steps of 1 fill the back, and the zeros before them are entries not yet
    // written.
    EXPECT_EQ (module.data.history, (std::array<int, 10>{0, 0, 0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ (module.data.historyCount, 5);

    module.advance (1); // other lanes leave the history alone
    EXPECT_EQ (module.data.historyCount, 5);

    // The reset enters its 0 in the history like a step, so the count goes from 5 to 6.
    module.resetSequence();
    EXPECT_EQ (module.data.history.back(), 0);
    EXPECT_EQ (module.data.historyCount, 6);
}

TEST_F (BrownianTest, ModifyingReadsSemitones)
{
    module.moduleType = MidiModule::MODIFY;
    module.modifyMode = MidiModule::SCALE_DEGREE_OFFSETS;
    // Called for its side effect: reading a pitch while modifying switches the mode.
    module.getPitchInternal (0);
    EXPECT_EQ (module.modifyMode, MidiModule::SEMITONE_OFFSETS);
}

TEST_F (BrownianTest, CopiesTakeSettingsAndStartAtZero)
{
    module.data.stepUp = 3;
    module.data.values[0] = 4;
    auto copy = module.getInstance();
    // A cast to a reference throws if the copy is of another type, which fails the test.
    auto& brownian = dynamic_cast<BrownianMidiModule&> (*copy);
    EXPECT_EQ (brownian.data.stepUp, 3);
    EXPECT_EQ (brownian.data.values[0], 0);
}
