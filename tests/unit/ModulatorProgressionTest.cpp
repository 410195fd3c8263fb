/*
 * Checks how a ModulatorProgression is read from and written to its 47-byte stream. makeStream
 * lays the bytes out by hand and read passes them to fromStream, so the reader is held to a layout
 * it did not produce itself. Three outcomes are told apart: fields that survive byte for byte, bad
 * values that are repaired or send the whole progression back to its defaults, and missing bytes
 * that read as zeros.
 */
#include <gtest/gtest.h>

#include "sequencer/ModulatorProgression.h"

namespace
{
/** The 47-byte stream, written field by field as the companion program lays it out. */
juce::MemoryBlock makeStream (int style, juce::uint8 synced, int divisionIndex, double seconds,
                              std::array<int, 7> filters, juce::uint8 aux1, juce::uint8 aux2)
{
    juce::MemoryBlock block (47, true);
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    // Little-endian whatever the host's byte order; the unsigned cast makes -1 come out as four
    // 0xff bytes.
    auto putInt = [bytes] (size_t at, int value)
    {
        for (size_t i = 0; i < 4; ++i)
            bytes[at + i] = (juce::uint8) (((juce::uint32) value >> (8 * i)) & 0xff);
    };

    putInt (0, style);
    bytes[4] = synced;
    putInt (5, divisionIndex);
    juce::uint64 bits;
    // Copies the bit pattern rather than converting the number, so a NaN gets through as well.
    std::memcpy (&bits, &seconds, 8);
    for (size_t i = 0; i < 8; ++i)
        bytes[9 + i] = (juce::uint8) ((bits >> (8 * i)) & 0xff);
    for (size_t lane = 0; lane < 7; ++lane)
        putInt (17 + 4 * lane, filters[lane]);
    bytes[45] = aux1;
    bytes[46] = aux2;
    return block;
}

ModulatorProgression read (const juce::MemoryBlock& block)
{
    // With false the stream refers to the block's memory without copying it, so the block must
    // outlive the read.
    juce::MemoryInputStream stream (block, false);
    return ModulatorProgression::fromStream (stream);
}
} // namespace

TEST (ModulatorProgression, StreamRoundTripIsByteExact)
{
    // The two aux flags differ, so swapping them would show.
    const auto stream = makeStream (MIDI_TRIGGERED, 0, 14, 2.25, {0, 2, 2, 3, 0, 0, 16}, 0, 1);
    const auto progression = read (stream);

    EXPECT_EQ (progression.style, MIDI_TRIGGERED);
    EXPECT_FALSE (progression.synced);
    EXPECT_EQ (progression.divisionIndex, 14);
    EXPECT_EQ (progression.seconds, 2.25);
    EXPECT_EQ (progression.channelFilters, (std::array<int, 7>{0, 2, 2, 3, 0, 0, 16}));
    EXPECT_FALSE (progression.auxFlag1);
    EXPECT_TRUE (progression.auxFlag2);

    EXPECT_EQ (progression.toMemoryBlock(), stream);
}

TEST (ModulatorProgression, ReaderFallsBackAndClamps)
{
    const auto defaults = ModulatorProgression::defaults();

    struct Case
    {
        const char* name;
        juce::MemoryBlock stream;
        ModulatorProgression expected;
    };

    auto with = [] (auto change)
    {
        ModulatorProgression p;
        p.style = OUTPUT_TRIGGERED;
        p.synced = true;
        p.divisionIndex = 3;
        change (p);
        return p;
    };

    const std::array<int, 7> noFilters{};
    // A style or division out of range discards the whole stream, so "division 23" expects the
    // default seconds too, not 1.0. The later cases repair single fields: 75 seconds becomes 60,
    // but a filter of 17 becomes 0 rather than 16. Flag bytes of 7 and 9 count as true.
    const Case cases[] = {
        {"style 4", makeStream (4, 0, 3, 1.0, noFilters, 0, 0), defaults},
        {"negative style", makeStream (-1, 0, 3, 1.0, noFilters, 0, 0), defaults},
        {"division -1", makeStream (OUTPUT_TRIGGERED, 0, -1, 1.0, noFilters, 0, 0), defaults},
        {"division 23", makeStream (OUTPUT_TRIGGERED, 0, 23, 1.0, noFilters, 0, 0), defaults},
        {"75 seconds", makeStream (OUTPUT_TRIGGERED, 1, 3, 75.0, noFilters, 1, 1), with ([] (auto& p)
                                                                                         { p.seconds = 60.0; })},
        {"-3 seconds", makeStream (OUTPUT_TRIGGERED, 1, 3, -3.0, noFilters, 1, 1), with ([] (auto& p)
                                                                                         { p.seconds = 0.0; })},
        {"NaN seconds", makeStream (OUTPUT_TRIGGERED, 1, 3, std::nan (""), noFilters, 1, 1), with ([] (auto& p)
                                                                                                   { p.seconds = 0.0; })},
        {"filters 17 and -1", makeStream (OUTPUT_TRIGGERED, 7, 3, 0.5, {17, -1, 16, 1, 0, 0, 0}, 9, 1),
         with ([] (auto& p)
               { p.channelFilters = {0, 0, 16, 1, 0, 0, 0}; })},
    };

    for (const auto& c : cases)
        EXPECT_TRUE (read (c.stream) == c.expected) << c.name;
}

TEST (ModulatorProgression, ShortStreamsReadAsZeros)
{
    // A missing style reads as 0, which is STATIC and in range, so nothing here falls back to the
    // defaults.
    const auto empty = read ({});
    EXPECT_EQ (empty.style, STATIC);
    EXPECT_FALSE (empty.synced);
    EXPECT_EQ (empty.divisionIndex, 0);
    EXPECT_EQ (empty.seconds, 0.0);
    EXPECT_EQ (empty.channelFilters, (std::array<int, 7>{}));
    EXPECT_FALSE (empty.auxFlag1);
    EXPECT_FALSE (empty.auxFlag2);

    // Bytes after the 47th are ignored.
    auto longer = makeStream (REGULAR, 1, 9, 0.5, {}, 1, 1);
    longer.append ("xyz", 3);
    EXPECT_TRUE (read (longer) == ModulatorProgression::defaults());
}
