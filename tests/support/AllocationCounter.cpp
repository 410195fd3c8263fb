/*
 * Puts counting wrappers in front of glibc's allocator for the whole process. Each wrapper notes
 * the call in thread-local counters and passes it to a __libc_ function; the notes have an effect
 * only while a ScopedAllocationCounter has switched counting on for that thread. Its constructor
 * clears the counts and its destructor stops the counting. With the address or thread sanitizer
 * the wrappers are left out and the counts stay zero, so a test should ask isAvailable() first.
 */
#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLMOSS_COUNT_ALLOCATIONS 0
#else
#define QUILLMOSS_COUNT_ALLOCATIONS 1
#endif

namespace
{
// Constant initial values matter here: these are read inside malloc, where an initialiser that
// allocates would recurse.
thread_local bool counting = false;
thread_local int count = 0;
thread_local int freeCount = 0;

inline void noteAllocation()
{
    if (counting)
        ++count;
}

inline void noteFree (void* pointer)
{
    // Freeing null does nothing, so it is not counted.
    if (counting && pointer != nullptr)
        ++freeCount;
}
} // namespace

ScopedAllocationCounter::ScopedAllocationCounter()
{
    // Use one counter per thread at a time: a nested one would clear the outer counts, and its end
    // would stop the outer counting.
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

bool ScopedAllocationCounter::isAvailable()
{
    return QUILLMOSS_COUNT_ALLOCATIONS != 0;
}

#if QUILLMOSS_COUNT_ALLOCATIONS

// The executable's definitions take the place of the C library's for every library loaded with it.
extern "C"
{
    // glibc's own entry points. Calling malloc from the malloc below would recurse without end.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t number, size_t size)
    {
        noteAllocation();
        return __libc_calloc (number, size);
    }

    // Counts as one allocation and no free, even when the block moves.
    void* realloc (void* pointer, size_t size)
    {
        noteAllocation();
        return __libc_realloc (pointer, size);
    }

    void free (void* pointer)
    {
        noteFree (pointer);
        __libc_free (pointer);
    }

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

        // The alignment must be a multiple of the pointer size and a power of two: 24 is a
        // multiple of 8, but 24 & 23 is 16, so it is refused. Errors are returned as codes and
        // leave *result untouched.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* pointer = __libc_memalign (alignment, size);

        if (pointer == nullptr)
            return ENOMEM;

        *result = pointer;
        return 0;
    }
}

namespace
{
void* allocate (std::size_t size)
{
    noteAllocation();

    // operator new must return a non-null pointer even for size zero, hence the one byte. Going
    // straight to __libc_malloc bypasses the counting malloc above.
    if (auto* pointer = __libc_malloc (size == 0 ? 1 : size))
        return pointer;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();

    if (auto* pointer = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return pointer;

    throw std::bad_alloc();
}
} // namespace

// The global allocation functions, so that operator new is counted once, on its own.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

// The nothrow forms report failure as null instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}

// The delete forms all go through the counting free above, so a delete is noted once, there.
// Memory from __libc_memalign is released the same way, which lets the aligned forms ignore their
// alignment.
void operator delete (void* pointer) noexcept { free (pointer); }
void operator delete[] (void* pointer) noexcept { free (pointer); }
void operator delete (void* pointer, std::size_t) noexcept { free (pointer); }
void operator delete[] (void* pointer, std::size_t) noexcept { free (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept { free (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept { free (pointer); }
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept { free (pointer); }
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept { free (pointer); }

#endif
