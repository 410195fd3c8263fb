#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The playback context that every module of the pitch sequencer reads. One instance lives in
    PitchSequencerManager and is handed to each module by reference.

    Writers: the settings-tree listener and the link's scale handler (link thread, under the link
    lock and stateLock), the engine (tempo, sample rate). Readers: the modules, on the audio thread
    under the link lock. The fields the audio thread reads without that lock are atomic. */
struct PlaybackInfo
{
    std::atomic<int> rootNote{0};
    std::atomic<int> octave{-1};
    int activeLooperOrOutputCount = 4;
    std::atomic<double> bpm{70.0};           // written by the engine from the host tempo
    std::atomic<double> sampleRate{48000.0}; // written by the engine from the host sample rate
    int scaleOption = 8;
    bool scaleHasBeenSet = false;
    juce::Array<int> quantizedPitches{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    int sequenceLength = 4;
    int sequenceLengthType = 2;

    // MIDI channel settings of the note path; none of them is assigned yet. Without an output
    // channel setting, the notes a module generates go out on channel 1.
    juce::AudioParameterFloat* outputChannelParameter = nullptr;
    std::array<juce::AudioParameterFloat*, 3> inputChannelParameters{}; // GENERATE, MODIFY, ADDING

    /** Semitones added to a lane value before quantising: 0 at the initial root and octave. */
    double getRootAndOctaveOffset() const noexcept
    {
        const auto octaves = (double) octave.load();
        return (double) rootNote.load() + 12.0 * octaves + (octaves >= 0.0 ? 24.0 : 12.0);
    }
};
