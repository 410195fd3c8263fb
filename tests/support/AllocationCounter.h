#pragma once

/** Counts the heap allocations and frees the current thread makes while it exists (malloc,
    calloc, realloc, free and everything built on them, operator new and delete included). */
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
