#include "plugin/PluginProcessor.h"
#include "plugin/SumOfSquares.h"

#include <chrono>
#include <thread>

// Starting and ending takes. Both run with the engine lock held: on the audio thread inside a
// block, elsewhere through the engine lock of their caller. Sample storage is never allocated or
// freed here: the worker allocates record buffers and frees whatever the engine lets go of.

namespace
{
/** RMS of a stretch of one channel; 0 for a stretch outside the audio or shorter than one sample. */
float stretchRms (const juce::AudioBuffer<float>& audio, int channel, int start, int length)
{
    if (channel >= audio.getNumChannels() || length < 1 || start < 0 || start + length > audio.getNumSamples())
        return 0.0f;

    return (float) std::sqrt (sumOfSquares (audio.getReadPointer (channel, start), length) / length);
}
} // namespace

//==============================================================================
void QuillMossAudioProcessor::takeShowsOtherwise()
{
    queueRecordMirror();
    layersChanged = true;
}

void QuillMossAudioProcessor::queueRecordMirror()
{
    // The mirror looks at the engine when it runs, so that a take shorter than the worker's
    // pace leaves the trigger as the engine ended up, not as it was when the take began.
    queueMirrorJob (recordMirrorJob, [this]
                    {
        // A restored state keeps its trigger as saved until the next block ends the take it
        // recorded, so that the host reads back what it set; that block mirrors it then.
        if (take.restoredTriggerOn())
            return;

        const bool on = take.shownTaking();

        if (externalRecordParam->get() != on)
        {
            recordMirrorReplaced = on ? 0 : 1;
            recordMirrorWriter = juce::Thread::getCurrentThreadId();
            setParameterThroughHost (externalRecordParam, on ? 1.0f : 0.0f);
            recordMirrorWriter = nullptr;
        } });
}

Take::Outcome QuillMossAudioProcessor::meetTake (Take::Event event)
{
    // With the engine lock held. The take decides and makes its own part; the engine's part of
    // the outcome is made here, but for storing an overdub stopped early whole, long work that
    // each caller leaves to a thread that may do it.
    const auto coming = Take::outcomeOf (event, take.phase());

    // A take the engine refuses when it is asked is refused as well where it would wait for the
    // overdub stopped early before it: whether that is stored yet is the worker's pace.
    if ((event == Take::Event::startAsked || event == Take::Event::onset) && coming == Take::Outcome::wait && startRefusedWhenAsked())
        return Take::Outcome::none;

    // A take whose head is still behind what was played writes all of it before it ends or fades
    // out, on whichever thread meets it: nothing played is lost, and the fade falls on what is
    // played next, as it does where the take began at once.
    if (catchingUp && !stoppingWhereItWasStopped && (coming == Take::Outcome::fade || coming == Take::Outcome::store))
    {
        writeAllKeptInput (take.phase() != Take::Phase::firstTake);

        // What was kept reached the take's end: the event, which a prompt worker's next Classic
        // pass would have met, ends the passes here.
        take.endWithoutAnotherPass();
    }

    const bool stopWasOwed = take.stopOwed();
    const auto outcome = take.meet (event);

    // Asked again after it was stopped, before it could begin: the stopped take goes, and the
    // start is the one asked now, with what is played from now and the settings of now.
    if (event == Take::Event::startAsked && stopWasOwed && !take.stopOwed() && take.startPending())
    {
        forgetKeptInput();
        overdubAsked.kept = false;
        keepWhatTheOverdubAskedFor();
        keepInputFromThePreRoll();
    }

    // Where the stop that met the waiting start came: what was kept by then is the take's.
    if (!take.stopOwed())
        stopOwedNoted = false;
    else if (!stopOwedNoted)
    {
        stopOwedNoted = true;
        stopOwedAt = keepingInput ? keptSamples : -1;
    }

    // The layers a choice was made among are gone or made anew.
    if (event == Take::Event::cleared || event == Take::Event::restored || event == Take::Event::prepared || event == Take::Event::preset)
    {
        layerChosenDuringTake = nullptr;
        layerWrittenDuringTakeIsTheEngines = false;
    }

    switch (outcome)
    {
        case Take::Outcome::start: startRecording(); break;
        case Take::Outcome::wait:
            keepWhatTheOverdubAskedFor();
            keepInputFromThePreRoll();
            break;
        case Take::Outcome::store: stopRecording(); break;
        case Take::Outcome::clear: updatePlaybackStatus (PlaybackStatus::cleared, true); break;
        case Take::Outcome::apply:
            layerChosenDuringTake = nullptr;
            layerWrittenDuringTakeIsTheEngines = false;
            applyLayerChoice();
            break;
        case Take::Outcome::defer:
            // The engine's own write gives way to a choice the player made during the take.
            if (event != Take::Event::layerWritten)
            {
                layerChosenDuringTake = layerWrittenByAState ? nullptr : layerTheParameterNamesAsTheTakeEnds();
                layerWrittenDuringTakeIsTheEngines = false;
            }
            else if (layerChosenDuringTake == nullptr)
            {
                layerWrittenDuringTakeIsTheEngines = true;
            }

            break;
        case Take::Outcome::none:
        case Take::Outcome::fade:
        case Take::Outcome::abandon:
        case Take::Outcome::callOff:
        case Take::Outcome::whole:
        case Take::Outcome::wholeAndCallOff:
        case Take::Outcome::refuse:
        case Take::Outcome::stopOnceBegun:
            break;
    }

    // What was kept for a start belongs to it, and goes with it when it is called off or
    // abandoned, whatever the mode the blocks run in next; what a take has still to write goes
    // with the take.
    if ((keepingInput && !take.startPending()) || (catchingUp && !take.running()))
        forgetKeptInput();

    takeUpWhatTheTakePutOff();
    return outcome;
}

void QuillMossAudioProcessor::takeUpWhatTheTakePutOff()
{
    // A layer chosen while the take ran or a start waited is the player's once it is over, and
    // a reversal refused meanwhile is asked again; a take that went straight into the next one
    // is not over.
    if (take.takeOwedLayerChoice())
        applyLayerChosenDuringTheTake();

    if (take.takeOwedOrientation())
        askForOrientationTheParameterNames();
}

