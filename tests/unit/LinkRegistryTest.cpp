/*
 * Tests how link instances announce their pipes in a text file shared with other instances,
 * processes and programs, and how they clean up a second one, the lock file. Most tests register
 * an IpcManager, poll until its line shows up in the registry, then call a rewrite or an id change
 * and compare the file's exact text or bytes. The fixture puts both files under a temporary home,
 * while the pipes are FIFOs in /tmp. Two tests hold the ".connections.guard" flock themselves to
 * stand in for another program's writer, and the last one runs many real processes against one
 * registry.
 */
#include "link/CommunicationManager.h"
#include "support/HubPipe.h"
#include "support/TemporaryHome.h"
#include "support/ThreadWaits.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// starts with the test's own environment.
extern char** environ;

namespace
{
// GoogleTest builds a new fixture object for each test, so each one gets its own home member and
// starts without a link folder.
class LinkRegistryTest : public ::testing::Test
{
protected:
    juce::File linkFolder() const { return home.getApplicationDataFolder().getChildFile ("TorvenLakeAudio").getChildFile ("Brightel"); }
    juce::File registry() const { return linkFolder().getChildFile (".connections.registry"); }
    juce::File lockFile() const { return linkFolder().getChildFile (".connections.lock"); }

    // Passes no line ending to JUCE, so "\n", "\r" and "\r\n" in the text reach the file
    // unchanged, which the tests on mixed endings rely on. The ASSERT leaves just this helper, not
    // the calling test.
    void writeRegistry (const juce::String& text) const
    {
        linkFolder().createDirectory();
        ASSERT_TRUE (registry().replaceWithText (text, false, false, nullptr));
    }

    /** Waits until the manager's current pipe has its line in the registry. */
    bool waitForRegistryLine (IpcManager& manager, const juce::String& idInName) const
    {
        return waitUntil ([&]
                          {
                // The name is taken anew on each poll, because an id change replaces it, and once
                // per poll, so both checks see the same name. The underscores around the id keep
                // "3" from matching a pipe of id 31, and the space after the name rules out a
                // longer name that begins with it.
                const auto name = manager.getPipeName();
                return name.contains ("_" + idInName + "_2_") && registry().loadFileAsString().contains (name + " "); });
    }

    static juce::File fifo (const juce::String& pipeName, const char* end) { return juce::File ("/tmp/" + pipeName + end); }

    /** A file's bytes as they stand, whether or not they are text. */
    static std::string bytesOf (const juce::File& file)
    {
        // Goes through a memory block because a juce::String would decode the bytes. A file that
        // can't be read gives an empty string.
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return std::string (static_cast<const char*> (data.getData()), data.getSize());
    }

    static void writeBytes (const juce::File& file, const std::string& bytes)
    {
        // The link folder may not exist yet: a manager makes it when it first needs a file there.
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }

    TemporaryHome home;
};

/** Context switches so far of this process's threads of that name: each ended sleep is one. */
long long switchesOfThreadsNamed (const juce::String& name)
{
    long long switches = 0;

    // Linux gives each thread of the process a folder here, named after its thread id, with the
    // thread's name in "comm" and its counters in "status".
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        // "comm" ends with a line feed, hence the trim. A thread that ended after the folder was
        // listed yields an empty name and is skipped.
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() != name)
            continue;

        juce::StringArray lines;
        lines.addLines (entry.getFile().getChildFile ("status").loadFileAsString());

        // Each line is a label, a colon and a number, so "voluntary_ctxt_switches:\t12" adds 12.
        // Matching at the start of the line keeps the two labels apart, since the longer one
        // contains the shorter.
        for (const auto& line : lines)
            if (line.startsWith ("voluntary_ctxt_switches:") || line.startsWith ("nonvoluntary_ctxt_switches:"))
                switches += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }

    return switches;
}
} // namespace

// An instance that is built but not registered must leave no trace on disk, so a host that merely
// loads and drops it changes nothing for other programs.
TEST_F (LinkRegistryTest, ConstructionTouchesNoFile)
{
    IpcManager manager;
    EXPECT_FALSE (linkFolder().exists());
    EXPECT_FALSE (manager.isPipeOpen());
    EXPECT_EQ (manager.mode.load(), IpcManager::none);
}

TEST_F (LinkRegistryTest, ConfigFileIsMadeWithItsFolders)
{
    IpcManager manager;
    // Asking for a link file creates it empty, together with its parent folders, if it isn't there
    // yet.
    const auto file = manager.getConfigFile (".connections.registry");
    EXPECT_EQ (file, registry());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 0);
}

