#include "support/ThreadWaits.h"

#include <juce_core/juce_core.h>

#include <sys/syscall.h>
#include <unistd.h>

int ThreadWaits::currentThreadId()
{
    return (int) ::syscall (SYS_gettid);
}

bool ThreadWaits::isWaiting (int kernelThreadId)
{
    // The kernel gives a blocked thread's system call number first, "running" for one that runs.
    const auto call = juce::File ("/proc/self/task/" + juce::String (kernelThreadId) + "/syscall").loadFileAsString();
    return call.isNotEmpty() && juce::CharacterFunctions::isDigit (call[0]) && call.getIntValue() == SYS_futex;
}
