/*
 * Runs a pattern of up to 32 on/off stages that either generates notes or decides which incoming
 * notes sound and when. process takes the lock and handles each window part in turn: a play state
 * request, then a generating path or processModify, then the note endings, all writing into
 * workBuffer, and completeWindow last. The stage at data.position is the shared gate; advance and
 * resetSequence move it and count passes, after which recalculateStages may flip stages. In rhythm
 * modes 2 and 3 incoming notes wait in heldNotes for an open stage, and releasedNotes remembers
 * those the next step has to end.
 */
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/VantorCommon.h"

/*  Data block, little-endian, 838 bytes. Bytes 0..791 are the pattern record as laid out in
    memory (natural alignment, padding written as zeros); the rest follows field by field.

    offset      size  field
    24*k        1     stage k on (any non-zero byte is true), k = 0..31    settings
    24*k + 1    7     padding
    24*k + 8    8     stage k gate factor (double)                        settings
    24*k + 16   8     stage k velocity factor (double)                    settings
    768         4     position (int32)                                    state
    772         4     length (int32), taken into 1..32                    settings
    776         1     euclidean                                           settings
    777         3     padding
    780         4     pulses (int32)                                      settings
    784         4     rotation (int32)                                    settings
    788         4     padding
    792         4     rhythmMode (int32), 1..3                            settings
    796         1     changesEnabled                                      settings
    797         4     numberOfChanges (int32)                             settings
    801         4     frequencyOfChanges (int32)                          settings
    805         32    lockedStages, one byte per stage                    settings
    837         1     useLastInputNote                                    settings

    Blocks shorter than 792 bytes are ignored. The fields after the record are read only when
    rhythmMode is present and valid, each only while the block still holds it.
*/
namespace
{
constexpr size_t stageBytes = 24;
constexpr size_t noteOnOffset = 0;
constexpr size_t gateOffset = 8;
constexpr size_t velocityOffset = 16;
constexpr size_t positionOffset = 768;
constexpr size_t lengthOffset = 772;
constexpr size_t euclideanOffset = 776;
constexpr size_t pulsesOffset = 780;
constexpr size_t rotationOffset = 784;
constexpr size_t rhythmModeOffset = 792;
constexpr size_t changesEnabledOffset = 796;
constexpr size_t numberOfChangesOffset = 797;
constexpr size_t frequencyOfChangesOffset = 801;
constexpr size_t lockedStagesOffset = 805;
constexpr size_t useLastInputNoteOffset = 837;
constexpr size_t blockBytes = 838;

using Pattern = ModuleData::RhythmController;
static_assert (stageBytes * Pattern::numStages == positionOffset);
static_assert (rotationOffset + 4 + 4 == Pattern::recordBytes && Pattern::recordBytes == rhythmModeOffset);
static_assert (lockedStagesOffset + Pattern::numStages == useLastInputNoteOffset && useLastInputNoteOffset + 1 == blockBytes);

constexpr int lastDestination = 39;
} // namespace

