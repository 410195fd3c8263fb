/*
 * Lays out the default progression field by field in wire order; reading and writing then copy the
 * bytes whole, unparsed and unchecked.
 */
#include "link/ProgressionStream.h"

ProgressionStream::ProgressionStream()
{
    juce::MemoryOutputStream out (bytes.data(), bytes.size());
    out.writeInt (2);      // REGULAR
    out.writeBool (true);  // synced
    out.writeInt (9);      // division index
    out.writeDouble (0.5); // seconds
    for (int lane = 0; lane < 7; ++lane)
        out.writeInt (0); // any channel
    out.writeBool (true);
    out.writeBool (true);
    // 4 + 1 + 4 + 8 + 7 * 4 + 1 + 1 = 47.
    jassert (out.getDataSize() == size);
}

ProgressionStream ProgressionStream::readFrom (juce::InputStream& in)
{
    ProgressionStream result;
    // The constructor has put the defaults here; uncleared, their tail would follow the bytes of a
    // short read.
    result.bytes.fill (0);
    in.read (result.bytes.data(), (int) size);
    return result;
}

void ProgressionStream::writeTo (juce::OutputStream& out) const
{
    out.write (bytes.data(), bytes.size());
}
