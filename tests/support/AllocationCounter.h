#pragma once

/** Counts the heap allocations the current thread makes while it exists (malloc, calloc, realloc
    and everything built on them, operator new included). */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    int getCount() const;

    /** False in sanitizer builds, whose runtimes own the allocator. */
    static bool isAvailable();
};
