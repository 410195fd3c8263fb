/*
 * Reads the same audio twice, once with a LooperInterpolator per channel and once through
 * LooperRead::readAndMix, and demands exactly equal samples. Each way owns its interpolators,
 * smoothers, head and count of input left, so an error in one read's leftover state carries into
 * the next and shows there. The reads ask canRead first, because readAndMix is meant just for what
 * canRead accepts. The parameterised test covers stereo reads with a gain ramp, and the two tests
 * after it cover the refusals and a mono read.
 */
#include "plugin/LooperRead.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

// The loopers' shared read must give exactly what each channel's own interpolator gives, sample
// for sample, with the same movement and the same state left for the next read: at fixed and at
// gliding speeds, forwards and backwards, running out of input, and over reads longer than one
// pass of the shared walk.

namespace
{
struct ReadCase
{
    const char* name;
    double speed;
    bool glide; // the speed follows a smoother from speed to glideTarget
    double glideTarget;
    bool reverse;
    int outputs;   // per read
    int available; // input samples left in the reading direction at the first read
    int reads;     // reads in a row, each continuing the last
};

// The input runs out when speed times outputs exceeds what is available: runsOut wants about 870
// samples (1.7 * 512) in its first read and has 700, and runsOutBackwards wants about 461 and has
// 300.
const ReadCase readCases[] = {
    {"unison", 1.0, false, 0.0, false, 512, 40000, 3},
    {"fifthUp", 1.4983070768766815, false, 0.0, false, 512, 40000, 4},
    {"octaveDown", 0.5, false, 0.0, false, 300, 40000, 3},
    {"twoOctavesUp", 4.0, false, 0.0, false, 512, 40000, 3},
    {"oddLengths", 1.2345, false, 0.0, false, 77, 40000, 9},
    {"backwards", 1.3, false, 0.0, true, 512, 39000, 3},
    {"runsOut", 1.7, false, 0.0, false, 512, 700, 3},
    {"runsOutBackwards", 0.9, false, 0.0, true, 512, 300, 3},
    {"nothingLeft", 1.0, false, 0.0, false, 256, 0, 2},
    {"glideUp", 1.0, true, 2.0, false, 512, 40000, 4},
    {"glideDownBackwards", 2.5, true, 0.7, true, 512, 39000, 4},
    {"glideLongerThanARead", 0.8, true, 3.1, false, 1000, 40000, 3},
};

class LooperReadTest : public ::testing::TestWithParam<ReadCase>
{
};

juce::AudioBuffer<float> source()
{
    juce::AudioBuffer<float> audio (2, 41000);
    // The fixed seed gives the same audio on every call. The phase offset of 2 * c makes the two
    // channels differ, so a read that mixed them up would fail.
    juce::Random random (5);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, 0.5f * (float) std::sin (0.017 * i + 2 * c) + 0.1f * (random.nextFloat() - 0.5f));

    return audio;
}
} // namespace

TEST_P (LooperReadTest, GivesExactlyWhatEachChannelsInterpolatorGives)
{
    const auto& readCase = GetParam();
    const auto audio = source();

    // The plain way, channel by channel, and the shared read, each with their own state.
    std::array<LooperInterpolator, 2> plain{}, shared{};
    std::array<RatioSmoother, 2> plainSmoothers{};
    RatioSmoother sharedSmoother;

    // All three smoothers get the same steps, start and target, so any later difference comes from
    // how a read advances them.
    for (auto* smoother : {&plainSmoothers[0], &plainSmoothers[1], &sharedSmoother})
    {
        smoother->stepsToTarget = 700;
        smoother->setCurrentAndTargetValue (readCase.speed);

        if (readCase.glide)
            smoother->setTargetValue (readCase.glideTarget);
    }

    const auto length = readCase.outputs;
    juce::AudioBuffer<float> expected (2, length), actual (2, length), scratch (1, length);
    // Forwards, the input left lies after the head, so 40000 of 41000 samples means starting at
    // 1000. Backwards it lies before the head, which then starts at the available count itself.
    auto plainHead = readCase.reverse ? readCase.available : audio.getNumSamples() - readCase.available;
    auto sharedHead = plainHead;
    auto plainAvailable = readCase.available;
    auto sharedAvailable = readCase.available;
    auto looper = std::make_unique<LooperRead>();

    for (int read = 0; read < readCase.reads; ++read)
    {
        expected.clear();
        actual.clear();
        // The gain climbs by 0.3 over each read and starts 0.2 higher each time, so a wrong start
        // or slope changes the output.
        const auto gainStart = 0.2f * (float) read;
        const auto gainIncrement = 0.3f / (float) length;
        int plainMovement = 0;

        for (int c = 0; c < 2; ++c)
        {
            // The clamp keeps the pointer inside the buffer. With nothing left, the head is 41000,
            // one past the last sample, and becomes 40999.
            const auto* input = audio.getReadPointer (c) + juce::jlimit (0, audio.getNumSamples() - 1, plainHead);
            auto* out = scratch.getWritePointer (0);
            const auto movement = plain[(size_t) c].process (readCase.speed, plainSmoothers[(size_t) c], readCase.glide, readCase.reverse, input, out, length, plainAvailable, 0);

            if (c == 0)
                plainMovement = movement;

            // The gain is worked out from i, not by adding the increment again and again, which
            // would round differently and break an exact comparison.
            for (int i = 0; i < length; ++i)
                expected.getWritePointer (c)[i] += out[i] * (gainStart + (float) i * gainIncrement);
        }

        LooperRead::Channel channels[2];

        for (int c = 0; c < 2; ++c)
            channels[c] = {audio.getReadPointer (c) + juce::jlimit (0, audio.getNumSamples() - 1, sharedHead), &shared[(size_t) c], actual.getWritePointer (c)};

        // Channel 0's position stands for both channels, since they move through the input
        // together.
        ASSERT_TRUE (LooperRead::canRead (readCase.speed, sharedSmoother, readCase.glide, shared[0].subSamplePos));
        const auto sharedMovement = looper->readAndMix (channels, 2, readCase.speed, sharedSmoother, readCase.glide, readCase.reverse, length, sharedAvailable, gainStart, gainIncrement);

        // This must stop the test, because the heads advance by these movements and later reads
        // would compare different input.
        ASSERT_EQ (sharedMovement, plainMovement) << "read " << read;

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (actual.getSample (c, i), expected.getSample (c, i)) << "read " << read << ", channel " << c << ", sample " << i;

            // A wrong leftover state need not show in this read's samples, only in the next one's,
            // so it is compared directly.
            EXPECT_EQ (shared[(size_t) c].subSamplePos, plain[(size_t) c].subSamplePos);
            EXPECT_EQ (shared[(size_t) c].indexBuffer, plain[(size_t) c].indexBuffer);
            EXPECT_EQ (shared[(size_t) c].lastInputSamples[0], plain[(size_t) c].lastInputSamples[0]);
            EXPECT_EQ (shared[(size_t) c].lastInputSamples[1], plain[(size_t) c].lastInputSamples[1]);
        }

        EXPECT_EQ (sharedSmoother.currentValue, plainSmoothers[0].currentValue);
        EXPECT_EQ (sharedSmoother.countdown, plainSmoothers[0].countdown);

        // Movement is signed and negative when reading backwards, so the head adds it while the
        // input left loses its absolute value.
        plainHead += plainMovement;
        sharedHead += sharedMovement;
        plainAvailable -= std::abs (plainMovement);
        sharedAvailable -= std::abs (sharedMovement);
    }
}

