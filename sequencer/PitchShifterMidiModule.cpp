/*
 * Keeps one whole semitone offset per lane and hands it back unchanged whenever a lane's pitch is
 * asked for. Offsets arrive either as a complete data block or one at a time as parameter changes,
 * and both paths write the same array that the pitch lookup and the serializer read.
 */
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/ModuleBlock.h"

/*  Data block, little-endian, 28 bytes:

    offset  size  field
    0       28    pitches, lanes 0..6 (int32 each)
*/
namespace
{
constexpr size_t pitchesOffset = 0;
// Four bytes for each of seven lanes make 28, so changing the lane count stops the build until the
// block size is changed too.
static_assert (pitchesOffset + 4 * MidiModule::numLanes == ModuleData::PitchShifter::blockBytes);
} // namespace

PitchShifterMidiModule::PitchShifterMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), STATIC)
{
    updateXmlState();
}

juce::MemoryBlock PitchShifterMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (ModuleData::PitchShifter::blockBytes);

    for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        writer.writeInt32 (pitchesOffset + 4 * lane, data.pitches[lane]);

    return writer.getBlock();
}

void PitchShifterMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    // A block of another size is ignored as a whole, so the offsets are never partly overwritten.
    if (block.getSize() != ModuleData::PitchShifter::blockBytes)
        return;

    ModuleData::BlockReader reader (block);

    for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        data.pitches[lane] = reader.readInt32 (pitchesOffset + 4 * lane);
}

juce::Array<MidiModule::Destination> PitchShifterMidiModule::getParameterDestinations (bool)
{
    juce::Array<Destination> destinations;

    // Destination numbers are lane indices and only the label counts from one: destination 0 is
    // shown as "Pitch 1".
    for (int lane = 0; lane < numLanes; ++lane)
        destinations.add ({lane, "Pitch " + juce::String (lane + 1)});

    return destinations;
}

void PitchShifterMidiModule::applyParameterChange (int destination, float value, DestinationProduct product)
{
    if (destination < 0 || destination >= numLanes)
        return;

    data.pitches[(size_t) destination] = pitchFromParameter (value, product);
    settingsChanged = true;
}

double PitchShifterMidiModule::getPitchInternal (int lane)
{
    if (lane < 0 || lane >= numLanes)
        return 0.0;

    return data.pitches[(size_t) lane];
}

std::unique_ptr<MidiModule> PitchShifterMidiModule::getInstance()
{
    return std::make_unique<PitchShifterMidiModule> (playbackInfo, StateCallback{});
}