TEST_F (LinkRegistryTest, RegistrationWritesOneLineWithoutLineEnd)
{
    // Both times in the line must fall between this reading and the one taken after the line was
    // seen.
    const auto before = juce::Time::currentTimeMillis();
    juce::String pipeName;

    {
        IpcManager manager;
        manager.registerAsQuillmoss (4711, {}, {});
        ASSERT_TRUE (waitForRegistryLine (manager, "4711"));
        const auto after = juce::Time::currentTimeMillis();

        pipeName = manager.getPipeName();
        // Kept in a named string because the match results hold iterators into it. regex_match
        // must cover the whole text, so a line end after the last number would fail the test.
        const auto text = registry().loadFileAsString().toStdString();
        std::smatch match;
        ASSERT_TRUE (std::regex_match (text, match, std::regex ("torvenlakeaudio_quillmoss_4711_2_([0-9]+) ([0-9]+)"))) << text;

        // Group 1 is the number that ends the pipe name, group 2 the one after the space. Both are
        // millisecond times.
        for (auto index : {1, 2})
        {
            const auto time = std::stoll (match[(size_t) index].str());
            EXPECT_GE (time, before);
            EXPECT_LE (time, after);
        }

        EXPECT_EQ (manager.mode.load(), IpcManager::quillmossClient);
        EXPECT_EQ (manager.registeredId.load(), 4711);
        EXPECT_TRUE (manager.isPipeOpen());
        // By the time the line is visible both FIFOs exist, so a reader of the registry can open
        // the pipe straight away.
        EXPECT_TRUE (fifo (pipeName, "_in").exists());
        EXPECT_TRUE (fifo (pipeName, "_out").exists());
    }

    // Teardown closes the pipe but leaves the line to age.
    EXPECT_FALSE (fifo (pipeName, "_in").exists());
    EXPECT_FALSE (fifo (pipeName, "_out").exists());
    EXPECT_TRUE (registry().loadFileAsString().startsWith (pipeName + " "));
}

TEST_F (LinkRegistryTest, APipeNoHubTalksToSleepsAndAHubThatComesLaterIsAnsweredAtOnce)
{
    IpcManager manager;
    manager.registerAsQuillmoss (31, {}, {});
    ASSERT_TRUE (waitForRegistryLine (manager, "31"));

    // Linux keeps 15 characters of a thread name, and "Quillmoss write" has exactly 15, so both
    // names can be compared whole.
    const auto pipeThreadSwitches = []
    { return switchesOfThreadsNamed ("Quillmoss read") + switchesOfThreadsNamed ("Quillmoss write"); };

    // Threads that polled would wake tens of times in this second.
    const auto before = pipeThreadSwitches();
    juce::Thread::sleep (1000);
    // The counters run since each thread began, so the difference covers just the second slept
    // here. Two switches for all pipe threads together leave a little room for chance wake-ups.
    EXPECT_LE (pipeThreadSwitches() - before, 2);

    HubPipe hub;
    ASSERT_TRUE (hub.open (manager.getPipeName()));

    const auto asked = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (hub.roundTrip().empty());
    // The limit is one heartbeat interval: an answer that had to wait a full interval for the next
    // beat would fail.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - asked, (double) IpcManager::heartbeatIntervalMs);
}

TEST_F (LinkRegistryTest, NegativeIdIsWrittenWithItsSign)
{
    IpcManager manager;
    manager.registerAsQuillmoss (-5, {}, {});
    ASSERT_TRUE (waitForRegistryLine (manager, "-5"));
    // The minus sign sits between the separators, giving "_-5_2_", so code that splits the name at
    // underscores still finds the id in the same place.
    EXPECT_TRUE (manager.getPipeName().startsWith ("torvenlakeaudio_quillmoss_-5_2_"));
    EXPECT_TRUE (manager.getPipeName().fromLastOccurrenceOf ("_", false, false).containsOnly ("0123456789"));
}

TEST_F (LinkRegistryTest, OtherLinesStayAndOwnLineIsReplacedInPlace)
{
    // The mixed line ends are deliberate. A rewrite joins all lines with "\r\n" and leaves none
    // after the last, so this becomes "alpha 1\r\nbeta 2\r\n" plus the manager's own line.
    writeRegistry ("alpha 1\r\nbeta 2\n");

    IpcManager manager;
    manager.registerAsQuillmoss (12, {}, {});
    ASSERT_TRUE (waitForRegistryLine (manager, "12"));
    const auto name = manager.getPipeName();

    auto lines = juce::StringArray::fromLines (registry().loadFileAsString());
    EXPECT_EQ (registry().loadFileAsString(), "alpha 1\r\nbeta 2\r\n" + lines[2]);
    // Indexing a StringArray past its end gives an empty string, so a missing third line fails
    // here instead of crashing.
    EXPECT_TRUE (lines[2].startsWith (name + " "));

    // A line that merely starts with the pipe name belongs to another client.
    writeRegistry ("alpha 1\r\n" + name + "x 6\r\n" + name + " 5\r\nbeta 2");
    // Runs on this thread, so the file can be read as soon as it returns. The own line keeps its
    // third place and just its number changes, from 5 to the current time.
    manager.addOrUpdatePipeEntry();

    lines = juce::StringArray::fromLines (registry().loadFileAsString());
    ASSERT_EQ (lines.size(), 4);
    EXPECT_EQ (lines[0], "alpha 1");
    EXPECT_EQ (lines[1], name + "x 6");
    EXPECT_TRUE (lines[2].startsWith (name + " "));
    EXPECT_GT (lines[2].fromFirstOccurrenceOf (" ", false, false).getLargeIntValue(), 5);
    EXPECT_EQ (lines[3], "beta 2");
    // The rewrite goes through a temporary file, which must be gone once the new registry is in
    // place.
    EXPECT_FALSE (linkFolder().getChildFile (".connections.registry_tmp").exists());
}

