#include "support/AllocationCounter.h"
#include "support/EngineFixture.h"
#include "support/PageFaults.h"

#include <malloc.h>
#include <thread>

// The audio thread asks the system for no memory once the engine is running: not while idle, not
// while recording, not when takes start, end, overdub or discard layers.

class RealtimeSafety : public EngineRateTest
{
protected:
    void SetUp() override
    {
        if (!ScopedAllocationCounter::isAvailable())
            GTEST_SKIP() << "allocations are not counted in sanitizer builds";

        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 1.0f);
        prepare (GetParam());
        block.setSize (2, blockSize);

        // Warm up: the first blocks and the worker's first passes.
        run (4, [] (int, int)
             { return 0.0f; });
        waitForWorker();
        allocations = 0;
        frees = 0;
    }

    /** Runs blocks of a signal, counting what processBlock alone allocates and frees. */
    void run (int numBlocks, const std::function<float (int channel, int sample)>& signal)
    {
        juce::MidiBuffer midi;

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, signal (c, sample + i));

            {
                const auto faultsBefore = PageFaults::ofThisThread();
                ScopedAllocationCounter counter;
                processor->processBlock (block, midi);
                allocations += counter.getCount();
                frees += counter.getFreeCount();
                worstBlockPageFaults = juce::jmax (worstBlockPageFaults, PageFaults::ofThisThread() - faultsBefore);
            }

            sample += blockSize;
        }
    }

    /** Lets the worker catch up, as it would while a host plays in real time. */
    void runInRealTime (int numBlocks, const std::function<float (int, int)>& signal)
    {
        for (int b = 0; b < numBlocks; b += 8)
        {
            run (juce::jmin (8, numBlocks - b), signal);
            waitForWorker();
        }
    }

    /** Runs something the host does on the audio thread between blocks, counting its allocations. */
    void counted (const std::function<void()>& hostAction)
    {
        ScopedAllocationCounter counter;
        hostAction();
        allocations += counter.getCount();
        frees += counter.getFreeCount();
    }

    int blocksFor (double seconds) const { return (int) (seconds * sampleRate) / blockSize + 1; }

    static float silence (int, int) { return 0.0f; }
    static float tone (int, int i) { return 0.3f * (float) std::sin (0.02 * i); }

    juce::AudioBuffer<float> block;
    int sample = 0;
    int allocations = 0, frees = 0;
    long worstBlockPageFaults = 0;
};

TEST_P (RealtimeSafety, IdleBlocksAllocateNothing)
{
    run (200, [] (int, int)
         { return 0.001f; });
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}

TEST_P (RealtimeSafety, TakesOverdubsAndTheirEndsAllocateNothing)
{
    const auto loud = [] (int, int i)
    { return 0.4f * (float) std::sin (0.03 * i); };
    const auto quiet = [] (int, int)
    { return 0.0f; };

    // A first take started by the level, recorded to its end and stored.
    runInRealTime (blocksFor (1.3), loud);
    ASSERT_GE (processor->layers.size(), 1);

    // Overdubs follow while the input stays loud; one is stopped by request.
    runInRealTime (blocksFor (1.5), loud);
    processor->take.requestToggle();
    runInRealTime (8, quiet);

    // An overdub on an older layer discards the newer ones.
    setChoice ("recordingMode", "File import");
    waitForWorker();
    setValue ("layer", 0.0f);
    processor->take.requestToggle();
    runInRealTime (blocksFor (0.3), loud);
    processor->take.requestToggle();
    runInRealTime (8, quiet);

    // First takes after clearing, stopped early, forwards and reversed.
    for (bool reversed : {false, true})
    {
        processor->clearCurrentFile();
        setValue ("reversed", reversed ? 1.0f : 0.0f);
        waitForWorker();
        runInRealTime (8, quiet);
        ASSERT_EQ (processor->buffersReversed.load(), reversed);

        processor->take.requestToggle();
        runInRealTime (blocksFor (0.2), loud);
        ASSERT_EQ (processor->take.status(), RecordingStatus::recording);
        processor->take.requestToggle();
        runInRealTime (8, quiet);
        ASSERT_LT (processor->bufferLengthSamples.load(), (int) sampleRate);
    }

    EXPECT_GE (processor->layers.size(), 1);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}

