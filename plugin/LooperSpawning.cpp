/*
 * A new looper is taken from a pool, given pitch and gain, placed as a span of samples, and only
 * then added to the list that the renderer walks. Pitch comes before placement because the ratio
 * affects the span's size, and gain comes before it because placement may scale the gain or mute
 * the looper. Looper 1 follows the movement position, and the others fan out around it through the
 * undrifted start of a looper already in the list. A successor goes through the same steps and
 * then takes over its predecessor's pitch glide, so a chain of loopers keeps sounding without a
 * jump in pitch.
 */
#include "plugin/PluginProcessor.h"

// Making loopers: where a new looper sits in the layer, how long it plays, how loud and how
// high, and the movement position it follows. Runs with the engine lock held.

namespace
{
/** v limited to the range between a and b, whichever of them is the larger. */
int limitBetween (int a, int b, int v)
{
    return juce::jlimit (juce::jmin (a, b), juce::jmax (a, b), v);
}
} // namespace

float QuillMossAudioProcessor::looperAmountGain (int looperIndex) const
{
    const auto n = looperNumValue->load();

    if ((float) looperIndex > n)
        return 0.0f;

    switch (looperIndex)
    {
        case 1:
            return 1.0f;
        case 2:
            return n < 3.0f ? 0.8f * (n - 1.0f) / 2.0f : 0.8f;
        case 3:
            return 0.8f;
        case 4:
            return n < 5.0f ? 0.6f * (n - 3.0f) / 2.0f : 0.6f;
        case 5:
            return 0.6f;
        case 6:
            return n < 7.0f ? 0.4f * (n - 5.0f) / 2.0f : 0.4f;
        case 7:
            return 0.4f;
        default:
            return 0.0f;
    }
}

// Returns null when the pool is empty, so callers must check the result.
Looper* QuillMossAudioProcessor::spawnLooper (int looperIndex)
{
    // The pool holds more loopers than ever sound at once; should it still run dry, the spawn is
    // skipped rather than made on the audio thread.
    auto* looper = looperPool.acquire();

    if (looper == nullptr)
        return nullptr;

    looper->looperIndex = looperIndex;

    double ratio = playbackRatio;
    int steps = 0;

    if (linkConnected)
    {
        auto& sequencer = vantorManager.pitchSequencerManager;

        if (sequencer.getFirstModule() != nullptr)
        {
            // The lane moves on before its pitch is read, so the order of these two calls decides
            // which pitch the looper gets.
            sequencer.advanceSpawnedLane (looperIndex - 1);
            ratio = ratioForSemitones (juce::jlimit (-24, 24, sequencer.getPitch (looperIndex - 1)));
        }

        looper->reverseMode = juce::isPositiveAndBelow (looperIndex - 1, VantorManager::numLoopers)
                                  ? vantorManager.looperReverseModes[(size_t) (looperIndex - 1)].load()
                                  : 0;
        steps = slideSteps();
        vantorManager.slideTimeChanged = false;
    }

    looper->playbackRatio = ratio;

    // Current and target value are equal, so a fresh looper starts without a glide; the step count
    // only sets how long later glides take.
    for (auto& smoother : looper->ratioSmoothers)
    {
        smoother.setCurrentAndTargetValue (ratio);
        smoother.stepsToTarget = steps;
    }

    looper->gain = looperAmountGain (looperIndex);

    if (take.status() == RecordingStatus::recording)
        placeDuringFirstTake (*looper);
    else
        placeInLayer (*looper);

    // Counted in output samples: a span of 20000 read at ratio 2 lasts 10000. It has to follow
    // placement, which sets the span.
    looper->outputLength = (int) (looper->lengthSamples / looper->playbackRatio);
    looper->layerIndex = selectedLayer;
    looper->bufferReversed = buffersReversed;
    looper->readPosition = looper->startSample;

    // The same condition as readsBackwards(): mode 1 reads backwards in reversed buffers, mode 2
    // in forward ones. Such a looper begins at the far end of its span.
    if (looper->reverseMode != 0 && buffersReversed != (looper->reverseMode == 2))
        looper->readPosition = looper->startSample + looper->lengthSamples;

    looper->expired = false;
    looper->finishing = false;

    // Added last, so that a walk under this lock meets only fully placed loopers and
    // fanReference() can't find the new one. The render and removal walks already hold the lock
    // when they get here, which works because JUCE's CriticalSection is re-entrant.
    const juce::ScopedLock sl (looperLock);
    loopers.add (looper);
    return looper;
}

