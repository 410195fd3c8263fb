#include "plugin/PluginProcessor.h"
#include "plugin/SampleSafety.h"

// The engine's side of the host's lifecycle calls: the first prepareToPlay builds the engine,
// later ones re-prepare it for a new block size or sample rate.

namespace
{
/** The parameters whose changes the engine reacts to; the others are read where they are used. */
juce::StringArray listenedParameterIds (const QuillMossAudioProcessor& p)
{
    return {p.reversedId, p.recordingModeId, p.semitoneId, p.quantizationId, p.lowpassFrequencyId,
            p.highpassFrequencyId, p.crossfadeAmountId, p.clockedLooperSizeId, p.motionModeId, p.wowSpeedId,
            p.clockedBufferLengthId, p.bufferLengthSecondsId, p.bufferLengthSyncedId, p.looperSizeId,
            p.looperSizeSyncedId, p.spreadId, p.clockedLfoSpeedId, p.lfoUnsyncedSpeedId, p.lfoSyncedSpeedId,
            p.holdTimeId, p.motionStartId, p.motionEndId};
}
} // namespace

void QuillMossAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    awaitingFirstBlock = true;
    currentBlockSize = samplesPerBlock;

    if (!prepared)
        prepareForTheFirstTime (sampleRate, samplesPerBlock);
    else
        prepareAgain (sampleRate, samplesPerBlock);
}

void QuillMossAudioProcessor::releaseResources()
{
    // A host may stop processing right after an overdub was stopped early, before the blocks
    // have made its rest: it is stored now, whole.
    auto outcome = Take::Outcome::none;

    {
        const EngineLock lock (*this);
        outcome = meetTake (Take::Event::released);
    }

    if (outcome == Take::Outcome::whole)
        storeOverdubStoppedEarly();
}

void QuillMossAudioProcessor::sizeBlockBuffers (double sampleRate, int blockLength)
{
    const auto channels = getTotalNumOutputChannels();
    const auto chunkLength = (int) (0.02 * sampleRate);

    for (auto* blockBuffer : {&wetBuffer, &lowBandBuffer})
    {
        blockBuffer->setSize (channels, blockLength);
        blockBuffer->clear();
    }

    inputLevelWindow.setSize (channels, juce::jmax (blockLength, chunkLength));
    inputLevelWindow.clear();
    inputLevelSumsStale = true;
    inputLevelWindowHeard = 0;
    {
        // The worker may be making the ring anew for the length of the moment.
        const EngineLock lock (*this);
        heldInput.setSize (channels, keptInputCapacityWanted());
        heldInput.clear();
        forgetKeptInput();
    }

    recordChunkBuffer.setSize (channels, chunkLength);
    recordChunkBuffer.clear();

    // Long enough that waking the output compressor from its last stretch of input leaves its
    // envelope within 1e-9 of never having rested, at any rate (its release is 10 ms).
    const auto historyLength = (int) std::ceil (0.03 * sampleRate);

    for (auto* history : {&outputCompressorHistory, &outputCompressorReplay})
    {
        history->setSize (channels, historyLength);
        history->clear();
    }

    outputHistoryWrite = 0;
}