TEST_P (RealtimeSafety, ATakeStartedRightAfterAnotherStillAllocatesNothing)
{
    // No time for the worker in between: the engine takes what it has and defers the rest.
    setChoice ("recordingMode", "File import");
    waitForWorker();

    for (int round = 0; round < 5; ++round)
    {
        processor->take.requestToggle();
        run (6, [] (int, int i)
             { return 0.3f * (float) std::sin (0.02 * i); });
        processor->take.requestToggle();
        run (3, [] (int, int)
             { return 0.0f; });
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}

TEST_P (RealtimeSafety, AnAutoTakeThatWaitsKeepsWhatIsPlayedAndBeginsWithItAllocatingNothing)
{
    // Auto recording keeps what is played while its take waits for the layers to be turned, in
    // memory made when the engine was prepared: neither the blocks that keep it nor the one that
    // begins the take with it ask the system for memory.
    setChoice ("recordingMode", "Auto recording");
    setValue ("thresholdVolume", -30.0f);
    runInRealTime (blocksFor (0.2), silence);
    allocations = frees = 0;

    {
        const HeldWorker worker (*processor);
        std::thread host ([this]
                          { setValue ("reversed", 1.0f); });
        host.join();
        run (blocksFor (0.3), tone);
        ASSERT_TRUE (processor->take.startPending()) << "the take did not wait for the turn";
    }

    waitForWorker();
    run (2, tone);
    ASSERT_TRUE (processor->take.running());
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}

TEST_P (RealtimeSafety, PlaybackWithHandOversPausesAndRestartsAllocatesNothing)
{
    // Short spans, so that successors take over many times a second.
    setValue ("looperSize", 1.0f);
    setValue ("looperNum", 7.0f);
    setValue ("crossfadeAmount", 100.0f);
    setValue ("semitone", 7.0f);
    setValue ("drift", 50.0f);
    setChoice ("motionMode", "Ping-pong");
    waitForWorker();

    const auto tone = [] (int, int i)
    { return 0.3f * (float) std::sin (0.02 * i); };
    runInRealTime (blocksFor (1.2), tone);
    ASSERT_FALSE (processor->layers.isEmpty());

    allocations = 0;
    frees = 0;
    const auto quiet = [] (int, int)
    { return 0.0f; };
    run (blocksFor (1.0), quiet);

    processor->playPauseToggleRequested = true;
    run (blocksFor (1.5), quiet);
    processor->playPauseToggleRequested = true;
    run (blocksFor (0.1), quiet);
    processor->playPauseToggleRequested = true;
    run (4, quiet);
    processor->playPauseToggleRequested = true;
    run (blocksFor (0.5), quiet);

    playHead.playing = true;
    run (4, quiet);
    playHead.playing = false;
    run (4, quiet);
    playHead.playing = true;
    run (blocksFor (0.5), quiet);

    EXPECT_FALSE (processor->loopers.isEmpty());
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}

TEST_P (RealtimeSafety, AWorkerThatFallsBehindLeavesTheAudioThreadAllocationFree)
{
    setValue ("fadeTime", 0.05f);
    setValue ("clockedBufferLength", 1.0f);
    setChoice ("bufferLengthSynced", "Two beats (half note)");
    setValue ("thresholdVolume", -30.0f);
    playHead.bpm = 120.0;
    run (2, [] (int, int)
         { return 0.0f; });
    waitForWorker();
    allocations = 0;
    frees = 0;

    const auto loud = [] (int, int i)
    { return 0.4f * (float) std::sin (0.03 * i); };
    const auto quiet = [] (int, int)
    { return 0.0f; };
    auto& layer = parameter ("layer");

    // Each round starves the worker through takes, layer changes, clears, tempo changes and a block
    // longer than any before; between rounds it gets one pass, as a machine under load gives it.
    for (int round = 0; round < 6; ++round)
    {
        {
            const HeldWorker held (*processor);

            run (blocksFor (1.3), loud);
            counted ([&]
                     { layer.setValueNotifyingHost (round % 2 == 0 ? 0.0f : 1.0f); });
            run (2, loud);
            processor->take.requestToggle();
            run (2, loud);
            processor->clearRequested = true;
            run (blocksFor (0.2), quiet);
            playHead.bpm = 120.0 + 7.0 * round;
            run (2, quiet);

            blockSize *= 2;
            block.setSize (2, blockSize);
            run (2, quiet);
            processor->take.requestToggle();
            run (blocksFor (0.3), loud);
        }

        ASSERT_TRUE (processor->resizingThread->waitUntilIdle (10000));
    }

    // The same while the host automates every parameter between short blocks, on the audio thread
    // as hosts that apply automation inside their block do.
    {
        const HeldWorker held (*processor);
        auto parameters = processor->getParameters();
        juce::Random random (9);
        blockSize = 32;
        block.setSize (2, blockSize);

        for (int i = 0; i < 2000; ++i)
        {
            counted ([&]
                     {
                for (auto* p : parameters)
                    p->setValueNotifyingHost (random.nextFloat()); });
            run (1, i % 200 < 100 ? loud : quiet);
        }
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}

TEST_P (RealtimeSafety, TakesDuringATempoThatKeepsMovingAllocateNothing)
{
    // A buffer of two beats at a tempo that glides every block, first up, then down, while
    // takes start, fill the buffer and are overdubbed.
    setValue ("clockedBufferLength", 1.0f);
    setChoice ("bufferLengthSynced", "Two beats (half note)");

    // The engine takes up a new length once the edit has rested for a tenth of a second and
    // asks the worker for storage of the size it reserves for it: a take waits for that, as it
    // would in a host where the worker did it long before anyone played. Here a busy machine
    // could hold the worker back for hundreds of the blocks below, which run far faster than
    // real time.
    run (blocksFor (0.2), silence);
    waitForWorker();
    double bpm = 110.0;

    for (const double step : {0.05, -0.05})
    {
        for (int b = 0; b < blocksFor (4.0); ++b)
        {
            playHead.bpm = bpm += step;
            run (1, b % blocksFor (2.0) < blocksFor (1.5) ? tone : silence);
        }

        // The blocks come far faster than real time: a worker that a busy machine held back gets
        // its chance to hand the take's storage over before the layer is looked for.
        for (int b = 0; b < 20 && processor->layers.isEmpty(); ++b)
        {
            waitForWorker();
            run (1, silence);
        }

        ASSERT_FALSE (processor->layers.isEmpty());
        processor->clearCurrentFile();
        waitForWorker();
        processor->recordLockoutSamples = 0;
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}

TEST_P (RealtimeSafety, PlayStartsWhileATakeStoppedEarlyWaitsForTheWorkerAllocateNothing)
{
    setChoice ("recordingMode", "File import");
    waitForWorker();

    // A take stopped early leaves its storage and its level profile to the worker, which a busy
    // machine holds up while the host starts and pauses playback again and again: far more often
    // than the worker's inbox has room for work from the audio thread.
    const HeldWorker held (*processor);
    processor->take.requestToggle();
    run (blocksFor (0.3), tone);
    processor->take.requestToggle();
    run (2, silence);
    ASSERT_EQ (processor->layers.size(), 1);
    ASSERT_NE (processor->layers.getFirst()->segmentVolumes.size(), processor->volumeSegmentCount) << "the profile waits for the worker";

    for (int start = 0; start < 1100; ++start)
    {
        processor->playPauseToggleRequested = true;
        run (1, silence);
        processor->playPauseToggleRequested = true;
        run (1, silence);
    }

    EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::starting);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}

TEST_P (RealtimeSafety, AFreshInstancesTakesTouchOnlyMemoryTouchedBefore)
{
    // A new instance's first take writes into storage reserved for the slowest tempo, memory the
    // system maps a page at a time at its first touch; the overdubs that follow write the spare.
    // Given its chance between blocks, as a host playing in real time gives it, the worker has
    // touched each page before the audio thread gets there, whichever way the take runs.
    const auto loud = [] (int, int i)
    { return 0.4f * (float) std::sin (0.03 * i); };

    // Large blocks straight from the system, as a new instance in a long-running host gets them,
    // rather than memory an earlier instance of this process touched and gave back.
    mallopt (M_MMAP_THRESHOLD, 256 * 1024);

    for (const bool reversed : {false, true})
        for (const int size : {512, 64})
        {
            SCOPED_TRACE (juce::String (reversed ? "reversed, " : "forwards, ") + juce::String (size) + "-sample blocks");
            recreateProcessor();
            setValue ("reversed", reversed ? 1.0f : 0.0f);
            prepare (GetParam(), size);
            block.setSize (2, size);
            runInRealTime (8, silence);
            ASSERT_EQ (processor->buffersReversed.load(), reversed);
            ASSERT_EQ (processor->take.status(), RecordingStatus::notRecording);
            worstBlockPageFaults = 0;

            // The default take is two bars at 120 bpm; the overdubs begin right after it.
            runInRealTime (blocksFor (5.0), loud);
            ASSERT_EQ (processor->bufferContent.load(), BufferContent::recordedLayers);
            EXPECT_EQ (processor->take.status(), RecordingStatus::overdubbing);
            EXPECT_EQ (worstBlockPageFaults, 0);
        }
}

TEST_P (RealtimeSafety, AClassicOverdubPassWithNothingPlayedWritesOnlyWhereItRecords)
{
    // Classic recording loops its overdubs over a minute-long layer; nothing is played, so no
    // pass is stored and each next pass reuses the record buffer of the one before.
    setChoice ("recordingMode", "Classic recording");
    waitForWorker();
    const auto length = (int) (60.0 * sampleRate);
    restoreLayers ({{0.2f, 0.2f}}, length);

    processor->take.requestToggle();
    runInRealTime (8, silence);
    ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);

    while (processor->recordPosition < length - 4 * blockSize)
        run (1, silence);

    // Every page of the record buffer that a block writes from here on shows as a page fault.
    const auto& recordAudio = *processor->recordBuffer->currentAudio;
    PageFaults::handBack (recordAudio, 0, recordAudio.getNumSamples());
    worstBlockPageFaults = 0;

    run (16, silence);
    ASSERT_LT (processor->recordPosition, 16 * blockSize) << "the next pass began";
    EXPECT_EQ (processor->take.status(), RecordingStatus::overdubbing);
    EXPECT_EQ (processor->layers.size(), 1);

    // A block writes a chunk of 20 ms at most: a page or two of each channel.
    EXPECT_LE (worstBlockPageFaults, 16);
    EXPECT_EQ (allocations, 0);
}

TEST_P (RealtimeSafety, AnOverdubStoppedEarlyOnALongLayerIsStoredAFewPagesABlock)
{
    // A minute-long layer in 64-sample blocks; a Feedback overdub stopped after a second leaves
    // 59 s of the new layer to be made from the old one.
    setChoice ("recordingMode", "File import");
    setChoice ("overdubbingMode", "Feedback");
    setValue ("fixedFeedbackOverdubDepth", 50.0f);
    prepare (GetParam(), 64);
    block.setSize (2, blockSize);
    runInRealTime (8, silence);
    const auto length = (int) (60.0 * sampleRate);
    restoreLayers ({{0.2f, 0.4f}}, length);

    processor->take.requestToggle();
    runInRealTime (blocksFor (1.0), tone);
    ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);

    // Every page of the unrecorded rest that a block writes from here on shows as a page fault.
    const auto chunk = processor->recordChunkBuffer.getNumSamples();
    const auto restStart = processor->recordPosition + 2 * chunk;
    PageFaults::handBack (*processor->recordBuffer->currentAudio, restStart, length - restStart);
    worstBlockPageFaults = 0;
    allocations = 0;

    processor->take.requestToggle();

    for (int b = 0; b < blocksFor (1.0) && processor->layers.size() < 2; ++b)
        run (1, tone);

    ASSERT_EQ (processor->layers.size(), 2) << "stored within a second";
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);

    // The rest comes to 5500 pages; a block writes a few dozen of them at most.
    EXPECT_LE (worstBlockPageFaults, 64);
    EXPECT_EQ (allocations, 0);

    const auto& layer = *processor->layers.getFirst()->currentAudio;
    EXPECT_GT (Signals::rms (layer, 0, chunk, chunk), 0.0f) << "the overdub";

    for (int i = restStart; i < length; i += 997)
    {
        ASSERT_EQ (layer.getSample (0, i), 0.1f) << i;
        ASSERT_EQ (layer.getSample (1, i), 0.2f) << i;
    }
}

