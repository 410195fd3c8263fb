/*
 * Keeps one thread that runs closures handed to it, so a test can act from a second thread in a
 * fixed order. A single mutex and condition variable serve both sides: start() fills pending and
 * sets busy, serve() takes the work and clears busy when it is done. Work must not call start() or
 * finish() on its own HandOver, as busy stays set until it returns.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/** A thread of the host's or the editor's: runs what it is handed, one thing at a time. */
class HandOver
{
public:
    HandOver()
        : thread ([this]
                  { serve(); })
    {
    }

    ~HandOver()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }

        changed.notify_all();
        thread.join();
    }

    /** Hands work over and returns at once; finish() waits for it. */
    void start (std::function<void()> work)
    {
        {
            std::unique_lock<std::mutex> lock (mutex);
            /* Blocks while earlier work is unfinished, so pending is never overwritten. */
            changed.wait (lock, [this]
                          { return !busy; });
            pending = std::move (work);
            /* Set here rather than by the thread, so a finish() straight after start() cannot find
               it still false. */
            busy = true;
        }

        changed.notify_all();
    }

    void finish()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this]
                      { return !busy; });
    }

    void run (std::function<void()> work)
    {
        start (std::move (work));
        finish();
    }

    bool finishesWithin (int milliseconds)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (milliseconds), [this]
                                 { return !busy; });
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            changed.wait (lock, [this]
                          { return quit || pending != nullptr; });

            /* Work still pending at shutdown runs before the thread leaves. */
            if (pending == nullptr)
                return;

            auto work = std::move (pending);
            /* A moved-from std::function has an unspecified state, so it is emptied explicitly. */
            pending = nullptr;
            /* Without the unlock, finishesWithin() could not time out while work runs. */
            lock.unlock();
            work();
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending;
    bool busy = false, quit = false;
    /* Declared last so that the members serve() uses exist before the thread starts. */
    std::thread thread;
};
