/*
 * Checks a module that picks one of eight weighted pitch entries at random for each lane. advance
 * makes a new draw for one lane, and getPitch then returns the pitch of the entry that lane
 * picked. pickEntry walks the cumulative probabilities, and updatePitchProbability shifts weight
 * between entries so that the sum stays at 1.
 */
#include <gtest/gtest.h>

#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/VantorCommon.h"

#include <set>

namespace
{
struct RandomizerTest : ::testing::Test
{
    // The generator belongs to the thread and not to the module, so without a new seed each test
    // would depend on the draws made before it.
    void SetUp() override { VantorCommon::getThreadRandom().setSeed (77); }

    std::array<double, 8> probabilities() const
    {
        std::array<double, 8> result{};
        for (size_t k = 0; k < 8; ++k)
            result[k] = module.data.entries[k].probability;
        return result;
    }

    PlaybackInfo info;
    RandomizerMidiModule module{info, {}};
};
} // namespace

TEST_F (RandomizerTest, DefaultsSplitBetweenUnisonAndOctave)
{
    EXPECT_EQ (probabilities(), (std::array<double, 8>{0.5, 0.5, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ (module.data.entries[1].pitch, 12);
    EXPECT_TRUE (module.data.entries[0].enabled);
    EXPECT_FALSE (module.data.entries[1].enabled);

    for (int lane = 0; lane < 7; ++lane)
        EXPECT_EQ (module.getPitch (lane), 0);
}

TEST_F (RandomizerTest, DrawsPickByCumulativeProbability)
{
    // Entry 0 covers draws from 0 up to but not including 0.5; entry 1 takes over at exactly 0.5.
    const std::pair<double, int> cases[] = {{0.0, 0}, {0.49, 0}, {0.5, 1}, {0.999, 1}};

    for (auto [u, entry] : cases)
        EXPECT_EQ (module.data.pickEntry (u), entry) << u;

    // Probabilities that add up to less than 1 leave some draws without a pick.
    module.data.entries[1].probability = 0.2;
    // The sum is now 0.5 + 0.2 = 0.7, which a draw of 0.8 lies beyond.
    EXPECT_EQ (module.data.pickEntry (0.8), -1);
}

TEST_F (RandomizerTest, EachLaneDrawsOnItsOwn)
{
    std::set<int> seen;
    auto lanesDiffered = false;

    for (int step = 0; step < 200; ++step)
    {
        std::set<int> thisStep;

        for (int lane = 0; lane < 7; ++lane)
        {
            module.advance (lane);
            const auto pitch = module.getPitch (lane);
            EXPECT_TRUE (pitch == 0 || pitch == 12) << pitch;
            seen.insert (pitch);
            thisStep.insert (pitch);
        }

        lanesDiffered = lanesDiffered || thisStep.size() > 1;
    }

    EXPECT_EQ (seen, (std::set<int>{0, 12}));
    EXPECT_TRUE (lanesDiffered);
}

TEST_F (RandomizerTest, DisabledEntriesAreStillDrawnAndZeroChanceNever)
{
    module.data.entries[2].pitch = 7;
    // Giving entry 2 the whole probability leaves nothing for the others, so every draw must
    // return its pitch although it is disabled.
    module.data.updatePitchProbability (2, 1.0);
    EXPECT_FALSE (module.data.entries[2].enabled);

    for (int step = 0; step < 50; ++step)
    {
        module.advance (0);
        EXPECT_EQ (module.getPitch (0), 7);
    }
}

TEST_F (RandomizerTest, ProbabilityUpdatesKeepTheSumAtOne)
{
    module.data.updatePitchProbability (1, 0.2);
    // The 0.3 that entry 1 gives up goes to entry 0.
    EXPECT_DOUBLE_EQ (module.data.entries[0].probability, 0.8);
    EXPECT_DOUBLE_EQ (module.data.entries[1].probability, 0.2);

    const auto before = probabilities();

    // A probability outside 0 to 1, an entry that does not exist and a value already set all
    // change nothing.
    for (auto [entry, p] : {std::pair<int, double>{2, 1.5}, {2, -0.1}, {9, 0.5}, {1, 0.2}})
    {
        module.data.updatePitchProbability (entry, p);
        EXPECT_EQ (probabilities(), before) << entry << " " << p;
    }

    // An entry that holds everything cannot give any away.
    module.data.updatePitchProbability (0, 1.0);
    // The other seven stand at 0, so the change is refused and the sum stays at 1.
    module.data.updatePitchProbability (0, 0.3);
    EXPECT_EQ (module.data.entries[0].probability, 1.0);
}

TEST_F (RandomizerTest, CopiesStartFromTheDefaults)
{
    module.data.entries[0].pitch = 5;
    auto copy = module.getInstance();
    EXPECT_EQ (dynamic_cast<RandomizerMidiModule&> (*copy).data.entries[0].pitch, 0);
}
