/*
 * Drives the processor's version check and update download against HTTP servers on the local
 * machine, then inspects the state it is left in and the files on disk. A typical test builds a
 * processor whose version address comes from an environment variable, queues a check or a download
 * on that processor's pool, waits for the pool to drain and only then reads the results. One
 * scripted server is shared by the suite; a bare socket server takes its place where the peer must
 * fall silent. Every test has its own temporary home with a download folder inside, so leftover
 * files can be counted exactly.
 */
#include "plugin/PluginProcessor.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Read while a processor is being constructed: changing it later has no effect on processors that
// already exist.
constexpr auto addressVariable = "QUILLMOSS_UPDATE_URL";
// Follows a prefix such as /version/1.2.0 that selects the shared server's reply, so a request
// ends just as it does for the built-in address.
constexpr auto versionQuery = "/api/version?product=1&platform=mac";

/** A server on 127.0.0.1 that accepts a request and then sends only what the test gives it: a
    server that has gone silent. */
class StallingServer
{
public:
    // Port 0 lets the system pick a free port, which url() reads back from the socket.
    StallingServer() { listener.createListener (0, "127.0.0.1"); }

    juce::String url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path;
    }

    /** Waits until a client has connected and sent its request. */
    bool receiveRequest()
    {
        // Bounds the accept: waitForNextConnection() on its own would block for good if the
        // processor never connected.
        if (listener.waitUntilReady (true, 5000) != 1)
            return false;

        client.reset (listener.waitForNextConnection());
        juce::String request;

        // A request may arrive in several pieces, so they are collected until the blank line that
        // ends the HTTP headers.
        while (client != nullptr && !request.contains ("\r\n\r\n"))
        {
            char buffer[1024];

            if (client->waitUntilReady (true, 5000) != 1)
                return false;

            // The last argument keeps read() from waiting for a full 1024 bytes, which would not
            // come: the client has sent its request and is now waiting for a reply.
            const auto bytesRead = client->read (buffer, (int) sizeof (buffer), false);

            if (bytesRead <= 0)
                return false;

            request += juce::String::fromUTF8 (buffer, bytesRead);
        }

        return client != nullptr;
    }

    // Needs a successful receiveRequest() first, since client is null until then.
    void send (const juce::MemoryBlock& data) { client->write (data.getData(), (int) data.getSize()); }

private:
    juce::StreamingSocket listener;
    // Held open for the server's lifetime: closing it would end the client's request instead of
    // leaving it hanging.
    std::unique_ptr<juce::StreamingSocket> client;
};

