#include "plugin/PluginProcessor.h"
#include "plugin/SumOfSquares.h"

// The engine's main loop. The block takes the link lock and then bufferLock (together the engine
// lock) for everything that reads or changes engine state; the wet chain, which only the audio
// thread touches, runs after bufferLock is released. Other threads hold the engine lock only for
// short changes, never during long work, so the audio thread never waits for long.

void QuillMossAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The block buffers and the effects are made for the prepared block size: a host that sends a
    // longer block gets it processed in slices of that size, since growing them here would ask the
    // system for memory on the audio thread.
    const auto numSamples = buffer.getNumSamples();
    const auto sliceLength = juce::jmax (1, currentBlockSize.load());

    if (numSamples <= sliceLength)
    {
        processSlice (buffer);
        return;
    }

    for (int start = 0; start < numSamples; start += sliceLength)
    {
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, juce::jmin (sliceLength, numSamples - start));
        processSlice (slice);
    }
}

void QuillMossAudioProcessor::processSlice (juce::AudioBuffer<float>& buffer)
{
    audioThreadId = juce::Thread::getCurrentThreadId();
    processBlockCalled = true;

    if (isNonRealtime())
        waitForWhatTheWorkerOwes();

    const bool linked = isLinkUp();
    linkConnected = linked;

    // Held for the whole block, linked or not, so that every thread takes the link lock before
    // bufferLock.
    const juce::ScopedLock linkHold (linkLock());
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = getTotalNumOutputChannels();

    for (auto channel = getTotalNumInputChannels(); channel < numChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    {
        const juce::ScopedLock engine (bufferLock);

        // A glide time sent with a new pitch is meant for that pitch: it is in place before the
        // loopers are retargeted.
        if (linked && takeSequencerChanged())
        {
            if (vantorManager.pitchSequencerManager.getFirstModule() != nullptr)
                applyPendingSlideTime();

            updateIndividualPlaybackRatios();
        }

        const auto transport = followHostTransport();
        adaptToBlockLength (numSamples);

        if (!wetBuffer.hasBeenCleared())
            wetBuffer.clear();

        if (!lowBandBuffer.hasBeenCleared())
            lowBandBuffer.clear();

        applyPendingBufferLength (numSamples);
        serveRequests (transport);
        choosePitchSource();

        keepInputForTheWaitingStart (buffer, numSamples);
        const bool startedByLevel = runRecordingTriggers (buffer, numSamples);

        if (!startedByLevel)
            writeRecordInput (buffer, numSamples);

        keepRecordStorageTouchedAhead();

        scaleDrySignal (buffer, numSamples);

        followTransportWithPlayback (transport);
        renderSegments (numSamples);
        finishTake (numSamples);
        discardLayersAfterOverdub();

        takeUpWhatTheTakePutOff();
        beginTheTakeWhatWasKeptFollowsWith();

        // The take that follows from what a take that waited kept begins only here, after the
        // block's own overdub has let its newer layers go: one of an older layer lets them go in
        // this block too, as one begun by the block's input does, not in the next.
        discardLayersAfterOverdub();

        const auto gains = advanceTransportFade (numSamples);
        removeFinishedLoopers();
        applyTransportFade (gains, numSamples);
        updateWetSettings (numSamples);

        awaitingFirstBlock = false;

        if (recordLockoutSamples > 0)
            recordLockoutSamples = juce::jmax (recordLockoutSamples - numSamples, 0);
    }

    runWetPath (numSamples);
    mixAndLimit (buffer, numSamples);
}

//==============================================================================
bool QuillMossAudioProcessor::workerOwesWhatBlocksUse() const
{
    // A turn a reversal asked for, but one a first take or an import puts off until it ends, and
    // storage for the takes to come.
    const bool turnComing = (reversalOwed() || reversePreparing) && !fileLoading && take.phase() != Take::Phase::firstTake;
    return turnComing || recordBufferAllocating || resizingThread->resizePending > 0;
}

void QuillMossAudioProcessor::waitForWhatTheWorkerOwes()
{
    // Rendering offline, the host hands over the next block as soon as this one returns: a start
    // waiting for the worker (for a turn, for its storage, for the next Classic pass's), and the
    // turn the player hears, would wait for as many blocks as the machine processes meanwhile,
    // seconds of the render where a host playing live waits milliseconds. Offline there is no
    // deadline to keep, so the block waits until the worker has made them, before it takes the
    // engine lock, which the worker's jobs take too. A worker held up past the bound (stopped, or
    // a host that holds up its jobs' writes until the block returns) costs the render the bound
    // once: the blocks go on as in real time until it has made what it owed.
    if (resizingThread == nullptr || !resizingThread->isThreadRunning())
        return;

    if (!workerOwesWhatBlocksUse())
    {
        offlineWaitRanOut = false;
        return;
    }

    if (offlineWaitRanOut)
        return;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + offlineWaitMilliseconds;

    while (workerOwesWhatBlocksUse())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            offlineWaitRanOut = true;
            return;
        }

        juce::Thread::sleep (1);
    }
}

