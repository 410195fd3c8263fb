#include "plugin/PluginProcessor.h"

// Rendering the loopers into the wet buffer, segment by segment, the segments cut where the
// pitch sequencer's clock steps; handing over to successors and removing finished loopers; the
// sequencer's pitches and glide. Runs on the audio thread with the engine lock held.

void QuillMossAudioProcessor::renderSegments (int numSamples)
{
    auto* first = vantorManager.pitchSequencerManager.getFirstModule();
    const auto style = first != nullptr ? first->progression.style : -1;

    segmentOffsets.clearQuick();

    if (first != nullptr)
        for (auto offset : vantorManager.getUpcomingStepOffsets (numSamples))
            if (segmentOffsets.size() < maximumSegmentCount && offset >= 0 && offset < numSamples)
                segmentOffsets.add (offset);

    if (segmentOffsets.isEmpty() || segmentOffsets.getFirst() != 0)
        segmentOffsets.insert (0, 0);

    const juce::ScopedLock sl (looperLock);

    for (int k = 0; k < segmentOffsets.size(); ++k)
    {
        const auto start = segmentOffsets.getUnchecked (k);
        const auto end = k + 1 < segmentOffsets.size() ? segmentOffsets.getUnchecked (k + 1) : numSamples;
        const auto length = end - start;

        if (length <= 0)
            continue;

        if (style == MIDI_TRIGGERED && vantorManager.increment (length))
            updateIndividualPlaybackRatios();

        // Successors spawned in this segment join the walk and render in it too.
        for (int i = 0; i < loopers.size(); ++i)
            renderLooper (*loopers.getUnchecked (i), start, end, numSamples);

        if (style == REGULAR && vantorManager.increment (length))
            updateIndividualPlaybackRatios();

        advanceWander (length);
        advanceMotion (length);
    }
}

void QuillMossAudioProcessor::advanceWander (int numSamples)
{
    const auto interval = wanderInterval.load();

    for (auto remaining = numSamples; remaining > 0;)
    {
        const auto untilStep = juce::jmax (1, interval - wanderCounter);

        if (remaining < untilStep)
        {
            wanderCounter += remaining;
            break;
        }

        remaining -= untilStep;
        stepWander();
        wanderCounter = 0;
    }
}

void QuillMossAudioProcessor::advanceMotion (int numSamples)
{
    // One step per sample, back to 0 on reaching the period.
    const auto period = juce::jmax (1, motionPeriod.load());
    const auto counter = motionCounter.load();
    const auto untilWrap = juce::jmax (1, period - counter);

    motionCounter = numSamples < untilWrap ? counter + numSamples : (numSamples - untilWrap) % period;
}

bool QuillMossAudioProcessor::readsBackwards (const Looper& looper) const
{
    if (!linkConnected)
        return false;

    return looper.reverseMode == 1 ? looper.bufferReversed : looper.reverseMode == 2 ? !looper.bufferReversed
                                                                                     : false;
}

