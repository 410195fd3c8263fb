#pragma once

#include <cstddef>

/** Counts the heap allocations and frees made on the calling thread while an instance is alive.
    The test binary replaces the global operator new and delete to make this possible. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    size_t getAllocations() const;
    size_t getDeallocations() const;

private:
    size_t allocationsAtStart, deallocationsAtStart;
    bool wasCounting;
};
