#include "plugin/PluginProcessor.h"

// The transport of the loopers, the orientation of the layers and clearing the content.

void QuillMossAudioProcessor::updatePlaybackStatus (PlaybackStatus status, bool force)
{
    const EngineLock lock (*this);
    const auto previous = playbackStatus.load();

    if (status == previous && !force)
        return;

    const auto sampleRate = currentSampleRate.load();

    if (status == PlaybackStatus::starting || status == PlaybackStatus::pausing || status == PlaybackStatus::clearing)
    {
        if (previous == PlaybackStatus::starting || previous == PlaybackStatus::pausing)
        {
            // The new fade continues from the level the old one reached.
            fadePosition = juce::jlimit ((juce::int64) 0, (juce::int64) fadeLength.load(), (juce::int64) fadeLength.load() - fadePosition);
        }
        else
        {
            fadeLength = (int) juce::jmax (0.01 * sampleRate, (double) fadeTimeValue->load() * sampleRate);
            fadePosition = 0;
        }
    }

    if (status == PlaybackStatus::pausing || status == PlaybackStatus::paused)
        take.notePaused();

    if (status == PlaybackStatus::paused || force)
        for (auto* looper : loopers)
            looper->finishing = true;

    const bool spawnDue = status == PlaybackStatus::starting || (status == PlaybackStatus::playing && (force || previous == PlaybackStatus::pausing || previous == PlaybackStatus::paused || previous == PlaybackStatus::clearing || previous == PlaybackStatus::cleared));

    const bool firstTakeRunning = take.phase() == Take::Phase::firstTake;
    const bool somethingToPlay = bufferContent == BufferContent::empty ? firstTakeRunning
                                                                       : (!layers.isEmpty() || firstTakeRunning);

    if (spawnDue && somethingToPlay)
        spawnLooperSet (firstTakeRunning);

    if (status == PlaybackStatus::paused)
    {
        recordLockoutSamples = (int) (2.5 * sampleRate);
    }
    else if (status == PlaybackStatus::cleared)
    {
        clearCurrentFile();
        recordLockoutSamples = (int) (2.5 * sampleRate);
    }
    else if (status == PlaybackStatus::clearing)
    {
        // An overdub stopped early is a layer, which the clear takes with the others when its
        // fade ends; until then it is stored as the blocks make its rest. A start still waiting
        // goes like the take it would be.
        meetTake (Take::Event::clearing);
    }
    else if (status == PlaybackStatus::starting)
    {
        recordLockoutSamples = 0;
    }

    playbackStatus = status;

    // The host's triggers follow the transport as it is when the worker gets to them: a mirror
    // of a state already left behind would read as a new request and turn playback around.
    queueMirrorJob (transportMirrorJob, [this]
                    {
        const auto current = playbackStatus.load();
        const bool play = playsOrStarts (current);
        const bool clear = current == PlaybackStatus::clearing;
        transportMirrorWriter = juce::Thread::getCurrentThreadId();

        if (externalPlayParam->get() != play)
            setParameterThroughHost (externalPlayParam, play ? 1.0f : 0.0f);

        if (externalClearParam->get() != clear)
            setParameterThroughHost (externalClearParam, clear ? 1.0f : 0.0f);

        transportMirrorWriter = nullptr; });
}

void QuillMossAudioProcessor::spawnLooperSet (bool firstTakeRunning)
{
    wanderPosition = (wanderMaximum - wanderMinimum) * 0.5;

    if (!(clockedLfoSpeedParam->get() && hostPlaying))
        motionCounter = 0;

    if (!firstTakeRunning)
    {
        calculateAllBufferVolumes (true);
        layersChanged = true;
    }

    holdTimeUpdated();
    holdCounter = 0;

    // Loopers still sounding from an earlier set play out their spans without successors, so
    // that pressing play during a pause fade never leaves two sets handing over forever.
    for (auto* looper : loopers)
        looper->finishing = true;

    makeRoomForASet();

    for (int index = 1; index <= loopersPerSet; ++index)
        spawnLooper (index);
}

