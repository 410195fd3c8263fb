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

    /** Makes the current audio refer to part of its own storage, which the buffer keeps: how the
        audio thread shortens a take without copying it. Allocates nothing. */
    void referToPart (int start, int length);

    /** Whether the audio of one orientation is a part of takeStorage rather than storage of its own. */
    bool refersToTakeStorage (const juce::AudioBuffer<float>& audio) const;

    std::unique_ptr<juce::AudioBuffer<float>> forwardAudio = std::make_unique<juce::AudioBuffer<float>>();
    std::unique_ptr<juce::AudioBuffer<float>> reversedAudio = std::make_unique<juce::AudioBuffer<float>>();
    juce::AudioBuffer<float>* currentAudio = nullptr;
    juce::AudioBuffer<float>* otherAudio = nullptr;
    /** The whole storage of a take stopped early while its audio refers to the recorded part,
        until the worker gives the layer storage of its own length. */
    juce::AudioBuffer<float> takeStorage;
    ReservedArray<float, profileCapacity> segmentVolumes;
    float maxVolume = 0.0f;
    bool isEmpty = true;
    float upperFrequency = 15000.0f;

    JUCE_DECLARE_NON_COPYABLE (Buffer)
};