namespace ModuleData
{
// Spreads the pulses as evenly as whole stages allow, then turns the result by the rotation. A
// length or pulse count out of range changes nothing. Valid numbers are kept even while euclidean
// is off, but the stages are then left alone.
void RhythmController::setEuclideanRhythm (int newLength, int newPulses, int newRotation)
{
    if (newLength < 1 || newLength > numStages || newPulses < 1 || newPulses > newLength)
        return;

    length = newLength;
    pulses = newPulses;
    rotation = newRotation;

    if (!euclidean)
        return;

    // The longer gaps come first.
    std::array<bool, numStages> pattern{};
    // For 8 stages and 3 pulses the gap is 2 with 2 left over, so two gaps of 3 and one of 2 put
    // pulses on 0, 3 and 6. After the last pulse the running position equals the length and is no
    // longer used as an index.
    const auto gap = newLength / newPulses;
    const auto longGaps = newLength % newPulses;

    for (int pulse = 0, at = 0; pulse < newPulses; ++pulse)
    {
        pattern[(size_t) at] = true;
        at += pulse < longGaps ? gap + 1 : gap;
    }

    // Step k of the pattern lands on stage k + rotation, wrapped: at length 8 with rotation 2 the
    // pulses 0, 3 and 6 go to stages 2, 5 and 0. The 64-bit sum cannot overflow for a large stored
    // rotation. Stages beyond the length keep their setting.
    for (int k = 0; k < newLength; ++k)
        stages[(size_t) VantorCommon::floorModulo ((juce::int64) newRotation + k, newLength)].noteOn = pattern[(size_t) k];
}

// The position may lie outside the pattern, since it is loaded unchecked and a loaded length can
// be shorter than it. Such a position counts as an off stage.
bool RhythmController::isCurrentStageOn() const noexcept
{
    return position >= 0 && position < length && position < numStages && stages[(size_t) position].noteOn;
}

void RhythmController::write (BlockWriter& writer) const
{
    for (size_t k = 0; k < stages.size(); ++k)
    {
        writer.writeBool (stageBytes * k + noteOnOffset, stages[k].noteOn);
        writer.writeDouble (stageBytes * k + gateOffset, stages[k].gate);
        writer.writeDouble (stageBytes * k + velocityOffset, stages[k].velocity);
    }

    writer.writeInt32 (positionOffset, position);
    writer.writeInt32 (lengthOffset, length);
    writer.writeBool (euclideanOffset, euclidean);
    writer.writeInt32 (pulsesOffset, pulses);
    writer.writeInt32 (rotationOffset, rotation);
}

// Leaves position alone, as that is state. The on flags come straight from the block and the
// Euclidean pattern is not recomputed, so pulses and rotation do not affect the stages here.
void RhythmController::readSettings (const BlockReader& reader)
{
    for (size_t k = 0; k < stages.size(); ++k)
    {
        stages[k].noteOn = reader.readBool (stageBytes * k + noteOnOffset);
        stages[k].gate = reader.readDouble (stageBytes * k + gateOffset);
        stages[k].velocity = reader.readDouble (stageBytes * k + velocityOffset);
    }

    // The length bounds every stage loop, so it never leaves the stages there are.
    length = juce::jlimit (1, numStages, reader.readInt32 (lengthOffset));
    euclidean = reader.readBool (euclideanOffset);
    pulses = reader.readInt32 (pulsesOffset);
    rotation = reader.readInt32 (rotationOffset);
}
} // namespace ModuleData

//==============================================================================
RhythmMidiModule::RhythmMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), REGULAR)
{
    data.setEuclideanRhythm (8, 3, 0);
    updateXmlState();
}

double RhythmMidiModule::getRelativeGateLength()
{
    return juce::isPositiveAndBelow (data.position, Pattern::numStages) ? data.stages[(size_t) data.position].gate : 0.0;
}

double RhythmMidiModule::getRelativeVelocity()
{
    return juce::isPositiveAndBelow (data.position, Pattern::numStages) ? data.stages[(size_t) data.position].velocity : 0.0;
}

juce::MemoryBlock RhythmMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (blockBytes);
    data.write (writer);
    writer.writeInt32 (rhythmModeOffset, rhythmMode);
    writer.writeBool (changesEnabledOffset, changesEnabled);
    writer.writeInt32 (numberOfChangesOffset, numberOfChanges);
    writer.writeInt32 (frequencyOfChangesOffset, frequencyOfChanges);

    for (size_t k = 0; k < lockedStages.size(); ++k)
        writer.writeBool (lockedStagesOffset + k, lockedStages[k]);

    writer.writeBool (useLastInputNoteOffset, useLastInputNote);
    return writer.getBlock();
}

void RhythmMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    if (block.getSize() < Pattern::recordBytes)
        return;

    const ModuleData::BlockReader reader (block);
    data.readSettings (reader);

    const auto mode = reader.readInt32 (rhythmModeOffset);

    // The pattern has already been taken at this point. A block that ends with the record, or
    // names an unknown mode, leaves the fields below at their present values.
    if (!reader.has (rhythmModeOffset, 4) || mode < 1 || mode > 3)
        return;

    rhythmMode = mode;

    if (reader.has (changesEnabledOffset, 1))
        changesEnabled = reader.readBool (changesEnabledOffset);

    if (reader.has (numberOfChangesOffset, 4))
        numberOfChanges = reader.readInt32 (numberOfChangesOffset);

    if (reader.has (frequencyOfChangesOffset, 4))
        frequencyOfChanges = reader.readInt32 (frequencyOfChangesOffset);

    for (size_t k = 0; k < lockedStages.size(); ++k)
        if (reader.has (lockedStagesOffset + k, 1))
            lockedStages[k] = reader.readBool (lockedStagesOffset + k);

    if (reader.has (useLastInputNoteOffset, 1))
        useLastInputNote = reader.readBool (useLastInputNoteOffset);
}

void RhythmMidiModule::deserializeAndUpdateState (const juce::MemoryBlock& block)
{
    // Stored unchecked: isCurrentStageOn and the gate and velocity getters test the range, and
    // advance brings a stray position back to 0.
    if (block.getSize() >= Pattern::recordBytes)
        data.position = ModuleData::BlockReader (block).readInt32 (positionOffset);
}

juce::Array<MidiModule::Destination> RhythmMidiModule::getParameterDestinations (bool full)
{
    juce::Array<Destination> destinations;
    addSharedDestinations (destinations, full, false);
    destinations.add ({35, "Sequence length"});
    destinations.add ({36, "Euclid steps"});
    destinations.add ({37, "Euclid rotation"});
    destinations.add ({38, "Number of changes"});
    destinations.add ({39, "Frequency of changes"});

    for (int stage = 0; stage < Pattern::numStages; ++stage)
        destinations.add ({3 + stage, "Step " + juce::String (stage + 1) + " note on"});

    return destinations;
}

void RhythmMidiModule::applyParameterChange (int destination, float value, DestinationProduct)
{
    if (destination < 0 || destination > lastDestination || std::isnan (value))
        return;

    auto& length = data.length;
    const auto span = (float) (length - 1);

    switch (destination)
    {
        case 0:
        case 1:
        case 2:
            applySharedParameterChange (destination, value, false);
            break;

        case 35:
        {
            // Maps 0..1 onto 1..32: 0.5 gives 16.5, which rounds to the even 16. The position is
            // then folded into the new length, so position 10 goes on at 2 when the length becomes
            // 8.
            length = (int) juce::jlimit (1.0, (double) Pattern::numStages, VantorCommon::roundHalfToEven ((double) value * 31.0 + 1.0));
            data.position = VantorCommon::floorModulo (data.position, length);

            // A shorter pattern may not hold the old pulses or rotation, and setEuclideanRhythm
            // refuses more pulses than stages. At length 5, 6 pulses become 5 and rotation 7
            // becomes 4.
            if (data.euclidean)
                data.setEuclideanRhythm (length, juce::jmin (data.pulses, length), juce::jmin (data.rotation, length - 1));
            break;
        }

        case 36:
            // At length 8 the value 0.5 gives 3.5 + 1 = 4.5, cut to 4 pulses; 0 gives 1 and 1
            // gives 8.
            data.setEuclideanRhythm (length, juce::jlimit (1, length, VantorCommon::truncateToInt (span * value + 1.0f)), data.rotation);
            break;

        case 37:
            data.setEuclideanRhythm (length, data.pulses, juce::jlimit (0, length - 1, VantorCommon::truncateToInt (span * value)));
            break;

        case 38:
            numberOfChanges = VantorCommon::truncateToInt ((float) length * value + 0.5f);
            break;

        case 39:
            // Gives 1 to 8 passes for values from 0 to 1: 0.5 becomes 3.5 + 0.5 = 4, and the added
            // 1 makes 5.
            frequencyOfChanges = VantorCommon::truncateToInt (7.0f * value + 0.5f) + 1;
            break;

        default:
        {
            // "Step k note on": setting a stage by hand leaves the Euclidean pattern.
            const auto stage = destination - 3;

            if (stage < length)
            {
                data.euclidean = false;
                data.stages[(size_t) stage].noteOn = value >= 0.5f;
            }
            break;
        }
    }

    settingsChanged = true;
}

