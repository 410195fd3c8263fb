/*
 * Draws a pitch for each lane from eight weighted entries and remembers which entry each lane
 * drew. advance makes the draw and stores the index in currentEntries; the pitch, gate and
 * velocity getters look that index up through getLaneEntry, so a lane stays on its entry until the
 * next draw or state load. Parameter changes to a weight go through updatePitchProbability, which
 * rescales the other weights. Settings and state share one block but are loaded by separate calls,
 * so either can be restored without touching the other.
 */
#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/ModuleBlock.h"
#include "sequencer/VantorCommon.h"

/*  Data block, little-endian, 352 bytes:

    offset      size  field
    40*k        4     entry k pitch (int32), k = 0..7      settings
    40*k + 4    4     padding
    40*k + 8    8     entry k probability (double)         settings
    40*k + 16   1     entry k enabled                      settings
    40*k + 17   7     padding
    40*k + 24   8     entry k gate (double)                settings
    40*k + 32   8     entry k velocity (double)            settings
    320         28    currentEntries, lanes 0..6 (int32)   state
    348         4     padding
*/
namespace
{
constexpr size_t entryBytes = 40;
constexpr size_t pitchOffset = 0;
constexpr size_t probabilityOffset = 8;
constexpr size_t enabledOffset = 16;
constexpr size_t gateOffset = 24;
constexpr size_t velocityOffset = 32;
constexpr size_t currentEntriesOffset = entryBytes * ModuleData::Randomizer::numEntries;
static_assert (velocityOffset + 8 == entryBytes);
static_assert (currentEntriesOffset + 4 * MidiModule::numLanes + 4 == ModuleData::Randomizer::blockBytes);

// Tolerances of an approximate comparison: absolute, the smallest normal double; relative, epsilon.
bool approximatelyEqual (double a, double b)
{
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min() || difference <= std::numeric_limits<double>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}
} // namespace

namespace ModuleData
{
void Randomizer::updatePitchProbability (int entry, double probability)
{
    // The range test is negated so that a NaN probability is refused too; comparisons with NaN are
    // false.
    if (!juce::isPositiveAndBelow (entry, numEntries) || !(probability >= 0.0 && probability <= 1.0))
        return;

    const auto old = entries[(size_t) entry].probability;

    if (approximatelyEqual (probability, old))
        return;

    // With this entry at 1 and the sum at 1 the others are 0, and no factor could raise them to
    // fill what a lower value leaves over. Raising another entry is the way to lower this one.
    if (approximatelyEqual (old, 1.0) && probability < old)
        return;

    // The others shared 1 - old and must now share 1 - probability. In the constructor entry 0
    // stands at 1 when entry 1 goes from 0 to 0.5: the factor is 0.5, entry 0 drops to 0.5 and the
    // sum is 1 again. The first case avoids a zero divisor.
    const auto factor = approximatelyEqual (1.0 - old, 0.0) ? 0.0 : (1.0 - probability) / (1.0 - old);

    for (int k = 0; k < numEntries; ++k)
        entries[(size_t) k].probability = (k == entry) ? probability : entries[(size_t) k].probability * factor;
}

// Walks the running sum of the weights until it passes u. With weights 0.5 and 0.5, u = 0.3 picks
// entry 0 and u = 0.7 picks entry 1. The strict comparison keeps an entry of weight 0 from being
// picked, even when u is 0.
int Randomizer::pickEntry (double u) const
{
    auto sum = 0.0;

    for (int k = 0; k < numEntries; ++k)
    {
        sum += entries[(size_t) k].probability;

        if (u < sum)
            return k;
    }

    return -1;
}
} // namespace ModuleData

RandomizerMidiModule::RandomizerMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), REGULAR)
{
    data.entries[0].enabled = true;
    data.entries[1].pitch = 12;
    data.updatePitchProbability (0, 1.0);
    data.updatePitchProbability (1, 0.5);
    updateXmlState();
}

// Null for a lane or a stored index out of range; the getters then answer 0.
const ModuleData::Randomizer::Entry* RandomizerMidiModule::getLaneEntry (int lane) const
{
    if (!juce::isPositiveAndBelow (lane, numLanes))
        return nullptr;

    const auto index = data.currentEntries[(size_t) lane];
    return juce::isPositiveAndBelow (index, ModuleData::Randomizer::numEntries) ? &data.entries[(size_t) index] : nullptr;
}

// Gate and velocity are asked for without a lane, so they follow the draw of lane 0, whatever the
// other lanes have drawn.
double RandomizerMidiModule::getRelativeGateLength()
{
    const auto* entry = getLaneEntry (0);
    return entry != nullptr ? entry->gate : 0.0;
}

