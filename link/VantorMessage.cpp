// The application message's byte layout, written out once, with its one writer and its one reader.
#include "link/VantorMessage.h"
#include "link/LinkStreams.h"

#include <cmath>

/*  The payload on the wire, little-endian; offsets from the start of the payload.

    0   int32 kind, then by kind:
    0   modulatorUpdate  4 address, 8 linkedModuleType, 12 stateType, 16 progression (47 bytes),
                         63 int32 n, 67 n bytes of state data
    1   stateRequest     nothing
    2   stateReply       moduleType, block, then four times modulator type and block, looperCount
                         (a block is an int32 byte count and the bytes)
    3   midi             4 int32 n, then n int32 each holding one byte of the raw event data; the
                         raw data is records of int32 sample position, uint16 size k, k MIDI bytes
    4   reverse          seven int32 modes, loopers 1 to 7
    5   slide            4 bool slideFlag, 5 double slideTime
    6   scale            4 bool scaleFlag, 5 int32 n, 9 n int32 pitches
    7   playback         4 int32 status
    8   playbackSync     4 int32 syncType
    9   parameterRequest nothing
    10  parameterReply   zero-terminated UTF-8 parameter XML
    11  preset           zero-terminated UTF-8 name, then the preset XML the same way
*/

namespace
{
constexpr int numKinds = 12;
constexpr size_t midiRecordHeaderSize = 6; // int32 position, uint16 size

// The update's data block always starts here: the progression reader stops early on a style or
// division it rejects, and the block must not be read from inside the progression.
constexpr juce::int64 modulatorStateDataOffset = 16 + (juce::int64) ModulatorProgression::streamBytes;

void writeMidi (juce::OutputStream& out, const juce::MidiBuffer& buffer)
{
    juce::MemoryOutputStream raw;

    for (const auto metadata : buffer)
    {
        raw.writeInt (metadata.samplePosition);
        raw.writeShort ((short) metadata.numBytes);
        raw.write (metadata.data, (size_t) metadata.numBytes);
    }

    out.writeInt ((int) raw.getDataSize());

    for (size_t i = 0; i < raw.getDataSize(); ++i)
        out.writeInt (static_cast<const juce::uint8*> (raw.getData())[i]);
}

/** One whole MIDI message as the sequencer may use it: a status byte, data bytes below
    0x80 and the length its status calls for; a system exclusive runs from 0xf0 to 0xf7. */
bool isWellFormedMidi (const juce::uint8* data, size_t size)
{
    if (size == 0 || data[0] < 0x80 || data[0] == 0xf7)
        return false;

    const auto dataBytesValid = [&] (size_t first, size_t end)
    {
        for (auto i = first; i < end; ++i)
            if (data[i] >= 0x80)
                return false;

        return true;
    };

    if (data[0] == 0xf0)
        return size >= 2 && data[size - 1] == 0xf7 && dataBytesValid (1, size - 1);

    return size == (size_t) juce::MidiMessage::getMessageLengthFromFirstByte (data[0]) && dataBytesValid (1, size);
}

/** Rebuilds the buffer from its raw event data. A record that is not a whole, well-formed
    MIDI message at a position of 0 or more is dropped; a record cut short ends the data. */
juce::MidiBuffer readMidi (juce::MemoryInputStream& in)
{
    const auto declared = in.readInt();

    if (declared <= 0)
        return {};

    const auto count = juce::jmin ((size_t) declared, LinkStreams::remaining (in) / 4);
    juce::MemoryBlock raw (count);
    auto* bytes = static_cast<juce::uint8*> (raw.getData());

    for (size_t i = 0; i < count; ++i)
        bytes[i] = (juce::uint8) (in.readInt() & 0xff);

    juce::MidiBuffer buffer;
    size_t offset = 0;

    while (count - offset >= midiRecordHeaderSize)
    {
        const auto position = (int) juce::ByteOrder::littleEndianInt (bytes + offset);
        const auto size = (size_t) juce::ByteOrder::littleEndianShort (bytes + offset + 4);
        offset += midiRecordHeaderSize;

        if (size > count - offset)
            break;

        if (position >= 0 && isWellFormedMidi (bytes + offset, size))
            buffer.addEvent (bytes + offset, (int) size, position);

        offset += size;
    }

    return buffer;
}

/** The seven modes; the first value outside the modes ends the reading and it and every later mode are 0. */
VantorMessage::ReverseMessage readReverse (juce::MemoryInputStream& in)
{
    VantorMessage::ReverseMessage message;

    for (auto& mode : message.modes)
    {
        const auto value = in.readInt();

        if (value < VantorMessage::ReverseMessage::followBuffer || value > VantorMessage::ReverseMessage::backwards)
            break;

        mode = value;
    }

    return message;
}

juce::Array<int> readPitches (juce::MemoryInputStream& in)
{
    const auto declared = in.readInt();
    juce::Array<int> pitches;

    if (declared <= 0)
        return pitches;

    const auto count = juce::jmin ((size_t) declared, LinkStreams::remaining (in) / 4);
    pitches.ensureStorageAllocated ((int) count);

    for (size_t i = 0; i < count; ++i)
        pitches.add (in.readInt());

    return pitches;
}

VantorMessage::StateMessage readState (juce::MemoryInputStream& in)
{
    VantorMessage::StateMessage state;
    state.moduleType = in.readInt();
    state.moduleState = LinkStreams::readBlock (in);
    state.modulator1Type = in.readInt();
    state.modulator1State = LinkStreams::readBlock (in);
    state.modulator2Type = in.readInt();
    state.modulator2State = LinkStreams::readBlock (in);
    state.modulator3Type = in.readInt();
    state.modulator3State = LinkStreams::readBlock (in);
    state.modulator4Type = in.readInt();
    state.modulator4State = LinkStreams::readBlock (in);
    state.looperCount = in.readInt();
    return state;
}

void writeState (juce::OutputStream& out, const VantorMessage::StateMessage& state)
{
    out.writeInt (state.moduleType);
    LinkStreams::writeBlock (out, state.moduleState);
    out.writeInt (state.modulator1Type);
    LinkStreams::writeBlock (out, state.modulator1State);
    out.writeInt (state.modulator2Type);
    LinkStreams::writeBlock (out, state.modulator2State);
    out.writeInt (state.modulator3Type);
    LinkStreams::writeBlock (out, state.modulator3State);
    out.writeInt (state.modulator4Type);
    LinkStreams::writeBlock (out, state.modulator4State);
    out.writeInt (state.looperCount);
}
} // namespace

