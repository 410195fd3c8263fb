#include "sequencer/PitchSequencerManager.h"

PitchSequencerManager::PitchSequencerManager() = default;
PitchSequencerManager::~PitchSequencerManager() = default;
