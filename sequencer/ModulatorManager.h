#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** Where a modulator update goes: the first module of the pitch sequencer's chain, or one of
    the four modulator slots (entries 0 to 3 of VantorManager::modulators). */
enum ModulatorAddress : int
{
    MODULE_CHAIN = 0,
    MODULATOR_1 = 1,
    MODULATOR_2 = 2,
    MODULATOR_3 = 3,
    MODULATOR_4 = 4
};

/** One modulator slot: a kind and, per kind, the last block of settings the link sent for it.
    The blocks are the companion program's; they are stored and sent back, never interpreted.

    Written and read on the link thread only (the modulator update and the state reply). */
class ModulatorManager
{
public:
    static constexpr int numKinds = 7;
    static constexpr std::array<size_t, numKinds> blockSizes{48, 32, 40, 152, 152, 36, 24};
    static constexpr size_t largestBlock = 152;

    /** The block size of a kind 1..7, or 0 for any other kind. */
    static size_t getBlockSize (int kind);

    /** Replaces the block of a kind and makes it the current kind, when the block has exactly that
        kind's size; returns whether it did. */
    bool loadModulatorState (int kind, const juce::MemoryBlock& block);

    /** The current kind's block, or an empty block while no kind has been set. */
    juce::MemoryBlock serializeModulator() const;

    int modulatorKind = 0;
    std::array<std::array<juce::uint8, largestBlock>, numKinds> modulatorStateBlocks{};
};
