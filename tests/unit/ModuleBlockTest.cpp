/*
 * Checks the fixed-size binary blocks in which seven kinds of MidiModule keep their settings and
 * state. The builder functions lay out one block per kind by hand, and blockCases pairs each with
 * its expected size and a factory, so the same loops can run over all kinds through the MidiModule
 * interface. Those loops cover fresh modules, byte-exact round trips and blocks of a wrong size,
 * which must change nothing. The last test feeds blocks of the right size with absurd contents to
 * five of the modules, then reads pitches or advances them to see that the results stay bounded.
 */
#include <gtest/gtest.h>

#include "sequencer/BrownianMidiModule.h"
#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/SquaresMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/TuringMachineMidiModule.h"

namespace
{
/** Writes a block the way the companion program lays it out, independently of the modules. */
struct Block
{
    // Starts zeroed, so bytes a builder leaves unwritten are padding that a module must also write
    // as zero for the byte comparison to hold.
    explicit Block (size_t size)
        : bytes (size, true)
    {
    }

    Block& int32 (size_t at, int value)
    {
        for (size_t i = 0; i < 4; ++i)
            byte (at + i, (juce::uint8) (((juce::uint32) value >> (8 * i)) & 0xff));
        return *this;
    }

    Block& real (size_t at, double value)
    {
        juce::uint64 bits;
        std::memcpy (&bits, &value, 8);
        for (size_t i = 0; i < 8; ++i)
            byte (at + i, (juce::uint8) ((bits >> (8 * i)) & 0xff));
        return *this;
    }

    // int32 and real write through here too, so the bounds check covers every byte a builder sets.
    Block& byte (size_t at, juce::uint8 value)
    {
        EXPECT_LT (at, bytes.getSize());
        static_cast<juce::uint8*> (bytes.getData())[at] = value;
        return *this;
    }