juce::MemoryBlock VantorMessage::toMemoryBlock() const
{
    juce::MemoryOutputStream out;
    out.writeInt (kind);

    switch (kind)
    {
        case modulatorUpdate:
            out.writeInt (modulatorMessage.address);
            out.writeInt (modulatorMessage.linkedModuleType);
            out.writeInt (modulatorMessage.stateType);
            modulatorMessage.progression.writeToStream (out);
            LinkStreams::writeBlock (out, modulatorMessage.stateData);
            break;

        case stateReply:
            writeState (out, stateMessage);
            break;

        case midi:
            writeMidi (out, midiBuffer);
            break;

        case reverse:
            for (auto mode : reverseMessage.modes)
                out.writeInt (mode);
            break;

        case slide:
            out.writeBool (slideMessage.slideFlag);
            out.writeDouble (slideMessage.slideTime);
            break;

        case scale:
            out.writeBool (scaleMessage.scaleFlag);
            out.writeInt (scaleMessage.pitches.size());
            for (auto pitch : scaleMessage.pitches)
                out.writeInt (pitch);
            break;

        case playback:
            out.writeInt (playbackMessage.status);
            break;

        case playbackSync:
            out.writeInt (playbackSyncMessage.syncType);
            break;

        case parameterReply:
            out.writeString (parameterXml);
            break;

        case preset:
            out.writeString (presetName);
            out.writeString (presetXml);
            break;

        case stateRequest:
        case parameterRequest:
        default:
            break;
    }

    return out.getMemoryBlock();
}

std::optional<VantorMessage> VantorMessage::fromMemoryBlock (const juce::MemoryBlock& payload)
{
    juce::MemoryInputStream in (payload, false);
    VantorMessage message;

    // A payload too short to hold a kind is a modulator update whose every field is zero,
    // the progression's included.
    if (payload.getSize() < 4)
    {
        juce::MemoryInputStream nothing (nullptr, 0, false);
        message.modulatorMessage.progression = ModulatorProgression::fromStream (nothing);
        return message;
    }

    const auto kind = in.readInt();

    if (kind < 0 || kind >= numKinds)
        return std::nullopt;

    message.kind = (Kind) kind;

    switch (message.kind)
    {
        case modulatorUpdate:
        {
            auto& modulator = message.modulatorMessage;
            const auto address = in.readInt();

            if (address < MODULE_CHAIN || address > MODULATOR_4)
                return std::nullopt;

            modulator.address = (ModulatorAddress) address;
            modulator.linkedModuleType = in.readInt();
            modulator.stateType = in.readInt();
            modulator.progression = ModulatorProgression::fromStream (in);
            in.setPosition (modulatorStateDataOffset);
            modulator.stateData = LinkStreams::readBlock (in);
            break;
        }

        case stateReply:
            message.stateMessage = readState (in);
            break;

        case midi:
            message.midiBuffer = readMidi (in);
            break;

        case reverse:
            message.reverseMessage = readReverse (in);
            break;

        case slide:
            message.slideMessage.slideFlag = in.readBool();
            message.slideMessage.slideTime = in.readDouble();

            // The engine turns the slide time into a count of steps; infinity or NaN has no count.
            if (!std::isfinite (message.slideMessage.slideTime))
                return std::nullopt;
            break;

        case scale:
            message.scaleMessage.scaleFlag = in.readBool();
            message.scaleMessage.pitches = readPitches (in);
            break;

        case playback:
        {
            const auto status = in.readInt();
            message.playbackMessage.status = (status >= PlaybackMessage::play && status <= PlaybackMessage::stop)
                                                 ? (PlaybackMessage::PlaybackStatus) status
                                                 : PlaybackMessage::play;
            break;
        }

        case playbackSync:
        {
            const auto syncType = in.readInt();
            message.playbackSyncMessage.syncType = (syncType == PlaybackSyncMessage::none || syncType == PlaybackSyncMessage::playPause)
                                                       ? (PlaybackSyncMessage::PlaybackSyncType) syncType
                                                       : PlaybackSyncMessage::playStop;
            break;
        }

        case parameterReply:
            message.parameterXml = LinkStreams::readString (in);
            break;

        case preset:
            message.presetName = LinkStreams::readString (in);
            message.presetXml = LinkStreams::readString (in);
            break;

        case stateRequest:
        case parameterRequest:
            break;
    }

    return message;
}
