/*
 * Drives a processor through prepare, blocks and restored states, then reads its members to see
 * what was kept, rebuilt or dropped. Some effects of a prepare show only after the next block, and
 * some of a block's only after the worker has run, so tests process silence and call waitForWorker
 * before they look. EngineLifecycle repeats its tests at each sample rate it is given, while
 * Resampling names its own rates because it needs a change between two.
 */
#include "support/EngineFixture.h"

// Preparing the engine, preparing it again, and what the host sees of the block pipeline.

namespace
{
// Builds a saved state whose layers differ: layer 0 is a sine with a peak of 0.5, layer 1 a
// constant 0.25. The sine shows whether pitch survives a change of rate, the constant whether
// level does.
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
    // One bar is cut to whole samples before it is doubled, so both bars are equally long. At 48
    // kHz that is 96000 * 2 = 192000.
    EXPECT_EQ (processor->recordBuffer->currentAudio->getNumSamples(), (int) (60.0 / 120.0 * 4.0 * sampleRate) * 2);
    EXPECT_EQ (processor->recordBuffer->currentAudio->getNumChannels(), 2);
    EXPECT_EQ (processor->recordChunkBuffer.getNumSamples(), (int) (0.02 * sampleRate));
    // The window never gets shorter than a block, even where 20 ms would be.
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
    // The restored length, 5000, has to win over the two bars that a prepare without layers would
    // choose.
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
    ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);

    // Kept to compare addresses: the layer must be the same object after the prepare, not a copy.
    // The overdub is still running when that prepare comes.
    const auto* firstLayer = processor->layers[0];
    prepare (GetParam(), 256);

    EXPECT_EQ (processor->layers.size(), 2);
    EXPECT_EQ (processor->layers[0], firstLayer);
    EXPECT_EQ (processor->layers[0]->currentAudio->getNumSamples(), 8000);

    const auto& record = *processor->recordBuffer->currentAudio;
    EXPECT_EQ (record.getNumSamples(), 8000);

    // The overdub was fed a positive 0.4, so anything left of it would lift the maximum above
    // zero.
    for (int c = 0; c < record.getNumChannels(); ++c)
        EXPECT_EQ (juce::FloatVectorOperations::findMaximum (record.getReadPointer (c), record.getNumSamples()), 0.0f);

    // The next block abandons the take and sets the host's trigger back.
    processSilence (blockSize);
    // The trigger parameter is set back by a job on the worker, so it can't be read right after
    // the block.
    waitForWorker();
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_EQ (valueOf ("externalRecord"), 0.0f);
    EXPECT_EQ (processor->layers.size(), 2);
}

TEST_F (Resampling, ANewSampleRateResamplesEveryLayer)
{
    prepare (44100.0);
    processSilence (blockSize);
    // Ten seconds at 44.1 kHz, which become 480000 samples at 48 kHz.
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

    // Tries delays of 0 to 3 samples and keeps the one whose worst error is smallest, so the exact
    // delay need not be known.
    for (int delay = 0; delay < 4; ++delay)
    {
        double error = 0.0;

        // Leaves out both ends of the layer. A period lasts about 108.8 samples, so steps of 997
        // land on ever different phases of the tone.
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
    // The caller owns the returned buffer and keeps the source. The length is 1000 * 48000 / 44100
    // = 1088.4, without its fraction. An empty source still gives a buffer, with no channels and
    // no samples.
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
    // No toggle is requested: the input alone starts the take. With no layers yet it is a
    // recording, not an overdub, and the prepare below drops it without storing a layer.
    processConstant (3 * blockSize, 0.5f);
    ASSERT_EQ (processor->take.status(), RecordingStatus::recording);

    prepare (GetParam());
    processSilence (blockSize);
    waitForWorker();

    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::cleared);
    EXPECT_TRUE (processor->layers.isEmpty());
    EXPECT_EQ (valueOf ("externalRecord"), 0.0f);
}