void QuillMossAudioProcessor::renderLooper (Looper& looper, int segmentStart, int segmentEnd, int blockLength)
{
    if (looper.blockOffset >= segmentEnd)
        return;

    const auto renderStart = segmentStart < looper.blockOffset && looper.blockOffset < segmentEnd ? looper.blockOffset : segmentStart;
    const auto count = segmentEnd - renderStart;
    const bool backwards = readsBackwards (looper);

    if (looper.muted != 0)
    {
        looper.readPosition += backwards ? -count : count;
        looper.blockOffset = 0;
        looper.outputPosition += count;
        return;
    }

    // How far the head moves in this segment: at the looper's own ratio, or while linked along
    // its pitch glide.
    double speed = looper.playbackRatio;

    if (linkConnected)
    {
        const auto& smoother = looper.ratioSmoothers[0];
        const auto begin = smoother.currentValue;
        const auto finish = smoother.countdown < count ? smoother.target : begin + smoother.step * count;
        speed = (begin + finish) / 2.0;
    }

    const auto velocity = backwards ? -speed : speed;
    const auto S = looper.startSample;
    const auto L = looper.lengthSamples;
    const auto X = looper.crossfadeSamples;

    const auto left = looper.outputLength - looper.outputPosition;
    int rendered = count;
    double endPosition = 0.0;

    if (left < count)
    {
        looper.expired = true;
        rendered = left;
        endPosition = backwards ? S : S + L - 1;
    }
    else
    {
        endPosition = looper.readPosition + velocity * count;
    }

    // Linear fades over the first and the last X samples of the span, whichever way it reads; the
    // successor starts where this looper enters its fade-out.
    const auto e0 = (float) (looper.readPosition - S);
    const auto e1 = (float) (endPosition - S);
    const auto fade = (float) juce::jmax (1, X);
    const auto g0 = looper.lastGain;
    auto g1 = looper.gain;

    if ((float) X > e0 || (float) X > e1)
    {
        g1 = looper.gain * juce::jlimit (0.0f, 1.0f, e1 / fade);

        if (backwards && !looper.finishing)
            startSuccessor (looper, renderStart, (int) (e0 - (float) X), blockLength);
    }
    else if (e0 > (float) (L - X) || e1 > (float) (L - X))
    {
        g1 = looper.gain * juce::jlimit (0.0f, 1.0f, 1.0f - (e1 - (float) (L - X)) / fade);

        if (!backwards && !looper.finishing)
            startSuccessor (looper, renderStart, (int) ((float) (L - X) - e0), blockLength);
    }

    if (looper.expired)
        g1 = 0.0f;

    Buffer* source = nullptr;

    if (looper.readsRecordBuffer)
        source = recordBuffer.get();
    else if (juce::isPositiveAndBelow (looper.layerIndex, layers.size()))
        source = layers.getUnchecked (looper.layerIndex);

    if (source == nullptr)
    {
        looper.expired = true;
        return;
    }

    auto* audio = looper.bufferReversed ? source->reversedAudio.get() : source->forwardAudio.get();

    if (audio->getNumSamples() == 0)
    {
        audio = looper.bufferReversed ? source->forwardAudio.get() : source->reversedAudio.get();
        looper.bufferReversed = !looper.bufferReversed;
    }

    const auto head = (int) looper.readPosition;

    // Never read outside the audio, whatever length the layers claim.
    if (audio->getNumSamples() == 0 || audio->getNumChannels() == 0 || rendered <= 0 || head < 0 || head >= bufferLengthSamples || head >= audio->getNumSamples())
    {
        looper.expired = true;
        return;
    }

    const bool switching = discardNewerLayers && !looper.readsRecordBuffer && looper.layerIndex < overdubSourceLayer;
    const juce::AudioBuffer<float>* switchSource = nullptr;

    if (switching && juce::isPositiveAndBelow (overdubSourceLayer, layers.size()))
    {
        switchSource = layers.getUnchecked (overdubSourceLayer)->currentAudio;

        if (head >= switchSource->getNumSamples() || switchSource->getNumChannels() == 0)
            switchSource = nullptr;
    }

    const auto available = backwards ? head : audio->getNumSamples() - head;
    const auto target = switching ? 0.0f : g1;
    const auto increment = (target - g0) / (float) rendered;
    const auto channels = wetBuffer.getNumChannels();
    int moved = 0;

    if (channels <= 2 && LooperRead::canRead (looper.playbackRatio, looper.ratioSmoothers[0], linkConnected, looper.interpolators[0].subSamplePos))
    {
        // Both channels share one walk of the head; the second channel's smoother would only
        // repeat the first one's steps.
        LooperRead::Channel reads[2];

        for (int c = 0; c < channels; ++c)
            reads[c] = {audio->getReadPointer (c < audio->getNumChannels() ? c : 0) + head, &looper.interpolators[(size_t) c],
                        wetBuffer.getWritePointer (c, renderStart)};

        moved = looperRead.readAndMix (reads, channels, looper.playbackRatio, looper.ratioSmoothers[0], linkConnected, backwards,
                                       rendered, available, g0, increment);

        if (channels > 1 && linkConnected)
            looper.ratioSmoothers[1] = looper.ratioSmoothers[0];
    }
    else
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto channel = c < audio->getNumChannels() ? c : 0;
            const auto k = (size_t) (c == 0 ? 0 : 1);
            auto* scratch = lowBandBuffer.getWritePointer (c, renderStart);
            auto* wet = wetBuffer.getWritePointer (c, renderStart);

            const auto movement = looper.interpolators[k].process (looper.playbackRatio, looper.ratioSmoothers[k], linkConnected, backwards,
                                                                   audio->getReadPointer (channel) + head, scratch, rendered, available, 0);

            if (c == 0)
                moved = movement;

            for (int i = 0; i < rendered; ++i)
                wet[i] += scratch[i] * (g0 + (float) i * increment);
        }
    }

    if (switchSource != nullptr)
    {
        // The old layer fades out while the overdub's source fades in, within this segment.
        const auto switchAvailable = backwards ? head : switchSource->getNumSamples() - head;
        const auto rise = g1 / (float) rendered;

        for (int c = 0; c < channels; ++c)
        {
            const auto switchChannel = c < switchSource->getNumChannels() ? c : 0;
            const auto k = (size_t) (c == 0 ? 0 : 1);
            auto* scratch = lowBandBuffer.getWritePointer (c, renderStart);
            auto* wet = wetBuffer.getWritePointer (c, renderStart);

            looper.interpolators[k + 2].process (looper.playbackRatio, looper.ratioSmoothers[k + 2], linkConnected, backwards,
                                                 switchSource->getReadPointer (switchChannel) + head, scratch, rendered, switchAvailable, 0);

            for (int i = 0; i < rendered; ++i)
                wet[i] += scratch[i] * ((float) i * rise);
        }
    }

    if (switching)
        looper.layerIndex = overdubSourceLayer;

    looper.readPosition += moved;
    looper.blockOffset = 0;
    looper.outputPosition += count;
    looper.lastGain = g1;
}

