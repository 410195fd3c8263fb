/*
 * Turns incoming MIDI and a step clock into outgoing notes, one window of a block at a time.
 * process takes the lock, serves a pending pause or stop request, and otherwise handles each
 * window part: note events gather in workBuffer, notes whose gate has run out are ended, and
 * completeWindow brings the result into the caller's buffer. Generating and modifying walk one
 * sorted list of incoming events and clock ticks, while adding starts child modules as voices and
 * runs them between events. soundingNotes records what has been started, oldest first. Buffer
 * positions count from the block's start, but the start samples kept in a note are absolute, so a
 * gate can run across blocks.
 */
#include "sequencer/MidiModule.h"
#include "sequencer/NoteProcessing.h"
#include "sequencer/VantorCommon.h"

using NoteProcessing::ChannelEvent;

namespace
{
// The base note path keeps notes at the nearer end of the MIDI range rather than folding them.
int limitNote (int note) noexcept { return juce::jlimit (0, 127, note); }
} // namespace

//==============================================================================
int MidiModule::getOutputChannel() const
{
    // The value is rounded before it is truncated, so 2.9 gives channel 3 rather than 2. A result
    // of 0 means no output: the note-on methods return early on it.
    if (const auto* parameter = playbackInfo.outputChannelParameter)
        return VantorCommon::truncateToInt (VantorCommon::roundHalfToEven (parameter->get()));

    return 1;
}

// Gives the gate in samples for a relative gate of 1.0; endGeneratedNotes multiplies it by each
// note's own relativeGate. The two open-ended modes give infinity, because an event ends their
// notes and not elapsed time.
double MidiModule::getGateBaseLength()
{
    const auto sampleRate = playbackInfo.sampleRate.load();

    switch (gateLengthType)
    {
        case RELATIVE_LENGTH:
            return gateRelativeLength * getClockStepLength();
        case SECONDS_LENGTH:
            // Seconds times samples per second: 0.5 s at 48000 gives 24000 samples.
            return gateSecondsLength * sampleRate;
        case SYNCED_LENGTH:
            return VantorCommon::getNoteDivisionSamples (gateSyncedLength, playbackInfo.bpm.load(), sampleRate);
        case UNTIL_NOTE_OFF:
        case UNTIL_NEXT_TRIGGER:
            break;
    }

    return std::numeric_limits<double>::infinity();
}

// Chooses where a note still sounding at a release gets its note-off. In a window from 0 to 512, a
// note from an earlier block ends at 496, one begun at 100 ends at 101, and one begun at 511 is
// held to 511, the last sample.
int MidiModule::getReleaseOffset (const ActiveNote& note, juce::uint64 blockStartSample, int startSample, int numSamples)
{
    const auto end = NoteProcessing::windowEnd (startSample, numSamples);
    // Kept at startSample or later, so the limits used below stay in order even when the window is
    // empty.
    const auto last = juce::jmax (startSample, end - 1);

    if (note.outputStartSample >= blockStartSample && note.outputStartSample < blockStartSample + (juce::uint64) end)
    {
        // Just after its own note-on, so that a note is never ended before it began.
        const auto began = (juce::int64) (note.outputStartSample - blockStartSample);
        return (int) juce::jlimit<juce::int64> (startSample, last, began + 1);
    }

    return juce::jmax (startSample, end - 16);
}