TEST_F (LinkRegistryTest, RemovingOwnLinesRewritesOnlyWhenOneMatched)
{
    IpcManager manager;
    manager.registerAsQuillmoss (13, {}, {});
    ASSERT_TRUE (waitForRegistryLine (manager, "13"));
    const auto name = manager.getPipeName();

    // The second line merely begins with the pipe name, so nothing matches. The bare "\n" ends and
    // the one after the last line show that the file was left alone, as a rewrite would have
    // turned them into "\r\n" and dropped the last.
    writeRegistry ("alpha 1\n" + name + "x 6\n");
    manager.removePipeFromRegistry();
    EXPECT_EQ (registry().loadFileAsString(), "alpha 1\n" + name + "x 6\n");

    // Four lines with three kinds of line end. The name counts as matched before a space and
    // before a tab, so the first and third lines go and "alpha 1" and "beta 2" are joined with
    // "\r\n".
    writeRegistry (name + " 5\nalpha 1\r" + name + "\t9\r\nbeta 2");
    manager.removePipeFromRegistry();
    EXPECT_EQ (registry().loadFileAsString(), "alpha 1\r\nbeta 2");
}

TEST_F (LinkRegistryTest, LockFileLosesEveryLineEqualToTheName)
{
    IpcManager manager;

    // Works on a manager that was never registered, and creates the lock file empty even though
    // there is nothing to remove.
    manager.removePipeFromLockFile ("pipe_a");
    EXPECT_TRUE (lockFile().existsAsFile());
    EXPECT_EQ (lockFile().getSize(), 0);

    // Unlike in the registry, the whole line has to equal the name, upper and lower case included.
    // Of the five lines the two "pipe_a" go, while "pipe_ab" and "PIPE_A" stay.
    ASSERT_TRUE (lockFile().replaceWithText ("pipe_b\npipe_a\npipe_ab\r\npipe_a\nPIPE_A\n", false, false, nullptr));
    manager.removePipeFromLockFile ("pipe_a");
    EXPECT_EQ (lockFile().loadFileAsString(), "pipe_b\r\npipe_ab\r\nPIPE_A");

    manager.removePipeFromLockFile ("pipe_c");
    EXPECT_EQ (lockFile().loadFileAsString(), "pipe_b\r\npipe_ab\r\nPIPE_A");
    EXPECT_FALSE (linkFolder().getChildFile (".connections.lock_tmp").exists());
}

// Within one process the read, change and write of each file must be one step for all instances.
// Otherwise two threads could read the same text and the later write would drop the other's line.
TEST_F (LinkRegistryTest, ConcurrentRewritesInOneProcessLoseNoLine)
{
    IpcManager first, second;
    first.registerAsQuillmoss (21, {}, {});
    second.registerAsQuillmoss (22, {}, {});
    ASSERT_TRUE (waitForRegistryLine (first, "21"));
    ASSERT_TRUE (waitForRegistryLine (second, "22"));

    std::vector<std::thread> writers;

    // Each manager appears twice, so its rewrites compete both with the other instance and with a
    // second thread using the same instance.
    for (auto* manager : {&first, &second, &first, &second})
        writers.emplace_back ([manager]
                              {
            // Ten rounds on four threads make 40 registry rewrites, with as many passes over the
            // lock file in between.
            for (int i = 0; i < 10; ++i)
            {
                manager->addOrUpdatePipeEntry();
                manager->removePipeFromLockFile ("nothing");
            } });

    for (auto& writer : writers)
        writer.join();

    const auto lines = juce::StringArray::fromLines (registry().loadFileAsString());
    // Exactly two lines: fewer would mean a lost update, more would mean that a line was appended
    // instead of replaced.
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines.joinIntoString ("\n").contains (first.getPipeName() + " "));
    EXPECT_TRUE (lines.joinIntoString ("\n").contains (second.getPipeName() + " "));
}

TEST_F (LinkRegistryTest, SameLinkIdChangesNothing)
{
    IpcManager manager;
    manager.registerAsQuillmoss (30, {}, {});
    ASSERT_TRUE (waitForRegistryLine (manager, "30"));
    const auto name = manager.getPipeName();
    const auto text = registry().loadFileAsString();

    // The pipe name and the registry line both carry a time, so equal text shows that neither was
    // made anew.
    manager.setLinkId (30);

    EXPECT_EQ (manager.getPipeName(), name);
    EXPECT_EQ (registry().loadFileAsString(), text);
    EXPECT_TRUE (manager.isPipeOpen());
}

