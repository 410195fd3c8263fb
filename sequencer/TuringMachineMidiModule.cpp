/*
 * Plays a looping sequence whose stage values are fractions of a pitch range, and re-draws some
 * unlocked stages at random after a set number of passes. A pitch is computed on request from the
 * stage under a lane's position, so moving a bound shifts unlocked stages while locked ones are
 * rescaled to hold their pitch. Advancing lane 0 back to position 0, or a reset, counts a pass,
 * and the pass count decides when stages change. Settings and running state share one fixed-size
 * block but are restored by separate calls, and a copy needs both to continue the same melody.
 */
#include "sequencer/TuringMachineMidiModule.h"
#include "sequencer/VantorCommon.h"

/*  Data block, little-endian, 664 bytes:

    offset  size  field
    0       576   the stage sequence with double values (layout in StepSequencerMidiModule.h)
    576     4     rangeBottom (int32)
    580     4     rangeTop (int32)
    584     4     numberOfChanges (int32)
    588     4     frequencyOfChanges (int32)
    592     4     passCounter (int32)
    596     64    changeCandidates, 16 int32 (scratch; written, never read back)
    660     4     padding
*/
namespace
{
using Sequence = ModuleData::StepSequencerInternal<double>;

// Each offset builds on the one before, so a field inserted in the middle moves all later ones and
// changes how stored blocks are read. The assertions stop the build when the sequence part or the
// total size drifts: 596 + 64 + 4 = 664.
constexpr size_t rangeBottomOffset = Sequence::blockBytes;
constexpr size_t rangeTopOffset = rangeBottomOffset + 4;
constexpr size_t numberOfChangesOffset = rangeTopOffset + 4;
constexpr size_t frequencyOfChangesOffset = numberOfChangesOffset + 4;
constexpr size_t passCounterOffset = frequencyOfChangesOffset + 4;
constexpr size_t changeCandidatesOffset = passCounterOffset + 4;
static_assert (rangeBottomOffset == 576);
static_assert (changeCandidatesOffset + 64 + 4 == ModuleData::TuringMachine::blockBytes);
} // namespace

namespace ModuleData
{
// A partial shuffle: collects the unlocked stage indices, then draws from a shrinking front part
// of that list, so no stage is picked twice in one call.
void TuringMachine::recalculateStages()
{
    if (sequence.length <= 0)
        return;

    int candidates = 0;

    for (int stage = 0; stage < juce::jmin (sequence.length, Sequence::numStages); ++stage)
        if (!sequence.stages[(size_t) stage].locked)
            changeCandidates[(size_t) candidates++] = stage;

    if (candidates == 0 || numberOfChanges <= 0)
        return;

    auto& random = VantorCommon::getThreadRandom();
    const auto picks = juce::jmin (numberOfChanges, candidates);

    for (int pick = 0; pick < picks; ++pick)
    {
        // Indices already used sit at the end, outside the draw. With candidates 0, 2, 5 and a
        // first draw of index 0, stage 0 changes and the list becomes 5, 2, 0; the second draw
        // sees only 5 and 2. Since picks never exceeds candidates, remaining stays at least 1, as
        // nextInt requires.
        const auto remaining = candidates - pick;
        const auto chosen = random.nextInt (remaining);
        sequence.stages[(size_t) changeCandidates[(size_t) chosen]].value = random.nextDouble();
        std::swap (changeCandidates[(size_t) chosen], changeCandidates[(size_t) remaining - 1]);
    }
}

void TuringMachine::countPass()
{
    // Stops at the largest int, because signed overflow is undefined and the counter may have been
    // restored from a block with any value.
    if (passCounter < std::numeric_limits<int>::max())
        ++passCounter;

    // With frequencyOfChanges at 4, the fourth pass re-draws and the count starts again from 0. A
    // value of 1 or less re-draws on every pass.
    if (passCounter >= frequencyOfChanges)
    {
        recalculateStages();
        passCounter = 0;
    }
}
} // namespace ModuleData

