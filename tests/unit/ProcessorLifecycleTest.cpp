#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"

#include <set>

using ProcessorLifecycle = ProcessorTest;

TEST_F (ProcessorLifecycle, FreshInstanceStartsClearedWithItsDefaults)
{
    EXPECT_EQ (processor.getName(), "Quillmoss");
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");

    for (auto isInput : {true, false})
    {
        auto* bus = processor.getBus (isInput, 0);
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }

    EXPECT_EQ (processor.playbackStatus, PlaybackStatus::cleared);
    EXPECT_EQ (processor.take.phase(), Take::Phase::idle);
    EXPECT_EQ (processor.bufferContent, BufferContent::empty);
    EXPECT_TRUE (processor.layers.isEmpty());
    EXPECT_TRUE (processor.loopers.isEmpty());
    EXPECT_EQ (processor.recordBuffer, nullptr);
    EXPECT_EQ (processor.resizingThread, nullptr);
    EXPECT_FALSE (processor.prepared);

    EXPECT_EQ (processor.maximumBufferCount, 5);
    EXPECT_TRUE (processor.startRecordingOnTransportStart);
    EXPECT_TRUE (processor.playPauseOnTransport);
    EXPECT_TRUE (processor.instantPlayback);
    EXPECT_TRUE (processor.holdInfinite);
    EXPECT_EQ (processor.volumeSegmentCount, 56);
    EXPECT_EQ (processor.stateType.toString(), "TLAQuillmoss");
    EXPECT_EQ (processor.valueTreeState.state.getType(), processor.stateType);

    EXPECT_EQ (processor.presets.fileManager, &processor.fileManager);
    ASSERT_TRUE (processor.presets.getCurrentPresetName().has_value());
    EXPECT_TRUE (processor.presets.getCurrentPresetName()->isEmpty());

    EXPECT_EQ (processor.communicationManager.role, CommunicationManager::unset);
    EXPECT_FALSE (processor.communicationManager.isLinked());
    EXPECT_EQ (processor.threadPool.getNumJobs(), 0);
    EXPECT_FALSE (processor.linkConnected);
}

TEST_F (ProcessorLifecycle, ImportFormatsAreRegisteredWithWavAsTheDefault)
{
    juce::StringArray names;

    for (auto* format : processor.formatManager)
        names.add (format->getFormatName());

    EXPECT_EQ (names, juce::StringArray ({"WAV file", "AIFF file", "FLAC file", "Ogg-Vorbis file", "MP3 file"}));
    EXPECT_EQ (processor.formatManager.getDefaultFormat()->getFormatName(), "WAV file");
}

TEST_F (ProcessorLifecycle, SemitoneRatioTables)
{
    const std::pair<int, double> up[] = {{0, 1.0}, {1, 1.059463}, {7, 1.498307}, {12, 2.0}, {18, 2.828428}, {22, 3.563594}, {23, 3.775498}, {24, 4.0}};

    for (auto [semitones, ratio] : up)
    {
        EXPECT_EQ (processor.semitoneRatiosUp[semitones], ratio) << semitones;
        EXPECT_EQ (processor.semitoneRatiosDown[semitones], 1.0 / ratio) << semitones;
    }

    EXPECT_EQ (processor.semitoneRatiosDown[12], 0.5);
    EXPECT_EQ (processor.semitoneRatiosDown[24], 0.25);
}

TEST (ProcessorInstances, LinkIdsAreIndependentAndInRange)
{
    TemporaryHome home;
    std::vector<std::unique_ptr<QuillMossAudioProcessor>> processors;
    std::set<int> ids;

    for (int i = 0; i < 6; ++i)
    {
        processors.push_back (std::make_unique<QuillMossAudioProcessor>());
        auto id = processors.back()->vantorId.load();
        EXPECT_GE (id, 0);
        EXPECT_LT (id, 1 << 24);
        ids.insert (id);
    }

    // Six draws from 2^24 values collide with a chance of about one in a million.
    EXPECT_GT (ids.size(), 1u);
}

TEST (ProcessorInstances, DestroyingWithoutPreparingStartsAndFreesNothing)
{
    TemporaryHome home;
    auto processor = std::make_unique<QuillMossAudioProcessor>();
    EXPECT_EQ (processor->resizingThread, nullptr);
    processor.reset();
}

