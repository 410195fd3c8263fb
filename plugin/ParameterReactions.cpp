#include "plugin/PluginProcessor.h"

// How the engine turns parameter changes into the values it keeps. parameterChanged runs on
// whichever thread changed the parameter; its reactions change engine state under the engine
// lock (the link lock, then bufferLock), which the audio thread holds while it works, and the
// parameter writes they cause are left to the worker. Locks are always taken in the order
// stateApplicationLock, parameterChangeLock, recordBufferLock, the link lock, bufferLock,
// looperLock; nothing that holds stateApplicationLock waits for the link's reader thread.

namespace
{
/** Length of a synced time as multiples of a quarter of a bar (first seven choices) or of whole
    bars (the rest), by choice index; shared by the buffer length and the movement time. */
int syncedLength (int choiceIndex, int bar)
{
    static constexpr int quarters[] = {1, 2, 3, 4, 5, 6, 7};
    static constexpr int bars[] = {2, 3, 4, 5, 6, 7, 8, 12, 16, 32};

    if (choiceIndex == 3)
        return bar;

    if (choiceIndex >= 0 && choiceIndex < 7)
        return (int) (bar * quarters[choiceIndex] * 0.25);

    if (choiceIndex >= 7 && choiceIndex < 7 + (int) std::size (bars))
        return bar * bars[choiceIndex - 7];

    return -1;
}

int indexOfText (const juce::StringArray& texts, const juce::String& text)
{
    for (int i = 0; i < texts.size(); ++i)
        if (texts[i].equalsIgnoreCase (text))
            return i;

    return -1;
}
} // namespace

//==============================================================================
void QuillMossAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    const auto is = [&parameterID] (const juce::String& id)
    { return parameterID.equalsIgnoreCase (id); };

    // A change may come on any thread, a processing thread that did not run the last block
    // included (hosts deliver automation at the top of whichever process call is free): it
    // decides what it does to a take here, under the engine lock, and leaves the long work to
    // the worker. Turning every layer around is long work under the edit lock, and so is storing
    // an overdub stopped early, which a turn needs first.
    {
        const EngineLock lock (*this);

        if (is (reversedId))
            reversedChanged (newValue);

        if (is (recordingModeId))
            recordingModeChanged();

        if (is (semitoneId) || is (quantizationId))
            pitchUpdatePending = true;

        if (is (lowpassFrequencyId))
            lowpassFrequencyUpdated();

        if (is (highpassFrequencyId))
            highpassFrequencyUpdated();

        if (is (crossfadeAmountId))
            blurChanged();

        if (is (motionModeId))
            motionModeChanged();

        if (is (wowSpeedId))
            wowSpeedUpdated();

        if (is (clockedBufferLengthId) || is (recordingModeId))
            bufferLengthUpdated();

        // The debounce timer starts with the first edit of a burst. Whether it runs is told by the
        // pending flag, which any thread may read, rather than by the timer itself. A restore
        // applies all its values at once, so it has no burst to wait out.
        if (is (bufferLengthSecondsId) || is (bufferLengthSyncedId))
            if (!restoreSizesRecordBuffer && !bufferLengthChangePending.exchange (true))
                startTimer (100);

        if (is (clockedLooperSizeId))
            clockedLooperSizeChanged();

        if (is (clockedLfoSpeedId) || is (lfoUnsyncedSpeedId) || is (lfoSyncedSpeedId))
            lfoSpeedUpdated();

        if (is (holdTimeId))
            holdTimeUpdated();

        if (is (motionStartId) || is (motionEndId) || is (looperSizeId) || is (looperSizeSyncedId) || is (spreadId))
            motionStartEndUpdated();
    }
}