QuillMossAudioProcessor::TransportChange QuillMossAudioProcessor::followHostTransport()
{
    TransportChange change;
    auto* hostPlayHead = getPlayHead();

    if (hostPlayHead == nullptr)
        return change;

    const auto position = hostPlayHead->getPosition();

    if (!position.hasValue())
        return change;

    if (const auto bpm = position->getBpm())
    {
        if (!hostBpmKnown || *bpm != hostBpm)
        {
            hostBpm = *bpm;
            hostBpmKnown = true;
            change.tempoChanged = true;
            setSequencerTempo (*bpm);

            if (clockedBufferLengthParam->get())
                bufferLengthUpdated();
        }
    }

    const auto playing = position->getIsPlaying();

    if (playing != hostPlaying)
    {
        hostPlaying = playing;
        change.transportChanged = true;
        change.hostStarted = playing;
        followTransportWithSequencer (playing);
    }

    return change;
}

void QuillMossAudioProcessor::adaptToBlockLength (int numSamples)
{
    const auto channels = getTotalNumOutputChannels();

    if (numSamples != lastBlockLength)
    {
        lastBlockLength = numSamples;

        // The block buffers only grow; a shorter block uses the front of them.
        for (auto* blockBuffer : {&wetBuffer, &lowBandBuffer})
            if (numSamples > blockBuffer->getNumSamples())
            {
                blockBuffer->setSize (channels, numSamples);
                blockBuffer->clear();
            }

        if (numSamples > inputLevelWindow.getNumSamples())
        {
            inputLevelWindow.setSize (channels, numSamples);
            inputLevelWindow.clear();
            inputLevelSumsStale = true;
            inputLevelWindowHeard = 0;
        }
    }

    if (numSamples > currentBlockSize)
    {
        currentBlockSize = numSamples;
        const juce::dsp::ProcessSpec processSpec{currentSampleRate, (juce::uint32) numSamples, (juce::uint32) juce::jmax (1, channels)};

        dryGain.prepare (processSpec);
        wetChain.get<chorusIndex>().prepare (processSpec);
        wetChain.get<reverbIndex>().prepare (processSpec);
        wetChain.get<highPassIndex>().prepare (processSpec);
        wetChain.get<lowPassIndex>().prepare (processSpec);
        wetChain.get<wetGainIndex>().prepare (processSpec);
        crossoverHighPass.prepare (processSpec);
        crossoverLowPass.prepare (processSpec);
        outputCompressor.prepare (processSpec);
        forgetOutputCompressorInput();
    }
}

void QuillMossAudioProcessor::applyPendingBufferLength (int numSamples)
{
    // The debounce timer needs a running message loop, which a host rendering offline may not
    // have: after the same 100 ms of processed audio the block applies the edit itself, so that
    // recording is never held off by an edit that never lands.
    if (!bufferLengthChangePending)
    {
        bufferLengthPendingSamples = 0;
        return;
    }

    bufferLengthPendingSamples += numSamples;

    if (bufferLengthPendingSamples >= (int) (0.1 * currentSampleRate))
    {
        bufferLengthUpdated();
        bufferLengthPendingSamples = 0;
    }
}

