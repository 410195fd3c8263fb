/*
 * Delays notes by swing, by a random time or by a time set for each step. A call of process merges
 * incoming messages, ticks and waiting notes that have come due into pendingEvents, sorts them and
 * walks them in time order; handling one may insert others behind it. Notes that must wait sit in
 * delayedNotes, which lasts from call to call and holds absolute start samples, while workBuffer
 * collects the output that replaces the window at the end.
 */
#include "sequencer/TimingMidiModule.h"
#include "sequencer/ModuleBlock.h"
#include "sequencer/VantorCommon.h"

/*  Data block, little-endian, 88 bytes:

    offset      size  field
    0           4     mode (int32): 1 swing, 2 humanize, 3 step delays
    4           4     swingDivision (int32): 1 an eighth, 2 a sixteenth, 3 a thirty-second
    8           8     swingAmount, share of a swing unit (double)
    16          4     humanizeMs (int32)
    20          4     length, steps in use (int32)
    24 + 4*k    4     delay of step k + 1 in milliseconds (int32), k = 0..15

    A mode or division that is missing or outside 1..3 keeps the current one; the other fields
    are read in any case, missing ones as 0.
*/
namespace
{
constexpr size_t modeOffset = 0;
constexpr size_t swingDivisionOffset = 4;
constexpr size_t swingAmountOffset = 8;
constexpr size_t humanizeOffset = 16;
constexpr size_t lengthOffset = 20;
constexpr size_t stepDelaysOffset = 24;
constexpr size_t blockBytes = stepDelaysOffset + 4 * TimingMidiModule::numSteps;
static_assert (blockBytes == 88);

using Event = TimingMidiModule::TimingChangeEvent;

/** Sorts by offset and keeps the order of equal offsets, without allocating. */
void sortByOffset (std::vector<Event>& events)
{
    // Input is queued before delayed notes, and the strict comparison leaves it first when both
    // fall on one sample; >= would swap equals.
    for (size_t i = 1; i < events.size(); ++i)
        for (auto j = i; j > 0 && events[j - 1].offset > events[j].offset; --j)
            std::swap (events[j - 1], events[j]);
}
} // namespace

TimingMidiModule::TimingMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), STATIC)
{
    random.setSeedRandomly();

    // Every incoming event, every tick and every delayed event of one call.
    pendingEvents.reserve (changeEventCapacity + 3 * NoteProcessing::noteTableSize);
    updateXmlState();
}

bool TimingMidiModule::isProgressionStylePermitted (ModulatorProgressionStyle style)
{
    // Step delays need something to move the step, either the clock or incoming notes; swing and
    // humanize do not use it. The answer therefore changes with mode.
    if (mode == stepDelayMode)
        return style == REGULAR || style == MIDI_TRIGGERED;

    return style == STATIC;
}

double TimingMidiModule::getSwingUnit() const
{
    // In samples, with four beats to the bar. At 120 bpm and 48000 Hz a bar is 96000 samples, so
    // divisions 1, 2 and 3 give 12000, 6000 and 3000.
    const auto bar = 60.0 / playbackInfo.bpm.load() * 4.0 * playbackInfo.sampleRate.load();

    switch (swingDivision)
    {
        case 3:
            return bar / 32.0;
        case 2:
            return bar / 16.0;
        default:
            return bar / 8.0;
    }
}

int TimingMidiModule::toSamples (juce::int64 milliseconds) const
{
    // Drops the fraction and turns a negative delay into 0: at 44100 Hz, 5 ms is 220.5 samples and
    // becomes 220.
    return juce::jmax (0, VantorCommon::truncateToInt ((double) milliseconds * playbackInfo.sampleRate.load() / 1000.0));
}

void TimingMidiModule::advanceClocks (int samples)
{
    increment (samples, false);

    if (playState != PLAYING || samples <= 0)
        return;

    // Whole units at once: a unit that is not a positive length would never let the loop end.
    const auto unit = getSwingUnit();

    if (!(unit > 0.0) || !std::isfinite (unit))
        return;

    swingPosition += samples;

    if (swingPosition >= unit)
    {
        // An even number of units brings the phase back to where it was, so only an odd number
        // flips it. With a unit of 6000, position 5000 and 14000 new samples, 19000 holds 3 units:
        // 1000 is left and the phase flips.
        const auto units = std::floor (swingPosition / unit);
        swingPosition -= units * unit;

        if (std::fmod (units, 2.0) != 0.0)
            swingPhase = 1 - swingPhase;
    }
}

int TimingMidiModule::addHeldNote (const ActiveNote& note, juce::uint64 start, int delay)
{
    DelayedNote delayed;
    delayed.note = note;
    delayed.start = start;
    delayed.delay = delay;
    return delayedNotes.add (delayed);
}

