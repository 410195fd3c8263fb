#include "plugin/PluginProcessor.h"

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

void QuillMossAudioProcessor::updateWetSettings (int)
{
    applyWetSettings();
}

void QuillMossAudioProcessor::runWetChain (int)
{
}

void QuillMossAudioProcessor::mixAndLimit (juce::AudioBuffer<float>&, int)
{
}
