/*
 * Sends the notes of a window on to the configured channels. process hands each event to a
 * handler, the handlers write to workBuffer, and that output then takes the place of the window. A
 * note-on leaves a record of the key and of where it was sent: random and cycle mode share
 * distributedNotes, while all mode and shift mode keep records of their own. Outside shift mode,
 * note-offs and aftertouch are matched against these records, not against the current channel
 * settings.
 */
#include "sequencer/ChannelsMidiModule.h"
#include "sequencer/ModuleBlock.h"

/*  Data block, little-endian, 24 bytes:

    offset      size  field
    0           4     mode (int32): 1 random, 2 cycle, 3 all, 4 shift
    4 + 4*k     4     channel of entry k (int32), k = 0..4; 0 marks an entry not in use

    A block whose mode is missing or outside 1..4 changes nothing; missing channels read as 0.
*/
namespace
{
constexpr size_t modeOffset = 0;
constexpr size_t channelsOffset = 4;
constexpr size_t blockBytes = channelsOffset + 4 * ChannelsMidiModule::numChannels;
// Mode plus five channels, 4 + 4 * 5. Changing numChannels changes the stored format and fails
// here.
static_assert (blockBytes == 24);

using NoteTable = NoteProcessing::NoteTable<ActiveNote>;

/** The slot of table holding the earliest note begun by the given key, the first in slot order on
    a tie; -1 when none does. */
int findEarliest (const NoteTable& table, int noteNumber, int channel)
{
    auto earliest = -1;

    for (int slot = 0; slot < NoteTable::size; ++slot)
    {
        const auto& record = table.get (slot);

        // Matches the key as it came in, not as it was sent, because a note-off arrives with the
        // incoming channel.
        if (!record.has_value() || record->inputNote != noteNumber || record->inputChannel != channel)
            continue;

        if (earliest < 0 || record->inputStartSample < table[earliest].inputStartSample)
            earliest = slot;
    }

    return earliest;
}
} // namespace

ChannelsMidiModule::ChannelsMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), STATIC)
{
    random.setSeedRandomly();
    updateXmlState();
}

int ChannelsMidiModule::getUsedChannels (std::array<int, numChannels>& used) const
{
    // used receives indices into channels, packed at the front: channels {1, 0, 5, 0, 0} give 0
    // and 2, with a count of 2.
    int count = 0;

    for (int k = 0; k < numChannels; ++k)
        if (channels[(size_t) k] != 0)
            used[(size_t) count++] = k;

    // Without any entry in use, the first entry stands in for the first used one.
    if (count == 0)
        used[0] = 0;

    // The count stays 0 when the first entry stands in. All mode then sends nothing, while the
    // other modes go on with entry 0.
    return count;
}

void ChannelsMidiModule::process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool)
{
    const juce::ScopedLock sl (lock);
    numSamples = juce::jmax (0, numSamples);
    startSample = juce::jmax (0, startSample);

    // In shift mode a pause or stop ends the rolling notes; the request itself stays.
    if ((playState == PAUSE_REQUESTED || playState == STOP_REQUESTED) && mode == shiftMode)
    {
        // Written straight to buffer, and the return below skips the window replacement, so the
        // events already in the block stay as they came.
        shiftNotes.forEachOccupied ([&] (int, ActiveNote& note)
                                    { NoteProcessing::addNoteOff (buffer, note.outputChannel, note.outputNote, startSample); });
        // With the table empty, later blocks under the same request add no second set of
        // note-offs.
        shiftNotes.clear();
        return;
    }

    // Starts empty so that the output of the previous block is not sent again.
    workBuffer.clear();

    NoteProcessing::forEachInWindow (buffer, startSample, numSamples, [&] (const juce::MidiMessageMetadata& metadata)
                                     {
        const NoteProcessing::ChannelEvent event (metadata);

        if (event.isNoteOn())
            handleNoteOn (metadata, blockStartSample, startSample);
        else if (event.isNoteOff())
            handleNoteOff (event, metadata.samplePosition);
        else if (event.isAftertouch())
            handleAftertouch (metadata); });

    NoteProcessing::replaceWindow (buffer, workBuffer, startSample, numSamples, windowBuffer);
}

