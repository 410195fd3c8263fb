#include "sequencer/VantorManager.h"

VantorManager::VantorManager (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (state)
{
}

VantorManager::~VantorManager() = default;
