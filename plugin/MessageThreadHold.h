#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

/** Parks the message thread while another thread takes apart what the message thread's timers
    and messages reach. Hosts (JUCE's LV2 client among them) destroy the plug-in on a thread of
    their own while the message thread goes on running timers: with the message thread parked,
    none of them is halfway through a callback, and none starts, until the hold is released.

    A message thread that does not answer is waited for while it works or waits for a core, and
    for as long as it is inside a callback of ours (see Busy), asleep or not. One that sleeps
    through a quarter of a second without ever running, outside our callbacks, is waiting for
    something else (a host may have it join the very thread that destroys us), so it runs nothing
    meanwhile, and the hold gives up rather than stall the host. So does a wait that reaches the
    time limit (a host that never runs its messages). Whether it runs is read from its CPU clock,
    which needs nothing from /proc; where there is no such clock nothing tells, and it counts as
    asleep. */
class MessageThreadHold
{
public:
    MessageThreadHold() = default;
    ~MessageThreadHold() { release(); }

    /** Returns once the message thread is parked, or at once on the message thread itself or
        where there is none; false when it did not answer (see above) within timeoutMs, counted
        from when it was last inside a callback of ours. Take it before any lock: the message
        thread may be waiting for one before it can answer. */
    bool hold (int timeoutMs);

    void release();

    /** Open while a callback of ours runs on the message thread, and around work on another
        thread that holds a lock the framework's callbacks take there on our behalf (the
        parameter state's): the message thread may be asleep inside such a callback, waiting for
        a lock, and would go on in a destroyed instance once it had it. No hold gives up while
        one is open. Counted for the whole process: the callback the message thread is in may be
        another instance's, which ours may run next. */
    class Busy
    {
    public:
        Busy() noexcept { ++openCount; }
        ~Busy() { --openCount; }

        JUCE_DECLARE_NON_COPYABLE (Busy)
    };

private:
    inline static std::atomic<int> openCount{0};

    juce::MessageManager::Lock lock;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadHold)
};
