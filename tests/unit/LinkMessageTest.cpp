/*
 * Checks two binary message formats, the IpcMessage envelope and the VantorMessage body, byte by
 * byte in both directions. Expected bytes are assembled by hand with WireBytes, so the writers are
 * compared with an independent layout and the readers can be fed cut, oversized or out-of-range
 * input. Most tests are tables: each row names a case, and the loop below puts that name in the
 * failure trace. The readers are expected to tolerate a lot: bytes that run out leave zeros or
 * empty blocks, while particular bad values make the whole message come back as an empty optional.
 */
#include "link/IpcManager.h"
#include "link/VantorMessage.h"
#include "support/WireBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Ipc = IpcManager::IpcMessage;

// Gives the first 16 bytes of an envelope. The payload size is left out on purpose, so that a
// caller can append a correct, negative or huge one, or none at all.
WireBytes header (std::int64_t type, std::int64_t senderId, std::int64_t senderMode, std::int64_t token)
{
    return WireBytes().int32 (type).int32 (senderId).int32 (senderMode).int32 (token);
}

// Produces the 47 bytes a progression takes up inside a modulator update: 4 for the style, 1 for
// the flag, 4 for the division, 8 for the seconds, 28 for the seven filters and 2 for the closing
// flags. The offsets quoted in the case names rest on this sum.
WireBytes progressionBytes (int style, bool synced, int division, double seconds, int filter, bool aux1, bool aux2)
{
    WireBytes bytes;
    bytes.int32 (style).boolean (synced).int32 (division).float64 (seconds);
    // Non-zero filters differ per lane, so a reader that mixes up lanes is noticed: 3 gives 3 to
    // 9. Zero stays zero in every lane, and 17 gives 17 to 23, which the modulator table uses as
    // out-of-range input.
    for (int lane = 0; lane < 7; ++lane)
        bytes.int32 (filter == 0 ? 0 : filter + lane);
    return bytes.boolean (aux1).boolean (aux2);
}

// Parameter order follows the wire order of progressionBytes, but the filters are given one by
// one, because after reading they may no longer be the ascending run that was written.
ModulatorProgression makeProgression (int style, bool synced, int division, double seconds,
                                      std::array<int, 7> filters, bool aux1, bool aux2)
{
    ModulatorProgression p;
    p.style = style;
    p.synced = synced;
    p.divisionIndex = division;
    p.seconds = seconds;
    p.channelFilters = filters;
    p.auxFlag1 = aux1;
    p.auxFlag2 = aux2;
    return p;
}

/** What every field reads as when the message has no bytes for it. */
const ModulatorProgression zeroProgression = makeProgression (STATIC, false, 0, 0.0, {}, false, false);

// Reads a payload that the caller expects to be accepted. EXPECT_TRUE records a rejection without
// leaving the function, which a fatal assertion could not do here because the function returns a
// value. The default message then keeps the caller's comparisons from touching an empty optional.
VantorMessage readVantor (const WireBytes& payload)
{
    auto message = VantorMessage::fromMemoryBlock (payload.block());
    EXPECT_TRUE (message.has_value());
    return message.value_or (VantorMessage{});
}

// An owned copy of one buffered event. The equality operator lets whole vectors of events be
// compared at once, covering positions, bytes, count and order.
struct MidiEvent
{
    int position;
    std::vector<std::uint8_t> bytes;

    bool operator== (const MidiEvent& other) const { return position == other.position && bytes == other.bytes; }
};

// Flattens a buffer into events in iteration order. The metadata merely points into the buffer, so
// the bytes are copied; the result therefore stays valid after the buffer is gone, as when the
// caller passes a member of a temporary message.
std::vector<MidiEvent> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<MidiEvent> events;
    for (const auto metadata : buffer)
        events.push_back ({metadata.samplePosition, {metadata.data, metadata.data + metadata.numBytes}});
    return events;
}

/** A kind 3 payload whose raw event data is `raw`, each byte widened to an int32. */
WireBytes midiPayload (const WireBytes& raw, std::int64_t declaredCount = -1)
{
    WireBytes payload;
    // The count is in raw bytes, not events: one three-byte note is a 9-byte record (4 position, 2
    // size, 3 data), so it declares 9 and takes 36 bytes as int32 values. A negative argument
    // means "use the true size", so payloads with a negative count have to be built by hand.
    payload.int32 (VantorMessage::midi).int32 (declaredCount < 0 ? (std::int64_t) raw.size() : declaredCount);
    for (auto byte : raw.bytes)
        payload.int32 (byte);
    return payload;
}
} // namespace

