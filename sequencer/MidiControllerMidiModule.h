#pragma once

#include "sequencer/MidiModule.h"

namespace ModuleData
{
/** Per lane, the last note received relative to the reference note. */
struct MidiController
{
    static constexpr size_t blockBytes = 32;

    std::array<int, MidiModule::numLanes> pitches{};
    int referenceNote = 36;
};
} // namespace ModuleData

/** Sets each lane's offset from incoming note-ons that pass the lane's channel filter. */
class MidiControllerMidiModule : public MidiModule
{
public:
    MidiControllerMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~MidiControllerMidiModule() override = default;

    LaneFlags applyMidiMessage (const juce::MidiMessage& message) override;
    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return style == MIDI_TRIGGERED; }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock& block) override;
    juce::Array<int> getAcceptedModuleTypes() override { return {GENERATE}; }
    double getPitchInternal (int lane) override;
    void advance (int) override {}
    void resetSequence() override {} // a restart keeps the last notes
    std::unique_ptr<MidiModule> getInstance() override;

    ModuleData::MidiController data;
};
