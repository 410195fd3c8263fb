#include "plugin/PluginProcessor.h"

QuillMossAudioProcessor::QuillMossAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

QuillMossAudioProcessor::~QuillMossAudioProcessor() = default;

void QuillMossAudioProcessor::prepareToPlay (double, int) {}

void QuillMossAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

juce::AudioProcessorEditor* QuillMossAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuillMossAudioProcessor();
}
