#pragma once

#include "link/JobPool.h"

#include <juce_core/juce_core.h>

namespace Const
{
/** How long a request to the web service may take to connect, or stay silent while reading. */
constexpr int webConnectionTimeoutMs = 10000;

/** An HTTP GET whose blocking connect and reads end early when the pool job running it is asked
    to exit, so that an instance being torn down never waits out a slow or silent server. */
class WebRequest : private juce::Thread::Listener
{
public:
    WebRequest (const juce::URL& url, int redirectsToFollow);
    ~WebRequest() override;

    /** Connects and reads the reply's headers. False when there is no connection, the server
        answers with anything but success, or the job was asked to exit. */
    bool connect();

    /** The reply's body, once connect() has succeeded. */
    juce::WebInputStream& getBody() noexcept { return stream; }

    /** After the body has been read to its end: true when all of it arrived. A connection that
        broke off, or fewer bytes than the server announced, is not a complete reply. */
    bool receivedWholeBody();

    bool wasInterrupted() const { return job != nullptr && job->shouldExit(); }

private:
    void exitSignalSent() override { stream.cancel(); }

    juce::WebInputStream stream;
    JobPool::Job* const job;

    JUCE_DECLARE_NON_COPYABLE (WebRequest)
};

/** One GET request to the web service, blocking the calling thread. Returns the whole reply body,
    or an empty text when no connection was made, the server answered with an error, or the reply
    is incomplete or larger than any reply of the service can be. */
juce::String readReplyFromWebserver (juce::URL url);
} // namespace Const