void RhythmMidiModule::advance (int lane)
{
    // The module has one position for all lanes; moving it for the others too would skip stages.
    if (lane != 0)
        return;

    // In 64 bits, since a loaded position may be the largest int. A position below -1 goes to 0
    // without counting a pass, while running off the end goes to 0 and counts one.
    const auto next = (juce::int64) data.position + 1;

    if (next >= 0 && next < data.length)
    {
        data.position = (int) next;
        return;
    }

    data.position = 0;

    if (next >= data.length)
        countPass();
}

// A restart counts as a pass, so a pattern that is restarted before its end still reaches its
// changes.
void RhythmMidiModule::resetSequence()
{
    data.position = 0;
    countPass();
}

void RhythmMidiModule::countPass()
{
    if (!changesEnabled)
        return;

    if (passCounter < std::numeric_limits<int>::max())
        ++passCounter;

    // With a frequency of 4 the fourth pass changes the stages and counting starts over; a
    // frequency of 0 or less changes them on every counted pass.
    if (passCounter >= frequencyOfChanges)
    {
        recalculateStages();
        passCounter = 0;
    }
}

// Flips up to numberOfChanges unlocked stages within the length. It works on the pattern as it
// stands, so changes add up from one call to the next.
void RhythmMidiModule::recalculateStages()
{
    auto remaining = 0;

    for (int stage = 0; stage < juce::jmin (data.length, Pattern::numStages); ++stage)
        if (!lockedStages[(size_t) stage])
            changeCandidates[(size_t) remaining++] = stage;

    auto& random = VantorCommon::getThreadRandom();

    // Each draw takes its stage out of the candidates, so no stage is changed twice.
    for (auto changed = 0; changed < numberOfChanges && remaining > 0; ++changed)
    {
        const auto pick = random.nextInt (remaining);
        auto& stage = data.stages[(size_t) changeCandidates[(size_t) pick]];
        data.euclidean = false;
        stage.noteOn = !stage.noteOn;
        // The last candidate fills the gap: from {0, 2, 5}, picking index 0 leaves {5, 2}.
        changeCandidates[(size_t) pick] = changeCandidates[(size_t) --remaining];
    }
}

void RhythmMidiModule::addReleasedNote (const ActiveNote& note)
{
    releasedNotes.add (note);
}

std::unique_ptr<MidiModule> RhythmMidiModule::getInstance()
{
    return std::make_unique<RhythmMidiModule> (playbackInfo, StateCallback{});
}

//==============================================================================
void RhythmMidiModule::process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool releaseAtEnd)
{
    const juce::ScopedLock sl (lock);
    numSamples = juce::jmax (0, numSamples);
    startSample = juce::jmax (0, startSample);

    forEachWindowPart (buffer, numSamples, startSample, releaseAtEnd, [&] (int partSamples, int partStart, bool partReleaseAtEnd)
                       {
        workBuffer.clear();

        // Requests are served before the branches below test playState.
        if (playState == PAUSE_REQUESTED || playState == STOP_REQUESTED)
            servePlayStateRequest (workBuffer, partStart);

        // Triggered generating does not ask for PLAYING, while the regular path does.
        // processModify is entered in any play state and checks it itself, so incoming messages
        // are still handled when the clock is not running.
        if (moduleType == GENERATE && progression.style == MIDI_TRIGGERED)
            processTriggeredGenerate (buffer, partSamples, blockStartSample, partStart);
        else if (moduleType == GENERATE && progression.style == REGULAR && playState == PLAYING)
            processRegularGenerate (buffer, partSamples, blockStartSample, partStart);
        else if (moduleType == MODIFY)
            processModify (buffer, partSamples, blockStartSample, partStart);

        endGeneratedNotes (workBuffer, partSamples, blockStartSample, partStart);

        // processModify ends measured notes only up to its last event; this call covers the rest
        // of the window part.
        if (moduleType == MODIFY && (rhythmMode == 2 || rhythmMode == 3))
            endMeasuredNotes (blockStartSample, partStart, NoteProcessing::windowEnd (partStart, partSamples));

        completeWindow (buffer, partSamples, blockStartSample, partStart, partReleaseAtEnd); });
}

