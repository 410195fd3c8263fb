#include "plugin/PluginProcessor.h"
#include "plugin/SampleSafety.h"

// Writing a running take into the record buffer, 20 ms at a time. Every chunk is levelled on the
// way in: a compressor whose threshold follows the recent chunk level pulls loud passages toward
// the average, +3 dB of make-up follows, and the first and last chunks of a take are faded. In the
// reversed orientation the head runs from the end of the buffer toward its start and each chunk
// is written time-reversed. Runs on the audio thread with the engine lock held.

namespace
{
constexpr float makeUpGain = 1.41253754f; // 10^0.15, +3 dB
constexpr float gateLevel = 0.001f;       // about -60 dB

void fadeIn (juce::AudioBuffer<float>& chunk, int length)
{
    for (int c = 0; c < chunk.getNumChannels(); ++c)
    {
        auto* samples = chunk.getWritePointer (c);

        for (int i = 0; i < length; ++i)
            samples[i] *= (float) i / (float) length;
    }
}

void fadeOut (juce::AudioBuffer<float>& chunk, int length)
{
    for (int c = 0; c < chunk.getNumChannels(); ++c)
    {
        auto* samples = chunk.getWritePointer (c);

        for (int i = 0; i < length; ++i)
            samples[i] *= 1.0f - (float) i / (float) length;
    }
}

void reverseChunk (juce::AudioBuffer<float>& chunk, int length)
{
    for (int c = 0; c < chunk.getNumChannels(); ++c)
    {
        auto* samples = chunk.getWritePointer (c);
        std::reverse (samples, samples + length);
    }
}
} // namespace

int QuillMossAudioProcessor::writeTake (const juce::AudioBuffer<float>& input, int numSamples, bool overdub)
{
    const auto chunkLength = recordChunkBuffer.getNumSamples();

    if (recordBuffer == nullptr || chunkLength <= 0)
        return 0;

    const bool reversed = buffersReversed;
    const auto bound = overdub ? bufferLengthSamples.load() : recordBuffer->currentAudio->getNumSamples();
    const auto channels = juce::jmin (input.getNumChannels(), recordChunkBuffer.getNumChannels());

    int done = 0;

    while (done < numSamples)
    {
        const auto remaining = numSamples - done;
        const auto fill = take.chunkFill();
        const auto space = chunkLength - fill;
        auto n = juce::jmin (space, remaining);
        bool full = space < remaining;
        bool reachedEnd = false;

        if (!reversed && recordPosition + fill + n >= bound)
        {
            n = bound - (recordPosition + fill);
            reachedEnd = true;
        }
        else if (reversed && recordPosition <= fill + n)
        {
            n = recordPosition - fill;
            reachedEnd = true;
        }

        n = juce::jmax (0, n);

        if (reachedEnd)
        {
            take.markDue (overdub ? Take::Due::storeAtEnd : Take::Due::store);
            full = true;
        }

        if (n > 0)
        {
            // Where the host's input enters a take, the pre-roll's included: a bad sample would
            // stay in the layer and in the levelling compressor's envelope.
            for (int c = 0; c < channels; ++c)
                SampleSafety::copyClean (recordChunkBuffer.getWritePointer (c, fill), input.getReadPointer (c, done), n);

            take.tookIntoChunk (n);
        }

        if (full)
        {
            if (overdub)
                writeOverdubChunk();
            else
                writeFirstTakeChunk (reachedEnd);
        }

        done += n;

        // The chunk that ended the take, the one a stop faded out included, is its last: a long
        // block's next chunk would start again at full level after the fade.
        if (reachedEnd || (overdub && take.due() != Take::Due::nothing))
            break;

        // A chunk that neither filled nor took input cannot make progress.
        if (n == 0 && !full)
            break;
    }

    return done;
}