    juce::MemoryBlock bytes;
};

juce::MemoryBlock pitchShifterBlock()
{
    Block b (28);
    const int pitches[] = {-5, 0, 3, 7, 12, -12, 24};
    for (size_t lane = 0; lane < 7; ++lane)
        b.int32 (4 * lane, pitches[lane]);
    return b.bytes;
}

juce::MemoryBlock midiControllerBlock()
{
    Block b (32);
    for (size_t lane = 0; lane < 7; ++lane)
        b.int32 (4 * lane, (int) lane + 1);
    b.int32 (28, 48);
    return b.bytes;
}

juce::MemoryBlock stepSequencerBlock()
{
    // Sixteen records of 24 bytes take 384, one int and two runs of seven ints bring that to 444,
    // and the last four bytes are padding. Within a record, bytes 6 and 7 are padding that puts
    // the first double at 8.
    Block b (448);
    for (size_t k = 0; k < 16; ++k)
    {
        b.int32 (24 * k, (int) k * 3 - 10);
        b.byte (24 * k + 4, k % 2);
        b.byte (24 * k + 5, k % 3 == 0);
        b.real (24 * k + 8, 0.5 + (double) k / 16.0);
        b.real (24 * k + 16, 1.0 - (double) k / 32.0);
    }
    b.int32 (384, 12);
    for (size_t lane = 0; lane < 7; ++lane)
    {
        b.int32 (388 + 4 * lane, (int) lane);
        // Positions run from 11 down to 5, all under the 12 written at 384, so the reader has no
        // cause to alter them.
        b.int32 (416 + 4 * lane, 11 - (int) lane);
    }
    return b.bytes;
}

juce::MemoryBlock turingMachineBlock()
{
    // Sixteen records of 32 bytes end at 512. The ints after them leave a gap at 572 to 575, and
    // everything from 596 on stays zero.
    Block b (664);
    for (size_t k = 0; k < 16; ++k)
    {
        // Seventeenths have no exact binary form, so this also shows that doubles pass through bit
        // for bit.
        b.real (32 * k, (double) k / 17.0);
        b.byte (32 * k + 8, k % 2);
        b.byte (32 * k + 9, k % 5 == 0);
        b.real (32 * k + 16, 0.25 * (double) k);
        b.real (32 * k + 24, 0.75);
    }
    b.int32 (512, 10);
    for (size_t lane = 0; lane < 7; ++lane)
    {
        b.int32 (516 + 4 * lane, 9 - (int) lane);
        b.int32 (544 + 4 * lane, (int) lane);
    }
    b.int32 (576, -5).int32 (580, 19).int32 (584, 3).int32 (588, 2).int32 (592, 1);
    return b.bytes;
}

juce::MemoryBlock randomizerBlock()
{
    Block b (352);
    for (size_t k = 0; k < 8; ++k)
    {
        b.int32 (40 * k, (int) k - 3);
        b.real (40 * k + 8, 0.125);
        b.byte (40 * k + 16, k % 2);
        b.real (40 * k + 24, 0.1 * (double) k);
        b.real (40 * k + 32, 0.9);
    }
    // Values 7 to 1 are valid indices into the eight records above; bytes 348 to 351 are padding.
    for (size_t lane = 0; lane < 7; ++lane)
        b.int32 (320 + 4 * lane, 7 - (int) lane);
    return b.bytes;
}

juce::MemoryBlock squaresBlock()
{
    // The count of 6 is followed by four bytes of padding, then eight records of 32 bytes starting
    // at 8. Records 6 and 7 lie beyond the count but are filled too, so the round trip proves that
    // they are kept.
    Block b (264);
    b.int32 (0, 6);
    for (size_t k = 0; k < 8; ++k)
    {
        b.byte (8 + 32 * k, k % 3 == 1);
        b.int32 (12 + 32 * k, (int) k * 2 - 5);
        b.int32 (16 + 32 * k, (int) k + 3);
        // The counter k stays under the period k + 3 written just before it, so it is in range and
        // must come back unchanged.
        b.int32 (20 + 32 * k, (int) k);
        b.real (24 + 32 * k, 0.5);
        b.real (32 + 32 * k, 0.25 * (double) k);
    }
    return b.bytes;
}

juce::MemoryBlock brownianBlock()
{
    // The seven flag bytes end at 106, and five bytes of padding follow before the doubles at 112.
    Block b (168);
    b.real (0, 0.4).int32 (8, 2).int32 (12, 3);
    for (size_t lane = 0; lane < 7; ++lane)
    {
        b.int32 (16 + 4 * lane, (int) lane - 3);
        b.byte (100 + lane, lane % 2);
    }
    b.int32 (44, 9).int32 (48, -6);
    for (size_t k = 0; k < 10; ++k)
        b.int32 (52 + 4 * k, (int) k - 4);
    b.int32 (92, 42).int32 (96, 1);
    const double degreeToSemitone[] = {0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5};
    for (size_t k = 0; k < 7; ++k)
        b.real (112 + 8 * k, degreeToSemitone[k]);
    return b.bytes;
}

struct BlockCase
{
    const char* name;
    size_t size;
    std::function<std::unique_ptr<MidiModule> (PlaybackInfo&)> create;
    std::function<juce::MemoryBlock()> block;
};

template<typename ModuleClass>
std::unique_ptr<MidiModule> make (PlaybackInfo& info)
{
    return std::make_unique<ModuleClass> (info, MidiModule::StateCallback{});
}

// The size is stated apart from the builder, so what a module writes and what a builder lays out
// are both held to the same number.
const BlockCase blockCases[] = {
    {"pitch shifter", 28, make<PitchShifterMidiModule>, pitchShifterBlock},
    {"MIDI controller", 32, make<MidiControllerMidiModule>, midiControllerBlock},
    {"step sequencer", 448, make<StepSequencerMidiModule>, stepSequencerBlock},
    {"Turing machine", 664, make<TuringMachineMidiModule>, turingMachineBlock},
    {"randomizer", 352, make<RandomizerMidiModule>, randomizerBlock},
    {"squares", 264, make<SquaresMidiModule>, squaresBlock},
    {"Brownian", 168, make<BrownianMidiModule>, brownianBlock},
};

std::vector<int> lanePitches (MidiModule& module)
{
    std::vector<int> pitches;
    for (int lane = 0; lane < 7; ++lane)
        pitches.push_back (module.getPitch (lane));
    return pitches;
}
} // namespace

