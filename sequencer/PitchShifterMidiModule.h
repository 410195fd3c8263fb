/*
 * Describes a module whose output depends only on its stored offsets: with no position to move or
 * restore, the advance, reset and state overrides are empty and STATIC is the one style it
 * permits.
 */
#pragma once

#include "sequencer/MidiModule.h"

namespace ModuleData
{
/** A fixed semitone offset per lane. */
struct PitchShifter
{
    static constexpr size_t blockBytes = 28;

    // Value-initialised to 0, so a new module transposes no lane until a block or a parameter
    // change sets an offset.
    std::array<int, MidiModule::numLanes> pitches{};
};
} // namespace ModuleData

/** Gives every looper its own fixed semitone offset; never steps. */
class PitchShifterMidiModule : public MidiModule
{
public:
    PitchShifterMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~PitchShifterMidiModule() override = default;

    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return style == STATIC; }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock&) override {}
    juce::Array<int> getAcceptedModuleTypes() override { return {GENERATE}; }
    juce::Array<Destination> getParameterDestinations (bool full) override;
    void applyParameterChange (int destination, float value, DestinationProduct product) override;
    double getPitchInternal (int lane) override;
    void advance (int) override {}
    void resetSequence() override {}
    std::unique_ptr<MidiModule> getInstance() override;

    ModuleData::PitchShifter data;
};