void QuillMossAudioProcessor::startRecording (TakeStart how)
{
    // Only a start that waited has read its overdub's settings before; any other reads them now.
    // A start that comes to wait is counted anew, so one called off hands nothing on either, nor
    // a stop that met it.
    if (how == TakeStart::asked || how == TakeStart::nextPass)
    {
        overdubAsked.kept = false;
        take.takeOwedStop();
        stopOwedNoted = false;
    }

    // The pass before ended within what it kept: the next begins with what followed.
    if (how == TakeStart::nextPass && keptForTheNextTake)
    {
        keptForTheNextTake = false;
        keepingInput = true;
        keptInputInherited = true;
    }

    if (!take.canBegin())
        return;

    if (bufferContent == BufferContent::loadedFile)
        return;

    // Refused when asked, before it waits for anything: a start that waited was accepted, and a
    // pause that ended meanwhile (in a mode where a pause meets no take) does not refuse it now.
    if (how == TakeStart::asked && startRefusedWhenAsked())
        return;

    if (recordBufferSettling())
    {
        holdTheStart();
        return;
    }

    // A reversal asked before this take is turned first: the take is the player's after it, and
    // starts in the layers' new orientation.
    if (reversalOwed() || reversePreparing)
    {
        holdTheStart();
        return;
    }

    // The import fills the record buffer without the engine lock; a take must not write into it.
    if (fileLoading)
        return;

    bool reusable = true;

    if (recordBuffer == nullptr)
    {
        recordBuffer.reset (takeEmptyBuffer());
        reusable = false;

        if (recordBuffer == nullptr)
        {
            holdTheStart();
            queueStorageForSlot (BufferSlot::record, true);
            return;
        }
    }
    else if (bufferContent == BufferContent::recordedLayers)
    {
        reusable = recordBuffer->currentAudio->getNumSamples() == bufferLengthSamples;
    }
    else
    {
        // A record buffer that never got its storage would refuse every first take for ever. One
        // whose storage is too short for the take the tempo asks for now waits for the worker.
        const auto length = calculateBufferSizeSamples();
        reusable = length > 0 && recordBuffer->storage().getNumSamples() >= length;
    }

    motionStartEndUpdated();

    // Without a record buffer of the right size no take starts now; the worker makes one and
    // the take starts then, rather than the request being lost.
    if (!reusable)
    {
        holdTheStart();
        queueStorageForSlot (BufferSlot::record, true);
        return;
    }

    if (bufferContent == BufferContent::empty)
        startFirstTake();
    else if (bufferContent == BufferContent::recordedLayers && !startOverdub (how == TakeStart::waitedThroughAPause))
        return;

    queueStorageForSlot (BufferSlot::spare, false);
    stopTheTakeWhereItWasStopped();
}

void QuillMossAudioProcessor::stopTheTakeWhereItWasStopped()
{
    if (!take.running() || !take.stopOwed())
        return;

    const auto event = take.takeOwedStop();
    const auto at = stopOwedNoted ? stopOwedAt : -1;
    stopOwedNoted = false;

    // What was played after the stop stays kept: a stop's fade falls on it, as on the input that
    // follows a stop met at once, and a first take stored lets it go.
    if (catchingUp && at >= 0)
        writeKeptInput (juce::jmax (0, at - (keptSamples - heldInputLength)), take.phase() != Take::Phase::firstTake);

    // What was kept up to the stop reached the take's end: the stop ends the passes there, as it
    // does for a take still behind when it comes.
    take.endWithoutAnotherPass();
    stoppingWhereItWasStopped = true;
    meetTake (event);
    stoppingWhereItWasStopped = false;
}

bool QuillMossAudioProcessor::startRefusedWhenAsked() const
{
    return playbackStatus == PlaybackStatus::clearing || awaitingFirstBlock || recordLockoutSamples > 0;
}

void QuillMossAudioProcessor::holdTheStart()
{
    take.holdStart (bufferContent == BufferContent::empty);
    keepWhatTheOverdubAskedFor();
    keepInputFromThePreRoll();
}

void QuillMossAudioProcessor::keepWhatTheOverdubAskedFor()
{
    // A start served again while it still waits is the same start: it keeps what it read first.
    const auto start = take.count().startsHeld;

    if ((overdubAsked.kept && overdubAsked.start == start) || !take.startPending())
        return;

    overdubAsked.mode = overdubbingModeToTake();
    overdubAsked.feedbackDepth = fixedFeedbackOverdubDepthValue->load();
    overdubAsked.duckingDepth = duckingOverdubDepthValue->load();
    overdubAsked.start = start;
    overdubAsked.kept = true;
}

bool QuillMossAudioProcessor::startHeldBack() const
{
    return recordBufferSettling() || reversalOwed() || reversePreparing;
}

//==============================================================================
void QuillMossAudioProcessor::keepInputFromThePreRoll()
{
    // Whatever a start waits for, what is played meanwhile is part of its take, as it is of one
    // begun at once: kept until the take begins, however long the worker takes, up to what the
    // hold was made for. Auto recording's take begins with the pre-roll before the onset; one
    // asked otherwise, or a Classic pass following the last, with the blocks after the ask.
    if (!isAudioThread() || keepingInput || !take.startPending())
        return;

    const auto chunkLength = recordChunkBuffer.getNumSamples();
    const auto windowLength = inputLevelWindow.getNumSamples();
    const auto channels = juce::jmin (inputLevelWindow.getNumChannels(), heldInput.getNumChannels());

    if (channels == 0 || chunkLength <= 0 || windowLength < chunkLength)
        return;

    if (!choiceIs (recordingModeParam, autoRecordingText))
    {
        forgetKeptInput();
        keepingInput = true;
        return;
    }

    const auto start = preRollStart();
    const auto length = windowLength - start;

    if (length > heldInput.getNumSamples())
        return;

    forgetKeptInput();

    for (int c = 0; c < channels; ++c)
        heldInput.copyFrom (c, 0, inputLevelWindow, c, start, length);

    heldInputLength = length;
    keptSamples = length;
    keptBlockEnds[0] = length;
    keptBlockEndCount = 1;
    keepingInput = true;
}