//==============================================================================
void MidiModule::createNoteOn (juce::MidiBuffer& buffer, int offset, juce::uint64 blockStartSample)
{
    auto channel = getOutputChannel();

    // Tested before the channel override is applied, so an override does not bring back a module
    // whose output channel is 0.
    if (channel == 0)
        return;

    // With no override, a velocity of 0.8 gives 101 (101.6 truncated); a relative velocity of 0.5
    // then gives 50. The lower limit of 1 matters because MIDI reads a note-on with velocity 0 as
    // a note-off.
    const auto base = velocityOverrideActive ? velocityOverride : VantorCommon::truncateToInt (velocity * 127.0);
    const auto noteVelocity = juce::jlimit (1, 127, VantorCommon::truncateToInt (getRelativeVelocity() * base));

    ActiveNote note;
    note.noteId = VantorCommon::getThreadRandom().nextInt (100000);
    note.inputNote = note.outputNote = getPitch (0);

    if (channelOverrideActive)
        channel = channelOverride;

    // NaN and anything below the shortest gate give the shortest gate.
    const auto gate = getRelativeGateLength();
    note.relativeGate = gate >= 0.01 ? juce::jmin (gate, 2.0) : 0.01;

    // Stored as an absolute sample, which lets endGeneratedNotes and getReleaseOffset tell notes
    // of this block from earlier ones.
    note.inputStartSample = note.outputStartSample = blockStartSample + (juce::uint64) juce::jmax (0, offset);
    note.inputChannel = note.outputChannel = channel;
    note.inputVelocity = note.outputVelocity = (juce::uint8) noteVelocity;

    // Counted here and not in createNoteOnInternal; createNoteOff takes it down again. runVoices
    // waits for a voice's count to reach 0 before it frees the voice, so the two must stay paired
    // for generated notes.
    ++openNoteCount;
    createNoteOnInternal (buffer, note, offset, false);
}

void MidiModule::createNoteOnInternal (juce::MidiBuffer& buffer, ActiveNote note, int offset, bool alsoInput)
{
    if (getOutputChannel() == 0)
        return;

    note.outputNote = limitNote (note.outputNote);
    note.outputVelocity = juce::jmin<juce::uint8> (note.outputVelocity, 127);
    offset = juce::jmax (0, offset);

    // A list at its reserved size gives way by ending its oldest note, so the audio thread never
    // grows it and no note is left without its note-off.
    if (soundingNotes.size() >= noteListCapacity)
        createNoteOff (buffer, offset, 0);

    // Appending keeps the list in order of starting. Index 0 is therefore the oldest note, which
    // the callers that pass index 0 to createNoteOff rely on.
    soundingNotes.push_back (note);

    // The note-off is later sent on the stored note.outputChannel, not on channelOverride. Callers
    // must already have put an active override into that field, or the note-off would miss the
    // channel the note sounds on.
    NoteProcessing::addNoteOn (buffer, channelOverrideActive ? channelOverride : note.outputChannel, note.outputNote, note.outputVelocity, offset);

    if (alsoInput)
        NoteProcessing::addNoteOn (buffer, note.inputChannel, note.inputNote, note.inputVelocity, offset);
}

// This four-argument form takes a channel and note, writes the event and lowers the count, but
// leaves soundingNotes alone. Loops over that list use it and clear the list afterwards; the
// three-argument form takes a list index and erases the entry.
void MidiModule::createNoteOff (juce::MidiBuffer& buffer, int offset, int channel, int note)
{
    NoteProcessing::addNoteOff (buffer, channel, limitNote (note), offset);
    --openNoteCount;
}

// Ends the note at a list index and returns a copy of it, so that actOnStep can begin the same
// note again at a new pitch. An index outside the list writes nothing and returns a default note.
ActiveNote MidiModule::createNoteOff (juce::MidiBuffer& buffer, int offset, int index)
{
    if (!juce::isPositiveAndBelow (index, (int) soundingNotes.size()))
        return {};

    auto note = soundingNotes[(size_t) index];
    soundingNotes.erase (soundingNotes.begin() + index);

    note.outputChannel = juce::jlimit (1, 16, note.outputChannel);
    note.outputNote = limitNote (note.outputNote);
    createNoteOff (buffer, offset, note.outputChannel, note.outputNote);
    return note;
}