TEST_F (LinkRegistryTest, NewLinkIdReplacesPipeAndLine)
{
    writeRegistry ("alpha 1");
    IpcManager manager;
    manager.registerAsQuillmoss (31, {}, {});
    ASSERT_TRUE (waitForRegistryLine (manager, "31"));
    const auto oldName = manager.getPipeName();

    manager.setLinkId (32);
    ASSERT_TRUE (waitForRegistryLine (manager, "32"));

    const auto lines = juce::StringArray::fromLines (registry().loadFileAsString());
    // The old pipe's line is removed, not left to age as it is at teardown, and the new one goes
    // after the foreign line.
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "alpha 1");
    EXPECT_TRUE (lines[1].startsWith ("torvenlakeaudio_quillmoss_32_2_"));
    EXPECT_EQ (manager.registeredId.load(), 32);
    EXPECT_FALSE (fifo (oldName, "_in").exists());
}

TEST_F (LinkRegistryTest, LinkIdChangedDuringRegistrationEndsWithTheNewest)
{
    IpcManager manager;
    manager.registerAsQuillmoss (40, {}, {});
    // Registration finishes in the background, so these two calls can arrive before, during or
    // after it. Whichever happens, no line or id of 40 or 41 may remain.
    manager.setLinkId (41);
    manager.setLinkId (42);

    ASSERT_TRUE (waitForRegistryLine (manager, "42"));
    EXPECT_EQ (juce::StringArray::fromLines (registry().loadFileAsString()).size(), 1);
    EXPECT_EQ (manager.registeredId.load(), 42);
}

