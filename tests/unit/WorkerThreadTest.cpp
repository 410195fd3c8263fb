/*
 * Checks how a background worker serves three kinds of work: buffer allocations, parameter jobs
 * and file loads. The test thread submits jobs, the worker runs them in passes, and each job that
 * reports does so through note(), which stamps its entry with the pass count that onPass advances.
 * Comparing stamps then shows whether two jobs shared a pass or ran in successive ones. Most tests
 * queue their work before startThread(), so the worker meets a known queue, and wait for
 * waitUntilIdle() before reading the log. The log is shared by both threads under a mutex.
 */
#include "plugin/ResizingThread.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

namespace
{
/** A started worker that records, in order, which entries ran and in which pass. */
struct WorkerFixture : public ::testing::Test
{
    // Declared before the worker, so it is built first and destroyed last: the worker never
    // outlives the home its files are in.
    TemporaryHome home;

    void SetUp() override
    {
        // Set before a test starts the thread, so the callback is not replaced while the worker
        // may be calling it.
        worker.onPass = [this]
        { ++passes; };
    }

    void TearDown() override
    {
        // A negative timeout waits for as long as the thread needs. The counter, mutex and log are
        // declared after the worker and so are destroyed before it; a job still running then would
        // write to dead members.
        worker.stopThread (-1);
    }

    void note (const char* what)
    {
        const std::lock_guard<std::mutex> lock (logMutex);
        // Called inside a job, this reads the count of the pass that is running it. Tests compare
        // stamps with each other, not with fixed numbers, as passes may have gone by before the
        // first job.
        log.push_back ({what, passes.load()});
    }

    std::vector<std::pair<std::string, int>> takeLog()
    {
        const std::lock_guard<std::mutex> lock (logMutex);
        // Hands out a copy, so the caller can go through it without the lock while the worker adds
        // more.
        return log;
    }

    ResizingThread worker;
    std::atomic<int> passes{0};
    std::mutex logMutex;
    std::vector<std::pair<std::string, int>> log;
};

/** A file in the test's own home: one in the shared temporary folder could be another test
    process's, written over or deleted while this worker reads it. */
juce::File makeTemporaryFile (const juce::String& contents)
{
    auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("worker", ".bin");
    file.replaceWithText (contents);
    return file;
}
} // namespace

TEST_F (WorkerFixture, AllocationRequestsRunOnePerPassInOrderAndKeepResizePendingUntilTheLast)
{
    // Starts at a value the count should not show, so a third job that never ran cannot be taken
    // for one that saw 1.
    std::atomic<int> pendingSeenByThirdJob{-1};

    worker.allocateBuffers (2, 100, [this]
                            { note ("first"); });
    worker.allocateBuffers (2, 200, [this]
                            { note ("second"); });
    worker.allocateBuffers (2, 300, [this, &pendingSeenByThirdJob]
                            {
        note ("third");
        pendingSeenByThirdJob = worker.resizePending.load(); });

    // The thread has not started, so all three requests are still counted.
    EXPECT_EQ (worker.resizePending.load(), 3);

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (5000));

    const auto ran = takeLog();
    ASSERT_EQ (ran.size(), 3u);
    EXPECT_EQ (ran[0].first, "first");
    EXPECT_EQ (ran[1].first, "second");
    EXPECT_EQ (ran[2].first, "third");
    EXPECT_EQ (ran[1].second, ran[0].second + 1);
    EXPECT_EQ (ran[2].second, ran[1].second + 1);
    // A request stays counted until its job has returned: the third one sees itself as 1, and the
    // count is 0 once the worker is idle.
    EXPECT_EQ (pendingSeenByThirdJob.load(), 1) << "still pending while the last request runs";
    EXPECT_EQ (worker.resizePending.load(), 0);
}