// Ends sounding copies of a note, matched by note number, before the same note starts again. Each
// note-off goes 16 samples ahead of the one before, but not ahead of the window: at offset 100 in
// a window from 0, two copies end at 84 and 68. At offset 0 the note-off has to share the note's
// own sample, and the result true tells the caller to start the note a little later.
bool TimingMidiModule::killHeldNoteIfNecessary (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int offset, int windowStart)
{
    const NoteProcessing::ChannelEvent event (message);
    auto position = offset;
    auto moved = false;

    delayedNotes.forEachOccupied ([&] (int slot, DelayedNote& delayed)
                                  {
        if (!delayed.noteOnSent || delayed.note.outputNote != event.getNoteNumber())
            return;

        const auto noteOffPosition = juce::jmax (windowStart, position - 16);
        NoteProcessing::addNoteOff (buffer, delayed.note.outputChannel, delayed.note.outputNote, noteOffPosition);
        delayedNotes.remove (slot);
        moved = moved || noteOffPosition == position;
        position = noteOffPosition; });

    return moved;
}

void TimingMidiModule::insertPending (const TimingChangeEvent& event, size_t after)
{
    // Beyond the reserved room the note still goes out, at the start of a later call.
    if (pendingEvents.size() == pendingEvents.capacity())
        return;

    // The search starts behind the event in hand, so the walk still reaches the new one. Among
    // equal offsets it goes last: 60 put into 40, 60, 90 lands before 90.
    auto at = pendingEvents.begin() + (std::ptrdiff_t) after + 1;

    while (at != pendingEvents.end() && at->offset <= event.offset)
        ++at;

    pendingEvents.insert (at, event);
}

void TimingMidiModule::process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool)
{
    const juce::ScopedLock sl (lock);
    numSamples = juce::jmax (0, numSamples);
    startSample = juce::jmax (0, startSample);

    if (playState == PAUSE_REQUESTED || playState == STOP_REQUESTED)
    {
        // Copies already sounding end; notes still waiting go on a stop and wait on a pause.
        const auto stopping = playState == STOP_REQUESTED;

        // These note-offs go straight into buffer, whose other events stay as they are, since the
        // early return skips the exchange with workBuffer.
        delayedNotes.forEachOccupied ([&] (int slot, DelayedNote& delayed)
                                      {
            if (delayed.noteOnSent)
                NoteProcessing::addNoteOff (buffer, delayed.note.outputChannel, delayed.note.outputNote, startSample);

            if (delayed.noteOnSent || stopping)
                delayedNotes.remove (slot); });

        if (stopping)
            restartClock();

        playState = STOPPED;
        return;
    }

    workBuffer.clear();
    pendingEvents.clear();
    getMixedChangeEvents (buffer, numSamples, startSample);

    for (const auto& change : changeEvents)
        if (pendingEvents.size() < pendingEvents.capacity())
            pendingEvents.push_back ({change.sampleOffset, change.isProgressionTick ? Event::progressionTick : Event::inputMessage, change.message, -1});

    const auto endSample = NoteProcessing::windowEnd (startSample, numSamples);
    const auto windowEnd = (juce::int64) blockStartSample + endSample;

    // An overdue time is moved to the start of the window: with the block at 10000, due 9900 gives
    // -100 and then startSample. The subtraction needs signed values for this.
    auto offsetOf = [&] (juce::int64 due)
    { return (int) juce::jlimit<juce::int64> (startSample, endSample, due - (juce::int64) blockStartSample); };

    // Notes due beyond the window are left for a later call. A note-on is queued ahead of its own
    // note-off, and the sort keeps them so when both are overdue and land on the same offset.
    delayedNotes.forEachOccupied ([&] (int slot, DelayedNote& delayed)
                                  {
        const auto start = (juce::int64) delayed.start;

        if (!delayed.noteOnSent && start + delayed.delay < windowEnd && pendingEvents.size() < pendingEvents.capacity())
            pendingEvents.push_back ({offsetOf (start + delayed.delay), Event::delayedNoteOn, {}, slot});

        if (delayed.noteOffReceived && delayed.noteOffDelay.has_value() && start + *delayed.noteOffDelay < windowEnd && pendingEvents.size() < pendingEvents.capacity())
            pendingEvents.push_back ({offsetOf (start + *delayed.noteOffDelay), Event::delayedNoteOff, {}, slot}); });

    sortByOffset (pendingEvents);
    auto previous = startSample;

    // Events inserted during the walk lie after the current one.
    for (size_t index = 0; index < pendingEvents.size(); ++index)
    {
        const auto event = pendingEvents[index];
        // The clocks move first, so a note-on sees the swing phase at its own sample rather than
        // at the start of the window.
        advanceClocks (event.offset - previous);
        previous = event.offset;

        switch (event.kind)
        {
            case Event::delayedNoteOff:
                // Only a note whose delayed note-on went out; a slot reused meanwhile holds another.
                if (delayedNotes.isOccupied (event.slot) && delayedNotes[event.slot].noteOnSent)
                {
                    const auto note = delayedNotes[event.slot].note;
                    NoteProcessing::addNoteOff (workBuffer, note.inputChannel, note.inputNote, event.offset);
                    delayedNotes.remove (event.slot);
                }
                break;

            case Event::delayedNoteOn:
                if (delayedNotes.isOccupied (event.slot))
                {
                    const auto note = delayedNotes[event.slot].note;
                    const auto noteOn = juce::MidiMessage (0x90 | (juce::jlimit (1, 16, note.inputChannel) - 1), note.inputNote & 0x7f, note.inputVelocity & 0x7f);
                    // This slot is not yet marked as sent, which keeps it out of the search;
                    // marked earlier, the note would end itself. If a note-off had to share the
                    // sample, the note-on moves 8 samples on, at most to the window's last sample.
                    const auto moved = killHeldNoteIfNecessary (workBuffer, noteOn, event.offset, startSample);
                    NoteProcessing::addNoteOn (workBuffer, note.inputChannel, note.inputNote, note.inputVelocity, moved ? juce::jmin (event.offset + 8, endSample - 1) : event.offset);

                    // A key still down lets its own note-off pass at its time; a key already up
                    // waits here for its delayed note-off, which may fall in this very window.
                    auto& delayed = delayedNotes[event.slot];

                    if (!delayed.noteOffReceived)
                    {
                        delayedNotes.remove (event.slot);
                    }
                    else
                    {
                        delayed.noteOnSent = true;
                        const auto due = (juce::int64) delayed.start + delayed.noteOffDelay.value_or (0);

                        if (due < windowEnd)
                            insertPending ({offsetOf (due), Event::delayedNoteOff, {}, event.slot}, index);
                    }
                }
                break;

            case Event::inputMessage:
                handleInput (event.message, event.offset, blockStartSample, startSample, endSample, index);
                break;

            // A tick needs no action, but the walk still stops at it, so the clocks are advanced
            // in separate parts before and after it.
            case Event::progressionTick:
            default:
                break;
        }
    }

    advanceClocks (endSample - previous);
    NoteProcessing::replaceWindow (buffer, workBuffer, startSample, numSamples, windowBuffer);
}