void QuillMossAudioProcessor::keepInputForTheWaitingStart (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (!keepingInput)
        return;

    // The start that waited began (its pre-roll took the input kept) or was called off.
    if (!take.startPending())
    {
        forgetKeptInput();
        return;
    }

    // A wait longer than the hold: the take begins as any take does, from the pre-roll of the
    // moment it begins, rather than with a gap where the hold ran out.
    if (heldInputLength + numSamples > heldInput.getNumSamples())
    {
        forgetKeptInput();
        return;
    }

    appendToKeptInput (buffer, numSamples);
}

void QuillMossAudioProcessor::appendToKeptInput (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto capacity = heldInput.getNumSamples();

    if (capacity <= 0)
        return;

    for (int done = 0; done < numSamples;)
    {
        const auto end = (heldInputFront + heldInputLength) % capacity;
        const auto n = juce::jmin (numSamples - done, capacity - end);

        for (int c = 0; c < heldInput.getNumChannels(); ++c)
        {
            if (c < buffer.getNumChannels())
                heldInput.copyFrom (c, end, buffer, c, done, n);
            else
                heldInput.clear (c, end, n);
        }

        heldInputLength += n;
        done += n;
    }

    keptSamples += numSamples;
    keptBlockEnds[(size_t) (keptBlockEndCount++ % (int) keptBlockEnds.size())] = keptSamples;
}

void QuillMossAudioProcessor::writeKeptInput (int count, bool overdub)
{
    const auto capacity = heldInput.getNumSamples();
    count = juce::jmin (count, heldInputLength);

    // In at most two stretches, where the ring wraps round.
    while (count > 0 && capacity > 0)
    {
        const auto n = juce::jmin (count, capacity - heldInputFront);
        const juce::AudioBuffer<float> stretch (const_cast<float* const*> (heldInput.getArrayOfReadPointers()), heldInput.getNumChannels(), heldInputFront, n);
        const auto taken = writeTake (stretch, n, overdub);

        // What the take left of the stretch at its end is no part of it: it stays kept.
        const auto written = take.due() != Take::Due::nothing ? juce::jlimit (0, n, taken) : n;
        heldInputFront = (heldInputFront + written) % capacity;
        heldInputLength -= written;
        count -= n;

        if (take.due() != Take::Due::nothing)
            break;
    }
}

void QuillMossAudioProcessor::writeAllKeptInput (bool overdub)
{
    if (!catchingUp)
        return;

    writeKeptInput (heldInputLength, overdub);
    forgetKeptInput();
}

void QuillMossAudioProcessor::forgetKeptInput()
{
    keepingInput = false;
    catchingUp = false;
    keptForTheNextTake = false;
    heldInputFront = 0;
    heldInputLength = 0;
    keptSamples = 0;
    keptBlockEndCount = 0;
    keptInputInherited = false;

    if (std::exchange (keptInputStorageWanted, false))
        queueKeptInputStorage();
}

int QuillMossAudioProcessor::keptRingIndex (int sample) const
{
    const auto capacity = juce::jmax (1, heldInput.getNumSamples());
    const auto fromFront = sample - (keptSamples - heldInputLength);
    return ((heldInputFront + fromFront) % capacity + capacity) % capacity;
}

int QuillMossAudioProcessor::oldestKeptSample() const
{
    // The ring holds the last of what was put into it, written or not.
    return juce::jmax (0, keptSamples - heldInput.getNumSamples());
}

void QuillMossAudioProcessor::moveKeptFrontTo (int sample)
{
    sample = juce::jlimit (oldestKeptSample(), keptSamples, sample);
    heldInputFront = keptRingIndex (sample);
    heldInputLength = keptSamples - sample;
}

int QuillMossAudioProcessor::firstKeptBlockEndHeardLoud (int first, float threshold) const
{
    // As the level trigger measures its window after each block: each channel's RMS over the
    // window's length, the loudest channel's taken, samples with no finite square left out. The
    // sums move with the window from one block's end to the next, so that a second kept costs a
    // pass over it rather than one over the window for each block.
    const auto windowLength = inputLevelWindow.getNumSamples();
    const auto channels = juce::jmin (heldInput.getNumChannels(), inputLevelWindow.getNumChannels(), 2);
    const auto ends = (int) keptBlockEnds.size();
    std::array<double, 2> sums{};
    auto summedFrom = 0;
    auto summedTo = 0;

    const auto add = [&] (int from, int to, double sign)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = from; i < to; ++i)
            {
                const auto sample = heldInput.getSample (c, keptRingIndex (i));

                if (hasFiniteSquare (sample))
                    sums[(size_t) c] += sign * (double) sample * sample;
            }
    };

    for (int i = first; i < keptBlockEndCount && windowLength > 0; ++i)
    {
        const auto end = keptBlockEnds[(size_t) (i % ends)];
        const auto from = juce::jmax (oldestKeptSample(), end - windowLength);

        if (i == first || from >= summedTo)
        {
            sums = {};
            add (from, end, 1.0);
        }
        else
        {
            add (summedFrom, from, -1.0);
            add (summedTo, end, 1.0);
        }

        summedFrom = from;
        summedTo = end;

        for (int c = 0; c < channels; ++c)
            if ((float) std::sqrt (juce::jmax (0.0, sums[(size_t) c]) / windowLength) > threshold)
                return i;
    }

    return -1;
}

int QuillMossAudioProcessor::keptPreRollStart (int end, float threshold) const
{
    // As preRollStart finds it in the window that ended there.
    const auto windowLength = inputLevelWindow.getNumSamples();
    const auto chunkLength = recordChunkBuffer.getNumSamples();
    const auto windowStart = end - windowLength;
    const auto channels = juce::jmin (heldInput.getNumChannels(), inputLevelWindow.getNumChannels());
    auto first = windowLength;

    for (int c = 0; c < channels; ++c)
        for (int i = juce::jmax (oldestKeptSample(), windowStart); i < windowStart + first; ++i)
        {
            const auto sample = heldInput.getSample (c, keptRingIndex (i));

            if (std::abs (sample) > threshold && hasFiniteSquare (sample))
            {
                first = i - windowStart;
                break;
            }
        }

    const auto found = juce::jlimit (0, juce::jmax (0, windowLength - chunkLength), first - chunkLength);
    return windowStart + juce::jmin (found, windowLength - chunkLength);
}