//==============================================================================
void QuillMossAudioProcessor::toggleReversePlayback()
{
    // The press is the parameter's write, made at once and decided by its reaction as any
    // reversal is: a preset or a restore that comes while the layers are turned writes the
    // parameter after it and has the last word. No block runs around a press, whichever thread
    // ran the last one, so the write is never left to the worker. The button then turns the
    // layers itself, on its own thread, rather than leave them to the worker.
    writeParameterNow (reversedParam, reversedParam->get() ? 0.0f : 1.0f);

    if (prepareForReversePlayback())
        layersChanged = true;
}

bool QuillMossAudioProcessor::prepareForReversePlayback()
{
    // Building the other orientation copies whole layers, so it happens outside the engine lock:
    // the edit lock keeps every other thread from replacing or freeing layers meanwhile, and the
    // audio thread only sees the finished copies, switched in together with the orientation.
    // What the reversal did to takes was decided when it was asked: no take runs now, and none
    // starts until the turn is made (startRecording).
    const juce::ScopedLock edit (recordBufferLock);

    // A first take or an import in progress keeps its orientation; the end of either asks for the
    // turn again. With the engine lock held.
    const auto nothingToTurn = [this]
    {
        if (take.phase() != Take::Phase::firstTake && !fileLoading && layersAskedReversed != buffersReversed)
            return false;

        reversePreparing = false;
        return true;
    };

    for (;;)
    {
        std::vector<Buffer*> toCopy;
        bool goingReversed = false;

        {
            // With no turn to make (one asked and taken back before the worker came to it), an
            // overdub stopped early is left to the blocks that make its rest: stored by the
            // worker, it would be stored whenever the worker got round to a turn that is not
            // there. The reverse button's own thread stores it as the press decided.
            if (resizingThread != nullptr && juce::Thread::getCurrentThread() == resizingThread.get())
            {
                const EngineLock look (*this);

                if (nothingToTurn())
                    return false;
            }

            // An overdub stopped early would have its rest made the wrong way round once turned.
            const auto lock = lockWithOverdubStored();
            goingReversed = layersAskedReversed;

            if (nothingToTurn())
                return false;

            jassert (!take.running());
            reversePreparing = true;

            for (auto* layer : layers)
            {
                auto* target = goingReversed ? layer->reversedAudio.get() : layer->forwardAudio.get();

                if (target->getNumSamples() == 0)
                    toCopy.push_back (layer);
            }
        }

        std::vector<std::unique_ptr<juce::AudioBuffer<float>>> copies;
        copies.reserve (toCopy.size());

        for (auto* layer : toCopy)
        {
            const auto& source = *(goingReversed ? layer->forwardAudio : layer->reversedAudio);
            auto copy = std::make_unique<juce::AudioBuffer<float>> (source.getNumChannels(), source.getNumSamples());

            if (source.hasBeenCleared())
            {
                copy->clear();
            }
            else
            {
                for (int c = 0; c < source.getNumChannels(); ++c)
                {
                    const auto* in = source.getReadPointer (c);
                    auto* out = copy->getWritePointer (c);
                    std::reverse_copy (in, in + source.getNumSamples(), out);
                }
            }

            copies.push_back (std::move (copy));
        }

        const EngineLock lock (*this);

        for (size_t i = 0; i < toCopy.size(); ++i)
        {
            // A layer the audio thread let go of meanwhile is waiting for the worker to free it.
            if (!layers.contains (toCopy[i]))
                continue;

            auto& target = *(goingReversed ? toCopy[i]->reversedAudio : toCopy[i]->forwardAudio);
            std::swap (target, *copies[i]);
        }

        // A block may have stopped an overdub early meanwhile (the host's transport in Classic
        // recording): it is stored in this orientation, and turned with the others. Another
        // reversal may have asked for the orientation the layers are in: nothing is turned.
        if (take.restPending() || layersAskedReversed != goingReversed)
            continue;

        for (auto* layer : layers)
        {
            layer->orient (goingReversed);
            std::reverse (layer->segmentVolumes.begin(), layer->segmentVolumes.end());
        }

        // Record buffers only change roles: the object being recorded into stays current.
        for (auto* recordSlot : {&recordBuffer, &spareRecordBuffer})
            if (auto* buffer = recordSlot->get())
            {
                std::swap (buffer->forwardAudio, buffer->reversedAudio);
                buffer->orient (goingReversed);
            }

        for (int i = 0; i < readySpareCount; ++i)
        {
            std::swap (readySpares[(size_t) i]->forwardAudio, readySpares[(size_t) i]->reversedAudio);
            readySpares[(size_t) i]->orient (goingReversed);
        }

        buffersReversed = goingReversed;
        reversePreparing = false;
        return true;
    }
}

