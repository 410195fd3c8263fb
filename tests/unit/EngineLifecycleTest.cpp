#include "support/EngineFixture.h"

// Preparing the engine, preparing it again, and what the host sees of the block pipeline.

namespace
{
juce::MemoryBlock twoLayersOfASine (int length, double sampleRate, double frequency)
{
    return StateBlockWriter()
        .xmlText ("<TLAQuillmoss/>")
        .header (2, 2, 0)
        .record (2, length, [=] (int, int i)
                 { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate); })
        .record (2, length, [] (int, int)
                 { return 0.25f; })
        .block;
}
} // namespace

class EngineLifecycle : public EngineRateTest
{
};

class Resampling : public EngineTest
{
};

TEST_P (EngineLifecycle, TheFirstPrepareBuildsTheEngineFromTheParameters)
{
    prepare (GetParam());

    EXPECT_TRUE (processor->prepared.load());
    ASSERT_NE (processor->resizingThread, nullptr);
    EXPECT_TRUE (processor->resizingThread->isThreadRunning());
    EXPECT_EQ (processor->resizingThread->getThreadName(), "Buffer resizing thread");

    // Two bars at 120 bpm when the host has told no tempo yet.
    ASSERT_NE (processor->recordBuffer, nullptr);
    EXPECT_EQ (processor->recordBuffer->currentAudio->getNumSamples(), (int) (60.0 / 120.0 * 4.0 * sampleRate) * 2);
    EXPECT_EQ (processor->recordBuffer->currentAudio->getNumChannels(), 2);
    EXPECT_EQ (processor->recordChunkBuffer.getNumSamples(), (int) (0.02 * sampleRate));
    EXPECT_EQ (processor->inputLevelWindow.getNumSamples(), juce::jmax (blockSize, (int) (0.02 * sampleRate)));
    EXPECT_NEAR (processor->fadeLength.load(), (int) sampleRate, 1);

    // Blur 40 is below the reverb's half: the wet chain only filters and scales.
    EXPECT_FLOAT_EQ (processor->wetChain.get<1>().getParameters().roomSize, 0.1f);
    EXPECT_FLOAT_EQ (processor->wetChain.get<1>().getParameters().wetLevel, 0.0f);
    EXPECT_EQ (processor->reverbWetSmoother.getTargetValue(), 0.0);
    EXPECT_FALSE (processor->restoringState.load());
}

TEST_P (EngineLifecycle, LayersRestoredBeforeTheFirstPrepareKeepTheirRecordBuffer)
{
    restoreState (twoLayersOfASine (5000, GetParam(), 440.0));
    ASSERT_EQ (processor->layers.size(), 2);

    prepare (GetParam());
    EXPECT_EQ (processor->layers.size(), 2);
    EXPECT_EQ (processor->bufferLengthSamples.load(), 5000);
    EXPECT_EQ (processor->recordBuffer->currentAudio->getNumSamples(), 5000);
}

TEST_P (EngineLifecycle, PreparingAgainAtTheSameRateKeepsTheLayersAndZeroesTheRecordBuffer)
{
    prepare (GetParam());
    processSilence (blockSize);
    restoreState (twoLayersOfASine (8000, GetParam(), 440.0));

    setChoice ("recordingMode", "File import");
    waitForWorker();
    requestRecordToggle (0.4f);
    processConstant (4 * blockSize, 0.4f);
    ASSERT_EQ (processor->recordingStatus.load(), RecordingStatus::overdubbing);

    const auto* firstLayer = processor->layers[0];
    prepare (GetParam(), 256);

    EXPECT_EQ (processor->layers.size(), 2);
    EXPECT_EQ (processor->layers[0], firstLayer);
    EXPECT_EQ (processor->layers[0]->currentAudio->getNumSamples(), 8000);

    const auto& record = *processor->recordBuffer->currentAudio;
    EXPECT_EQ (record.getNumSamples(), 8000);

    for (int c = 0; c < record.getNumChannels(); ++c)
        EXPECT_EQ (juce::FloatVectorOperations::findMaximum (record.getReadPointer (c), record.getNumSamples()), 0.0f);

    // The next block abandons the take and sets the host's trigger back.
    processSilence (blockSize);
    waitForWorker();
    EXPECT_EQ (processor->recordingStatus.load(), RecordingStatus::notRecording);
    EXPECT_EQ (valueOf ("externalRecord"), 0.0f);
    EXPECT_EQ (processor->layers.size(), 2);
}