void RhythmMidiModule::playStageNote (int position, juce::uint64 blockStartSample)
{
    // Repeats the last note-on received, with its start moved to this position. With the option
    // off, or before a note-on has arrived, createNoteOn supplies the note instead.
    if (useLastInputNote && lastInputNote.has_value())
    {
        ActiveNote note (*lastInputNote);
        note.inputStartSample = note.outputStartSample = blockStartSample + (juce::uint64) position;
        createNoteOnInternal (workBuffer, note, position, false);
        return;
    }

    createNoteOn (workBuffer, position, blockStartSample);
}

void RhythmMidiModule::processTriggeredGenerate (const juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample)
{
    NoteProcessing::forEachInWindow (buffer, startSample, numSamples, [&] (const juce::MidiMessageMetadata& metadata)
                                     {
        const auto at = metadata.samplePosition;
        const NoteProcessing::ChannelEvent event (metadata);

        if (event.isNoteOn())
        {
            // Stored before the trigger is tested, so playStageNote can repeat the very note that
            // moved the sequence. A note that triggers nothing is remembered as well.
            lastInputNote = metadata.getMessage();

            if (!applyMidiMessage (*lastInputNote)[0])
                return;

            // Called before the stage is looked at, so it runs for an off stage too. The position
            // it returns is where the new note goes.
            const auto noteOnPosition = endNoteBeforeTrigger (at, blockStartSample, startSample, numSamples);

            if (data.isCurrentStageOn())
                playStageNote (noteOnPosition, blockStartSample);
        }
        else if (event.isNoteOff() && gateLengthType == UNTIL_NOTE_OFF)
        {
            const auto filter = progression.channelFilters[0];

            // Filter 0 accepts every channel. The note number is not compared, since the generated
            // note need not have the number of the key.
            if ((filter == 0 || filter == event.getChannel()) && !soundingNotes.empty())
                createNoteOff (workBuffer, at, 0);
        } });
}

// Walks the ticks and messages of the window in order, moving the clock by the samples between
// them. The endings due in a span are handled before the clock moves, so they come ahead of a note
// started at its end.
void RhythmMidiModule::processRegularGenerate (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample)
{
    getMixedChangeEvents (buffer, numSamples, startSample);
    const auto windowEnd = NoteProcessing::windowEnd (startSample, numSamples);
    auto previous = startSample;

    // By index: a restart changes the steps that follow it in the list.
    for (size_t index = 0; index < changeEvents.size(); ++index)
    {
        const auto& event = changeEvents[index];
        const auto position = event.sampleOffset;
        endGeneratedNotes (workBuffer, position - previous, blockStartSample, previous);

        const auto isNoteOn = !event.isProgressionTick && NoteProcessing::ChannelEvent (event.message).isNoteOn();

        if (isNoteOn)
            lastInputNote = event.message;

        increment (position - previous, false);

        // A restart takes the place of a step at the same event, so the stage is played once and
        // not twice.
        if (resetOnMidi && isNoteOn)
        {
            restartAtTrigger (index, windowEnd);

            if (data.isCurrentStageOn())
                playStageNote (position, blockStartSample);
        }
        else if (onStep)
        {
            onStep = false;

            if (data.isCurrentStageOn())
                playStageNote (position, blockStartSample);
        }

        previous = position;
    }

    increment (windowEnd - previous, false);
}