int QuillMossAudioProcessor::slideSteps() const
{
    // A glide longer than a minute is taken as a minute; a time that is no number as none.
    const auto seconds = vantorManager.slideTime.load();
    // An infinite time gives 0 rather than the full minute, since the finite test comes first.
    const auto bounded = std::isfinite (seconds) ? juce::jlimit (0.0, 60.0, seconds) : 0.0;
    return (int) std::floor (currentSampleRate * bounded);
}

// Gives the number of fan positions on each side of looper 1 and the distance between them. With a
// length of 48000, size 100 and 3 loopers, half is 24000; three positions of that don't fit, so it
// becomes (48000 - 24000) / 2 = 12000, and a spread of 50 makes the step 6000.
void QuillMossAudioProcessor::placeFan (int length, int& sides, float& step) const
{
    const auto n = looperNumValue->load();
    sides = n <= 1.0f ? 0 : n <= 3.0f ? 1
                        : n <= 5.0f   ? 2
                                      : 3;
    const auto positions = 2 * sides + 1;

    auto half = (looperSizeValue->load() / 100.0f) * 0.5f * (float) length;

    if ((float) length <= (float) positions * half)
        half = ((float) length - half) / (float) juce::jmax (positions - 1, 1);

    step = spreadValue->load() / 100.0f * (float) (int) half;
}

// Loopers 2 and 3 refer to 1, 4 to 2, 5 to 3 and so on, so even ones chain downwards and odd ones
// upwards. The search runs from the newest, as several generations of an index can overlap.
// Without a match it falls back to the first looper, and to null if there is none.
const Looper* QuillMossAudioProcessor::fanReference (int looperIndex) const
{
    const auto reference = juce::jmax (looperIndex, 3) - 2;

    for (int i = loopers.size(); --i >= 1;)
        if (loopers.getUnchecked (i)->looperIndex == reference)
            return loopers.getUnchecked (i);

    return loopers.isEmpty() ? nullptr : loopers.getFirst();
}