void TimingMidiModule::handleInput (const juce::MidiMessage& message, int offset, juce::uint64 blockStartSample, int startSample, int endSample, size_t index)
{
    const NoteProcessing::ChannelEvent event (message);
    const auto absolute = blockStartSample + (juce::uint64) offset;

    if (event.isNoteOff())
    {
        // The first waiting copy of this note that has not yet had its note-off.
        const auto slot = delayedNotes.findFirst ([&] (const DelayedNote& delayed)
                                                  { return delayed.note.outputNote == event.getNoteNumber() && !delayed.noteOffReceived; });

        if (slot < 0)
        {
            workBuffer.addEvent (message, offset);
            return;
        }

        auto& delayed = delayedNotes[slot];
        delayed.noteOffReceived = true;
        // The wait is counted from the original note-on and includes the delay, so the note keeps
        // its length. Pressed at 1000, delayed by 480 and let go at 1300, it gets 300 + 480 = 780
        // and sounds from 1480 to 1780.
        delayed.noteOffDelay = VantorCommon::saturateToInt ((juce::int64) absolute - (juce::int64) delayed.start + delayed.delay);
        return;
    }

    if (!event.isNoteOn())
    {
        workBuffer.addEvent (message, offset);
        return;
    }

    auto delayed = true;
    auto delay = 0;

    switch (mode)
    {
        case stepDelayMode:
        {
            if (progression.style == MIDI_TRIGGERED && firstTriggerPending)
                advance (0);

            // length may have shrunk since the last note, so step is brought back into range
            // before it serves as an index.
            if (step < 0 || step >= numSteps || step >= length)
                step = 0;

            const auto milliseconds = stepDelaysMs[(size_t) step];
            delayed = milliseconds != 0;
            delay = toSamples (milliseconds);
            break;
        }

        case humanizeMode:
            // nextInt gives 0 up to one below its bound and needs a bound above 0, hence the test;
            // humanizeMs 20 means 0 to 19 ms.
            delay = humanizeMs > 0 ? toSamples (random.nextInt (humanizeMs)) : 0;
            break;

        case swingMode:
        default:
            // Notes in the second unit of each pair are late, those in the first pass at once.
            // With a unit of 6000 samples and an amount of 0.5 the delay is 3000; an amount that
            // is not finite counts as 0.
            delayed = swingPhase == 1;
            delay = juce::jmax (0, VantorCommon::truncateToInt (getSwingUnit() * (std::isfinite (swingAmount) ? juce::jlimit (0.0, 1.0, swingAmount) : 0.0)));
            break;
    }

    if (!delayed)
    {
        const auto moved = killHeldNoteIfNecessary (workBuffer, message, offset, startSample);
        workBuffer.addEvent (message, moved ? juce::jmin (offset + 8, endSample - 1) : offset);
        return;
    }

    ActiveNote note (message);
    note.inputStartSample = note.outputStartSample = absolute;
    const auto slot = addHeldNote (note, absolute, delay);

    // A delay of 0, or one reaching past the window, goes out at the start of a later call.
    if (slot >= 0 && delay > 0 && (juce::int64) offset + delay < endSample)
        insertPending ({offset + delay, Event::delayedNoteOn, {}, slot}, index);
}

