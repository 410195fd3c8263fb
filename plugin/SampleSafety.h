#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

/** What a sample may be once it is in a layer, and the checks that keep one bad sample of the
    host's (an effect before us glitching once, a damaged file or session) from ruining a layer or
    the effects for good. */
namespace SampleSafety
{
/** The most a layer sample may be: +60 dBFS, a thousand times full scale. No audio a host mixes
    comes near it, so a sample beyond it is damage (a blow-up upstream, a damaged file or
    session), not audio, and nothing a user can hear is ever touched; a layer saved clean
    restores exactly; yet every product the engine forms from layer samples stays many orders of
    magnitude from overflowing (single-precision squares for the levels, seven loopers summed,
    the reverb's feedback, overdubs summed onto their source). */
constexpr float largestSample = 1000.0f;

/** A sample as it comes into a layer from outside (the host's input, a restored session, a
    decoded file): one beyond largestSample, or no finite number at all, is damage and becomes
    silence. Limited to the bound instead, it would stay in the layer as a click at +60 dBFS that
    every pass plays. */
inline float clean (float sample) noexcept
{
    // Not a number fails the comparison too.
    return std::abs (sample) <= largestSample ? sample : 0.0f;
}

/** A sample the engine made itself from samples within largestSample (an overdub summed onto its
    source, the recording's make-up gain, an interpolation overshooting between loud samples):
    what lies beyond the bound is the engine's own arithmetic on audio, not damage, so it is
    limited to the bound rather than silenced. Such samples only ever make finite numbers; should
    one not be, it is silence. */
inline float limit (float sample) noexcept
{
    if (!(std::abs (sample) <= std::numeric_limits<float>::max()))
        return 0.0f;

    return std::clamp (sample, -largestSample, largestSample);
}

/** Whether any sample's magnitude is above bound, not a number's included. The magnitudes are
    compared as the integers their bits are, which grow with them (infinity's and not a number's
    above every finite one's): the bound less a larger one is negative, and a vector unit
    subtracts several at a time, where comparing floats so that not a number counts takes
    several selects per sample. */
inline bool anyAbove (const float* samples, int length, float bound) noexcept
{
    std::int32_t boundBits;
    std::memcpy (&boundBits, &bound, sizeof (boundBits));
    std::int32_t signs = 0;

    for (int i = 0; i < length; ++i)
    {
        std::int32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        signs |= boundBits - (bits & 0x7fffffff);
    }

    return signs < 0;
}

/** Cleans samples in place. Nearly every stretch needs nothing, and is only read. */
inline void clean (float* samples, int length) noexcept
{
    if (anyAbove (samples, length, largestSample))
        for (int i = 0; i < length; ++i)
            samples[i] = clean (samples[i]);
}

/** Limits samples in place; as with cleaning, a stretch within the bound is only read. */
inline void limit (float* samples, int length) noexcept
{
    if (anyAbove (samples, length, largestSample))
        for (int i = 0; i < length; ++i)
            samples[i] = limit (samples[i]);
}

/** Copies samples, cleaning them; the two stretches must not overlap. */
inline void copyClean (float* destination, const float* source, int length) noexcept
{
    std::memcpy (destination, source, sizeof (float) * (size_t) std::max (0, length));
    clean (destination, length);
}

/** Whether every sample is a finite number. */
inline bool allFinite (const float* samples, int length) noexcept
{
    return !anyAbove (samples, length, std::numeric_limits<float>::max());
}
} // namespace SampleSafety