void QuillMossAudioProcessor::prepareForTheFirstTime (double sampleRate, int samplesPerBlock)
{
    const auto channels = getTotalNumOutputChannels();
    const juce::dsp::ProcessSpec processSpec{sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock), (juce::uint32) juce::jmax (1, channels)};

    currentSampleRate = sampleRate;
    vantorManager.pitchSequencerManager.setSampleRate (sampleRate);
    takeOrientationFromParameter();
    fadeLength = (int) juce::jmax (0.01 * sampleRate, (double) fadeTimeValue->load() * sampleRate);
    lastBlockLength = samplesPerBlock;

    sizeBlockBuffers (sampleRate, samplesPerBlock);
    prepareEffects (processSpec);

    dryGain.setRampDurationSeconds (0.1);
    dryGain.setGainLinear (dryVolumeValue->load() / 100.0f);

    // Start at the dry volume instead of ramping up from silence on the first block.
    dryGain.reset();

    auto& reverb = wetChain.get<reverbIndex>();
    juce::dsp::Reverb::Parameters reverbParameters;
    reverbParameters.roomSize = 0.5f;
    reverbParameters.damping = 0.1f;
    reverbParameters.wetLevel = 0.0f;
    reverbParameters.dryLevel = 1.0f;
    reverbParameters.width = 0.75f;
    reverbParameters.freezeMode = 0.0f;
    reverb.setParameters (reverbParameters);

    auto& chorus = wetChain.get<chorusIndex>();
    chorus.setCentreDelay (1.0f);
    chorus.setFeedback (0.05f);
    chorus.setDepth (0.1f);
    chorus.setMix (0.0f);

    auto& highPass = wetChain.get<highPassIndex>();
    highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highPass.setCutoffFrequency (50.0f);

    auto& lowPass = wetChain.get<lowPassIndex>();
    lowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);

    {
        const EngineLock lock (*this);
        lowpassFrequencyUpdated();
    }

    lowPass.setCutoffFrequency (lowpassSmoother.getTargetValue());

    auto& wetGain = wetChain.get<wetGainIndex>();
    wetGain.setRampDurationSeconds (0.1);
    wetGain.setGainLinear (wetVolumeValue->load() / 100.0f);

    for (auto* crossover : {&crossoverHighPass, &crossoverLowPass})
        crossover->setCutoffFrequency (200.0f);

    crossoverHighPass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    crossoverLowPass.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);

    outputCompressor.setThreshold (outputThresholdDb);
    outputCompressor.setRatio (outputRatio);
    outputCompressor.setAttack (outputAttackMs);
    outputCompressor.setRelease (outputReleaseMs);

    setRecordingCharacter (recordCompressor);
    // Sized now so that the reset at each take start never allocates on the audio thread.
    recordCompressor.prepare ({sampleRate, (juce::uint32) juce::jmax (1, recordChunkBuffer.getNumSamples()), (juce::uint32) juce::jmax (1, channels)});

    startWorker();

    if (bufferLengthSamples == 0)
        installFreshRecordBuffer (reservedRecordSamples());

    // Layers restored before this first call may come from a session at another rate.
    if (const auto layerRate = restoredLayerRate.exchange (0.0); layerRate > 0.0 && layerRate != sampleRate && bufferLengthSamples > 0)
        resampleLayers (layerRate, sampleRate);

    {
        const StateApplication application (*this);

        for (const auto& id : listenedParameterIds (*this))
            valueTreeState.addParameterListener (id, this);

        // Every write is heard as it is made too (ParameterWrites): the triggers and the layer
        // react there, and what the player or the host writes is newer than the engine's own.
        for (auto* parameter : getParameters())
            parameter->addListener (&parameterWrites);

        const EngineLock lock (*this);

        recordingModeChanged();
        updatePlaybackRatio();
        lowpassFrequencyUpdated();
        highpassFrequencyUpdated();
        blurChanged();
        applyWetSettings();
        wowSpeedUpdated();
        lfoSpeedUpdated();

        // Layers restored before this call come with the selected layer their session saved.
        if (layers.isEmpty())
            applyLayerChoice();

        holdTimeUpdated();
        motionStartEndUpdated();
        wanderPosition = (wanderMaximum - wanderMinimum) * 0.5;
        motionCounter = (int) (lfoPhase * motionPeriod);

        // The smoothers were reset before they had targets: the filters and the reverb start at
        // their settings, as the dry gain does, instead of sweeping up from nothing.
        reverbWetSmoother.setCurrentAndTargetValue (reverbWetSmoother.getTargetValue());
        highpassSmoother.setCurrentAndTargetValue (highpassSmoother.getTargetValue());
        lowpassSmoother.setCurrentAndTargetValue (lowpassSmoother.getTargetValue());
    }

    // Started once the derived values are in: the link's first preset then finds nothing to
    // wait for.
    checkForUpdate();
    connectLink();

    prepared = true;
}

