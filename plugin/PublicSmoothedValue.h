#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A linear smoother whose whole state is open: a looper hands its pitch slide over to its
    successor by copying the state, which juce::SmoothedValue keeps private. */
template<typename FloatType, typename SmoothingType = juce::ValueSmoothingTypes::Linear>
struct PublicSmoothedValue
{
    FloatType currentValue = 0;
    FloatType target = 0;
    int countdown = 0;
    FloatType step = 0;
    int stepsToTarget = 0;
};
