#include "plugin/LevellingCompressor.h"

#include <gtest/gtest.h>

// The takes' levelling compressor must sound exactly like the framework's compressor it stands in
// for, sample for sample, while its threshold glides every sample as the take's level moves.

TEST (LevellingCompressor, GivesExactlyWhatTheFrameworksCompressorGives)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        juce::dsp::Compressor<float> framework;
        LevellingCompressor levelling;
        const juce::dsp::ProcessSpec spec{rate, 960, 2};

        framework.setRatio (6.0f);
        framework.setAttack (5.0f);
        framework.setRelease (150.0f);
        levelling.setRatio (6.0f);
        levelling.setAttack (5.0f);
        levelling.setRelease (150.0f);
        framework.prepare (spec);
        levelling.prepare (spec);
        framework.setThreshold (-70.0f);
        levelling.setThreshold (-70.0f);

        juce::Random random (9);
        juce::SmoothedValue<float> threshold (-70.0f);
        threshold.reset (rate, 0.1);

        for (int i = 0; i < (int) rate * 2; ++i)
        {
            if (i % 960 == 0)
                threshold.setTargetValue (-40.0f + 35.0f * random.nextFloat());

            const auto t = threshold.getNextValue();
            framework.setThreshold (t);
            levelling.setThreshold (t);

            // Swells and silences, so the envelope attacks, releases and crosses the threshold.
            const auto envelope = (float) std::abs (std::sin (0.0003 * i));

            for (int c = 0; c < 2; ++c)
            {
                const auto x = envelope * (2.0f * random.nextFloat() - 1.0f);
                ASSERT_EQ (levelling.processSample (c, x), framework.processSample (c, x)) << rate << " Hz, sample " << i;
            }

            if (i == (int) rate)
            {
                framework.reset();
                levelling.reset();
            }
        }
    }
}
