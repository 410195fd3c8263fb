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
    // A take already referring to part of its storage is narrowed within that part.
    const auto offset = refersToTakeStorage (*currentAudio) ? (int) (currentAudio->getReadPointer (0) - takeStorage.getReadPointer (0)) : 0;
    referToStorage (offset + start, length);
}

void Buffer::useFirstSamples (int length)
{
    if (takeStorage.getNumChannels() == 0 && length == currentAudio->getNumSamples())
        return;

    referToStorage (0, length);
}

void Buffer::referToStorage (int start, int length)
{
    if (storage().getNumChannels() == 0)
        return;

    // The first time, the storage moves into takeStorage: swapping moves only its pointers, and
    // what the swap leaves in the current audio owns nothing, so referring frees nothing either.
    if (takeStorage.getNumChannels() == 0)
        std::swap (takeStorage, *currentAudio);

    start = juce::jlimit (0, takeStorage.getNumSamples(), start);
    length = juce::jlimit (0, takeStorage.getNumSamples() - start, length);

    // Read pointers, so that the storage keeps telling whether all of it is silent. Two channels
    // fit the audio's own channel list.
    currentAudio->setDataToReferTo (const_cast<float* const*> (takeStorage.getArrayOfReadPointers()), takeStorage.getNumChannels(), start, length);
}

void Buffer::replaceStorage (juce::AudioBuffer<float>& fresh, juce::AudioBuffer<float>& released)
{
    std::swap (*currentAudio, fresh);
    std::swap (takeStorage, released);
}

bool Buffer::refersToTakeStorage (const juce::AudioBuffer<float>& audio) const
{
    if (audio.getNumChannels() == 0 || takeStorage.getNumChannels() == 0 || takeStorage.getNumSamples() == 0)
        return false;

    const auto* first = takeStorage.getReadPointer (0);
    const auto* sample = audio.getReadPointer (0);
    return sample >= first && sample < first + takeStorage.getNumSamples();
}