INSTANTIATE_TEST_SUITE_P (Reads, LooperReadTest, ::testing::ValuesIn (readCases), [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (LooperRead, LeavesReadsItCannotWalkToThePlainPath)
{
    RatioSmoother smoother;
    smoother.setCurrentAndTargetValue (1.0);
    // Both ends of the speed range are accepted: the maximum itself and a standstill.
    EXPECT_TRUE (LooperRead::canRead (LooperRead::maximumSpeed, smoother, false, 1.0));
    EXPECT_TRUE (LooperRead::canRead (0.0, smoother, false, 0.0));
    EXPECT_FALSE (LooperRead::canRead (LooperRead::maximumSpeed * 2.0, smoother, false, 1.0));

    // A head moving back, or left a whole sample behind its history, is the plain read's.
    EXPECT_FALSE (LooperRead::canRead (-0.5, smoother, false, 1.0));
    EXPECT_FALSE (LooperRead::canRead (1.0, smoother, false, -1.5));

    // While gliding, the target counts too: 1.0 alone would pass, but the glide to 100 leaves the
    // range.
    smoother.stepsToTarget = 100;
    smoother.setTargetValue (100.0);
    EXPECT_FALSE (LooperRead::canRead (1.0, smoother, true, 1.0));

    // The current value goes back to 1.0 first, so the negative target is the one reason left to
    // refuse.
    smoother.setCurrentAndTargetValue (1.0);
    smoother.setTargetValue (-1.0);
    EXPECT_FALSE (LooperRead::canRead (1.0, smoother, true, 1.0));
}

TEST (LooperRead, AMonoReadGivesExactlyWhatItsInterpolatorGives)
{
    const auto audio = source();

    for (const auto glide : {false, true})
    {
        LooperInterpolator plain, shared;
        RatioSmoother plainSmoother, sharedSmoother;

        for (auto* smoother : {&plainSmoother, &sharedSmoother})
        {
            smoother->stepsToTarget = 300;
            smoother->setCurrentAndTargetValue (1.7);

            if (glide)
                smoother->setTargetValue (0.6);
        }

        auto looper = std::make_unique<LooperRead>();
        juce::AudioBuffer<float> expected (1, 700), actual (1, 700);
        int plainHead = 0, sharedHead = 0;

        for (int read = 0; read < 3; ++read)
        {
            expected.clear();
            actual.clear();
            // Three reads of 700 at no more than 1.7 use at most about 3570 of the 41000 samples,
            // so the input doesn't run out here.
            plainHead += plain.process (1.7, plainSmoother, glide, false, audio.getReadPointer (0) + plainHead, expected.getWritePointer (0), 700,
                                        audio.getNumSamples() - plainHead, 0);

            LooperRead::Channel channel{audio.getReadPointer (0) + sharedHead, &shared, actual.getWritePointer (0)};
            ASSERT_TRUE (LooperRead::canRead (1.7, sharedSmoother, glide, shared.subSamplePos));
            // A gain of 1 with no increment, added into a cleared buffer, leaves the samples as
            // read, so they can be compared with the interpolator's direct output.
            sharedHead += looper->readAndMix (&channel, 1, 1.7, sharedSmoother, glide, false, 700, audio.getNumSamples() - sharedHead, 1.0f, 0.0f);

            ASSERT_EQ (sharedHead, plainHead) << "glide " << glide << ", read " << read;

            for (int i = 0; i < 700; ++i)
                ASSERT_EQ (actual.getSample (0, i), expected.getSample (0, i)) << "glide " << glide << ", read " << read << ", sample " << i;
        }
    }
}
