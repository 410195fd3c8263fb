#include "link/IpcManager.h"
#include "link/LinkStreams.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if !JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#if JUCE_LINUX
#include <sys/ioctl.h>
#endif

namespace
{
constexpr int numTypes = 7;
constexpr int numModes = 4;
constexpr int firstJobsStopTimeoutMs = 250;

// Every instance in this process shares the link files, so their read-modify-write cycles take
// turns; only the one whose turn it is waits for the lock between processes below.
juce::CriticalSection& getLinkFileLock()
{
    static juce::CriticalSection lock;
    return lock;
}

/** The lock between processes that every writer of the link files holds from reading a file to
    renaming its new text over it: plug-in instances in other processes (a host that runs each
    plug-in in a process of its own, two hosts) and the companion program's own writers.

    It is an exclusive flock(2) on the guard file, which sits beside the link files and is never
    replaced or removed: a lock on a link file itself would go with it at the rename. A writer
    opens the guard (creating it when missing), takes LOCK_EX, reads the link file, writes a
    temporary file of its own, renames that over the link file and closes the guard, which
    releases the lock; so does the end of its process, so a writer that crashes holds nobody up.

    The lock is tried in short steps rather than waited for in one call: a teardown stops waiting
    at once, and a program that never lets go costs this rewrite only, as an unwritable file
    would. Until the lock is held nothing is read or written. */
class LinkFolderLock
{
public:
    LinkFolderLock (const juce::File& guardFile, const std::atomic<bool>& stopping)
    {
#if JUCE_WINDOWS
        // There the rename below cannot replace a file; nothing of this is used.
        juce::ignoreUnused (guardFile, stopping);
        locked = true;
#else
        // Not held up by a FIFO in the guard's place, as the link files' reading is not.
        handle = ::open (guardFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);

        if (handle < 0)
            return;

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) maximumWaitMs;

        for (;;)
        {
            if (::flock (handle, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                return;
            }

            if ((errno != EWOULDBLOCK && errno != EINTR) || stopping || juce::Time::getMillisecondCounter() > deadline)
                return;

            juce::Thread::sleep (1);
        }
#endif
    }

    ~LinkFolderLock()
    {
#if !JUCE_WINDOWS
        if (handle >= 0)
            ::close (handle);
#endif
    }

    bool isLocked() const noexcept { return locked; }

private:
    // Far beyond any real rewrite, which takes a few milliseconds, even with many writers queued.
    static constexpr int maximumWaitMs = 10000;

