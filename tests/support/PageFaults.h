#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

/** What memory a stretch of work touches, seen through the system's page faults. */
namespace PageFaults
{
/** The minor page faults the calling thread has taken so far. */
inline long ofThisThread()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** Gives the whole pages of a stretch of an audio buffer back to the system, which hands them out
    again as zeros at their next touch: from then on every page of it that any code writes or
    reads shows as a page fault of that code's thread. The stretch's samples become zeros. */
inline void handBack (const juce::AudioBuffer<float>& audio, int start, int length)
{
    const auto pageSize = (uintptr_t) sysconf (_SC_PAGESIZE);

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto first = (uintptr_t) audio.getReadPointer (c, start);
        const auto begin = (first + pageSize - 1) & ~(pageSize - 1);
        const auto end = (first + (uintptr_t) length * sizeof (float)) & ~(pageSize - 1);

        if (end > begin)
            madvise (reinterpret_cast<void*> (begin), end - begin, MADV_DONTNEED);
    }
}
} // namespace PageFaults