// Mode 1 gates notes as they arrive; modes 2 and 3 collect them for the next open stage. At each
// event the order is: measured endings, clock, release of the last step's notes, held notes, and
// then the message itself.
void RhythmMidiModule::processModify (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample)
{
    getMixedChangeEvents (buffer, numSamples, startSample);
    auto previous = startSample;
    const auto holdsNotes = rhythmMode == 2 || rhythmMode == 3;

    for (const auto& event : changeEvents)
    {
        const auto position = event.sampleOffset;
        auto onStepBoundary = false;

        // A measured note whose length runs out before a step boundary ends there, not at it.
        if (holdsNotes)
            endMeasuredNotes (blockStartSample, startSample, position);

        if (progression.style == REGULAR && playState == PLAYING)
        {
            increment (position - previous, false);

            if (onStep)
            {
                onStep = false;
                onStepBoundary = true;

                // Ends the previous step's notes 16 samples ahead, so their note-offs come before
                // the new note-ons: a step at 100 releases at 84. In a window from 0 a step at 10
                // releases at 0, the earliest sample this window can write.
                if (holdsNotes)
                    releasePlayedNotes (juce::jmax (startSample, position - 16));

                if (data.isCurrentStageOn())
                    playHeldNotes (position, blockStartSample, true);
            }
        }

        previous = position;

        if (event.isProgressionTick)
            continue;

        // Held notes are played before the triggering note is handled, so in modes 2 and 3 that
        // note itself waits for a later trigger. These notes are not entered for release at a
        // step; their measured length ends them.
        if (progression.style == MIDI_TRIGGERED && NoteProcessing::ChannelEvent (event.message).isNoteOn())
            if (applyMidiMessage (event.message)[0] && data.isCurrentStageOn())
                playHeldNotes (position, blockStartSample, false);

        handleModifyNote (event.message, position, onStepBoundary, blockStartSample);
    }

    if (progression.style == REGULAR && playState == PLAYING)
        increment (NoteProcessing::windowEnd (startSample, numSamples) - previous, false);
}

void RhythmMidiModule::handleModifyNote (const juce::MidiMessage& message, int position, bool onStepBoundary, juce::uint64 blockStartSample)
{
    const NoteProcessing::ChannelEvent event (message);
    const auto absolute = blockStartSample + (juce::uint64) position;

    // Everything but notes passes as it is.
    if (event.status >= 0xa0)
    {
        workBuffer.addEvent (message, position);
        return;
    }

    // Matches the key as it came in, not the transposed output, so a note-off finds its note after
    // a transposition.
    auto firstSounding = [&]
    {
        return std::find_if (soundingNotes.begin(), soundingNotes.end(), [&] (const ActiveNote& note)
                             { return note.inputNote == event.getNoteNumber(); });
    };

    if (rhythmMode == 1)
    {
        if (event.isNoteOn())
        {
            if (!data.isCurrentStageOn())
                return;

            ActiveNote note (message);
            note.inputStartSample = note.outputStartSample = absolute;
            note.outputNote = transposePitch (event.getNoteNumber());
            note.outputChannel = channelOverrideActive ? channelOverride : getOutputChannel();
            createNoteOnInternal (workBuffer, note, position, false);
        }
        else if (event.isNoteOff())
        {
            // The stage is not asked here: a note let in by an open stage must end even if the
            // pattern has moved on to a closed one.
            const auto sounding = firstSounding();

            if (sounding != soundingNotes.end())
                createNoteOff (workBuffer, position, (int) (sounding - soundingNotes.begin()));
        }

        return;
    }

    if (event.isNoteOff())
    {
        // The time the key was held becomes the length of the note it stands for.
        const auto sounding = firstSounding();

        // Nothing is ended here: the held time in samples goes into relativeGate for
        // endMeasuredNotes. A key pressed at 1000 and let go at 5800 gives 4800. Sounding and
        // waiting notes are both searched, as the key may have one in either list.
        if (sounding != soundingNotes.end())
            sounding->relativeGate = (double) ((juce::int64) absolute - (juce::int64) sounding->inputStartSample);

        const auto held = heldNotes.findFirst ([&] (const ActiveNote& note)
                                               { return note.inputNote == event.getNoteNumber(); });

        if (held >= 0)
            heldNotes[held].relativeGate = (double) ((juce::int64) absolute - (juce::int64) heldNotes[held].inputStartSample);

        return;
    }

    if (!event.isNoteOn())
        return;

    ActiveNote note (message);
    note.inputStartSample = note.outputStartSample = absolute;
    // 0 stands for a length not yet measured; endMeasuredNotes passes over such notes.
    note.relativeGate = 0.0;

    // A note-on that arrives with an open step is played at once instead of waiting for the next
    // one, and is entered for release like the held notes.
    if (onStepBoundary && data.isCurrentStageOn())
    {
        createNoteOnInternal (workBuffer, note, position, false);
        addReleasedNote (note);
        return;
    }

    // Mode 2 keeps the newest note alone; mode 3 gathers a chord, to which an equal output note
    // and channel is not added twice.
    if (rhythmMode == 2)
        heldNotes.clear();

    const auto alreadyHeld = heldNotes.findFirst ([&] (const ActiveNote& waiting)
                                                  { return waiting.outputNote == note.outputNote && waiting.outputChannel == note.outputChannel; });

    if (alreadyHeld < 0)
        heldNotes.add (note);
}