// Applies to generated notes with a timed gate. processGenerateOrModify calls it for the stretch
// before each event, and process then calls it for the whole part, which picks up notes that end
// after the last event.
void MidiModule::endGeneratedNotes (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample)
{
    if (moduleType != GENERATE || gateLengthType == UNTIL_NOTE_OFF || gateLengthType == UNTIL_NEXT_TRIGGER || numSamples <= 0)
        return;

    const auto base = getGateBaseLength();
    const auto regular = progression.style == REGULAR;
    // In the regular style a note stops at least 16 samples short of a full step, however long its
    // gate: with a step of 12000 samples, the limit is 11984.
    const auto stepLimit = regular ? getClockStepLength() - 16.0 : 0.0;
    const auto blockStart = (double) blockStartSample;
    const auto endSample = NoteProcessing::windowEnd (startSample, numSamples);
    const auto windowEnd = blockStart + endSample;

    // A note ends in the window in which its gate runs out, at its start plus the gate rounded up,
    // and never before the window's first sample or after its last. Counting from the note's own
    // start treats notes of this block and of earlier ones alike.
    for (size_t index = 0; index < soundingNotes.size();)
    {
        const auto& note = soundingNotes[index];
        const auto began = (double) note.outputStartSample;
        auto length = note.relativeGate * base;

        if (regular)
            length = juce::jmin (length, stepLimit);

        // A gate running out exactly at the window's end is left to the next window. Written as a
        // negated test, so that a length that is not a number leaves the note sounding.
        if (!(began < windowEnd && began + length < windowEnd))
        {
            ++index;
            continue;
        }

        // With a block starting at 1024 and a window of 512, a note begun at 1000 with a length of
        // 200.25 ends at 1201 - 1024 = 177. One running out at 1535.5 would give 512 and is held
        // to 511.
        const auto ending = std::ceil (began + length) - blockStart;
        // The index stays where it is, because the erase moves the next note into this slot. The
        // reference to the note is no longer valid after this call.
        createNoteOff (buffer, (int) juce::jlimit ((double) startSample, (double) endSample - 1.0, ending), (int) index);
    }
}

// Gives the length of the leading part of a window whose incoming events take up no more than half
// of the change list.
int MidiModule::getWindowPartThatFits (const juce::MidiBuffer& buffer, int numSamples, int startSample) const
{
    // Half the change list is kept for the steps, so that a window full of events still steps.
    constexpr auto eventsPerPart = (int) changeEventCapacity / 2;
    auto count = 0;
    auto split = numSamples;

    NoteProcessing::forEachInWindow (buffer, startSample, numSamples, [&] (const juce::MidiMessageMetadata& metadata)
                                     {
                                         // The first event beyond the limit sets the split. If the
                                         // limit were 4 and the fifth event lay 200 samples into
                                         // the window, the part would be 200 samples long, and
                                         // that event with others on its sample would fall into
                                         // the next part.
                                         if (count++ == eventsPerPart && split == numSamples)
                                             split = metadata.samplePosition - startSample; });

    // More events on one sample than the list holds: that part is taken whole, and the list keeps
    // what fits of it.
    return split > 0 ? split : numSamples;
}

// Fills changeEvents with the window's messages in buffer order, then merges the clock's ticks
// into them by position.
void MidiModule::getMixedChangeEvents (juce::MidiBuffer& buffer, int numSamples, int startSample)
{
    changeEvents.clear();

    // An event at the window's end belongs to the next window, which takes it; taking it here as
    // well would act on one note twice.
    NoteProcessing::forEachInWindow (buffer, startSample, numSamples, [this] (const juce::MidiMessageMetadata& metadata)
                                     {
                                         // Stops at the reserved capacity instead of growing, so
                                         // no memory is allocated here; messages beyond it are not
                                         // put in the list.
                                         if (changeEvents.size() < changeEvents.capacity())
                                             changeEvents.push_back ({metadata.samplePosition, false, metadata.getMessage()}); });

    addProgressionTicks (startSample, numSamples, false);
}