TEST (ModuleBlocks, FreshModulesWriteBlocksOfTheirSizeWithZeroPadding)
{
    for (const auto& c : blockCases)
    {
        PlaybackInfo info;
        auto module = c.create (info);
        // No block has been loaded yet, so this is what construction alone leaves in the module.
        const auto block = module->serializeData();
        EXPECT_EQ (block.getSize(), c.size) << c.name;

        // Read back through both readers, a copy gives the same pitches.
        auto copy = c.create (info);
        copy->deserializeAndUpdateState (block);
        copy->deserializeAndUpdateSettings (block);
        EXPECT_EQ (lanePitches (*copy), lanePitches (*module)) << c.name;
    }

    // Padding is zero: a step sequencer stage's two bytes after its flags, the block's last four.
    PlaybackInfo info;
    StepSequencerMidiModule module (info, {});
    const auto block = module.serializeData();
    EXPECT_EQ (block[6], 0);
    EXPECT_EQ (block[7], 0);
    EXPECT_EQ (block[444], 0);
    EXPECT_EQ (block[447], 0);
}

TEST (ModuleBlocks, BlocksRoundTripByteForByte)
{
    for (const auto& c : blockCases)
    {
        PlaybackInfo info;
        auto module = c.create (info);
        const auto block = c.block();
        // A wrong size would make the byte comparison below meaningless, so it ends the test here
        // instead of only being recorded.
        ASSERT_EQ (block.getSize(), c.size) << c.name;

        // Settings first, so that moving start offsets cannot shift the positions the state sets.
        module->deserializeAndUpdateSettings (block);
        module->deserializeAndUpdateState (block);
        EXPECT_EQ (module->serializeData(), block) << c.name;
    }
}

TEST (ModuleBlocks, BlocksOfAnyOtherSizeAreRefused)
{
    for (const auto& c : blockCases)
    {
        // One byte short, one byte over, and empty. For the pitch shifter that is 27, 29 and 0
        // bytes.
        for (const auto size : {c.size - 1, c.size + 1, (size_t) 0})
        {
            PlaybackInfo info;
            auto module = c.create (info);
            const auto before = module->serializeData();

            auto block = c.block();
            // Keeps the valid contents and zero-fills an added byte, so only the size gives the
            // reader a reason to refuse.
            block.setSize (size, true);
            module->deserializeAndUpdateSettings (block);
            module->deserializeAndUpdateState (block);
            EXPECT_EQ (module->serializeData(), before) << c.name << " with " << size << " bytes";
        }
    }
}