void QuillMossAudioProcessor::parameterWritten (int parameterIndex, float newValue)
{
    // Told of every write on the writer's thread, not through the parameter state, which reads
    // the parameter when told and compares it with what it read last: the host's write of a
    // trigger beside the mirror's, told of after the other had landed, would read as no change
    // and be lost; and so would the player's choice of the value a parameter still shows while
    // the engine has asked the worker to write another.
    const auto thisThread = juce::Thread::getCurrentThreadId();
    const bool applyingState = stateApplier.load() == thisThread;
    const bool mirroringTransport = transportMirrorWriter.load() == thisThread;
    const bool mirroringTake = recordMirrorWriter.load() == thisThread;
    const bool enginesOwn = hostWriter.load() == thisThread || mirroringTransport || mirroringTake;

    // What the player or the host writes is newer than what the engine asked the worker to write;
    // a state or a preset already dropped those.
    if (!applyingState && !enginesOwn && juce::isPositiveAndBelow (parameterIndex, (int) hostWrites.size()))
        hostWrites[(size_t) parameterIndex].withdraw();

    const auto is = [parameterIndex] (const juce::AudioProcessorParameter* parameter)
    { return parameter != nullptr && parameter->getParameterIndex() == parameterIndex; };

    if (is (layerParam))
    {
        const EngineLock lock (*this);

        if (enginesOwn)
        {
            meetTake (Take::Event::layerWritten);
        }
        else
        {
            layerWrittenByAState = applyingState;
            updateLayerBufferIndex();
            layerWrittenByAState = false;
        }
    }

    // The triggers a state or a preset writes ask nothing: the state or preset decides that itself.
    // The mirrors' own writes are no requests either. Only these need the engine lock here: the
    // write of any other parameter takes it once, in its reaction, not twice.
    if (applyingState)
        return;

    const bool playAsked = is (externalPlayParam) && !mirroringTransport;
    const bool recordAsked = is (externalRecordParam) && !mirroringTake;
    const bool clearAsked = is (externalClearParam) && !mirroringTransport;

    if (!playAsked && !recordAsked && !clearAsked)
        return;

    const EngineLock lock (*this);

    if (playAsked)
    {
        const auto status = playbackStatus.load();

        if (status != PlaybackStatus::clearing && status != PlaybackStatus::cleared)
        {
            if (playsOrStarts (status) != (newValue >= 0.5f))
                playPauseToggleRequested = true;
        }
    }

    // The trigger as it stands now, not the value this write wrote: two of the host's threads may
    // write it one after the other and be heard the other way round, and the last write is the
    // one the host meant.
    // The mirror may have landed between the host's write and this notification of it, reading
    // the host's value and writing over it: the host's value is then the one this write wrote.
    if (recordAsked)
    {
        const bool written = newValue >= 0.5f;
        const auto replaced = recordMirrorReplaced.exchange (-1);
        auto on = externalRecordParam->get();

        if (on != written && replaced == (written ? 1 : 0))
            on = written;

        take.askThroughTrigger (on);
    }

    if (clearAsked)
    {
        const auto status = playbackStatus.load();
        const bool done = status == PlaybackStatus::clearing || status == PlaybackStatus::cleared || bufferContent.load() == BufferContent::empty;

        // Only turning the trigger on asks for a clear: the trigger going (or being written)
        // off must never throw away what is playing, a first take included.
        if (!done && newValue >= 0.5f)
            clearRequested = true;
    }
}

void QuillMossAudioProcessor::timerCallback()
{
    const MessageThreadHold::Busy busy;

    if (bufferLengthChangePending)
    {
        const EngineLock lock (*this);
        bufferLengthUpdated();
    }

    stopTimer();
}

//==============================================================================
// Parameter writes the engine makes through the host.

