#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The progression a modulator update carries, as the bytes of its stream:

        int32 style, bool synced, int32 divisionIndex, double seconds,
        seven int32 channel filters, bool auxFlag1, bool auxFlag2      (47 bytes, little-endian)

    The link moves these bytes whole and leaves their meaning to the sequencer, so the
    update's data block always starts at the same offset whatever the progression holds. */
struct ProgressionStream
{
    static constexpr size_t size = 47;

    /** The default progression: REGULAR, synced, division 9, 0.5 s, any channel, both flags set. */
    ProgressionStream();

    /** Takes exactly `size` bytes from the stream; bytes past its end read as zero. */
    static ProgressionStream readFrom (juce::InputStream&);
    void writeTo (juce::OutputStream&) const;

    bool operator== (const ProgressionStream& other) const { return bytes == other.bytes; }
    bool operator!= (const ProgressionStream& other) const { return bytes != other.bytes; }

    std::array<juce::uint8, size> bytes{};
};
