#pragma once

#include "plugin/PublicSmoothedValue.h"

#include <array>
#include <juce_audio_basics/juce_audio_basics.h>

/** One read head playing a span of a layer; near the end of its span it hands over to a successor
    with the same index. Created and owned by the processor's loopers list. */
struct Looper
{
    int looperIndex = 1;
    double readPosition = 0.0;
    int blockOffset = 0;
    int outputLength = 0;
    int outputPosition = 0;
    int rawStart = 0;
    int totalLength = 0;
    int startSample = 0;
    int lengthSamples = 0;
    int crossfadeSamples = 0;
    float gain = 0.0f;
    float lastGain = 0.0f;
    bool expired = false;
    bool finishing = false;
    bool bufferReversed = false;
    double playbackRatio = 1.0;
    int layerIndex = 0;
    bool readsRecordBuffer = false;
    int muted = 0;
    std::array<juce::LinearInterpolator, 4> interpolators;
    std::array<PublicSmoothedValue<double>, 4> ratioSmoothers;
    int reverseMode = 0;
};
