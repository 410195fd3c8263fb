#include "support/AllocationCounter.h"

#include <cstddef>

namespace
{
thread_local bool counting = false;
thread_local int count = 0;
thread_local int freeCount = 0;

void noteAllocation()
{
    if (counting)
        ++count;
}
} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// The executable's definitions take the place of the C library's for every library loaded with it.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        noteAllocation();
        return __libc_realloc (pointer, size);
    }

    void free (void* pointer)
    {
        if (counting && pointer != nullptr)
            ++freeCount;

        __libc_free (pointer);
    }
}

bool ScopedAllocationCounter::isAvailable() { return true; }

#else

bool ScopedAllocationCounter::isAvailable()
{
    return false;
}

#endif

ScopedAllocationCounter::ScopedAllocationCounter()
{
    count = 0;
    freeCount = 0;
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = false;
}

int ScopedAllocationCounter::getCount() const
{
    return count;
}

int ScopedAllocationCounter::getFreeCount() const
{
    return freeCount;
}