void QuillMossAudioProcessor::queueParameterChange (juce::RangedAudioParameter* parameter, float normalisedValue)
{
    // A reaction runs inside the host's notification of another parameter, with that parameter's
    // listener lock held (and, during a state restore, the parameter state's own lock): the
    // change it causes is made by the worker, outside all of them. Only the latest value asked
    // for a parameter matters, so each parameter keeps one, and asking never fills the worker.
    if (parameter == nullptr)
        return;

    const auto index = parameter->getParameterIndex();

    if (!juce::isPositiveAndBelow (index, (int) hostWrites.size()))
        return;

    hostWrites[(size_t) index].ask (normalisedValue, parameter->getValue());

    queueMirrorJob (hostWritesJob, [this]
                    { makePendingHostWrites(); });
}

void QuillMossAudioProcessor::makePendingHostWrites()
{
    // One write per pass, the pace of the worker's parameter jobs; the others wait for the next.
    // A restore or a preset applied meanwhile drops what was asked before it, so the value read
    // is written before the state is applied, never after.
    const juce::ScopedLock applying (stateApplicationLock);
    const auto& parameters = getParameters();

    for (size_t index = 0; index < hostWrites.size(); ++index)
    {
        auto& write = hostWrites[index];
        const auto ask = write.asked.load();

        if (HostWrite::numberOf (ask) == write.written.load())
            continue;

        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) index]);

        if (parameter != nullptr && parameter->getValue() == write.over.load())
        {
            hostWriter = juce::Thread::getCurrentThreadId();
            setParameterThroughHost (parameter, HostWrite::valueOf (ask));
            hostWriter = nullptr;
        }

        // A value asked meanwhile is still wanted, and written at the next pass.
        write.written = HostWrite::numberOf (ask);

        for (auto rest = index; rest < hostWrites.size(); ++rest)
            if (HostWrite::numberOf (hostWrites[rest].asked.load()) != hostWrites[rest].written.load())
            {
                queueMirrorJob (hostWritesJob, [this]
                                { makePendingHostWrites(); });
                break;
            }

        return;
    }
}

juce::String QuillMossAudioProcessor::overdubbingModeToTake() const
{
    // A new recording mode chose it when it was asked; the worker may not have told the host yet.
    const auto index = overdubbingModeParam->getParameterIndex();

    if (juce::isPositiveAndBelow (index, (int) hostWrites.size()))
        if (const auto pending = hostWrites[(size_t) index].pending (static_cast<juce::AudioProcessorParameter*> (overdubbingModeParam)->getValue()))
            return overdubbingModeParam->choices[juce::roundToInt (overdubbingModeParam->convertFrom0to1 (*pending))];

    return overdubbingModeParam->getCurrentChoiceName();
}

void QuillMossAudioProcessor::setParameterThroughHost (juce::RangedAudioParameter* parameter, float normalisedValue)
{
    if (parameter == nullptr)
        return;

    // The audio thread never talks to the host itself: the worker makes the change for it.
    if (isAudioThread())
    {
        queueParameterChange (parameter, normalisedValue);
        return;
    }

    writeParameterNow (parameter, normalisedValue);
}

void QuillMossAudioProcessor::writeParameterNow (juce::RangedAudioParameter* parameter, float normalisedValue)
{
    {
        const juce::ScopedLock sl (parameterChangeLock);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalisedValue);
        parameter->endChangeGesture();
    }

    // Anyone who took the lock around an earlier change has left it by now.
    const juce::ScopedLock sl (parameterChangeLock);
}

void QuillMossAudioProcessor::queueParameterJob (ResizingThread::Job job)
{
    // The audio thread asks only for jobs that matter once (queueMirrorJob): a job queued here
    // would take a place in the worker's inbox for every block it ran while the worker is held up.
    jassert (!isAudioThread());

    if (resizingThread != nullptr)
        resizingThread->changeParameter (std::move (job));
}

void QuillMossAudioProcessor::reversedChanged (float newValue)
{
    askForOrientation (newValue >= 0.5f);
}