// Inserts the coming steps into the sorted change list. With afterTheFirst set, a step at offset 0
// is skipped, because restartAtTrigger leaves that one to its caller.
void MidiModule::addProgressionTicks (int fromPosition, int numSamples, bool afterTheFirst)
{
    if (progression.style != REGULAR || playState != PLAYING)
        return;

    for (auto offset : getUpcomingRegularProgressionEvents (numSamples))
    {
        // A step that starts within the last sample is acted on at the next window's first.
        if (offset >= numSamples)
            break;

        if (afterTheFirst && offset == 0)
            continue;

        // Step offsets count from fromPosition: a step 100 samples on from position 256 lands at
        // 356.
        const auto position = fromPosition + offset;
        const auto at = std::lower_bound (changeEvents.begin(), changeEvents.end(), position,
                                          [] (const ChangeEvent& event, int value)
                                          { return event.sampleOffset < value; });

        // A tick on an incoming event is merged into it.
        if (at != changeEvents.end() && at->sampleOffset == position)
            continue;

        // Ticks beyond the reserved room are left out; the clock still steps there.
        if (changeEvents.size() == changeEvents.capacity())
            break;

        changeEvents.insert (at, {position, true, {}});
    }
}

// Begins the sequence again at a note-on. The ticks already listed after the trigger were worked
// out from the old clock, so they must go before new ones are added, while incoming messages stay.
void MidiModule::restartAtTrigger (size_t eventIndex, int windowEnd)
{
    const auto position = changeEvents[eventIndex].sampleOffset;

    // The old sequence's notes end where the new one begins, before its first note.
    endSoundingNotes (workBuffer, position);
    restartClock();

    // The step at the trigger is the caller's to play; the later steps of the window follow the
    // restarted clock, not the one the list was made with.
    onStep = false;
    // Removal starts after eventIndex, and the new ticks also land after it within the reserved
    // capacity. The reference that processGenerateOrModify holds to the current event therefore
    // stays valid.
    changeEvents.erase (std::remove_if (changeEvents.begin() + (std::ptrdiff_t) eventIndex + 1, changeEvents.end(),
                                        [] (const ChangeEvent& event)
                                        { return event.isProgressionTick; }),
                        changeEvents.end());
    addProgressionTicks (position, windowEnd - position, true);
}

void MidiModule::holdInputNote (const juce::MidiMessage& message)
{
    // At capacity the oldest held note is forgotten to make room, so the list does not grow past
    // its limit.
    if (heldInputNotes.size() >= noteListCapacity)
        heldInputNotes.erase (heldInputNotes.begin());

    heldInputNotes.push_back (message);
}

void MidiModule::releaseHeldInputNote (int noteNumber, int channel)
{
    // One note-off removes one entry, the oldest match. A key held twice on the same channel needs
    // two note-offs.
    const auto held = std::find_if (heldInputNotes.begin(), heldInputNotes.end(), [=] (const juce::MidiMessage& message)
                                    {
                                        const ChannelEvent event (message);
                                        return event.getNoteNumber() == noteNumber && event.getChannel() == channel; });

    if (held != heldInputNotes.end())
        heldInputNotes.erase (held);
}

//==============================================================================
void MidiModule::process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool releaseAtEnd)
{
    // Held for the whole call. Adding then takes each voice module's own lock inside this one, so
    // code that needs both must take them in the same order, parent first.
    const juce::ScopedLock sl (lock);
    numSamples = juce::jmax (0, numSamples);
    startSample = juce::jmax (0, startSample);

    if (playState == PAUSE_REQUESTED || playState == STOP_REQUESTED)
    {
        servePlayStateRequest (buffer, startSample);

        for (const auto& note : notesToRelease)
            createNoteOff (buffer, startSample, note.outputChannel, note.outputNote);

        notesToRelease.clear();
        // A window that serves a request generates nothing more; what was already in the buffer
        // stays there beside the note-offs.
        return;
    }

    forEachWindowPart (buffer, numSamples, startSample, releaseAtEnd, [&] (int partSamples, int partStart, bool partReleaseAtEnd)
                       {
        workBuffer.clear();

        if (moduleType == ADDING)
            processAdding (buffer, partSamples, blockStartSample, partStart);
        else
            processGenerateOrModify (buffer, partSamples, blockStartSample, partStart);

        // For a module that is adding or modifying, this returns at once.
        endGeneratedNotes (workBuffer, partSamples, blockStartSample, partStart);
        completeWindow (buffer, partSamples, blockStartSample, partStart, partReleaseAtEnd); });
}

