/*
 * Converts a module's step settings to and from one fixed binary record. Reading and writing visit
 * the fields in the same order, so both must change together, along with streamBytes. A bad style
 * or division index discards the whole record, while a bad step length or channel filter is
 * repaired on its own.
 */
#include "sequencer/ModulatorProgression.h"

/*  Stream form, little-endian, 47 bytes:

    offset  size  field
    0       4     style (int32, 0..3)
    4       1     synced (non-zero is true)
    5       4     divisionIndex (int32, 0..22)
    9       8     seconds (IEEE 754 double, limited to 0..60)
    17      28    channelFilters, lanes 0..6 (int32 each, 0..16)
    45      1     auxFlag1
    46      1     auxFlag2
*/

ModulatorProgression ModulatorProgression::fromStream (juce::MemoryInputStream& stream)
{
    ModulatorProgression result;

    result.style = stream.readInt();
    // The unsigned cast checks both ends at once: -1 becomes 4294967295, which is above 3.
    // Returning here leaves the stream just after the four style bytes, not at the end of the
    // record.
    if ((unsigned int) result.style > (unsigned int) MIDI_TRIGGERED)
        return defaults();

    result.synced = stream.readByte() != 0;

    result.divisionIndex = stream.readInt();
    if ((unsigned int) result.divisionIndex > 22u)
        return defaults();

    // A NaN fails both comparisons of jlimit, so it is caught first.
    const auto seconds = stream.readDouble();
    result.seconds = std::isnan (seconds) ? 0.0 : juce::jlimit (0.0, 60.0, seconds);

    for (auto& filter : result.channelFilters)
    {
        // A bad filter, such as 17, becomes 0 and so accepts every channel; the other lanes keep
        // theirs.
        filter = stream.readInt();
        if (filter < 0 || filter > 16)
            filter = 0;
    }

    result.auxFlag1 = stream.readByte() != 0;
    result.auxFlag2 = stream.readByte() != 0;
    return result;
}

void ModulatorProgression::writeToStream (juce::OutputStream& stream) const
{
    stream.writeInt (style);
    stream.writeByte (synced ? 1 : 0);
    stream.writeInt (divisionIndex);
    stream.writeDouble (seconds);

    for (auto filter : channelFilters)
        stream.writeInt (filter);

    stream.writeByte (auxFlag1 ? 1 : 0);
    stream.writeByte (auxFlag2 ? 1 : 0);
}

juce::MemoryBlock ModulatorProgression::toMemoryBlock() const
{
    juce::MemoryOutputStream stream (streamBytes);
    writeToStream (stream);
    jassert (stream.getDataSize() == streamBytes);
    return stream.getMemoryBlock();
}

bool ModulatorProgression::operator== (const ModulatorProgression& other) const
{
    return style == other.style && seconds == other.seconds && divisionIndex == other.divisionIndex && synced == other.synced && channelFilters == other.channelFilters && auxFlag1 == other.auxFlag1 && auxFlag2 == other.auxFlag2;
}