void QuillMossAudioProcessor::askForOrientation (bool reversed)
{
    // What a reversal does to a take is settled when it is asked, never by when the worker gets
    // to the turn. A first take keeps its orientation, and so does one whose start waits with
    // nothing recorded yet: the take's end asks again and turns the stored layer. An import takes
    // the layers' orientation; its end asks again too.
    if (reversed == layersAskedReversed || fileLoading)
        return;

    // A running overdub is abandoned, and a start still waiting goes like the take it would be.
    // An overdub stopped early is a layer: the turn stores it first.
    if (meetTake (Take::Event::reversal) == Take::Outcome::refuse)
        return;

    layersAskedReversed = reversed;
    layersChanged = true;
    queueOrientationTurn();
}

void QuillMossAudioProcessor::askForOrientationTheParameterNames()
{
    askForOrientation (reversedParam->get());

    // A turn refused while a file loaded is made once it is in.
    if (reversalOwed())
        queueOrientationTurn();
}

void QuillMossAudioProcessor::queueOrientationTurn()
{
    // The turn looks at the orientation asked for when it runs: however many reversals were
    // asked meanwhile, the layers end up in the last one's, never turned once too often.
    queueMirrorJob (orientationJob, [this]
                    {
        if (prepareForReversePlayback())
            layersChanged = true; });
}

void QuillMossAudioProcessor::queueMirrorJob (CoalescedJob slot, ResizingThread::Job job)
{
    if (resizingThread != nullptr)
        resizingThread->changeParameterOnce ((int) slot, std::move (job));
}

float QuillMossAudioProcessor::normalisedChoice (juce::AudioParameterChoice* parameter, const juce::String& text)
{
    const auto index = parameter->choices.indexOf (text);
    return index < 0 ? -1.0f : parameter->convertTo0to1 ((float) index);
}

bool QuillMossAudioProcessor::choiceIs (juce::AudioParameterChoice* parameter, const juce::String& text)
{
    return parameter != nullptr && parameter->getCurrentChoiceName().equalsIgnoreCase (text);
}

//==============================================================================
bool QuillMossAudioProcessor::recordingModeHeldByImport() const
{
    return fileLoading && !choiceIs (recordingModeParam, fileImportText);
}

void QuillMossAudioProcessor::recordingModeChanged()
{
    const auto mode = recordingModeParam->getCurrentChoiceName();

    if (recordingModeHeldByImport())
    {
        const auto target = recordingModeParam->choices.indexOf (fileImportText);

        if (target >= 0 && target != recordingModeParam->getIndex())
            queueParameterChange (recordingModeParam, normalisedChoice (recordingModeParam, fileImportText));

        return;
    }

    // A new mode stores a running overdub (one whose stop fades it already ends so), and clears
    // a first take that playback plays; one that playback does not play yet runs on, to be
    // stored as any first take is. One stopped early (now, or before) is the layer it will be,
    // whose rest the blocks make as they make a stop's: stored by the worker instead, it would
    // be stored, and playback paused under it resume, whenever the worker got round to it. A
    // host that stops the blocks first has it stored whole by the save or release that follows.
    if (!restoringSession)
        meetTake (playbackStatus == PlaybackStatus::cleared ? Take::Event::recordingModeUnplayed : Take::Event::recordingMode);

    // The level is kept only while Auto recording listens: what the window holds from before is
    // no onset now, however loud it was, and no take's first samples.
    if (mode.equalsIgnoreCase (autoRecordingText))
    {
        inputLevelWindow.clear();
        inputLevelSumsStale = true;
        inputLevelWindowHeard = 0;
        silentInputSamples = inputLevelWindow.getNumSamples();
        inputLevel = 0.0f;
    }

    if (restoringState)
        return;

    const juce::String* overdubText = nullptr;

    if (mode.equalsIgnoreCase (classicRecordingText))
        overdubText = &sustainText;
    else if (mode.equalsIgnoreCase (autoRecordingText))
        overdubText = &feedbackText;

    // Measured against the mode an overdub would now take, a write the worker has still to make
    // included: a mode taken back before the worker wrote the other's choice asks for its own.
    if (overdubText != nullptr && !overdubbingModeToTake().equalsIgnoreCase (*overdubText))
    {
        const auto index = overdubbingModeParam->choices.indexOf (*overdubText);

        if (index >= 0)
            queueParameterChange (overdubbingModeParam, overdubbingModeParam->convertTo0to1 ((float) index));
    }
}