// Gives each note its own offset, unlike endSoundingNotes, which ends them together at one. Both
// use the form of createNoteOff that does not erase, since erasing would break the loop.
void MidiModule::releaseSoundingNotes (juce::MidiBuffer& buffer, juce::uint64 blockStartSample, int startSample, int numSamples)
{
    for (const auto& note : soundingNotes)
        createNoteOff (buffer, getReleaseOffset (note, blockStartSample, startSample, numSamples), note.outputChannel, note.outputNote);

    soundingNotes.clear();
}

void MidiModule::endSoundingNotes (juce::MidiBuffer& buffer, int offset)
{
    for (const auto& note : soundingNotes)
        createNoteOff (buffer, offset, note.outputChannel, note.outputNote);

    soundingNotes.clear();
}

void MidiModule::servePlayStateRequest (juce::MidiBuffer& buffer, int offset)
{
    endSoundingNotes (buffer, offset);

    // Both requests end in STOPPED, but only a stop puts the clock back to its start; after a
    // pause it keeps its place. This must be read before playState is overwritten.
    if (playState == STOP_REQUESTED)
        restartClock();

    playState = STOPPED;
}

void MidiModule::completeWindow (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool releaseAtEnd)
{
    // When the originals are kept, incoming notes pass through beside the generated ones, so they
    // are tracked in heldInputNotes until their note-off.
    if (moduleType == GENERATE && keepOriginalNotes)
    {
        NoteProcessing::forEachInWindow (buffer, startSample, numSamples, [this] (const juce::MidiMessageMetadata& metadata)
                                         {
                                             const ChannelEvent event (metadata);

                                             if (event.isNoteOn())
                                                 holdInputNote (metadata.getMessage());
                                             else if (event.isNoteOff())
                                                 releaseHeldInputNote (event.getNoteNumber(), event.getChannel()); });

        NoteProcessing::addWindow (buffer, workBuffer, startSample, numSamples);
    }
    else
    {
        NoteProcessing::replaceWindow (buffer, workBuffer, startSample, numSamples, windowBuffer);
    }

    for (const auto& note : notesToRelease)
        createNoteOff (buffer, startSample, note.outputChannel, note.outputNote);

    notesToRelease.clear();

    // Voices are run with releaseAtEnd false, so their notes carry on from one stretch to the
    // next.
    if (releaseAtEnd && moduleType == GENERATE)
        releaseSoundingNotes (buffer, blockStartSample, startSample, numSamples);
}

// Walks the change list, and at each position ends expired notes, advances the clock, plays a due
// step and then handles the message.
void MidiModule::processGenerateOrModify (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample)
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

        if (progression.style == REGULAR && playState == PLAYING)
        {
            // The clock moves on by the gap since the last event. In a window from 0 to 512 with
            // events at 100 and 356, it advances 100, then 256, then the remaining 156 after the
            // loop: 512 in all.
            increment (position - previous, false);

            // A note-on here plays the first step of the restarted sequence at once, whether or
            // not the old clock was due to step.
            if (moduleType == GENERATE && resetOnMidi && !event.isProgressionTick && ChannelEvent (event.message).isNoteOn())
            {
                restartAtTrigger (index, windowEnd);
                actOnStep (position, blockStartSample);
            }
            else if (onStep)
            {
                actOnStep (position, blockStartSample);
            }
        }

        previous = position;

        if (event.isProgressionTick)
            continue;

        // Messages come after the step. A note-on that shares its sample with a step is thus
        // transposed to the new step once, instead of being started and then re-pitched straight
        // away.
        if (moduleType == MODIFY)
            handleModifyMessage (event.message, position, blockStartSample);
        else if (progression.style == MIDI_TRIGGERED)
            handleTriggeredGenerateMessage (event.message, position, blockStartSample, startSample, numSamples);
    }

    if (progression.style == REGULAR && playState == PLAYING)
        increment (windowEnd - previous, false);
}

