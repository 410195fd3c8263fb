/*
 * Checks the simulated transport on its own, with no plug-in loaded. One test steps through blocks
 * with renderBlocks and compares lengths and positions with a table, one checks the conversion
 * from samples to bars and beats, and one checks the parser for lists of transport changes.
 */
#include <gtest/gtest.h>

#include "host/HostPlayHead.h"

namespace
{
struct Block
{
    // Counts rendered samples, so it moves on while the transport is stopped; songPosition below
    // stands still then.
    juce::int64 start;
    int length;
    bool playing;
    juce::int64 songPosition;
};

// Drives the play head the way HostedPlugin::process does and records what the
// plug-in would see at the start of every block.
std::vector<Block> renderBlocks (HostPlayHead& playHead, int total, int blockSize)
{
    std::vector<Block> blocks;

    for (int done = 0; done < total;)
    {
        // Offers the wanted length and gets a shorter one back when a change lies inside it: with
        // a change at sample 100, the first offer of 512 returns 100.
        const auto length = playHead.samplesBeforeNextChange (std::min (blockSize, total - done));
        playHead.beginBlock();
        // Read between beginBlock and endBlock, so it describes the start of the block.
        const auto position = playHead.getPosition();
        blocks.push_back ({playHead.getRenderedSamples(), length, position->getIsPlaying(), *position->getTimeInSamples()});
        playHead.endBlock (length);
        done += length;
    }

    return blocks;
}
} // namespace

TEST (HostPlayHead, CutsBlocksWhereTheTransportChanges)
{
    HostPlayHead::Settings settings;
    settings.playing = false;
    ASSERT_TRUE (HostPlayHead::parseChanges ("playing@100,stopped@1000", settings.changes));

    HostPlayHead playHead;
    playHead.reset (48000.0, settings);
    const auto blocks = renderBlocks (playHead, 1536, 512);

    // 100 + 512 = 612, and 1000 - 612 leaves 388. The song has then played 512 + 388 = 900 samples
    // and stays there.
    const std::vector<Block> expected{
        {0, 100, false, 0},
        {100, 512, true, 0},
        {612, 388, true, 512},
        {1000, 512, false, 900},
        {1512, 24, false, 900},
    };

    ASSERT_EQ (blocks.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (blocks[i].start, expected[i].start);
        EXPECT_EQ (blocks[i].length, expected[i].length);
        EXPECT_EQ (blocks[i].playing, expected[i].playing);
        EXPECT_EQ (blocks[i].songPosition, expected[i].songPosition);
    }
}

TEST (HostPlayHead, ReportsMusicalPositionFromTempoAndMetre)
{
    HostPlayHead::Settings settings;
    settings.bpm = 90.0;
    settings.numerator = 3;
    settings.denominator = 4;
    settings.songPosition = 48000 * 5; // 7.5 quarter notes at 90 bpm

    HostPlayHead playHead;
    playHead.reset (48000.0, settings);
    playHead.beginBlock();
    const auto position = playHead.getPosition();

    ASSERT_TRUE (position.hasValue());
    EXPECT_EQ (*position->getBpm(), 90.0);
    EXPECT_EQ (position->getTimeSignature()->numerator, 3);
    EXPECT_EQ (position->getTimeSignature()->denominator, 4);
    EXPECT_DOUBLE_EQ (*position->getTimeInSeconds(), 5.0);
    EXPECT_DOUBLE_EQ (*position->getPpqPosition(), 7.5);
    // A 3/4 bar lasts 3 quarter notes, so 7.5 lies in the third bar, which starts at 6.0. The bar
    // count starts from zero and gives 2.
    EXPECT_DOUBLE_EQ (*position->getPpqPositionOfLastBarStart(), 6.0);
    EXPECT_EQ (*position->getBarCount(), 2);
    EXPECT_TRUE (position->getIsPlaying());
}

TEST (HostPlayHead, ParsesOnlyWellFormedChangeLists)
{
    std::vector<HostPlayHead::TransportChange> changes;

    // Spaces around an entry are allowed, and play and stop work like playing and stopped.
    EXPECT_TRUE (HostPlayHead::parseChanges ("playing@0, stopped@96000 ,play@100000,stop@120000", changes));
    ASSERT_EQ (changes.size(), 4u);
    EXPECT_EQ (changes[1].renderedSample, 96000);
    EXPECT_FALSE (changes[1].playing);
    EXPECT_TRUE (changes[2].playing);

    for (const auto* bad : {"", "playing", "playing@", "playing@-5", "paused@10", "playing@1.5", "@10"})
        EXPECT_FALSE (HostPlayHead::parseChanges (bad, changes)) << bad;
}
