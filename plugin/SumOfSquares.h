#pragma once

/** The sum of a stretch's squares, each squared in single precision and summed in double precision:
    how every level of the engine is measured. Four sums side by side, so that it goes at the pace
    of reading the samples rather than of one addition after another. */
inline double sumOfSquares (const float* samples, int length) noexcept
{
    double sums[4]{};
    int i = 0;

    for (; i + 4 <= length; i += 4)
        for (int k = 0; k < 4; ++k)
        {
            const float square = samples[i + k] * samples[i + k];
            sums[k] += square;
        }

    for (; i < length; ++i)
    {
        const float square = samples[i] * samples[i];
        sums[0] += square;
    }

    return sums[0] + sums[1] + sums[2] + sums[3];
}
