/*
 * Sends notes through a module that spreads them over up to five output channels, in one of four
 * modes: 1 random, 2 in turn, 3 all at once, 4 shifting recent notes along the channels. A channel
 * entry of 0 is unused. Tests set the module up through its serialized block, then feed it events
 * with run and compare the output. Held notes stay in the module between runs, so a later run can
 * release what an earlier one started, and event times count from the start of each run.
 */
#include <gtest/gtest.h>

#include "sequencer/ChannelsMidiModule.h"
#include "support/MidiEvents.h"
#include "support/WireBytes.h"

#include <set>

namespace
{
using Events = std::vector<MidiEvent>;

struct ChannelsModuleTest : ::testing::Test
{
    // A fixed seed makes the random mode pick the same channels in every test run.
    ChannelsModuleTest() { module.random.setSeed (21); }

    Events run (const Events& input, int numSamples = 512) { return processEvents (module, input, numSamples); }

    void configure (int mode, std::array<int, 5> channels)
    {
        // Settings go in through the wire format, the mode first, so the order here must match
        // what the module reads.
        module.deserializeAndUpdateSettings (WireBytes().int32 (mode).int32 (channels[0]).int32 (channels[1]).int32 (channels[2]).int32 (channels[3]).int32 (channels[4]).block());
    }

    PlaybackInfo info;
    ChannelsMidiModule module{info, {}};
};
} // namespace

TEST_F (ChannelsModuleTest, BlockHoldsTheModeAndFiveChannels)
{
    EXPECT_EQ (toVector (module.serializeData()), WireBytes().int32 (2).int32 (1).int32 (0).int32 (0).int32 (0).int32 (0).bytes);

    configure (3, {4, 0, 16, 2, 9});
    EXPECT_EQ (toVector (module.serializeData()), WireBytes().int32 (3).int32 (4).int32 (0).int32 (16).int32 (2).int32 (9).bytes);

    // Without a valid mode nothing changes, the channels included.
    const auto before = module.serializeData();
    // Nothing at all, three bytes that cannot hold a mode, and the modes 0 and 5 just outside 1 to
    // 4. The last two carry a channel 5 that would show up if it were applied.
    for (const auto& block : {WireBytes(), WireBytes().raw ({1, 0, 0}), WireBytes().int32 (0).int32 (5), WireBytes().int32 (5).int32 (5)})
    {
        module.deserializeAndUpdateSettings (block.block());
        EXPECT_EQ (module.serializeData(), before) << block.size();
    }

    // With one, missing channels read as 0.
    module.deserializeAndUpdateSettings (WireBytes().int32 (1).int32 (7).block());
    EXPECT_EQ (module.mode, 1);
    // The 16, 2 and 9 set earlier are overwritten with 0, not kept.
    EXPECT_EQ (module.channels, (std::array<int, 5>{7, 0, 0, 0, 0}));
}

TEST_F (ChannelsModuleTest, DefaultsSendEverythingOnChannelOne)
{
    // The notes arrive on channels 3 and 9, and each note-off is matched by its input channel
    // before it goes out on 1. Velocities are kept.
    EXPECT_EQ (run ({noteOn (0, 3, 60), noteOn (5, 9, 64, 70), noteOff (10, 3, 60), noteOff (20, 9, 64)}),
               (Events{noteOn (0, 1, 60), noteOn (5, 1, 64, 70), noteOff (10, 1, 60), noteOff (20, 1, 64)}));
}

TEST_F (ChannelsModuleTest, CycleTakesTheUsedChannelsInTurn)
{
    configure (2, {1, 0, 2, 3, 0});

    EXPECT_EQ (run ({noteOn (0, 1, 60), noteOn (1, 1, 61), noteOn (2, 1, 62), noteOn (3, 1, 63)}),
               (Events{noteOn (0, 1, 60), noteOn (1, 2, 61), noteOn (2, 3, 62), noteOn (3, 1, 63)}));

    // Each note-off reaches the channel its note went to.
    EXPECT_EQ (run ({noteOff (0, 1, 62), noteOff (1, 1, 61)}), (Events{noteOff (0, 3, 62), noteOff (1, 2, 61)}));

    // After four notes over three channels the next would go to channel 2; the reset starts again
    // at 1.
    module.resetSequence();
    EXPECT_EQ (run ({noteOn (0, 1, 70)}), (Events{noteOn (0, 1, 70)}));
}

TEST_F (ChannelsModuleTest, RandomPicksAmongTheUsedChannels)
{
    configure (1, {2, 4, 0, 6, 0});
    std::set<int> used;

    // With three channels to pick from, 200 draws leave practically no chance of missing one.
    for (int k = 0; k < 200; ++k)
    {
        const auto on = run ({noteOn (0, 1, 60)});
        // Stops the test before on[0] is read from an empty result.
        ASSERT_EQ (on.size(), 1u);
        used.insert (on[0].getChannel());

        // Its note-off follows it.
        EXPECT_EQ (run ({noteOff (0, 1, 60)}), (Events{noteOff (0, on[0].getChannel(), 60)}));
    }

    EXPECT_EQ (used, (std::set<int>{2, 4, 6}));
}

TEST_F (ChannelsModuleTest, AllSendsOnEveryUsedChannelAndEndsTheOldestFirst)
{
    configure (3, {5, 0, 9, 0, 0});

    EXPECT_EQ (run ({noteOn (0, 1, 60, 100), noteOn (10, 1, 60, 50)}),
               (Events{noteOn (0, 5, 60, 100), noteOn (0, 9, 60, 100), noteOn (10, 5, 60, 50), noteOn (10, 9, 60, 50)}));

    EXPECT_EQ (run ({noteOff (0, 1, 60)}, 512), (Events{noteOff (0, 5, 60), noteOff (0, 9, 60)}));

    // What stays is the later note on both channels.
    int remaining = 0;
    // The note-offs do not tell which of the two equal notes ended, so the stored input velocity
    // decides: 50 means that the first, at 100, is gone.
    for (auto& table : module.allChannelNotes)
        table.forEachOccupied ([&] (int, ActiveNote& note)
                               { ++remaining; EXPECT_EQ (note.inputVelocity, 50); });
    EXPECT_EQ (remaining, 2);
}