TEST_P (RealtimeSafety, AWorkerHeldUpLosesNothingTheStateHoldsOrTheUserHears)
{
    setChoice ("recordingMode", "File import");
    waitForWorker();

    const auto quiet = [] (int, int)
    { return 0.0f; };

    {
        const HeldWorker held (*processor);

        // The host turns the orientation over and back, far more often than the worker's inbox
        // holds entries, on the audio thread as hosts that apply automation inside their block do.
        for (int i = 0; i < 1100; ++i)
        {
            setValue ("reversed", i % 2 == 0 ? 1.0f : 0.0f);
            run (1, quiet);
        }

        // Then the take length changes, and a take is asked for before the worker has caught up.
        setValue ("bufferLengthSeconds", 1.5f);
        run (blocksFor (0.2), quiet);
        processor->take.requestToggle();
        run (2, quiet);
    }

    waitForWorker();
    run (blocksFor (2.0), [] (int, int i)
         { return 0.3f * (float) std::sin (0.02 * i); });
    waitForWorker();

    ASSERT_EQ (processor->layers.size(), 1) << "the take asked for while the worker was held up";
    EXPECT_EQ (processor->bufferLengthSamples.load(), (int) (1.5 * sampleRate));
    EXPECT_EQ (processor->layers.getFirst()->currentAudio->getNumSamples(), (int) (1.5 * sampleRate));
    EXPECT_EQ (processor->buffersReversed.load(), false);
    EXPECT_EQ (valueOf ("externalRecord"), 0.0f);
}

QUILLMOSS_AT_BOTH_RATES (RealtimeSafety);
