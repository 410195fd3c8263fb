#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

/** A fixed-capacity first-in-first-out queue that any number of threads may push to and pop
    from at once. It never allocates after construction and never waits for another thread,
    so the audio thread can hand work and memory to the worker through it.

    Each cell carries a sequence number that tells producers and consumers whose turn it is
    (the bounded queue design of D. Vyukov). Capacity must be a power of two. */
template<typename ElementType, size_t capacity>
class BoundedQueue
{
public:
    static_assert (capacity >= 2 && (capacity & (capacity - 1)) == 0, "capacity must be a power of two");

    BoundedQueue()
    {
        for (size_t i = 0; i < capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    /** Appends an element; false (and the element untouched) when the queue is full. */
    bool tryPush (ElementType& element)
    {
        auto position = enqueuePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) position;

            if (difference == 0)
            {
                if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.element = std::move (element);
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = enqueuePosition.load (std::memory_order_relaxed);
            }
        }
    }

    bool tryPush (ElementType&& element) { return tryPush (element); }

    /** Takes the oldest element out into 'result'; false when the queue is empty. */
    bool tryPop (ElementType& result)
    {
        auto position = dequeuePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) (position + 1);

            if (difference == 0)
            {
                if (dequeuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    result = std::move (cell.element);
                    cell.element = ElementType();
                    cell.sequence.store (position + mask + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = dequeuePosition.load (std::memory_order_relaxed);
            }
        }
    }

    /** A snapshot: elements being pushed or popped at this moment may or may not be counted. */
    bool isEmpty() const
    {
        return enqueuePosition.load (std::memory_order_acquire) == dequeuePosition.load (std::memory_order_acquire);
    }

private:
    static constexpr size_t mask = capacity - 1;

    struct Cell
    {
        std::atomic<size_t> sequence{0};
        ElementType element{};
    };

    std::array<Cell, capacity> cells;
    alignas (64) std::atomic<size_t> enqueuePosition{0};
    alignas (64) std::atomic<size_t> dequeuePosition{0};
};