void MidiModule::actOnStep (int position, juce::uint64 blockStartSample)
{
    onStep = false;

    if (moduleType == MODIFY)
    {
        // Every sounding note is re-pitched to the new step: ended, then begun again.
        const auto outputChannel = getOutputChannel();

        // The count is fixed beforehand because each round takes the front note and appends its
        // replacement: A B C becomes B C A, then C A B, then A B C, each note handled once. With
        // output channel 0 the notes are ended and not begun again.
        for (auto count = soundingNotes.size(); count > 0; --count)
        {
            auto note = createNoteOff (workBuffer, position, 0);

            if (outputChannel == 0)
                continue;

            // Transposed from the incoming note and not from the last output, so the steps'
            // transpositions do not add up.
            note.outputNote = transposePitch (note.inputNote);
            note.outputStartSample = blockStartSample + (juce::uint64) position;
            note.outputChannel = channelOverrideActive ? channelOverride : outputChannel;
            note.outputVelocity = note.inputVelocity;
            note.relativeGate = 1.0;
            note.noteId = VantorCommon::getThreadRandom().nextInt (100000);
            createNoteOnInternal (workBuffer, note, position, false);
        }
    }
    else if (moduleType == GENERATE)
    {
        // A negative maxSteps means no limit. With 4, notes are played while stepCount is 0 to 3.
        const auto belowLimit = maxSteps < 0 || stepCount < (juce::uint64) maxSteps;

        if (belowLimit && getCurrentStageEnabled())
            createNoteOn (workBuffer, position, blockStartSample);
    }
}

void MidiModule::handleModifyMessage (const juce::MidiMessage& message, int position, juce::uint64 blockStartSample)
{
    const ChannelEvent event (message);

    auto findSounding = [&]
    {
        return std::find_if (soundingNotes.begin(), soundingNotes.end(), [&] (const ActiveNote& note)
                             { return note.inputNote == event.getNoteNumber() && note.inputChannel == event.getChannel(); });
    };

    if (event.isNoteOn())
    {
        // In the triggered style the message is applied before the pitch is taken and before the
        // channel test, so a note dropped below has been applied as well.
        if (progression.style == MIDI_TRIGGERED)
            applyMidiMessage (message);

        // Only notes on the output channel are transposed; the others are dropped.
        const auto outputChannel = getOutputChannel();

        if (outputChannel == 0 || event.getChannel() != outputChannel)
            return;

        ActiveNote note (message);
        note.inputStartSample = note.outputStartSample = blockStartSample + (juce::uint64) position;
        note.outputNote = transposePitch (event.getNoteNumber());
        note.outputChannel = channelOverrideActive ? channelOverride : outputChannel;
        createNoteOnInternal (workBuffer, note, position, false);
    }
    else if (event.isNoteOff())
    {
        // Matched by incoming note and channel, because the sounding pitch may differ. A note-off
        // with no match passes through unchanged.
        const auto sounding = findSounding();

        if (sounding != soundingNotes.end())
            createNoteOff (workBuffer, position, (int) (sounding - soundingNotes.begin()));
        else
            workBuffer.addEvent (message, position);
    }
    else if (event.isAftertouch())
    {
        for (const auto& note : soundingNotes)
            if (note.inputNote == event.getNoteNumber() && note.inputChannel == event.getChannel())
                NoteProcessing::addAftertouch (workBuffer, event.getChannel(), note.outputNote, event.getVelocity(), position);
    }
}