void QuillMossAudioProcessor::updatePlaybackRatio()
{
    const auto q = quantizeSemitone (juce::roundToInt ((float) semitoneParam->get()));
    quantizedSemitone = q;
    playbackRatio = ratioForSemitones (q);

    // While the sequencer drives the loopers' pitch, a layer change or a take start leaves it
    // where the sequencer put it; the parameter's pitch returns when the link or the module goes.
    if (!sequencerPitchActive)
        for (auto* looper : loopers)
            for (auto& smoother : looper->ratioSmoothers)
            {
                smoother.setCurrentAndTargetValue (playbackRatio);
                smoother.countdown = 0;
            }

    lowpassFrequencyUpdated();
    pitchUpdatePending = false;
}

double QuillMossAudioProcessor::ratioForSemitones (int semitones) const
{
    return semitones >= 0 ? semitoneRatiosUp[juce::jmin (semitones, 24)]
                          : semitoneRatiosDown[juce::jmin (-semitones, 24)];
}

int QuillMossAudioProcessor::quantizeSemitone (int s)
{
    if (choiceIs (quantizationParam, octavesText))
    {
        const auto magnitude = std::abs (s);
        const int snapped = magnitude <= 6 ? 0 : magnitude <= 18 ? 12
                                                                 : 24;
        return s < 0 ? -snapped : snapped;
    }

    if (choiceIs (quantizationParam, octavesAndFifthsText))
    {
        const auto magnitude = std::abs (s);
        const int snapped = magnitude <= 4 ? 0 : magnitude <= 9 ? 7
                                             : magnitude <= 16  ? 12
                                             : magnitude <= 21  ? 19
                                                                : 24;
        return s < 0 ? -snapped : snapped;
    }

    return s;
}

void QuillMossAudioProcessor::lowpassFrequencyUpdated()
{
    auto target = juce::jmin (lowpassFrequencyValue->load(), (float) (0.499f * currentSampleRate));

    if (playbackRatio < 1.0)
        target = juce::jmin (target, (float) (playbackRatio * lowpassCeiling));

    lowpassSmoother.setTargetValue (target);
}

void QuillMossAudioProcessor::highpassFrequencyUpdated()
{
    highpassSmoother.setTargetValue (highpassFrequencyValue->load());
}

void QuillMossAudioProcessor::blurChanged()
{
    const auto b = crossfadeAmountValue->load() / 100.0f;
    const auto x = juce::jlimit (0.0f, 1.0f, (b - 0.5f) * 2.0f);
    const auto s = std::sqrt (x);

    reverbWetSmoother.setTargetValue (b < 0.5f ? 0.0 : (double) juce::jmin (1.0f, 0.85f * s));

    // The reverb and the chorus belong to the audio thread; it applies these before its next
    // wet chain run.
    pendingRoomSize = juce::jmin (1.0f, 0.9f * s + 0.1f);
    pendingChorusMix = juce::jmin (1.0f, 0.25f * s);
    wetSettingsPending = true;
}

void QuillMossAudioProcessor::wowSpeedUpdated()
{
    const auto shape = std::pow (wowSpeedValue->load() / 100.0f, 0.075f);
    wanderInterval = (int) ((0.5 - 0.4999 * (double) shape) * currentSampleRate);

    if (wanderCounter >= wanderInterval)
    {
        stepWander();
        wanderCounter = 0;
    }
}