TEST_F (ChannelsModuleTest, ShiftRollsTheHistoryOverTheChannels)
{
    configure (4, {1, 2, 3, 0, 0});

    // The newest note takes the first channel and the earlier ones move up by one: at 300, the
    // notes 64, 62 and 60 sound on 1, 2 and 3. What sounded before ends 16 samples ahead, at 200 -
    // 16 = 184, so that a channel is free before its next note.
    EXPECT_EQ (run ({noteOn (100, 1, 60), noteOn (200, 1, 62), noteOn (300, 1, 64)}),
               (Events{noteOn (100, 1, 60),
                       noteOff (184, 1, 60), noteOn (200, 2, 60), noteOn (200, 1, 62),
                       noteOff (284, 1, 62), noteOff (284, 2, 60), noteOn (300, 3, 60), noteOn (300, 2, 62), noteOn (300, 1, 64)}));

    // Releasing any key ends all three; the next note sounds the two before it again, moved on.
    EXPECT_EQ (run ({noteOff (10, 1, 60), noteOff (20, 1, 62), noteOn (450, 1, 65)}),
               (Events{noteOff (10, 1, 64), noteOff (10, 2, 62), noteOff (10, 3, 60), noteOn (450, 3, 62), noteOn (450, 2, 64), noteOn (450, 1, 65)}));
}

TEST_F (ChannelsModuleTest, ShiftModeEndsItsNotesOnPauseAndPassesTheRest)
{
    configure (4, {1, 2, 0, 0, 0});
    run ({noteOn (0, 1, 60), noteOn (10, 1, 62)});

    module.pause();
    const Events input{noteOn (20, 1, 70), controller (30, 1, 7, 1)};
    // The window starts at 8, so the note-offs for both sounding notes land there, while the new
    // note and the controller pass unchanged.
    EXPECT_EQ (processEvents (module, input, 64, 0, 8), (Events{noteOff (8, 1, 62), noteOff (8, 2, 60), noteOn (20, 1, 70), controller (30, 1, 7, 1)}));
    EXPECT_EQ (module.playState, MidiModule::PAUSE_REQUESTED);
    EXPECT_EQ (module.shiftNotes.countOccupied(), 0);

    // In the other modes a pause changes nothing.
    configure (2, {1, 0, 0, 0, 0});
    // Nothing has lifted the pause requested above, yet the note still moves from channel 4 to 1.
    EXPECT_EQ (run ({noteOn (0, 4, 60)}), (Events{noteOn (0, 1, 60)}));
}

TEST_F (ChannelsModuleTest, AftertouchFollowsTheNotes)
{
    configure (3, {3, 4, 0, 0, 0});
    run ({noteOn (0, 1, 60)});
    // Only the first message matches a held note by channel and key, so it goes to both output
    // channels and the second is dropped. Pressure has seven bits: 200 & 0x7f = 72.
    EXPECT_EQ (run ({aftertouch (5, 1, 60, 200), aftertouch (6, 2, 60, 10)}), (Events{aftertouch (5, 3, 60, 200 & 0x7f), aftertouch (5, 4, 60, 200 & 0x7f)}));

    configure (4, {3, 4, 0, 0, 0});
    // Shift mode lets aftertouch through on its own channel, even for a key that is not held.
    EXPECT_EQ (run ({aftertouch (5, 2, 61, 9)}), (Events{aftertouch (5, 2, 61, 9)}));
}

TEST_F (ChannelsModuleTest, WithoutUsedChannelsTheFirstEntryStandsIn)
{
    for (auto mode : {1, 2, 4})
    {
        configure (mode, {0, 0, 0, 0, 0});
        const auto out = run ({noteOn (0, 5, 60)});
        ASSERT_FALSE (out.empty()) << mode;
        // Shift mode puts the new note after any older ones it repeats, hence the last event.
        EXPECT_EQ (out.back(), noteOn (0, 1, 60)) << mode;
        run ({noteOff (0, 5, 60)});
    }

    configure (3, {0, 0, 0, 0, 0});
    EXPECT_EQ (run ({noteOn (0, 5, 60)}), Events{});
}

TEST_F (ChannelsModuleTest, UnmatchedNoteOffsAndOtherMessagesGo)
{
    run ({noteOn (0, 1, 60)});
    // The note-offs miss the held note, one by channel and one by key; the controller and the
    // pitch bend are dropped too.
    EXPECT_EQ (run ({noteOff (0, 2, 60), controller (1, 1, 1, 1), {2, 0xe0, 0, 64}, noteOff (3, 1, 61)}), Events{});
}

TEST_F (ChannelsModuleTest, OnlyTheWindowIsWalked)
{
    // The window covers samples 50 to 99, so one note comes before it and the other just after.
    // Both keep channel 2, and neither is recorded as held.
    EXPECT_EQ (processEvents (module, {noteOn (0, 2, 60), noteOn (100, 2, 61)}, 50, 0, 50), (Events{noteOn (0, 2, 60), noteOn (100, 2, 61)}));
    EXPECT_EQ (module.distributedNotes[0].countOccupied(), 0);
}

TEST_F (ChannelsModuleTest, ListsNoDestinations)
{
    EXPECT_TRUE (module.getParameterDestinations (true).isEmpty());
}
