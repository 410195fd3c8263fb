#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/ModuleBlock.h"

namespace ModuleData
{
template<typename ValueType>
struct Stage
{
    ValueType value{};
    bool enabled = true;
    bool locked = false;
    double gate = 1.0;
    double velocity = 1.0;
};

/** Sixteen stages, a common length and, per lane, a start stage and a current stage. The step
    sequencer holds semitone values (int), the Turing machine values in [0, 1) (double).

    Block image, little-endian, with v the size of a stage value (4 or 8 bytes) and s the
    stage size (24 or 32 bytes):

    offset              size  field
    s*k                 v     stage k value (k = 0..15)
    s*k + v             1     stage k enabled
    s*k + v + 1         1     stage k locked
    s*k + v + 2         ..    padding up to the next multiple of 8
    s*k + g             8     stage k gate (double), g = 8 or 16
    s*k + g + 8         8     stage k velocity (double)
    16s                 4     length (int32)
    16s + 4             28    startOffsets, lanes 0..6 (int32 each)
    16s + 32            28    positions, lanes 0..6 (int32 each)
    16s + 60            4     padding
*/
template<typename ValueType>
struct StepSequencerInternal
{
    static_assert (sizeof (ValueType) == 4 || sizeof (ValueType) == 8);

    static constexpr int numStages = 16;
    static constexpr int numLanes = MidiModule::numLanes;

    static constexpr size_t valueBytes = sizeof (ValueType);
    static constexpr size_t enabledOffset = valueBytes;
    static constexpr size_t lockedOffset = valueBytes + 1;
    static constexpr size_t gateOffset = (valueBytes + 2 + 7) / 8 * 8;
    static constexpr size_t velocityOffset = gateOffset + 8;
    static constexpr size_t stageBytes = velocityOffset + 8;
    static constexpr size_t lengthOffset = numStages * stageBytes;
    static constexpr size_t startOffsetsOffset = lengthOffset + 4;
    static constexpr size_t positionsOffset = startOffsetsOffset + 4 * numLanes;
    static constexpr size_t blockBytes = positionsOffset + 4 * numLanes + 4;

    std::array<Stage<ValueType>, numStages> stages{};
    int length = 8;
    std::array<int, numLanes> startOffsets{};
    std::array<int, numLanes> positions{};

    /** Ignored unless 1 <= n <= 16; lanes beyond the new end move to its last stage. */
    void setLength (int n)
    {
        if (n < 1 || n > numStages)
            return;

        length = n;

        for (auto& offset : startOffsets)
            offset = juce::jmin (offset, n - 1);

        for (auto& position : positions)
            position = juce::jmin (position, n - 1);
    }

    void advance (int lane)
    {
        auto& position = positions[(size_t) lane];
        position = (position + 1 < length) ? position + 1 : 0;
    }

    void reset() { positions = startOffsets; }

    // Gate, velocity and enabled flag of the stage at a position; 0 and off outside the stages.
    double gateAt (int position) const { return getStage (position) != nullptr ? getStage (position)->gate : 0.0; }
    double velocityAt (int position) const { return getStage (position) != nullptr ? getStage (position)->velocity : 0.0; }
    bool enabledAt (int position) const { return getStage (position) != nullptr && getStage (position)->enabled; }

    /** The stage a position points at, or none for a position outside the stages. */
    const Stage<ValueType>* getStage (int position) const
    {
        return juce::isPositiveAndBelow (position, numStages) ? &stages[(size_t) position] : nullptr;
    }

    void write (BlockWriter& writer, size_t base) const
    {
        for (size_t k = 0; k < (size_t) numStages; ++k)
        {
            const auto& stage = stages[k];
            const auto at = base + k * stageBytes;

            if constexpr (valueBytes == 4)
                writer.writeInt32 (at, (int) stage.value);
            else
                writer.writeDouble (at, (double) stage.value);

            writer.writeBool (at + enabledOffset, stage.enabled);
            writer.writeBool (at + lockedOffset, stage.locked);
            writer.writeDouble (at + gateOffset, stage.gate);
            writer.writeDouble (at + velocityOffset, stage.velocity);
        }

        writer.writeInt32 (base + lengthOffset, length);

        for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        {
            writer.writeInt32 (base + startOffsetsOffset + 4 * lane, startOffsets[lane]);
            writer.writeInt32 (base + positionsOffset + 4 * lane, positions[lane]);
        }
    }

