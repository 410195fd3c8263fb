/*
 * Lets each incoming note through or drops it by chance, using the probability of the step the
 * sequence stands on. Processing walks the window event by event, moving the clock up to each
 * event before judging it, and collects what survives in a work buffer that finally replaces the
 * window. The verdict on a note-on is remembered, so that its note-off and aftertouch share its
 * fate; other messages pass untouched. Settings arrive as a data block or as single parameter
 * changes.
 */
#include "sequencer/ProbabilityMidiModule.h"
#include "sequencer/ModuleBlock.h"

/*  Data block, little-endian, 68 bytes:

    offset      size  field
    0           4     length (int32)
    4 + 8*k     8     probability of step k + 1 (double), k = 0..7

    A block of exactly 8 bytes is read too: the double probability of step 1, with length 1.
*/
namespace
{
constexpr size_t lengthOffset = 0;
constexpr size_t probabilitiesOffset = 4;
constexpr size_t blockBytes = probabilitiesOffset + 8 * ProbabilityMidiModule::maximumLength;
constexpr size_t singleStepBlockBytes = 8;
static_assert (blockBytes == 68);
} // namespace

ProbabilityMidiModule::ProbabilityMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), REGULAR)
{
    // With every step at 1.0 a new module passes all notes, because a draw is always below 1.
    probabilities.fill (1.0);
    random.setSeedRandomly();
    updateXmlState();
}

void ProbabilityMidiModule::process (juce::MidiBuffer& buffer, int numSamples, juce::uint64, int startSample, bool)
{
    const juce::ScopedLock sl (lock);
    numSamples = juce::jmax (0, numSamples);
    startSample = juce::jmax (0, startSample);

    // A pause request leaves the state as it is: the clock only runs while playing.
    if (playState == STOP_REQUESTED)
    {
        restartClock();
        playState = STOPPED;
    }

    workBuffer.clear();
    // Marks how far the clock has run, so each event advances it only by the samples since the
    // previous one.
    auto last = startSample;

    NoteProcessing::forEachInWindow (buffer, startSample, numSamples, [&] (const juce::MidiMessageMetadata& metadata)
                                     {
        const auto at = metadata.samplePosition;

        // The clock steps first, so that an event is judged by the step in which it falls.
        increment (at - last, false);
        last = at;

        const NoteProcessing::ChannelEvent event (metadata);
        auto findDecision = [&] { return noteDecisions.findFirst ([&] (const NoteDecision& decision)
                                                                  { return decision.noteNumber == event.getNoteNumber(); }); };

        if (event.isNoteOn())
        {
            // Comes before the draw, so a step taken because of this note already decides the
            // note's own probability.
            if (progression.style == MIDI_TRIGGERED)
                applyMidiMessage (metadata.getMessage());

            const auto draw = random.nextDouble();
            // The draw lies from 0 up to but excluding 1: a step at 0.25 passes a draw of 0.2 and
            // drops one of 0.6. Clamping the position keeps the index inside the array.
            const auto passed = probabilities[(size_t) juce::jlimit (0, maximumLength - 1, position)] >= draw;

            if (passed)
                workBuffer.addEvent (metadata.data, metadata.numBytes, at);

            // Dropped notes are recorded too, so that their note-offs can be held back as well.
            noteDecisions.add ({event.getNoteNumber(), passed});
        }
        else if (event.isNoteOff())
        {
            // A note-off with no recorded decision is dropped, since no note-on for it is known
            // here.
            const auto slot = findDecision();

            if (slot >= 0)
            {
                if (noteDecisions[slot].passed)
                    workBuffer.addEvent (metadata.data, metadata.numBytes, at);

                noteDecisions.remove (slot);
            }
        }
        else if (event.isAftertouch())
        {
            const auto slot = findDecision();

            if (slot >= 0 && noteDecisions[slot].passed)
                workBuffer.addEvent (metadata.data, metadata.numBytes, at);
        }
        else
        {
            workBuffer.addEvent (metadata.data, metadata.numBytes, at);
        } });

    // Runs the clock over the rest of the window. With events at 100 and 300 in a window from 0 to
    // 512, the steps are 100, 200 and 212; without events the whole window is one step.
    increment (NoteProcessing::windowEnd (startSample, numSamples) - last, false);
    NoteProcessing::replaceWindow (buffer, workBuffer, startSample, numSamples, windowBuffer);
}

juce::MemoryBlock ProbabilityMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (blockBytes);
    writer.writeInt32 (lengthOffset, length);

    for (size_t step = 0; step < probabilities.size(); ++step)
        writer.writeDouble (probabilitiesOffset + 8 * step, probabilities[step]);

    return writer.getBlock();
}

void ProbabilityMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    const ModuleData::BlockReader reader (block);

    if (block.getSize() == singleStepBlockBytes)
    {
        // The other seven probabilities keep their values, but a length of 1 makes the next
        // advance return to step 1 and stay there.
        probabilities[0] = reader.readDouble (0);
        length = 1;
    }
    else if (block.getSize() == blockBytes)
    {
        // Only eight steps exist: a longer sequence would read past them.
        length = juce::jmin (reader.readInt32 (lengthOffset), maximumLength);

        for (size_t step = 0; step < probabilities.size(); ++step)
            probabilities[step] = reader.readDouble (probabilitiesOffset + 8 * step);
    }
}

juce::Array<MidiModule::Destination> ProbabilityMidiModule::getParameterDestinations (bool)
{
    juce::Array<Destination> destinations;

    for (int step = 0; step < maximumLength; ++step)
        destinations.add ({step, "Probability " + juce::String (step + 1)});

    return destinations;
}

void ProbabilityMidiModule::applyParameterChange (int destination, float value, DestinationProduct)
{
    // NaN has to be refused here: it would come through jlimit unchanged and then fail every
    // comparison with a draw, silencing the step.
    if (!juce::isPositiveAndBelow (destination, maximumLength) || std::isnan (value))
        return;

    probabilities[(size_t) destination] = juce::jlimit (0.0, 1.0, (double) value);
    settingsChanged = true;
}

void ProbabilityMidiModule::advance (int lane)
{
    // All notes share one position, so only lane 0 moves it; counting other lanes as well would
    // step it several times.
    if (lane != 0)
        return;

    const auto next = position + 1;
    // With length 3 the position runs 0, 1, 2, 0. If the length shrinks below the current
    // position, the next advance wraps to 0, and a length of 1 or less stays on the first step.
    position = (next < length && next < maximumLength) ? next : 0;
}

std::unique_ptr<MidiModule> ProbabilityMidiModule::getInstance()
{
    // The new module shares the playback context but starts from default settings; this one's
    // probabilities and length are not carried over.
    return std::make_unique<ProbabilityMidiModule> (playbackInfo, StateCallback{});
}