//==============================================================================
TuringMachineMidiModule::TuringMachineMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), REGULAR)
{
    auto& random = VantorCommon::getThreadRandom();

    for (auto& stage : data.sequence.stages)
        stage.value = random.nextDouble();

    updateXmlState();
}

// Both conversions are non-decreasing, so bottom stays at or below top. They are lossy: semitone 1
// becomes degree 1, which converts back to semitone 2.
void TuringMachineMidiModule::convertRange (int (*conversion) (int))
{
    data.rangeBottom = conversion (data.rangeBottom);
    data.rangeTop = conversion (data.rangeTop);
}

void TuringMachineMidiModule::setModuleType (MidiModuleType type, bool markReset, bool quiet)
{
    {
        // The base call below replaces the type this test compares with, so the conversion has to
        // come first. The range counts scale degrees only while the type is MODIFY in
        // SCALE_DEGREE_OFFSETS mode; entering that state turns -12..12 semitones into -7..7
        // degrees, and leaving it converts back. The lock's scope ends before the base call.
        const juce::ScopedLock sl (lock);

        if (type != moduleType)
        {
            if (type == MODIFY && modifyMode == SCALE_DEGREE_OFFSETS)
                convertRange (VantorCommon::transformSemitoneToScaleDegree);
            else if (moduleType == MODIFY && modifyMode == SCALE_DEGREE_OFFSETS)
                convertRange (VantorCommon::transformScaleDegreeToSemitone);
        }
    }

    MidiModule::setModuleType (type, markReset, quiet);
}

void TuringMachineMidiModule::setModifyMode (ModifyMode mode, bool markReset, bool quiet)
{
    {
        const juce::ScopedLock sl (lock);

        // Skipping an unchanged mode matters: converting the same range a second time would shrink
        // or stretch it again.
        if (mode != modifyMode)
            convertRange (mode == SEMITONE_OFFSETS ? VantorCommon::transformScaleDegreeToSemitone
                                                   : VantorCommon::transformSemitoneToScaleDegree);
    }

    MidiModule::setModifyMode (mode, markReset, quiet);
}

void TuringMachineMidiModule::setStageEnabled (int stage, bool enabled)
{
    if (juce::isPositiveAndBelow (stage, Sequence::numStages))
        data.sequence.stages[(size_t) stage].enabled = enabled;

    declareStateChanged ("Morph stage #" + juce::String (stage + 1) + (enabled ? " on" : " off"));
}

// Only ever sets the lock. From then on recalculateStages passes the stage over, and a moved range
// bound keeps its pitch where the new range allows.
void TuringMachineMidiModule::setStageLocked (int stage)
{
    if (juce::isPositiveAndBelow (stage, Sequence::numStages))
        data.sequence.stages[(size_t) stage].locked = true;

    declareStateChanged ("Morph stage #" + juce::String (stage + 1) + " locked");
}

juce::MemoryBlock TuringMachineMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (ModuleData::TuringMachine::blockBytes);
    data.sequence.write (writer, 0);
    writer.writeInt32 (rangeBottomOffset, data.rangeBottom);
    writer.writeInt32 (rangeTopOffset, data.rangeTop);
    writer.writeInt32 (numberOfChangesOffset, data.numberOfChanges);
    writer.writeInt32 (frequencyOfChangesOffset, data.frequencyOfChanges);
    writer.writeInt32 (passCounterOffset, data.passCounter);

    for (size_t k = 0; k < data.changeCandidates.size(); ++k)
        writer.writeInt32 (changeCandidatesOffset + 4 * k, data.changeCandidates[k]);

    return writer.getBlock();
}

// Takes the settings half of the block and leaves passCounter to deserializeAndUpdateState. A
// block of any other size changes nothing.
void TuringMachineMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    if (block.getSize() != ModuleData::TuringMachine::blockBytes)
        return;

    const ModuleData::BlockReader reader (block);
    data.sequence.readSettings (reader, 0);

    const auto bottom = reader.readInt32 (rangeBottomOffset);
    const auto top = reader.readInt32 (rangeTopOffset);

    // An inverted pair is dropped as a whole and the current range stays, which keeps bottom at or
    // below top.
    if (top >= bottom)
    {
        data.rangeBottom = bottom;
        data.rangeTop = top;
    }

    data.numberOfChanges = reader.readInt32 (numberOfChangesOffset);
    data.frequencyOfChanges = reader.readInt32 (frequencyOfChangesOffset);
}

