#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** One recorded or loaded layer, or the record buffer: the audio as recorded and sample-reversed,
    and a coarse level profile for the editor's waveform. */
struct Buffer
{
    /** A buffer holding no audio yet, oriented as the processor's layers are. */
    explicit Buffer (bool reversed = false)
    {
        orient (reversed);
    }

    /** Points currentAudio at the copy that playback in this orientation reads. */
    void orient (bool reversed)
    {
        currentAudio = reversed ? reversedAudio.get() : forwardAudio.get();
        otherAudio = reversed ? forwardAudio.get() : reversedAudio.get();
    }

    /** Gives the sample storage back while the object itself stays. */
    void releaseAudio()
    {
        forwardAudio->setSize (0, 0);
        reversedAudio->setSize (0, 0);
        segmentVolumes.clear();
    }

    std::unique_ptr<juce::AudioBuffer<float>> forwardAudio = std::make_unique<juce::AudioBuffer<float>>();
    std::unique_ptr<juce::AudioBuffer<float>> reversedAudio = std::make_unique<juce::AudioBuffer<float>>();
    juce::AudioBuffer<float>* currentAudio = nullptr;
    juce::AudioBuffer<float>* otherAudio = nullptr;
    juce::Array<float> segmentVolumes;
    float maxVolume = 0.0f;
    bool isEmpty = true;
    float upperFrequency = 15000.0f;

    JUCE_DECLARE_NON_COPYABLE (Buffer)
};