TEST_F (Resampling, ANewSampleRateResamplesEveryLayer)
{
    prepare (44100.0);
    processSilence (blockSize);
    restoreState (twoLayersOfASine (441000, 44100.0, 441.0));

    prepare (48000.0);

    EXPECT_EQ (processor->bufferLengthSamples.load(), 480000);
    ASSERT_EQ (processor->layers.size(), 2);

    for (auto* layer : processor->layers)
    {
        EXPECT_EQ (layer->currentAudio->getNumSamples(), 480000);
        EXPECT_EQ (layer->otherAudio->getNumSamples(), 0);
    }

    // The same 441 Hz tone, now at 48 kHz (a few samples late: the interpolator's delay).
    const auto& tone = *processor->layers[0]->currentAudio;
    double bestError = 1.0;

    for (int delay = 0; delay < 4; ++delay)
    {
        double error = 0.0;

        for (int i = 1000; i < 470000; i += 997)
            error = juce::jmax (error, std::abs ((double) tone.getSample (0, i) - 0.5 * std::sin (juce::MathConstants<double>::twoPi * 441.0 * (i - delay) / 48000.0)));

        bestError = juce::jmin (bestError, error);
    }

    EXPECT_LT (bestError, 0.01);
    EXPECT_FLOAT_EQ (processor->layers[1]->currentAudio->getSample (1, 240000), 0.25f);

    // The engine plays on and records at the new rate.
    EXPECT_EQ (processor->recordChunkBuffer.getNumSamples(), 960);
    processConstant (4 * blockSize, 0.0f);
}

TEST_F (Resampling, MakesANewBufferOfTheScaledLength)
{
    prepare (48000.0);

    juce::AudioBuffer<float> source (2, 1000);
    source.clear();
    std::unique_ptr<juce::AudioBuffer<float>> result (processor->resampleBuffer (44100.0, &source));
    EXPECT_EQ (result->getNumSamples(), 1088);
    EXPECT_EQ (result->getNumChannels(), 2);

    juce::AudioBuffer<float> empty;
    std::unique_ptr<juce::AudioBuffer<float>> none (processor->resampleBuffer (44100.0, &empty));
    EXPECT_EQ (none->getNumSamples(), 0);
    EXPECT_EQ (none->getNumChannels(), 0);
}

TEST_P (EngineLifecycle, TheFirstBlockAfterAPrepareClearsPlaybackWhenThereIsNothingToPlay)
{
    prepare (GetParam());
    processConstant (3 * blockSize, 0.5f);
    ASSERT_EQ (processor->recordingStatus.load(), RecordingStatus::recording);

    prepare (GetParam());
    processSilence (blockSize);
    waitForWorker();

    EXPECT_EQ (processor->recordingStatus.load(), RecordingStatus::notRecording);
    EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::cleared);
    EXPECT_TRUE (processor->layers.isEmpty());
    EXPECT_EQ (valueOf ("externalRecord"), 0.0f);
}

TEST_P (EngineLifecycle, BlockBuffersGrowWithLongerBlocksAndNeverShrink)
{
    prepare (GetParam(), 256);
    juce::MidiBuffer midi;

    const std::pair<int, int> blocks[] = {{256, 256}, {1024, 1024}, {64, 1024}, {2048, 2048}, {512, 2048}};

    for (auto [length, expected] : blocks)
    {
        juce::AudioBuffer<float> block (2, length);
        block.clear();
        processor->processBlock (block, midi);

        EXPECT_EQ (processor->wetBuffer.getNumSamples(), expected) << length;
        EXPECT_EQ (processor->lowBandBuffer.getNumSamples(), expected) << length;
        EXPECT_EQ (processor->currentBlockSize.load(), expected) << length;
        EXPECT_EQ (processor->lastBlockLength, length);
    }
}

TEST_P (EngineLifecycle, AHostWithoutAPositionLeavesTempoAndTransportAlone)
{
    playHead.bpm = 90.0;
    playHead.playing = true;
    prepare (GetParam());
    processSilence (blockSize);
    EXPECT_TRUE (processor->hostBpmKnown.load());
    EXPECT_DOUBLE_EQ (processor->hostBpm.load(), 90.0);
    EXPECT_TRUE (processor->hostPlaying);

    playHead.reportsPosition = false;
    playHead.bpm = 150.0;
    playHead.playing = false;
    processSilence (blockSize);
    EXPECT_DOUBLE_EQ (processor->hostBpm.load(), 90.0);
    EXPECT_TRUE (processor->hostPlaying);

    processor->setPlayHead (nullptr);
    processSilence (blockSize);
    EXPECT_DOUBLE_EQ (processor->hostBpm.load(), 90.0);
}

QUILLMOSS_AT_BOTH_RATES (EngineLifecycle);