class UpdateCheckTest : public ::testing::Test
{
protected:
    // One server for the whole suite: starting python3 costs more than most of these tests.
    static void SetUpTestSuite() { server = std::make_unique<LoopbackHttpServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    // Without a running server, the tests which expect that nothing changes could pass for the
    // wrong reason.
    void SetUp() override
    {
        ASSERT_TRUE (server->isRunning());
        ASSERT_TRUE (downloadFolder.createDirectory());
    }

    /** A processor whose version endpoint is address. */
    static std::unique_ptr<QuillMossAudioProcessor> processorCheckingAt (const juce::String& address)
    {
        setenv (addressVariable, address.toRawUTF8(), 1);
        auto processor = std::make_unique<QuillMossAudioProcessor>();
        // Emptied rather than unset: an unset variable makes a processor fall back to its built-in
        // public address, while an empty one turns the check off.
        setenv (addressVariable, "", 1);
        return processor;
    }

    /** Waits until every job queued on the processor's pool so far has run: the pool has a
        single thread, which runs its jobs in order. */
    static bool finishQueuedJobs (QuillMossAudioProcessor& processor)
    {
        // Shared with the job, because after a timeout this function returns while the job may
        // still be waiting to run and signal.
        auto done = std::make_shared<juce::WaitableEvent>();
        processor.threadPool.addJob ([done]
                                     { done->signal(); });

        if (!done->wait (10000))
            return false;

        // The pool lets go of the marker job only after it has returned.
        return waitUntil ([&]
                          { return processor.threadPool.getNumJobs() == 0; });
    }

    /** Processors that have checked the server's version endpoints at paths. Each has a pool of
        its own, so the checks run side by side. */
    static std::vector<std::unique_ptr<QuillMossAudioProcessor>> checkedAt (const juce::StringArray& paths)
    {
        std::vector<std::unique_ptr<QuillMossAudioProcessor>> processors;

        // All checks are queued before the first wait; waiting inside this loop would run them one
        // after another.
        for (auto& path : paths)
        {
            processors.push_back (processorCheckingAt (server->url (path + versionQuery)));
            processors.back()->checkForUpdate();
        }

        // EXPECT rather than ASSERT, as a fatal assertion can only be used in a function that
        // returns void.
        for (auto& processor : processors)
            EXPECT_TRUE (finishQueuedJobs (*processor));

        return processors;
    }

    // The vector is a temporary that lives to the end of the statement, long enough for its single
    // processor to be moved out.
    static std::unique_ptr<QuillMossAudioProcessor> checkedAt (const juce::String& path)
    {
        return std::move (checkedAt (juce::StringArray{path}).front());
    }

    // A call that starts nothing leaves downloadStatus as it was, so a test that repeats downloads
    // and expects the same status must reset it in between.
    DownloadStatus download (QuillMossAudioProcessor& processor, const juce::String& address)
    {
        processor.downloadUpdate (downloadFolder, juce::URL (address));
        EXPECT_TRUE (finishQueuedJobs (processor));
        return processor.downloadStatus;
    }

    // Directories and partly written files count too, so an empty result means that nothing at all
    // was left behind.
    juce::Array<juce::File> filesInDownloadFolder() const
    {
        return downloadFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    }

    // A missing file fails to load and so counts as not whole.
    bool holdsTheWholeFile (const juce::File& file) const
    {
        juce::MemoryBlock contents;
        return file.loadFileAsData (contents) && contents == LoopbackHttpServer::fileBody();
    }

    static inline std::unique_ptr<LoopbackHttpServer> server;
    TemporaryHome home;
    // Initialised from home, so it must stay declared after it.
    const juce::File downloadFolder = home.getFolder().getChildFile ("Downloads");
};

TEST_F (UpdateCheckTest, OnlyANewerVersionIsOffered)
{
    // Versions are read as "%d.%d.%d" and compared as three numbers.
    ASSERT_STREQ (JucePlugin_VersionString, "1.1.3") << "the cases are written against this version";

    // A missing or unreadable part has the effect of a zero: "1.x.9" stops at the x and ranks as
    // 1.0.0, below 1.1.3, while "1.2" ranks as 1.2.0. A fourth part is ignored, "v2.0.0" yields no
    // number at all, and a first part too large for an int still has to count as newer.
    const struct
    {
        const char* version;
        bool newer;
    } cases[] = {
        {"1.1.3", false},
        {"1.1.4", true},
        {"1.2.0", true},
        {"2.0.0", true},
        {"1.0.9", false},
        {"0.9.9", false},
        {"1.1.2", false},
        {"1.2", true},
        {"2", true},
        {"1.1.3.9", false},
        {"v2.0.0", false},
        {"1.x.9", false},
        {"99999999999999999999.0.0", true},
        {"-2.0.0", false},
    };

    juce::StringArray paths;

    for (const auto& c : cases)
        paths.add ("/version/" + juce::URL::addEscapeChars (c.version, false));

    const auto processors = checkedAt (paths);

    // checkedAt() keeps the order of its paths, so one index serves both the case and its
    // processor.
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto& processor = processors[i];
        SCOPED_TRACE (c.version);

        EXPECT_EQ (processor->updateAvailable, c.newer);

        // The server names the same two files whatever version it reports, so the expected
        // addresses do not vary with the case.
        if (c.newer)
        {
            EXPECT_EQ (processor->macDownloadUrl.toString (true), server->url ("/files/Quillmoss%201.2.0.dmg"));
            EXPECT_EQ (processor->windowsDownloadUrl.toString (true), server->url ("/files/Quillmoss%201.2.0.exe"));
        }
        else
        {
            EXPECT_TRUE (processor->macDownloadUrl.isEmpty());
            EXPECT_TRUE (processor->windowsDownloadUrl.isEmpty());
        }
    }
}

TEST_F (UpdateCheckTest, RepliesThatAreNotAVersionChangeNothing)
{
    // Several of these carry a newer version in a body the check must not believe.
    const juce::StringArray kinds{"malformed", "empty", "numeric", "array", "notfound", "servererror", "nested", "oversized"};
    juce::StringArray paths;

    for (auto& kind : kinds)
        paths.add ("/reply/" + kind);

    const auto processors = checkedAt (paths);

    for (size_t i = 0; i < processors.size(); ++i)
    {
        const auto& processor = processors[i];
        SCOPED_TRACE (kinds[(int) i]);

        EXPECT_FALSE (processor->updateAvailable);
        EXPECT_TRUE (processor->macDownloadUrl.isEmpty());
        EXPECT_TRUE (processor->windowsDownloadUrl.isEmpty());
    }
}