void QuillMossAudioProcessor::stepWander()
{
    const auto position = wanderPosition.load();

    if (position <= wanderMinimum)
        wanderPosition = position + wanderStep;
    else if (position >= wanderMaximum)
        wanderPosition = position - wanderStep;
    else
        wanderPosition = motionRandom.nextBool() ? position + wanderStep : position - wanderStep;
}

void QuillMossAudioProcessor::motionModeChanged()
{
    const auto mode = motionModeParam->getCurrentChoiceName();

    if (mode.equalsIgnoreCase (wanderText))
    {
        wowSpeedUpdated();
        wanderPosition = (wanderMaximum - wanderMinimum) * 0.5;
        return;
    }

    if (mode.equalsIgnoreCase (mouseClickText) || mode.equalsIgnoreCase (externalText))
        return;

    motionDirection = mode.equalsIgnoreCase (forwardText) ? 0 : mode.equalsIgnoreCase (backwardText) ? 1
                                                                                                     : 2;
    lfoSpeedUpdated();
    motionCounter = (int) (lfoPhase * motionPeriod);
}

int QuillMossAudioProcessor::samplesPerBar (double ratio) const
{
    return samplesPerBarAt (hostBpmKnown ? hostBpm.load() : 120.0, ratio);
}

int QuillMossAudioProcessor::samplesPerBarAt (double bpm, double ratio) const
{
    return (int) (60.0 / bpm * 4.0 * currentSampleRate * ratio);
}

void QuillMossAudioProcessor::lfoSpeedUpdated()
{
    int period = 0;

    if (!clockedLfoSpeedParam->get())
    {
        period = (int) (lfoUnsyncedSpeedValue->load() * currentSampleRate);
    }
    else
    {
        period = syncedLength (indexOfText (lfoSpeedTexts, lfoSyncedSpeedParam->getCurrentChoiceName()), samplesPerBar (1.0));

        if (period < 0)
            return;
    }

    // A period of zero would stop the movement counter from ever wrapping.
    motionPeriod = juce::jmax (1, period);

    if (motionCounter > motionPeriod)
        motionCounter = 0;
}

void QuillMossAudioProcessor::holdTimeUpdated()
{
    const auto hold = holdTimeValue->load();
    const bool infinite = std::abs (hold - 60.0f) <= juce::jmax (60.0f, std::abs (hold)) * std::ldexp (1.0f, -23);
    holdInfinite = infinite;

    if (!infinite)
        holdSamples = (juce::int64) (juce::uint64) ((double) hold * currentSampleRate);
}

void QuillMossAudioProcessor::clockedLooperSizeChanged()
{
    auto* driftParameter = valueTreeState.getParameter (driftId);

    if (clockedLooperSizeParam->get())
        savedDrift = driftValue->load() / 100.0f;

    // A restored state or a loaded preset carries its own drift: the worker's write would land
    // after it and overwrite it.
    if (restoringState)
        return;

    queueParameterChange (driftParameter, clockedLooperSizeParam->get() ? 0.0f : savedDrift.load());
}

void QuillMossAudioProcessor::updateLayerBufferIndex()
{
    // While a take runs or a start waits, the choice is kept for the take's end.
    meetTake (Take::Event::layerChosen);
}

void QuillMossAudioProcessor::applyLayerChoice()
{
    selectedLayer = layerTheParameterNames();
    selectedLayerChanged = true;
    updatePlaybackRatio();
}

void QuillMossAudioProcessor::applyLayerChosenDuringTheTake()
{
    const auto* chosen = std::exchange (layerChosenDuringTake, nullptr);
    const auto onlyTheEngines = std::exchange (layerWrittenDuringTakeIsTheEngines, false);

    // The engine's own write named a place among layers the take has changed since: the layer
    // the take's end selected stays, and the parameter is brought to name it.
    if (onlyTheEngines && chosen == nullptr)
    {
        nameTheSelectedLayer();
        return;
    }

    // Chosen with no layers to name (during a first take): the parameter names one among those
    // there are now.
    if (chosen == nullptr)
    {
        applyLayerChoice();
        return;
    }

    // A layer the take let go (the oldest, at the most layers kept, or one newer than the layer
    // overdubbed) is no choice any more: the newest is taken, as after a take with none.
    selectedLayer = juce::jmax (0, layers.indexOf (const_cast<Buffer*> (chosen)));
    selectedLayerChanged = true;
    updatePlaybackRatio();
    nameTheSelectedLayer();
}

