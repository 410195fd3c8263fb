#pragma once

#include "support/WireBytes.h"

#include <optional>

/** The companion program's end of a client's named pipe, for tests inside this process. It
    writes the transport frames byte by byte itself (see WireBytes), so the link's own writers
    and readers are not used to check themselves. */
class HubPipe
{
public:
    enum Type
    {
        hello = 0,
        helloAck = 1,
        goodbye = 2,
        heartbeat = 3,
        identify = 4,
        identifyReply = 5,
        vantorPayload = 6
    };

    static constexpr int hubMode = 3;

    /** Opens the other end of the client's pipe. */
    bool open (const juce::String& pipeName);

    /** Sends a transport message: the five header fields, then the payload. */
    void send (int type, const WireBytes& payload = {}, int senderId = 0, int token = 0);
    void sendApplication (const WireBytes& payload) { send (vantorPayload, payload); }

    /** Writes bytes as they stand; false when they could not all be written. */
    bool writeRaw (const WireBytes& bytes) { return pipe.write (bytes.bytes.data(), (int) bytes.size(), 1000) == (int) bytes.size(); }

    /** The body of the next frame that is not a heartbeat; nothing when none comes in time. */
    std::optional<std::vector<std::uint8_t>> nextMessage (int timeoutMs = 5000);

    /** Waits until the client has handled everything sent so far (an identify round trip) and
        returns the messages it sent meanwhile, heartbeats left out. */
    std::vector<std::vector<std::uint8_t>> roundTrip();

private:
    juce::NamedPipe pipe;
    int nextToken = 1000;
};