juce::MemoryBlock TimingMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (blockBytes);
    writer.writeInt32 (modeOffset, mode);
    writer.writeInt32 (swingDivisionOffset, swingDivision);
    writer.writeDouble (swingAmountOffset, swingAmount);
    writer.writeInt32 (humanizeOffset, humanizeMs);
    writer.writeInt32 (lengthOffset, length);

    for (size_t k = 0; k < stepDelaysMs.size(); ++k)
        writer.writeInt32 (stepDelaysOffset + 4 * k, stepDelaysMs[k]);

    return writer.getBlock();
}

void TimingMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    const ModuleData::BlockReader reader (block);

    auto readChoice = [&] (size_t offset, int& field)
    {
        const auto value = reader.readInt32 (offset);

        if (reader.has (offset, 4) && value >= 1 && value <= 3)
            field = value;
    };

    readChoice (modeOffset, mode);
    readChoice (swingDivisionOffset, swingDivision);
    // These fields are stored as read and their ranges applied on use: handleInput limits the
    // swing amount and tests humanizeMs, toSamples turns negative delays into 0, and a step at or
    // past length goes back to 0.
    swingAmount = reader.readDouble (swingAmountOffset);
    humanizeMs = reader.readInt32 (humanizeOffset);
    length = reader.readInt32 (lengthOffset);

    for (size_t k = 0; k < stepDelaysMs.size(); ++k)
        stepDelaysMs[k] = reader.readInt32 (stepDelaysOffset + 4 * k);
}

juce::Array<MidiModule::Destination> TimingMidiModule::getParameterDestinations (bool)
{
    juce::Array<Destination> destinations;
    destinations.add ({0, "Swing"});
    destinations.add ({1, "Humanize"});

    for (int k = 0; k < numSteps; ++k)
        destinations.add ({2 + k, "Step " + juce::String (k + 1) + " delay"});

    return destinations;
}

void TimingMidiModule::applyParameterChange (int destination, float value, DestinationProduct)
{
    const juce::ScopedLock sl (lock);

    if (!juce::isPositiveAndBelow (destination, 2 + numSteps) || std::isnan (value))
        return;

    // A value of 1 gives a swing of 0.8, 500 ms of humanize or a step delay of 250 ms.
    // Destinations 2 to 17 are the delays of steps 1 to 16.
    if (destination == 0)
        swingAmount = juce::jlimit (0.0, 1.0, (double) value * 0.8);
    else if (destination == 1)
        humanizeMs = juce::jlimit (0, 500, VantorCommon::truncateToInt ((double) value * 500.0));
    else
        stepDelaysMs[(size_t) destination - 2] = VantorCommon::truncateToInt (value * 250.0f);

    settingsChanged = true;
}

void TimingMidiModule::advance (int lane)
{
    // The module has a single step, so lanes other than 0 must not move it. With length 4, step 3
    // goes back to 0.
    if (lane != 0)
        return;

    step = step + 1 < length ? step + 1 : 0;
}

void TimingMidiModule::resetSequence()
{
    // Phase 0 is the unit that is not delayed, so counting restarts on a straight unit. Notes
    // already waiting are left alone.
    swingPhase = 0;
    swingPosition = 0.0;
    step = 0;
}

std::unique_ptr<MidiModule> TimingMidiModule::getInstance()
{
    return std::make_unique<TimingMidiModule> (playbackInfo, StateCallback{});
}
