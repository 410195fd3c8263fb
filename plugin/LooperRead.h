#pragma once

#include "plugin/Looper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

/** A looper's read of every channel at once, mixed into the wet signal with its gain ramp. It gives
    bit for bit what each channel's LooperInterpolator::process followed by the gain mix gives, but
    walks the read head once for all channels and then reads each channel in a loop without
    branches: the head's walk (the positions, the pushes into the history, the speed from the
    smoother) is the same for every channel, only the samples differ. */
class LooperRead
{
public:
    /** Outputs handled per pass, and input samples a pass may push. A pass stops early rather than
        overrun the stream; reads faster than maximumSpeed take the plain per-channel path. */
    static constexpr int chunkLength = 256;
    static constexpr double maximumSpeed = 16.0;
    static constexpr int streamCapacity = chunkLength * 4 + 2 * (int) maximumSpeed;

    /** One channel of the read: its input at the head, its interpolator, and where it mixes. */
    struct Channel
    {
        const float* input = nullptr;
        LooperInterpolator* interpolator = nullptr;
        float* wet = nullptr;
    };

    /** Whether the read at these speeds can take the shared walk. */
    static bool canRead (double speedRatio, const RatioSmoother& smoother, bool useSmoother) noexcept
    {
        if (!useSmoother)
            return std::abs (speedRatio) <= maximumSpeed;

        return std::abs (smoother.currentValue) <= maximumSpeed && std::abs (smoother.target) <= maximumSpeed;
    }

    /** Reads numOutputSamples from every channel (all interpolators in the same state but for their
        history samples), adds sample i times (gainStart + i x gainIncrement) to each channel's wet
        signal, and returns the head's movement as LooperInterpolator::process does. The smoother
        is advanced once, as the first channel's would be. */
    int readAndMix (Channel* channels, int numChannels, double speedRatio, RatioSmoother& smoother, bool useSmoother, bool reverse,
                    int numOutputSamples, int numInputSamplesAvailable, float gainStart, float gainIncrement) noexcept
    {
        const int direction = reverse ? -1 : 1;
        auto& lead = *channels[0].interpolator;
        auto pos = lead.subSamplePos;
        auto parity = lead.indexBuffer;
        auto available = std::max (0, numInputSamplesAvailable);
        int consumed = 0;

        for (int done = 0; done < numOutputSamples;)
        {
            const auto length = std::min (chunkLength, numOutputSamples - done);
            const auto pass = useSmoother ? walk<true> (pos, speedRatio, smoother, length) : walk<false> (pos, speedRatio, smoother, length);
            const auto fromInput = std::min (pass.pushes, available);

            for (int c = 0; c < numChannels; ++c)
            {
                auto& interpolator = *channels[c].interpolator;
                stream[0] = interpolator.lastInputSamples[parity];
                stream[1] = interpolator.lastInputSamples[parity ^ 1];

                const auto* input = channels[c].input + direction * consumed;

                if (direction > 0)
                    std::memcpy (stream.data() + 2, input, sizeof (float) * (size_t) fromInput);
                else
                    for (int k = 0; k < fromInput; ++k)
                        stream[(size_t) (2 + k)] = input[-k];

                std::fill (stream.begin() + 2 + fromInput, stream.begin() + 2 + pass.pushes, 0.0f);
                mix (channels[c].wet + done, done, pass.outputs, gainStart, gainIncrement);

                const auto newParity = (parity + pass.pushes) & 1;
                interpolator.lastInputSamples[newParity] = stream[(size_t) pass.pushes];
                interpolator.lastInputSamples[newParity ^ 1] = stream[(size_t) pass.pushes + 1];
            }

            parity = (parity + pass.pushes) & 1;
            consumed += fromInput;
            available -= fromInput;
            done += pass.outputs;
        }

        for (int c = 0; c < numChannels; ++c)
        {
            channels[c].interpolator->subSamplePos = pos;
            channels[c].interpolator->indexBuffer = parity;
        }

        return direction * consumed;
    }

private:
    struct Pass
    {
        int outputs = 0;
        int pushes = 0;
    };

    /** The head's walk for up to length outputs: for each, the stream index of its older sample
        and the fraction toward the newer one, in the interpolator's own arithmetic. */
    template<bool useSmoother>
    Pass walk (double& pos, double speedRatio, RatioSmoother& smoother, int length) noexcept
    {
        Pass pass;

        while (pass.outputs < length && pass.pushes <= streamCapacity - 2 * (int) maximumSpeed)
        {
            while (pos >= 1.0)
            {
                ++pass.pushes;
                pos -= 1.0;
            }

            index[(size_t) pass.outputs] = pass.pushes;
            fraction[(size_t) pass.outputs] = (float) pos;
            ++pass.outputs;

            if constexpr (useSmoother)
                pos += smoother.getNextValue();
            else
                pos += speedRatio;
        }

        return pass;
    }

    void mix (float* wet, int first, int count, float gainStart, float gainIncrement) const noexcept
    {
        for (int j = 0; j < count; ++j)
        {
            const auto f = fraction[(size_t) j];
            const auto at = (size_t) index[(size_t) j];
            const auto sample = (1.0f - f) * stream[at] + f * stream[at + 1];
            wet[j] += sample * (gainStart + (float) (first + j) * gainIncrement);
        }
    }

    std::array<int, chunkLength> index{};
    std::array<float, chunkLength> fraction{};
    std::array<float, streamCapacity + 2> stream{};
};
