#pragma once

#include "sequencer/StepSequencerMidiModule.h"

namespace ModuleData
{
/** Sixteen stages of values in [0, 1) mapped onto a pitch range; unlocked stages are re-drawn
    every so many passes of lane 0. */
struct TuringMachine
{
    static constexpr size_t blockBytes = 664;

    StepSequencerInternal<double> sequence;
    int rangeBottom = -12;
    int rangeTop = 12;
    int numberOfChanges = 1;
    int frequencyOfChanges = 1;
    int passCounter = 0;
    std::array<int, 16> changeCandidates{};

    /** Re-draws numberOfChanges distinct unlocked stages within the length (all of them when
        fewer are unlocked). */
    void recalculateStages();

    /** A pass of lane 0 (or a reset): every frequencyOfChanges passes, a change pass. */
    void countPass();
};
} // namespace ModuleData

/** A step sequencer whose stages mutate slowly: locked stages stay, the others are re-drawn. */
class TuringMachineMidiModule : public MidiModule
{
public:
    TuringMachineMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~TuringMachineMidiModule() override = default;

    void setModuleType (MidiModuleType type, bool markReset, bool quiet) override;
    void setModifyMode (ModifyMode mode, bool markReset, bool quiet) override;
    double getRelativeGateLength() override { return data.sequence.gateAt (getPosition()); }
    double getRelativeVelocity() override { return data.sequence.velocityAt (getPosition()); }
    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return isSteppingStylePermitted (style); }
    int getSequenceLength() override { return data.sequence.length; }
    void setStageEnabled (int stage, bool enabled) override;
    bool getCurrentStageEnabled() override { return data.sequence.enabledAt (getPosition()); }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock& block) override;
    juce::Array<int> getAcceptedModuleTypes() override { return {GENERATE, MODIFY, ADDING}; }
    juce::Array<Destination> getParameterDestinations (bool full) override;
    void applyParameterChange (int destination, float value, DestinationProduct product) override;
    int getFirstPitch() override;
    double getPitchInternal (int lane) override;
    void advance (int lane) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;
    void copySettingsTo (MidiModule& voice) override;

    void setStageLocked (int stage);
    int getPosition() { return ModuleData::getNotePathPosition (*this); }
    ModuleData::StepSequencerInternal<double>& getSequence() { return data.sequence; }

    ModuleData::TuringMachine data;

private:
    double pitchOfValue (double value) const;
    void convertRange (int (*conversion) (int));
};