TEST_F (WorkerFixture, OnePassServesAllocationThenParameterThenLoad)
{
    const auto file = makeTemporaryFile ("not audio");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto request = std::make_unique<LoadFileRequest>();
    request->file = file;
    request->formatManager = &formats;
    request->callback = [this] (juce::AudioFormatReader* reader)
    { note (reader == nullptr ? "load:null" : "load:reader"); };

    // Submitted in the reverse of the expected order, so the order in the log must come from the
    // pass and not from the order of arrival.
    worker.addLoadRequest (std::move (request));
    worker.changeParameter ([this]
                            { note ("parameter"); });
    worker.allocateBuffers (1, 1, [this]
                            { note ("allocation"); });

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (5000));
    file.deleteFile();

    const auto ran = takeLog();
    ASSERT_EQ (ran.size(), 3u);
    EXPECT_EQ (ran[0].first, "allocation");
    EXPECT_EQ (ran[1].first, "parameter");
    EXPECT_EQ (ran[2].first, "load:null") << "a file no format reads gets one callback with no reader";
    // The parameter job ran between these two, so equal stamps at both ends cover it as well.
    EXPECT_EQ (ran[0].second, ran[2].second) << "all three in the same pass";
}

TEST_F (WorkerFixture, AJobQueuedByAJobRunsInTheNextPass)
{
    worker.changeParameter ([this]
                            {
        note ("outer");
        worker.changeParameter ([this] { note ("inner"); }); });

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (5000));

    const auto ran = takeLog();
    ASSERT_EQ (ran.size(), 2u);
    EXPECT_EQ (ran[1].second, ran[0].second + 1);
}

TEST_F (WorkerFixture, LoadRequestsForMissingFilesAndFoldersCallNothing)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // An empty path, a name that does not exist, and a folder that does. Unlike an existing file
    // that no format reads, these get no callback at all.
    const juce::File files[] = {{}, folder.getChildFile ("quillmoss-does-not-exist.wav"), folder};

    for (const auto& file : files)
    {
        auto request = std::make_unique<LoadFileRequest>();
        request->file = file;
        request->callback = [this] (juce::AudioFormatReader*)
        { note ("called"); };
        worker.addLoadRequest (std::move (request));
    }

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (5000));
    EXPECT_TRUE (takeLog().empty());
}

TEST_F (WorkerFixture, SubmittingDoesNotWaitForALongPass)
{
    // The first event proves the long job is under way before anything is timed; the second keeps
    // it there until the submissions are done. The job's own wait is limited, so a test that fails
    // early cannot hang it for good.
    juce::WaitableEvent jobStarted, releaseJob;

    worker.changeParameter ([&]
                            {
        jobStarted.signal();
        releaseJob.wait (10000); });

    worker.startThread();
    ASSERT_TRUE (jobStarted.wait (5000));

    // The pass holds queueLock while its job runs; queueing from here must not wait for it.
    const auto before = juce::Time::getMillisecondCounterHiRes();
    worker.changeParameter ([this]
                            { note ("queued during the long job"); });
    worker.allocateBuffers (2, 10, [] {});
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - before;

    releaseJob.signal();
    ASSERT_TRUE (worker.waitUntilIdle (5000));

    // Far below the ten seconds the job holds the lock, and far above what a busy machine adds.
    EXPECT_LT (elapsed, 5000.0);
    // The long job and the empty allocation log nothing, which leaves the one parameter job.
    EXPECT_EQ (takeLog().size(), 1u);
}

TEST_F (WorkerFixture, AJobThatMattersOnceRunsOnceHoweverOftenItIsAskedFor)
{
    // Asked for far more often than the inbox holds, as blocks do while the worker is held up.
    for (int i = 0; i < 5000; ++i)
    {
        worker.changeParameterOnce (0, [this]
                                    { note ("mirror"); });
        worker.allocateBuffersOnce (1, [this]
                                    { note ("allocation"); });
    }

    // The 5000 allocation requests count as a single pending one.
    EXPECT_EQ (worker.resizePending.load(), 1);

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (10000));

    auto ran = takeLog();
    ASSERT_EQ (ran.size(), 2u);
    EXPECT_EQ (ran[0].first, "allocation");
    EXPECT_EQ (ran[1].first, "mirror");
    EXPECT_EQ (worker.resizePending.load(), 0);

    // Once it has run it can be asked for again.
    worker.changeParameterOnce (0, [this]
                                { note ("mirror again"); });
    ASSERT_TRUE (worker.waitUntilIdle (10000));
    ran = takeLog();
    ASSERT_EQ (ran.size(), 3u);
    EXPECT_EQ (ran[2].first, "mirror again");
}