TEST_F (LinkRegistryTest, ALinkIdAskedForWhileAnotherOnesRewriteIsHeldUpDoesNotSpin)
{
    // Two restores on two of the host's threads: the first moves the link and rewrites the
    // registry, which another program's writer holds up; the second must not burn a core
    // meanwhile, whether it waits its turn or returns at once.
    IpcManager manager;
    manager.registerAsQuillmoss (80, {}, {});
    ASSERT_TRUE (waitForRegistryLine (manager, "80"));
    const auto oldName = manager.getPipeName();

    const auto guardPath = linkFolder().getChildFile (".connections.guard").getFullPathName();
    // flock locks belong to the open file description, so this descriptor shuts out the manager's
    // own one even though both are in the same process.
    const auto guard = ::open (guardPath.toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE (guard, 0);
    ASSERT_EQ (::flock (guard, LOCK_EX), 0);

    // The first restore has reached the rewrite once it opens the guard to wait for its lock.
    const auto watch = inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE (watch, 0);
    // The folder is watched because its events carry the name of the file opened. The watch starts
    // after this test's own open of the guard, so that open can't be mistaken for the manager's.
    ASSERT_GE (inotify_add_watch (watch, linkFolder().getFullPathName().toRawUTF8(), IN_OPEN), 0);

    std::atomic<bool> firstReturned{false};
    std::thread first ([&]
                       {
        manager.setLinkId (81);
        firstReturned = true; });

    const auto guardOpened = [&]
    {
        // inotify events vary in length: a fixed header, then a padded name of len bytes. The
        // buffer is aligned for the header so that it can be read in place.
        alignas (inotify_event) char events[4096];
        const auto length = ::read (watch, events, sizeof (events));

        // With no events waiting, the non-blocking read returns -1, the loop body is skipped and
        // the caller polls again.
        for (auto offset = 0; offset < length;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (events + offset);

            if (event->len > 0 && std::string (event->name) == ".connections.guard")
                return true;

            offset += (int) (sizeof (inotify_event) + event->len);
        }

        return false;
    };

    // The result is kept and checked after the joins. A failed ASSERT here would return while the
    // threads are joinable, and destroying a joinable std::thread ends the program.
    const auto firstIsRewriting = waitUntil (guardOpened);
    ::close (watch);

    // Zero means that the second thread hasn't stored its id yet, so there is no thread to look
    // at.
    std::atomic<int> secondThread{0};
    std::atomic<bool> secondReturned{false};
    std::thread second ([&]
                        {
        secondThread = ThreadWaits::currentThreadId();
        manager.setLinkId (82);
        secondReturned = true; });

    // A thread asleep on a lock waits in the kernel; a spinning one never does. Seen only while
    // the first still waits for the guard: once that gives up, the second gets its turn anyway.
    auto secondDoesNotSpin = false;
    waitUntil ([&]
               {
        // Sampled before firstReturned is read. If the first is still busy afterwards, it was busy
        // at the moment of the sample too, so the second was seen waiting or done while the guard
        // was held.
        const auto seen = secondReturned || (secondThread != 0 && ThreadWaits::isWaiting (secondThread));

        // Ends the polling without a positive result: from here on the second thread's state no
        // longer shows what it did while held up.
        if (firstReturned)
            return true;

        secondDoesNotSpin = seen;
        return seen; });

    ::close (guard);
    // Closing the guard's descriptor gave up the flock, so both threads can now finish.
    first.join();
    second.join();

    ASSERT_TRUE (firstIsRewriting);
    EXPECT_TRUE (secondDoesNotSpin);

    // The newest id wins, and the first pipe's line went with it.
    ASSERT_TRUE (waitForRegistryLine (manager, "82"));
    EXPECT_EQ (manager.registeredId.load(), 82);
    const auto text = registry().loadFileAsString();
    EXPECT_EQ (juce::StringArray::fromLines (text).size(), 1) << text;
    EXPECT_FALSE (text.contains (oldName));
}

TEST_F (LinkRegistryTest, LinkIdRestoredBeforeRegistrationOnlyStoresIt)
{
    IpcManager manager;
    // Before registration there is no pipe or line to replace, so the id is just stored.
    // Registering with that same id must still open a pipe and not be taken for an unchanged id.
    manager.setLinkId (50);
    EXPECT_FALSE (linkFolder().exists());

    manager.registerAsQuillmoss (50, {}, {});
    ASSERT_TRUE (waitForRegistryLine (manager, "50"));
}

TEST_F (LinkRegistryTest, StoppedLinkTouchesNoFileAgain)
{
    IpcManager manager;
    manager.registerAsQuillmoss (60, {}, {});
    ASSERT_TRUE (waitForRegistryLine (manager, "60"));
    const auto name = manager.getPipeName();
    const auto text = registry().loadFileAsString();

    manager.stopLink();

    EXPECT_FALSE (manager.isPipeOpen());
    EXPECT_FALSE (fifo (name, "_in").exists());
    // After stopLink no link file is handed out any more: the empty File takes the place of the
    // path and nothing is created.
    EXPECT_EQ (manager.getConfigFile (".connections.lock"), juce::File());
    // Without the stop, this call would create the lock file and the next would replace the pipe
    // and its line. The registry line stays behind to age, as at teardown.
    manager.removePipeFromLockFile (name);
    manager.setLinkId (61);
    EXPECT_EQ (registry().loadFileAsString(), text);
    EXPECT_FALSE (lockFile().exists());
}

TEST_F (LinkRegistryTest, UnregisteredDispatcherIsSilent)
{
    CommunicationManager link;
    EXPECT_EQ (link.role.load(), CommunicationManager::unset);
    EXPECT_FALSE (link.isLinked());

    // Nothing to send through: the reply is dropped, and no file or pipe appears for it.
    link.sendCurrentState (3, {}, 0, {}, 0, {}, 0, {}, 0, {}, 2);
    link.ipcManager.sendMessageExternal (juce::MemoryBlock (4));
    EXPECT_FALSE (linkFolder().exists());

    // The two flags are set by hand to show that both count: a connected client is not enough
    // while the role is hub.
    link.role = CommunicationManager::hub;
    link.ipcManager.clientConnected = true;
    EXPECT_FALSE (link.isLinked());
    link.role = CommunicationManager::quillmoss;
    EXPECT_TRUE (link.isLinked());
    // No real connection stands behind the flag, so it is put back before the managers are torn
    // down.
    link.ipcManager.clientConnected = false;
}

TEST_F (LinkRegistryTest, LinesThatAreNotUtf8AreKeptByteForByte)
{
    // Other programs' lines, two of them with bytes that are not UTF-8 (one ends inside a sequence).
    const std::string others = "alpha 1\r\n\xff\xfe beta 2\r\ngamma 3 \xc3";
    // 0xff and 0xfe never occur in UTF-8, and 0xc3 opens a two-byte sequence that is missing its
    // second byte. Decoding the lines to text and writing them back would change them.
    writeBytes (registry(), others);

    IpcManager manager;
    manager.registerAsQuillmoss (70, {}, {});
    // Compares sizes of raw bytes, since the usual wait helper reads the registry as text.
    ASSERT_TRUE (waitUntil ([&]
                            { return manager.getPipeName().isNotEmpty() && bytesOf (registry()).size() > others.size(); }));
    const auto name = manager.getPipeName().toStdString();

    auto registryText = bytesOf (registry());
    // Compares up to the space after the name: the old bytes, 2 for "\r\n", the name and 1 for the
    // space. The time that follows differs from run to run.
    ASSERT_EQ (registryText.substr (0, others.size() + 2 + name.size() + 1), others + "\r\n" + name + " ");

    manager.addOrUpdatePipeEntry();
    registryText = bytesOf (registry());
    EXPECT_EQ (registryText.substr (0, others.size() + 2 + name.size() + 1), others + "\r\n" + name + " ");

    manager.removePipeFromRegistry();
    // The "\r\n" that was put before the own line goes along with it, so the file ends up with
    // exactly the bytes it began with.
    EXPECT_EQ (bytesOf (registry()), others);

    // Starting a file with these two bytes is harsher than having them inside: they are the UTF-16
    // little-endian byte order mark, and a text loader would decode everything after them as
    // UTF-16.
    const std::string lockLines = "\xff\xfe hub\r\n" + name + "\r\nother \xe2\x82";
    writeBytes (lockFile(), lockLines);
    manager.removePipeFromLockFile (manager.getPipeName());
    EXPECT_EQ (bytesOf (lockFile()), "\xff\xfe hub\r\nother \xe2\x82");
}

TEST_F (LinkRegistryTest, LinkFilesThatCannotBeReadAreLeftAlone)
{
    // A link file that is a FIFO or a folder has no lines to read: writing this instance's line
    // in its place would throw away whatever the other programs keep there. A FIFO must not
    // hold up the link either.
    linkFolder().createDirectory();
    ASSERT_EQ (mkfifo (registry().getFullPathName().toRawUTF8(), 0666), 0);
    ASSERT_TRUE (lockFile().createDirectory());

    juce::String name;

    {
        IpcManager manager;
        manager.registerAsQuillmoss (71, {}, {});
        // Waits for the pipe name alone, as no line can appear in a registry that is a FIFO. The
        // pipe itself has to work without one.
        ASSERT_TRUE (waitUntil ([&]
                                { return manager.getPipeName().isNotEmpty(); }));
        name = manager.getPipeName();
        // Each way of rewriting a link file is tried once, two on the FIFO and one on the folder.
        manager.addOrUpdatePipeEntry();
        manager.removePipeFromRegistry();
        manager.removePipeFromLockFile (name);
    }

    // The keyword struct is needed because the function of the same name hides the type.
    struct stat status;
    ASSERT_EQ (stat (registry().getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_TRUE (S_ISFIFO (status.st_mode));
    EXPECT_TRUE (lockFile().isDirectory());
    EXPECT_FALSE (fifo (name, "_in").exists());
}

TEST_F (LinkRegistryTest, LinesOfThisProductWhosePipesAreGoneAreDropped)
{
    // Pipes of instances in other processes: both FIFOs there, or one of them, keep their lines.
    const auto unique = juce::String (juce::Time::currentTimeMillis());
    // /tmp is shared by all test runs, so the current time in the names keeps these FIFOs from
    // clashing with another run's.
    const auto livePipe = "torvenlakeaudio_quillmoss_7_2_" + unique;
    const auto halfPipe = "torvenlakeaudio_quillmoss_8_2_" + unique;

    for (const auto& path : {fifo (livePipe, "_in"), fifo (livePipe, "_out"), fifo (halfPipe, "_in")})
        ASSERT_EQ (mkfifo (path.getFullPathName().toRawUTF8(), 0666), 0);

    // Kept are lines of other names, lines with at least one FIFO present, and the one whose name
    // contains slashes, although no FIFO exists for it. Compared with the text written below, just
    // the line of quillmoss_9 is missing.
    const auto kept = "alpha 1\r\ntorvenlakeaudio_marblecourt_3_2_5 5\r\n" + livePipe + " 9\r\n" + halfPipe + " 9\r\ntorvenlakeaudio_quillmoss_x/../y 3\r\nbeta 2";
    writeRegistry ("alpha 1\r\ntorvenlakeaudio_marblecourt_3_2_5 5\r\n" + livePipe + " 9\r\ntorvenlakeaudio_quillmoss_9_2_1 1\r\n" + halfPipe + " 9\r\ntorvenlakeaudio_quillmoss_x/../y 3\r\nbeta 2");

    // Instances come and go; each leaves its line behind when it goes.
    for (int id = 100; id < 120; ++id)
    {
        // Destroyed at the end of each round, which removes its FIFOs. The next registration finds
        // its line without a pipe and drops it, so the registry doesn't grow by 20 lines.
        IpcManager passing;
        passing.registerAsQuillmoss (id, {}, {});
        ASSERT_TRUE (waitForRegistryLine (passing, juce::String (id)));
    }

    IpcManager live;
    live.registerAsQuillmoss (200, {}, {});
    ASSERT_TRUE (waitForRegistryLine (live, "200"));

    const auto text = registry().loadFileAsString();
    EXPECT_TRUE (text.startsWith (kept + "\r\n" + live.getPipeName() + " ")) << text;
    // Six kept lines and the live instance's own.
    EXPECT_EQ (juce::StringArray::fromLines (text).size(), 7) << text;

    // The temporary home doesn't cover /tmp, so these are deleted by hand.
    for (const auto& path : {fifo (livePipe, "_in"), fifo (livePipe, "_out"), fifo (halfPipe, "_in")})
        path.deleteFile();
}

//==============================================================================
namespace
{
/** A process of link instances (tests/link/registry_writer.cpp), driven line by line over its
    stdin and stdout. It shares the test's HOME, so its instances share the test's link files. */
class RegistryWriterProcess
{
public:
    // If a step fails, readLine gives an empty string, so the test's wait for "ready" fails
    // instead of hanging.
    RegistryWriterProcess (int firstLinkId, int numInstances, int numRewrites)
    {
        int toChild[2], fromChild[2];

        // Close-on-exec, so that no other writer holds these pipes open and each sees its own end.
        if (pipe2 (toChild, O_CLOEXEC) != 0)
            return;

        if (pipe2 (fromChild, O_CLOEXEC) != 0)
        {
            ::close (toChild[0]);
            ::close (toChild[1]);
            // The members still have their defaults here, which the destructor takes as nothing to
            // close or wait for.
            return;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The copies made by dup2 don't inherit close-on-exec, so the child keeps them as its
        // stdin and stdout while the original descriptors close when the program starts.
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], STDOUT_FILENO);

        std::vector<std::string> arguments{QUILLMOSS_REGISTRY_WRITER, std::to_string (firstLinkId),
                                           std::to_string (numInstances), std::to_string (numRewrites)};
        // posix_spawn wants pointers to writable characters. They point into the strings of
        // arguments, which must neither change nor go away before the call.
        std::vector<char*> argv;

        for (auto& argument : arguments)
            argv.push_back (argument.data());

        argv.push_back (nullptr);

        if (posix_spawn (&pid, QUILLMOSS_REGISTRY_WRITER, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
        ::close (toChild[0]);
        ::close (fromChild[1]);
        // The child's ends were closed above, so the child holds the last writing end of its
        // output and readLine sees the end of the file when it exits.
        input = toChild[1];
        // The stream takes over the descriptor, and fclose closes both.
        output = fdopen (fromChild[0], "r");
    }

    ~RegistryWriterProcess()
    {
        // The end of its input ends the process, which closes its pipes as it goes.
        if (input >= 0)
            ::close (input);

        if (output != nullptr)
            std::fclose (output);

        // Has to come after the input is closed: the process would otherwise go on waiting for a
        // command, and this call would wait for the process.
        if (pid > 0)
            waitpid (pid, nullptr, 0);
    }

    void send (const std::string& line)
    {
        const auto text = line + "\n";
        // The line goes out in a single write, and a short or failed one shows up as a test
        // failure.
        EXPECT_EQ (::write (input, text.data(), text.size()), (ssize_t) text.size());
    }

    /** The next line the process prints; empty once it has ended. */
    std::string readLine()
    {
        char* buffer = nullptr;
        size_t capacity = 0;
        // getline allocates and grows the buffer itself and returns -1 at the end of the file. The
        // buffer is freed on that path as well.
        const auto length = output != nullptr ? getline (&buffer, &capacity, output) : -1;
        std::string line (buffer != nullptr && length > 0 ? std::string (buffer, (size_t) length) : std::string());
        std::free (buffer);

        while (!line.empty() && line.back() == '\n')
            line.pop_back();

        return line;
    }

private:
    pid_t pid = -1;
    int input = -1;
    FILE* output = nullptr;

    // A copy would close the same descriptors and wait for the same process a second time.
    JUCE_DECLARE_NON_COPYABLE (RegistryWriterProcess)
};

/** Adds a line to the registry as another program's writer does: holding an exclusive flock on
    ".connections.guard" in the same folder across its read-modify-write, and writing a temporary
    file of its own that it renames over the registry. */
void addLineAsAnotherProgram (const juce::File& registryFile, const std::string& line)
{
    const auto folder = registryFile.getParentDirectory();
    // The lock sits on a file of its own because the registry is replaced by rename: a lock on the
    // registry would stay with the old file, and the next writer would lock the new one without
    // waiting.
    const auto guard = ::open (folder.getChildFile (".connections.guard").getFullPathName().toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE (guard, 0);
    ASSERT_EQ (::flock (guard, LOCK_EX), 0);

    std::string text;

    {
        std::ifstream in (registryFile.getFullPathName().toStdString(), std::ios::binary);
        text.assign (std::istreambuf_iterator<char> (in), {});
    }

    // The separator goes between lines, so an empty or absent registry gets the line alone and no
    // line end follows the last one.
    text += (text.empty() ? "" : "\r\n") + line;
    const auto temporary = folder.getChildFile (".connections.registry_companion_tmp").getFullPathName().toStdString();

    {
        // The inner scope closes the stream, and so flushes it, before the rename. Otherwise a
        // reader could meet a registry that is cut short.
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // rename swaps the file in one step, so a reader sees either the old text or the new one in
    // full. The guard is given up after that.
    EXPECT_EQ (std::rename (temporary.c_str(), registryFile.getFullPathName().toRawUTF8()), 0);
    ::close (guard);
}

/** A link file's lines, split at "\r\n", "\n" and "\r". */
std::vector<std::string> linesOf (const std::string& bytes)
{
    // Empty lines in the middle are kept, but a line end at the very end adds no empty line:
    // "a\r\nb" gives "a" and "b", and "a\n" gives just "a".
    std::vector<std::string> lines;
    size_t start = 0;

    while (start < bytes.size())
    {
        auto end = bytes.find_first_of ("\r\n", start);

        if (end == std::string::npos)
            end = bytes.size();

        lines.push_back (bytes.substr (start, end - start));
        // For "a\r\nb" the end is 1 and the next start 3. At the end of the text the comparison
        // sees an empty string, so start passes the size and the loop stops.
        start = end + (bytes.compare (end, 2, "\r\n") == 0 ? 2 : 1);
    }

    return lines;
}
} // namespace

TEST_F (LinkRegistryTest, WritersInManyProcessesLoseNoLine)
{
    // A host that runs each plug-in in a process of its own, or two hosts side by side: every
    // process writes the shared registry, while the companion program adds lines of its own.
    struct Case
    {
        const char* name;
        int processes;
        int instancesPerProcess;
        int rewrites; // per instance, after its registration
    };

    // The first case stresses registration, with 16 instances starting together. The second
    // stresses replacing a line, with 6 instances doing 150 rewrites each, 900 in all.
    const Case cases[] = {
        {"processes registering at once", 8, 2, 1},
        {"processes rewriting their lines", 6, 1, 150},
    };

    // Lines of other programs, one not even text: they stay first, byte for byte and in order.
    const std::string othersLines = "brightel_monitor 17\r\ntorvenlakeaudio_marblecourt_3_2_5 5\r\n\xff\xfe not text 9";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts each case from the same three lines. The processes of the previous case have
        // ended by now, since destroying their vector waits for each.
        writeBytes (registry(), othersLines);

        std::vector<std::unique_ptr<RegistryWriterProcess>> processes;

        for (int p = 0; p < c.processes; ++p)
            processes.push_back (std::make_unique<RegistryWriterProcess> (1000 + 100 * p, c.instancesPerProcess, c.rewrites));

        // No process is told to start until all are ready. Starting each as it came up would let
        // the early ones finish before the late ones wrote anything.
        for (auto& process : processes)
            ASSERT_EQ (process->readLine(), "ready");

        for (auto& process : processes)
            process->send ("go");

        // The companion program adds lines of its own meanwhile, as long as the processes write.
        std::atomic<bool> processesDone{false};
        // Touched by the companion thread alone until it is joined, so it needs no lock.
        std::vector<std::string> companionLines;

        std::thread companion ([&]
                               {
            // Writes at least 20 lines even if the processes finish early, and goes on for as long
            // as any of them is still writing.
            while (companionLines.size() < 20 || ! processesDone)
            {
                companionLines.push_back ("brightel_client_" + std::to_string (companionLines.size()) + " 1");
                addLineAsAnotherProgram (registry(), companionLines.back());
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            } });

        std::vector<std::string> pipeNames;

        for (auto& process : processes)
        {
            const auto line = process->readLine();
            // An EXPECT, not an ASSERT, because returning from the test here would destroy the
            // companion thread while it is still joinable.
            EXPECT_EQ (line.rfind ("done ", 0), 0u) << line;
            const auto names = juce::StringArray::fromTokens (juce::String (line).fromFirstOccurrenceOf (" ", false, false), " ", "");

            for (const auto& name : names)
                pipeNames.push_back (name.toStdString());
        }

        processesDone = true;
        companion.join();

        ASSERT_EQ (pipeNames.size(), (size_t) (c.processes * c.instancesPerProcess));

        const auto lines = linesOf (bytesOf (registry()));
        const auto othersCount = linesOf (othersLines).size();
        // Protects the next check, which would otherwise build a range past the end of a shorter
        // list.
        ASSERT_GE (lines.size(), othersCount);
        EXPECT_EQ (std::vector<std::string> (lines.begin(), lines.begin() + (std::ptrdiff_t) othersCount), linesOf (othersLines));

        const auto occurrences = [&] (auto&& matches)
        { return (size_t) std::count_if (lines.begin(), lines.end(), matches); };

        size_t missingInstances = 0, missingCompanion = 0;

        for (const auto& name : pipeNames)
        {
            const auto isItsLine = [&] (const std::string& l)
            { return l.rfind (name + " ", 0) == 0; };
            // A line that occurs twice counts as missing too, because a duplicate is as wrong as a
            // loss.
            missingInstances += occurrences (isItsLine) == 1 ? 0 : 1;
        }

        for (const auto& companionLine : companionLines)
        {
            const auto isThatLine = [&] (const std::string& l)
            { return l == companionLine; };
            missingCompanion += occurrences (isThatLine) == 1 ? 0 : 1;
        }

        EXPECT_EQ (missingInstances, 0u) << missingInstances << " of " << pipeNames.size() << " instances' lines missing";
        EXPECT_EQ (missingCompanion, 0u) << missingCompanion << " of " << companionLines.size() << " lines of the other program missing";
        // Catches stray lines that the checks by name can't see. In the first case the sum is 3 +
        // 16 plus the companion's 20 or more, so at least 39.
        EXPECT_EQ (lines.size(), othersCount + pipeNames.size() + companionLines.size());

        // Each writer's temporary file went over the registry.
        EXPECT_EQ (linkFolder().findChildFiles (juce::File::findFiles, false, "*_tmp*").size(), 0);

        // Sent after the checks because a process closes its pipes when it ends, and a line whose
        // pipes are gone may be dropped by the next writer.
        for (auto& process : processes)
            process->send ("quit");
    }
}