TEST_F (UpdateCheckTest, NoServerChangesNothing)
{
    int closedPort = 0;
    {
        // Binding finds a port number that is free; leaving the block closes the socket, so that
        // nobody listens there when the check connects.
        juce::StreamingSocket socket;
        ASSERT_TRUE (socket.createListener (0, "127.0.0.1"));
        closedPort = socket.getBoundPort();
    }

    auto processor = processorCheckingAt ("http://127.0.0.1:" + juce::String (closedPort) + versionQuery);
    processor->checkForUpdate();
    ASSERT_TRUE (finishQueuedJobs (*processor));

    EXPECT_FALSE (processor->updateAvailable);
}

TEST_F (UpdateCheckTest, AddressComesFromTheEnvironmentAndEmptyTurnsTheCheckOff)
{
    {
        // Only the stored address is read from this processor. Calling checkForUpdate() on it
        // would send a request to the public address.
        unsetenv (addressVariable);
        QuillMossAudioProcessor processor;
        setenv (addressVariable, "", 1);

        EXPECT_EQ (processor.versionCheckUrl, "https://torvenlake.audio/api/version?product=1&platform=mac");
    }

    auto processor = processorCheckingAt ({});
    processor->checkForUpdate();

    EXPECT_TRUE (processor->versionCheckUrl.isEmpty());
    EXPECT_EQ (processor->threadPool.getNumJobs(), 0);
}

TEST_F (UpdateCheckTest, SilentServerDoesNotHoldUpTeardown)
{
    // Declared before the processor, so that the server outlives it even when an assertion leaves
    // the test early.
    StallingServer silent;
    auto processor = processorCheckingAt (silent.url (versionQuery));
    processor->checkForUpdate();
    // Teardown must begin while the request is in flight. A job that had not yet started could
    // simply be dropped, and no interruption would be tested.
    ASSERT_TRUE (silent.receiveRequest());

    // The request would wait out its 10 s timeout, and the pool waits 5 s for a job it removes:
    // only an interrupted request lets teardown end sooner.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();

    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 3000.0);
}

TEST_F (UpdateCheckTest, CompleteDownloadLandsUnderItsNameInTheChosenFolder)
{
    auto processor = checkedAt ("/version/1.2.0");
    ASSERT_TRUE (processor->updateAvailable);

    EXPECT_EQ (download (*processor, processor->macDownloadUrl.toString (true)), DownloadStatus::finished);

    EXPECT_EQ (processor->downloadFolder, downloadFolder);
    EXPECT_TRUE (holdsTheWholeFile (downloadFolder.getChildFile ("Quillmoss 1.2.0.dmg")));
    EXPECT_EQ (filesInDownloadFolder().size(), 1); // nothing left over beside it
}

TEST_F (UpdateCheckTest, FileNameIsTheLastPartOfTheAddress)
{
    // The query is cut off before the name is taken, and %20 becomes a space while %2B stays as
    // written: "Quill%2Bmoss%201.2.0.zip" is saved as "Quill%2Bmoss 1.2.0.zip".
    const struct
    {
        const char* path;
        const char* fileName;
    } cases[] = {
        {"/files/Quillmoss%201.2.0.dmg", "Quillmoss 1.2.0.dmg"},
        {"/files/release/Quillmoss-1.2.0.pkg?token=abc%20def", "Quillmoss-1.2.0.pkg"},
        {"/files/Quill%2Bmoss%201.2.0.zip", "Quill%2Bmoss 1.2.0.zip"},
    };

    // A download needs no earlier version check, so this processor has its check turned off.
    auto processor = processorCheckingAt ({});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (download (*processor, server->url (c.path)), DownloadStatus::finished);
        EXPECT_TRUE (holdsTheWholeFile (downloadFolder.getChildFile (c.fileName)));
    }

    // One file per case: the names are distinct and no temporary file remains.
    EXPECT_EQ (filesInDownloadFolder().size(), (int) std::size (cases));
}

TEST_F (UpdateCheckTest, DownloadCutShortFailsAndLeavesNoFile)
{
    auto processor = processorCheckingAt ({});

    EXPECT_EQ (download (*processor, server->url ("/cut/Quillmoss%201.2.0.dmg")), DownloadStatus::failed);
    EXPECT_TRUE (filesInDownloadFolder().isEmpty());
}

