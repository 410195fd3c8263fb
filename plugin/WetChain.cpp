#include "plugin/PluginProcessor.h"

// The wet signal's way out: its gain by the looper amount, the blur reverb and the filters
// following their smoothers, the chain itself, the low band folded to mono, the sum with the dry
// signal and the output compressor. Everything here belongs to the audio thread.

void QuillMossAudioProcessor::applyWetSettings()
{
    if (!wetSettingsPending)
        return;

    auto& reverb = wetChain.get<reverbIndex>();
    auto parameters = reverb.getParameters();
    parameters.roomSize = pendingRoomSize;
    reverb.setParameters (parameters);
    wetChain.get<chorusIndex>().setMix (pendingChorusMix);
    wetSettingsPending = false;
}

void QuillMossAudioProcessor::updateWetSettings (int numSamples)
{
    applyWetSettings();

    // More loopers sound louder together: the wet gain comes down with the sum of their gains.
    auto sum = 2.0f;

    for (int index = 2; index <= 6; ++index)
        sum += looperAmountGain (index);

    const auto gain = wetVolumeValue->load() / 100.0f * std::sqrt (1.0f / sum);
    wetChain.get<wetGainIndex>().setGainLinear (gain > 0.0f && 20.0f * std::log10 (gain) > -100.0f ? gain : 0.0f);

    auto& reverb = wetChain.get<reverbIndex>();
    auto parameters = reverb.getParameters();
    parameters.wetLevel = (float) reverbWetSmoother.getNextValue();
    parameters.dryLevel = 1.0f - parameters.wetLevel;
    reverbWetSmoother.skip (numSamples - 1);
    reverb.setParameters (parameters);

    wetChain.get<lowPassIndex>().setCutoffFrequency (lowpassSmoother.getNextValue());
    lowpassSmoother.skip (numSamples - 1);
    wetChain.get<highPassIndex>().setCutoffFrequency (highpassSmoother.getNextValue());
    highpassSmoother.skip (numSamples - 1);
}

void QuillMossAudioProcessor::runWetChain (int numSamples)
{
    auto wet = juce::dsp::AudioBlock<float> (wetBuffer).getSubBlock (0, (size_t) numSamples);
    wetChain.process (juce::dsp::ProcessContextReplacing<float> (wet));

    if (wetBuffer.getNumChannels() < 2)
        return;

    // Below 200 Hz the wet signal is mono: the low band of both sides, summed, goes to each.
    for (int c = 0; c < 2; ++c)
        lowBandBuffer.copyFrom (c, 0, wetBuffer, c, 0, numSamples);

    auto low = juce::dsp::AudioBlock<float> (lowBandBuffer).getSubBlock (0, (size_t) numSamples).getSubsetChannelBlock (0, 2);
    auto high = wet.getSubsetChannelBlock (0, 2);
    crossoverHighPass.process (juce::dsp::ProcessContextReplacing<float> (high));
    crossoverLowPass.process (juce::dsp::ProcessContextReplacing<float> (low));

    const auto* lowLeft = lowBandBuffer.getReadPointer (0);
    const auto* lowRight = lowBandBuffer.getReadPointer (1);
    auto* left = wetBuffer.getWritePointer (0);
    auto* right = wetBuffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto mono = (lowLeft[i] + lowRight[i]) * 0.5f;
        left[i] += mono;
        right[i] += mono;
    }
}

void QuillMossAudioProcessor::mixAndLimit (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto channels = juce::jmin (buffer.getNumChannels(), wetBuffer.getNumChannels(), getTotalNumOutputChannels());

    for (int c = 0; c < channels; ++c)
        buffer.addFrom (c, 0, wetBuffer, c, 0, numSamples);

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) numSamples).getSubsetChannelBlock (0, (size_t) channels);
    outputCompressor.process (juce::dsp::ProcessContextReplacing<float> (block));
}
