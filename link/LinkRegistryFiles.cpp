// The link files shared with the companion program: their folder and guard, reading and rewriting them, the refresher.
#include "link/IpcManager.h"
#include "link/LinkPipeNames.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if !JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace
{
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

/** Reads a link file, lets `edit` change its lines and rewrites the file when `edit` says so, all
    while holding the guard: no writer in another process comes in between. Nothing is read or
    written without the guard, nor when the file cannot be read. */
template<typename Edit>
void editUnderGuard (const juce::File& file, const juce::File& guardFile, const std::atomic<bool>& stopping, Edit&& edit)
{
    const LinkFolderLock folderLock (guardFile, stopping);

    if (!folderLock.isLocked())
        return;

    auto lines = readLinkFileLines (file);

    if (lines && edit (*lines))
        rewriteLinkFile (file, *lines);
}

std::string firstToken (const std::string& line)
{
    return line.substr (0, line.find_first_of (" \n\r\t"));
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
    if (!LinkPipeNames::isOfProduct (name, productPrefix))
        return false;

    const auto pipeName = juce::String::fromUTF8 (name.data(), (int) name.size());
    return !juce::File (LinkPipeNames::getFifoPath (pipeName, "_in")).exists() && !juce::File (LinkPipeNames::getFifoPath (pipeName, "_out")).exists();
#endif
}
} // namespace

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

    const auto putOwnLine = [&] (std::vector<std::string>& lines)
    {
        const auto entry = name + " " + juce::String (juce::Time::currentTimeMillis()).toStdString();
        const auto productPrefix = LinkPipeNames::productPrefix (pipePrefix, quillmossName).toStdString();
        std::vector<std::string> kept;
        auto found = false;

        for (const auto& line : lines)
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

        lines = std::move (kept);
        return true;
    };

    editUnderGuard (file, file.getSiblingFile (guardFileName), shuttingDown, putOwnLine);
}

void IpcManager::removePipeFromRegistry()
{
    const juce::ScopedLock sl (getLinkFileLock());
    const auto file = getConfigFile (registryFileName);
    const auto name = getPipeName().toStdString();

    if (file == juce::File() || name.empty())
        return;

    const auto productPrefix = LinkPipeNames::productPrefix (pipePrefix, quillmossName).toStdString();

    const auto isOwnOrAbandoned = [&] (const std::string& line)
    {
        const auto token = firstToken (line);
        return token == name || isAbandonedPipe (token, productPrefix);
    };

    const auto removeOwnLines = [&] (std::vector<std::string>& lines)
    {
        const auto numLines = lines.size();
        lines.erase (std::remove_if (lines.begin(), lines.end(), isOwnOrAbandoned), lines.end());
        return lines.size() != numLines;
    };

    editUnderGuard (file, file.getSiblingFile (guardFileName), shuttingDown, removeOwnLines);
}

void IpcManager::removePipeFromLockFile (const juce::String& name)
{
    const juce::ScopedLock sl (getLinkFileLock());
    const auto file = getConfigFile (lockFileName);

    if (file == juce::File())
        return;

    const auto removeOwnLines = [ownLine = name.toStdString()] (std::vector<std::string>& lines)
    {
        lines.erase (std::remove (lines.begin(), lines.end(), ownLine), lines.end());
        return true;
    };

    editUnderGuard (file, file.getSiblingFile (guardFileName), shuttingDown, removeOwnLines);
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
