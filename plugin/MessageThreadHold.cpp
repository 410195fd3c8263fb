#include "plugin/MessageThreadHold.h"

#include <condition_variable>
#include <mutex>
#include <thread>

bool MessageThreadHold::hold (int timeoutMs)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (held || messageManager == nullptr || messageManager->isThisTheMessageThread() || messageManager->currentThreadHasLockedMessageManager())
        return true;

    // The framework's lock waits without a limit; a watchdog ends the wait when it runs out.
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;

    std::thread watchdog ([&]
                          {
        std::unique_lock<std::mutex> guard (mutex);

        if (! answered.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return done; }))
            lock.abort(); });

    held = lock.tryEnter();

    {
        const std::lock_guard<std::mutex> guard (mutex);
        done = true;
    }

    answered.notify_one();
    watchdog.join();
    return held;
}

void MessageThreadHold::release()
{
    if (held)
        lock.exit();

    held = false;
}