void QuillMossAudioProcessor::nameTheSelectedLayer()
{
    const auto index = selectedLayer.load();

    if (layerTheParameterNames() == index)
        return;

    const auto count = layers.size();
    const auto value = count > 1 ? 1.0f - (float) index / (float) (count - 1) : 1.0f;
    queueParameterChange (layerParam, layerParam->convertTo0to1 (value));
}

const Buffer* QuillMossAudioProcessor::layerTheParameterNamesAsTheTakeEnds() const
{
    // An overdub stopped early is the newest layer to come, and the oldest goes for it where the
    // most are kept: a choice names the same layer before the worker has stored it as after.
    const auto stored = layers.size();
    const bool oneToCome = take.restPending() && recordBuffer != nullptr && !recordBuffer->isEmpty;
    const auto count = oneToCome ? juce::jmin (stored + 1, juce::jmax (maximumBufferCount.load(), stored)) : stored;

    if (count == 0)
        return nullptr;

    const auto index = placeTheParameterNames (count);

    if (!oneToCome)
        return layers.getUnchecked (index);

    return index == 0 ? recordBuffer.get() : layers.getUnchecked (index - 1);
}

int QuillMossAudioProcessor::layerTheParameterNames() const
{
    return placeTheParameterNames (layers.size());
}

int QuillMossAudioProcessor::placeTheParameterNames (int count) const
{
    // Read from the parameter itself: its write is heard before the parameter state takes it in.
    const auto* parameter = layerParam;
    const auto position = (double) (count - 1) * (1.0 - (double) parameter->convertFrom0to1 (parameter->getValue()));

    // Halves go to the even neighbour.
    return juce::jlimit (0, juce::jmax (count - 1, 0), (int) std::nearbyint (position));
}

void QuillMossAudioProcessor::motionStartEndUpdated()
{
    double margin = 0.0, width = 1.0;
    const auto length = bufferLengthSamples.load();

    if (length > 0 && !choiceIs (motionModeParam, mouseClickText))
    {
        const auto looperAmount = looperNumValue->load();
        const double fan = looperAmount <= 1.0f ? 0.0 : looperAmount <= 3.0f ? 2.0
                                                    : looperAmount <= 5.0f   ? 4.0
                                                                             : 6.0;
        const auto size = calculateLooperSizeSamples (playbackRatio, length);
        const auto total = (int) (fan * size * spreadValue->load() / 100.0 + size);

        margin = 0.5 * total / length;
        width = 1.0 - 2.0 * margin;
    }

    motionRangeStart = margin + width * motionStartValue->load() / 100.0;
    motionRangeEnd = margin + width * motionEndValue->load() / 100.0;
    layersChanged = true;
}

int QuillMossAudioProcessor::calculateLooperSizeSamples (double ratio, int bufferLength)
{
    if (!clockedLooperSizeParam->get())
        return (int) ((float) bufferLength * looperSizeValue->load() / 100.0f);

    const auto bar = (double) samplesPerBar (ratio);
    static constexpr double fractions[] = {1.0, 3.0 * 0.25, 0.5, 1.0 / 3.0, 3.0 * 0.125, 0.25, 1.0 / 6.0, 3.0 * 0.0625,
                                           0.125, 1.0 / 12.0, 3.0 * 0.03125, 0.0625, 1.0 / 24.0, 0.03125, 0.015625};

    const auto index = indexOfText (looperSizeTexts, looperSizeSyncedParam->getCurrentChoiceName());

    // Dividing rather than multiplying by a third keeps the triplet sizes exact.
    int size = (int) bar;

    if (index == 3 || index == 6 || index == 9 || index == 12)
        size = (int) (bar / (index == 3 ? 3.0 : index == 6 ? 6.0
                                            : index == 9   ? 12.0
                                                           : 24.0));
    else if (index >= 0)
        size = (int) (bar * fractions[index]);

    return juce::jmin (size, bufferLength);
}