// Plays each waiting note once and takes it out of the table. With releaseAtNextStep the notes are
// also entered in releasedNotes for the next step boundary to end.
void RhythmMidiModule::playHeldNotes (int position, juce::uint64 blockStartSample, bool releaseAtNextStep)
{
    heldNotes.forEachOccupied ([&] (int slot, ActiveNote& note)
                               {
        // The note starts now: a length measured while it waited then runs from here.
        auto played = note;
        played.inputStartSample = played.outputStartSample = blockStartSample + (juce::uint64) position;
        createNoteOnInternal (workBuffer, played, position, false);

        if (releaseAtNextStep)
            addReleasedNote (played);

        heldNotes.remove (slot); });
}

void RhythmMidiModule::releasePlayedNotes (int position)
{
    // A note is ended once: by the step boundary or by its measured length, whichever comes first.
    releasedNotes.forEachOccupied ([&] (int slot, ActiveNote& note)
                                   {
        const auto sounding = std::find_if (soundingNotes.begin(), soundingNotes.end(), [&] (const ActiveNote& candidate)
                                            { return candidate.noteId == note.noteId; });

        // A note that never went out (no output channel) or that has ended already (by a pause,
        // or giving way in a full list) gets no second note-off.
        if (sounding != soundingNotes.end())
            createNoteOff (workBuffer, position, (int) (sounding - soundingNotes.begin()));

        releasedNotes.remove (slot); });
}

// Ends notes whose measured length runs out before endSample. For a start at 1000, a length of
// 4800 and a block starting at 5120 the ending is at 680: past a window of 512 samples, so the
// note stays. In the next block, from 5632, it is at 168 and the note ends there.
void RhythmMidiModule::endMeasuredNotes (juce::uint64 blockStartSample, int startSample, int endSample)
{
    // The index moves on only past notes that stay; the loop relies on createNoteOff taking an
    // ended one out of the list.
    for (size_t index = 0; index < soundingNotes.size();)
    {
        const auto& note = soundingNotes[index];
        const auto length = (juce::int64) VantorCommon::truncateToInt (note.relativeGate);
        const auto ending = (juce::int64) note.outputStartSample - (juce::int64) blockStartSample + length;

        if (length <= 0 || ending >= endSample)
        {
            ++index;
            continue;
        }

        // Copied first, as note refers into the list that createNoteOff changes.
        const auto noteId = note.noteId;
        // An ending that already lies before the window goes to its first sample. The inner
        // maximum keeps the limits in order when the range is empty.
        createNoteOff (workBuffer, (int) juce::jlimit<juce::int64> (startSample, juce::jmax (startSample, endSample - 1), ending), (int) index);

        const auto released = releasedNotes.findFirst ([&] (const ActiveNote& candidate)
                                                       { return candidate.noteId == noteId; });
        releasedNotes.remove (released);
    }
}