double RandomizerMidiModule::getRelativeVelocity()
{
    const auto* entry = getLaneEntry (0);
    return entry != nullptr ? entry->velocity : 0.0;
}

void RandomizerMidiModule::setStageEnabled (int stage, bool enabled)
{
    if (juce::isPositiveAndBelow (stage, ModuleData::Randomizer::numEntries))
        data.entries[(size_t) stage].enabled = enabled;
}

juce::MemoryBlock RandomizerMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (ModuleData::Randomizer::blockBytes);

    for (size_t k = 0; k < (size_t) ModuleData::Randomizer::numEntries; ++k)
    {
        const auto& entry = data.entries[k];
        const auto at = k * entryBytes;
        writer.writeInt32 (at + pitchOffset, entry.pitch);
        writer.writeDouble (at + probabilityOffset, entry.probability);
        writer.writeBool (at + enabledOffset, entry.enabled);
        writer.writeDouble (at + gateOffset, entry.gate);
        writer.writeDouble (at + velocityOffset, entry.velocity);
    }

    for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        writer.writeInt32 (currentEntriesOffset + 4 * lane, data.currentEntries[lane]);

    return writer.getBlock();
}

void RandomizerMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    if (block.getSize() != ModuleData::Randomizer::blockBytes)
        return;

    const ModuleData::BlockReader reader (block);

    for (size_t k = 0; k < (size_t) ModuleData::Randomizer::numEntries; ++k)
    {
        auto& entry = data.entries[k];
        const auto at = k * entryBytes;
        entry.pitch = reader.readInt32 (at + pitchOffset);
        // Stored weights are taken as they stand: going through updatePitchProbability would
        // rescale the entries already read.
        entry.probability = reader.readDouble (at + probabilityOffset);
        entry.enabled = reader.readBool (at + enabledOffset);
        entry.gate = reader.readDouble (at + gateOffset);
        entry.velocity = reader.readDouble (at + velocityOffset);
    }
}

void RandomizerMidiModule::deserializeAndUpdateState (const juce::MemoryBlock& block)
{
    if (block.getSize() != ModuleData::Randomizer::blockBytes)
        return;

    const ModuleData::BlockReader reader (block);

    // An index outside the entries would name no pitch: such a lane stands on entry 0.
    for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
    {
        const auto index = reader.readInt32 (currentEntriesOffset + 4 * lane);
        data.currentEntries[lane] = juce::isPositiveAndBelow (index, ModuleData::Randomizer::numEntries) ? index : 0;
    }
}

juce::Array<MidiModule::Destination> RandomizerMidiModule::getParameterDestinations (bool full)
{
    juce::Array<Destination> destinations;
    addSharedDestinations (destinations, full, false);

    for (int k = 0; k < ModuleData::Randomizer::numEntries; ++k)
    {
        destinations.add ({3 + 2 * k, "Step " + juce::String (k + 1) + " pitch"});
        destinations.add ({4 + 2 * k, "Step " + juce::String (k + 1) + " probability"});
    }

    return destinations;
}

void RandomizerMidiModule::applyParameterChange (int destination, float value, DestinationProduct product)
{
    if (destination >= 3 && destination < 3 + 2 * ModuleData::Randomizer::numEntries)
    {
        // Odd numbers are pitches, even ones probabilities. Destination 8 gives entry 2 with
        // remainder 1, the probability listed as step 3.
        const auto entry = (destination - 3) / 2;

        if ((destination - 3) % 2 == 0)
            data.entries[(size_t) entry].pitch = pitchFromParameter (value, product);
        else
            data.updatePitchProbability (entry, value);

        settingsChanged = true;
        return;
    }

    applySharedParameterChange (destination, value, false);
}

double RandomizerMidiModule::getPitchInternal (int lane)
{
    const auto* entry = getLaneEntry (lane);
    return entry != nullptr ? entry->pitch : 0.0;
}

void RandomizerMidiModule::advance (int lane)
{
    if (!juce::isPositiveAndBelow (lane, numLanes))
        return;

    const auto picked = data.pickEntry (VantorCommon::getThreadRandom().nextDouble());

    // A draw beyond the sum of the weights leaves the lane on the entry it had.
    if (picked >= 0)
        data.currentEntries[(size_t) lane] = picked;
}

// The new module starts from the constructor's entries, not from this one's data, and has an empty
// callback.
std::unique_ptr<MidiModule> RandomizerMidiModule::getInstance()
{
    return std::make_unique<RandomizerMidiModule> (playbackInfo, StateCallback{});
}