//==============================================================================
void QuillMossAudioProcessor::clearCurrentFile()
{
    const EngineLock lock (*this);

    if (fileLoading)
        return;

    meetTake (Take::Event::cleared);
    bufferContent = BufferContent::empty;

    removeAllLoopers();

    // The layers' storage is freed by the worker, never here: this may be the audio thread.
    while (!layers.isEmpty())
        retireBuffer (layers.removeAndReturn (layers.size() - 1));

    layersChanged = true;

    if (recordBuffer != nullptr)
    {
        retireBuffer (recordBuffer.release());
        recordBuffer.reset (takeEmptyBuffer());
    }

    bufferLengthUpdated();
    bufferLengthSamples = 0;

    queueParameterChange (externalClearParam, 0.0f);
    queueParameterChange (layerParam, 1.0f);

    wanderPosition = (wanderMaximum - wanderMinimum) * 0.5;
    motionCounter = 0;
}

//==============================================================================
void QuillMossAudioProcessor::followTransportWithPlayback (TransportChange transport)
{
    const auto status = playbackStatus.load();

    if (bufferContent != BufferContent::empty && transport.transportChanged && status != PlaybackStatus::clearing && status != PlaybackStatus::cleared && playPauseOnTransport)
    {
        if (!transport.hostStarted)
            updatePlaybackStatus (PlaybackStatus::pausing, false);
        else if (status == PlaybackStatus::playing)
            updatePlaybackStatus (PlaybackStatus::playing, true); // the loopers restart in step with the host
        else
            updatePlaybackStatus (PlaybackStatus::starting, false);
    }

    if (transport.transportChanged && hostPlaying && clockedLfoSpeedParam->get())
        motionCounter = (int) (lfoPhase * motionPeriod);

    if (transport.tempoChanged && clockedLfoSpeedParam->get())
        lfoSpeedUpdated();
}

QuillMossAudioProcessor::BlockGains QuillMossAudioProcessor::advanceTransportFade (int numSamples)
{
    BlockGains gains;
    const auto length = (float) juce::jmax (1, fadeLength.load());

    switch (playbackStatus.load())
    {
        case PlaybackStatus::starting:
            gains.start = (float) fadePosition / length;
            fadePosition += numSamples;
            gains.end = juce::jmin ((float) fadePosition / length, 1.0f);

            if ((float) fadePosition > length)
            {
                updatePlaybackStatus (PlaybackStatus::playing, false);
                fadePosition = 0;
            }

            break;

        case PlaybackStatus::playing:
            if (!holdInfinite)
            {
                holdCounter += numSamples;

                if (holdCounter > holdSamples)
                {
                    updatePlaybackStatus (PlaybackStatus::pausing, false);
                    holdCounter = 0;
                }
            }

            break;

        case PlaybackStatus::pausing:
        case PlaybackStatus::clearing:
        {
            const bool clearing = playbackStatus == PlaybackStatus::clearing;
            gains.start = 1.0f - (float) fadePosition / length;
            fadePosition += numSamples;

            if ((float) fadePosition > length)
            {
                gains.end = 0.0f;
                updatePlaybackStatus (clearing ? PlaybackStatus::cleared : PlaybackStatus::paused, false);
            }
            else
            {
                gains.end = juce::jmax (1.0f - (float) fadePosition / length, 0.0f);
            }

            break;
        }

        case PlaybackStatus::paused:
            gains.start = gains.end = 0.0f;
            break;

        case PlaybackStatus::cleared:
            break;
    }

    return gains;
}

void QuillMossAudioProcessor::applyTransportFade (BlockGains gains, int numSamples)
{
    if (wetBuffer.hasBeenCleared())
        return;

    // On the loopers' output, before the effects, so that chorus and reverb tails ring on.
    for (int c = 0; c < wetBuffer.getNumChannels(); ++c)
        wetBuffer.applyGainRamp (c, 0, numSamples, gains.start, gains.end);
}
