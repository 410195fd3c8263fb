// Preloaded into Ardour 7.3 by the DAW tests: watches, or bounds, the AVX-512 buffer routines
// Ardour uses on processors that have AVX-512.
//
// Ardour 7.3's AVX-512 routines step through the part of a buffer before its 64-byte boundary 8 or
// 4 samples at a time without checking how many samples are left, so where the destination and
// the source sit at different offsets from that boundary they write up to 7 samples past the end
// of the destination. The export mixes each channel's port data into a 1024-sample buffer of its
// own with one of them: in about half of all exports, with or without a plug-in in the session,
// the two buffers sit so that 4 samples land on the heap block after it. Later versions of Ardour
// check the count (Ardour 8.5, "Fix potential memory corruption in AVX512f DSP"); Debian's 7.3
// does not. Whether the damage crashes the process depends on which of Ardour's blocks happens to
// follow the buffer, and anything that allocates in the process, a plug-in included, changes that.
//
// QUILLMOSS_DSP_PROBE=watch lets Ardour's routines run and reports each call that writes past its
// buffer; =bound (the default) does the same work in loops that stay within the samples asked
// for, which is what the fixed routines do, and reports the calls that would have. Each report is
// a line on standard error; the process's last line from the probe counts them.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace
{
const bool bounded = []
{
    const auto* mode = std::getenv ("QUILLMOSS_DSP_PROBE");
    return mode == nullptr || std::strcmp (mode, "watch") != 0;
}();

std::atomic<long> overruns{0};
std::atomic<long> reported{0};

/** How many samples past `frames` Ardour 7.3's routine writes for these addresses: its steps
    before the 64-byte boundary, as it takes them. A routine with one buffer passes no source. */
long samplesWrittenPast (uintptr_t destination, const uintptr_t* source, int32_t frames)
{
    const auto end = destination + 4 * (uintptr_t) (frames > 0 ? frames : 0);
    auto sourceAt = source != nullptr ? *source : 0;
    auto alignedTo = [&] (uintptr_t bytes) { return destination % bytes == 0 && (source == nullptr || sourceAt % bytes == 0); };
    auto furthest = destination;

    while (frames > 0 && !alignedTo (64))
    {
        const int step = alignedTo (32) ? 8 : (alignedTo (16) ? 4 : 1);
        destination += 4 * (uintptr_t) step;
        sourceAt += 4 * (uintptr_t) step;
        frames -= step;
        furthest = destination > furthest ? destination : furthest;
    }

    return furthest > end ? (long) ((furthest - end) / 4) : 0;
}

void check (const char* routine, const float* destination, const float* source, uint32_t frames)
{
    const auto sourceAddress = (uintptr_t) source;
    const auto past = samplesWrittenPast ((uintptr_t) destination, source != nullptr ? &sourceAddress : nullptr, (int32_t) frames);

    if (past == 0)
        return;

    ++overruns;

    // The same call repeats every cycle of an export: the first few show where, the count how often.
    if (reported++ < 8)
        std::fprintf (stderr, "ARDOUR-DSP-OVERRUN %s: %u samples, %ld written past the end (destination at %u, source at %u past 64 bytes)%s\n",
                      routine, frames, past, (unsigned) ((uintptr_t) destination % 64), (unsigned) (sourceAddress % 64),
                      bounded ? ", kept within" : "");
}

template <typename Function>
Function ardours (const char* symbol)
{
    static_assert (sizeof (Function) == sizeof (void*));
    void* found = dlsym (RTLD_NEXT, symbol);

    if (found == nullptr)
    {
        std::fprintf (stderr, "ARDOUR-DSP-PROBE: Ardour has no %s\n", symbol);
        std::abort();
    }

    Function function;
    std::memcpy (&function, &found, sizeof (function));
    return function;
}

__attribute__ ((destructor)) void reportCount()
{
    std::fprintf (stderr, "ARDOUR-DSP-PROBE %s: %ld calls wrote past their buffer\n", bounded ? "bound" : "watch", overruns.load());
}
} // namespace

// Ardour declares these with C++ linkage; the probe takes their place through the dynamic linker.

float x86_avx512f_compute_peak (const float* source, uint32_t frames, float current)
{
    if (!bounded)
        {
        static const auto ardour = ardours<float (*) (const float*, uint32_t, float)> ("_Z24x86_avx512f_compute_peakPKfjf");
        return ardour (source, frames, current);
    }

    for (uint32_t i = 0; i < frames; ++i)
        current = source[i] > current ? source[i] : (-source[i] > current ? -source[i] : current);

    return current;
}

void x86_avx512f_find_peaks (const float* source, uint32_t frames, float* minimum, float* maximum)
{
    if (!bounded)
        {
        static const auto ardour = ardours<void (*) (const float*, uint32_t, float*, float*)> ("_Z22x86_avx512f_find_peaksPKfjPfS1_");
        return ardour (source, frames, minimum, maximum);
    }

    for (uint32_t i = 0; i < frames; ++i)
    {
        *minimum = source[i] < *minimum ? source[i] : *minimum;
        *maximum = source[i] > *maximum ? source[i] : *maximum;
    }
}

void x86_avx512f_apply_gain_to_buffer (float* buffer, uint32_t frames, float gain)
{
    check ("apply_gain_to_buffer", buffer, nullptr, frames);

    if (!bounded)
        {
        static const auto ardour = ardours<void (*) (float*, uint32_t, float)> ("_Z32x86_avx512f_apply_gain_to_bufferPfjf");
        return ardour (buffer, frames, gain);
    }

    for (uint32_t i = 0; i < frames; ++i)
        buffer[i] *= gain;
}

void x86_avx512f_mix_buffers_with_gain (float* destination, const float* source, uint32_t frames, float gain)
{
    check ("mix_buffers_with_gain", destination, source, frames);

    if (!bounded)
        {
        static const auto ardour = ardours<void (*) (float*, const float*, uint32_t, float)> ("_Z33x86_avx512f_mix_buffers_with_gainPfPKfjf");
        return ardour (destination, source, frames, gain);
    }

    for (uint32_t i = 0; i < frames; ++i)
        destination[i] += gain * source[i];
}

void x86_avx512f_mix_buffers_no_gain (float* destination, const float* source, uint32_t frames)
{
    check ("mix_buffers_no_gain", destination, source, frames);

    if (!bounded)
        {
        static const auto ardour = ardours<void (*) (float*, const float*, uint32_t)> ("_Z31x86_avx512f_mix_buffers_no_gainPfPKfj");
        return ardour (destination, source, frames);
    }

    for (uint32_t i = 0; i < frames; ++i)
        destination[i] += source[i];
}

void x86_avx512f_copy_vector (float* destination, const float* source, uint32_t frames)
{
    check ("copy_vector", destination, source, frames);

    if (!bounded)
        {
        static const auto ardour = ardours<void (*) (float*, const float*, uint32_t)> ("_Z23x86_avx512f_copy_vectorPfPKfj");
        return ardour (destination, source, frames);
    }

    std::memmove (destination, source, frames * sizeof (float));
}
