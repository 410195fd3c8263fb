#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

/** Plain data records of the modules, and the little-endian field access their data blocks use.
    A module's block is shared with the companion program byte for byte, so every field is written
    at its fixed offset and everything else (padding) stays zero. */
namespace ModuleData
{
class BlockWriter
{
public:
    explicit BlockWriter (size_t size)
        : block (size, true)
    {
    }

    void writeInt32 (size_t offset, int value)
    {
        const auto bits = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
        write (offset, &bits, sizeof (bits));
    }

    void writeDouble (size_t offset, double value)
    {
        juce::uint64 bits;
        std::memcpy (&bits, &value, sizeof (bits));
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        write (offset, &bits, sizeof (bits));
    }

    void writeBool (size_t offset, bool value)
    {
        const juce::uint8 byte = value ? 1 : 0;
        write (offset, &byte, 1);
    }

    juce::MemoryBlock getBlock() const { return block; }

private:
    void write (size_t offset, const void* data, size_t size)
    {
        jassert (offset + size <= block.getSize());
        block.copyFrom (data, (int) offset, size);
    }

    juce::MemoryBlock block;
};

class BlockReader
{
public:
    explicit BlockReader (const juce::MemoryBlock& blockToRead)
        : block (blockToRead)
    {
    }

    int readInt32 (size_t offset) const
    {
        juce::uint32 bits = 0;
        read (offset, &bits, sizeof (bits));
        return (int) juce::ByteOrder::swapIfBigEndian (bits);
    }

    double readDouble (size_t offset) const
    {
        juce::uint64 bits = 0;
        read (offset, &bits, sizeof (bits));
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        double value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    size_t getSize() const noexcept { return block.getSize(); }

    /** Whether size bytes can be read at offset; reads beyond the end give zeros. */
    bool has (size_t offset, size_t size) const noexcept { return offset + size <= block.getSize(); }

    // Any non-zero byte is true: the byte came from outside and may hold anything.
    bool readBool (size_t offset) const
    {
        juce::uint8 byte = 0;
        read (offset, &byte, 1);
        return byte != 0;
    }

private:
    void read (size_t offset, void* data, size_t size) const
    {
        if (offset + size <= block.getSize())
            block.copyTo (data, (int) offset, size);
    }

    const juce::MemoryBlock& block;
};
} // namespace ModuleData