void QuillMossAudioProcessor::writeTakeInput (const juce::AudioBuffer<float>& input, int numSamples, bool overdub)
{
    if (!catchingUp)
    {
        writeTake (input, numSamples, overdub);
        return;
    }

    // What has been played by the end of this block reaches the take's end: the take ends in this
    // block, as it does where all it kept is written as it begins, and a Classic pass goes on into
    // the next one with the next block's input. All of it up to the end is written now, in one
    // long block that only a layer shorter than the catching up meets; what was played after the
    // end is let go, as a block that reaches a take's end lets the rest of its input go.
    if (heldInputLength + numSamples >= samplesLeftInTheTake (overdub))
    {
        // What this block brings after the end may begin the next take: it is kept too, unless
        // the ring has no room for it beside what is there.
        if (heldInputLength + numSamples <= heldInput.getNumSamples())
        {
            appendToKeptInput (input, numSamples);
            writeKeptInput (heldInputLength, overdub);
            keepWhatFollowsTheTakesEnd();
            return;
        }

        writeAllKeptInput (overdub);
        writeTake (input, numSamples, overdub);
        return;
    }

    // Otherwise the head catches up by a bounded stretch: the kept input only shrinks, and the
    // block writes no more than catchUpPace times its own length besides.
    const auto stretch = juce::jmin ((juce::int64) heldInputLength, ((juce::int64) juce::jmax (1, catchUpPace) + 1) * numSamples);
    writeKeptInput ((int) stretch, overdub);

    if (take.due() != Take::Due::nothing)
    {
        forgetKeptInput();
        return;
    }

    if (heldInputLength > 0)
    {
        appendToKeptInput (input, numSamples);
        return;
    }

    forgetKeptInput();
    writeTake (input, numSamples, overdub);
}

int QuillMossAudioProcessor::samplesLeftInTheTake (bool overdub) const
{
    // As writeTake finds the end: the chunk's samples go in at the head once it is written.
    if (recordBuffer == nullptr)
        return 0;

    const auto fill = take.chunkFill();

    if (buffersReversed)
        return recordPosition - fill;

    const auto bound = overdub ? bufferLengthSamples.load() : recordBuffer->currentAudio->getNumSamples();
    return bound - (recordPosition + fill);
}

float QuillMossAudioProcessor::chunkLevel (int fill) const
{
    if (fill <= 0 || recordChunkBuffer.getNumChannels() == 0)
        return 0.0f;

    const auto rms = [this, fill] (int channel)
    {
        const auto* samples = recordChunkBuffer.getReadPointer (channel);
        double sum = 0.0;

        for (int i = 0; i < fill; ++i)
        {
            const float square = samples[i] * samples[i];
            sum += square;
        }

        return (float) std::sqrt (sum / fill);
    };

    auto level = rms (0);

    if (getTotalNumOutputChannels() > 1)
        level = (level + (recordChunkBuffer.getNumChannels() > 1 ? rms (1) : 0.0f)) / 2.0f;

    return level;
}

void QuillMossAudioProcessor::noteChunkLevel (float level, int historyLength)
{
    if (recentChunkLevels.size() > historyLength - 1)
        recentChunkLevels.remove (0);

    recentChunkLevels.add (level);

    float sum = 0.0f;

    for (auto value : recentChunkLevels)
        sum += value;

    const auto average = sum / (float) recentChunkLevels.size();
    peakChunkLevel = juce::jmax (peakChunkLevel, average);

    const auto thresholdDb = (average > 0.0f ? juce::jmax (20.0f * std::log10 (average), -100.0f) : -100.0f) - 3.0f;
    recordThresholdSmoother.setTargetValue (thresholdDb);
}

void QuillMossAudioProcessor::compressChunk (int fill)
{
    const auto channels = recordChunkBuffer.getNumChannels();

    auto* const* samples = recordChunkBuffer.getArrayOfWritePointers();

    for (int start = 0; start < fill; start += LevellingCompressor::runLength)
    {
        const auto length = juce::jmin (LevellingCompressor::runLength, fill - start);
        float thresholdsDb[LevellingCompressor::runLength];

        for (int i = 0; i < length; ++i)
            thresholdsDb[i] = recordThresholdSmoother.getNextValue();

        recordCompressor.process (samples, channels, start, thresholdsDb, length);
    }

    recordChunkBuffer.applyGain (0, fill, makeUpGain);
}

void QuillMossAudioProcessor::addChunkInto (juce::AudioBuffer<float>& audio, int start, int length)
{
    const auto channels = juce::jmin (recordChunkBuffer.getNumChannels(), audio.getNumChannels(), getTotalNumOutputChannels());

    // The make-up gain, and an overdub's sum with what it carries over, may take a sample
    // beyond what a layer holds: limited, since it comes of samples within the bound.
    for (int c = 0; c < channels; ++c)
    {
        audio.addFrom (c, start, recordChunkBuffer, c, 0, length);
        SampleSafety::limit (audio.getWritePointer (c, start), length);
    }
}