TEST_P (EngineLifecycle, BlocksLongerThanPreparedAreProcessedInSlicesOfThePreparedSize)
{
    // Two processors on the same input: one gets the host's long blocks, the other the same audio
    // cut by the test into blocks of the prepared size. Nothing random sounds (no layers), so the
    // two outputs match sample for sample.
    setValue ("thresholdVolume", 0.0f);
    prepare (GetParam(), 256);

    QuillMossAudioProcessor sliced;
    sliced.setPlayHead (&playHead);
    sliced.valueTreeState.getParameter ("thresholdVolume")->setValueNotifyingHost (parameter ("thresholdVolume").getValue());
    // The fixture's prepare serves only its own processor, so this one is told its rate and block
    // size by hand, as a host would do before prepareToPlay.
    sliced.setRateAndBufferSizeDetails (GetParam(), 256);
    sliced.prepareToPlay (GetParam(), 256);

    juce::MidiBuffer midi;
    int position = 0;

    for (auto length : {256, 1024, 64, 2048, 1000, 256})
    {
        auto block = Signals::generated (2, length, [position] (int c, int i)
                                         { return 0.3f * (float) std::sin (0.01 * (position + i) + c); });
        // Copied before the call, because processBlock overwrites its input.
        auto expected = block;
        processor->processBlock (block, midi);

        for (int start = 0; start < length; start += 256)
        {
            // Refers to the samples of expected without copying them, so the sliced output lands
            // there piece by piece.
            juce::AudioBuffer<float> slice (expected.getArrayOfWritePointers(), 2, start, juce::jmin (256, length - start));
            sliced.processBlock (slice, midi);
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (block.getSample (c, i), expected.getSample (c, i)) << length << " channel " << c << " sample " << i;

        EXPECT_EQ (processor->wetBuffer.getNumSamples(), 256) << length;
        EXPECT_EQ (processor->lowBandBuffer.getNumSamples(), 256) << length;
        EXPECT_EQ (processor->currentBlockSize.load(), 256) << length;
        // The last slice counts: 1000 leaves 232 after three full slices, 2048 ends on a full 256,
        // and 64 is a single short one.
        EXPECT_EQ (processor->lastBlockLength, length % 256 == 0 ? juce::jmin (length, 256) : length % 256) << length;
        position += length;
    }

    // Preparing for longer blocks sizes the buffers for them.
    prepare (GetParam(), 1024);
    EXPECT_EQ (processor->wetBuffer.getNumSamples(), 1024);
    EXPECT_EQ (processor->lowBandBuffer.getNumSamples(), 1024);
    EXPECT_EQ (processor->inputLevelWindow.getNumSamples(), juce::jmax (1024, (int) (0.02 * GetParam())));
}

TEST_P (EngineLifecycle, TheWetFiltersAndTheReverbStartAtTheirTargets)
{
    struct Case
    {
        float lowpass, highpass, blur;
    };

    for (const auto& c : {Case{15000.0f, 50.0f, 40.0f}, Case{2000.0f, 400.0f, 100.0f}})
    {
        recreateProcessor();
        setValue ("lowpassFrequency", c.lowpass);
        setValue ("highpassFrequency", c.highpass);
        setValue ("crossfadeAmount", c.blur);
        prepare (GetParam());
        processSilence (blockSize);

        auto& chain = processor->wetChain;
        // The cutoff has to stay below half the sample rate. At 44.1 kHz the limit is about 22006
        // Hz, above both cases.
        EXPECT_FLOAT_EQ (chain.get<3>().getCutoffFrequency(), juce::jmin (c.lowpass, (float) (0.499 * GetParam()))) << c.lowpass;
        EXPECT_FLOAT_EQ (chain.get<2>().getCutoffFrequency(), c.highpass) << c.highpass;
        EXPECT_FLOAT_EQ (chain.get<1>().getParameters().wetLevel, (float) processor->reverbWetSmoother.getTargetValue()) << c.blur;
        EXPECT_FALSE (processor->lowpassSmoother.isSmoothing());
        EXPECT_FALSE (processor->highpassSmoother.isSmoothing());
        EXPECT_FALSE (processor->reverbWetSmoother.isSmoothing());
    }

    // The processor left by the loop is the second case's, with blur at 100.
    EXPECT_GT (processor->reverbWetSmoother.getTargetValue(), 0.8);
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

    // Tempo and transport change along with it, so a block that still read them would be noticed.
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

// Without this the TEST_P bodies above would not run; the Resampling tests don't need it.
QUILLMOSS_AT_BOTH_RATES (EngineLifecycle);
