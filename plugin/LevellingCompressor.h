#pragma once

#include <juce_dsp/juce_dsp.h>

/** The framework's compressor, sample for sample, for levelling takes whose threshold follows the
    input's level and so moves with every sample of a ramp. The framework's setThreshold works out
    the attack and release again each time (two exponentials and a power per call); here a new
    threshold costs only its own conversion, and the envelope's times are worked out when they
    change. */
class LevellingCompressor
{
public:
    void setThreshold (float newThresholdDb) noexcept;

    void setRatio (float newRatio) noexcept
    {
        jassert (newRatio >= 1.0f);
        ratioInverse = 1.0f / newRatio;
    }

    void setAttack (float milliseconds) { envelopeFilter.setAttackTime (milliseconds); }
    void setRelease (float milliseconds) { envelopeFilter.setReleaseTime (milliseconds); }

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        envelopeFilter.prepare (spec);
        reset();
    }

    void reset() { envelopeFilter.reset(); }

    float processSample (int channel, float inputValue)
    {
        const auto env = envelopeFilter.processSample (channel, inputValue);
        const auto gain = env < threshold ? 1.0f : std::pow (env * thresholdInverse, ratioInverse - 1.0f);
        return gain * inputValue;
    }

private:
    // As the framework's compressor starts: 0 dB, ratio 1, and the envelope's own 1 ms attack and
    // 100 ms release.
    juce::dsp::BallisticsFilter<float> envelopeFilter;
    float threshold = 1.0f, thresholdInverse = 1.0f, ratioInverse = 1.0f;
};