void QuillMossAudioProcessor::keepWhatFollowsTheTakesEnd()
{
    // Begun at once, the take would have ended in the block that brought its last sample. What
    // that block brought after it was let go; the blocks after it met no take: a Classic pass
    // went on into the next with the next block's input, and the Auto level trigger looked for
    // an onset at each block's end. What was kept is met the same way, now.
    catchingUp = false;
    const bool classicPassFollows = take.due() == Take::Due::storeAtEnd || (take.due() == Take::Due::store && take.status() == RecordingStatus::recording);
    const bool classic = classicPassFollows && choiceIs (recordingModeParam, classicRecordingText);
    const bool autoRecording = choiceIs (recordingModeParam, autoRecordingText);

    // Each take that follows begins at a block's end within what was kept, so a chain of them
    // never takes less than a block of it at a time. The storage made ahead covers the chain
    // where the layers last more than a few milliseconds, and a take that finds it used up waits
    // for more as any take does. Shorter layers would wait for the worker at each take beyond
    // what is made ahead, and fall behind at its pace: past the first take on, one of those that
    // would find no storage made lets the rest go, as before.
    const bool layersOutrunTheStorage = readySparesWanted (storageLengthForSlot (BufferSlot::spare)) >= (int) readySpares.size();
    const bool chainRunsOut = keptInputInherited && layersOutrunTheStorage && !storageMadeForTheNextTake();

    if (take.due() == Take::Due::nothing || heldInputLength == 0 || !(classic || autoRecording) || chainRunsOut)
    {
        forgetKeptInput();
        return;
    }

    // What the take that follows takes of the parameters: what this one took, or read when asked.
    if (take.status() == RecordingStatus::overdubbing)
        overdubInherited = overdubTaken;
    else
        overdubInherited = overdubAsked;

    overdubInherited.kept = overdubInherited.kept && (take.status() == RecordingStatus::overdubbing || overdubAsked.start == take.count().startsHeld);

    const auto takesEnd = keptSamples - heldInputLength;
    const auto oldestEnd = juce::jmax (0, keptBlockEndCount - (int) keptBlockEnds.size());
    auto next = keptBlockEndCount;

    for (int i = oldestEnd; i < keptBlockEndCount; ++i)
        if (keptBlockEnds[(size_t) (i % (int) keptBlockEnds.size())] >= takesEnd)
        {
            next = i;
            break;
        }

    if (next == keptBlockEndCount)
    {
        forgetKeptInput();
        return;
    }

    if (classic)
    {
        moveKeptFrontTo (keptBlockEnds[(size_t) (next % (int) keptBlockEnds.size())]);
        keptForTheNextTake = heldInputLength > 0;

        if (!keptForTheNextTake)
            forgetKeptInput();

        return;
    }

    const auto threshold = onsetThresholdLevel();
    const auto onset = firstKeptBlockEndHeardLoud (next + 1, threshold);

    if (onset < 0)
    {
        forgetKeptInput();
        return;
    }

    moveKeptFrontTo (keptPreRollStart (keptBlockEnds[(size_t) (onset % (int) keptBlockEnds.size())], threshold));
    keptForTheNextTake = true;
}

void QuillMossAudioProcessor::beginTheTakeWhatWasKeptFollowsWith()
{
    // After the block stored the take whose end came within what it kept: a Classic pass took
    // what followed as the next pass began.
    if (!keptForTheNextTake)
        return;

    keptForTheNextTake = false;

    if (take.phase() != Take::Phase::idle || !choiceIs (recordingModeParam, autoRecordingText))
    {
        forgetKeptInput();
        return;
    }

    keepingInput = true;
    keptInputInherited = true;
    meetTake (Take::Event::onset);

    if (keepingInput && !take.startPending())
        forgetKeptInput();
}

int QuillMossAudioProcessor::preRollStart() const
{
    // The 20 ms before the window's end, or from where the level trigger found the onset. What
    // the window held before it was cleared (Auto recording turned on, a new preparation) was
    // never heard: a take's first samples go no further back, and its fade-in starts there
    // rather than in silence before a phrase already playing.
    const auto chunkLength = recordChunkBuffer.getNumSamples();
    const auto windowLength = inputLevelWindow.getNumSamples();
    const auto start = onsetThreshold >= 0.0f ? juce::jmin (findPreRollStart (onsetThreshold), windowLength - chunkLength) : windowLength - chunkLength;
    return juce::jmax (start, windowLength - inputLevelWindowHeard);
}

bool QuillMossAudioProcessor::recordBufferSettling() const
{
    return bufferLengthChangePending || recordBufferAllocating || restoreSizesRecordBuffer
           || (resizingThread != nullptr && resizingThread->resizePending > 0);
}

void QuillMossAudioProcessor::startFirstTake()
{
    // The take is as long as the tempo says now, within the storage reserved for it.
    fitRecordBufferToTakeLength();
    auto& audio = *recordBuffer->currentAudio;

    if (audio.getNumSamples() == 0)
        return;

    // A first take adds its chunks into silence: storage an earlier take wrote into is cleared
    // as far as this one reaches. An overdub needs no clearing: it writes every sample of the
    // record buffer itself as its head passes, which a loop of overdubs in which nothing is
    // played would otherwise pay for in one block per pass.
    auto& storage = recordBuffer->storage();

    if (!storage.hasBeenCleared())
        audio.clear();

    storage.setNotClear();

    const bool reversed = buffersReversed;
    bufferLengthSamples = audio.getNumSamples();
    recordBuffer->isEmpty = true;
    recordBuffer->segmentVolumes.clearQuick();
    recordPosition = reversed ? bufferLengthSamples - 1 : 0;
    take.beginFirstTake();

    if (!recordChunkBuffer.hasBeenCleared())
        recordChunkBuffer.clear();

    recentChunkLevels.clearQuick();
    peakChunkLevel = 0.0f;
    resetRecordCompressor();
    recordBuffer->upperFrequency = 15000.0f;
    updatePlaybackRatio();

    // A reversed take fills its profile from the end, by index.
    if (reversed)
        for (int i = 0; i < volumeSegmentCount; ++i)
            recordBuffer->segmentVolumes.add (0.0f);

    writePreRoll (false);

    if (instantPlayback)
        updatePlaybackStatus (PlaybackStatus::starting, false);
}

