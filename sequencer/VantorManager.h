#pragma once

#include "sequencer/ModulatorManager.h"
#include "sequencer/PitchSequencerManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Everything the sequencer side of the link needs, in one member of the processor. */
class VantorManager
{
public:
    explicit VantorManager (juce::AudioProcessorValueTreeState& valueTreeState);
    ~VantorManager();

    juce::AudioProcessorValueTreeState& valueTreeState;
    PitchSequencerManager pitchSequencerManager;
    std::array<ModulatorManager, 4> modulators;
    std::array<int, 4> modulatorLinkedModuleTypes{1, 1, 1, 1};

    /** Glide of the loopers' pitch in seconds; written by the link, read by the audio thread. */
    std::atomic<double> slideTime{0.0};
    std::atomic<bool> slideTimeChanged{true};
    std::atomic<bool> sequencerChanged{true};
    std::array<std::atomic<int>, 7> looperReverseModes{};

    /** Keeps the link's changes to the sequencer out of a running audio block. */
    juce::CriticalSection linkLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorManager)
};
