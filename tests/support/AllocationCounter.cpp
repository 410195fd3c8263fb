#include "support/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// JUCE's audio buffers and arrays take their memory straight from malloc, so besides the global
// operator new the C allocation functions are replaced too. The thread sanitizer intercepts
// those itself; under it only operator new is counted and the allocation tests skip.
#if defined(__SANITIZE_THREAD__)
#define QUILLMOSS_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLMOSS_COUNT_MALLOC 0
#endif
#endif
#ifndef QUILLMOSS_COUNT_MALLOC
#define QUILLMOSS_COUNT_MALLOC 1
#endif

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
thread_local bool armedOnThisThread = false;
std::atomic<long> allocations{0};

inline void noteAllocation()
{
    if (armedOnThisThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size)
{
    noteAllocation();

#if QUILLMOSS_COUNT_MALLOC
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
#else
    if (auto* p = std::malloc (size == 0 ? 1 : size))
#endif
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();

#if QUILLMOSS_COUNT_MALLOC
    if (auto* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
#else
    const auto align = static_cast<std::size_t> (alignment);
    if (auto* p = std::aligned_alloc (align, (size + align - 1) / align * align + (size == 0 ? align : 0)))
#endif
        return p;

    throw std::bad_alloc();
}

void release (void* p)
{
#if QUILLMOSS_COUNT_MALLOC
    __libc_free (p);
#else
    std::free (p);
#endif
}
} // namespace

namespace AllocationCounter
{
void arm() { armedOnThisThread = true; }
void disarm() { armedOnThisThread = false; }
bool isArmed() { return armedOnThisThread; }
long count() { return allocations.load(); }
void reset() { allocations = 0; }

bool seesCAllocations() { return QUILLMOSS_COUNT_MALLOC != 0; }
} // namespace AllocationCounter

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

#if QUILLMOSS_COUNT_MALLOC
extern "C"
{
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

    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void free (void* p) { __libc_free (p); }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();

        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }
}
#endif
