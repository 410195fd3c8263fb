/*
 * Tests a module whose square waves each toggle after their own period of steps and, while high,
 * add to the pitch. Tests advance lanes or set the squares' data directly, then read pitch, gate
 * length and velocity back from the module.
 */
#include <gtest/gtest.h>

#include "sequencer/SquaresMidiModule.h"

namespace
{
struct SquaresTest : ::testing::Test
{
    void clockStep()
    {
        // The clock steps lanes 0 to 6, that is squares 1 to 7.
        for (int lane = 0; lane < 7; ++lane)
            module.advance (lane);
    }

    // Declared before the module, whose constructor takes it.
    PlaybackInfo info;
    SquaresMidiModule module{info, {}};
};
} // namespace

// The squares add 2, 4, 7 and 9 when high. Step 11 is binary 1011, so the pitch is 2 + 4 + 9 = 15,
// and step 16 brings all four low again.
TEST_F (SquaresTest, DefaultsCountThroughSixteenSteps)
{
    EXPECT_EQ (module.getPitch (0), 0);

    // The four active squares toggle like the bits of a counter.
    const int expected[] = {2, 4, 6, 7, 9, 11, 13, 9, 11, 13, 15, 16, 18, 20, 22, 0};

    for (auto pitch : expected)
    {
        clockStep();

        for (int lane = 0; lane < 7; ++lane)
            EXPECT_EQ (module.getPitch (lane), pitch);
    }
}

TEST_F (SquaresTest, PeriodOneTogglesEveryStep)
{
    for (int step = 0; step < 6; ++step)
    {
        module.advance (0);
        EXPECT_EQ (module.data.squares[0].high, step % 2 == 0);
    }
}

TEST_F (SquaresTest, ShorterPeriodTogglesAtOnce)
{
    // A count of 5 is already past the new period of 3, so the square toggles within setPeriod and
    // its count restarts.
    module.data.squares[3].counter = 5;
    module.data.setPeriod (3, 3);
    EXPECT_TRUE (module.data.squares[3].high);
    EXPECT_EQ (module.data.squares[3].counter, 0);

    // A period of 0 is raised to 1.
    module.data.setPeriod (3, 0);
    EXPECT_EQ (module.data.squares[3].period, 1);
}

TEST_F (SquaresTest, InactiveSquaresAddNothing)
{
    module.data.count = 2;

    for (auto& square : module.data.squares)
        square.high = true;

    // Only the first two count: the gate is their average, (0.5 + 1.0) / 2 = 0.75, and the third's
    // 100 is ignored.
    module.data.squares[0].gate = 0.5;
    module.data.squares[1].gate = 1.0;
    module.data.squares[2].gate = 100.0;
    EXPECT_EQ (module.getPitch (0), 6);
    EXPECT_EQ (module.getRelativeGateLength(), 0.75);

    for (auto& square : module.data.squares)
        square.high = false;

    // With no square high there is nothing to average, and both values fall back to 1.0.
    EXPECT_EQ (module.getRelativeGateLength(), 1.0);
    EXPECT_EQ (module.getRelativeVelocity(), 1.0);
}

TEST_F (SquaresTest, ResetLowersEverySquare)
{
    // Three steps leave the first two squares high, so the reset has something to lower.
    clockStep();
    clockStep();
    clockStep();
    module.resetSequence();

    for (const auto& square : module.data.squares)
    {
        EXPECT_FALSE (square.high);
        EXPECT_EQ (square.counter, 0);
    }
}
