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
    comes near it, so nothing a user can hear is ever limited, and a layer saved clean restores
    exactly; yet every product the engine forms from layer samples stays many orders of
    magnitude from overflowing (single-precision squares for the levels, seven loopers summed,
    the reverb's feedback, overdubs summed onto their source). */
constexpr float largestSample = 1000.0f;

/** A sample as a layer may hold it: one that is no finite number becomes silence, a finite one
    beyond largestSample is limited to it. */
inline float clean (float sample) noexcept
{
    // Not a number fails the comparison too.
    if (!(std::abs (sample) <= std::numeric_limits<float>::max()))
        return 0.0f;

    return std::clamp (sample, -largestSample, largestSample);
}

/** Whether any sample's magnitude is above limit, not a number's included. The magnitudes are
    compared as the integers their bits are, which grow with them (infinity's and not a number's
    above every finite one's): the limit less a larger one is negative, and a vector unit
    subtracts several at a time, where comparing floats so that not a number counts takes
    several selects per sample. */
inline bool anyAbove (const float* samples, int length, float limit) noexcept
{
    std::int32_t limitBits;
    std::memcpy (&limitBits, &limit, sizeof (limitBits));
    std::int32_t signs = 0;

    for (int i = 0; i < length; ++i)
    {
        std::int32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        signs |= limitBits - (bits & 0x7fffffff);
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