TEST_F (UpdateCheckTest, RetryAfterAFailedDownloadReplacesTheFile)
{
    const auto target = downloadFolder.getChildFile ("Quillmoss 1.2.0.dmg");
    ASSERT_TRUE (target.replaceWithText ("an older download"));
    auto processor = processorCheckingAt ({});

    EXPECT_EQ (download (*processor, server->url ("/cut/Quillmoss%201.2.0.dmg")), DownloadStatus::failed);
    // The older file must survive a failed attempt, so the target may be replaced only once the
    // new download is complete.
    EXPECT_EQ (target.loadFileAsString(), "an older download");

    EXPECT_EQ (download (*processor, server->url ("/files/Quillmoss%201.2.0.dmg")), DownloadStatus::finished);
    EXPECT_TRUE (holdsTheWholeFile (target));
    EXPECT_EQ (filesInDownloadFolder().size(), 1);
}

TEST_F (UpdateCheckTest, DownloadsThatCannotStartFail)
{
    // This reply announces a newer version but has no address for the mac, which supplies the
    // empty address tried first below.
    auto processor = checkedAt ("/reply/nomac");
    ASSERT_TRUE (processor->updateAvailable);
    ASSERT_TRUE (processor->macDownloadUrl.isEmpty());

    for (auto address : {processor->macDownloadUrl.toString (true),
                         server->url ("/missing/Quillmoss%201.2.0.dmg"),
                         server->url ("/files/"),
                         server->url ("/files/..")})
    {
        SCOPED_TRACE (address);
        // Otherwise the failure of the previous round would satisfy the check for this one.
        processor->downloadStatus = DownloadStatus::idle;

        EXPECT_EQ (download (*processor, address), DownloadStatus::failed);
    }

    EXPECT_TRUE (filesInDownloadFolder().isEmpty());
    // The name ".." would lead from the download folder up to home, so that folder is checked as
    // well. Only files are counted, since Downloads itself is a directory there.
    EXPECT_EQ (home.getFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (UpdateCheckTest, WithoutAFolderNothingStarts)
{
    auto processor = processorCheckingAt ({});

    // A folder that is missing or unset is turned down before any job is queued: the status stays
    // idle instead of becoming failed, and the folder is not remembered.
    processor->downloadUpdate (downloadFolder.getChildFile ("missing"), juce::URL (server->url ("/files/a.zip")));
    processor->downloadUpdate ({}, juce::URL (server->url ("/files/a.zip")));

    EXPECT_EQ (processor->threadPool.getNumJobs(), 0);
    EXPECT_EQ (processor->downloadStatus, DownloadStatus::idle);
    EXPECT_EQ (processor->downloadFolder, juce::File());
}

TEST_F (UpdateCheckTest, NoDownloadIsOfferedBeforeANewerVersionIsKnown)
{
    // The same version as the plugin's own, so the check succeeds but offers nothing, and no file
    // chooser may open.
    auto processor = checkedAt ("/version/1.1.3");

    processor->startDownloadingUpdate();

    EXPECT_EQ (processor->fileChooser, nullptr);
    EXPECT_EQ (processor->threadPool.getNumJobs(), 0);
    EXPECT_EQ (processor->downloadStatus, DownloadStatus::idle);
}

TEST_F (UpdateCheckTest, DownloadStalledMidwayIsAbandonedAtTeardownWithoutAFile)
{
    StallingServer stalling;
    auto processor = processorCheckingAt ({});
    processor->downloadUpdate (downloadFolder, juce::URL (stalling.url ("/files/Quillmoss%201.2.0.dmg")));
    ASSERT_TRUE (stalling.receiveRequest());

    // Promises 200000 bytes, of which 20000 follow. The connection stays open, so the download
    // keeps waiting for the other 180000 instead of failing.
    const juce::String headers ("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n");
    stalling.send (juce::MemoryBlock (headers.toRawUTF8(), headers.getNumBytesAsUTF8()));
    stalling.send (juce::MemoryBlock (20000, true));

    // Wait for the first bytes to reach the disk, beside the target.
    ASSERT_TRUE (waitUntil ([&]
                            { return !filesInDownloadFolder().isEmpty(); }));

    EXPECT_EQ (processor->downloadStatus, DownloadStatus::downloading);
    // The final name must not appear before the download is whole; the bytes so far sit in another
    // file next to it.
    EXPECT_FALSE (downloadFolder.getChildFile ("Quillmoss 1.2.0.dmg").exists());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();

    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 3000.0);
    // Teardown has to remove the partial file as well as interrupt the read.
    EXPECT_TRUE (filesInDownloadFolder().isEmpty());
}
} // namespace
