/*
 * Turns incoming note-ons into lane offsets by storing each note's distance from a reference note.
 * applyMidiMessage writes data.pitches for the lanes whose channel filter matches, and
 * getPitchInternal reads them back. The block carries both parts, but settings and state are
 * restored by separate calls, each of which ignores a block of the wrong size.
 */
#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/ModuleBlock.h"

/*  Data block, little-endian, 32 bytes:

    offset  size  field
    0       28    pitches, lanes 0..6 (int32 each)    state
    28      4     referenceNote (int32, 0..127)        settings
*/
namespace
{
constexpr size_t pitchesOffset = 0;
constexpr size_t referenceNoteOffset = 28;
static_assert (referenceNoteOffset + 4 == ModuleData::MidiController::blockBytes);
} // namespace

MidiControllerMidiModule::MidiControllerMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), MIDI_TRIGGERED)
{
    // Filter 0 accepts every channel. It is set before updateXmlState so that the cached document
    // includes it.
    progression.channelFilters.fill (0);
    updateXmlState();
}

MidiModule::LaneFlags MidiControllerMidiModule::applyMidiMessage (const juce::MidiMessage& message)
{
    if (message.isNoteOn())
    {
        const auto status = message.getRawData()[0];
        // Status 0x93 gives channel 4; channel 0 stands for a message without one.
        const auto channel = status < 0xf0 ? (status & 0x0f) + 1 : 0;

        for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        {
            const auto filter = progression.channelFilters[lane];

            // With reference 36, note 48 stores 12 and note 30 stores -6. Other lanes keep their
            // last value.
            if (filter == 0 || filter == channel)
                data.pitches[lane] = message.getNoteNumber() - data.referenceNote;
        }
    }

    // The base repeats the filter test to build the trigger flags; its advance calls do nothing in
    // this class.
    return MidiModule::applyMidiMessage (message);
}

juce::MemoryBlock MidiControllerMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (ModuleData::MidiController::blockBytes);

    for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        writer.writeInt32 (pitchesOffset + 4 * lane, data.pitches[lane]);

    writer.writeInt32 (referenceNoteOffset, data.referenceNote);
    return writer.getBlock();
}

void MidiControllerMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    if (block.getSize() != ModuleData::MidiController::blockBytes)
        return;

    const auto referenceNote = ModuleData::BlockReader (block).readInt32 (referenceNoteOffset);

    // Pitches already stored are differences, so a new reference affects only notes that arrive
    // later.
    if (referenceNote >= 0 && referenceNote <= 127)
        data.referenceNote = referenceNote;
}

void MidiControllerMidiModule::deserializeAndUpdateState (const juce::MemoryBlock& block)
{
    if (block.getSize() != ModuleData::MidiController::blockBytes)
        return;

    ModuleData::BlockReader reader (block);

    for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        data.pitches[lane] = reader.readInt32 (pitchesOffset + 4 * lane);
}

double MidiControllerMidiModule::getPitchInternal (int lane)
{
    // Guards the array index; an unknown lane reads as no offset.
    if (lane < 0 || lane >= numLanes)
        return 0.0;

    return data.pitches[(size_t) lane];
}

std::unique_ptr<MidiModule> MidiControllerMidiModule::getInstance()
{
    return std::make_unique<MidiControllerMidiModule> (playbackInfo, StateCallback{});
}
