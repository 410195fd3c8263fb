// The job pool's threads: taking queued jobs, asking running ones to finish, and waiting for them.
#include "link/JobPool.h"

#include <algorithm>
#include <chrono>

#if JUCE_LINUX || JUCE_BSD
#include <pthread.h>
#endif

namespace
{
thread_local JobPool::Job* currentJob = nullptr;
}

void JobPool::Job::requestExit()
{
    if (!exitRequested.exchange (true))
        exitListeners.call ([] (juce::Thread::Listener& listener)
                            { listener.exitSignalSent(); });
}

JobPool::JobPool (juce::String name, int maximum)
    : threadName (std::move (name))
    , maximumThreads ((size_t) juce::jmax (1, maximum))
{
}

JobPool::~JobPool()
{
    stop();
}

JobPool::Job* JobPool::getCurrentJob() noexcept
{
    return currentJob;
}

bool JobPool::addJob (std::function<void()> body)
{
    auto job = std::unique_ptr<Job> (new Job (std::move (body)));
    const std::lock_guard<std::mutex> lock (shared->mutex);

    if (shared->stopping)
        return false;

    shared->queued.push_back (std::move (job));

    if (shared->idleThreads < shared->queued.size() && threads.size() < maximumThreads)
        threads.emplace_back ([state = shared, name = threadName]
                              { runThread (state, name); });
    else
        shared->jobArrived.notify_one();

    return true;
}

void JobPool::runThread (std::shared_ptr<Shared> state, juce::String threadName)
{
#if JUCE_LINUX || JUCE_BSD
    // The system keeps at most 15 characters of a thread's name.
    pthread_setname_np (pthread_self(), threadName.substring (0, 15).toRawUTF8());
#else
    juce::ignoreUnused (threadName);
#endif

    auto& s = *state;
    std::unique_lock<std::mutex> lock (s.mutex);

    for (;;)
    {
        ++s.idleThreads;
        s.jobArrived.wait (lock, [&s]
                           { return s.stopping || !s.queued.empty(); });
        --s.idleThreads;

        if (s.queued.empty())
            return;

        std::unique_ptr<Job> job = std::move (s.queued.front());
        s.queued.pop_front();
        s.running.push_back (job.get());
        lock.unlock();

        currentJob = job.get();
        job->body();
        currentJob = nullptr;

        lock.lock();
        s.running.erase (std::find (s.running.begin(), s.running.end(), job.get()));

        // The job goes while no one else can reach it through the running list.
        job.reset();
        s.jobFinished.notify_all();
    }
}

bool JobPool::removeAllJobs (bool interruptRunningJobs, int timeoutMs)
{
    std::unique_lock<std::mutex> lock (shared->mutex);
    std::deque<std::unique_ptr<Job>> dropped;
    std::swap (dropped, shared->queued);

    if (interruptRunningJobs)
        for (auto* job : shared->running)
            job->requestExit();

    // A job of this pool that asks cannot wait for itself, nor for a job that is stopping the
    // pool and so waits for it: both would wait for ever. A thread outside the pool waits for
    // every job, so that the pool outlasts whatever a stopping job still does with it.
    const auto* caller = currentJob;
    const auto othersFinished = [this, caller]
    {
        return std::all_of (shared->running.begin(), shared->running.end(), [caller] (const Job* job)
                            { return job == caller || (caller != nullptr && job->stoppingPool); });
    };

    if (timeoutMs < 0)
        shared->jobFinished.wait (lock, othersFinished);
    else
        shared->jobFinished.wait_for (lock, std::chrono::milliseconds (timeoutMs), othersFinished);

    const auto stopped = othersFinished();
    lock.unlock();

    // Dropped jobs may hold what their owner frees: they go outside the lock.
    dropped.clear();
    return stopped;
}

void JobPool::stop()
{
    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        shared->stopping = true;

        // Jobs stopping the pool already may be waiting for this one.
        if (currentJob != nullptr)
        {
            currentJob->stoppingPool = true;
            shared->jobFinished.notify_all();
        }
    }

    removeAllJobs (true, -1);
    shared->jobArrived.notify_all();

    std::vector<std::thread> ending;

    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        std::swap (ending, threads);
    }

    for (auto& thread : ending)
    {
        // The thread of a job that stops its own pool ends once the job returns, on what it
        // shares with the pool rather than on the pool.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }
}

int JobPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> lock (shared->mutex);
    return (int) (shared->queued.size() + shared->running.size());
}
