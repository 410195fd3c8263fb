#pragma once

#include <juce_core/juce_core.h>

/** Polls a condition that another thread or process makes true; false when it does not
    hold within the time limit. The limit only decides how long a failing test takes: a busy
    machine may keep the other thread waiting for seconds. */
template<typename Condition>
bool waitUntil (Condition&& condition, int timeoutMs = 30000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}