void QuillMossAudioProcessor::writeFirstTakeChunk (bool reachedEnd)
{
    auto& audio = *recordBuffer->currentAudio;
    const auto length = audio.getNumSamples();
    const bool reversed = buffersReversed;

    // Never write past either end of the buffer, whatever the fill.
    const auto fill = juce::jlimit (0, reversed ? juce::jmax (0, recordPosition) : juce::jmax (0, length - recordPosition), take.chunkFill());

    noteChunkLevel (chunkLevel (fill), 5);
    compressChunk (fill);

    if (fill > 0 && (reversed ? recordPosition == length - 1 : recordPosition == 0))
        fadeIn (recordChunkBuffer, fill);

    if (reversed)
        reverseChunk (recordChunkBuffer, fill);

    if (fill > 0)
        addChunkInto (audio, reversed ? recordPosition - fill : recordPosition, fill);

    recordPosition += reversed ? -fill : fill;

    if (reachedEnd)
    {
        fadeOutTheTakesEnd (audio, recordPosition);
        recordPosition = reversed ? 0 : length;
    }

    if (!reversed)
        extendForwardProfile();
    else
        updateBufferVolumeIfNecessary (fill);

    take.chunkWritten();
    recordChunkBuffer.clear();
}

void QuillMossAudioProcessor::extendForwardProfile()
{
    const auto segmentLength = bufferLengthSamples / volumeSegmentCount;

    if (segmentLength < 1)
        return;

    auto& profile = recordBuffer->segmentVolumes;

    while (profile.size() < juce::jmin (volumeSegmentCount, Buffer::profileCapacity) && (profile.size() + 1) * segmentLength <= recordPosition)
    {
        const auto v = segmentLevel (*recordBuffer->currentAudio, profile.size() * segmentLength, segmentLength, false);
        profile.add (v);
        recordBuffer->maxVolume = juce::jmax (recordBuffer->maxVolume, v);
        recordBufferChanged = true;
    }
}

void QuillMossAudioProcessor::carryOverSourceLayer (juce::AudioBuffer<float>& audio, int start, int count)
{
    // What is not carried over is silence: the record buffer was not cleared when the overdub
    // began.
    int carried = 0;

    if (!overdubModeText.equalsIgnoreCase (noOverdubText) && count > 0 && overdubSourceLayer >= 0 && overdubSourceLayer < layers.size())
    {
        const auto& source = *layers.getUnchecked (overdubSourceLayer)->currentAudio;
        const auto gain = overdubModeText.equalsIgnoreCase (feedbackText) ? feedbackDepth / 100.0f : 1.0f;
        const auto available = juce::jmin (count, source.getNumSamples() - start);

        if (source.getNumChannels() > 0 && available > 0)
        {
            audio.copyFrom (0, start, source.getReadPointer (0, start), available, gain);

            if (audio.getNumChannels() > 1)
                audio.copyFrom (1, start, source.getReadPointer (source.getNumChannels() > 1 ? 1 : 0, start), available, gain);

            carried = available;
        }
    }

    if (carried < count)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.clear (c, start + carried, count - carried);
}

void QuillMossAudioProcessor::writeOverdubChunk()
{
    auto& audio = *recordBuffer->currentAudio;
    const bool reversed = buffersReversed;
    const auto length = juce::jmin (bufferLengthSamples.load(), audio.getNumSamples());
    const auto fill = juce::jlimit (0, reversed ? juce::jmax (0, recordPosition) : juce::jmax (0, length - recordPosition), take.chunkFill());
    const auto start = reversed ? recordPosition - fill : recordPosition;

    carryOverSourceLayer (audio, start, fill);

    const auto level = chunkLevel (fill);
    noteChunkLevel (level, 10);

    if (!overdubModeText.equalsIgnoreCase (feedbackText) && !overdubModeText.equalsIgnoreCase (noOverdubText) && fill > 0)
    {
        const auto ducked = juce::jmax (0.0f, 1.0f - sustainRatio * level);
        const auto target = take.stopping() ? 1.0f : ducked;
        const auto first = reversed ? target : duckingGain;
        const auto second = reversed ? duckingGain : target;

        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.applyGainRamp (c, start, fill, first, second);

        duckingGain = ducked;
    }

    if (level <= gateLevel)
    {
        recordCompressor.reset();
    }
    else if (fill > 0)
    {
        compressChunk (fill);

        if (recordBuffer->isEmpty)
            fadeIn (recordChunkBuffer, fill);

        if (take.due() == Take::Due::storeAtEnd || take.stopping())
            fadeOut (recordChunkBuffer, fill);

        if (reversed)
            reverseChunk (recordChunkBuffer, fill);

        addChunkInto (audio, start, fill);
        recordBuffer->isEmpty = false;
    }

    recordPosition += reversed ? -fill : fill;

    if (!recordBuffer->isEmpty)
        updateBufferVolumeIfNecessary (fill);

    take.chunkWritten();
    recordChunkBuffer.clear();

    if (take.stopping())
        take.markDue (Take::Due::store);
}
