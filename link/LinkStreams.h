// Reading and writing the link's wire values from bytes that cannot be trusted.
#pragma once

#include <juce_core/juce_core.h>

/** Reading and writing the link's wire values. Everything that comes from the pipe is
    untrusted: a declared count never sizes an allocation or a loop beyond the bytes that are
    actually there, and a short read gives zeros, false or an empty value. */
namespace LinkStreams
{
/** Bytes left in the stream, never negative. */
inline size_t remaining (juce::MemoryInputStream& in)
{
    return (size_t) juce::jmax ((juce::int64) 0, in.getNumBytesRemaining());
}

/** A block of `declaredSize` bytes, cut to the bytes present; a size of 0 or less gives an empty block. */
inline juce::MemoryBlock readBytes (juce::MemoryInputStream& in, int declaredSize)
{
    if (declaredSize <= 0)
        return {};

    const auto available = juce::jmin ((size_t) declaredSize, remaining (in));
    juce::MemoryBlock block (available);
    in.read (block.getData(), (int) available);
    return block;
}

/** An int32 byte count followed by that many bytes. */
inline juce::MemoryBlock readBlock (juce::MemoryInputStream& in)
{
    return readBytes (in, in.readInt());
}

inline void writeBlock (juce::OutputStream& out, const juce::MemoryBlock& block)
{
    out.writeInt ((int) block.getSize());
    out.write (block.getData(), block.getSize());
}

/** UTF-8 bytes up to a zero byte or the end of the data; bytes that are not UTF-8 read as an empty string. */
inline juce::String readString (juce::MemoryInputStream& in)
{
    const auto* start = static_cast<const char*> (in.getData()) + in.getPosition();
    const auto available = remaining (in);
    size_t length = 0;

    while (length < available && start[length] != 0)
        ++length;

    in.skipNextBytes ((juce::int64) juce::jmin (length + 1, available));

    if (!juce::CharPointer_UTF8::isValidString (start, (int) length))
        return {};

    return juce::String::fromUTF8 (start, (int) length);
}
} // namespace LinkStreams