bool QuillMossAudioProcessor::startOverdub (bool pausedWhileWaiting)
{
    // The range is checked before anything is taken from the selected layer: an overdub of a
    // layer that does not exist would read freed audio and later discard layers that never were.
    if (selectedLayer < 0 || selectedLayer >= layers.size())
    {
        if (layers.isEmpty())
            clearCurrentFile();

        return false;
    }

    overdubSourceLayer = selectedLayer;
    discardNewerLayers = selectedLayer != 0;

    const auto& source = *layers.getUnchecked (overdubSourceLayer);

    // The parameters may have been turned while the start waited: that is for the next overdub.
    // A take that follows one ended within what it kept began, as it was played, before them too:
    // it takes what the take before it took, or read when it was asked.
    auto asked = std::exchange (overdubAsked, {});
    asked.kept = asked.kept && asked.start == take.count().startsHeld;

    if (keptInputInherited && overdubInherited.kept)
        asked = overdubInherited;

    overdubInherited.kept = false;

    if (!asked.kept)
        asked = {overdubbingModeToTake(), fixedFeedbackOverdubDepthValue->load(), duckingOverdubDepthValue->load(), 0, true};

    overdubTaken = asked;
    overdubModeText = asked.mode;

    if (overdubModeText.equalsIgnoreCase (noOverdubText))
    {
        recordBuffer->segmentVolumes.clearQuick();

        for (int i = 0; i < volumeSegmentCount; ++i)
            recordBuffer->segmentVolumes.add (0.0f);

        recordBuffer->maxVolume = 0.0f;
    }
    else
    {
        if (overdubModeText.equalsIgnoreCase (feedbackText))
        {
            feedbackDepth = asked.feedbackDepth;
        }
        else
        {
            const auto depth = asked.duckingDepth;
            sustainRatio = depth <= 50.0f ? 1.0f + 2.0f * depth / 50.0f : 3.0f + 7.0f * (depth - 50.0f) / 50.0f;
        }

        recordBuffer->segmentVolumes.clearQuick();

        for (int i = 0; i < juce::jmin (source.segmentVolumes.size(), Buffer::profileCapacity); ++i)
            recordBuffer->segmentVolumes.add (source.segmentVolumes.getUnchecked (i));

        recordBuffer->maxVolume = source.maxVolume;
    }

    if (!recordChunkBuffer.hasBeenCleared())
        recordChunkBuffer.clear();

    // The record buffer keeps its role when a take in it is abandoned: what that take wrote is not
    // this one's, which has written nothing yet (no layer of silence, its first chunk faded in).
    recordBuffer->isEmpty = true;

    const bool reversed = buffersReversed;
    recordPosition = reversed ? bufferLengthSamples - 1 : 0;

    // The reversed head starts one sample below the layer's end, which no chunk reaches: that
    // sample is carried over here, so that it never keeps what the storage held before.
    if (reversed && bufferLengthSamples > 0 && bufferLengthSamples <= recordBuffer->currentAudio->getNumSamples())
        carryOverSourceLayer (*recordBuffer->currentAudio, bufferLengthSamples - 1, 1);

    take.beginOverdub (pausedWhileWaiting);
    duckingGain = 1.0f;
    recentChunkLevels.clearQuick();
    peakChunkLevel = 0.0f;
    resetRecordCompressor();

    // The pre-roll is written at the head like a first take's, so the start of the layer keeps
    // its carried-over audio instead of a 20 ms hole.
    writePreRoll (true);

    const auto status = playbackStatus.load();

    // A pause met while the start waited stands: begun when asked, the take would have run
    // through it with playback pausing.
    if (instantPlayback && !pausedWhileWaiting && (status == PlaybackStatus::pausing || status == PlaybackStatus::paused || status == PlaybackStatus::cleared))
        updatePlaybackStatus (PlaybackStatus::starting, false);

    return true;
}

void QuillMossAudioProcessor::writePreRoll (bool overdub)
{
    // A start that waited took in what was played from its ask, or its pre-roll, on: the take
    // begins with it. Two seconds of it, written at once, would cost this block more than a short
    // block lasts; the take writes it over the blocks that follow instead, each block's own input
    // after it (writeTakeInput).
    if (keepingInput)
    {
        keepingInput = false;
        catchingUp = heldInputLength > 0;
        return;
    }

    // Only Auto recording begins before the moment the take is asked.
    if (!choiceIs (recordingModeParam, autoRecordingText))
        return;

    const auto chunkLength = recordChunkBuffer.getNumSamples();
    const auto windowLength = inputLevelWindow.getNumSamples();

    if (inputLevelWindow.getNumChannels() == 0 || chunkLength <= 0 || windowLength < chunkLength)
        return;

    // The take's first samples come from the input level window, which already holds this
    // block: the 20 ms before its end, or from where the level trigger found the onset.
    const auto start = preRollStart();
    const juce::AudioBuffer<float> preRoll (const_cast<float* const*> (inputLevelWindow.getArrayOfReadPointers()),
                                            inputLevelWindow.getNumChannels(), start, windowLength - start);
    writeTake (preRoll, windowLength - start, overdub);
}

int QuillMossAudioProcessor::findPreRollStart (float threshold) const
{
    // A window longer than the pre-roll is a long block: the take begins 20 ms before the first
    // sample above the threshold rather than 20 ms before the end of the block, which may be far
    // past the onset.
    const auto windowLength = inputLevelWindow.getNumSamples();
    const auto chunkLength = recordChunkBuffer.getNumSamples();
    auto first = windowLength;

    for (int c = 0; c < inputLevelWindow.getNumChannels(); ++c)
    {
        const auto* samples = inputLevelWindow.getReadPointer (c);

        for (int i = 0; i < first; ++i)
        {
            // A sample the level leaves out is no onset either.
            if (std::abs (samples[i]) > threshold && hasFiniteSquare (samples[i]))
            {
                first = i;
                break;
            }
        }
    }

    return juce::jlimit (0, juce::jmax (0, windowLength - chunkLength), first - chunkLength);
}

