#pragma once

#include <juce_core/juce_core.h>

/** Owner of the pitch sequencer's module chain and settings, of which the first module drives the
    loopers' pitch while the companion product is linked. */
class PitchSequencerManager
{
public:
    PitchSequencerManager();
    ~PitchSequencerManager();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchSequencerManager)
};
