#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/ModuleBlock.h"
#include "sequencer/NoteProcessing.h"

namespace ModuleData
{
/** A rhythm pattern of up to 32 stages, each on or off with its own gate and velocity factor;
    set stage by stage or generated as a Euclidean rhythm. */
struct RhythmController
{
    static constexpr int numStages = 32;
    static constexpr size_t recordBytes = 792;

    struct Stage
    {
        bool noteOn = false;
        double gate = 1.0;
        double velocity = 1.0;
    };

    std::array<Stage, numStages> stages{};
    int position = 0;
    int length = 8;
    bool euclidean = true;
    int pulses = 3;
    int rotation = 0;

    /** Stores the three values and, while the pattern is Euclidean, spreads the pulses as evenly as
        possible over the first length stages, rotated; nothing changes unless 1 <= pulses <= length. */
    void setEuclideanRhythm (int newLength, int newPulses, int newRotation);

    /** Whether position names a stage in use that is on. */
    bool isCurrentStageOn() const noexcept;

    void write (BlockWriter& writer) const;
    void readSettings (const BlockReader& reader);
};
} // namespace ModuleData

/** A rhythm pattern as a note processor. As GENERATE it plays a note on every "on" stage it
    reaches; as MODIFY it lets incoming notes through on "on" stages, or holds them until the next
    one. Its steps advance with the clock or with incoming notes; pitch offset 0. */
class RhythmMidiModule : public MidiModule
{
public:
    RhythmMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~RhythmMidiModule() override = default;

    void process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool releaseAtEnd) override;
    double getRelativeGateLength() override;
    double getRelativeVelocity() override;
    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return style == REGULAR || style == MIDI_TRIGGERED; }
    int getSequenceLength() override { return data.length; }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock& block) override;
    juce::Array<int> getAcceptedModuleTypes() override { return {GENERATE, MODIFY}; }
    juce::Array<Destination> getParameterDestinations (bool full) override;
    void applyParameterChange (int destination, float value, DestinationProduct product) override;
    double getPitchInternal (int) override { return 0.0; }
    void advance (int lane) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    /** Inverts numberOfChanges random stages that are not locked, and leaves the Euclidean pattern. */
    void recalculateStages();

    /** Remembers a note played on a stage, to be ended at the next step boundary. */
    void addReleasedNote (const ActiveNote& note);

    ModuleData::RhythmController data;
    int rhythmMode = 1; // MODIFY: 1 passes notes on "on" stages, 2 holds the newest, 3 holds all
    bool changesEnabled = false;
    int numberOfChanges = 1;
    int frequencyOfChanges = 1;
    int passCounter = 0;
    std::array<int, ModuleData::RhythmController::numStages> changeCandidates{};
    std::array<bool, ModuleData::RhythmController::numStages> lockedStages{};
    bool useLastInputNote = false;
    NoteProcessing::NoteTable<ActiveNote> heldNotes;
    NoteProcessing::NoteTable<ActiveNote> releasedNotes;
    std::optional<juce::MidiMessage> lastInputNote;

private:
    void countPass();
    void playStageNote (int position, juce::uint64 blockStartSample);
    void playHeldNotes (int position, juce::uint64 blockStartSample, bool releaseAtNextStep);
    void releasePlayedNotes (int position);
    /** Ends the notes whose measured length runs out before endSample. */
    void endMeasuredNotes (juce::uint64 blockStartSample, int startSample, int endSample);
    void processTriggeredGenerate (const juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample);
    void processRegularGenerate (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample);
    void processModify (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample);
    void handleModifyNote (const juce::MidiMessage& message, int position, bool onStepBoundary, juce::uint64 blockStartSample);
};
