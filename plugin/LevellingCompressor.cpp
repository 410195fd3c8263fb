#include "plugin/LevellingCompressor.h"

// Built without floating-point traps in mind (see CMakeLists.txt), so that the gain loop, whose
// selects would otherwise keep it scalar, compiles to vector code.
void LevellingCompressor::process (float* const* channels, int numChannels, int startSample, const float* thresholdsDb, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += runLength)
    {
        const auto length = juce::jmin (runLength, numSamples - start);
        float thresholds[runLength], levels[2][runLength];

        for (int i = 0; i < length; ++i)
            thresholds[i] = toLog2 (thresholdsDb[start + i]);

        // The envelopes run sample after sample, a stereo pair side by side so that each waits
        // less on its own last step; the gains then take the whole run at once.
        for (int c = 0; c < numChannels; c += 2)
        {
            const bool pair = c + 1 < numChannels;
            auto* first = channels[c] + startSample + start;
            auto* second = pair ? channels[c + 1] + startSample + start : nullptr;

            if (pair)
            {
                auto& firstEnvelope = envelopes[(size_t) c];
                auto& secondEnvelope = envelopes[(size_t) c + 1];

                for (int i = 0; i < length; ++i)
                {
                    levels[0][i] = follow (firstEnvelope, first[i]);
                    levels[1][i] = follow (secondEnvelope, second[i]);
                }
            }
            else
            {
                for (int i = 0; i < length; ++i)
                    levels[0][i] = follow (envelopes[(size_t) c], first[i]);
            }

            for (int i = 0; i < length; ++i)
                first[i] *= gainFor (levels[0][i], thresholds[i]);

            if (pair)
                for (int i = 0; i < length; ++i)
                    second[i] *= gainFor (levels[1][i], thresholds[i]);
        }

        if (length > 0)
            thresholdLog2 = thresholds[length - 1];
    }
}
