#include "plugin/PluginProcessor.h"

// Costing next to nothing with nothing to do. The wet path sleeps once the loopers are silent and
// the effects' tails have died away below audibility; the dry path, the recording path and the
// output compressor run as ever. On digital silence, the work that silence leaves without effect
// (the input level of an all-silent window, the output compressor at rest) is left out too. Everything here belongs to the audio thread.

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
    // The compressor's envelope falls to zero within a fraction of a second of silence; from then
    // on silence in gives silence out and leaves it at rest, so it can be left out.
    if (isDigitalSilence (buffer, numChannels, numSamples))
    {
        silentLimiterSamples = juce::jmin (silentLimiterSamples + numSamples, std::numeric_limits<int>::max() / 2);

        if (silentLimiterSamples > (int) currentSampleRate)
            return;
    }
    else
    {
        silentLimiterSamples = 0;
    }

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) numSamples).getSubsetChannelBlock (0, (size_t) numChannels);
    outputCompressor.process (juce::dsp::ProcessContextReplacing<float> (block));
}
