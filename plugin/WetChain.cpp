#include "plugin/PluginProcessor.h"

// The wet signal's way out: its gain by the looper amount, the blur reverb and the filters
// following their smoothers, the chain itself, the low band folded to mono, the sum with the dry
// signal and the output compressor. Everything here belongs to the audio thread. The effects'
// settings are given to them only when they move: the framework's effects work their
// coefficients out again on every change.

namespace
{
/** The gain's ramp where it ramps; at rest one number for every sample, the same products without
    working out the ramp's gain sample by sample. */
void applyGain (juce::dsp::Gain<float>& gain, juce::dsp::AudioBlock<float> block)
{
    if (gain.isSmoothing())
    {
        gain.process (juce::dsp::ProcessContextReplacing<float> (block));
        return;
    }

    const auto value = gain.getGainLinear();

    for (size_t c = 0; c < block.getNumChannels(); ++c)
        juce::FloatVectorOperations::multiply (block.getChannelPointer (c), value, (int) block.getNumSamples());
}
} // namespace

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
    const auto wetLevel = (float) reverbWetSmoother.getNextValue();
    reverbWetSmoother.skip (numSamples - 1);

    if (reverb.getParameters().wetLevel != wetLevel || reverb.getParameters().dryLevel != 1.0f - wetLevel)
    {
        auto parameters = reverb.getParameters();
        parameters.wetLevel = wetLevel;
        parameters.dryLevel = 1.0f - wetLevel;
        reverb.setParameters (parameters);
    }

    const auto lowpass = lowpassSmoother.getNextValue();
    lowpassSmoother.skip (numSamples - 1);
    const auto highpass = highpassSmoother.getNextValue();
    highpassSmoother.skip (numSamples - 1);

    if (auto& filter = wetChain.get<lowPassIndex>(); filter.getCutoffFrequency() != lowpass)
        filter.setCutoffFrequency (lowpass);

    if (auto& filter = wetChain.get<highPassIndex>(); filter.getCutoffFrequency() != highpass)
        filter.setCutoffFrequency (highpass);
}

void QuillMossAudioProcessor::scaleDrySignal (juce::AudioBuffer<float>& buffer, int numSamples)
{
    dryGain.setGainLinear (dryVolumeValue->load() / 100.0f);
    applyGain (dryGain, juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) numSamples));
}

void QuillMossAudioProcessor::runWetChain (int numSamples)
{
    auto wet = juce::dsp::AudioBlock<float> (wetBuffer).getSubBlock (0, (size_t) numSamples);
    const juce::dsp::ProcessContextReplacing<float> context (wet);

    // The chain's elements in its order, the gain at rest without its per-sample ramp.
    wetChain.get<chorusIndex>().process (context);
    wetChain.get<reverbIndex>().process (context);
    wetChain.get<highPassIndex>().process (context);
    wetChain.get<lowPassIndex>().process (context);
    applyGain (wetChain.get<wetGainIndex>(), wet);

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

    // A sleeping wet path left its buffer cleared, which adds nothing.
    for (int c = 0; c < channels; ++c)
        buffer.addFrom (c, 0, wetBuffer, c, 0, numSamples);

    limitOutput (buffer, channels, numSamples);
}