void QuillMossAudioProcessor::startSuccessor (Looper& looper, int renderStart, int distance, int blockLength)
{
    if (auto* successor = spawnNextLooper (&looper))
        successor->blockOffset = juce::jlimit (0, juce::jmax (0, blockLength - 1), renderStart + distance);
}

void QuillMossAudioProcessor::removeFinishedLoopers()
{
    const juce::ScopedLock sl (looperLock);

    // Successors appended during the walk are not examined by it; they render from the next block.
    auto end = loopers.size();
    const bool paused = playbackStatus == PlaybackStatus::paused;

    for (int i = 0; i < end;)
    {
        auto* looper = loopers.getUnchecked (i);
        const auto S = looper->startSample;
        const bool arrived = readsBackwards (*looper) ? looper->readPosition <= S : looper->readPosition >= S + looper->lengthSamples - 1;

        // A finishing looper nobody hears gives its slot back now rather than at the end of its
        // span: while paused, when muted, or once faded out to make room.
        const bool silent = looper->finishing && (paused || looper->muted != 0 || (looper->gain == 0.0f && looper->lastGain == 0.0f));

        if (!looper->expired && !arrived && !silent)
        {
            ++i;
            continue;
        }

        if (!looper->finishing)
            spawnNextLooper (looper);

        loopers.remove (i);
        looperPool.release (looper);
        --end;
    }

    keepRoomForNewSets();
}

void QuillMossAudioProcessor::keepRoomForNewSets()
{
    // Restarts within one long span would fill the pool with earlier sets playing out their
    // spans, until a start found no room for its own. Short of room for a few more sets, the
    // oldest finishing loopers fade out over the next block and then give their slots back.
    auto room = looperPool.getNumFree();

    for (auto* looper : loopers)
        if (looper->finishing && looper->gain == 0.0f)
            ++room;

    for (auto* looper : loopers)
    {
        if (room >= looperRoomKept)
            break;

        if (looper->finishing && looper->gain != 0.0f)
        {
            looper->gain = 0.0f;
            ++room;
        }
    }
}

void QuillMossAudioProcessor::makeRoomForASet()
{
    // Only when more sets started within one block than the room kept allows: the oldest
    // finishing loopers stop at once, so that the new set is whole.
    const juce::ScopedLock sl (looperLock);

    for (int i = 0; i < loopers.size() && looperPool.getNumFree() < loopersPerSet;)
    {
        if (auto* looper = loopers.getUnchecked (i); looper->finishing)
            looperPool.release (loopers.removeAndReturn (i));
        else
            ++i;
    }
}

void QuillMossAudioProcessor::removeAllLoopers()
{
    const juce::ScopedLock sl (looperLock);

    for (int i = loopers.size(); --i >= 0;)
        looperPool.release (loopers.removeAndReturn (i));
}

void QuillMossAudioProcessor::updateIndividualPlaybackRatios()
{
    auto& sequencer = vantorManager.pitchSequencerManager;

    for (auto* looper : loopers)
    {
        const auto ratio = ratioForSemitones (juce::jlimit (-24, 24, sequencer.getPitch (looper->looperIndex - 1)));

        for (auto& smoother : looper->ratioSmoothers)
            smoother.setTargetValue (ratio);
    }
}

void QuillMossAudioProcessor::applySlideTime()
{
    const auto steps = slideSteps();

    for (auto* looper : loopers)
        for (auto& smoother : looper->ratioSmoothers)
        {
            smoother.stepsToTarget = steps;

            if (steps > 0)
            {
                smoother.countdown = steps;
                smoother.step = (smoother.target - smoother.currentValue) / steps;
            }
            else
            {
                smoother.currentValue = smoother.target;
                smoother.countdown = 0;
            }
        }
}
