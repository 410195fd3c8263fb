#pragma once

/** Counts the heap allocations and frees the current thread makes while it exists: the test
    binary replaces the global operator new and delete and the C allocation functions (which
    JUCE's audio buffers and arrays use directly), and counts only on a thread that has a counter. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    int getCount() const;
    int getFreeCount() const;

    /** False in sanitizer builds, whose runtimes own the allocator. */
    static bool isAvailable();
};