TEST (ProcessorInstances, DestroyingFreesTheLayersAndTheRecordBuffers)
{
    TemporaryHome home;
    auto processor = std::make_unique<QuillMossAudioProcessor>();
    processor->prepareToPlay (48000.0, 256);

    auto* layer = new Buffer();
    processor->layers.add (layer);
    layer->forwardAudio->setSize (2, 48000);
    layer->segmentVolumes.resize (56);
    processor->recordBuffer = std::make_unique<Buffer> (true);
    processor->recordBuffer->reversedAudio->setSize (2, 48000);
    EXPECT_EQ (processor->recordBuffer->currentAudio, processor->recordBuffer->reversedAudio.get());

    processor.reset();
}

class DryPath : public ProcessorTest
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 480;

    void SetUp() override
    {
        juce::Random random (7);
        input.setSize (2, blockSize);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, random.nextFloat() * 0.02f - 0.01f);
    }

    /** Runs blocks of the same input and returns the last output. */
    juce::AudioBuffer<float> run (int numBlocks)
    {
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;

        for (int b = 0; b < numBlocks; ++b)
        {
            buffer.makeCopyOf (input);
            processor.processBlock (buffer, midi);
        }

        return buffer;
    }

    juce::AudioBuffer<float> input;
};

TEST_F (DryPath, FullDryVolumePassesTheInputBitExactly)
{
    processor.prepareToPlay (sampleRate, blockSize);
    auto output = run (1);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i)) << c << ":" << i;
}

TEST_F (DryPath, DryVolumeScalesTheInputAfterItsRamp)
{
    const std::pair<float, float> cases[] = {{50.0f, 0.5f}, {0.0f, 0.0f}, {25.0f, 0.25f}};

    processor.prepareToPlay (sampleRate, blockSize);

    for (auto [dryVolume, gain] : cases)
    {
        setValue ("dryVolume", dryVolume);

        // The 0.1 s ramp is ten blocks long; the eleventh block is at the new gain throughout.
        auto output = run (11);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i) * gain, 1.0e-7f) << dryVolume;
    }
}

TEST_F (DryPath, AChangeRampsInsteadOfJumping)
{
    processor.prepareToPlay (sampleRate, blockSize);
    setValue ("dryVolume", 0.0f);
    auto output = run (1);

    // Within the first block the gain has only moved a tenth of the way.
    EXPECT_NEAR (output.getSample (0, 0), input.getSample (0, 0), 1.0e-4f);
    EXPECT_NEAR (output.getSample (0, blockSize - 1) / input.getSample (0, blockSize - 1), 0.9f, 0.01f);
}

TEST_F (DryPath, ProcessingAllocatesNothing)
{
    if (!ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    processor.prepareToPlay (sampleRate, blockSize);
    setValue ("dryVolume", 40.0f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    {
        ScopedAllocationCounter canary;
        juce::HeapBlock<float> storage (64);
        auto object = std::make_unique<juce::String> ("not a small string, so it needs the heap");
        ASSERT_GE (canary.getCount(), 2) << "the counter must see the allocations it guards against";
    }

    ScopedAllocationCounter allocations;

    for (int b = 0; b < 20; ++b)
        processor.processBlock (buffer, midi);

    EXPECT_EQ (allocations.getCount(), 0);
}

TEST_F (DryPath, PreparingAgainForWhatItIsPreparedForMakesNothingAnew)
{
    // Ardour prepares its plug-ins again at every switch between real-time and offline
    // processing, on its processing thread, just as an export starts: for the same rate and block
    // size that costs no memory from the system and gives none back.
    if (!ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // Silence: a buffer's memory as it comes may be loud enough to start a take, whose storage a
    // new preparation rightly makes anew.
    buffer.clear();

    for (int b = 0; b < 20; ++b)
        processor.processBlock (buffer, midi);

    // The record buffer gets its storage from the worker after the first preparation; a busy
    // machine may not have let it run yet, and preparing again would make that storage itself.
    ASSERT_TRUE (processor.resizingThread->waitUntilIdle (10000));

    {
        ScopedAllocationCounter allocations;
        processor.setNonRealtime (true);
        processor.prepareToPlay (sampleRate, blockSize);
        EXPECT_EQ (allocations.getCount(), 0);
        EXPECT_EQ (allocations.getFreeCount(), 0);
    }

    // Another block size is prepared for as before, and the dry path still passes the input.
    processor.prepareToPlay (sampleRate, 2 * blockSize);
    juce::AudioBuffer<float> longer (2, 2 * blockSize);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < longer.getNumSamples(); ++i)
            longer.setSample (c, i, 0.25f);

    processor.processBlock (longer, midi);
    EXPECT_NEAR (longer.getSample (0, longer.getNumSamples() - 1), 0.25f, 1.0e-4f);
}
