#pragma once

#include <cstddef>

/** Counts heap allocations made by one thread while it is armed. The test binary replaces the
    global allocation functions, so every operator new (and malloc through them) is seen; other
    threads and unarmed stretches are not counted. */
namespace AllocationCounter
{
void arm();
void disarm();
bool isArmed();

/** Allocations counted since the last reset. */
long count();
void reset();

/** False in builds (the thread sanitizer's) where only operator new is counted. */
bool seesCAllocations();

/** Arms the calling thread for the lifetime of the object. */
struct ScopedArm
{
    ScopedArm() { arm(); }
    ~ScopedArm() { disarm(); }
};
} // namespace AllocationCounter