TEST (ModuleBlocks, DamagedBlocksNeverReachOutsideTheModule)
{
    // Positions, indices, periods and counters far out of range, as a damaged block might carry.
    PlaybackInfo info;

    StepSequencerMidiModule steps (info, {});
    Block stepBlock (448);
    stepBlock.int32 (384, 8);
    // With 8 written at 384, both 1000000 and -5 lie outside. The stage values are all zero, so
    // any position brought back into range gives pitch 0.
    for (size_t lane = 0; lane < 7; ++lane)
        stepBlock.int32 (416 + 4 * lane, lane % 2 == 0 ? 1000000 : -5);
    steps.deserializeAndUpdateState (stepBlock.bytes);
    steps.deserializeAndUpdateSettings (stepBlock.bytes);
    EXPECT_EQ (lanePitches (steps), std::vector<int> (7, 0));

    RandomizerMidiModule randomizer (info, {});
    Block randomBlock (352);
    for (size_t lane = 0; lane < 7; ++lane)
        randomBlock.int32 (320 + 4 * lane, lane % 2 == 0 ? 8 : std::numeric_limits<int>::min());
    randomizer.deserializeAndUpdateState (randomBlock.bytes);
    EXPECT_EQ (lanePitches (randomizer), std::vector<int> (7, 0));
    EXPECT_EQ (randomizer.getRelativeGateLength(), 1.0);

    SquaresMidiModule squares (info, {});
    Block squaresBlock (264);
    // A count of 1000 must come down to the eight records that exist.
    squaresBlock.int32 (0, 1000);
    for (size_t k = 0; k < 8; ++k)
    {
        squaresBlock.int32 (12 + 32 * k, std::numeric_limits<int>::max());
        // Periods of 0 and -7 must both become 1; a period of 0 could not serve as a divisor or
        // leave any valid counter.
        squaresBlock.int32 (16 + 32 * k, k % 2 == 0 ? 0 : -7);
        squaresBlock.int32 (20 + 32 * k, k % 2 == 0 ? std::numeric_limits<int>::max() : -100);
    }
    squares.deserializeAndUpdateState (squaresBlock.bytes);
    squares.deserializeAndUpdateSettings (squaresBlock.bytes);
    EXPECT_EQ (squares.data.count, 8);

    for (int step = 0; step < 4; ++step)
        for (int index = 0; index < 8; ++index)
            squares.advance (index);

    // With a period of 1 the only valid counter is 0, even after four advances from a stored int
    // maximum.
    for (const auto& square : squares.data.squares)
    {
        EXPECT_EQ (square.period, 1);
        EXPECT_GE (square.counter, 0);
        EXPECT_LT (square.counter, 1);
    }

    BrownianMidiModule brownian (info, {});
    Block brownianBlock (168);
    // Extreme ints make plain arithmetic overflow: adding 1 to the int maximum no longer fits. The
    // lane values below sit one under that maximum for the same reason.
    brownianBlock.int32 (8, std::numeric_limits<int>::max()).int32 (12, std::numeric_limits<int>::max());
    brownianBlock.int32 (44, std::numeric_limits<int>::max()).int32 (48, std::numeric_limits<int>::min());
    for (size_t lane = 0; lane < 7; ++lane)
        brownianBlock.int32 (16 + 4 * lane, std::numeric_limits<int>::max() - 1);
    brownian.deserializeAndUpdateState (brownianBlock.bytes);
    brownian.deserializeAndUpdateSettings (brownianBlock.bytes);

    for (int lane = 0; lane < 7; ++lane)
    {
        brownian.advance (lane);
        const auto pitch = brownian.getPitch (lane);
        // The random walk has no fixed result to compare, so only a wide bound on the pitch is
        // checked.
        EXPECT_LE (std::abs (pitch), 1200);
    }

    TuringMachineMidiModule turing (info, {});
    Block turingBlock (664);
    // The distance from the int minimum to the int maximum does not fit in an int, so a range
    // computed from these two must not be taken by plain subtraction.
    turingBlock.int32 (512, 8).int32 (576, std::numeric_limits<int>::min()).int32 (580, std::numeric_limits<int>::max());
    turingBlock.int32 (588, 0).int32 (592, std::numeric_limits<int>::max());
    for (size_t k = 0; k < 16; ++k)
        turingBlock.real (32 * k, std::numeric_limits<double>::quiet_NaN());
    turing.deserializeAndUpdateState (turingBlock.bytes);
    turing.deserializeAndUpdateSettings (turingBlock.bytes);

    // Twenty advances per lane are more than the sixteen records, giving a lane the chance to run
    // past the end.
    for (int step = 0; step < 20; ++step)
        for (int lane = 0; lane < 7; ++lane)
            turing.advance (lane);

    for (int lane = 0; lane < 7; ++lane)
        EXPECT_LE (std::abs (turing.getPitch (lane)), 1200);
}