void QuillMossAudioProcessor::placeInLayer (Looper& looper)
{
    const auto length = bufferLengthSamples.load();
    const auto sampleRate = currentSampleRate.load();
    const auto blur = crossfadeAmountValue->load();

    auto size = calculateLooperSizeSamples (looper.playbackRatio, length);
    // Blur reaches its full effect at 50, where the fade is half the size, and the fade lasts at
    // least 10 ms. A size of 20000 with blur 25 gives a fade of 5000 and a total of 25000;
    // unstretched, the successor then starts 20000 samples into the span.
    const auto crossfade = juce::jmax ((int) (size * juce::jmin (1.0f, 2.0f * blur / 100.0f) * 0.5f), (int) (0.01 * sampleRate));
    size = juce::jmax (size, 2 * crossfade);

    looper.crossfadeSamples = crossfade;
    looper.totalLength = juce::jmin (size + crossfade, length);

    const auto last = juce::jmax (0, length - 1);
    const auto maxStart = juce::jlimit (0, last, length - 1 - looper.totalLength);

    int sides = 0;
    float step = 0.0f;
    placeFan (length, sides, step);

    if (looper.looperIndex <= 1)
    {
        // Looper 1 leaves room for the whole fan on both sides. With maxStart 22999, one side and
        // a step of 6000, it stays between 6000 and 16999, its span centred on the movement
        // position where that allows.
        const auto offset = sides * (int) step;
        const auto hi = juce::jlimit (0, last, maxStart - offset);
        const auto lo = juce::jlimit (0, hi, offset);
        const auto start = (int) (length * getMotionPosition() - (size / 2) - (crossfade / 2));
        looper.rawStart = start < lo ? lo : juce::jmin (start, hi);
    }
    else
    {
        const auto* reference = fanReference (looper.looperIndex);
        const auto base = reference != nullptr ? (float) reference->rawStart : (float) maxStart * 0.5f;
        const auto position = looper.looperIndex % 2 == 0 ? base - step : base + step;
        looper.rawStart = juce::jlimit (0, maxStart, (int) position);
    }

    // Drift moves and stretches the span at random.
    const auto drift = driftValue->load() / 100.0f;
    const auto range = (int) (drift * (float) looper.totalLength);
    // nextInt() needs a positive limit, hence the test for 0. The offset goes into startSample but
    // not rawStart, so drift doesn't add up along the fan.
    auto offset = range != 0 ? looperRandom.nextInt (range) : 0;

    if (looperRandom.nextBool())
        offset = -offset;

    auto stretch = 1.0f + drift * looperRandom.nextFloat();

    if (looperRandom.nextBool())
        stretch = 1.0f / stretch;

    const auto start = looper.rawStart + offset;
    const auto stretched = (int) (stretch * (float) looper.totalLength);

    looper.lengthSamples = limitBetween (juce::jmin (2 * crossfade, length), juce::jmax (2 * crossfade, length), stretched);
    looper.startSample = juce::jlimit (0, maxStart, start);

    // Drift or stretch can push the end past the layer: start 22999 with length 27500 is cut to
    // 25000.
    if (looper.startSample + looper.lengthSamples >= length)
        looper.lengthSamples = length - 1 - looper.startSample;

    // Random volume scales, random skip silences.
    if (choiceIs (randomTypeParam, randomVolumeText))
        looper.gain *= 1.0f - randomVolumeValue->load() * looperRandom.nextFloat() / 100.0f;

    // A muted looper still moves through its span, but renderLooper() returns before starting a
    // successor, so removeFinishedLoopers() spawns it on arrival.
    if (std::abs (looper.gain) <= std::numeric_limits<float>::min())
        looper.muted = 1;
    else
        looper.muted = choiceIs (randomTypeParam, randomSkipText) && looperRandom.nextFloat() < randomSkipValue->load() / 100.0f ? 1 : 0;

    // An overdub's record buffer may be read once its written part covers the whole span.
    looper.readsRecordBuffer = false;

    if (take.status() == RecordingStatus::overdubbing && recordBuffer != nullptr && !recordBuffer->isEmpty)
    {
        if (!buffersReversed)
        {
            const auto written = recordPosition - 2 * recordChunkBuffer.getNumSamples();
            // The span may still be partly unwritten if recording will pass its end in time. At
            // ratio 2, a span of 20000 from 10000 plays for 10000 samples, so written must exceed
            // 20000.
            looper.readsRecordBuffer = written > looper.startSample && written + (int) (looper.lengthSamples / looper.playbackRatio) > looper.startSample + looper.lengthSamples;
        }
        else
        {
            looper.readsRecordBuffer = looper.startSample > recordPosition;
        }
    }
}

