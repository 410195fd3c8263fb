#include "plugin/PluginProcessor.h"
#include "plugin/SampleSafety.h"

// Costing next to nothing with nothing to do. The wet path sleeps once the loopers are silent and
// the effects' tails have died away below audibility; the output compressor rests while nothing
// reaches its threshold; the dry path and the recording path run as ever. On digital silence the
// input level of an all-silent window is left out too. Everything here belongs to the audio thread.

namespace
{
constexpr float belowAudibility = 1.0e-6f; // -120 dBFS

bool isDigitalSilence (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    if (buffer.hasBeenCleared())
        return true;

    for (int c = 0; c < numChannels; ++c)
        if (buffer.getMagnitude (c, 0, numSamples) != 0.0f)
            return false;

    return true;
}

bool isFinite (juce::dsp::AudioBlock<float> block)
{
    for (size_t c = 0; c < block.getNumChannels(); ++c)
        if (!SampleSafety::allFinite (block.getChannelPointer (c), (int) block.getNumSamples()))
            return false;

    return true;
}

/** The output compressor over a block in place. A sample that is no finite number (the dry signal
    is the host's and passes as given) goes out as it came and leaves the envelope alone: taken in,
    it would leave the envelope, and with it every sample after it, no number for good. */
void compress (juce::dsp::Compressor<float>& compressor, juce::dsp::AudioBlock<float> block)
{
    if (isFinite (block))
    {
        compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
        return;
    }

    // The framework's compressor runs sample by sample too, each channel on an envelope of its own.
    for (size_t c = 0; c < block.getNumChannels(); ++c)
    {
        auto* samples = block.getChannelPointer (c);

        for (size_t i = 0; i < block.getNumSamples(); ++i)
            if (std::isfinite (samples[i]))
                samples[i] = compressor.processSample ((int) c, samples[i]);
    }
}
} // namespace

void QuillMossAudioProcessor::runWetPath (int numSamples)
{
    // Nothing reached the wet buffer this block: every looper is silent or gone.
    const bool silentIn = wetBuffer.hasBeenCleared();

    if (silentIn && wetPathAsleep)
        return;

    if (wetPathAsleep)
    {
        restartWetEffects();
        wetPathAsleep = false;
    }

    runWetChain (numSamples);

    // A bad value that reached the chain would stay in the reverb and the filters for as long as
    // the loopers play: the block's wet signal is let go of and the effects start from silence.
    if (!isFinite (juce::dsp::AudioBlock<float> (wetBuffer).getSubBlock (0, (size_t) numSamples)))
    {
        wetBuffer.clear();
        restartWetEffects();
        quietWetSamples = 0;
        return;
    }

    auto peak = 0.0f;

    if (silentIn)
        for (int c = 0; c < wetBuffer.getNumChannels(); ++c)
            peak = juce::jmax (peak, wetBuffer.getMagnitude (c, 0, numSamples));

    quietWetSamples = silentIn && peak < belowAudibility ? quietWetSamples + numSamples : 0;

    // A tenth of a second of quiet outlasts every delay inside the chain: nothing is on its way
    // out any more.
    if (wetPathMaySleep && quietWetSamples >= (int) (0.1 * currentSampleRate))
    {
        wetPathAsleep = true;
        quietWetSamples = 0;
    }
}

void QuillMossAudioProcessor::restartWetEffects()
{
    // The effects start again from silence, as freshly prepared ones would: what they held when
    // they fell asleep was below audibility. Preparing the reverb again for the same rate only
    // clears it and puts its smoothed levels where the settings given while asleep want them.
    const juce::dsp::ProcessSpec spec{currentSampleRate, (juce::uint32) currentBlockSize, (juce::uint32) juce::jmax (1, getTotalNumOutputChannels())};
    wetChain.get<reverbIndex>().prepare (spec);
    wetChain.reset();
    crossoverHighPass.reset();
    crossoverLowPass.reset();
}

bool QuillMossAudioProcessor::inputLevelStaysSilent (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (!isDigitalSilence (buffer, juce::jmin (buffer.getNumChannels(), inputLevelWindow.getNumChannels()), numSamples))
    {
        silentInputSamples = 0;
        return false;
    }

    // A window that holds only silence gets only silence: it and its level stay as they are.
    const bool windowSilent = silentInputSamples >= inputLevelWindow.getNumSamples() && inputLevel == 0.0f;
    silentInputSamples = juce::jmin (silentInputSamples + numSamples, std::numeric_limits<int>::max() / 2);
    return windowSilent;
}

