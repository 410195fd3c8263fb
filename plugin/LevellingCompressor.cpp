#include "plugin/LevellingCompressor.h"

void LevellingCompressor::setThreshold (float newThresholdDb) noexcept
{
    threshold = juce::Decibels::decibelsToGain (newThresholdDb, -200.0f);
    thresholdInverse = 1.0f / threshold;
}
