#pragma once

#include "plugin/ReservedArray.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** One recorded or loaded layer, or a record buffer: the audio as recorded and sample-reversed,
    and a coarse level profile for the editor's waveform.

    The profile's storage is reserved when the buffer is made, so that the audio thread can empty
    and refill it during a take without allocating. */
struct Buffer
{
    static constexpr int profileCapacity = 64;

    /** A buffer holding no audio yet, oriented as the processor's layers are. */
    explicit Buffer (bool reversed = false);

    /** Points currentAudio at the copy that playback in this orientation reads. */
    void orient (bool reversed);

    /** Gives the sample storage and the profile back while the object itself stays. Never on the
        audio thread: freeing a layer's storage takes far longer than a block. */
    void releaseAudio();

    /** Makes the current audio refer to part of itself, whose storage the buffer keeps: how the
        audio thread shortens a take without copying it. Allocates nothing. */
    void referToPart (int start, int length);

    /** Makes the current audio the first samples of all the storage the buffer holds: how a
        record buffer follows the tempo within the storage reserved for it. Allocates nothing. */
    void useFirstSamples (int length);

    /** The storage the current audio is, or is part of. Its hasBeenCleared says whether all of it
        is silent. */
    juce::AudioBuffer<float>& storage() { return takeStorage.getNumChannels() > 0 ? takeStorage : *currentAudio; }
    const juce::AudioBuffer<float>& storage() const { return takeStorage.getNumChannels() > 0 ? takeStorage : *currentAudio; }

    /** Gives the current audio the storage in 'fresh'. What it had goes into 'fresh', and the
        storage it was part of into 'released', for the caller to free where that costs nothing. */
    void replaceStorage (juce::AudioBuffer<float>& fresh, juce::AudioBuffer<float>& released);

    /** Whether the audio of one orientation is a part of takeStorage rather than storage of its own. */
    bool refersToTakeStorage (const juce::AudioBuffer<float>& audio) const;

    std::unique_ptr<juce::AudioBuffer<float>> forwardAudio = std::make_unique<juce::AudioBuffer<float>>();
    std::unique_ptr<juce::AudioBuffer<float>> reversedAudio = std::make_unique<juce::AudioBuffer<float>>();
    juce::AudioBuffer<float>* currentAudio = nullptr;
    juce::AudioBuffer<float>* otherAudio = nullptr;
    /** The whole storage of a take while its audio refers to the part recorded (a take stopped
        early, or one shorter than the storage reserved for it), until the worker gives the layer
        storage of its own length. */
    juce::AudioBuffer<float> takeStorage;
    ReservedArray<float, profileCapacity> segmentVolumes;
    float maxVolume = 0.0f;
    bool isEmpty = true;
    float upperFrequency = 15000.0f;

private:
    void referToStorage (int start, int length);

public:
    JUCE_DECLARE_NON_COPYABLE (Buffer)
};
