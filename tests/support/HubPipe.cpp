/*
 * Speaks the hub's framed message protocol over a named pipe. A frame is a magic number and a body
 * length, then a body of five integers (type, sender, mode, token, payload size) and the payload.
 * roundTrip() sends an identify with a fresh token and collects what arrives ahead of its reply.
 */
#include "support/HubPipe.h"

#include <gtest/gtest.h>

namespace
{
constexpr std::uint32_t frameMagic = 0xf2b49e2c;

int readInt32 (const std::vector<std::uint8_t>& bytes, size_t offset)
{
    std::uint32_t value = 0;
    // Lowest byte first: 20, 0, 0, 0 reads as 20.
    for (size_t i = 0; i < 4; ++i)
        value |= (std::uint32_t) bytes[offset + i] << (8 * i);
    return (int) value;
}
} // namespace

bool HubPipe::open (const juce::String& pipeName)
{
    return pipe.openExisting (pipeName);
}

void HubPipe::send (int type, const WireBytes& payload, int senderId, int token)
{
    WireBytes body;
    body.int32 (type).int32 (senderId).int32 (hubMode).int32 (token).int32 ((std::int64_t) payload.size()).raw (payload);

    WireBytes frame;
    frame.int32 (frameMagic).int32 ((std::int64_t) body.size()).raw (body);
    ASSERT_EQ (pipe.write (frame.bytes.data(), (int) frame.size(), 5000), (int) frame.size());
}

std::optional<std::vector<std::uint8_t>> HubPipe::nextMessage (int timeoutMs)
{
    for (;;)
    {
        std::vector<std::uint8_t> header (8);

        if (pipe.read (header.data(), 8, timeoutMs) != 8)
            return std::nullopt;

        EXPECT_EQ ((std::uint32_t) readInt32 (header, 0), frameMagic);
        const auto size = readInt32 (header, 4);

        // The five integers alone take 20 bytes; the upper bound of 16 MiB stops a damaged length
        // from causing a huge allocation.
        if (size < 20 || size > (1 << 24))
        {
            ADD_FAILURE() << "frame of " << size << " bytes";
            return std::nullopt;
        }

        std::vector<std::uint8_t> body ((size_t) size);

        if (pipe.read (body.data(), size, 5000) != size)
            return std::nullopt;

        // Heartbeats are skipped, and the wait for the next header starts over with the full
        // timeout.
        if (readInt32 (body, 0) != heartbeat)
            return body;
    }
}

std::vector<std::vector<std::uint8_t>> HubPipe::roundTrip()
{
    const auto token = nextToken++;
    send (identify, {}, 0, token);

    std::vector<std::vector<std::uint8_t>> received;

    while (auto message = nextMessage())
    {
        // The token is the fourth integer, at byte 12. A reply with another token is collected
        // like any other message.
        if (readInt32 (*message, 0) == identifyReply && readInt32 (*message, 12) == token)
            return received;

        received.push_back (std::move (*message));
    }

    ADD_FAILURE() << "no answer to identify " << token;
    return received;
}