    int handle = -1;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE (LinkFolderLock)
};

/** A link file's lines as bytes: other programs write these files, and their lines go back as
    they came, text or not. A line end after the last line starts no further line. Nothing when
    the file is not a regular file or cannot be read: rewriting it from nothing would erase
    every other program's lines, and a FIFO in its place would hold the reading up for good. */
std::optional<std::vector<std::string>> readLinkFileLines (const juce::File& file)
{
    std::error_code error;

    if (!std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return std::nullopt;

    juce::MemoryBlock data;

    if (!file.loadFileAsData (data))
        return std::nullopt;

    const auto* bytes = static_cast<const char*> (data.getData());
    const auto size = data.getSize();
    std::vector<std::string> lines;
    size_t start = 0;

    while (start < size)
    {
        auto end = start;

        while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;

        lines.emplace_back (bytes + start, end - start);

        if (end < size && bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n')
            ++end;

        start = end + 1;
    }

    return lines;
}

/** Writes the lines (separated by "\r\n", none after the last) to a sibling file of this
    process's own, "<name>_<process id>_tmp", and renames that over the file, so that other
    processes see either the old or the new text. A temporary file shared with other processes
    could take another writer's text, or be half rewritten by it, before its rename; within this
    process the writers take turns. File::moveFileTo deletes the target before it renames, which
    would leave a moment with no file. */
void rewriteLinkFile (const juce::File& file, const std::vector<std::string>& lines)
{
#if JUCE_WINDOWS
    const juce::String processTag ("0");
#else
    const juce::String processTag ((int) ::getpid());
#endif
    const auto temporary = file.getSiblingFile (file.getFileName() + "_" + processTag + "_tmp");

    const auto written = [&]
    {
        juce::FileOutputStream out (temporary);

        if (out.failedToOpen() || !out.setPosition (0) || out.truncate().failed())
            return false;

        for (size_t i = 0; i < lines.size(); ++i)
            if ((i > 0 && !out.write ("\r\n", 2)) || !out.write (lines[i].data(), lines[i].size()))
                return false;

        out.flush();
        return out.getStatus().wasOk();
    }();

    if (!written || std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        temporary.deleteFile();
}

std::string firstToken (const std::string& line)
{
    return line.substr (0, line.find_first_of (" \n\r\t"));
}

/** Where juce::NamedPipe keeps one end of a pipe of that name. */
juce::String getFifoPath (const juce::String& pipeName, const char* end)
{
    return "/tmp/" + pipeName + end;
}

/** Whether the name has the form of this product's pipe names: the prefix, the id, "_2_" and the time. */
bool isPipeNameOfProduct (const std::string& name, const std::string& productPrefix)
{
    if (name.compare (0, productPrefix.size(), productPrefix) != 0)
        return false;

    auto position = productPrefix.size();

    const auto skipDigits = [&]
    {
        const auto start = position;

        while (position < name.size() && name[position] >= '0' && name[position] <= '9')
            ++position;

        return position > start;
    };

    if (position < name.size() && name[position] == '-')
        ++position;

    if (!skipDigits() || name.compare (position, 3, "_2_") != 0)
        return false;

    position += 3;
    return skipDigits() && position == name.size();
}

/** Whether a registry line's pipe name is one of this product's and its FIFOs are gone. Names of
    another form, which could also name a path elsewhere, are never judged. */
bool isAbandonedPipe (const std::string& name, const std::string& productPrefix)
{
#if JUCE_WINDOWS
    // There pipes are no files to look for.
    juce::ignoreUnused (name, productPrefix);
    return false;
#else
    if (!isPipeNameOfProduct (name, productPrefix))
        return false;

    const auto pipeName = juce::String::fromUTF8 (name.data(), (int) name.size());
    return !juce::File (getFifoPath (pipeName, "_in")).exists() && !juce::File (getFifoPath (pipeName, "_out")).exists();
#endif
}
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

IpcManager::~IpcManager()
{
    stopLink();

#if !JUCE_WINDOWS
    for (const auto handle : readerWakeUp)
        if (handle >= 0)
            ::close (handle);
#endif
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
        const juce::SpinLock::ScopedLockType sl (registrationLock);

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
    const juce::SpinLock::ScopedLockType sl (registrationLock);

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
        const juce::SpinLock::ScopedLockType sl (registrationLock);
        pipeCreationInProgress = true;
        id = linkId;
    }

    const auto name = pipePrefix + "_" + productWord + "_" + juce::String (id) + "_2_" + juce::String (juce::Time::currentTimeMillis());

    // A new pipe replaces the current one, whose link ends with it.
    closePipe();
    const auto created = openPipe (name);

    auto retry = false;

    {
        const juce::SpinLock::ScopedLockType sl (registrationLock);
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
    readHandle = ::open (getFifoPath (name, "_in").toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

    if (readHandle < 0)
        return false;

    // A wake-up meant for the reader of an earlier pipe.
    for (char discarded[16]; readerWakeUp[0] >= 0 && ::read (readerWakeUp[0], discarded, sizeof (discarded)) > 0;)
    {
    }
#endif

    pipe = std::move (newPipe);
    threadPipe = pipe.get();
    outgoingFifoPath = getFifoPath (name, "_out");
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

juce::String IpcManager::getPipeName() const
{
    const juce::ScopedLock sl (pipeNameLock);
    return pipeName;
}

//==============================================================================
juce::File IpcManager::getConfigFile (juce::String fileName)
{
    if (shuttingDown)
        return {};

    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

#if JUCE_MAC
    // There the user application data folder is ~/Library; the shared folder sits in its
    // "Application Support", where it sits directly in ~/.config elsewhere.
    folder = folder.getChildFile (applicationSupportFolderName);
#endif

    folder = folder.getChildFile (makerFolderName).getChildFile (hubFolderName);

    if (!folder.isDirectory())
        folder.createDirectory();

    auto file = folder.getChildFile (fileName);

    if (!file.exists())
        file.create();

    return file;
}

void IpcManager::addOrUpdatePipeEntry()
{
    const juce::ScopedLock sl (getLinkFileLock());
    const auto file = getConfigFile (registryFileName);
    const auto name = getPipeName().toStdString();

    if (file == juce::File() || name.empty())
        return;

    const LinkFolderLock folderLock (file.getSiblingFile (guardFileName), shuttingDown);

    if (!folderLock.isLocked())
        return;

    const auto lines = readLinkFileLines (file);

    if (!lines)
        return;

    const auto entry = name + " " + juce::String (juce::Time::currentTimeMillis()).toStdString();
    const auto productPrefix = (pipePrefix + "_" + quillmossName + "_").toStdString();
    std::vector<std::string> kept;
    auto found = false;

    for (const auto& line : *lines)
    {
        const auto token = firstToken (line);

        if (!found && token == name)
        {
            kept.push_back (entry);
            found = true;
        }
        else if (token == name || !isAbandonedPipe (token, productPrefix))
        {
            kept.push_back (line);
        }
    }

    if (!found)
        kept.push_back (entry);

    rewriteLinkFile (file, kept);
}

void IpcManager::removePipeFromRegistry()
{
    const juce::ScopedLock sl (getLinkFileLock());
    const auto file = getConfigFile (registryFileName);
    const auto name = getPipeName().toStdString();

    if (file == juce::File() || name.empty())
        return;

    const LinkFolderLock folderLock (file.getSiblingFile (guardFileName), shuttingDown);

    if (!folderLock.isLocked())
        return;

    const auto lines = readLinkFileLines (file);

    if (!lines)
        return;

    const auto productPrefix = (pipePrefix + "_" + quillmossName + "_").toStdString();
    std::vector<std::string> kept;

    for (const auto& line : *lines)
        if (const auto token = firstToken (line); token != name && !isAbandonedPipe (token, productPrefix))
            kept.push_back (line);

    if (kept.size() != lines->size())
        rewriteLinkFile (file, kept);
}

void IpcManager::removePipeFromLockFile (const juce::String& name)
{
    const juce::ScopedLock sl (getLinkFileLock());
    const auto file = getConfigFile (lockFileName);

    if (file == juce::File())
        return;

    const LinkFolderLock folderLock (file.getSiblingFile (guardFileName), shuttingDown);

    if (!folderLock.isLocked())
        return;

    auto lines = readLinkFileLines (file);

    if (!lines)
        return;

    const auto ownLine = name.toStdString();
    lines->erase (std::remove (lines->begin(), lines->end(), ownLine), lines->end());
    rewriteLinkFile (file, *lines);
}

void IpcManager::startRegistryRefresher()
{
    // One refresher serves every pipe this instance creates; it refreshes whichever is current.
    if (refresherRunning.exchange (true))
        return;

    const auto queued = queueJob ([this]
                                  {
        while (! stopRefreshEvent.wait (registryRefreshMs))
        {
            const juce::ScopedLock sl (getLinkFileLock());

            if (refreshEnabled)
                addOrUpdatePipeEntry();
        }

        refresherRunning = false; });

    if (!queued)
        refresherRunning = false;
}

//==============================================================================
bool IpcManager::queueJob (std::function<void()> job)
{
    const juce::ScopedLock sl (jobLock);

    if (shuttingDown)
        return false;

    return threadPool.addJob (std::move (job));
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
