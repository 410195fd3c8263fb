#include "support/AllocationCounter.h"
#include "support/EngineFixture.h"

// What hosts do to a plug-in, on the processor itself: every common rate and block size, block
// sizes that change from call to call, and automation of every parameter every 32 samples, the
// way a host applies it, on the audio thread just before the block. The processor's own
// processBlock asks the system for no memory in any of it once running, and its output stays
// finite and free of denormals. (The built plug-ins go through the same in a host of their own:
// tests/compat.)

namespace
{
constexpr int blockSizes[] = {1, 7, 64, 256, 512, 1024, 4096};

/** A tone loud enough to start a take by level, with quiet gaps so takes end and start again. */
float hostSignal (int channel, juce::int64 sample, double rate)
{
    const auto seconds = (double) sample / rate;
    const auto gate = std::fmod (seconds, 1.7) < 1.2 ? 0.5 : 0.002;
    return (float) (gate * std::sin (juce::MathConstants<double>::twoPi * (channel == 0 ? 220.0 : 330.0) * seconds));
}

int countBadSamples (const juce::AudioBuffer<float>& block, int numSamples)
{
    int bad = 0;

    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = block.getSample (c, i);

            if (!std::isfinite (x) || (x != 0.0f && std::abs (x) < std::numeric_limits<float>::min()))
                ++bad;
        }

    return bad;
}
} // namespace

class HostConditions : public EngineRateTest
{
protected:
    void SetUp() override
    {
        if (!ScopedAllocationCounter::isAvailable())
            GTEST_SKIP() << "allocations are not counted in sanitizer builds";
    }

    /** A fresh processor prepared as a host prepares it, with one-second takes. */
    void start (int maximumBlockSize)
    {
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 1.0f);
        prepare (GetParam(), maximumBlockSize);
        block.setSize (2, maximumBlockSize);
        position = 0;
        allocations = 0;
        badSamples = 0;
    }

    /** One block of the host signal; what processBlock allocates is counted once warmed up. */
    void runBlock (int numSamples, bool count)
    {
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, numSamples);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                view.setSample (c, i, hostSignal (c, position + i, sampleRate));

        {
            ScopedAllocationCounter counter;
            processor->processBlock (view, midi);

            if (count)
                allocations += counter.getCount() + counter.getFreeCount();
        }

        badSamples += countBadSamples (view, numSamples);
        position += numSamples;
        playHead.samplePosition = position;
    }

    /** Blocks of the given sizes until `seconds` of audio have run; the first ones warm up. */
    void run (double seconds, const std::function<int()>& nextBlockSize, const std::function<void()>& beforeBlock = {})
    {
        const auto warmUp = (juce::int64) (0.05 * sampleRate);

        while (position < (juce::int64) (seconds * sampleRate))
        {
            if (position < warmUp && processor->resizingThread != nullptr)
                processor->resizingThread->waitUntilIdle (10000);

            if (beforeBlock)
                beforeBlock();

            runBlock (nextBlockSize(), position >= warmUp);
        }
    }

    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    juce::int64 position = 0;
    int allocations = 0;
    int badSamples = 0;
};

TEST_P (HostConditions, EveryBlockSizeRecordsAndPlaysWithoutAllocating)
{
    for (auto size : blockSizes)
    {
        SCOPED_TRACE ("block size " + std::to_string (size));
        start (size);
        run (1.8, [size]
             { return size; });

        EXPECT_GE (processor->layers.size(), 1) << "a take was recorded and stored";
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (badSamples, 0);
    }
}

TEST_P (HostConditions, BlockSizesThatChangeFromCallToCallAllocateNothing)
{
    start (4096);
    juce::Random random (7);

    // Every size up to the prepared one, the very short ones often.
    run (2.5, [&random]
         { return random.nextBool() ? 1 + random.nextInt (16) : 1 + random.nextInt (4096); });

    EXPECT_GE (processor->layers.size(), 1);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (badSamples, 0);
}

TEST_P (HostConditions, AutomationOfEveryParameterEvery32SamplesAllocatesNothing)
{
    start (512);
    juce::Random random (11);
    auto& parameters = processor->getParameters();
    ASSERT_EQ (parameters.size(), 39);

    // Settled first, so the automation meets a take and its layers.
    run (1.3, []
         { return 512; });
    ASSERT_EQ (allocations, 0);

    run (2.8, []
         { return 32; }, [&]
        {
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (random.nextFloat());
        });

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (badSamples, 0);
}

INSTANTIATE_TEST_SUITE_P (HostRates, HostConditions, ::testing::Values (44100.0, 48000.0, 96000.0), sampleRateName);
