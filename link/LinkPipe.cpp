// The link's named pipe: opening and closing it, its reader and writer threads, frames, waiting for room.
#include "link/IpcManager.h"
#include "link/LinkPipeNames.h"

#if !JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#if JUCE_LINUX
#include <sys/ioctl.h>
#endif

void IpcManager::openReaderWakeUp()
{
#if !JUCE_WINDOWS
    if (::pipe (readerWakeUp) == 0)
    {
        for (const auto handle : readerWakeUp)
        {
            ::fcntl (handle, F_SETFD, FD_CLOEXEC);
            ::fcntl (handle, F_SETFL, O_NONBLOCK);
        }
    }
    else
    {
        readerWakeUp[0] = readerWakeUp[1] = -1;
    }
#endif
}

void IpcManager::closeReaderWakeUp()
{
#if !JUCE_WINDOWS
    for (const auto handle : readerWakeUp)
        if (handle >= 0)
            ::close (handle);
#endif
}

bool IpcManager::openPipe (const juce::String& name)
{
    const juce::ScopedWriteLock sl (pipeLock);

    if (shuttingDown)
        return false;

    auto newPipe = std::make_unique<juce::NamedPipe>();

    if (!newPipe->createNewPipe (name, false))
        return false;

#if !JUCE_WINDOWS
    // Opened for reading and writing, as the framework opens its own end: the FIFO never reports
    // an end while hubs come and go, and a read waits for bytes, not for a writer.
    readHandle = ::open (LinkPipeNames::getFifoPath (name, "_in").toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

    if (readHandle < 0)
        return false;

    // A wake-up meant for the reader of an earlier pipe.
    for (char discarded[16]; readerWakeUp[0] >= 0 && ::read (readerWakeUp[0], discarded, sizeof (discarded)) > 0;)
    {
    }
#endif

    pipe = std::move (newPipe);
    threadPipe = pipe.get();
    outgoingFifoPath = LinkPipeNames::getFifoPath (name, "_out");
    lastUnread = 0;
    ++pipeGeneration;
    readerRunning = true;
    writerRunning = true;
    connectionMade();
    reader.startThread();
    writer.startThread();
    return true;
}

void IpcManager::closePipe()
{
    // Both wake through their exit listeners.
    reader.signalThreadShouldExit();
    writer.signalThreadShouldExit();

    {
        // Ends the framework's reads and writes on the pipe: the writer's, and on Windows the reader's.
        const juce::ScopedReadLock sl (pipeLock);

        if (pipe != nullptr)
            pipe->close();
    }

    // Waits for the reader to finish the message in hand: everything it can wait on is bounded,
    // and a thread killed by force could leave a lock of its handlers held. The writer waits on
    // the pipe for short spells only.
    reader.stopThread (-1);
    writer.stopThread (-1);
    threadPipe = nullptr;

#if !JUCE_WINDOWS
    if (readHandle >= 0)
        ::close (readHandle);

    readHandle = -1;
#endif
    readerRunning = false;
    writerRunning = false;

    {
        const juce::ScopedLock sl (outgoingLock);
        outgoing.clear();
        outgoingBytes = 0;
    }

    roomEvent.signal();

#if JUCE_LINUX
    if (roomQueryHandle >= 0)
        ::close (roomQueryHandle);

    roomQueryHandle = -1;
#endif

    std::unique_ptr<juce::NamedPipe> closed;

    {
        const juce::ScopedWriteLock sl (pipeLock);
        closed = std::move (pipe);
    }

    if (closed != nullptr)
        connectionLost();
}

void IpcManager::wakePipeThreads()
{
    outgoingEvent.signal();

#if !JUCE_WINDOWS
    if (readerWakeUp[1] >= 0)
    {
        const char wakeUp = 0;
        [[maybe_unused]] const auto written = ::write (readerWakeUp[1], &wakeUp, 1);
    }
#endif
}

bool IpcManager::isPipeOpen() const
{
    const juce::ScopedReadLock sl (pipeLock);
    return pipe != nullptr && pipe->isOpen() && readerRunning && writerRunning;
}

void IpcManager::pipeFailed (int generation)
{
    // Nothing more can go through this pipe: its link ends at once, and stays down while the
    // pipe waits to be replaced, whatever its reader still takes. The pipe's own threads cannot
    // close it (closing waits for them), so a pool thread replaces it, once.
    const auto firstFailure = failedGeneration.exchange (generation) != generation;
    linkDown();

    // Its registry line names a pipe nobody can link to any more.
    if (generation == pipeGeneration)
        refreshEnabled = false;

    if (firstFailure)
        queueJob ([this, generation]
                  { restartPipe (generation); });
}

void IpcManager::restartPipe (int generation)
{
    // A new link id or a teardown may have replaced or closed the pipe meanwhile.
    if (generation != pipeGeneration || shuttingDown)
        return;

    const auto currentMode = mode.load();

    if (currentMode != quillmossClient && currentMode != marbleCourtClient)
        return;

    removePipeFromRegistry();
    createClientPipe (getProductWord (currentMode));
}

bool IpcManager::readFromPipe (void* destination, juce::uint32 numBytes)
{
#if JUCE_WINDOWS
    // Without a time-out the read returns only with every byte, or -1 once the pipe closes.
    return !reader.threadShouldExit() && threadPipe->read (destination, (int) numBytes, -1) == (int) numBytes;
#else
    // The framework's read wakes every 30 ms to look again; this one sleeps until bytes come or
    // the pipe closes, so that a pipe no hub writes to costs no wake-ups.
    auto* bytes = static_cast<char*> (destination);
    juce::uint32 taken = 0;

    while (taken < numBytes)
    {
        if (reader.threadShouldExit())
            return false;

        const auto result = ::read (readHandle, bytes + taken, numBytes - taken);

        if (result > 0)
        {
            taken += (juce::uint32) result;
            continue;
        }

        if (result == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;

        pollfd handles[] = {{readHandle, POLLIN, 0}, {readerWakeUp[0], POLLIN, 0}};
        const auto canBeWoken = readerWakeUp[0] >= 0;

        // Without a wake-up pipe (the system had no handles left for one) a close is seen within 100 ms.
        if (::poll (handles, canBeWoken ? 2 : 1, canBeWoken ? -1 : 100) < 0 && errno != EINTR)
            return false;
    }

    return true;
#endif
}

IpcManager::FrameRead IpcManager::readFrame (const std::function<bool (void*, juce::uint32)>& readExactly, juce::MemoryBlock& message)
{
    juce::uint32 header[2];

    if (!readExactly (header, sizeof (header)) || juce::ByteOrder::swapIfBigEndian (header[0]) != magicNumber)
        return FrameRead::end;

    auto remaining = juce::ByteOrder::swapIfBigEndian (header[1]);

    if (remaining > maximumFrameSize)
    {
        constexpr juce::uint32 chunkSize = 65536;
        juce::HeapBlock<char> passedOver (chunkSize);

        for (; remaining > 0; remaining -= juce::jmin (remaining, chunkSize))
            if (!readExactly (passedOver, juce::jmin (remaining, chunkSize)))
                return FrameRead::end;

        return FrameRead::nothing;
    }

    if (remaining == 0)
        return FrameRead::nothing;

    message.setSize (remaining);
    return readExactly (message.getData(), remaining) ? FrameRead::message : FrameRead::end;
}

void IpcManager::readFrames()
{
    const int generation = pipeGeneration;
    juce::MemoryBlock message;

    for (;;)
    {
        const auto read = readFrame ([this] (void* destination, juce::uint32 numBytes)
                                     { return readFromPipe (destination, numBytes); },
                                     message);

        if (read == FrameRead::end || reader.threadShouldExit())
            break;

        if (read == FrameRead::message)
            messageReceived (message);
    }

    readerRunning = false;

    // A reader that stops on its own (a failed pipe, a wrong magic number) can take no more
    // messages; a pipe closed on purpose reports that itself.
    if (!reader.threadShouldExit())
        pipeFailed (generation);
}

void IpcManager::writeFrames()
{
    const int generation = pipeGeneration;

    while (!writer.threadShouldExit())
    {
        juce::MemoryBlock frame;

        {
            const juce::ScopedLock sl (outgoingLock);

            if (!outgoing.empty())
            {
                frame = std::move (outgoing.front());
                outgoing.pop_front();
                outgoingBytes -= frame.getSize();
            }
        }

        // Every send and the pipe's closing signal the event: nothing to send is a sleep.
        if (frame.isEmpty())
        {
            outgoingEvent.wait (-1);
            continue;
        }

        roomEvent.signal();

        if (!writeWholeFrame (frame))
            break;
    }

    writerRunning = false;

    if (!writer.threadShouldExit())
        pipeFailed (generation);
}

bool IpcManager::writeWholeFrame (const juce::MemoryBlock& frame)
{
    constexpr int sliceMs = 50;
    const auto* data = static_cast<const char*> (frame.getData());
    const auto size = frame.getSize();
    const auto started = juce::Time::getMillisecondCounter();
    auto lastProgress = started;
    size_t written = 0;

    while (written < size)
    {
        // A pipe closed on purpose drops what is left; the stream ends with it.
        if (writer.threadShouldExit())
            return true;

        // A hub that has taken nothing for the link's whole time-out has stopped reading.
        if (juce::Time::getMillisecondCounter() - lastProgress > (juce::uint32) heartbeatTimeoutMs)
            return false;

        if (written == 0 && !waitForRoom (size, lastProgress))
            continue;

        const auto result = threadPipe->write (data + written, (int) (size - written), sliceMs);

        if (result < 0)
        {
            // The hub has not opened its end, or has closed it: a frame not yet begun is dropped
            // whole once the hub has had its chance; one cut in the middle leaves nothing whole to follow.
            if (written > 0)
                return false;

            if (juce::Time::getMillisecondCounter() - started > (juce::uint32) sendTimeoutMs)
                return true;

            writer.wait (10);
            lastProgress = juce::Time::getMillisecondCounter();
            continue;
        }

        if (result > 0)
        {
            written += (size_t) result;
            lastProgress = juce::Time::getMillisecondCounter();
        }
    }

    return true;
}

bool IpcManager::waitForRoom (size_t frameSize, juce::uint32& lastProgress)
{
#if JUCE_LINUX
    // A frame begun only when the pipe has room for all of it is never left cut in the pipe when
    // the hub stops reading, so the stream the hub finds ends at a frame boundary. The hub opens
    // its end after the pipe is made; until it has, the pipe has no reader and cannot be opened.
    if (roomQueryHandle < 0)
    {
        roomQueryHandle = ::open (outgoingFifoPath.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        if (roomQueryHandle < 0)
            return true;

        // Room for every real frame, where the system allows it.
        ::fcntl (roomQueryHandle, F_SETPIPE_SZ, 1 << 20);
    }

    const auto capacity = ::fcntl (roomQueryHandle, F_GETPIPE_SZ);
    int unread = 0;

    // The pipe holds its bytes in pages, of which the first and the last may be partly used.
    constexpr size_t pageSlack = 2 * 4096;

    if (capacity <= 0 || frameSize + pageSlack > (size_t) capacity || ::ioctl (roomQueryHandle, FIONREAD, &unread) != 0)
        return true;

    // The hub taking bytes counts as progress, as bytes written do.
    if (unread < lastUnread)
        lastProgress = juce::Time::getMillisecondCounter();

    lastUnread = unread;

    if (frameSize + pageSlack + (size_t) unread <= (size_t) capacity)
        return true;

    writer.wait (10);
    return false;
#else
    juce::ignoreUnused (frameSize, lastProgress);
    return true;
#endif
}

bool IpcManager::sendIpcMessage (const IpcMessage& message)
{
    const auto body = message.toMemoryBlock();

    // The connection's own frame, written whole by the writer thread, in the order of sending.
    juce::MemoryOutputStream frame (body.getSize() + 8);
    frame.writeInt ((int) magicNumber);
    frame.writeInt ((int) body.getSize());
    frame << body;

    for (;;)
    {
        {
            const juce::ScopedTryReadLock pl (pipeLock);

            // A failed try means the pipe is being closed or replaced: the message had nowhere to go.
            if (!pl.isLocked() || !isPipeOpen())
                return false;

            const juce::ScopedLock sl (outgoingLock);

            if (outgoingBytes == 0 || outgoingBytes + frame.getDataSize() <= maximumQueuedBytes)
            {
                outgoingBytes += frame.getDataSize();
                outgoing.push_back (frame.getMemoryBlock());
                outgoingEvent.signal();
                return true;
            }
        }

        // The writer makes room, or gives the pipe up, within the link's time-out.
        roomEvent.wait (50);
    }
}