void QuillMossAudioProcessor::limitOutput (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    // Below its threshold the compressor's gain is exactly 1: while neither its input nor its
    // envelope reaches the threshold it changes nothing and can rest. Its envelope never rises
    // above the input's peak and falls towards it at the release's pace, which bounds it without
    // running it. A small margin keeps the bound above what the envelope's rounding can reach.
    static const auto threshold = juce::Decibels::decibelsToGain (outputThresholdDb, -200.0f) * (1.0f - 1.0e-4f);
    auto peak = 0.0f;

    for (int c = 0; c < numChannels; ++c)
        peak = juce::jmax (peak, buffer.getMagnitude (c, 0, numSamples));

    // A peak that is no finite number bounds nothing: the bound starts from the largest finite
    // one and falls from there as ever, and meanwhile the compressor works.
    if (!(peak <= std::numeric_limits<float>::max()))
        peak = std::numeric_limits<float>::max();

    const auto wasResting = outputCompressorResting;
    outputCompressorResting = outputCompressorMayRest && peak < threshold && outputEnvelopeBound < threshold;

    const auto releasePerSample = -2.0 * juce::MathConstants<double>::pi * 1000.0 / currentSampleRate / outputReleaseMs;
    outputEnvelopeBound = peak + juce::jmax (0.0, outputEnvelopeBound - peak) * std::exp (releasePerSample * numSamples);

    if (!outputCompressorResting)
    {
        if (wasResting)
            wakeOutputCompressor (numChannels);

        compress (outputCompressor, juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) numSamples).getSubsetChannelBlock (0, (size_t) numChannels));
    }

    keepOutputCompressorInput (buffer, numChannels, numSamples);
}

void QuillMossAudioProcessor::keepOutputCompressorInput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    const auto length = outputCompressorHistory.getNumSamples();
    const auto channels = juce::jmin (numChannels, outputCompressorHistory.getNumChannels());

    if (length == 0)
        return;

    // Only the newest stretch of a block longer than the ring stays.
    const auto kept = juce::jmin (numSamples, length);
    const auto first = numSamples - kept;
    const auto beforeWrap = juce::jmin (kept, length - outputHistoryWrite);

    for (int c = 0; c < channels; ++c)
    {
        outputCompressorHistory.copyFrom (c, outputHistoryWrite, buffer, c, first, beforeWrap);

        if (kept > beforeWrap)
            outputCompressorHistory.copyFrom (c, 0, buffer, c, first + beforeWrap, kept - beforeWrap);
    }

    outputHistoryWrite = (outputHistoryWrite + kept) % length;
}

void QuillMossAudioProcessor::wakeOutputCompressor (int numChannels)
{
    // The envelope it rested with is stale. The one it would have now depends, beyond rounding,
    // only on the last few dozen milliseconds of input: run from silence over those, it is where
    // it would have been.
    outputCompressor.reset();

    const auto length = outputCompressorHistory.getNumSamples();
    const auto channels = juce::jmin (numChannels, outputCompressorHistory.getNumChannels());

    if (length == 0 || channels == 0)
        return;

    // Copied sample by sample, whatever the buffers' flags say: the compressor wrote the replay
    // behind their back the last time.
    for (int c = 0; c < channels; ++c)
    {
        auto* replay = outputCompressorReplay.getWritePointer (c);
        const auto* history = outputCompressorHistory.getReadPointer (c);
        juce::FloatVectorOperations::copy (replay, history + outputHistoryWrite, length - outputHistoryWrite);
        juce::FloatVectorOperations::copy (replay + length - outputHistoryWrite, history, outputHistoryWrite);
    }

    compress (outputCompressor, juce::dsp::AudioBlock<float> (outputCompressorReplay).getSubsetChannelBlock (0, (size_t) channels));
}

void QuillMossAudioProcessor::forgetOutputCompressorInput()
{
    // A compressor started afresh has an envelope of nothing: waking, it must not be given one
    // from input it never had.
    outputCompressorHistory.clear();
    outputHistoryWrite = 0;
}