void QuillMossAudioProcessor::resetRecordCompressor()
{
    const auto sampleRate = currentSampleRate.load();

    recordCompressor.reset();
    recordCompressor.prepare ({sampleRate, (juce::uint32) juce::jmax (1, recordChunkBuffer.getNumSamples()),
                               (juce::uint32) juce::jmax (1, recordChunkBuffer.getNumChannels())});
    recordThresholdSmoother.reset (sampleRate, recordThresholdRampSeconds);
    recordThresholdSmoother.setCurrentAndTargetValue (-70.0f);
    recordCompressor.setThreshold (-70.0f);
}

//==============================================================================
void QuillMossAudioProcessor::stopRecording()
{
    if (fillsUnrecordedRestFirst())
        return;

    layersChanged = false;
    recordBufferChanged = false;
    selectedLayerChanged = false;

    const auto status = take.status();

    if (status == RecordingStatus::overdubbing)
        stopOverdub();
    else if (status == RecordingStatus::recording)
        stopFirstTake (takeStoppedEarly());

    // A stored take, or an overdub of one, may still lack its profile.
    calculateAllBufferVolumes (true);

    layersChanged = true;
    takeUpWhatTheTakePutOff();
}

void QuillMossAudioProcessor::stopOverdub()
{
    // An overdub stopped early has its rest made by now (fillsUnrecordedRestFirst).
    // The layers newer than the one overdubbed go before the overdub joins the layers: one that
    // reaches the layer's end in the block it began in (a host block longer than a short layer,
    // or the input kept while its start waited) is stored before that block's end lets them go,
    // which would otherwise count the overdub among them.
    discardLayersAfterOverdub();

    if (recordBuffer != nullptr && !recordBuffer->isEmpty)
    {
        const auto countBefore = layers.size();
        layers.insert (0, recordBuffer.release());

        if (countBefore >= maximumBufferCount)
            retireBuffer (layers.removeAndReturn (layers.size() - 1));

        recordBuffer = std::move (spareRecordBuffer);
        takeReadySpare();

        for (auto* looper : loopers)
        {
            if (looper->readsRecordBuffer)
            {
                looper->layerIndex = 0;
                looper->readsRecordBuffer = false;
            }
            else
            {
                looper->layerIndex += 1;
            }
        }

        // The next pass, or the next overdub, takes the newest layer; a layer the player chose
        // meanwhile is taken instead once the take is over, and the parameter keeps naming it.
        if (!take.layerChoiceWaits())
            queueParameterChange (layerParam, 1.0f);

        selectedLayer = 0;
    }

    const bool again = take.due() == Take::Due::storeAtEnd && choiceIs (recordingModeParam, classicRecordingText);
    const bool paused = take.pausedDuringIt();
    take.endStored();

    if (again)
        startRecording (TakeStart::nextPass);

    const auto playback = playbackStatus.load();

    // A take that went straight into the next one was never paused.
    if (!(paused && !take.running()) && (playback == PlaybackStatus::pausing || playback == PlaybackStatus::paused))
        updatePlaybackStatus (PlaybackStatus::starting, false);
}

bool QuillMossAudioProcessor::takeStoppedEarly() const
{
    return buffersReversed ? recordPosition > 0 : recordPosition < bufferLengthSamples;
}

bool QuillMossAudioProcessor::fillsUnrecordedRest() const
{
    return take.status() == RecordingStatus::overdubbing && recordBuffer != nullptr && !recordBuffer->isEmpty && takeStoppedEarly();
}

bool QuillMossAudioProcessor::fillsUnrecordedRestFirst()
{
    // Making the rest of a long layer writes tens of megabytes, far more than a block's time: the
    // overdub stops taking input now and is stored once the blocks that follow have made its
    // rest, a stretch bounded by each block's length at a time, or once something that meets it
    // off the audio thread first has made it (storeOverdubStoppedEarly). Made at once under the
    // engine lock, it would hold off the audio thread. Stopped, it is a layer to the host and
    // the editor from now on: the record trigger goes off.
    if (!fillsUnrecordedRest())
        return false;

    take.stopEarly();
    return true;
}

bool QuillMossAudioProcessor::makeUnrecordedRest (int maximumSamples)
{
    auto& target = *recordBuffer->currentAudio;
    const auto* source = juce::isPositiveAndBelow (overdubSourceLayer, layers.size()) ? layers.getUnchecked (overdubSourceLayer)->currentAudio : nullptr;
    const auto length = juce::jmin (bufferLengthSamples.load(), target.getNumSamples(), source != nullptr ? source->getNumSamples() : 0);

    // The rest is made from the head outwards, towards the end the head was moving to.
    const bool reversed = buffersReversed;
    const auto head = juce::jlimit (0, length, recordPosition);
    const auto rest = reversed ? head : length - head;
    const auto made = take.restMade();
    const auto count = juce::jlimit (0, juce::jmax (0, rest - made), maximumSamples);

    if (count > 0 && source->getNumChannels() > 0 && target.getNumChannels() > 0)
    {
        const auto start = reversed ? head - made - count : head + made;
        const auto gain = overdubModeText.equalsIgnoreCase (feedbackText) ? feedbackDepth / 100.0f : 1.0f;
        target.copyFrom (0, start, source->getReadPointer (0, start), count, gain);

        if (target.getNumChannels() > 1)
            target.copyFrom (1, start, source->getReadPointer (source->getNumChannels() > 1 ? 1 : 0, start), count, gain);
    }

    take.addRest (count);

    if (made + count < rest)
        return false;

    // The layer is whole: the head is where a pass to the end leaves it.
    recordPosition = reversed ? 0 : bufferLengthSamples.load();
    return true;
}

void QuillMossAudioProcessor::continueFillingUnrecordedRest (int numSamples)
{
    // The block's end stores the overdub once its layer is whole.
    if (makeUnrecordedRest (unrecordedRestPace * numSamples))
        take.markDue (Take::Due::store);
}

