#pragma once

#include <cmath>
#include <limits>

namespace squares
{
/** Four sums side by side, so that it goes at the pace of reading the samples rather than of one
    addition after another. With onlyFinite, a square that is not a finite number adds nothing:
    the comparison fails for one that is not a number as it does for an infinite one. */
template <bool onlyFinite>
inline double sum (const float* samples, int length) noexcept
{
    const auto counted = [] (float square) noexcept
    {
        if constexpr (onlyFinite)
            return square <= std::numeric_limits<float>::max() ? square : 0.0f;
        else
            return square;
    };

    double sums[4]{};
    int i = 0;

    for (; i + 4 <= length; i += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += counted (samples[i + k] * samples[i + k]);

    for (; i < length; ++i)
        sums[0] += counted (samples[i] * samples[i]);

    return sums[0] + sums[1] + sums[2] + sums[3];
}
} // namespace squares

/** The sum of a stretch's squares, each squared in single precision and summed in double precision:
    how every level of the engine is measured. */
inline double sumOfSquares (const float* samples, int length) noexcept
{
    return squares::sum<false> (samples, length);
}

/** The same sum with every square that is not a finite number left out: a sample that is not a
    number, infinite, or so large that its square is, counts as nothing. A level kept as a running
    sum stays a sum of the samples it holds that way, where one bad square would leave it not a
    number for good (infinity less infinity). Finite squares summed in double precision never
    overflow, so a sum that is no finite number had such a square in it: only then is the stretch
    summed again, square by square, which keeps the usual sum at its full pace. */
inline double sumOfFiniteSquares (const float* samples, int length) noexcept
{
    const auto sum = sumOfSquares (samples, length);
    return std::isfinite (sum) ? sum : squares::sum<true> (samples, length);
}

/** Whether a sample's square is a finite number: what the sum above counts. */
inline bool hasFiniteSquare (float sample) noexcept
{
    return sample * sample <= std::numeric_limits<float>::max();
}