//==============================================================================
TEST (IpcMessageTest, WritesTheHeaderThenThePayload)
{
    Ipc message;
    message.type = Ipc::identifyReply;
    message.senderId = 4711;
    message.senderMode = IpcManager::quillmossClient;
    message.token = -99;
    // An empty payload still writes its size, so the envelope is 20 bytes and ends in a zero
    // int32.
    EXPECT_EQ (toVector (message.toMemoryBlock()), header (5, 4711, 2, -99).int32 (0).bytes);

    // The same object is reused, so the sender fields and token must come out unchanged while the
    // type and payload differ.
    message.type = Ipc::vantorPayload;
    message.payload = WireBytes().raw ({1, 2, 3}).block();
    EXPECT_EQ (toVector (message.toMemoryBlock()), header (6, 4711, 2, -99).int32 (3).raw ({1, 2, 3}).bytes);
}

TEST (IpcMessageTest, ReaderTable)
{
    // The expected fields after `accepted` matter only in accepted rows; rejected rows fill them
    // with placeholders that are not compared.
    struct Case
    {
        const char* name;
        WireBytes bytes;
        bool accepted;
        Ipc::Type type;
        int senderId, senderMode, token;
        std::vector<std::uint8_t> payload;
    };

    // A type with fewer than four bytes reads as 0, hello, even though its first byte is 4, which
    // would be identify if partial bytes counted. A sender mode of 7 or -1 is kept as read, but
    // nothing after it is: the token stays 0 despite the 99 on the wire, and the payload stays
    // empty. A payload size is limited to what is present, so 10 declared with three bytes there
    // gives three, and a negative size gives none.
    const Case cases[] = {
        {"one byte reads as hello", WireBytes().raw ({4}), true, Ipc::hello, 0, 0, 0, {}},
        {"three bytes read as hello", WireBytes().raw ({4, 0, 0}), true, Ipc::hello, 0, 0, 0, {}},
        {"type 7 is ignored", header (7, 1, 0, 0).int32 (0), false, {}, 0, 0, 0, {}},
        {"negative type is ignored", header (-1, 1, 0, 0).int32 (0), false, {}, 0, 0, 0, {}},
        {"whole header", header (4, -8, 3, 99).int32 (0), true, Ipc::identify, -8, 3, 99, {}},
        {"sender mode 7 ends the reading", header (4, 5, 7, 99).int32 (2).raw ({1, 2}), true, Ipc::identify, 5, 7, 0, {}},
        {"negative sender mode ends the reading", header (6, 5, -1, 99).int32 (2).raw ({1, 2}), true, Ipc::vantorPayload, 5, -1, 0, {}},
        {"header cut inside the mode", header (3, 5, 0, 0).truncate (10), true, Ipc::heartbeat, 5, 0, 0, {}},
        {"payload as declared, later bytes ignored", header (6, 0, 0, 0).int32 (2).raw ({7, 8, 9}), true, Ipc::vantorPayload, 0, 0, 0, {7, 8}},
        {"payload cut to the bytes present", header (6, 0, 0, 0).int32 (10).raw ({7, 8, 9}), true, Ipc::vantorPayload, 0, 0, 0, {7, 8, 9}},
        {"huge payload size", header (6, 0, 0, 0).int32 (0x7fffffff).raw ({7}), true, Ipc::vantorPayload, 0, 0, 0, {7}},
        {"negative payload size", header (6, 0, 0, 0).int32 (-5).raw ({7}), true, Ipc::vantorPayload, 0, 0, 0, {}},
        {"no payload size at all", header (2, 0, 0, 0), true, Ipc::goodbye, 0, 0, 0, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto message = Ipc::fromMemoryBlock (c.bytes.block());
        // This has to be fatal, because the lines below dereference the optional. A mismatch ends
        // the whole test, so later rows are not run.
        ASSERT_EQ (message.has_value(), c.accepted);

        if (!c.accepted)
            continue;

        EXPECT_EQ (message->type, c.type);
        EXPECT_EQ (message->senderId, c.senderId);
        EXPECT_EQ (message->senderMode, c.senderMode);
        EXPECT_EQ (message->token, c.token);
        EXPECT_EQ (toVector (message->payload), c.payload);
    }
}

//==============================================================================
TEST (VantorMessageTest, WriterBytesForEveryKind)
{
    struct Case
    {
        const char* name;
        VantorMessage message;
        WireBytes expected;
    };

    // Each block below declares its own message, so a row starts from default values and shows
    // which bytes untouched fields produce.
    std::vector<Case> cases;

    {
        // The progression is left alone, so this row also fixes its default bytes: style 2,
        // synced, division 9, 0.5 seconds, no filters, both flags set. The total is 16 + 47 + 4 +
        // 2 = 69 bytes, matching 67 + n for n = 2.
        VantorMessage m;
        m.kind = VantorMessage::modulatorUpdate;
        m.modulatorMessage.address = MODULATOR_3;
        m.modulatorMessage.linkedModuleType = 11;
        m.modulatorMessage.stateType = 4;
        m.modulatorMessage.stateData = WireBytes().raw ({0xaa, 0xbb}).block();
        cases.push_back ({"modulator update, 67 + n bytes", m,
                          WireBytes().int32 (0).int32 (3).int32 (11).int32 (4).raw (progressionBytes (2, true, 9, 0.5, 0, true, true)).int32 (2).raw ({0xaa, 0xbb})});
    }
    {
        // Each of the five modules is written as a type, a block size and the block itself, with
        // the looper count last. Setting just the second type and the fourth state shows that
        // unset slots still occupy their two int32 fields, so later slots don't shift.
        VantorMessage m;
        m.kind = VantorMessage::stateReply;
        m.stateMessage.moduleType = 3;
        m.stateMessage.moduleState = WireBytes().raw ({1, 2, 3}).block();
        m.stateMessage.modulator2Type = 7;
        m.stateMessage.modulator4State = WireBytes().raw ({9}).block();
        m.stateMessage.looperCount = 5;
        cases.push_back ({"state reply", m,
                          WireBytes().int32 (2).int32 (3).int32 (3).raw ({1, 2, 3}).int32 (0).int32 (0).int32 (7).int32 (0).int32 (0).int32 (0).int32 (0).int32 (1).raw ({9}).int32 (5)});
    }
    {
        // The note at 64 is added before the controller at 0, yet the controller is expected
        // first, because the buffer keeps its events sorted by position. Two 9-byte records make a
        // declared count of 18.
        VantorMessage m;
        m.kind = VantorMessage::midi;
        const juce::uint8 noteOn[] = {0x90, 0x3c, 0x64};
        const juce::uint8 controller[] = {0xb1, 0x07, 0x7f};
        m.midiBuffer.addEvent (noteOn, 3, 64);
        m.midiBuffer.addEvent (controller, 3, 0);
        cases.push_back ({"midi, each raw byte as an int32", m,
                          midiPayload (WireBytes().int32 (0).uint16 (3).raw ({0xb1, 0x07, 0x7f}).int32 (64).uint16 (3).raw ({0x90, 0x3c, 0x64}))});
    }
    {
        VantorMessage m;
        m.kind = VantorMessage::reverse;
        m.reverseMessage.modes = {1, 2, 0, 0, 2, 1, 0};
        cases.push_back ({"reverse", m, WireBytes().int32 (4).int32 (1).int32 (2).int32 (0).int32 (0).int32 (2).int32 (1).int32 (0)});
    }
    {
        VantorMessage m;
        m.kind = VantorMessage::slide;
        m.slideMessage = {true, 0.25};
        cases.push_back ({"slide, 13 bytes", m, WireBytes().int32 (5).boolean (true).float64 (0.25)});
    }
    {
        VantorMessage m;
        m.kind = VantorMessage::scale;
        m.scaleMessage.scaleFlag = true;
        m.scaleMessage.pitches = {0, 4, 7};
        cases.push_back ({"scale", m, WireBytes().int32 (6).boolean (true).int32 (3).int32 (0).int32 (4).int32 (7)});
    }
    {
        VantorMessage m;
        m.kind = VantorMessage::playback;
        m.playbackMessage.status = VantorMessage::PlaybackMessage::stop;
        cases.push_back ({"playback", m, WireBytes().int32 (7).int32 (2)});
    }
    {
        VantorMessage m;
        m.kind = VantorMessage::playbackSync;
        cases.push_back ({"playback sync defaults to playStop", m, WireBytes().int32 (8).int32 (2)});
    }
    {
        // The accented letter must be written as its two UTF-8 bytes. fromUTF8 is needed because
        // the plain juce::String constructor for char pointers is meant for ASCII text.
        VantorMessage m;
        m.kind = VantorMessage::parameterReply;
        m.parameterXml = juce::String::fromUTF8 ("<a b=\"\xc3\xa9\"/>");
        cases.push_back ({"parameter reply, UTF-8 and a zero byte", m, WireBytes().int32 (10).text ("<a b=\"\xc3\xa9\"/>")});
    }
    {
        // The two strings follow each other with no length field. The zero byte after the name is
        // what separates it from the XML.
        VantorMessage m;
        m.kind = VantorMessage::preset;
        m.presetName = "Drift";
        m.presetXml = "<TLAQuillmoss/>";
        cases.push_back ({"preset", m, WireBytes().int32 (11).text ("Drift").text ("<TLAQuillmoss/>")});
    }
    {
        // These kinds have no body, so the writer emits four bytes. It does the same for 12, a
        // kind outside the known range, although the reader refuses that kind in IgnoredPayloads.
        VantorMessage m;
        m.kind = VantorMessage::stateRequest;
        cases.push_back ({"state request", m, WireBytes().int32 (1)});
        m.kind = VantorMessage::parameterRequest;
        cases.push_back ({"parameter request", m, WireBytes().int32 (9)});
        m.kind = (VantorMessage::Kind) 12;
        cases.push_back ({"unknown kind alone", m, WireBytes().int32 (12)});
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (toVector (c.message.toMemoryBlock()), c.expected.bytes);
    }
}

// The 48 bytes are twelve int32 values: the kind, five types, five zero block sizes and the looper
// count.
TEST (VantorMessageTest, StateReplyWithEmptyBlocksIs48BytesAndReadsBack)
{
    VantorMessage m;
    m.kind = VantorMessage::stateReply;
    // The initialiser alternates type and state for the module and then the four modulators, and
    // ends with the looper count. The types are mostly distinct and non-zero so that a swapped
    // slot shows up in the comparison below.
    m.stateMessage = {3, {}, 1, {}, 2, {}, 5, {}, 7, {}, 4};
    const auto bytes = m.toMemoryBlock();
    ASSERT_EQ (bytes.getSize(), 48u);

    const auto read = VantorMessage::fromMemoryBlock (bytes);
    ASSERT_TRUE (read.has_value());
    const auto& s = read->stateMessage;
    EXPECT_EQ (read->kind, VantorMessage::stateReply);
    EXPECT_EQ (std::vector<int> ({s.moduleType, s.modulator1Type, s.modulator2Type, s.modulator3Type, s.modulator4Type, s.looperCount}),
               std::vector<int> ({3, 1, 2, 5, 7, 4}));
    // Sizes are unsigned, so a zero sum means that each block added here is empty.
    EXPECT_EQ (s.moduleState.getSize() + s.modulator1State.getSize() + s.modulator4State.getSize(), 0u);
}

//==============================================================================
TEST (VantorMessageTest, IgnoredPayloads)
{
    struct Case
    {
        const char* name;
        WireBytes payload;
    };

    // Rejection here means no message at all, unlike a cut payload, which is still read. Addresses
    // 5 and -1 fall just outside the accepted 0 to 4. A slide time must be finite, but it may be
    // negative: -2.0 is accepted in SmallBodiesReaderTable.
    const Case cases[] = {
        {"kind 12", WireBytes().int32 (12)},
        {"negative kind", WireBytes().int32 (-1)},
        {"huge kind", WireBytes().int32 (0x7fffffff)},
        {"modulator address 5", WireBytes().int32 (0).int32 (5).int32 (0).int32 (3)},
        {"negative modulator address", WireBytes().int32 (0).int32 (-1)},
        {"slide time NaN", WireBytes().int32 (5).boolean (true).float64 (std::numeric_limits<double>::quiet_NaN())},
        {"slide time infinite", WireBytes().int32 (5).boolean (true).float64 (std::numeric_limits<double>::infinity())},
        {"slide time minus infinite", WireBytes().int32 (5).boolean (false).float64 (-std::numeric_limits<double>::infinity())},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (VantorMessage::fromMemoryBlock (c.payload.block()).has_value());
    }
}

// With fewer than four bytes the kind reads as 0, which is modulatorUpdate. The bytes are 9 so
// that a reader using partial values would not land on 0 by accident. The missing progression is
// expected to be zeros, not ModulatorProgression::defaults(), which is reserved for out-of-range
// styles and divisions.
TEST (VantorMessageTest, PayloadTooShortForAKindIsAnEmptyModulatorUpdate)
{
    for (size_t size = 0; size < 4; ++size)
    {
        SCOPED_TRACE (size);
        const auto m = readVantor (WireBytes().raw ({9, 9, 9}).truncate (size));
        EXPECT_EQ (m.kind, VantorMessage::modulatorUpdate);
        EXPECT_EQ (m.modulatorMessage.address, 0);
        EXPECT_EQ (m.modulatorMessage.stateType, 0);
        EXPECT_EQ (m.modulatorMessage.linkedModuleType, 0);
        EXPECT_EQ (m.modulatorMessage.progression, zeroProgression);
        EXPECT_EQ (m.modulatorMessage.stateData.getSize(), 0u);
    }
}

TEST (VantorMessageTest, ModulatorUpdateReaderTable)
{
    // Chosen to be repaired rather than refused: 75 seconds is brought down to 60, and filters 17
    // to 23 all become 0. Style 3 and division 22 are the highest accepted values, so the
    // remaining fields survive.
    const auto progression = progressionBytes (3, false, 22, 75.0, 17, false, true);
    const auto asRead = makeProgression (MIDI_TRIGGERED, false, 22, 60.0, {}, false, true);
    const auto valid = progressionBytes (1, true, 4, 2.5, 3, true, false);
    const auto validRead = makeProgression (OUTPUT_TRIGGERED, true, 4, 2.5, {3, 4, 5, 6, 7, 8, 9}, true, false);

    struct Case
    {
        const char* name;
        WireBytes payload;
        int address, linkedModuleType, stateType;
        ModulatorProgression progression;
        std::vector<std::uint8_t> stateData;
    };

    // Writes the 16 bytes before the progression: the kind, the address, linked module type 6 and
    // state type 13. The block size therefore starts at 16 + 47 = 63 and its data at 67.
    const auto start = [] (int address)
    { return WireBytes().int32 (0).int32 (address).int32 (6).int32 (13); };

    // Style 4 or -1, or division 23, replaces the whole progression with defaults, but its 47
    // bytes must still be consumed, or the block behind it would be read from the wrong place. In
    // the row cut at 16 + 10, the style, flag and division use 9 bytes, leaving one byte of the
    // seconds, which reads as 0.0. The cut at 14 leaves two bytes of the state type, so that reads
    // 0 while the linked module type before it is kept.
    const Case cases[] = {
        {"whole update", start (4).raw (valid).int32 (3).raw ({1, 2, 3}), 4, 6, 13, validRead, {1, 2, 3}},
        {"seconds and channel filters out of range", start (4).raw (progression).int32 (1).raw ({9}), 4, 6, 13, asRead, {9}},
        {"style out of range: defaults, block still at 63", start (0).raw (progressionBytes (4, false, 3, 1.0, 0, false, false)).int32 (2).raw ({7, 8}), 0, 6, 13, ModulatorProgression::defaults(), {7, 8}},
        {"negative style", start (0).raw (progressionBytes (-1, false, 3, 1.0, 0, false, false)).int32 (1).raw ({7}), 0, 6, 13, ModulatorProgression::defaults(), {7}},
        {"division out of range: defaults, block still at 63", start (3).raw (progressionBytes (2, false, 23, 1.0, 0, false, false)).int32 (1).raw ({6}), 3, 6, 13, ModulatorProgression::defaults(), {6}},
        {"block cut to the bytes present", start (0).raw (valid).int32 (1000).raw ({1, 2}), 0, 6, 13, validRead, {1, 2}},
        {"huge block count", start (0).raw (valid).int32 (0x7fffffff).raw ({5}), 0, 6, 13, validRead, {5}},
        {"negative block count", start (0).raw (valid).int32 (-4).raw ({5}), 0, 6, 13, validRead, {}},
        {"cut inside the progression", start (1).raw (progression).truncate (16 + 10), 1, 6, 13, makeProgression (MIDI_TRIGGERED, false, 22, 0.0, {}, false, false), {}},
        {"cut before the progression", start (2).truncate (14), 2, 6, 0, zeroProgression, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto m = readVantor (c.payload);
        ASSERT_EQ (m.kind, VantorMessage::modulatorUpdate);
        EXPECT_EQ (m.modulatorMessage.address, c.address);
        EXPECT_EQ (m.modulatorMessage.linkedModuleType, c.linkedModuleType);
        EXPECT_EQ (m.modulatorMessage.stateType, c.stateType);
        EXPECT_EQ (m.modulatorMessage.progression, c.progression);
        EXPECT_EQ (toVector (m.modulatorMessage.stateData), c.stateData);
    }
}

TEST (VantorMessageTest, MidiReaderTable)
{
    const auto noteOn = [] (int position)
    { return WireBytes().int32 (position).uint16 (3).raw ({0x90, 0x3c, 0x64}); };

    struct Case
    {
        const char* name;
        WireBytes payload;
        std::vector<MidiEvent> events;
    };

    // Sixteen values whose upper bits are noise. Their low bytes start 40 00 00 00, 03 00, b0 07
    // 7f, which is position 64, size 3 and a controller. Then come 00 00 00 00, 01 00, ff, which
    // is position 0, size 1 and a single status byte. Being earlier in time, the second record is
    // expected first.
    WireBytes highBits;
    highBits.int32 (VantorMessage::midi).int32 (16);
    for (auto value : {0x140, 0x100, 0x200, 0x100, 0x303, 0x100, 0x1b0, 0x207, 0x17f, 0x100, 0x200, 0x300, 0x400, 0x101, 0x700, 0x1ff})
        highBits.int32 (value);

    // Two kinds of damage are told apart. A record whose header or data runs past the end stops
    // the reading, and events before it are kept. A record with a usable size but unacceptable
    // content, such as a missing status byte, the wrong length for its status or a negative
    // position, is skipped by that size, so the note at 9 behind it still arrives. An oversized
    // count is cut to the values present: 100 declared with nine there still yields the note.
    const Case cases[] = {
        {"count 0", WireBytes().int32 (3).int32 (0), {}},
        {"negative count", WireBytes().int32 (3).int32 (-7).int32 (1), {}},
        {"only the low byte of each value counts", highBits, {{0, {0xff}}, {64, {0xb0, 0x07, 0x7f}}}},
        {"event keeps its position", midiPayload (noteOn (64)), {{64, {0x90, 0x3c, 0x64}}}},
        {"count beyond the values present", midiPayload (noteOn (5), 100), {{5, {0x90, 0x3c, 0x64}}}},
        {"huge count", WireBytes().int32 (3).int32 (0x7fffffff).int32 (1), {}},
        {"record longer than the data ends it", midiPayload (WireBytes().raw (noteOn (1)).int32 (2).uint16 (40).raw ({0x90, 1, 2})), {{1, {0x90, 0x3c, 0x64}}}},
        {"cut record header is dropped", midiPayload (WireBytes().raw (noteOn (1)).int32 (2).byte (3)), {{1, {0x90, 0x3c, 0x64}}}},
        {"running status is dropped", midiPayload (WireBytes().int32 (0).uint16 (2).raw ({0x3c, 0x64}).raw (noteOn (9))), {{9, {0x90, 0x3c, 0x64}}}},
        {"size that does not match the status is dropped", midiPayload (WireBytes().int32 (0).uint16 (2).raw ({0x90, 0x3c}).raw (noteOn (9))), {{9, {0x90, 0x3c, 0x64}}}},
        {"status byte in the data is dropped", midiPayload (WireBytes().int32 (0).uint16 (3).raw ({0x90, 0x80, 0x64}).raw (noteOn (9))), {{9, {0x90, 0x3c, 0x64}}}},
        {"empty record is dropped", midiPayload (WireBytes().int32 (0).uint16 (0).raw (noteOn (9))), {{9, {0x90, 0x3c, 0x64}}}},
        {"negative position is dropped", midiPayload (WireBytes().raw (noteOn (-1)).raw (noteOn (9))), {{9, {0x90, 0x3c, 0x64}}}},
        {"system exclusive", midiPayload (WireBytes().int32 (3).uint16 (4).raw ({0xf0, 0x7d, 0x01, 0xf7})), {{3, {0xf0, 0x7d, 0x01, 0xf7}}}},
        {"unterminated system exclusive is dropped", midiPayload (WireBytes().int32 (3).uint16 (3).raw ({0xf0, 0x7d, 0x01})), {}},
        {"events come out in time order", midiPayload (WireBytes().raw (noteOn (50)).raw (noteOn (10))), {{10, {0x90, 0x3c, 0x64}}, {50, {0x90, 0x3c, 0x64}}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The temporary message lives until the end of this full expression, and eventsOf copies
        // the bytes, so the comparison never sees a dangling buffer.
        EXPECT_EQ (eventsOf (readVantor (c.payload).midiBuffer), c.events);
    }
}

TEST (VantorMessageTest, SmallBodiesReaderTable)
{
    using Reverse = std::array<int, 7>;

    // Each kind fills a different member, so a row carries its own check instead of a fixed set of
    // expected fields.
    struct Case
    {
        const char* name;
        WireBytes payload;
        std::function<void (const VantorMessage&)> check;
    };

    // Takes a list of any length, so fewer than seven modes gives a cut payload without a separate
    // truncation.
    const auto reverse = [] (std::initializer_list<int> modes)
    {
        WireBytes bytes;
        bytes.int32 (4);
        for (auto mode : modes)
            bytes.int32 (mode);
        return bytes;
    };

    // Out-of-range values are handled differently per kind. A bad reverse mode zeroes itself and
    // everything after it: 1, 2, 5, 1 becomes 1, 2, 0, 0. Playback status 3 or -1 falls back to
    // play, and sync type 7 or -1 to playStop, but a cut sync reads as 0 and so is none. Pitches
    // are kept as sent, including repeats, 12 and -1. A name that is not valid UTF-8 becomes
    // empty, yet its bytes are consumed up to the zero, so the XML after it is still found.
    const Case cases[] = {
        {"reverse modes in range", reverse ({0, 1, 2, 2, 1, 0, 1}), [] (auto& m)
         { EXPECT_EQ (m.reverseMessage.modes, (Reverse{0, 1, 2, 2, 1, 0, 1})); }},
        {"a mode out of range zeroes it and every later one", reverse ({1, 2, 5, 1, 0, 0, 2}), [] (auto& m)
         { EXPECT_EQ (m.reverseMessage.modes, (Reverse{1, 2, 0, 0, 0, 0, 0})); }},
        {"negative first mode", reverse ({-1, 2, 2, 2, 2, 2, 2}), [] (auto& m)
         { EXPECT_EQ (m.reverseMessage.modes, (Reverse{})); }},
        {"cut reverse", reverse ({2, 2}), [] (auto& m)
         { EXPECT_EQ (m.reverseMessage.modes, (Reverse{2, 2, 0, 0, 0, 0, 0})); }},
        {"slide", WireBytes().int32 (5).boolean (true).float64 (1.5), [] (auto& m)
         { EXPECT_TRUE (m.slideMessage.slideFlag); EXPECT_EQ (m.slideMessage.slideTime, 1.5); }},
        {"slide flag any non-zero byte", WireBytes().int32 (5).byte (7).float64 (-2.0), [] (auto& m)
         { EXPECT_TRUE (m.slideMessage.slideFlag); EXPECT_EQ (m.slideMessage.slideTime, -2.0); }},
        {"cut slide", WireBytes().int32 (5).byte (1).raw ({0, 0}), [] (auto& m)
         { EXPECT_EQ (m.slideMessage.slideTime, 0.0); }},
        {"scale", WireBytes().int32 (6).boolean (true).int32 (5).int32 (11).int32 (3).int32 (3).int32 (12).int32 (-1), [] (auto& m)
         { EXPECT_EQ (m.scaleMessage.pitches, juce::Array<int> ({11, 3, 3, 12, -1})); }},
        {"scale count beyond the pitches present", WireBytes().int32 (6).boolean (false).int32 (0x7fffffff).int32 (4).int32 (7), [] (auto& m)
         { EXPECT_EQ (m.scaleMessage.pitches, juce::Array<int> ({4, 7})); }},
        {"negative scale count", WireBytes().int32 (6).boolean (true).int32 (-3).int32 (4), [] (auto& m)
         { EXPECT_TRUE (m.scaleMessage.pitches.isEmpty()); }},
        {"playback stop", WireBytes().int32 (7).int32 (2), [] (auto& m)
         { EXPECT_EQ (m.playbackMessage.status, VantorMessage::PlaybackMessage::stop); }},
        {"playback -1 is play", WireBytes().int32 (7).int32 (-1), [] (auto& m)
         { EXPECT_EQ (m.playbackMessage.status, VantorMessage::PlaybackMessage::play); }},
        {"playback 3 is play", WireBytes().int32 (7).int32 (3), [] (auto& m)
         { EXPECT_EQ (m.playbackMessage.status, VantorMessage::PlaybackMessage::play); }},
        {"sync 0 is none", WireBytes().int32 (8).int32 (0), [] (auto& m)
         { EXPECT_EQ (m.playbackSyncMessage.syncType, VantorMessage::PlaybackSyncMessage::none); }},
        {"sync 1 is playPause", WireBytes().int32 (8).int32 (1), [] (auto& m)
         { EXPECT_EQ (m.playbackSyncMessage.syncType, VantorMessage::PlaybackSyncMessage::playPause); }},
        {"sync 7 is playStop", WireBytes().int32 (8).int32 (7), [] (auto& m)
         { EXPECT_EQ (m.playbackSyncMessage.syncType, VantorMessage::PlaybackSyncMessage::playStop); }},
        {"sync -1 is playStop", WireBytes().int32 (8).int32 (-1), [] (auto& m)
         { EXPECT_EQ (m.playbackSyncMessage.syncType, VantorMessage::PlaybackSyncMessage::playStop); }},
        {"cut sync reads 0", WireBytes().int32 (8).raw ({1}), [] (auto& m)
         { EXPECT_EQ (m.playbackSyncMessage.syncType, VantorMessage::PlaybackSyncMessage::none); }},
        {"parameter reply", WireBytes().int32 (10).text ("<x/>"), [] (auto& m)
         { EXPECT_EQ (m.parameterXml, "<x/>"); }},
        {"parameter reply without its zero byte", WireBytes().int32 (10).raw ({'<', 'x'}), [] (auto& m)
         { EXPECT_EQ (m.parameterXml, "<x"); }},
        {"bytes that are not UTF-8 read as empty", WireBytes().int32 (11).raw ({'a', 0xff, 0xfe, 0}).text ("<p/>"), [] (auto& m)
         { EXPECT_EQ (m.presetName, ""); EXPECT_EQ (m.presetXml, "<p/>"); }},
        {"preset", WireBytes().int32 (11).text ("Name").text ("<p/>"), [] (auto& m)
         { EXPECT_EQ (m.presetName, "Name"); EXPECT_EQ (m.presetXml, "<p/>"); }},
        {"preset without its XML", WireBytes().int32 (11).text ("Name"), [] (auto& m)
         { EXPECT_EQ (m.presetName, "Name"); EXPECT_EQ (m.presetXml, ""); }},
        {"state reply cut short", WireBytes().int32 (2).int32 (3).int32 (50).raw ({1, 2}), [] (auto& m)
         { EXPECT_EQ (m.stateMessage.moduleType, 3); EXPECT_EQ (toVector (m.stateMessage.moduleState), (std::vector<std::uint8_t> { 1, 2 })); EXPECT_EQ (m.stateMessage.looperCount, 0); }},
        {"state request", WireBytes().int32 (1), [] (auto& m)
         { EXPECT_EQ (m.kind, VantorMessage::stateRequest); }},
        {"parameter request with stray bytes", WireBytes().int32 (9).raw ({1, 2}), [] (auto& m)
         { EXPECT_EQ (m.kind, VantorMessage::parameterRequest); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.check (readVantor (c.payload));
    }
}

TEST (VantorMessageTest, EveryWrittenKindReadsBackTheSame)
{
    // The index doubles as the kind, so a new kind means raising both this size and the loop
    // bound. Kinds 1 and 9 get no further setup below because they have no body.
    std::vector<VantorMessage> messages (12);

    for (int kind = 0; kind < 12; ++kind)
        messages[(size_t) kind].kind = (VantorMessage::Kind) kind;

    messages[0].modulatorMessage.address = MODULATOR_2;
    messages[0].modulatorMessage.stateType = 5;
    // The values must be ones the reader leaves alone, or the bytes would differ when written
    // again: 75 seconds, for instance, would come back as 60. Filter 16 is the highest that
    // passes, since 17 is zeroed.
    messages[0].modulatorMessage.progression = makeProgression (MIDI_TRIGGERED, false, 17, 12.5, {0, 1, 2, 3, 4, 16, 0}, false, true);
    messages[0].modulatorMessage.stateData = WireBytes().raw ({4, 5, 6}).block();
    messages[2].stateMessage.modulator3State = WireBytes().raw ({1}).block();
    messages[2].stateMessage.looperCount = 7;
    const juce::uint8 sysex[] = {0xf0, 0x01, 0xf7};
    messages[3].midiBuffer.addEvent (sysex, 3, 100);
    messages[4].reverseMessage.modes = {2, 2, 1, 0, 1, 2, 0};
    messages[5].slideMessage = {true, 0.125};
    messages[6].scaleMessage.pitches = {2, 9};
    messages[7].playbackMessage.status = VantorMessage::PlaybackMessage::pause;
    messages[8].playbackSyncMessage.syncType = VantorMessage::PlaybackSyncMessage::none;
    messages[10].parameterXml = "<TLAQuillmoss/>";
    messages[11].presetName = "A";
    messages[11].presetXml = "<B/>";

    for (const auto& written : messages)
    {
        SCOPED_TRACE (written.kind);
        const auto bytes = written.toMemoryBlock();
        const auto read = VantorMessage::fromMemoryBlock (bytes);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->kind, written.kind);
        // Writing the read message again and comparing bytes covers every field on the wire
        // without needing an equality operator for the whole message.
        EXPECT_EQ (read->toMemoryBlock(), bytes);
    }
}
