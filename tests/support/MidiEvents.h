#pragma once

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <ostream>
#include <vector>

/** Three-byte MIDI events as plain values, so that a test states a buffer's expected content
    as a list and compares it whole. */
struct MidiEvent
{
    int position = 0;
    int status = 0;
    int data1 = 0;
    int data2 = 0;

    bool operator== (const MidiEvent& other) const
    {
        return position == other.position && status == other.status && data1 == other.data1 && data2 == other.data2;
    }

    int getChannel() const { return (status & 0x0f) + 1; }
    bool isNoteOn() const { return (status & 0xf0) == 0x90 && data2 > 0; }
    bool isNoteOff() const { return (status & 0xf0) == 0x80 || ((status & 0xf0) == 0x90 && data2 == 0); }
};

inline std::ostream& operator<< (std::ostream& stream, const MidiEvent& event)
{
    return stream << "{" << event.position << ", 0x" << std::hex << event.status << std::dec << ", " << event.data1 << ", " << event.data2 << "}";
}

inline MidiEvent noteOn (int position, int channel, int note, int velocity = 100) { return {position, 0x90 + channel - 1, note, velocity}; }
inline MidiEvent noteOff (int position, int channel, int note, int velocity = 0) { return {position, 0x80 + channel - 1, note, velocity}; }
inline MidiEvent aftertouch (int position, int channel, int note, int pressure) { return {position, 0xa0 + channel - 1, note, pressure}; }
inline MidiEvent controller (int position, int channel, int number, int value) { return {position, 0xb0 + channel - 1, number, value}; }

inline juce::MidiBuffer bufferOf (const std::vector<MidiEvent>& events)
{
    juce::MidiBuffer buffer;
    buffer.ensureSize (4096);

    for (const auto& event : events)
    {
        const juce::uint8 bytes[3] = {(juce::uint8) event.status, (juce::uint8) event.data1, (juce::uint8) event.data2};
        buffer.addEvent (bytes, 3, event.position);
    }

    return buffer;
}

inline std::vector<MidiEvent> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<MidiEvent> events;

    for (const auto metadata : buffer)
        events.push_back ({metadata.samplePosition,
                           metadata.numBytes > 0 ? metadata.data[0] : 0,
                           metadata.numBytes > 1 ? metadata.data[1] : 0,
                           metadata.numBytes > 2 ? metadata.data[2] : 0});

    return events;
}

/** The events of a buffer that match a condition, in buffer order. */
template<typename Predicate>
std::vector<MidiEvent> eventsWhere (const juce::MidiBuffer& buffer, Predicate&& predicate)
{
    std::vector<MidiEvent> result;

    for (const auto& event : eventsOf (buffer))
        if (predicate (event))
            result.push_back (event);

    return result;
}

/** One call of a module's note path over a buffer holding the given events; what came out. */
template<typename Module>
std::vector<MidiEvent> processEvents (Module& module, const std::vector<MidiEvent>& input, int numSamples,
                                      juce::uint64 blockStart = 0, int startSample = 0, bool releaseAtEnd = false)
{
    auto buffer = bufferOf (input);
    module.process (buffer, numSamples, blockStart, startSample, releaseAtEnd);
    return eventsOf (buffer);
}

/** Follows the notes of an output stream across blocks and records each note-off that answers
    no sounding note-on (one never sent, already ended, or ended before it began). */
class NoteLedger
{
public:
    /** Adds one block's events, whose positions count from blockStart. */
    void add (const std::vector<MidiEvent>& events, juce::int64 blockStart = 0)
    {
        for (const auto& event : events)
        {
            const auto key = std::make_pair (event.getChannel(), event.data1);

            if (event.isNoteOn())
            {
                ++sounding[key];
            }
            else if (event.isNoteOff())
            {
                if (sounding[key] > 0)
                    --sounding[key];
                else
                    faults.push_back ({(int) (blockStart + event.position), event.status, event.data1, event.data2});
            }
        }
    }

    /** Note-offs that answered nothing, at their absolute positions. */
    std::vector<MidiEvent> faults;

    int getSoundingCount() const
    {
        int count = 0;
        for (const auto& [key, open] : sounding)
            count += open;
        return count;
    }

private:
    std::map<std::pair<int, int>, int> sounding;
};

/** A module that resets on MIDI, whose notes sound across blocks, through a reset in a block's
    own note and one in a later block: each ends the sounding note at the reset, before the new
    note of the same pitch begins; then every note-off of many blocks with resets answers a
    note-on. run (input, numSamples, blockStart) calls the module's note path. */
template<typename Run>
void expectResetsEndTheSoundingNotes (Run&& run)
{
    using Events = std::vector<MidiEvent>;
    NoteLedger ledger;
    const auto first = run (Events{noteOn (300, 1, 36)}, 512, 0);
    const auto second = run (Events{noteOn (100, 1, 36)}, 512, 512);
    EXPECT_EQ (first, (Events{noteOn (0, 1, 60, 101), noteOff (300, 1, 60), noteOn (300, 1, 60, 101)}));
    EXPECT_EQ (second, (Events{noteOff (100, 1, 60), noteOn (100, 1, 60, 101)}));
    ledger.add (first);
    ledger.add (second, 512);

    for (juce::uint64 block = 2; block < 40; ++block)
        ledger.add (run (block % 3 == 0 ? Events{noteOn ((int) block * 7, 1, 36)} : Events{}, 512, block * 512), (juce::int64) block * 512);

    EXPECT_EQ (ledger.faults, Events{});
}