void ChannelsMidiModule::handleNoteOn (const juce::MidiMessageMetadata& metadata, juce::uint64 blockStartSample, int windowStart)
{
    std::array<int, numChannels> used{};
    const auto count = getUsedChannels (used);
    const auto message = metadata.getMessage();
    const auto at = metadata.samplePosition;

    switch (mode)
    {
        case randomMode:
        {
            // nextInt needs a positive bound, so a count of 0 goes round it to entry 0. The draw
            // is over the packed list, which keeps unused entries out of it.
            const auto index = used[(size_t) (count > 0 ? random.nextInt (count) : 0)];
            addDistributedNote (index, generateNewNote (workBuffer, message, at, index, blockStartSample));
            break;
        }

        case cycleMode:
        {
            // Catches the position that resetSequence leaves, and one left too high when new
            // settings use fewer entries.
            if (cyclePosition >= count || cyclePosition < 0)
                cyclePosition = 0;

            const auto index = used[(size_t) cyclePosition];
            addDistributedNote (index, generateNewNote (workBuffer, message, at, index, blockStartSample));
            // With three entries in use the positions run 0, 1, 2, 0.
            cyclePosition = cyclePosition + 1 < count ? cyclePosition + 1 : 0;
            break;
        }

        case allMode:
            for (int m = 0; m < count; ++m)
            {
                // Each entry keeps its own record of the note, so that a note-off can end every
                // copy on its own channel.
                const auto index = used[(size_t) m];
                allChannelNotes[(size_t) index].add (generateNewNote (workBuffer, message, at, index, blockStartSample));
            }
            break;

        // The note-offs are placed 16 samples ahead of the new note but not before the window: a
        // note at 10 in a window from 0 puts them at 0, not at -6.
        case shiftMode:
        {
            // The notes still sounding end shortly before they sound again, moved on by a channel.
            if (!shiftReleased)
                shiftNotes.forEachOccupied ([&] (int, ActiveNote& note)
                                            { NoteProcessing::addNoteOff (workBuffer, note.outputChannel, note.outputNote, juce::jmax (windowStart, at - 16)); });

            // Runs from the last entry down, so each record is copied before it is overwritten:
            // with entries 0, 1 and 2 in use, 1 moves to 2, 0 moves to 1, and the old 2 drops out.
            // The note-offs above must come first, because this loop rewrites outputChannel.
            for (auto v = count - 1; v >= 1; --v)
            {
                const auto to = used[(size_t) v];
                shiftNotes.set (to, shiftNotes.get (used[(size_t) v - 1]));

                if (shiftNotes.isOccupied (to))
                {
                    auto& note = shiftNotes[to];
                    // The record still carries the channel of the entry it came from, and the next
                    // note-off is sent to whatever is stored here.
                    note.outputChannel = channels[(size_t) to];
                    NoteProcessing::addNoteOn (workBuffer, note.outputChannel, note.outputNote, note.outputVelocity, at);
                }
            }

            shiftNotes.set (used[0], generateNewNote (workBuffer, message, at, used[0], blockStartSample));
            // The notes sound again, so the next note-off or note-on has to end them.
            shiftReleased = false;
            break;
        }

        default:
            break;
    }
}

void ChannelsMidiModule::handleNoteOff (const NoteProcessing::ChannelEvent& event, int position)
{
    const auto noteNumber = event.getNoteNumber();
    const auto channel = event.getChannel();

    auto end = [&] (NoteTable& table, int slot)
    {
        // Uses the recorded channel, so the note ends where it began even if channels changed
        // while it was held. The slot is read here and must not be removed earlier.
        NoteProcessing::addNoteOff (workBuffer, table[slot].outputChannel, table[slot].outputNote, position);
        table.remove (slot);
    };

    if (mode == shiftMode)
    {
        // Any key ends the rolling notes; they sound again, moved on, with the next note-on.
        if (!shiftReleased)
            shiftNotes.forEachOccupied ([&] (int, ActiveNote& note)
                                        { NoteProcessing::addNoteOff (workBuffer, note.outputChannel, note.outputNote, position); });

        // The records stay in the table for the next note-on. The flag keeps both further
        // note-offs and that note-on from ending the same notes twice.
        shiftReleased = true;
    }
    else if (mode == allMode)
    {
        // Goes through every table, not just the entries now in use, so a note sent on an entry
        // since switched off is still found.
        for (auto& table : allChannelNotes)
        {
            const auto slot = findEarliest (table, noteNumber, channel);

            if (slot >= 0)
                end (table, slot);
        }
    }
    else
    {
        NoteTable* earliestTable = nullptr;
        auto earliestSlot = -1;

        for (auto& table : distributedNotes)
        {
            const auto slot = findEarliest (table, noteNumber, channel);

            // A key struck twice can sit in two tables. With starts at 48000 and 50000, this
            // note-off ends the first and leaves the second for the next one. On a tie the lower
            // entry wins.
            if (slot >= 0 && (earliestTable == nullptr || table[slot].inputStartSample < (*earliestTable)[earliestSlot].inputStartSample))
            {
                earliestTable = &table;
                earliestSlot = slot;
            }
        }

        if (earliestTable != nullptr)
            end (*earliestTable, earliestSlot);
    }
}

