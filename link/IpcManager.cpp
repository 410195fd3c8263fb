// The link's connection: the transport message, registering, the link id, the hub's messages, heartbeats.
#include "link/IpcManager.h"
#include "link/LinkPipeNames.h"
#include "link/LinkStreams.h"

namespace
{
constexpr int numTypes = 7;
constexpr int numModes = 4;
constexpr int firstJobsStopTimeoutMs = 250;
} // namespace

//==============================================================================
juce::MemoryBlock IpcManager::IpcMessage::toMemoryBlock() const
{
    juce::MemoryOutputStream out (20 + payload.getSize());
    out.writeInt (type);
    out.writeInt (senderId);
    out.writeInt (senderMode);
    out.writeInt (token);
    LinkStreams::writeBlock (out, payload);
    return out.getMemoryBlock();
}

std::optional<IpcManager::IpcMessage> IpcManager::IpcMessage::fromMemoryBlock (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream in (block, false);
    IpcMessage message;

    const auto type = in.readInt();

    if (type < 0 || type >= numTypes)
        return std::nullopt;

    message.type = (Type) type;
    message.senderId = in.readInt();
    message.senderMode = in.readInt();

    if (message.senderMode < 0 || message.senderMode >= numModes)
        return message;

    message.token = in.readInt();
    message.payload = LinkStreams::readBlock (in);
    return message;
}

//==============================================================================
IpcManager::IpcManager()
    : juce::InterprocessConnection (false, magicNumber)
{
    openReaderWakeUp();
}

IpcManager::~IpcManager()
{
    stopLink();
    closeReaderWakeUp();
}

void IpcManager::stopLink()
{
    {
        const juce::ScopedLock sl (jobLock);

        if (shuttingDown.exchange (true))
            return;
    }

    stopSendingEvent.signal();
    stopGraceEvent.signal();
    stopRefreshEvent.signal();

    clientConnected = false;
    heartbeatEvent.signal();

    threadPool.removeAllJobs (true, firstJobsStopTimeoutMs);

    // Waits for the reader thread to finish the message in hand: everything it can wait on is
    // bounded, and a thread killed by force could leave a lock of its handlers held.
    closePipe();

    // A job still running after the first wait can only be in a bounded send or file rewrite:
    // however long a busy machine takes to finish it, no thread of ours is ever cut off.
    threadPool.stop();
}

//==============================================================================
void IpcManager::registerAsQuillmoss (int id, std::function<void()> connect, std::function<void()> disconnect)
{
    registerAs (quillmossClient, id, std::move (connect), std::move (disconnect));
}

void IpcManager::registerAsMarbleCourt (int id, std::function<void()> connect, std::function<void()> disconnect)
{
    registerAs (marbleCourtClient, id, std::move (connect), std::move (disconnect));
}

void IpcManager::registerAs (Mode newMode, int id, std::function<void()> connect, std::function<void()> disconnect)
{
    {
        const juce::ScopedLock sl (callbackLock);
        onConnect = std::move (connect);
        onDisconnect = std::move (disconnect);
    }

    {
        const juce::ScopedLock sl (registrationLock);

        // The id in the pipe name is the id the hub gets back in every answer.
        linkId = id;
        mode = newMode;

        if (pipeCreationInProgress)
        {
            reRegisterRequested = true;
            return;
        }
    }

    queueCreation (newMode);
}

void IpcManager::queueCreation (Mode registrationMode)
{
    const auto productWord = getProductWord (registrationMode);
    queueJob ([this, productWord]
              { createClientPipe (productWord); });
}

juce::String IpcManager::getProductWord (Mode registrationMode) const
{
    return registrationMode == marbleCourtClient ? marbleCourtName : quillmossName;
}

void IpcManager::setLinkId (int id)
{
    const juce::ScopedLock sl (registrationLock);

    if (isPipeOpen() && !pipeCreationInProgress && linkId != id)
    {
        refreshEnabled = false;
        removePipeFromRegistry();
        closePipe();

        const auto currentMode = mode.load();

        if (currentMode == quillmossClient || currentMode == marbleCourtClient)
            queueCreation (currentMode);
    }
    else if (pipeCreationInProgress)
    {
        reRegisterRequested = true;
    }

    linkId = id;
}

void IpcManager::createClientPipe (const juce::String& productWord)
{
    // The previous pipe's registry line, if any, is no longer refreshed.
    refreshEnabled = false;

    int id;

    {
        const juce::ScopedLock sl (registrationLock);
        pipeCreationInProgress = true;
        id = linkId;
    }

    const auto name = LinkPipeNames::make (pipePrefix, productWord, id, juce::Time::currentTimeMillis());

    // A new pipe replaces the current one, whose link ends with it.
    closePipe();
    const auto created = openPipe (name);

    auto retry = false;

    {
        const juce::ScopedLock sl (registrationLock);
        pipeCreationInProgress = false;
        retry = reRegisterRequested.exchange (false);
    }

    if (!created)
        return;

    if (retry)
    {
        closePipe();
        queueJob ([this, productWord]
                  { createClientPipe (productWord); });
        return;
    }

    {
        const juce::ScopedLock sl (pipeNameLock);
        pipeName = name;
    }

    registeredId = id;
    refreshEnabled = true;
    addOrUpdatePipeEntry();
    startRegistryRefresher();
}

juce::String IpcManager::getPipeName() const
{
    const juce::ScopedLock sl (pipeNameLock);
    return pipeName;
}

