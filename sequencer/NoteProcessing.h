#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>

/** What the MIDI note path of every module shares: reading the channel messages it meets,
    writing the three-byte messages it sends, the window of a block it works on, and the fixed
    tables in which a module remembers what it did with a held note.

    Nothing here allocates, except a MidiBuffer that has to grow past its reserved storage. */
namespace NoteProcessing
{
/** A view of one incoming message. Data bytes a short message lacks read as 0. */
struct ChannelEvent
{
    ChannelEvent (const juce::uint8* data, int size) noexcept
        : status (size > 0 ? data[0] : 0)
        , data1 (size > 1 ? data[1] : 0)
        , data2 (size > 2 ? data[2] : 0)
    {
    }

    explicit ChannelEvent (const juce::MidiMessage& message) noexcept
        : ChannelEvent (message.getRawData(), message.getRawDataSize())
    {
    }

    explicit ChannelEvent (const juce::MidiMessageMetadata& metadata) noexcept
        : ChannelEvent (metadata.data, metadata.numBytes)
    {
    }

    /** 1..16; 0 for a system message. */
    int getChannel() const noexcept { return status < 0xf0 ? (status & 0x0f) + 1 : 0; }
    int getType() const noexcept { return status & 0xf0; }
    int getNoteNumber() const noexcept { return data1; }
    int getVelocity() const noexcept { return data2; }

    bool isNoteOn() const noexcept { return getType() == 0x90 && data2 > 0; }
    bool isNoteOff() const noexcept { return getType() == 0x80 || (getType() == 0x90 && data2 == 0); }
    bool isAftertouch() const noexcept { return getType() == 0xa0; }

    int status;
    int data1;
    int data2;
};

/** Writes a three-byte channel message. A channel outside 1..16 goes out on the nearer bound,
    both data bytes keep their low seven bits and a position below 0 becomes 0. */
inline void addMessage (juce::MidiBuffer& buffer, int type, int channel, int data1, int data2, int position)
{
    const juce::uint8 bytes[3] = {(juce::uint8) (type | (juce::jlimit (1, 16, channel) - 1)),
                                  (juce::uint8) (data1 & 0x7f),
                                  (juce::uint8) (data2 & 0x7f)};
    buffer.addEvent (bytes, 3, juce::jmax (0, position));
}

inline void addNoteOn (juce::MidiBuffer& buffer, int channel, int note, int velocity, int position)
{
    addMessage (buffer, 0x90, channel, note, juce::jlimit (0, 127, velocity), position);
}

inline void addNoteOff (juce::MidiBuffer& buffer, int channel, int note, int position, int velocity = 0)
{
    addMessage (buffer, 0x80, channel, note, juce::jlimit (0, 127, velocity), position);
}

inline void addAftertouch (juce::MidiBuffer& buffer, int channel, int note, int pressure, int position)
{
    addMessage (buffer, 0xa0, channel, note, pressure, position);
}

/** The end of a window, which a caller's huge start and length must not wrap around. */
inline int windowEnd (int startSample, int numSamples) noexcept
{
    return (int) juce::jlimit<juce::int64> (startSample, std::numeric_limits<int>::max(), (juce::int64) startSample + juce::jmax (0, numSamples));
}

/** Calls visit with every event from startSample up to, not including, startSample + numSamples,
    in buffer order. The buffer must not change during the walk. */
template<typename Visit>
void forEachInWindow (const juce::MidiBuffer& buffer, int startSample, int numSamples, Visit&& visit)
{
    const auto end = windowEnd (startSample, numSamples);

    for (auto it = buffer.findNextSamplePosition (startSample); it != buffer.cend(); ++it)
    {
        const auto metadata = *it;

        if (metadata.samplePosition >= end)
            break;

        visit (metadata);
    }
}

/** Adds the events of output that lie inside the window to buffer, at their own positions. */
inline void addWindow (juce::MidiBuffer& buffer, const juce::MidiBuffer& output, int startSample, int numSamples)
{
    if (numSamples > 0)
        buffer.addEvents (output, startSample, windowEnd (startSample, numSamples) - startSample, 0);
}

/** Replaces the events of buffer inside the window by those of output inside it.

    The new content is built in scratch and copied back: removing events in place would let the
    buffer give back memory that the next added event has to take again, and trading storage
    would hand the caller's buffer the scratch's smaller room, to be grown when it is refilled. */
inline void replaceWindow (juce::MidiBuffer& buffer, const juce::MidiBuffer& output, int startSample, int numSamples, juce::MidiBuffer& scratch)
{
    if (numSamples <= 0)
        return;

    const auto end = windowEnd (startSample, numSamples);
    scratch.clear();

    for (const auto metadata : buffer)
        if (metadata.samplePosition < startSample || metadata.samplePosition >= end)
            scratch.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    scratch.addEvents (output, startSample, end - startSample, 0);
    buffer.clear();

    for (const auto metadata : scratch)
        buffer.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
}

/** Storage a note processor reserves so that its steady work never grows a buffer. */
constexpr int outputBufferBytes = 4096;

constexpr size_t noteTableSize = 25;

/** A fixed table of slots, each empty or holding one record. A new record takes the first empty
    slot; with every slot taken it is not stored. Lookups scan the slots in index order. */
template<typename Record, size_t numSlots = noteTableSize>
class NoteTable
{
public:
    static constexpr int size = (int) numSlots;

    /** The slot the record went into, or -1 when every slot is taken. */
    int add (const Record& record)
    {
        for (size_t slot = 0; slot < numSlots; ++slot)
        {
            if (!slots[slot].has_value())
            {
                slots[slot] = record;
                return (int) slot;
            }
        }

        return -1;
    }

    bool isOccupied (int slot) const noexcept { return juce::isPositiveAndBelow (slot, size) && slots[(size_t) slot].has_value(); }

    /** The record of an occupied slot. */
    Record& operator[] (int slot) noexcept
    {
        jassert (isOccupied (slot));
        return *slots[(size_t) slot];
    }

    const Record& operator[] (int slot) const noexcept
    {
        jassert (isOccupied (slot));
        return *slots[(size_t) slot];
    }

    void set (int slot, const std::optional<Record>& record) noexcept
    {
        if (juce::isPositiveAndBelow (slot, size))
            slots[(size_t) slot] = record;
    }

    const std::optional<Record>& get (int slot) const noexcept { return slots[(size_t) slot]; }

    void remove (int slot) noexcept
    {
        if (juce::isPositiveAndBelow (slot, size))
            slots[(size_t) slot].reset();
    }

    void clear() noexcept
    {
        for (auto& slot : slots)
            slot.reset();
    }

    /** The first occupied slot whose record matches, or -1. */
    template<typename Predicate>
    int findFirst (Predicate&& matches) const
    {
        for (size_t slot = 0; slot < numSlots; ++slot)
            if (slots[slot].has_value() && matches (*slots[slot]))
                return (int) slot;

        return -1;
    }

    template<typename Visit>
    void forEachOccupied (Visit&& visit)
    {
        for (size_t slot = 0; slot < numSlots; ++slot)
            if (slots[slot].has_value())
                visit ((int) slot, *slots[slot]);
    }

    int countOccupied() const noexcept
    {
        int count = 0;

        for (const auto& slot : slots)
            count += slot.has_value() ? 1 : 0;

        return count;
    }

private:
    std::array<std::optional<Record>, numSlots> slots{};
};
} // namespace NoteProcessing
