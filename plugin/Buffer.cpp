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
    takeStorage = juce::AudioBuffer<float>();
    segmentVolumes.clearQuick();
    maxVolume = 0.0f;
}

void Buffer::referToPart (int start, int length)
{
    // Only a record buffer gets here, and its take storage is still empty: what the swap leaves in
    // the current audio owns nothing, so referring frees nothing either.
    jassert (takeStorage.getNumChannels() == 0);

    // Swapping moves only the storage's pointers, and two channels fit the audio's own channel list.
    std::swap (takeStorage, *currentAudio);
    currentAudio->setDataToReferTo (takeStorage.getArrayOfWritePointers(), takeStorage.getNumChannels(), start, length);
}

bool Buffer::refersToTakeStorage (const juce::AudioBuffer<float>& audio) const
{
    if (audio.getNumChannels() == 0 || takeStorage.getNumChannels() == 0 || takeStorage.getNumSamples() == 0)
        return false;

    const auto* first = takeStorage.getReadPointer (0);
    const auto* sample = audio.getReadPointer (0);
    return sample >= first && sample < first + takeStorage.getNumSamples();
}