//==============================================================================
bool IpcManager::queueJob (std::function<void()> job)
{
    const juce::ScopedLock sl (jobLock);

    if (shuttingDown)
        return false;

    return threadPool.addJob (std::move (job));
}

void IpcManager::sendMessageExternal (const juce::MemoryBlock& vantorMessageBytes)
{
    IpcMessage message;
    message.type = IpcMessage::vantorPayload;
    message.payload = vantorMessageBytes;
    sendIpcMessage (message);
}

//==============================================================================
void IpcManager::connectionMade()
{
    // The link state follows the hub's messages, not the pipe.
}

void IpcManager::connectionLost()
{
    linkDown();
}

void IpcManager::linkUp()
{
    // Under the callback lock, so that a pipe failing meanwhile either finds the link up and
    // ends it after this callback, or is seen here as failed.
    const juce::ScopedLock sl (callbackLock);

    // A pipe that has failed carries no link, though its reader may still take a heartbeat.
    if (failedGeneration == pipeGeneration)
        return;

    clientConnected = true;
    callConnectionCallback (true);
}

void IpcManager::linkDown()
{
    const juce::ScopedLock sl (callbackLock);

    if (!clientConnected.exchange (false))
        return;

    removePipeFromLockFile (getPipeName());
    callConnectionCallback (false);

    // A watchdog waiting for the next heartbeat ends now.
    heartbeatEvent.signal();
}

void IpcManager::callConnectionCallback (bool connected)
{
    const juce::ScopedLock sl (callbackLock);
    const auto& callback = connected ? onConnect : onDisconnect;

    if (callback)
        callback();
}

void IpcManager::messageReceived (const juce::MemoryBlock& block)
{
    if (shuttingDown)
        return;

    const auto message = IpcMessage::fromMemoryBlock (block);

    if (!message)
        return;

    const auto currentMode = mode.load();

    switch (message->type)
    {
        case IpcMessage::hello:
        {
            IpcMessage ack;
            ack.type = IpcMessage::helloAck;
            ack.senderId = linkId;
            ack.senderMode = currentMode;
            sendIpcMessage (ack);

            linkUp();
            startHeartbeatSending();

            // One grace job at a time, whose period runs from the latest greeting: greetings
            // that come faster than it ends share it, instead of queueing a job each and holding
            // the watchdog back by one period each.
            lastGreeting = juce::Time::getMillisecondCounter();

            if (!gracePending.exchange (true) && !queueJob ([this]
                                                            { endGracePeriod(); }))
                gracePending = false;
            break;
        }

        case IpcMessage::goodbye:
            linkDown();
            break;

        case IpcMessage::heartbeat:
            if (clientConnected)
            {
                heartbeatEvent.signal();
            }
            else if (currentMode != hub)
            {
                linkUp();
                startHeartbeatListener();
                startHeartbeatSending();
            }
            break;

        case IpcMessage::identify:
            if (currentMode == quillmossClient || currentMode == marbleCourtClient)
            {
                IpcMessage reply;
                reply.type = IpcMessage::identifyReply;
                reply.senderId = linkId;
                reply.senderMode = currentMode;
                reply.token = message->token;
                sendIpcMessage (reply);
            }
            break;

        case IpcMessage::vantorPayload:
            if (auto vantorMessage = VantorMessage::fromMemoryBlock (message->payload))
                if (onMessage)
                    onMessage (std::move (*vantorMessage));
            break;

        case IpcMessage::helloAck:
        case IpcMessage::identifyReply:
            break;
    }
}

void IpcManager::endGracePeriod()
{
    for (;;)
    {
        const auto sinceGreeting = (int) (juce::Time::getMillisecondCounter() - lastGreeting);

        if (sinceGreeting < graceMs)
        {
            if (stopGraceEvent.wait (graceMs - sinceGreeting))
            {
                gracePending = false;
                return;
            }

            continue;
        }

        gracePending = false;

        // A greeting that came as the period ended found this job still pending: it gets its own.
        if ((int) (juce::Time::getMillisecondCounter() - lastGreeting) < graceMs && !gracePending.exchange (true))
            continue;

        startHeartbeatListener();
        return;
    }
}

//==============================================================================
void IpcManager::startHeartbeatSending()
{
    if (heartbeatSending.exchange (true))
        return;

    const auto queued = queueJob ([this]
                                  {
        for (;;)
        {
            if (stopSendingEvent.wait (heartbeatIntervalMs) || ! isPipeOpen())
            {
                heartbeatSending = false;

                // A greeting on a new pipe may have found this sender still running as it ended.
                if (shuttingDown || ! isPipeOpen() || ! clientConnected || heartbeatSending.exchange (true))
                    return;

                continue;
            }

            IpcMessage heartbeat;
            heartbeat.type = IpcMessage::heartbeat;
            sendIpcMessage (heartbeat);
        } });

    if (!queued)
        heartbeatSending = false;
}

void IpcManager::startHeartbeatListener()
{
    // Two watchdogs would share the heartbeats between them, and each would miss some.
    if (watchdogRunning.exchange (true))
        return;

    const auto queued = queueJob ([this]
                                  {
        for (;;)
        {
            while (clientConnected && ! shuttingDown)
            {
                if (heartbeatEvent.wait (heartbeatTimeoutMs))
                {
                    if (shuttingDown || ! isPipeOpen())
                        break;

                    continue;
                }

                linkDown();
                break;
            }

            watchdogRunning = false;

            // A heartbeat may have brought the link up again while this watchdog was ending.
            if (shuttingDown || ! clientConnected || watchdogRunning.exchange (true))
                return;
        } });

    if (!queued)
        watchdogRunning = false;
}
