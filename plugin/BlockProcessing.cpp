#include "plugin/PluginProcessor.h"

void QuillMossAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = sampleRate;
    currentBlockSize = samplesPerBlock;

    dryGain.prepare ({sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock), (juce::uint32) juce::jmax (1, getTotalNumOutputChannels())});
    dryGain.setRampDurationSeconds (0.1);
    dryGain.setGainLinear (dryVolumeValue->load() / 100.0f);

    // Start at the dry volume instead of ramping up from silence on the first block.
    dryGain.reset();

    prepared = true;
}

void QuillMossAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    dryGain.setGainLinear (dryVolumeValue->load() / 100.0f);

    juce::dsp::AudioBlock<float> block (buffer);
    dryGain.process (juce::dsp::ProcessContextReplacing<float> (block));
}
