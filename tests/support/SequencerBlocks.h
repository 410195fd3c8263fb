#pragma once

#include "sequencer/StepSequencerMidiModule.h"

/** The settings block of a step sequencer with these stage values and this length, as a real
    module writes it. */
inline juce::MemoryBlock stepSequencerSettings (std::initializer_list<int> values, int length)
{
    PlaybackInfo info;
    StepSequencerMidiModule source (info, {});
    int stage = 0;
    for (auto value : values)
        source.data.stages[(size_t) stage++].value = value;
    source.data.setLength (length);
    return source.serializeData();
}
