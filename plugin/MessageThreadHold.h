#pragma once

#include <juce_events/juce_events.h>

/** Parks the message thread while another thread takes apart what the message thread's timers
    and messages reach. Hosts (JUCE's LV2 client among them) destroy the plug-in on a thread of
    their own while the message thread goes on running timers: with the message thread parked,
    none of them is halfway through a callback, and none starts, until the hold is released.

    A message thread that does not answer is waited for while it works or waits for a core: it
    may be inside one of those callbacks. One that sleeps through a quarter of a second without
    ever running is waiting for something else (a host may have it join the very thread that
    destroys us), so it runs nothing meanwhile, and the hold gives up rather than stall the host.
    So does a wait that reaches the time limit (a host that never runs its messages). */
class MessageThreadHold
{
public:
    MessageThreadHold() = default;
    ~MessageThreadHold() { release(); }

    /** Returns once the message thread is parked, or at once on the message thread itself or
        where there is none; false when it did not answer (see above) within timeoutMs. Take it before any
        lock: the message thread may be waiting for one before it can answer. */
    bool hold (int timeoutMs);

    void release();

private:
    juce::MessageManager::Lock lock;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadHold)
};
