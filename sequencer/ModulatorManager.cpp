/*
 * Keeps the last settings block of each modulator kind and hands back the current kind's, so
 * changing kind leaves the other blocks in place.
 */
#include "sequencer/ModulatorManager.h"

size_t ModulatorManager::getBlockSize (int kind)
{
    return (kind >= 1 && kind <= numKinds) ? blockSizes[(size_t) kind - 1] : 0;
}

bool ModulatorManager::loadModulatorState (int kind, const juce::MemoryBlock& block)
{
    const auto size = getBlockSize (kind);

    // An unknown kind has size 0, which an empty block would match, so it is refused before the
    // array is indexed.
    if (size == 0 || block.getSize() != size)
        return false;

    block.copyTo (modulatorStateBlocks[(size_t) kind - 1].data(), 0, size);
    modulatorKind = kind;
    return true;
}

juce::MemoryBlock ModulatorManager::serializeModulator() const
{
    const auto size = getBlockSize (modulatorKind);

    if (size == 0)
        return {};

    return juce::MemoryBlock (modulatorStateBlocks[(size_t) modulatorKind - 1].data(), size);
}
