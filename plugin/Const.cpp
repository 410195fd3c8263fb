#include "plugin/Const.h"

namespace Const
{
WebRequest::WebRequest (const juce::URL& url, int redirectsToFollow)
    : stream (url, false)
    , job (JobPool::getCurrentJob())
{
    stream.withConnectionTimeout (webConnectionTimeoutMs)
        .withNumRedirectsToFollow (redirectsToFollow)
        .withCustomRequestCommand ("GET");

    if (job != nullptr)
        job->addExitListener (this);
}

WebRequest::~WebRequest()
{
    // The job's listener list is locked while it signals, so once this returns no cancel() can
    // reach the stream being destroyed.
    if (job != nullptr)
        job->removeExitListener (this);
}

bool WebRequest::connect()
{
    if (wasInterrupted() || !stream.connect (nullptr) || wasInterrupted())
        return false;

    // An error page still arrives as a readable stream.
    const auto status = stream.getStatusCode();
    return status >= 200 && status < 300;
}

bool WebRequest::receivedWholeBody()
{
    const auto announcedLength = stream.getTotalLength();

    return !wasInterrupted() && !stream.isError() && (announcedLength < 0 || stream.getPosition() == announcedLength);
}

juce::String readReplyFromWebserver (juce::URL url)
{
    // The service answers with a few hundred bytes; anything far larger is not its answer.
    constexpr int maximumReplyBytes = 64 * 1024;

    WebRequest request (url, 5);

    if (!request.connect())
        return {};

    juce::MemoryOutputStream reply;
    char chunk[4096];

    for (;;)
    {
        const auto bytesRead = request.getBody().read (chunk, (int) sizeof (chunk));

        if (bytesRead <= 0)
            break;

        if (reply.getDataSize() + (size_t) bytesRead > (size_t) maximumReplyBytes)
            return {};

        reply.write (chunk, (size_t) bytesRead);
    }

    if (!request.receivedWholeBody())
        return {};

    return reply.toUTF8();
}
} // namespace Const