void QuillMossAudioProcessor::serveRequests (TransportChange transport)
{
    if (awaitingFirstBlock)
    {
        // The preparation ended any take that ran into it (prepareAgain); an overdub stopped
        // early is a layer, whose rest the blocks go on making.
        if (layers.isEmpty())
        {
            playbackStatus = PlaybackStatus::cleared;
            removeAllLoopers();
        }

        // From here on this block may start a take: a phrase that begins with the first block
        // of a fresh instance is recorded from there.
        awaitingFirstBlock = false;
    }

    // The restore ended the take it replaced and took the requests made before it in; the
    // trigger reads what it set until now, and follows the take from here on.
    if (take.takeRestoredTrigger())
        queueRecordMirror();

    const auto request = take.takeRequest();

    if (request == Take::Request::start)
        meetTake (Take::Event::startAsked);
    else if (request == Take::Request::stop)
        meetTake (Take::Event::stopAsked);

    // A request refused (the lockout after a pause or a clear, a clear fading), or a stop whose
    // take ended meanwhile, leaves the host's trigger reading what the engine does.
    if (request != Take::Request::none)
        queueRecordMirror();

    // Recording follows the host's transport in Classic recording when the setting says so.
    if (transport.transportChanged && startRecordingOnTransportStart && choiceIs (recordingModeParam, classicRecordingText))
        meetTake (transport.hostStarted ? Take::Event::startAsked : Take::Event::transportStop);

    if (playPauseToggleRequested.exchange (false))
    {
        switch (playbackStatus.load())
        {
            case PlaybackStatus::starting:
            case PlaybackStatus::playing:
                updatePlaybackStatus (PlaybackStatus::pausing, false);

                if (choiceIs (recordingModeParam, classicRecordingText))
                    meetTake (Take::Event::transportStop);

                break;

            case PlaybackStatus::pausing:
            case PlaybackStatus::paused:
                updatePlaybackStatus (PlaybackStatus::starting, false);
                break;

            case PlaybackStatus::clearing:
            case PlaybackStatus::cleared:
                break;
        }
    }

    // A restored state's clear trigger reads as it was saved until now: it goes back off, and asks
    // for nothing. A clear asked after the restore is the player's.
    if (restoredClearOn.exchange (false))
        setParameterThroughHost (externalClearParam, 0.0f);

    if (clearRequested.exchange (false))
    {
        switch (playbackStatus.load())
        {
            case PlaybackStatus::clearing:
            case PlaybackStatus::cleared:
                break;

            case PlaybackStatus::paused:
                updatePlaybackStatus (PlaybackStatus::cleared, false);
                break;

            case PlaybackStatus::starting:
            case PlaybackStatus::playing:
            case PlaybackStatus::pausing:
                updatePlaybackStatus (PlaybackStatus::clearing, false);
                break;
        }
    }

    // A start held back goes ahead once nothing holds it back, after what this block brought has
    // met it: a pause, a stop or a clear served in the same block calls it off as it would have
    // ended the take. The block looks for that itself: the worker may finish a job while it
    // still counts it, and a length that settles where it was needs no job at all.
    if (!startHeldBack())
    {
        const bool pausedWhileWaiting = take.pausedDuringIt();

        if (take.takeWaitingStart())
            startRecording (pausedWhileWaiting ? TakeStart::waitedThroughAPause : TakeStart::waited);
    }
}

bool QuillMossAudioProcessor::runRecordingTriggers (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (!choiceIs (recordingModeParam, autoRecordingText))
        return false;

    updateInputLevel (buffer, numSamples);

    const auto threshold = onsetThresholdLevel();

    if (inputLevel <= threshold)
        return false;

    // A take started here, first take or overdub, begins with the pre-roll, which already holds
    // this block: the block is not written a second time.
    onsetThreshold = threshold;
    const auto outcome = meetTake (Take::Event::onset);
    onsetThreshold = -1.0f;
    return outcome == Take::Outcome::start && take.running();
}

float QuillMossAudioProcessor::onsetThresholdLevel() const
{
    const auto thresholdDb = thresholdVolumeValue->load();
    return thresholdDb > -100.0f ? std::pow (10.0f, thresholdDb * 0.05f) : 0.0f;
}

