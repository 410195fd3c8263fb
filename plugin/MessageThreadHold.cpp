#include "plugin/MessageThreadHold.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
#include <pthread.h>
#include <time.h>
#endif

namespace
{
/** Tells a message thread that is at work, or waiting for a core, from one that sleeps on
    something without using any CPU. A thread at work or about to run can answer the hold in a
    moment; one that has slept through the whole wait without a single wake-up is waiting for
    something other than messages (in a host that joins the very thread destroying us, for that
    thread), and so runs no callback of ours or of the framework while it sleeps. */
class MessageThreadProbe
{
public:
    explicit MessageThreadProbe (juce::Thread::ThreadID messageThread)
    {
#if JUCE_LINUX
        // The thread's CPU clock says whether it ran, without /proc (containers and sandboxes
        // may have none). Where /proc can be read, the kernel's id that the clock encodes also
        // finds its scheduling state: a thread ready to run but given no core still counts as
        // alive there.
        if (messageThread != nullptr && pthread_getcpuclockid ((pthread_t) messageThread, &cpuClock) == 0)
        {
            hasClock = readCpuTime (lastCpuTime);
            const auto kernelId = ~(cpuClock >> 3);
            statFile = juce::File ("/proc/self/task/" + juce::String (kernelId) + "/stat");
            hasRunState = hasClock && statFile.existsAsFile();
        }
#else
        juce::ignoreUnused (messageThread);
#endif
    }

    /** Whether the thread ran, or was ready to, since the last call; false where nothing tells. */
    bool madeProgress()
    {
#if JUCE_LINUX
        juce::int64 cpuTime = 0;

        if (!hasClock || !readCpuTime (cpuTime))
            return false;

        const auto ran = cpuTime != lastCpuTime;
        lastCpuTime = cpuTime;
        return ran || (hasRunState && isReadyToRun());
#else
        return false;
#endif
    }

private:
#if JUCE_LINUX
    bool readCpuTime (juce::int64& nanoseconds) const
    {
        timespec time{};

        if (clock_gettime (cpuClock, &time) != 0)
            return false;

        nanoseconds = (juce::int64) time.tv_sec * 1000000000 + time.tv_nsec;
        return true;
    }

    bool isReadyToRun() const
    {
        // "tid (name) S ...": the name may hold anything, so the state follows the last ')'.
        const auto stat = statFile.loadFileAsString();
        const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
        return state.isNotEmpty() && state[0] == 'R';
    }

    clockid_t cpuClock{};
    juce::File statFile;
    juce::int64 lastCpuTime = 0;
    bool hasClock = false, hasRunState = false;
#endif
};

/** How long a message thread may sleep through the wait outside our callbacks, never once
    running, before it counts as waiting on something else. */
constexpr int asleepLimitMs = 250;
constexpr int lookEveryMs = 5;
} // namespace

bool MessageThreadHold::hold (int timeoutMs)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (held || messageManager == nullptr || messageManager->isThisTheMessageThread() || messageManager->currentThreadHasLockedMessageManager())
        return true;

    // The framework's lock waits without a limit; a watchdog ends the wait when the message
    // thread will not answer: it ran out of time, or has been asleep all along.
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    MessageThreadProbe probe (messageManager->getCurrentMessageThread());

    std::thread watchdog ([&]
                          {
        using Clock = std::chrono::steady_clock;
        auto waitingSince = Clock::now();
        auto lastAwake = waitingSince;
        std::unique_lock<std::mutex> guard (mutex);

        while (! answered.wait_for (guard, std::chrono::milliseconds (lookEveryMs), [&] { return done; }))
        {
            const auto now = Clock::now();

            if (probe.madeProgress())
                lastAwake = now;

            // Inside a callback of ours it is never given up on, however long it sleeps there
            // waiting for a lock; the limits count from when it was last inside one.
            if (openCount.load() > 0)
            {
                waitingSince = lastAwake = now;
                continue;
            }

            if (now - waitingSince >= std::chrono::milliseconds (timeoutMs) || now - lastAwake >= std::chrono::milliseconds (asleepLimitMs))
            {
                lock.abort();
                return;
            }
        } });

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
