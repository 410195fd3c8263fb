#include "link/JobPool.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

// The instance's own pool of background threads: stopping it asks its jobs to finish and waits
// for them, however long, but never for the job that asks.

TEST (JobPool, StoppingFromOneOfItsOwnJobsReturnsOnceTheOtherJobsHaveFinished)
{
    // Made on the heap and let go of if the stop never returns: a pool whose job waits for
    // itself can be neither joined nor destroyed, and the test must still end.
    auto* pool = new JobPool ("Test pool", 2);
    std::atomic<bool> otherStarted{false}, otherFinished{false}, otherFinishedBeforeStopReturned{false};
    std::atomic<bool> askedToExit{false};
    std::promise<void> stopReturned;
    auto stopReturnedFuture = stopReturned.get_future();

    ASSERT_TRUE (pool->addJob ([&]
                               {
        otherStarted = true;

        // A job that runs until it is asked to finish, as the link's waiting jobs do.
        while (! JobPool::getCurrentJob()->shouldExit())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        otherFinished = true; }));

    ASSERT_TRUE (waitUntil ([&]
                            { return otherStarted.load(); },
                            10000));

    ASSERT_TRUE (pool->addJob ([&]
                               {
        pool->stop();
        askedToExit = JobPool::getCurrentJob()->shouldExit();
        otherFinishedBeforeStopReturned = otherFinished.load();
        stopReturned.set_value(); }));

    if (stopReturnedFuture.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "stop() called from one of the pool's own jobs never returned";
        return; // the pool and its threads are left as they are
    }

    EXPECT_TRUE (otherFinishedBeforeStopReturned.load()) << "stop() returned before the other job had finished";
    EXPECT_TRUE (askedToExit.load()) << "the stopping job is asked to finish like the others";
    EXPECT_FALSE (pool->addJob ([] {})) << "a stopped pool takes no more jobs";

    // Its owner destroys it later, on a thread of its own, while the stopping job's thread may
    // still be on its way out.
    delete pool;
}

TEST (JobPool, RemovingAllJobsFromOneOfItsOwnJobsWaitsOnlyForTheOthers)
{
    auto* pool = new JobPool ("Test pool", 2);
    std::atomic<bool> otherFinished{false};
    std::promise<bool> removed;
    auto removedFuture = removed.get_future();

    ASSERT_TRUE (pool->addJob ([&]
                               {
        while (! JobPool::getCurrentJob()->shouldExit())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        otherFinished = true; }));

    ASSERT_TRUE (pool->addJob ([&]
                               { removed.set_value (pool->removeAllJobs (true, -1) && otherFinished.load()); }));

    if (removedFuture.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "removeAllJobs called from one of the pool's own jobs never returned";
        return;
    }

    EXPECT_TRUE (removedFuture.get()) << "it returns once every other job has finished, and says none runs";
    delete pool;
}

TEST (JobPool, JobsStoppingTheirPoolAtOnceAllReturnWithOrWithoutAStopFromOutside)
{
    struct Case
    {
        int stoppingJobs;
        bool stopFromOutside;
    };

    for (const auto c : {Case{2, false}, Case{3, false}, Case{2, true}, Case{3, true}})
    {
        const auto what = std::to_string (c.stoppingJobs) + " jobs" + (c.stopFromOutside ? " and a thread outside" : "");

        // Let go of, as the threads below are, if a stop never returns: a pool whose jobs wait for
        // each other can be neither joined nor destroyed, and the test must still end.
        auto* pool = new JobPool ("Test pool", c.stoppingJobs);
        const auto stoppers = c.stoppingJobs + (c.stopFromOutside ? 1 : 0);
        auto started = std::make_shared<std::atomic<int>> (0);
        auto returned = std::make_shared<std::atomic<int>> (0);
        auto go = std::make_shared<std::atomic<bool>> (false);

        const auto stopAtOnce = [pool, started, returned, go]
        {
            ++*started;

            while (!go->load())
                std::this_thread::yield();

            pool->stop();
            ++*returned;
        };

        for (int j = 0; j < c.stoppingJobs; ++j)
            ASSERT_TRUE (pool->addJob (stopAtOnce)) << what;

        std::thread outside;

        if (c.stopFromOutside)
            outside = std::thread (stopAtOnce);

        ASSERT_TRUE (waitUntil ([&]
                                { return started->load() == stoppers; },
                                30000))
            << what << ": the stopping jobs never ran side by side";

        go->store (true);

        if (!waitUntil ([&]
                        { return returned->load() == stoppers; },
                        30000))
        {
            ADD_FAILURE() << what << ": " << stoppers - returned->load() << " of " << stoppers << " stops never returned";

            if (outside.joinable())
                outside.detach();

            continue;
        }

        if (outside.joinable())
            outside.join();

        EXPECT_FALSE (pool->addJob ([] {})) << what << ": a stopped pool takes no more jobs";
        EXPECT_EQ (pool->getNumJobs(), 0) << what;
        delete pool;
    }
}
