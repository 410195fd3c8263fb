/*
 * Rewrites one window of a MIDI buffer so that note-ons outside rangeBottom..rangeTop are moved,
 * held back or sent on unchanged. process gathers its output in workBuffer under the lock and
 * swaps it into the caller's buffer at the end, with getTargetNote supplying the new number. Each
 * out-of-range note-on leaves an entry in limitedNotes, and a later note-off or aftertouch takes
 * its output note from there. A change of mode or range while a note sounds therefore still ends
 * the note that was sent.
 */
#include "sequencer/LimiterMidiModule.h"
#include "sequencer/ModuleBlock.h"
#include "sequencer/VantorCommon.h"

/*  Data block, little-endian, 12 bytes:

    offset  size  field
    0       4     mode (int32): 1 fold, 2 drop, 3 clamp, 4 leave
    4       4     rangeBottom, lowest note let through (int32)
    8       4     rangeTop, highest note let through (int32)

    A mode that is missing or outside 1..4 keeps the current one; the bounds are read in any
    case, missing ones as 0.
*/
namespace
{
constexpr size_t modeOffset = 0;
constexpr size_t rangeBottomOffset = 4;
constexpr size_t rangeTopOffset = 8;
constexpr size_t blockBytes = 12;
} // namespace

LimiterMidiModule::LimiterMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), STATIC)
{
    // Has to run in this constructor, not the base's: it calls the virtual serializeData, which
    // reaches this class only once the base is built.
    updateXmlState();
}

int LimiterMidiModule::getTargetNote (int noteNumber) const
{
    // Wide arithmetic: the bounds come from a block and may lie anywhere.
    const juce::int64 note = noteNumber, bottom = rangeBottom, top = rangeTop;

    // Rounds up to whole octaves: a distance of 1 or 12 gives 1, 13 gives 2.
    auto octavesToCover = [] (juce::int64 distance)
    { return (distance + 11) / 12; };

    switch (mode)
    {
        case foldMode:
            if (note > top)
            {
                // With top 60, note 75 is 15 too high, so it drops two octaves to 51. In a range
                // narrower than an octave the result can miss the other bound: with bottom 55, 51
                // is too low and top is returned.
                const auto folded = note - 12 * octavesToCover (note - top);
                return (int) (folded < bottom ? top : folded);
            }

            if (note < bottom)
            {
                // The mirror case: with bottom 24, note 20 rises one octave to 32, or becomes 24
                // when top is only 30.
                const auto folded = note + 12 * octavesToCover (bottom - note);
                return (int) (folded > top ? bottom : folded);
            }

            return noteNumber;

        case clampMode:
            // Bottom is tested first, so it wins for a note below it even when the bounds are
            // reversed.
            return (int) (note < bottom ? bottom : juce::jmin (note, top));

        // A dropped note keeps its own number here; process does the dropping, and its table entry
        // still needs a number for the note-off.
        case dropMode:
        case leaveMode:
        default:
            return noteNumber;
    }
}

