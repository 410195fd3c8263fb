#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** One modulator slot of the link: the kind the companion product chose and, per kind, the last
    settings block it sent, kept opaque and only ever sent back. */
class ModulatorManager
{
public:
    ModulatorManager()
    {
        for (size_t kind = 0; kind < blockSizes.size(); ++kind)
            modulatorStateBlocks[kind].setSize (blockSizes[kind], true);
    }

    /** Sizes in bytes of the blocks of kinds 1 to 7. */
    static constexpr std::array<size_t, 7> blockSizes{48, 32, 40, 152, 152, 36, 24};

    /** 0 for none, 1 to 7 for the kind whose block is current. */
    int modulatorKind = 0;
    std::array<juce::MemoryBlock, 7> modulatorStateBlocks;
};