void ChannelsMidiModule::handleAftertouch (const juce::MidiMessageMetadata& metadata)
{
    const NoteProcessing::ChannelEvent event (metadata);
    const auto at = metadata.samplePosition;

    if (mode == shiftMode)
    {
        // Passed on unchanged, on its incoming channel.
        workBuffer.addEvent (metadata.data, metadata.numBytes, at);
        return;
    }

    auto& tables = mode == allMode ? allChannelNotes : distributedNotes;

    for (auto& table : tables)
        table.forEachOccupied ([&] (int, ActiveNote& note)
                               {
            // Does not stop at the first match, so a key held on several entries gets its
            // aftertouch on each of them.
            if (note.inputNote == event.getNoteNumber() && note.inputChannel == event.getChannel())
                NoteProcessing::addAftertouch (workBuffer, note.outputChannel, event.getNoteNumber(), event.getVelocity(), at); });
}

ActiveNote ChannelsMidiModule::generateNewNote (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int offset, int channelIndex, juce::uint64 blockStartSample)
{
    ActiveNote note (message);
    // A negative offset is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number. Block start 48000 and offset 10 give 48010, the value findEarliest
    // compares.
    note.inputStartSample = note.outputStartSample = blockStartSample + (juce::uint64) juce::jmax (0, offset);
    note.outputChannel = channels[(size_t) juce::jlimit (0, numChannels - 1, channelIndex)];
    note.relativeGate = 1.0;
    NoteProcessing::addNoteOn (buffer, note.outputChannel, note.outputNote, note.outputVelocity, offset);
    return note;
}

void ChannelsMidiModule::addDistributedNote (int channelIndex, const ActiveNote& note)
{
    if (juce::isPositiveAndBelow (channelIndex, numChannels))
        distributedNotes[(size_t) channelIndex].add (note);
}

void ChannelsMidiModule::resetSequence()
{
    // The next note-on starts again at the first used channel.
    if (mode == cycleMode)
    {
        std::array<int, numChannels> used{};
        // The count is one past the last valid position, which handleNoteOn turns back into 0.
        cyclePosition = getUsedChannels (used);
    }
}

juce::MemoryBlock ChannelsMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (blockBytes);
    writer.writeInt32 (modeOffset, mode);

    for (size_t k = 0; k < channels.size(); ++k)
        writer.writeInt32 (channelsOffset + 4 * k, channels[k]);

    return writer.getBlock();
}

void ChannelsMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    const ModuleData::BlockReader reader (block);
    const auto newMode = reader.readInt32 (modeOffset);

    // Tested before anything is assigned, so a refused block leaves both the mode and the channels
    // as they were.
    if (!reader.has (modeOffset, 4) || newMode < randomMode || newMode > shiftMode)
        return;

    mode = newMode;

    for (size_t k = 0; k < channels.size(); ++k)
        channels[k] = reader.readInt32 (channelsOffset + 4 * k);
}

std::unique_ptr<MidiModule> ChannelsMidiModule::getInstance()
{
    // The new module starts from the defaults, cycle mode with channel 1 alone, and not from the
    // settings of this one.
    return std::make_unique<ChannelsMidiModule> (playbackInfo, StateCallback{});
}
