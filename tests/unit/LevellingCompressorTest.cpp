#include "plugin/LevellingCompressor.h"

#include <gtest/gtest.h>

#include <vector>

// The takes' levelling compressor must sound like the framework's compressor it stands in for,
// within 1e-6 (-120 dBFS) sample for sample, while its threshold glides every sample as the take's
// level moves: sample by sample and over runs of samples, with the input swelling through the
// threshold and falling silent.

namespace
{
constexpr float tolerance = 1.0e-6f;

/** Input and threshold for sample i of channel c: swells and silences, so the envelope attacks,
    releases and crosses the threshold, and the threshold moves every sample. */
struct Signal
{
    explicit Signal (double rate)
    {
        threshold.reset (rate, 0.1);
        threshold.setCurrentAndTargetValue (-70.0f);
    }

    float nextThreshold (int i)
    {
        if (i % 960 == 0)
            threshold.setTargetValue (-40.0f + 35.0f * random.nextFloat());

        return threshold.getNextValue();
    }

    float input (int i)
    {
        const auto envelope = (float) std::abs (std::sin (0.0003 * i));
        return envelope * (2.0f * random.nextFloat() - 1.0f);
    }

    juce::Random random{9};
    juce::SmoothedValue<float> threshold;
};

template<typename Compressor>
void setUp (Compressor& compressor, double rate)
{
    compressor.setRatio (6.0f);
    compressor.setAttack (5.0f);
    compressor.setRelease (150.0f);
    compressor.prepare ({rate, 960, 2});
    compressor.setThreshold (-70.0f);
}
} // namespace

TEST (LevellingCompressor, SoundsLikeTheFrameworksCompressorSampleBySample)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        juce::dsp::Compressor<float> framework;
        LevellingCompressor levelling;
        setUp (framework, rate);
        setUp (levelling, rate);
        Signal signal (rate);
        float worst = 0.0f;

        for (int i = 0; i < (int) rate * 2; ++i)
        {
            const auto t = signal.nextThreshold (i);
            framework.setThreshold (t);
            levelling.setThreshold (t);

            for (int c = 0; c < 2; ++c)
            {
                const auto x = signal.input (i);
                const auto expected = framework.processSample (c, x);
                const auto actual = levelling.processSample (c, x);
                ASSERT_NEAR (actual, expected, tolerance) << rate << " Hz, sample " << i;
                worst = juce::jmax (worst, std::abs (actual - expected));
            }

            if (i == (int) rate)
            {
                framework.reset();
                levelling.reset();
            }
        }

        // It compresses at all: the signal went well over the threshold.
        EXPECT_GT (worst, 0.0f) << rate << " Hz";
    }
}

TEST (LevellingCompressor, SoundsLikeTheFrameworksCompressorOverRuns)
{
    constexpr double rate = 48000.0;
    juce::dsp::Compressor<float> framework;
    LevellingCompressor levelling;
    setUp (framework, rate);
    setUp (levelling, rate);
    Signal signal (rate);

    // Runs of odd lengths, longer and shorter than the compressor's own.
    const int runLengths[] = {1, 7, 64, 65, 200, 512};
    int i = 0;

    for (int round = 0; round < 300; ++round)
    {
        const auto length = runLengths[round % (int) std::size (runLengths)];
        juce::AudioBuffer<float> expected (2, length), actual (2, length);
        std::vector<float> thresholds ((size_t) length);

        for (int k = 0; k < length; ++k, ++i)
        {
            thresholds[(size_t) k] = signal.nextThreshold (i);
            framework.setThreshold (thresholds[(size_t) k]);

            for (int c = 0; c < 2; ++c)
            {
                const auto x = signal.input (i);
                actual.setSample (c, k, x);
                expected.setSample (c, k, framework.processSample (c, x));
            }
        }

        // The run starts one sample in, as a chunk's later runs do.
        juce::AudioBuffer<float> padded (2, length + 1);
        padded.clear();

        for (int c = 0; c < 2; ++c)
            padded.copyFrom (c, 1, actual, c, 0, length);

        levelling.process (padded.getArrayOfWritePointers(), 2, 1, thresholds.data(), length);

        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (padded.getSample (c, 0), 0.0f);

            for (int k = 0; k < length; ++k)
                ASSERT_NEAR (padded.getSample (c, k + 1), expected.getSample (c, k), tolerance) << "round " << round << ", sample " << k;
        }
    }

    // The last threshold of a run stays for the samples after it.
    LevellingCompressor byRun, bySample;
    setUp (byRun, rate);
    setUp (bySample, rate);
    const float lastDb = -60.0f;
    float first = 0.9f;
    float* channel[] = {&first};
    byRun.process (channel, 1, 0, &lastDb, 1);
    bySample.setThreshold (lastDb);
    EXPECT_EQ (first, bySample.processSample (0, 0.9f));
    EXPECT_EQ (byRun.processSample (0, 0.9f), bySample.processSample (0, 0.9f));
}

TEST (LevellingCompressor, ThresholdsBelowItsFloorCompressSilenceToSilence)
{
    LevellingCompressor levelling;
    setUp (levelling, 48000.0);
    levelling.setThreshold (-1000.0f);

    // The framework turns silence under a threshold of no gain into not-a-number; here it stays 0.
    for (int i = 0; i < 100; ++i)
    {
        const auto out = levelling.processSample (0, 0.0f);
        ASSERT_TRUE (std::isfinite (out));
        ASSERT_EQ (out, 0.0f);
    }

    const auto loud = levelling.processSample (0, 0.5f);
    EXPECT_TRUE (std::isfinite (loud));
    EXPECT_GE (loud, 0.0f);
    EXPECT_LT (loud, 0.5f);
}
