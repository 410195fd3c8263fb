#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <cstring>
#include <vector>

/** The framework's compressor, for levelling takes whose threshold follows the input's level and
    so moves with every sample of a ramp. The framework's setThreshold works out the attack and
    release again each time (two exponentials and a power per call) and its gain is a power per
    sample. Here the threshold and the envelope's excess over it are kept as base-2 logarithms, and
    the gain, 2 to the power of (1 / ratio - 1) times that excess, is worked out by polynomials in
    plain arithmetic over a run of samples: within 1e-6 of the framework's output for inputs within
    full scale (below -120 dBFS), at a fraction of the cost. */
class LevellingCompressor
{
public:
    /** Thresholds at or below this many decibels count as this many (the framework's silence). */
    static constexpr float lowestThresholdDb = -200.0f;

    void setThreshold (float newThresholdDb) noexcept { thresholdLog2 = toLog2 (newThresholdDb); }

    void setRatio (float newRatio) noexcept
    {
        jassert (newRatio >= 1.0f);
        exponent = 1.0f / newRatio - 1.0f;
    }

    void setAttack (float milliseconds)
    {
        attackMs = milliseconds;
        attack = timeConstant (milliseconds);
    }

    void setRelease (float milliseconds)
    {
        releaseMs = milliseconds;
        release = timeConstant (milliseconds);
    }

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        jassert (spec.sampleRate > 0.0 && spec.numChannels > 0);
        expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / spec.sampleRate;
        setAttack (attackMs);
        setRelease (releaseMs);
        envelopes.assign (juce::jmax ((size_t) 1, (size_t) spec.numChannels), 0.0f);
    }

    void reset() { std::fill (envelopes.begin(), envelopes.end(), 0.0f); }

    float processSample (int channel, float inputValue) noexcept
    {
        const auto env = follow (envelopes[(size_t) channel], inputValue);
        return gainFor (env, thresholdLog2) * inputValue;
    }

    /** Samples a call of process works out together. */
    static constexpr int runLength = 64;

    /** Compresses numSamples of each channel from startSample on, in place, while the threshold
        follows thresholdsDb, one value per sample (the same for every channel); the threshold set
        last is the final one. */
    void process (float* const* channels, int numChannels, int startSample, const float* thresholdsDb, int numSamples) noexcept;

private:
    /** The framework's peak ballistics filter, step for step: the envelope rises toward the
        input's magnitude with the attack's constant and falls with the release's. Kept here so
        that both channels can follow their envelopes in one loop, where the framework's filter
        takes one call per sample and channel. */
    float follow (float& envelope, float inputValue) const noexcept
    {
        const auto magnitude = std::abs (inputValue);
        const auto constant = magnitude > envelope ? attack : release;
        envelope = magnitude + constant * (envelope - magnitude);
        return envelope;
    }

    float timeConstant (float milliseconds) const noexcept
    {
        return milliseconds < 1.0e-3f ? 0.0f : (float) std::exp (expFactor / milliseconds);
    }

    static float toLog2 (float decibels) noexcept
    {
        // log2 (10) / 20: decibels to octaves of gain.
        return (decibels < lowestThresholdDb ? lowestThresholdDb : decibels) * 0.166096404744368f;
    }

    float gainFor (float envelope, float thresholdOctaves) const noexcept
    {
        const auto excess = log2Of (envelope) - thresholdOctaves;
        const auto octaves = exponent * excess;
        const auto gain = exp2Of (octaves < -126.0f ? -126.0f : octaves);
        return excess < 0.0f ? 1.0f : gain;
    }

    static std::int32_t bitsOf (float value) noexcept
    {
        std::int32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    static float floatOf (std::int32_t bits) noexcept
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    /** log2 of a non-negative value, within 1e-7 of it for normal values; 0 and values below the
        normal range come out near -127, which lies below any threshold. */
    static float log2Of (float value) noexcept
    {
        const auto bits = bitsOf (value);
        auto octave = (float) ((bits >> 23) - 127);
        auto mantissa = floatOf ((bits & 0x007fffff) | 0x3f800000); // in [1, 2)

        // Centre the mantissa on 1, in [sqrt (1/2), sqrt (2)), where the series converges fast.
        // (Selects between constants only, so that runs of this compile to vector code.)
        const bool high = mantissa > 1.41421356f;
        mantissa *= high ? 0.5f : 1.0f;
        octave += high ? 1.0f : 0.0f;

        // log2 (m) = 2 / ln 2 x atanh (t), t = (m - 1) / (m + 1), |t| < 0.172: four terms of the
        // series leave less than 5e-8.
        const auto t = (mantissa - 1.0f) / (mantissa + 1.0f);
        const auto t2 = t * t;
        const auto series = t * (2.88539008f + t2 * (0.961796693f + t2 * (0.577078016f + t2 * 0.412198583f)));
        return octave + series;
    }

    /** 2 to the power of a value in [-126, 0], within 2e-7 of it relatively. */
    static float exp2Of (float value) noexcept
    {
        // The nearest whole octave, and what is left of it in [-0.5, 0.5].
        const auto whole = (std::int32_t) (value - 0.5f);
        const auto x = (value - (float) whole) * 0.693147181f;

        // e^x, |x| <= 0.347: Taylor to the seventh power leaves less than 6e-9.
        const auto fraction = 1.0f + x * (1.0f + x * (0.5f + x * (1.0f / 6.0f + x * (1.0f / 24.0f + x * (1.0f / 120.0f + x * (1.0f / 720.0f + x * (1.0f / 5040.0f)))))));
        return fraction * floatOf ((whole + 127) << 23);
    }

    // As the framework's ballistics filter starts: 1 ms attack and 100 ms release at 44.1 kHz.
    std::vector<float> envelopes = std::vector<float> (2, 0.0f);
    double expFactor = -0.142;
    float attackMs = 1.0f, releaseMs = 100.0f;
    float attack = timeConstant (1.0f), release = timeConstant (100.0f);
    // As the framework's compressor starts: 0 dB and ratio 1.
    float thresholdLog2 = 0.0f, exponent = 0.0f;
};