void QuillMossAudioProcessor::placeDuringFirstTake (Looper& looper)
{
    const auto length = bufferLengthSamples.load();
    const auto sampleRate = currentSampleRate.load();
    const bool reversed = buffersReversed;
    const auto recorded = reversed ? length - recordPosition : recordPosition;
    const auto blur = crossfadeAmountValue->load();

    auto size = calculateLooperSizeSamples (looper.playbackRatio, length);
    const auto crossfade = juce::jmax ((int) (size * juce::jmin (1.0f, 2.0f * blur / 100.0f) * 0.5f), (int) (0.01 * sampleRate));
    size = juce::jmax (size, 2 * crossfade);

    looper.crossfadeSamples = crossfade;
    looper.totalLength = size + crossfade;

    // Negative while less than a whole span is recorded, for example 10000 - 1 - 25000 = -15001.
    // The limits below may then be the wrong way round, which is why limitBetween() is used
    // instead of jlimit().
    const auto maxStart = recorded - 1 - looper.totalLength;

    int sides = 0;
    float step = 0.0f;
    placeFan (recorded, sides, step);

    int start = 0;

    if (looper.looperIndex <= 1)
    {
        const auto offset = sides * (int) step;
        const auto hi = maxStart - offset;
        const auto lo = limitBetween (0, hi, offset);
        start = limitBetween (lo, hi, (int) ((hi - lo) * getMotionPosition() + lo));
    }
    else
    {
        const auto* reference = fanReference (looper.looperIndex);
        // Starts are worked out relative to the recorded part. When reversed, that part begins at
        // recordPosition, which is taken off here and added back below.
        const auto base = (reference != nullptr ? (float) reference->rawStart : 0.0f) - (reversed ? (float) recordPosition : 0.0f);
        const auto position = looper.looperIndex % 2 == 0 ? base - step : base + step;
        start = limitBetween (0, maxStart, (int) position);
    }

    int available = 0;

    if (!reversed)
    {
        looper.rawStart = start;
        // rawStart keeps a negative start for the fan to refer to; only the position that is read
        // gets limited to 0.
        looper.startSample = juce::jmax (start, 0);
        available = recordPosition - start;
    }
    else
    {
        looper.rawStart = start + recordPosition;
        looper.startSample = juce::jmax (looper.rawStart, 0);
        available = length - 1 - looper.rawStart;
    }

    looper.lengthSamples = juce::jmin (looper.totalLength, available);
    looper.readsRecordBuffer = true;

    if (recorded < (int) (0.01 * sampleRate) || std::abs (looper.gain) <= std::numeric_limits<float>::min())
        looper.muted = 1;
    else
        looper.muted = looperRandom.nextFloat() <= randomSkipValue->load() / 100.0f ? 1 : 0;
}

Looper* QuillMossAudioProcessor::spawnNextLooper (Looper* predecessor)
{
    auto* successor = spawnLooper (predecessor->looperIndex);

    if (successor == nullptr)
        return nullptr;

    // Set only once a successor exists. If the pool was empty, the predecessor stays unfinished
    // and the spawn is tried again later.
    predecessor->finishing = true;

    auto* first = vantorManager.pitchSequencerManager.getFirstModule();
    const bool onlyCurrent = first != nullptr && first->progression.style == OUTPUT_TRIGGERED;

    for (size_t k = 0; k < successor->ratioSmoothers.size(); ++k)
    {
        auto& next = successor->ratioSmoothers[k];
        const auto& previous = predecessor->ratioSmoothers[k];

        if (onlyCurrent)
        {
            // The successor's own pitch is the target of its next slide, which starts from here.
            next.currentValue = previous.currentValue;
            next.countdown = 0;
        }
        else
        {
            // A glide under way carries on: with 300 steps left in the predecessor, the successor
            // takes the same 300.
            next.currentValue = previous.currentValue;
            next.target = previous.target;
            next.countdown = previous.countdown;
            next.step = previous.step;
        }
    }

    return successor;
}

double QuillMossAudioProcessor::getMotionPosition()
{
    const auto mode = motionModeParam->getCurrentChoiceName();

    // The clicked position is returned as it is, while the other modes are scaled into the motion
    // range below.
    if (mode.equalsIgnoreCase (mouseClickText))
        return mouseClickPosition;

    double a = 0.0;

    if (mode.equalsIgnoreCase (wanderText))
    {
        a = wanderPosition;
    }
    else if (mode.equalsIgnoreCase (externalText))
    {
        a = externalMotionValue->load();
    }
    else
    {
        const auto period = juce::jmax (1, motionPeriod.load());
        const auto counter = motionCounter.load();
        const auto direction = motionDirection.load();

        if (direction == 1)
        {
            a = 1.0 - (double) counter / period;
        }
        else if (direction == 2)
        {
            // Up and back within one period: with a period of 1000, counters 250 and 750 both give
            // 0.5.
            const auto half = juce::jmax (1, period / 2);
            a = counter <= half ? (double) counter / half : 1.0 - (double) (counter - half) / half;
        }
        else
        {
            a = (double) counter / period;
        }
    }

    const auto start = motionRangeStart.load();
    return start + (motionRangeEnd.load() - start) * a;
}
