#pragma once

#include <juce_events/juce_events.h>

/** Parks the message thread while another thread takes apart what the message thread's timers
    and messages reach. Hosts (JUCE's LV2 client among them) destroy the plug-in on a thread of
    their own while the message thread goes on running timers: with the message thread parked,
    none of them is halfway through a callback, and none starts, until the hold is released.

    A message thread that does not answer within the time limit is not handling messages at all
    (a host that never runs them), so nothing of it can be running: the hold then gives up rather
    than wait for ever. */
class MessageThreadHold
{
public:
    MessageThreadHold() = default;
    ~MessageThreadHold() { release(); }

    /** Returns once the message thread is parked, or at once on the message thread itself or
        where there is none; false when it did not answer within timeoutMs. Take it before any
        lock: the message thread may be waiting for one before it can answer. */
    bool hold (int timeoutMs);

    void release();

private:
    juce::MessageManager::Lock lock;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadHold)
};