    /** Settings: every stage (values included), the length and the start offsets. A lane whose
        start offset moves keeps its distance from the start. */
    void readSettings (const BlockReader& reader, size_t base)
    {
        for (size_t k = 0; k < (size_t) numStages; ++k)
        {
            auto& stage = stages[k];
            const auto at = base + k * stageBytes;

            stage.value = readValue (reader, at);
            stage.enabled = reader.readBool (at + enabledOffset);
            stage.locked = reader.readBool (at + lockedOffset);
            stage.gate = reader.readDouble (at + gateOffset);
            stage.velocity = reader.readDouble (at + velocityOffset);
        }

        setLength (reader.readInt32 (base + lengthOffset));

        for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        {
            const auto offset = reader.readInt32 (base + startOffsetsOffset + 4 * lane);

            if (offset < 0 || offset >= length)
                continue;

            auto& position = positions[lane];
            position = (int) juce::jlimit<juce::int64> (-1, numStages, (juce::int64) position + offset - startOffsets[lane]);
            startOffsets[lane] = offset;

            if (position < 0 || position >= length)
                position = 0;
        }
    }

    /** State: the positions and the value of every stage not locked here. A position that
        points outside the stages in use starts from stage 0 instead. */
    void readState (const BlockReader& reader, size_t base)
    {
        for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        {
            const auto position = reader.readInt32 (base + positionsOffset + 4 * lane);
            positions[lane] = juce::isPositiveAndBelow (position, length) ? position : 0;
        }

        for (size_t k = 0; k < (size_t) numStages; ++k)
            if (!stages[k].locked)
                stages[k].value = readValue (reader, base + k * stageBytes);
    }

private:
    static ValueType readValue (const BlockReader& reader, size_t at)
    {
        if constexpr (valueBytes == 4)
            return (ValueType) reader.readInt32 (at);
        else
            return (ValueType) reader.readDouble (at);
    }
};

static_assert (StepSequencerInternal<int>::blockBytes == 448);
static_assert (StepSequencerInternal<double>::blockBytes == 576);

/** The stage the note path reads in a module of stages: lane 0's, or while ADDING the current
    voice's (0 without voices). */
template<typename StageModule>
int getNotePathPosition (StageModule& module)
{
    if (module.moduleType != MidiModule::ADDING)
        return module.getSequence().positions[0];

    const juce::ScopedLock sl (module.lock);

    if (auto* voice = module.voices[module.currentVoiceIndex])
        if (auto* voiceModule = dynamic_cast<StageModule*> (voice->module.get()))
            return getNotePathPosition (*voiceModule);

    return 0;
}
} // namespace ModuleData

/** A sixteen-stage step sequencer: each lane reads the pitch of the stage it stands on. */
class StepSequencerMidiModule : public MidiModule
{
public:
    using Sequence = ModuleData::StepSequencerInternal<int>;

    StepSequencerMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~StepSequencerMidiModule() override = default;

    double getRelativeGateLength() override { return data.gateAt (getPosition()); }
    double getRelativeVelocity() override { return data.velocityAt (getPosition()); }
    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return isSteppingStylePermitted (style); }
    int getSequenceLength() override { return data.length; }
    void setStageEnabled (int stage, bool enabled) override;
    bool getCurrentStageEnabled() override { return data.enabledAt (getPosition()); }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock& block) override;
    juce::Array<int> getAcceptedModuleTypes() override { return {GENERATE, MODIFY, ADDING}; }
    juce::Array<Destination> getParameterDestinations (bool full) override;
    void applyParameterChange (int destination, float value, DestinationProduct product) override;
    int getFirstPitch() override { return data.stages[0].value; }
    double getPitchInternal (int lane) override;
    void advance (int lane) override;
    void resetSequence() override { data.reset(); }
    std::unique_ptr<MidiModule> getInstance() override;
    void copySettingsTo (MidiModule& voice) override;
    int getPosition() { return ModuleData::getNotePathPosition (*this); }
    Sequence& getSequence() { return data; }

    Sequence data;
};