TEST_F (WorkerFixture, EntriesBeyondAFullInboxWaitTheirTurnAndKeepTheirOrder)
{
    // More entries than the inbox holds, before the worker runs at all: none is lost, and each
    // queue serves its entries in the order they came.
    constexpr int perKind = 600;

    for (int i = 0; i < perKind; ++i)
    {
        worker.changeParameter ([this, i]
                                { note (("parameter " + std::to_string (i)).c_str()); });
        worker.allocateBuffers (1, i, [this, i]
                                { note (("allocation " + std::to_string (i)).c_str()); });
    }

    worker.startThread();
    // Allocations run one per pass, so this takes at least 600 passes; hence the longer limit.
    ASSERT_TRUE (worker.waitUntilIdle (60000));

    int parameters = 0, allocations = 0;

    // The two kinds may interleave in the log, so each has its own counter: the first parameter
    // entry must be "parameter 0", the next "parameter 1", whatever allocations lie between.
    for (const auto& [what, pass] : takeLog())
    {
        if (what.rfind ("parameter ", 0) == 0)
            EXPECT_EQ (what, "parameter " + std::to_string (parameters++));
        else
            EXPECT_EQ (what, "allocation " + std::to_string (allocations++));
    }

    // Entries missing from the end would leave the numbering unbroken, so the totals are checked
    // too.
    EXPECT_EQ (parameters, perKind);
    EXPECT_EQ (allocations, perKind);
    EXPECT_EQ (worker.resizePending.load(), 0);
}

TEST_F (WorkerFixture, WithNothingToDoItSleepsUntilWokenAndEveryWayInWakesIt)
{
    const auto file = makeTemporaryFile ("any bytes");

    struct WayIn
    {
        const char* name;
        std::function<void()> submit;
        // False for a plain wake-up, which adds nothing to the log and shows itself by a new pass
        // alone.
        bool queuesAJob = true;
    };

    const WayIn waysIn[] = {
        {"changeParameter", [this]
         { worker.changeParameter ([this]
                                   { note ("ran"); }); }},
        {"changeParameterOnce", [this]
         { worker.changeParameterOnce (3, [this]
                                       { note ("ran"); }); }},
        {"allocateBuffers", [this]
         { worker.allocateBuffers (2, 10, [this]
                                   { note ("ran"); }); }},
        {"allocateBuffersOnce", [this]
         { worker.allocateBuffersOnce (3, [this]
                                       { note ("ran"); }); }},
        {"addLoadRequest", [this, &file]
         {
             auto request = std::make_unique<LoadFileRequest>();
             request->file = file;
             request->callback = [this] (juce::AudioFormatReader*)
             { note ("ran"); };
             worker.addLoadRequest (std::move (request));
         }},
        // What the processor's pass does on its own (freeing what the audio thread let go of,
        // refilling its stock of empty buffers) is asked for by a plain wake-up.
        {"wake", [this]
         { worker.wake(); },
         false},
    };

    worker.startThread();
    ASSERT_TRUE (waitUntil ([this]
                            { return passes.load() > 0; },
                            5000));

    for (const auto& wayIn : waysIn)
    {
        SCOPED_TRACE (wayIn.name);
        ASSERT_TRUE (worker.waitUntilIdle (5000));

        // Idle: a worker that polled would pass every few milliseconds.
        const auto passesWhenIdle = passes.load();
        juce::Thread::sleep (300);
        EXPECT_EQ (passes.load(), passesWhenIdle);

        // The log keeps the entries of earlier ways in, so growth is what counts, not its size.
        const auto ranBefore = takeLog().size();
        wayIn.submit();

        // A pass can be counted before its job has logged, so for a way in that queues a job both
        // are awaited.
        EXPECT_TRUE (waitUntil ([&]
                                { return passes.load() > passesWhenIdle && (!wayIn.queuesAJob || takeLog().size() > ranBefore); },
                                5000));
    }

    file.deleteFile();
}

TEST (WorkerThread, EntriesStillQueuedAtDestructionNeverRun)
{
    std::atomic<int> ran{0};

    {
        // The inner scope destroys the worker before the check, while the counter its jobs refer
        // to is still alive. The thread is never started.
        ResizingThread worker;
        worker.changeParameter ([&]
                                { ++ran; });
        worker.allocateBuffers (2, 10, [&]
                                { ++ran; });

        auto request = std::make_unique<LoadFileRequest>();
        // A file that surely exists, so the load is not skipped merely because its file is
        // missing.
        request->file = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        request->callback = [&] (juce::AudioFormatReader*)
        { ++ran; };
        worker.addLoadRequest (std::move (request));
    }

    EXPECT_EQ (ran.load(), 0);
}