void TuringMachineMidiModule::deserializeAndUpdateState (const juce::MemoryBlock& block)
{
    if (block.getSize() != ModuleData::TuringMachine::blockBytes)
        return;

    const ModuleData::BlockReader reader (block);
    data.sequence.readState (reader, 0);
    data.passCounter = reader.readInt32 (passCounterOffset);
}

juce::Array<MidiModule::Destination> TuringMachineMidiModule::getParameterDestinations (bool full)
{
    juce::Array<Destination> destinations;
    addSharedDestinations (destinations, full, true);
    // The ids must match the cases in applyParameterChange. The sixteen step pitches occupy 8 to
    // 23, so the length sits at 24.
    destinations.add ({24, "Sequence length"});
    destinations.add ({4, "Range top"});
    destinations.add ({5, "Range bottom"});
    destinations.add ({6, "Number of changes"});
    destinations.add ({7, "Frequency of changes"});

    for (int stage = 0; stage < Sequence::numStages; ++stage)
        destinations.add ({8 + stage, "Step " + juce::String (stage + 1) + " pitch"});

    return destinations;
}

void TuringMachineMidiModule::applyParameterChange (int destination, float value, DestinationProduct product)
{
    const auto narrow = product == narrowRangeProduct;
    auto& stages = data.sequence.stages;

    // Locked stages keep their pitch when a bound moves; a span that collapses to nothing has no
    // pitch to keep, so their values are left as they are then.
    auto rescaleLockedStages = [&stages] (auto&& newValueOf)
    {
        // A pitch that falls outside the new range is held at the nearest bound.
        for (auto& stage : stages)
            if (stage.locked)
                stage.value = juce::jlimit (0.0, 1.0, newValueOf (stage.value));
    };

    switch (destination)
    {
        case 24:
        {
            // Maps 0..1 to 1..16 stages; 0.5 gives 8.5, which rounds to the even 8. The finite
            // check comes before the cast, since converting NaN to int is undefined.
            const auto length = VantorCommon::roundHalfToEven (15.0 * value + 1.0);

            if (std::isfinite (length))
                data.sequence.setLength ((int) juce::jlimit (1.0, 16.0, length));
            break;
        }

        case 4:
        {
            const auto top = narrow ? roundParameter (12.0f * value) : roundParameter (24.0f * value);

            if (top < data.rangeBottom)
                return;

            // The old span must be read before rangeTop is overwritten. In -12..12 a locked 0.5 is
            // pitch 0; with top at 6 it becomes 0.5 * 24 / 18 = 0.667, still pitch 0.
            const auto oldSpan = (double) data.rangeTop - data.rangeBottom;
            const auto newSpan = (double) top - data.rangeBottom;
            data.rangeTop = top;

            if (newSpan > 0.0)
                rescaleLockedStages ([=] (double v)
                                     { return (v * oldSpan) / newSpan; });
            break;
        }

        case 5:
        {
            const auto bottom = narrow ? roundParameter (12.0f * value) - 12 : roundParameter (24.0f * value) - 24;

            if (bottom > data.rangeTop)
                return;

            // Here the zero point moves too, so the old pitch is rebuilt before dividing by the
            // new span. In -12..12 with bottom going to -24, a locked 0.5 becomes (12 - 12 + 24) /
            // 36 = 0.667, again pitch 0.
            const auto oldBottom = (double) data.rangeBottom;
            const auto top = (double) data.rangeTop;
            data.rangeBottom = bottom;

            if (top - bottom > 0.0)
                rescaleLockedStages ([=] (double v)
                                     { return (v * (top - oldBottom) + oldBottom - bottom) / (top - bottom); });
            break;
        }

        case 6:
            // Scaled by the length at this moment; a later length change does not adjust it. Zero
            // stops the re-drawing.
            data.numberOfChanges = roundParameter ((float) data.sequence.length * value);
            break;

        case 7:
            data.frequencyOfChanges = roundParameter (7.0f * value) + 1;
            break;

        default:
            if (destination >= 8 && destination < 8 + Sequence::numStages)
            {
                const auto stage = destination - 8;
                const auto pitch = (double) pitchFromParameter (value, product);
                const auto span = (double) data.rangeTop - data.rangeBottom;
                // The inverse of pitchOfValue: pitch 6 in -12..12 is stored as 18 / 24 = 0.75. An
                // empty range would divide by zero, so it stores 0. The lock that follows keeps
                // the next change pass from overwriting the chosen pitch.
                stages[(size_t) stage].value = span != 0.0 ? (pitch - data.rangeBottom) / span : 0.0;
                settingsChanged = true;
                setStageLocked (stage);
                return;
            }

            applySharedParameterChange (destination, value, true);
            return;
    }

    settingsChanged = true;
}

