#pragma once

/** Lets a test see that another thread has come to wait, as a lock or an event makes it wait,
    before the test lets go of what it waits for. Threads are named by the kernel's id. */
namespace ThreadWaits
{
/** The kernel's id of the calling thread. */
int currentThreadId();

/** Whether the thread sleeps in a futex wait: on a lock or an event another thread holds. */
bool isWaiting (int kernelThreadId);
} // namespace ThreadWaits