void LimiterMidiModule::process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool)
{
    const juce::ScopedLock sl (lock);
    numSamples = juce::jmax (0, numSamples);
    startSample = juce::jmax (0, startSample);
    workBuffer.clear();

    // A return inside this lambda ends the handling of one event, not the whole pass.
    NoteProcessing::forEachInWindow (buffer, startSample, numSamples, [&] (const juce::MidiMessageMetadata& metadata)
                                     {
        const auto at = metadata.samplePosition;
        const NoteProcessing::ChannelEvent event (metadata);
        const auto noteNumber = event.getNoteNumber();

        // The oldest remembered note of this number, whatever its channel.
        auto findEarliest = [&]
        {
            auto earliest = -1;

            limitedNotes.forEachOccupied ([&] (int slot, LimitedNote& limited)
                                          {
                // The strict comparison keeps the first one visited when two start on the same
                // sample.
                if (limited.note.inputNote == noteNumber && (earliest < 0 || limited.note.inputStartSample < limitedNotes[earliest].note.inputStartSample))
                    earliest = slot; });

            return earliest;
        };

        if (event.isNoteOn())
        {
            // Both bounds are inclusive. If bottom lies above top, no note passes here and every
            // note-on takes the path below.
            if (noteNumber >= rangeBottom && noteNumber <= rangeTop)
            {
                workBuffer.addEvent (metadata.data, metadata.numBytes, at);
                return;
            }

            LimitedNote limited;
            limited.note = ActiveNote (metadata.getMessage());
            // Absolute samples keep notes from different blocks comparable, as findEarliest needs:
            // block start 48000 and position 100 give 48100.
            limited.note.inputStartSample = limited.note.outputStartSample = blockStartSample + (juce::uint64) at;
            limited.note.outputNote = getTargetNote (noteNumber);
            limited.dropped = mode == dropMode;
            limitedNotes.add (limited);

            if (!limited.dropped)
                NoteProcessing::addNoteOn (workBuffer, event.getChannel(), limited.note.outputNote, event.getVelocity(), at);
        }
        else if (event.isNoteOff() || event.isAftertouch())
        {
            const auto slot = findEarliest();

            // Nothing remembered means that the note-on passed through unchanged, so this event
            // must do so too.
            if (slot < 0)
            {
                workBuffer.addEvent (metadata.data, metadata.numBytes, at);
                return;
            }

            const auto& note = limitedNotes[slot].note;

            if (event.isAftertouch())
            {
                NoteProcessing::addAftertouch (workBuffer, note.outputChannel, note.outputNote, event.getVelocity(), at);
                return;
            }

            // A dropped note is ended too: the note-off costs nothing and keeps the table honest.
            NoteProcessing::addNoteOff (workBuffer, note.outputChannel, note.outputNote, at);
            // Removal comes last because note refers into this slot.
            limitedNotes.remove (slot);
        } });

    NoteProcessing::replaceWindow (buffer, workBuffer, startSample, numSamples, windowBuffer);
}

juce::MemoryBlock LimiterMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (blockBytes);
    writer.writeInt32 (modeOffset, mode);
    writer.writeInt32 (rangeBottomOffset, rangeBottom);
    writer.writeInt32 (rangeTopOffset, rangeTop);
    return writer.getBlock();
}

void LimiterMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    const ModuleData::BlockReader reader (block);
    const auto newMode = reader.readInt32 (modeOffset);

    // The enumerators run from 1 to 4 without a gap, so testing both ends admits exactly the known
    // modes.
    if (reader.has (modeOffset, 4) && newMode >= foldMode && newMode <= leaveMode)
        mode = newMode;

    rangeBottom = reader.readInt32 (rangeBottomOffset);
    rangeTop = reader.readInt32 (rangeTopOffset);
}

juce::Array<MidiModule::Destination> LimiterMidiModule::getParameterDestinations (bool)
{
    juce::Array<Destination> destinations;
    // These indexes are the ones applyParameterChange tests for.
    destinations.add ({0, "Range bottom"});
    destinations.add ({1, "Range top"});
    return destinations;
}

void LimiterMidiModule::applyParameterChange (int destination, float value, DestinationProduct)
{
    // NaN has to be turned away first: it would slip through jlimit, and converting it to int is
    // undefined. Of the accepted values, 0.5 gives 63.5 and rounds to note 64.
    if ((destination != 0 && destination != 1) || std::isnan (value))
        return;

    // The bounds are MIDI note numbers: the normalised value spans the whole range 0..127.
    const auto note = juce::jlimit (0, 127, roundParameter (juce::jlimit (0.0f, 1.0f, value) * 127.0f));
    (destination == 0 ? rangeBottom : rangeTop) = note;
    settingsChanged = true;
}

std::unique_ptr<MidiModule> LimiterMidiModule::getInstance()
{
    // The copy starts with default settings, which copySettingsTo replaces; its empty callback
    // keeps declareStateChanged from reporting anything.
    return std::make_unique<LimiterMidiModule> (playbackInfo, StateCallback{});
}