double TuringMachineMidiModule::pitchOfValue (double value) const
{
    // The subtraction is done in double because two extreme int bounds could overflow.
    return VantorCommon::roundHalfToEven (((double) data.rangeTop - data.rangeBottom) * value + data.rangeBottom);
}

int TuringMachineMidiModule::getFirstPitch()
{
    const auto pitch = pitchOfValue (data.sequence.stages[0].value);
    // Reads stage 0 wherever the lanes stand. The limit keeps the cast to int64 defined before the
    // result is saturated to int.
    return std::isfinite (pitch) ? VantorCommon::saturateToInt ((juce::int64) juce::jlimit (-1.0e12, 1.0e12, pitch)) : 0;
}

double TuringMachineMidiModule::getPitchInternal (int lane)
{
    if (!juce::isPositiveAndBelow (lane, numLanes))
        return 0.0;

    const auto* stage = data.sequence.getStage (data.sequence.positions[(size_t) lane]);
    // Without a stage at the position, the value 0 yields the bottom of the range.
    return pitchOfValue (stage != nullptr ? stage->value : 0.0);
}

void TuringMachineMidiModule::advance (int lane)
{
    if (!juce::isPositiveAndBelow (lane, numLanes))
        return;

    data.sequence.advance (lane);

    // Only lane 0 counts, so extra lanes do not speed up the changes. The sequence moves first, so
    // any re-draw happens with lane 0 already on the first stage of the new pass.
    if (lane == 0 && data.sequence.positions[0] == 0)
        data.countPass();
}

void TuringMachineMidiModule::resetSequence()
{
    data.sequence.reset();
    // A reset counts as a pass, so with frequencyOfChanges at 1 each reset re-draws stages.
    data.countPass();
}

std::unique_ptr<MidiModule> TuringMachineMidiModule::getInstance()
{
    // A copy takes the melody as it stands: making the ADDING voices must not rewrite it.
    auto copy = std::make_unique<TuringMachineMidiModule> (playbackInfo, StateCallback{});
    const auto block = serializeData();
    // Both halves are needed: the settings replace the random stages drawn by the constructor, and
    // the state brings over the pass count. Calling resetSequence on the copy would count a pass
    // and could change its melody.
    copy->deserializeAndUpdateSettings (block);
    copy->deserializeAndUpdateState (block);
    copy->restartClock();
    return copy;
}

void TuringMachineMidiModule::copySettingsTo (MidiModule& voice)
{
    // What the settings block carries; the voice keeps its own pass count.
    if (auto* copy = dynamic_cast<TuringMachineMidiModule*> (&voice))
    {
        copy->data.sequence = data.sequence;
        copy->data.rangeBottom = data.rangeBottom;
        copy->data.rangeTop = data.rangeTop;
        copy->data.numberOfChanges = data.numberOfChanges;
        copy->data.frequencyOfChanges = data.frequencyOfChanges;
    }
    else
    {
        MidiModule::copySettingsTo (voice);
    }
}
