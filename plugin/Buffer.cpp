#include "plugin/Buffer.h"

Buffer::Buffer (bool reversed)
{
    orient (reversed);
}

void Buffer::orient (bool reversed)
{
    currentAudio = reversed ? reversedAudio.get() : forwardAudio.get();
    otherAudio = reversed ? forwardAudio.get() : reversedAudio.get();
}

void Buffer::releaseAudio()
{
    *forwardAudio = juce::AudioBuffer<float>();
    *reversedAudio = juce::AudioBuffer<float>();
    segmentVolumes.clearQuick();
    maxVolume = 0.0f;
}
