// The job pool's threads: taking queued jobs, asking running ones to finish, and waiting for them.
#include "link/JobPool.h"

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
    const std::lock_guard<std::mutex> lock (mutex);

    if (stopping)
        return false;

    queued.push_back (std::move (job));

    if (idleThreads < queued.size() && threads.size() < maximumThreads)
        threads.emplace_back ([this]
                              { runThread(); });
    else
        jobArrived.notify_one();

    return true;
}

void JobPool::runThread()
{
#if JUCE_LINUX || JUCE_BSD
    // The system keeps at most 15 characters of a thread's name.
    pthread_setname_np (pthread_self(), threadName.substring (0, 15).toRawUTF8());
#endif

    std::unique_lock<std::mutex> lock (mutex);

    for (;;)
    {
        ++idleThreads;
        jobArrived.wait (lock, [this]
                         { return stopping || !queued.empty(); });
        --idleThreads;

        if (queued.empty())
            return;

        std::unique_ptr<Job> job = std::move (queued.front());
        queued.pop_front();
        running.push_back (job.get());
        lock.unlock();

        currentJob = job.get();
        job->body();
        currentJob = nullptr;

        lock.lock();
        running.erase (std::find (running.begin(), running.end(), job.get()));

        // The job goes while no one else can reach it through the running list.
        job.reset();
        jobFinished.notify_all();
    }
}

bool JobPool::removeAllJobs (bool interruptRunningJobs, int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    std::deque<std::unique_ptr<Job>> dropped;
    std::swap (dropped, queued);

    if (interruptRunningJobs)
        for (auto* job : running)
            job->requestExit();

    const auto noneRunning = [this]
    { return running.empty(); };

    if (timeoutMs < 0)
        jobFinished.wait (lock, noneRunning);
    else
        jobFinished.wait_for (lock, std::chrono::milliseconds (timeoutMs), noneRunning);

    const auto stopped = running.empty();
    lock.unlock();

    // Dropped jobs may hold what their owner frees: they go outside the lock.
    dropped.clear();
    return stopped;
}

void JobPool::stop()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }

    removeAllJobs (true, -1);
    jobArrived.notify_all();

    std::vector<std::thread> ending;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::swap (ending, threads);
    }

    for (auto& thread : ending)
    {
        // A job that stops its own pool cannot wait for itself: its thread ends once it returns.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }
}

int JobPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) (queued.size() + running.size());
}