void MidiModule::handleTriggeredGenerateMessage (const juce::MidiMessage& message, int position, juce::uint64 blockStartSample, int startSample, int numSamples)
{
    const ChannelEvent event (message);

    if (event.isNoteOn())
    {
        if (!applyMidiMessage (message)[0])
            return;

        const auto noteOnPosition = endNoteBeforeTrigger (position, blockStartSample, startSample, numSamples);

        if (getCurrentStageEnabled())
            createNoteOn (workBuffer, noteOnPosition, blockStartSample);
    }
    else if (event.isNoteOff() && gateLengthType == UNTIL_NOTE_OFF)
    {
        const auto filter = progression.channelFilters[0];

        // A filter of 0 lets a note-off from any channel through.
        if (filter != 0 && filter != event.getChannel())
            return;

        // Ends the oldest generated note without comparing pitches, as the generated pitch need
        // not be that of the key.
        if (!soundingNotes.empty())
            createNoteOff (workBuffer, position, 0);
        else
            workBuffer.addEvent (message, position);
    }
}

// Ends the oldest note ahead of a new trigger and returns where the new note-on belongs, which may
// be later than the trigger.
int MidiModule::endNoteBeforeTrigger (int position, juce::uint64 blockStartSample, int startSample, int numSamples)
{
    if (gateLengthType != UNTIL_NEXT_TRIGGER || soundingNotes.empty())
        return position;

    // The previous note ends shortly before the trigger, but never before its own note-on: a
    // trigger that follows it closely ends it a sample after it began.
    const auto last = juce::jmax (startSample, NoteProcessing::windowEnd (startSample, numSamples) - 1);
    auto noteOffPosition = juce::jmax (startSample, position - 16);
    const auto began = soundingNotes.front().outputStartSample;

    if (began >= blockStartSample)
        noteOffPosition = (int) juce::jmax<juce::uint64> ((juce::uint64) noteOffPosition, began - blockStartSample + 1);

    noteOffPosition = juce::jmin (noteOffPosition, last);
    createNoteOff (workBuffer, noteOffPosition, 0);

    // In a window from 0 to 512 with a trigger at 200, a long-held note ends at 184 and the new
    // one starts at 200. A note begun at 199 ends at 200, so the new one moves to 201. On the last
    // sample there is no room to move, and both stay at 511.
    if (noteOffPosition < position)
        return position;

    // The new note follows the note-off, so that the two never share a position in the wrong order.
    return juce::jmin (juce::jmax (position + 1, noteOffPosition), last);
}

//==============================================================================
void MidiModule::processAdding (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample)
{
    auto previous = startSample;

    NoteProcessing::forEachInWindow (buffer, startSample, numSamples, [&] (const juce::MidiMessageMetadata& metadata)
                                     {
        const auto position = metadata.samplePosition;
        // Voices are brought up to this event first, so one started by it begins here and has not
        // run over earlier samples.
        runVoices (position, previous, blockStartSample);

        const ChannelEvent event (metadata);

        if (event.isNoteOn())
        {
            ++openNoteCount;
            auto passInput = addingKeepOriginalNote;
            const auto message = metadata.getMessage();

            // With a probability of 0.25, draws up to 0.25 start a voice. startVoice may clear
            // passInput when the voice's first note would double the incoming one.
            if (!(VantorCommon::getThreadRandom().nextDouble() > addingProbability))
                startVoice (message, passInput);

            if (passInput)
            {
                workBuffer.addEvent (message, position);
                holdInputNote (message);
            }
        }
        else if (event.isNoteOff())
        {
            --openNoteCount;

            const auto held = std::find_if (heldInputNotes.begin(), heldInputNotes.end(), [&] (const juce::MidiMessage& message)
                                            {
                                                const ChannelEvent heldEvent (message);
                                                return heldEvent.getNoteNumber() == event.getNoteNumber() && heldEvent.getChannel() == event.getChannel(); });

            // The note-off goes out only if its note-on was passed and is still held; otherwise
            // the output would end a note it never began.
            if (held != heldInputNotes.end())
            {
                workBuffer.addEvent (metadata.data, metadata.numBytes, position);
                heldInputNotes.erase (held);
            }

            if (addingGated)
                for (auto* voice : voices)
                    if (voice->triggerNote == event.getNoteNumber() && voice->triggerChannel == event.getChannel())
                        voice->module->stop();
        } });

    // Covers the stretch from the last event to the window's end, or the whole window if it held
    // no events.
    runVoices (NoteProcessing::windowEnd (startSample, numSamples), previous, blockStartSample);
}

