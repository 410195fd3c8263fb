#pragma once

#include "plugin/PublicSmoothedValue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <limits>

namespace Interpolators
{
/** Straight-line interpolation between the two newest input samples. */
struct LinearTraits
{
    static constexpr int memorySize = 2;
};
} // namespace Interpolators

/** The loopers' resampling read. Unlike the framework's interpolator it can take its speed sample
    by sample from a smoother, read its input backwards, and it never wraps around: once the
    available input is used up it is fed zeros. */
template<typename InterpolatorTraits, int memorySize>
struct GenericInterpolator
{
    static_assert (memorySize == 2 && InterpolatorTraits::memorySize == 2, "only the linear read is needed");

    float lastInputSamples[(size_t) memorySize]{};
    double subSamplePos = 1.0;
    int indexBuffer = 0;

    void reset() noexcept
    {
        lastInputSamples[0] = lastInputSamples[1] = 0.0f;
        subSamplePos = 1.0;
        indexBuffer = 0;
    }

    /** Writes numOutputSamples samples and returns how far the input moved: positive reading
        forwards, negative reading backwards. The last argument is not used: reads never wrap. */
    int process (double speedRatio,
                 PublicSmoothedValue<double, juce::ValueSmoothingTypes::Linear>& ratioSmoother,
                 bool useSmoother,
                 bool reverse,
                 const float* input,
                 float* output,
                 int numOutputSamples,
                 int numInputSamplesAvailable,
                 int /*wrap*/) noexcept
    {
        const int direction = reverse ? -1 : 1;
        auto pos = subSamplePos;
        bool exhausted = numInputSamplesAvailable <= 0;
        int moved = 0;

        for (int i = 0; i < numOutputSamples; ++i)
        {
            while (pos >= 1.0)
            {
                float sample = 0.0f;

                if (!exhausted)
                {
                    sample = *input;
                    input += direction;
                    moved += direction;
                    exhausted = --numInputSamplesAvailable <= 0;
                }

                lastInputSamples[indexBuffer] = sample;
                indexBuffer ^= 1;
                pos -= 1.0;
            }

            const auto fraction = (float) pos;
            output[i] = (1.0f - fraction) * lastInputSamples[indexBuffer] + fraction * lastInputSamples[indexBuffer ^ 1];
            pos += useSmoother ? ratioSmoother.getNextValue() : speedRatio;
        }

        subSamplePos = pos;
        return moved;
    }
};

using LooperInterpolator = GenericInterpolator<Interpolators::LinearTraits, 2>;
using RatioSmoother = PublicSmoothedValue<double, juce::ValueSmoothingTypes::Linear>;

/** One read head over a layer: a span of the layer played at a pitch ratio with a gain, faded in
    and out over its crossfade, handed over near its end to a successor with the same index. */
struct Looper
{
    /** Back to the state of a freshly made looper, so that pooled loopers are reused as new. */
    void reset() noexcept { *this = Looper(); }

    int looperIndex = 0;
    double readPosition = 0.0;
    int blockOffset = 0;
    int outputLength = 0;
    int outputPosition = 0;
    int rawStart = 0;
    int totalLength = 0;
    int startSample = 0;
    int lengthSamples = 0;
    int crossfadeSamples = 0;
    float gain = 0.0f;
    float lastGain = 0.0f;
    bool expired = false;
    bool finishing = false;
    bool bufferReversed = false;
    double playbackRatio = 1.0;
    int layerIndex = 0;
    bool readsRecordBuffer = false;
    int muted = 0;
    std::array<LooperInterpolator, 4> interpolators{};
    std::array<RatioSmoother, 4> ratioSmoothers{};
    int reverseMode = 0;
};

/** Every looper that can exist at once, made up front so that spawning on the audio thread never
    allocates. Users hold the processor's bufferLock, which serialises them. */
class LooperPool
{
public:
    static constexpr int capacity = 64;

    LooperPool()
    {
        for (int i = 0; i < capacity; ++i)
            freeLoopers[(size_t) i] = &loopers[(size_t) i];

        numFree = capacity;
    }

    /** A looper in its freshly made state, or nullptr when every looper is in use. */
    Looper* acquire() noexcept
    {
        if (numFree == 0)
            return nullptr;

        auto* looper = freeLoopers[(size_t) --numFree];
        looper->reset();
        return looper;
    }

    void release (Looper* looper) noexcept
    {
        jassert (looper != nullptr && numFree < capacity);

        if (looper != nullptr && numFree < capacity)
            freeLoopers[(size_t) numFree++] = looper;
    }

    int getNumFree() const noexcept { return numFree; }

private:
    std::array<Looper, capacity> loopers;
    std::array<Looper*, capacity> freeLoopers{};
    int numFree = 0;
};