void QuillMossAudioProcessor::takeOrientationFromParameter()
{
    // Until now nothing followed the reversed parameter, so layers restored before this call
    // hold the samples of the saved block, which were the reversed ones when that parameter was
    // saved on: they are relabelled, not turned around.
    const bool reversed = reversedParam->get();
    const EngineLock lock (*this);

    const auto relabel = [reversed] (Buffer* buffer)
    {
        if (buffer == nullptr || buffer->currentAudio == (reversed ? buffer->reversedAudio.get() : buffer->forwardAudio.get()))
            return;

        std::swap (buffer->forwardAudio, buffer->reversedAudio);
        buffer->orient (reversed);
        buffer->otherAudio->setSize (0, 0);
    };

    for (auto* layer : layers)
        relabel (layer);

    relabel (recordBuffer.get());
    relabel (spareRecordBuffer.get());

    for (int i = 0; i < readySpareCount; ++i)
        relabel (readySpares[(size_t) i].get());
    buffersReversed = reversed;
    layersAskedReversed = reversed;
}

void QuillMossAudioProcessor::setRecordingCharacter (LevellingCompressor& compressor)
{
    compressor.setRatio (6.0f);
    compressor.setAttack (5.0f);
    compressor.setRelease (150.0f);
}

void QuillMossAudioProcessor::startWorker()
{
    if (resizingThread == nullptr)
    {
        resizingThread = std::make_unique<ResizingThread>();
        resizingThread->onPass = [this]
        { serviceWorkerPass(); };

        // A take keeps the worker's 10 ms pace, for what its pass does alongside a take; at all
        // other times the worker sleeps until something is asked of it.
        resizingThread->hasOngoingWork = [this]
        { return take.status() != RecordingStatus::notRecording; };
    }

    if (!resizingThread->isThreadRunning())
        resizingThread->startThread (juce::Thread::Priority::normal);
}

void QuillMossAudioProcessor::installFreshRecordBuffer (int length)
{
    const auto channels = getTotalNumOutputChannels();
    auto fresh = std::make_unique<Buffer> (buffersReversed);
    makeSilentStorage (*fresh->currentAudio, channels, length);

    const juce::ScopedLock edit (recordBufferLock);
    std::unique_ptr<Buffer> old;

    {
        const EngineLock lock (*this);
        old = std::move (recordBuffer);
        recordBuffer = std::move (fresh);
        fitRecordBufferToTakeLength();
    }

    touchRecordStorageAhead();
}