void QuillMossAudioProcessor::storeOverdubStoppedEarly()
{
    // What meets an overdub stopped early off the audio thread (a state saved, a reverse, a new
    // recording mode, the host releasing or preparing) meets the layer it will be: it is stored
    // now, whole. Its rest is made here a block's worth at a time under the engine lock, as a
    // block makes it, so that a block waiting for the lock gets it between two stretches; the
    // edit lock keeps the layers and the record buffer in place meanwhile. The caller holds no
    // engine lock. With none stopped early it waits for nothing, the edit lock included.
    if (!take.restPending())
        return;

    const juce::ScopedLock edit (recordBufferLock);

    for (;;)
    {
        {
            const EngineLock lock (*this);

            if (!take.restPending())
                return;

            if (makeUnrecordedRest (unrecordedRestPace * juce::jmax (1, currentBlockSize.load())))
            {
                stopRecording();
                return;
            }
        }

        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}

std::unique_ptr<QuillMossAudioProcessor::EngineLock> QuillMossAudioProcessor::lockWithOverdubStored()
{
    // The audio thread may stop an overdub between the store and the lock: that one is stored
    // too before the lock is kept.
    for (;;)
    {
        storeOverdubStoppedEarly();
        auto lock = std::make_unique<EngineLock> (*this);

        if (!take.restPending())
            return lock;
    }
}

void QuillMossAudioProcessor::stopFirstTake (bool stoppedEarly)
{
    bufferContent = BufferContent::recordedLayers;

    if (stoppedEarly)
        shortenTake();

    layers.insert (0, recordBuffer.release());
    recordBuffer = std::move (spareRecordBuffer);
    takeReadySpare();

    // A take shorter than the storage it was recorded into reads it where it was recorded until
    // the worker has given it storage of its own length.
    if (layers.getFirst()->refersToTakeStorage (*layers.getFirst()->currentAudio))
        queueMirrorJob (takeStorageJob, [this]
                        { compactTakeStorage(); });

    // The spare was made for the take's full length; a shortened take needs a record buffer of
    // its own length before the first overdub can start.
    if (stoppedEarly)
        queueStorageForSlot (BufferSlot::record, true);

    // Every looper moves onto the stored take, whatever the transport does: the record buffer
    // they read is now the former spare, which the worker may be resizing.
    for (auto* looper : loopers)
    {
        looper->layerIndex = 0;
        looper->readsRecordBuffer = false;
    }

    wanderPosition = (wanderMaximum - wanderMinimum) * 0.5;

    if (!(clockedLfoSpeedParam->get() && hostPlaying))
        motionCounter = 0;

    const bool again = !stoppedEarly && choiceIs (recordingModeParam, classicRecordingText);
    const bool paused = take.pausedDuringIt();
    take.endStored();

    // A reversal asked during the take was refused then; the stored take follows it now, and an
    // overdub that follows at once waits for the turn.
    askForOrientationTheParameterNames();

    if (again)
    {
        startRecording (TakeStart::nextPass);
    }
    else
    {
        // The profile measured during the take has the whole buffer's segments. Until the
        // worker has measured the take's own, the layer shows none rather than wrong ones.
        if (stoppedEarly)
        {
            auto& layer = *layers.getUnchecked (0);
            layer.segmentVolumes.clearQuick();
            layer.maxVolume = 0.0f;
        }
    }

    const auto playback = playbackStatus.load();

    // A take that went straight into the next one was never paused.
    if (!(paused && !take.running()) && (!instantPlayback || (playback != PlaybackStatus::starting && playback != PlaybackStatus::playing)))
        updatePlaybackStatus (PlaybackStatus::starting, false);
}

void QuillMossAudioProcessor::shortenTake()
{
    const auto minimumLength = (int) (0.05 * currentSampleRate);
    auto& recorded = *recordBuffer;
    const auto fullLength = recorded.currentAudio->getNumSamples();

    // A reversed take was written from the end downwards: its recorded part is the buffer's tail.
    const auto written = juce::jlimit (0, fullLength, buffersReversed ? fullLength - recordPosition : recordPosition);
    const auto length = juce::jlimit (0, fullLength, juce::jmax (written, minimumLength));
    bufferLengthSamples = length;

    // Its last chunk is never written, and nothing faded what was: the loop would step from the
    // last sample played to the first on every pass. It fades out over its last 10 ms, as a
    // take that fills its buffer does.
    fadeOutTheTakesEnd (*recorded.currentAudio, buffersReversed ? fullLength - written : written);

    if (length >= fullLength || recorded.currentAudio->getNumChannels() == 0)
        return;

    // Copying the recorded part out would take far longer than a block.
    recorded.referToPart (buffersReversed ? fullLength - length : 0, length);
}

void QuillMossAudioProcessor::fadeOutTheTakesEnd (juce::AudioBuffer<float>& audio, int end)
{
    // Forwards the take ends just below 'end'; reversed, written downwards, at 'end' itself.
    const auto fadeLength = (int) (currentSampleRate / 100.0);
    const bool reversed = buffersReversed;

    if (fadeLength <= 0 || audio.hasBeenCleared())
        return;

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        auto* samples = audio.getWritePointer (c);

        for (int i = 0; i < fadeLength; ++i)
        {
            const auto index = reversed ? end + i : end - fadeLength + i;

            if (index >= 0 && index < audio.getNumSamples())
                samples[index] *= reversed ? (float) i / (float) fadeLength : 1.0f - (float) i / (float) fadeLength;
        }
    }
}

void QuillMossAudioProcessor::compactTakeStorage()
{
    // The edit lock keeps the layers alive and their audio in place while the copies are made
    // outside the engine lock.
    const juce::ScopedLock edit (recordBufferLock);

    struct Compacted
    {
        Buffer* layer = nullptr;
        juce::AudioBuffer<float>* audio = nullptr;
        juce::AudioBuffer<float> own;
    };

    std::vector<Compacted> compacted;

    {
        const EngineLock lock (*this);

        for (auto* layer : layers)
            if (layer->takeStorage.getNumChannels() > 0)
                for (auto* audio : {layer->forwardAudio.get(), layer->reversedAudio.get()})
                    if (layer->refersToTakeStorage (*audio))
                        compacted.push_back ({layer, audio, {}});
    }

    for (auto& c : compacted)
        c.own.makeCopyOf (*c.audio);

    std::vector<juce::AudioBuffer<float>> released;

    {
        const EngineLock lock (*this);

        for (auto& c : compacted)
            if (layers.contains (c.layer) && c.layer->refersToTakeStorage (*c.audio))
                std::swap (*c.audio, c.own);

        // Storage nothing refers to any more goes too: a layer resampled or replaced meanwhile
        // has audio of its own already.
        for (auto* layer : layers)
            if (layer->takeStorage.getNumChannels() > 0 && !layer->refersToTakeStorage (*layer->forwardAudio) && !layer->refersToTakeStorage (*layer->reversedAudio))
            {
                released.emplace_back();
                std::swap (layer->takeStorage, released.back());
            }
    }

    // The take's whole storage is freed here, outside the engine lock.
}

