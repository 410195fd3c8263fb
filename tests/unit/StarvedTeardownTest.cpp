#include "plugin/PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// A host under heavy load may give an instance's threads no CPU for a long while, just as it
// destroys the instance. A thread of ours that is cancelled then takes the host's whole process
// with it ("FATAL: exception not rethrown"), so teardown waits for every thread, however long.

namespace
{
/** Pins this thread, and every thread it starts from now on, to the core it runs on, and keeps
    that core busy with real-time threads: a thread of normal priority gets the core only in the
    slack the system keeps back from real-time work (a twentieth of each second). This thread
    runs at a higher real-time priority still, so that it can go on creating and destroying. */
class StarvedCore
{
public:
    StarvedCore()
    {
        sched_getaffinity (0, sizeof (previousAffinity), &previousAffinity);
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET ((size_t) std::max (0, sched_getcpu()), &one);
        sched_setaffinity (0, sizeof (one), &one);

        // None spins before this thread has its own real-time priority: a thread spinning at
        // real-time priority leaves the core to the others only in the system's spare slices,
        // which left a busy thread still starting, or this one, waiting minutes in a slow build.
        for (int i = 0; i < busyThreads; ++i)
            busy.emplace_back ([this]
                               {
                sched_param busyPriority{};
                busyPriority.sched_priority = 1;

                if (sched_setscheduler (0, SCHED_FIFO, &busyPriority) != 0)
                    refused = true;

                // Counted as started only once its id is in place: the test reads the ids as
                // soon as all have started.
                busyIds[(size_t) claimed++] = gettid();
                ++started;

                while (! spinning)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));

                while (! stopping.load (std::memory_order_relaxed))
                    spins.fetch_add (1, std::memory_order_relaxed); });

        while (started.load() < busyThreads)
            std::this_thread::yield();

        sched_getparam (0, &previousParameters);
        previousPolicy = sched_getscheduler (0);
        sched_param ownPriority{};
        ownPriority.sched_priority = 2;
        realTime = ! refused && sched_setscheduler (0, SCHED_FIFO, &ownPriority) == 0;
        spinning = true;
    }

    /** False where the system refuses real-time priority: nothing is starved then. */
    bool isStarving() const { return realTime; }

    ~StarvedCore()
    {
        stopping = true;

        for (auto& thread : busy)
            thread.join();

        sched_setscheduler (0, previousPolicy, &previousParameters);
        sched_setaffinity (0, sizeof (previousAffinity), &previousAffinity);
    }

    /** Puts every other thread of the process (what the instances started, and were born with
        this thread's priority) back at normal priority, where the busy threads starve them. */
    void starveTheOthers()
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        {
            const auto tid = (pid_t) entry.getFile().getFileName().getIntValue();

            if (tid == gettid() || isBusyThread (tid))
                continue;

            sched_param none{};
            sched_setscheduler (tid, SCHED_OTHER, &none);
        }
    }

private:
    bool isBusyThread (pid_t tid) const { return std::find (busyIds.begin(), busyIds.end(), tid) != busyIds.end(); }

    static constexpr int busyThreads = 2;
    std::array<pid_t, busyThreads> busyIds{};
    std::atomic<int> claimed{0}, started{0};
    std::atomic<bool> realTime{false}, refused{false}, spinning{false};
    sched_param previousParameters{};
    int previousPolicy = SCHED_OTHER;
    std::atomic<bool> stopping{false};
    std::atomic<juce::uint64> spins{0};
    std::vector<std::thread> busy;
    cpu_set_t previousAffinity;
};
} // namespace

TEST (StarvedTeardown, InstancesComeAndGoWithoutAThreadOfTheirsCancelled)
{
    TemporaryHome home;
    StarvedCore core;

    if (!core.isStarving())
        GTEST_SKIP() << "the system gives no real-time priority here, so no thread can be starved";

    for (int round = 0; round < 16; ++round)
    {
        auto processor = std::make_unique<QuillMossAudioProcessor>();

        if (round % 2 == 0)
            processor->prepareToPlay (48000.0, 512);

        // Whatever the instance started is starved as it is destroyed: the update check's pool,
        // and once prepared the worker, the link's pool and its pipe threads.
        core.starveTheOthers();
        processor.reset();
    }

    SUCCEED() << "no thread was cancelled: a cancelled one aborts this process";
}