void QuillMossAudioProcessor::prepareAgain (double sampleRate, int samplesPerBlock)
{
    // A take running into a new preparation is over now, before its storage is made anew beneath
    // it: nothing asked before the next block may store it silent or go on with it. A start still
    // waiting goes with it. An overdub stopped early is a layer: stored first.
    for (auto outcome = Take::Outcome::whole; outcome == Take::Outcome::whole || outcome == Take::Outcome::wholeAndCallOff;)
    {
        storeOverdubStoppedEarly();
        const EngineLock lock (*this);
        outcome = meetTake (Take::Event::prepared);
    }

    const auto channels = getTotalNumOutputChannels();
    const auto previous = currentSampleRate.load();

    // Hosts prepare again for far more than a new rate or block size: Ardour does at every
    // switch to and from offline rendering, on its processing thread, as an export starts. Then
    // nothing is made anew: the same storage and effects are only cleared.
    const auto unchanged = sampleRate == previous && samplesPerBlock == wetBuffer.getNumSamples() && channels == wetBuffer.getNumChannels();

    currentSampleRate = sampleRate;
    vantorManager.pitchSequencerManager.setSampleRate (sampleRate);

    bool haveLayers = false;

    {
        const EngineLock lock (*this);
        haveLayers = !layers.isEmpty();
    }

    if (sampleRate != previous && haveLayers)
        resampleLayers (previous, sampleRate);

    sizeBlockBuffers (sampleRate, samplesPerBlock);

    {
        const juce::ScopedLock edit (recordBufferLock);
        bool needsBuffer = false;

        {
            const EngineLock lock (*this);
            needsBuffer = recordBuffer == nullptr;
        }

        if (needsBuffer)
        {
            const EngineLock lock (*this);
            recordBuffer = std::make_unique<Buffer> (buffersReversed);
        }

        const auto length = haveLayers ? bufferLengthSamples.load() : reservedRecordSamples();
        bool needsStorage = false;

        {
            const EngineLock lock (*this);
            const auto& current = recordBuffer->storage();
            needsStorage = current.getNumChannels() != channels || current.getNumSamples() != length || !current.hasBeenCleared();
        }

        // Fresh storage rather than clearing the old: a reserve written only in part stays
        // unmapped beyond what takes wrote. Storage still silent and of the right size stays.
        juce::AudioBuffer<float> fresh, released;

        if (needsStorage)
            makeSilentStorage (fresh, channels, length, haveLayers);

        {
            const EngineLock lock (*this);

            if (needsStorage)
                recordBuffer->replaceStorage (fresh, released);

            fitRecordBufferToTakeLength();
        }

        touchRecordStorageAhead();
    }

    if (unchanged)
        resetEffects (sampleRate);
    else
        prepareEffects ({sampleRate, (juce::uint32) juce::jmax (1, currentBlockSize.load()), (juce::uint32) juce::jmax (1, wetBuffer.getNumChannels())});
}

void QuillMossAudioProcessor::resetEffects (double sampleRate)
{
    // What preparing again for the same rate and block size leaves behind, without the
    // framework's effects allocating their delay lines and buffers anew.
    reset();
    reverbWetSmoother.reset (sampleRate, filterSmoothingSeconds);
    highpassSmoother.reset (sampleRate, filterSmoothingSeconds);
    lowpassSmoother.reset (sampleRate, filterSmoothingSeconds);
    recordThresholdSmoother.reset (sampleRate, recordThresholdRampSeconds);
    recordCompressor.reset();
}

void QuillMossAudioProcessor::prepareEffects (const juce::dsp::ProcessSpec& processSpec)
{
    // Settings (ramps, gains, cutoffs, reverb, chorus, compressors) are kept: only the state
    // and the sample rate change here.
    dryGain.prepare (processSpec);
    wetChain.reset();
    wetChain.prepare (processSpec);

    reverbWetSmoother.reset (processSpec.sampleRate, filterSmoothingSeconds);
    highpassSmoother.reset (processSpec.sampleRate, filterSmoothingSeconds);
    lowpassSmoother.reset (processSpec.sampleRate, filterSmoothingSeconds);
    recordThresholdSmoother.reset (processSpec.sampleRate, recordThresholdRampSeconds);

    for (auto* crossover : {&crossoverHighPass, &crossoverLowPass})
    {
        crossover->reset();
        crossover->prepare (processSpec);
    }

    outputCompressor.reset();
    outputCompressor.prepare (processSpec);
    forgetOutputCompressorInput();

    // Sized now so that the reset at each take start never allocates on the audio thread.
    recordCompressor.prepare ({processSpec.sampleRate, (juce::uint32) juce::jmax (1, recordChunkBuffer.getNumSamples()), (juce::uint32) juce::jmax (1, getTotalNumOutputChannels())});
}

