// JobPool, the few threads of an instance's own for its background jobs, which never gives up on a thread.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** A few threads of an instance's own for its background jobs (the link's pipe work, the update
    check).

    Unlike the framework's pool it never gives up on a thread: stopping tells the running jobs to
    finish and then waits for every thread, however long a busy machine takes to run them. The
    framework's pool cancels a thread that has not ended within half a second, and a cancelled
    thread aborts the host's whole process. Jobs must therefore finish promptly once asked to
    (shouldExit(), or an exit listener that cuts a blocking read short).

    Threads start with the first jobs that need them and sleep on a condition, not a poll, while
    there is nothing to do: an instance that asks nothing of its pool costs no wake-ups. */
class JobPool
{
public:
    /** What a running job can ask of its pool. */
    class Job
    {
    public:
        /** Whether the pool has asked this job to finish. */
        bool shouldExit() const noexcept { return exitRequested.load(); }

        /** exitSignalSent() is called, on the thread that asks, when the job is asked to finish.
            The list is locked while it is called: once removeExitListener returns, no call can
            reach the listener any more. */
        void addExitListener (juce::Thread::Listener* listener) { exitListeners.add (listener); }
        void removeExitListener (juce::Thread::Listener* listener) { exitListeners.remove (listener); }

    private:
        friend class JobPool;

        explicit Job (std::function<void()> bodyToRun) : body (std::move (bodyToRun)) {}
        void requestExit();

        std::function<void()> body;
        std::atomic<bool> exitRequested{false};
        bool stoppingPool = false; // guarded by the pool's mutex
        juce::ListenerList<juce::Thread::Listener, juce::Array<juce::Thread::Listener*, juce::CriticalSection>> exitListeners;
    };

    JobPool (juce::String threadName, int maximumThreads);

    /** Stops the pool (see stop()). */
    ~JobPool();

    /** Queues a job. False, and the job dropped, once the pool is stopping. */
    bool addJob (std::function<void()> job);

    /** Drops the jobs not started and, when interruptRunningJobs is set, asks the running ones to
        finish; then waits up to timeoutMs (without limit when negative) for the running ones.
        A job of this pool that calls it does not wait for itself, nor for jobs that are stopping
        the pool, which wait for it in turn. True when none of those runs any more. */
    bool removeAllJobs (bool interruptRunningJobs, int timeoutMs);

    /** Refuses further jobs, asks the running ones to finish, waits for them without a limit and
        ends the threads. A job of this pool may call it: it is asked to finish like the others
        but not waited for, and its thread ends once it returns. Any number of jobs and other
        threads may stop the pool at once: a stopping job waits for none of the other stopping
        jobs, so they never wait for each other, and a thread outside the pool waits for all. */
    void stop();

    /** Jobs queued and running. */
    int getNumJobs() const;

    /** The job running on the calling thread, or nullptr outside this pool's jobs. */
    static Job* getCurrentJob() noexcept;

private:
    /** What the threads share with the pool. A thread keeps it alive for as long as it runs: the
        thread of a job that stopped its pool ends after stop() has returned, and perhaps after
        the pool has gone. */
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable jobArrived, jobFinished;
        std::deque<std::unique_ptr<Job>> queued;
        std::vector<Job*> running;
        size_t idleThreads = 0;
        bool stopping = false;
    };

    static void runThread (std::shared_ptr<Shared>, juce::String threadName);

    const juce::String threadName;
    const size_t maximumThreads;
    const std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::vector<std::thread> threads; // guarded by shared->mutex

    JUCE_DECLARE_NON_COPYABLE (JobPool)
};
