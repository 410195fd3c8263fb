/*
 * Answers each note-on in the window with harmony notes placed beside it. The notes sent are kept
 * in chordNotes under the incoming note number, and a later note-off or aftertouch is repeated for
 * exactly those notes. Output gathers in workBuffer while the window is read and is added to
 * buffer only afterwards, so the module never reads its own harmonies as input.
 */
#include "sequencer/ChordMidiModule.h"
#include "sequencer/ModuleBlock.h"
#include "sequencer/VantorCommon.h"

/*  Data block, little-endian, 25 bytes, no padding:

    offset      size  field
    5*k         4     interval of harmony k + 1 in scale degrees (int32), k = 0..4
    5*k + 4     1     harmony k + 1 enabled (any non-zero byte is true)

    A short block leaves its missing harmonies at interval 0, disabled.
*/
namespace
{
constexpr size_t harmonyBytes = 5;
constexpr size_t intervalOffset = 0;
constexpr size_t enabledOffset = 4;
constexpr size_t blockBytes = harmonyBytes * ChordMidiModule::numHarmonies;
static_assert (blockBytes == 25);
} // namespace

ChordMidiModule::ChordMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), STATIC)
{
    // Two and four degrees up, which together with the incoming note make a triad. The other three
    // harmonies start disabled.
    harmonies[0] = {2, true};
    harmonies[1] = {4, true};
    updateXmlState();
}

void ChordMidiModule::process (juce::MidiBuffer& buffer, int numSamples, juce::uint64, int startSample, bool)
{
    const juce::ScopedLock sl (lock);
    workBuffer.clear();

    if (buffer.isEmpty())
        return;

    numSamples = juce::jmax (0, numSamples);
    startSample = juce::jmax (0, startSample);

    NoteProcessing::forEachInWindow (buffer, startSample, numSamples, [&] (const juce::MidiMessageMetadata& metadata)
                                     {
        const auto at = metadata.samplePosition;
        const NoteProcessing::ChannelEvent event (metadata);
        const auto noteNumber = event.getNoteNumber();
        auto findChord = [&] { return chordNotes.findFirst ([&] (const ChordNotes& chord) { return chord.inputNote == noteNumber; }); };

        if (event.isNoteOn())
        {
            ChordNotes chord;
            chord.inputNote = noteNumber;

            for (const auto& harmony : harmonies)
            {
                if (!harmony.enabled)
                    continue;

                const auto note = VantorCommon::quantizeNote (noteNumber + VantorCommon::degreesToSemitones (harmony.interval), playbackInfo.quantizedPitches);
                // Only the part already filled is searched. The unused slots hold 0 and would make
                // note 0 look as if it had been sent.
                const auto sent = chord.notes.begin() + chord.numNotes;

                // Harmonies that land on one note sound it once.
                if (std::find (chord.notes.begin(), sent, note) != sent)
                    continue;

                chord.notes[(size_t) chord.numNotes++] = note;
                NoteProcessing::addNoteOn (workBuffer, event.getChannel(), note, event.getVelocity(), at);
            }

            // Stored even when no harmony sounded; the note-off then finds it, sends nothing and
            // frees the slot.
            chordNotes.add (chord);
        }
        else if (event.isNoteOff() || event.isAftertouch())
        {
            // Both reach every harmony sent for the note; a note-off also frees its slot.
            const auto slot = findChord();

            // Leaves only the lambda, so the remaining events of the window are still handled.
            if (slot < 0)
                return;

            // The stored notes are used instead of working them out again, so a change of scale or
            // harmony while the key is held still ends the notes that sounded. This is a reference
            // into the table, so the slot is freed only after the loop.
            const auto& chord = chordNotes[slot];
            const auto type = event.isNoteOff() ? 0x80 : 0xa0;

            for (int k = 0; k < chord.numNotes; ++k)
                NoteProcessing::addMessage (workBuffer, type, event.getChannel(), chord.notes[(size_t) k], event.getVelocity(), at);

            if (event.isNoteOff())
                chordNotes.remove (slot);
        } });

    NoteProcessing::addWindow (buffer, workBuffer, startSample, numSamples);
}

juce::MemoryBlock ChordMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (blockBytes);

    for (size_t k = 0; k < harmonies.size(); ++k)
    {
        // Entries are five bytes apart: harmony k = 2 has its interval at byte 10 and its flag at
        // byte 14.
        writer.writeInt32 (harmonyBytes * k + intervalOffset, harmonies[k].interval);
        writer.writeBool (harmonyBytes * k + enabledOffset, harmonies[k].enabled);
    }

    return writer.getBlock();
}

void ChordMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    const ModuleData::BlockReader reader (block);

    for (size_t k = 0; k < harmonies.size(); ++k)
    {
        // chordNotes is left alone, so keys held across a settings change keep their record.
        harmonies[k].interval = reader.readInt32 (harmonyBytes * k + intervalOffset);
        harmonies[k].enabled = reader.readBool (harmonyBytes * k + enabledOffset);
    }
}

juce::Array<MidiModule::Destination> ChordMidiModule::getParameterDestinations (bool)
{
    juce::Array<Destination> destinations;

    // The destination number is the index that applyParameterChange uses directly; only the label
    // counts from 1.
    for (int k = 0; k < numHarmonies; ++k)
        destinations.add ({k, "Harmony " + juce::String (k + 1)});

    return destinations;
}

void ChordMidiModule::applyParameterChange (int destination, float value, DestinationProduct)
{
    if (!juce::isPositiveAndBelow (destination, numHarmonies))
        return;

    // -14..14 degrees; the middle of the range (an interval of 0) switches the harmony off.
    const auto step = VantorCommon::truncateToInt (value * 28.0f + 0.5f);
    // The half added before truncation rounds to the nearest step: 0.75 gives 21.5, step 21 and
    // interval 7, while 0.5 gives step 14 and switches the harmony off. The subtraction is done in
    // 64 bits so that an extreme step cannot overflow.
    harmonies[(size_t) destination] = {VantorCommon::saturateToInt ((juce::int64) step - 14), step != 14};
    settingsChanged = true;
}

std::unique_ptr<MidiModule> ChordMidiModule::getInstance()
{
    // The new module starts with the constructor's two harmonies, not with the ones set here.
    return std::make_unique<ChordMidiModule> (playbackInfo, StateCallback{});
}