void QuillMossAudioProcessor::updateInputLevel (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    inputLevelWindowHeard = juce::jmin (inputLevelWindow.getNumSamples(), inputLevelWindowHeard + numSamples);

    if (inputLevelStaysSilent (buffer, numSamples))
        return;

    const auto windowLength = inputLevelWindow.getNumSamples();
    const auto channels = inputLevelWindow.getNumChannels();
    const auto copied = juce::jmin (numSamples, windowLength);

    // The squares that leave and enter the window keep each channel's sum, compensated for what
    // rounding loses when loud samples leave a quiet window behind. A block half the window or
    // longer, a window made anew, a sum fallen far below what it was and every second of input
    // all the same sum the window whole: the first costs less so, the others keep rounding from
    // showing in the level and any drift from outlasting a second. A sample whose square is no
    // finite number (an effect before us gone wrong) is left out of every sum alike: summed in,
    // it left the running sum not a number, a silent level, long after it had left the window.
    inputLevelSamplesSinceSummed += numSamples;
    auto sumWhole = inputLevelSumsStale || channels > (int) inputLevelSquares.size() || 2 * copied >= windowLength
                          || inputLevelSamplesSinceSummed >= (int) currentSampleRate;

    for (int c = 0; c < channels; ++c)
    {
        auto* window = inputLevelWindow.getWritePointer (c);

        if (!sumWhole)
            inputLevelSquares[(size_t) c].add (-sumOfFiniteSquares (window, copied));

        if (windowLength > copied)
            std::memmove (window, window + copied, sizeof (float) * (size_t) (windowLength - copied));

        if (c < buffer.getNumChannels())
            std::memcpy (window + windowLength - copied, buffer.getReadPointer (c, numSamples - copied), sizeof (float) * (size_t) copied);
        else
            std::fill (window + windowLength - copied, window + windowLength, 0.0f);

        if (!sumWhole)
            inputLevelSquares[(size_t) c].add (sumOfFiniteSquares (window + windowLength - copied, copied));
    }

    const auto keptChannels = juce::jmin (channels, (int) inputLevelSquares.size());

    for (int c = 0; c < keptChannels && !sumWhole; ++c)
        sumWhole = inputLevelSquares[(size_t) c].fellFar();

    if (sumWhole)
    {
        for (int c = 0; c < keptChannels; ++c)
            inputLevelSquares[(size_t) c].restart (sumOfFiniteSquares (inputLevelWindow.getReadPointer (c), windowLength));

        inputLevelSumsStale = false;
        inputLevelSamplesSinceSummed = 0;
    }

    // A window that silence has filled holds nothing at all, which the silent input's shortcut
    // asks of the level.
    if (silentInputSamples >= windowLength)
        for (auto& squares : inputLevelSquares)
            squares.restart (0.0);

    float level = 0.0f;

    for (int c = 0; c < channels; ++c)
    {
        const auto sum = c < (int) inputLevelSquares.size() ? inputLevelSquares[(size_t) c].value()
                                                            : sumOfFiniteSquares (inputLevelWindow.getReadPointer (c), windowLength);
        level = juce::jmax (level, windowLength > 0 ? (float) std::sqrt (juce::jmax (0.0, sum) / windowLength) : 0.0f);
    }

    inputLevel = level;
}

void QuillMossAudioProcessor::writeRecordInput (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    switch (take.phase())
    {
        case Take::Phase::firstTake:
            writeTakeInput (buffer, numSamples, false);
            break;

        case Take::Phase::overdub:
        case Take::Phase::stopping:
            writeTakeInput (buffer, numSamples, true);
            break;

        case Take::Phase::stoppedEarly:
        case Take::Phase::stoppedEarlyNextWaits:
            continueFillingUnrecordedRest (numSamples);
            break;

        case Take::Phase::idle:
        case Take::Phase::firstTakeWaits:
        case Take::Phase::overdubWaits:
        case Take::Phase::count:
            break;
    }
}

void QuillMossAudioProcessor::finishTake (int numSamples)
{
    const auto channels = wetBuffer.getNumChannels();

    if (take.due() != Take::Due::nothing)
    {
        // The block that stores the take is faded out; an overdub that first needs its rest is
        // stored, and faded, once that is made.
        if (recordBuffer != nullptr && !recordBuffer->isEmpty && !fillsUnrecordedRest())
        {
            for (int c = 0; c < channels; ++c)
                wetBuffer.applyGainRamp (c, 0, numSamples, 1.0f, 0.0f);

            wetFadeInPending = true;
        }

        stopRecording();
    }
    else if (wetFadeInPending)
    {
        for (int c = 0; c < channels; ++c)
            wetBuffer.applyGainRamp (c, 0, numSamples, 0.0f, 1.0f);

        wetFadeInPending = false;
    }
}

void QuillMossAudioProcessor::discardLayersAfterOverdub()
{
    if (!discardNewerLayers)
        return;

    const auto discarded = juce::jlimit (0, layers.size(), overdubSourceLayer);

    for (int i = 0; i < discarded; ++i)
        retireBuffer (layers.removeAndReturn (0));

    for (auto* looper : loopers)
        if (looper->layerIndex >= discarded)
            looper->layerIndex -= discarded;

    overdubSourceLayer = 0;
    selectedLayer = 0;
    discardNewerLayers = false;

    // The layer overdubbed is the newest now: the parameter names it, whatever becomes of the
    // overdub, unless the player chose another meanwhile, which the take's end takes.
    if (!take.layerChoiceWaits())
        queueParameterChange (layerParam, 1.0f);
}
