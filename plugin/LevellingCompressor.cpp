#include "plugin/LevellingCompressor.h"

// Built without floating-point traps in mind (see CMakeLists.txt), so that the gain loop, whose
// selects would otherwise keep it scalar, compiles to vector code.
void LevellingCompressor::process (float* const* channels, int numChannels, int startSample, const float* thresholdsDb, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += runLength)
    {
        const auto length = juce::jmin (runLength, numSamples - start);
        float thresholds[runLength], envelopes[runLength];

        for (int i = 0; i < length; ++i)
            thresholds[i] = toLog2 (thresholdsDb[start + i]);

        for (int c = 0; c < numChannels; ++c)
        {
            auto* samples = channels[c] + startSample + start;

            // The envelope runs sample after sample; the gains then take the whole run at once.
            for (int i = 0; i < length; ++i)
                envelopes[i] = envelopeFilter.processSample (c, samples[i]);

            for (int i = 0; i < length; ++i)
                samples[i] *= gainFor (envelopes[i], thresholds[i]);
        }

        if (length > 0)
            thresholdLog2 = thresholds[length - 1];
    }
}