void QuillMossAudioProcessor::resampleLayers (double previousRate, double newRate)
{
    const auto ratio = newRate / previousRate;

    // The resampling itself runs outside the engine lock; the edit lock keeps the layers alive.
    const juce::ScopedLock edit (recordBufferLock);

    std::vector<Buffer*> toResample;

    {
        const EngineLock lock (*this);

        for (auto* layer : layers)
            toResample.push_back (layer);
    }

    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> resampled;

    for (auto* layer : toResample)
        resampled.emplace_back (resampleBuffer (previousRate, layer->currentAudio));

    std::vector<juce::AudioBuffer<float>> released;

    {
        const EngineLock lock (*this);
        const auto newLength = (int) (bufferLengthSamples * ratio);
        bufferLengthSamples = newLength;

        for (size_t i = 0; i < toResample.size(); ++i)
        {
            auto* layer = toResample[i];

            if (!layers.contains (layer))
                continue;

            released.emplace_back();
            std::swap (*layer->currentAudio, released.back());
            released.emplace_back();
            std::swap (*layer->otherAudio, released.back());
            std::swap (*layer->currentAudio, *resampled[i]);
        }

        for (auto* looper : loopers)
            rescaleLooper (*looper, ratio, newLength);

        wowSpeedUpdated();
        lfoSpeedUpdated();
        holdTimeUpdated();
    }
}

void QuillMossAudioProcessor::rescaleLooper (Looper& looper, double ratio, int length)
{
    // Every span stays inside the resampled layer until the looper hands over.
    const auto last = juce::jmax (0, length - 1);
    const auto scale = [ratio] (int value)
    { return (int) (value * ratio); };

    looper.readPosition = juce::jlimit (0.0, (double) last, looper.readPosition * ratio);
    looper.crossfadeSamples = juce::jmax (0, scale (looper.crossfadeSamples));
    looper.rawStart = juce::jlimit (0, last, scale (looper.rawStart));
    looper.startSample = juce::jlimit (0, last, scale (looper.startSample));
    looper.lengthSamples = juce::jlimit (0, juce::jmax (0, last - looper.startSample), scale (looper.lengthSamples));
    looper.totalLength = juce::jlimit (0, length, scale (looper.totalLength));
    looper.outputLength = scale (looper.outputLength);
    looper.outputPosition = juce::jmin (looper.outputLength, scale (looper.outputPosition));
}

juce::AudioBuffer<float>* QuillMossAudioProcessor::resampleBuffer (double sourceSampleRate, juce::AudioBuffer<float>* buffer)
{
    const auto ratio = currentSampleRate / sourceSampleRate;
    const auto channels = buffer != nullptr ? buffer->getNumChannels() : 0;
    const auto inputLength = buffer != nullptr ? buffer->getNumSamples() : 0;
    const auto outputLength = (int) (inputLength * ratio);

    auto* result = new juce::AudioBuffer<float> (channels, outputLength);

    for (int c = 0; c < channels; ++c)
    {
        juce::LagrangeInterpolator interpolator;
        interpolator.reset();
        interpolator.process (sourceSampleRate / currentSampleRate, buffer->getReadPointer (c), result->getWritePointer (c),
                              outputLength, inputLength, 0);

        // The interpolation overshoots a little around the loudest samples a layer may hold.
        SampleSafety::limit (result->getWritePointer (c), outputLength);
    }

    return result;
}

void QuillMossAudioProcessor::reset()
{
    dryGain.reset();
    wetChain.get<chorusIndex>().reset();
    wetChain.get<reverbIndex>().reset();
    wetChain.get<highPassIndex>().reset();
    wetChain.get<lowPassIndex>().reset();
    wetChain.get<wetGainIndex>().reset();
    crossoverHighPass.reset();
    crossoverLowPass.reset();
    outputCompressor.reset();
    forgetOutputCompressorInput();
}

double QuillMossAudioProcessor::getTailLengthSeconds() const
{
    if (holdInfinite)
        return std::numeric_limits<double>::infinity();

    const auto length = bufferLengthSamples != 0 ? bufferLengthSamples.load() : calculateBufferSizeSamples();
    return (double) (length + holdSamples) / currentSampleRate + 2.0 * fadeTimeValue->load();
}