int QuillMossAudioProcessor::calculateBufferSizeSamples() const
{
    if (!clockedBufferLengthParam->get())
        return (int) (bufferLengthSecondsValue->load() * currentSampleRate);

    return juce::jmax (0, syncedLength (indexOfText (bufferLengthTexts, bufferLengthSyncedParam->getCurrentChoiceName()), samplesPerBar (1.0)));
}

int QuillMossAudioProcessor::reservedRecordSamples() const
{
    // A synced first take is as long as the tempo says when it starts, and hosts change the tempo
    // from block to block: the record buffer holds storage for the synced length down to the
    // slowest tempo hosts commonly offer, so that a take never waits for the worker to follow
    // the tempo. The storage is the system's zeroed memory, which costs nothing until written;
    // the worker has it mapped a stretch ahead of the take's head, never all of it.
    auto length = calculateBufferSizeSamples();

    if (clockedBufferLengthParam->get())
    {
        const auto bar = samplesPerBarAt (slowestReservedTempo, 1.0);
        length = juce::jmax (length, syncedLength (indexOfText (bufferLengthTexts, bufferLengthSyncedParam->getCurrentChoiceName()), bar));
    }

    return (int) juce::jmin ((juce::int64) length, maximumLayerSamples (juce::jmax (1, getTotalNumOutputChannels())));
}

void QuillMossAudioProcessor::fitRecordBufferToTakeLength()
{
    if (recordBuffer == nullptr || !layers.isEmpty() || take.holdsRecordBuffer())
        return;

    const auto length = calculateBufferSizeSamples();

    if (length <= recordBuffer->storage().getNumSamples())
        recordBuffer->useFirstSamples (length);
}

void QuillMossAudioProcessor::bufferLengthUpdated (bool)
{
    // The record trigger is not asked: it only mirrors the take, through the worker, so right
    // after a take was abandoned it still reads on, and a record buffer refused then would stay
    // empty and no take could start again. A start waiting for the storage is what it is for.
    if (bufferContent == BufferContent::empty && !take.holdsRecordBuffer() && !fileLoading)
    {
        if (recordBuffer == nullptr)
            recordBuffer.reset (takeEmptyBuffer());

        // A new tempo only moves the end of the record buffer within its storage; the worker is
        // asked for new storage when the settings reserve another length.
        fitRecordBufferToTakeLength();

        if (recordBuffer == nullptr || reservedRecordSamples() != recordBuffer->storage().getNumSamples())
            queueRecordBufferAllocation();
    }

    bufferLengthChangePending = false;
}

void QuillMossAudioProcessor::queueRecordBufferAllocation()
{
    if (resizingThread == nullptr || restoreSizesRecordBuffer)
        return;

    // The length is taken when the job runs: asked for again meanwhile, the job is not queued twice.
    resizingThread->allocateBuffersOnce (bufferLengthStorageJob, [this]
                                         { sizeEmptyRecordBuffer(); });
}

void QuillMossAudioProcessor::sizeEmptyRecordBuffer()
{
    {
        // Looked at under the engine lock, so that a take that began in the block running now is
        // seen: its storage must not be replaced under it.
        const EngineLock lock (*this);

        if (recordBufferAllocating || bufferContent != BufferContent::empty || take.holdsRecordBuffer())
            return;
    }

    allocateRecordBufferStorage (BufferSlot::record, getTotalNumOutputChannels(), reservedRecordSamples(), true);
}
