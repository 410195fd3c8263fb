#pragma once

#include "sequencer/MidiModule.h"

namespace ModuleData
{
/** Eight weighted pitches; each lane draws its own at every step. */
struct Randomizer
{
    static constexpr size_t blockBytes = 352;
    static constexpr int numEntries = 8;

    struct Entry
    {
        int pitch = 0;
        double probability = 0.0;
        bool enabled = false; // carried along; the draw does not consult it
        double gate = 1.0;
        double velocity = 1.0;
    };

    std::array<Entry, numEntries> entries{};
    std::array<int, MidiModule::numLanes> currentEntries{};

    /** Sets one entry's probability and rescales the others so that the sum stays 1. */
    void updatePitchProbability (int entry, double probability);

    /** The entry a uniform draw u in [0, 1) picks, or -1 when u lies beyond the sum of all. */
    int pickEntry (double u) const;
};
} // namespace ModuleData

/** Picks a pitch at random for each lane at every step, from eight weighted entries. */
class RandomizerMidiModule : public MidiModule
{
public:
    RandomizerMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~RandomizerMidiModule() override = default;

    double getRelativeGateLength() override;
    double getRelativeVelocity() override;
    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return style != STATIC; }
    void setStageEnabled (int stage, bool enabled) override;
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock& block) override;
    juce::Array<int> getAcceptedModuleTypes() override { return {GENERATE, MODIFY}; }
    juce::Array<Destination> getParameterDestinations (bool full) override;
    void applyParameterChange (int destination, float value, DestinationProduct product) override;
    double getPitchInternal (int lane) override;
    void advance (int lane) override;
    void resetSequence() override {}
    std::unique_ptr<MidiModule> getInstance() override;

    ModuleData::Randomizer data;

private:
    const ModuleData::Randomizer::Entry* getLaneEntry (int lane) const;
};
