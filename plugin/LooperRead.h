#pragma once

#include "plugin/Looper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

/** A looper's read of every channel at once, mixed into the wet signal with its gain ramp. It gives
    bit for bit what each channel's LooperInterpolator::process followed by the gain mix gives, but
    walks the read head once for all channels and mixes both in the same step, without branches:
    the head's walk (the positions, the pushes into the history, the speed from the smoother) is
    the same for every channel, only the samples differ. */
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

    /** Whether a read at these speeds, from this position between samples, can take the shared
        walk: the head must move forwards (the plain read also takes a head that stands still or
        moves back) and not faster than the stream can hold. */
    static bool canRead (double speedRatio, const RatioSmoother& smoother, bool useSmoother, double subSamplePos) noexcept
    {
        const auto fits = [] (double speed)
        { return speed >= 0.0 && speed <= maximumSpeed; };

        if (subSamplePos <= -1.0)
            return false;

        if (!useSmoother)
            return fits (speedRatio);

        return fits (smoother.currentValue) && fits (smoother.target);
    }

    /** Reads numOutputSamples from every channel (one or two; all interpolators in the same state
        but for their history samples), adds sample i times (gainStart + i x gainIncrement) to each
        channel's wet signal, and returns the head's movement as LooperInterpolator::process does.
        The smoother is advanced once, as the first channel's would be. */
    int readAndMix (Channel* channels, int numChannels, double speedRatio, RatioSmoother& smoother, bool useSmoother, bool reverse,
                    int numOutputSamples, int numInputSamplesAvailable, float gainStart, float gainIncrement) noexcept
    {
        jassert (numChannels == 1 || numChannels == 2);
        const int direction = reverse ? -1 : 1;
        auto& lead = *channels[0].interpolator;
        auto pos = lead.subSamplePos;
        auto parity = lead.indexBuffer;
        auto available = std::max (0, numInputSamplesAvailable);
        int consumed = 0;

        // No step of this read moves the head by this many samples or more (a smoother's last
        // rounding included), so a pass can be sized before it walks instead of checking the
        // stream's room at every output.
        const auto speedBound = useSmoother ? std::max (smoother.currentValue, smoother.target) : speedRatio;
        const auto pushesPerOutput = (int) std::ceil (speedBound) + 1;

        for (int done = 0; done < numOutputSamples;)
        {
            // The first output pushes the samples the head is already past, each later one fewer
            // than pushesPerOutput; the stream holds every sample the pass can reach, zeros where
            // the input has run out.
            const auto alreadyPast = std::max (0, (int) pos);
            const auto room = streamCapacity - alreadyPast - pushesPerOutput;
            const auto outputs = std::max (1, std::min (numOutputSamples - done, std::min (chunkLength, room / pushesPerOutput)));
            const auto reach = alreadyPast + (outputs - 1) * pushesPerOutput;
            const auto filled = std::min (reach, available);

            for (int c = 0; c < numChannels; ++c)
                fillStream (streams[(size_t) c], *channels[c].interpolator, parity, channels[c].input + direction * consumed, direction, filled, reach);

            Walk walk{pos, done, gainStart, gainIncrement};

            if (numChannels == 2)
                useSmoother ? mix<true, 2> (walk, channels, smoother, speedRatio, outputs) : mix<false, 2> (walk, channels, smoother, speedRatio, outputs);
            else
                useSmoother ? mix<true, 1> (walk, channels, smoother, speedRatio, outputs) : mix<false, 1> (walk, channels, smoother, speedRatio, outputs);

            const auto pushes = walk.pushes;
            const auto newParity = (parity + pushes) & 1;

            for (int c = 0; c < numChannels; ++c)
            {
                auto& interpolator = *channels[c].interpolator;
                interpolator.lastInputSamples[newParity] = streams[(size_t) c][(size_t) pushes];
                interpolator.lastInputSamples[newParity ^ 1] = streams[(size_t) c][(size_t) pushes + 1];
            }

            const auto fromInput = std::min (pushes, available);
            pos = walk.pos;
            parity = newParity;
            consumed += fromInput;
            available -= fromInput;
            done += outputs;
        }

        for (int c = 0; c < numChannels; ++c)
        {
            channels[c].interpolator->subSamplePos = pos;
            channels[c].interpolator->indexBuffer = parity;
        }

        return direction * consumed;
    }

private:
    using Stream = std::array<float, streamCapacity + 2>;

    struct Walk
    {
        double pos;
        int first;
        float gainStart, gainIncrement;
        int pushes = 0;
    };

    /** The interpolator's two history samples, then filled input samples in the reading
        direction, then zeros up to reach. */
    static void fillStream (Stream& stream, const LooperInterpolator& interpolator, int parity, const float* input, int direction, int filled, int reach) noexcept
    {
        stream[0] = interpolator.lastInputSamples[parity];
        stream[1] = interpolator.lastInputSamples[parity ^ 1];

        if (direction > 0)
            std::memcpy (stream.data() + 2, input, sizeof (float) * (size_t) filled);
        else
            for (int k = 0; k < filled; ++k)
                stream[(size_t) (2 + k)] = input[-k];

        std::fill (stream.begin() + 2 + filled, stream.begin() + 2 + reach, 0.0f);
    }

    /** The head's walk and the mix in one loop, in the interpolator's own arithmetic: subtracting
        the whole samples passed at once is exact, as each single one was. */
    template<bool useSmoother, int numChannels>
    void mix (Walk& walk, Channel* channels, RatioSmoother& smoother, double speedRatio, int outputs) noexcept
    {
        // Everything the loop reads but does not change is taken out of it first: the wet signal
        // it writes is floats, as the gains are, so the compiler would read them again every step.
        auto pos = walk.pos;
        auto pushes = walk.pushes;
        const auto* left = streams[0].data();
        const auto* right = streams[1].data();
        auto* leftWet = channels[0].wet + walk.first;
        auto* rightWet = channels[numChannels - 1].wet + walk.first;
        const auto gainStart = walk.gainStart;
        const auto gainIncrement = walk.gainIncrement;

        // The output's index counted in floats is exact, as converting it each time was: no
        // block comes near 2^24 samples.
        auto index = (float) walk.first;

        for (int j = 0; j < outputs; ++j)
        {
            // Sample by sample rather than all whole samples at once through a conversion to int
            // and back: the branch is foreseen, and the head's position, which every step waits
            // on, waits on a subtraction only.
            while (pos >= 1.0)
            {
                ++pushes;
                pos -= 1.0;
            }

            const auto f = (float) pos;
            const auto g = 1.0f - f;
            const auto at = (size_t) pushes;
            const auto gain = gainStart + index * gainIncrement;
            index += 1.0f;
            leftWet[j] += (g * left[at] + f * left[at + 1]) * gain;

            if constexpr (numChannels == 2)
                rightWet[j] += (g * right[at] + f * right[at + 1]) * gain;

            if constexpr (useSmoother)
                pos += smoother.getNextValue();
            else
                pos += speedRatio;
        }

        walk.pos = pos;
        walk.pushes = pushes;
    }

    std::array<Stream, 2> streams{};
};