//==============================================================================
float QuillMossAudioProcessor::segmentLevel (const juce::AudioBuffer<float>& audio, int start, int length, bool averageByProcessor) const
{
    if (length < 1 || audio.getNumChannels() == 0 || audio.hasBeenCleared())
        return 0.0f;

    auto level = stretchRms (audio, 0, start, length);
    const bool twoChannels = averageByProcessor ? getTotalNumOutputChannels() == 2 : audio.getNumChannels() == 2;

    if (twoChannels)
        level = (level + (audio.getNumChannels() > 1 ? stretchRms (audio, 1, start, length) : 0.0f)) / 2.0f;

    return level;
}

void QuillMossAudioProcessor::calculateAllBufferVolumes (bool onlyMissing)
{
    if (!isAudioThread())
    {
        const juce::ScopedLock sl (bufferLock);

        for (auto* layer : layers)
            calculateBufferVolumes (*layer, bufferLengthSamples, onlyMissing);

        return;
    }

    // Measuring reads every sample of a layer, far more than a block's time: the audio thread
    // leaves it to the worker. The worker measures outside the engine lock, with the edit lock
    // keeping the layers alive and in their orientation, and switches each profile in whole.
    const auto missing = [this]
    {
        for (auto* layer : layers)
            if (layer->segmentVolumes.size() != volumeSegmentCount)
                return true;

        return false;
    };

    // Asked for again before the worker gets to it, the job runs once; a request to measure
    // every layer is kept until it does.
    if (!onlyMissing)
        allLevelProfilesWanted = true;

    if (!onlyMissing || missing())
        queueMirrorJob (levelProfileJob, [this]
                        { measureLevelProfiles (!allLevelProfilesWanted.exchange (false)); });
}

void QuillMossAudioProcessor::measureLevelProfiles (bool onlyMissing)
{
    const juce::ScopedLock edit (recordBufferLock);

    // Each layer is measured into a profile of its own first.
    struct Measured
    {
        Buffer* layer = nullptr;
        std::unique_ptr<Buffer> profile;
    };

    std::vector<Measured> measured;
    measured.reserve ((size_t) maximumLayerCount + 6);
    int length = 0;

    {
        const EngineLock lock (*this);
        length = bufferLengthSamples;

        for (auto* layer : layers)
            if (!onlyMissing || layer->segmentVolumes.size() != volumeSegmentCount)
                measured.push_back ({layer, std::make_unique<Buffer>()});
    }

    for (auto& m : measured)
    {
        m.profile->currentAudio = m.layer->currentAudio;
        calculateBufferVolumes (*m.profile, length, false);
        m.profile->orient (false);
    }

    const EngineLock lock (*this);

    if (length != bufferLengthSamples)
        return;

    for (auto& m : measured)
    {
        if (!layers.contains (m.layer))
            continue;

        m.layer->segmentVolumes.clearQuick();

        for (auto v : m.profile->segmentVolumes)
            m.layer->segmentVolumes.add (v);

        m.layer->maxVolume = m.profile->maxVolume;
    }

    layersChanged = true;
}

void QuillMossAudioProcessor::calculateBufferVolumes (Buffer& layer, int length, bool onlyMissing) const
{
    if (onlyMissing && layer.segmentVolumes.size() == volumeSegmentCount)
        return;

    layer.segmentVolumes.clearQuick();
    layer.maxVolume = 0.0f;

    const auto segmentLength = length / volumeSegmentCount;

    for (int j = 0; j < volumeSegmentCount; ++j)
    {
        const auto v = segmentLevel (*layer.currentAudio, j * segmentLength, segmentLength, true);
        layer.segmentVolumes.add (v);
        layer.maxVolume = juce::jmax (layer.maxVolume, v);
    }
}

void QuillMossAudioProcessor::updateBufferVolumeIfNecessary (int samplesJustWritten)
{
    if (recordBuffer == nullptr)
        return;

    const auto segmentLength = bufferLengthSamples / volumeSegmentCount;

    // Layers shorter than the profile have no segments to measure.
    if (segmentLength < 1)
        return;

    const bool reversed = buffersReversed;
    auto segment = reversed ? (recordPosition + samplesJustWritten) / segmentLength
                            : (recordPosition - samplesJustWritten) / segmentLength;

    auto& profile = recordBuffer->segmentVolumes;

    // A reversed take starts in the few samples above the last whole segment, which belong to
    // no segment: the write that starts there completes the last segment all the same.
    if (reversed)
        segment = juce::jmin (segment, profile.size() - 1);

    if (segment < 0 || segment >= profile.size())
        return;

    // Forwards the segments below the head are complete. Backwards those at and above it are:
    // the head ends on sample 0, inside the first segment, which is complete by then too.
    const auto end = reversed ? (recordPosition + segmentLength - 1) / segmentLength
                              : recordPosition / segmentLength;

    while (reversed ? segment >= end : segment < end)
    {
        if (segment < 0 || segment >= Buffer::profileCapacity)
            break;

        const auto v = segmentLevel (*recordBuffer->currentAudio, segment * segmentLength, segmentLength, false);

        if (segment < profile.size())
            profile.set (segment, v);
        else
            profile.add (v);

        recordBuffer->maxVolume = 0.0f;

        for (auto value : profile)
            recordBuffer->maxVolume = juce::jmax (recordBuffer->maxVolume, value);

        recordBufferChanged = true;
        segment += reversed ? -1 : 1;
    }
}