void MidiModule::runVoices (int upTo, int& previous, juce::uint64 blockStartSample)
{
    for (auto* voice : voices)
    {
        if (!voice->active)
            continue;

        auto& module = *voice->module;
        // The voices write one after another into this module's workBuffer. startVoice sets
        // keepOriginalNotes on them so that completeWindow adds their notes to it and does not
        // replace what is already there.
        module.process (workBuffer, upTo - previous, blockStartSample, previous, false);

        // Having played its steps is not enough: the voice stays active until its last note has
        // ended, or the note-off would not be written.
        const auto stepsDone = module.maxSteps >= 0 && module.stepCount >= (juce::uint64) module.maxSteps;

        if (module.playState == STOPPED || (stepsDone && module.openNoteCount == 0))
            voice->active = false;
    }

    // Moved on once after the loop, so that the active voices run over the same stretch.
    previous = upTo;
}

void MidiModule::startVoice (const juce::MidiMessage& message, bool& passInput)
{
    // Voices are made off the audio thread; with every one of them busy the note starts none.
    AddingVoice* voice = nullptr;

    for (auto* candidate : voices)
    {
        if (!candidate->active && candidate->module != nullptr)
        {
            voice = candidate;
            break;
        }
    }

    if (voice == nullptr)
        return;

    const ChannelEvent event (message);
    voice->active = true;
    currentVoiceIndex = voices.indexOf (voice);
    voice->triggerNote = event.getNoteNumber();
    voice->triggerChannel = event.getChannel();
    voice->triggerVelocity = (juce::uint8) event.getVelocity();

    auto& module = *voice->module;
    // The settings are copied first, and the values particular to this voice are set afterwards so
    // that the copy does not overwrite them.
    copySettingsTo (module);
    module.restartClock();

    // The incoming note is not doubled by an identical first note of the voice.
    if (addingTransposed)
    {
        module.transposeRoot = voice->triggerNote;
        module.transposeActive = true;

        // The trigger is the root here, so a first pitch of 0 is the incoming note itself.
        if (passInput && module.getFirstPitch() == 0)
            passInput = false;
    }
    else
    {
        module.transposeActive = false;

        if (passInput)
        {
            // Without transposition the sequence has its own pitch, so its first note is worked
            // out with root, octave and quantization before it is compared with the trigger.
            const auto firstNote = VantorCommon::quantizeNote (module.getFirstPitch() + playbackInfo.getRootAndOctaveOffset(), playbackInfo.quantizedPitches);

            if (firstNote == voice->triggerNote)
                passInput = false;
        }
    }

    module.channelOverride = voice->triggerChannel;
    module.channelOverrideActive = true;
    module.velocityOverride = voice->triggerVelocity;
    module.velocityOverrideActive = true;
    // Limits the voice to one pass through its sequence; runVoices frees it once that is done.
    module.maxSteps = module.getSequenceLength();
    module.setModuleType (GENERATE, false, true);

    const juce::ScopedLock voiceLock (module.lock);

    // If the style is not permitted, the module keeps the progression it has, and the gate below
    // is chosen from that one.
    if (module.isProgressionStylePermitted ((ModulatorProgressionStyle) progression.style))
        module.progression = progression;

    // A voice plays with the plain gate of its style, whatever its parent's gate settings.
    module.keepOriginalNotes = true;
    module.resetOnMidi = false;
    module.gateLengthType = module.progression.style == MIDI_TRIGGERED ? UNTIL_NOTE_OFF : RELATIVE_LENGTH;
    module.gateRelativeLength = 1.0;
    module.gateSecondsLength = 1.0;
    module.gateSyncedLength = 9;
    module.velocity = 0.8;
    module.playState = PLAYING;
}
