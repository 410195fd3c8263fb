/*
 * Moves each lane along the scale degrees in random steps and gives its position out as a pitch in
 * semitones. advance makes the move through Brownian::step, and getPitchInternal converts the
 * degree that step left, so asking for the pitch moves nothing. Settings and state travel in one
 * block but are loaded by separate calls, which lets getInstance copy the settings without the
 * position of the walk. Parameter changes go straight into the settings that the next step reads.
 */
#include "sequencer/BrownianMidiModule.h"
#include "sequencer/ModuleBlock.h"
#include "sequencer/VantorCommon.h"

/*  Data block, little-endian, 168 bytes:

    offset  size  field
    0       8     upThreshold (double)                      settings
    8       4     stepUp (int32)                            settings
    12      4     stepDown (int32)                          settings
    16      28    values, lanes 0..6 (int32 each)           state
    44      4     rangeTop (int32)                          settings
    48      4     rangeBottom (int32)                       settings
    52      40    history, 10 int32, oldest first           state
    92      4     historyCount (int32)                      state
    96      4     edgeMode (int32)                          settings
    100     7     bouncing, lanes 0..6 (one byte each)      state
    107     5     padding
    112     56    degreeToSemitone, 7 doubles (constant; written, never read back)
*/
namespace
{
constexpr size_t upThresholdOffset = 0;
constexpr size_t stepUpOffset = 8;
constexpr size_t stepDownOffset = 12;
constexpr size_t valuesOffset = 16;
constexpr size_t rangeTopOffset = 44;
constexpr size_t rangeBottomOffset = 48;
constexpr size_t historyOffset = 52;
constexpr size_t historyCountOffset = 92;
constexpr size_t edgeModeOffset = 96;
constexpr size_t bouncingOffset = 100;
constexpr size_t degreeToSemitoneOffset = 112;
// These checks tie the offsets to the array sizes: seven values from 16 end at 44, and ten history
// entries from 52 end at 92. A change to numLanes or historyLength stops the build until the
// layout is moved to fit.
static_assert (valuesOffset + 4 * MidiModule::numLanes == rangeTopOffset);
static_assert (historyOffset + 4 * ModuleData::Brownian::historyLength == historyCountOffset);
static_assert (degreeToSemitoneOffset + 8 * 7 == ModuleData::Brownian::blockBytes);
} // namespace

namespace ModuleData
{
void Brownian::step (int lane, juce::Random& random)
{
    auto& value = values[(size_t) lane];
    auto& laneBouncing = bouncing[(size_t) lane];
    const auto degree = (juce::int64) value;
    // Taken before the move, because the edge mode applies only to a lane that already stands on
    // or beyond a limit. A lane further in is clamped onto the limit first: with top 7, a step of
    // 4 from 5 stops at 7.
    const auto atEdge = degree <= rangeBottom || degree >= rangeTop;
    juce::int64 next;

    // Wide arithmetic: step sizes and degrees come from blocks unchecked.
    if (!laneBouncing)
    {
        // nextDouble stays below 1, so a threshold of 0.65 sends about 35 draws in 100 up, and a
        // threshold of 1.0 sends none.
        next = random.nextDouble() > upThreshold ? degree + stepUp : degree - stepDown;
    }
    else if (degree <= 0)
    {
        // A bouncing lane makes no draw but heads for degree 0, and the flag drops once it reaches
        // or crosses it. From -3 with stepUp 4 it lands on 1 and is free again.
        next = degree + stepUp;
        laneBouncing = next < 0;
    }
    else
    {
        next = degree - stepDown;
        laneBouncing = next > 0;
    }

    const auto outside = next < rangeBottom || next > rangeTop;

    if (atEdge)
    {
        if (outside)
        {
            // Edge modes other than 0 and 1 match neither branch, and next then stays outside the
            // range.
            if (edgeMode == 1)
            {
                // Counts from the limit, not from the lane's degree: with top 7 and stepDown 1 the
                // lane goes to 6 and, now bouncing, walks on down to 0.
                next = next < rangeBottom ? (juce::int64) rangeBottom + stepUp : (juce::int64) rangeTop - stepDown;
                laneBouncing = true;
            }
            else if (edgeMode == 0)
            {
                next = 0;
            }
        }
    }
    else
    {
        next = juce::jmax<juce::int64> (rangeBottom, juce::jmin<juce::int64> (rangeTop, next));
    }

    value = VantorCommon::saturateToInt (next);

    if (lane == 0)
        pushHistory (value);
}

void Brownian::pushHistory (int degree)
{
    // Rotating brings the oldest entry to the back, where the new degree overwrites it.
    std::rotate (history.begin(), history.begin() + 1, history.end());
    history.back() = degree;

    // Counts pushes, not entries held, so it runs on past historyLength and stops at the largest
    // int instead of overflowing.
    if (historyCount < std::numeric_limits<int>::max())
        ++historyCount;
}

double Brownian::semitonesOfDegree (int degree)
{
    // Flooring keeps the table index in 0..6 for negative degrees too: degree -1 is octave -1,
    // entry 6, so -12 + 10.5 = -1.5. Degree 9 gives 12 + 3.5 = 15.5.
    return 12.0 * (double) VantorCommon::floorDivide (degree, 7) + degreeToSemitone[(size_t) VantorCommon::floorModulo (degree, 7)];
}
} // namespace ModuleData

BrownianMidiModule::BrownianMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), REGULAR)
{
    updateXmlState();
}

juce::MemoryBlock BrownianMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (ModuleData::Brownian::blockBytes);
    writer.writeDouble (upThresholdOffset, data.upThreshold);
    writer.writeInt32 (stepUpOffset, data.stepUp);
    writer.writeInt32 (stepDownOffset, data.stepDown);
    writer.writeInt32 (rangeTopOffset, data.rangeTop);
    writer.writeInt32 (rangeBottomOffset, data.rangeBottom);
    writer.writeInt32 (historyCountOffset, data.historyCount);
    writer.writeInt32 (edgeModeOffset, data.edgeMode);

    for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
    {
        writer.writeInt32 (valuesOffset + 4 * lane, data.values[lane]);
        writer.writeBool (bouncingOffset + lane, data.bouncing[lane]);
    }

    for (size_t k = 0; k < (size_t) ModuleData::Brownian::historyLength; ++k)
        writer.writeInt32 (historyOffset + 4 * k, data.history[k]);

    for (size_t k = 0; k < data.degreeToSemitone.size(); ++k)
        writer.writeDouble (degreeToSemitoneOffset + 8 * k, data.degreeToSemitone[k]);

    return writer.getBlock();
}

void BrownianMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    // A block of any other size is refused before the first assignment, so the old settings stay
    // whole.
    if (block.getSize() != ModuleData::Brownian::blockBytes)
        return;

    const ModuleData::BlockReader reader (block);
    data.upThreshold = reader.readDouble (upThresholdOffset);
    data.stepUp = reader.readInt32 (stepUpOffset);
    data.stepDown = reader.readInt32 (stepDownOffset);
    data.rangeTop = reader.readInt32 (rangeTopOffset);
    data.rangeBottom = reader.readInt32 (rangeBottomOffset);
    data.edgeMode = reader.readInt32 (edgeModeOffset);
}

void BrownianMidiModule::deserializeAndUpdateState (const juce::MemoryBlock& block)
{
    if (block.getSize() != ModuleData::Brownian::blockBytes)
        return;

    const ModuleData::BlockReader reader (block);

    for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
    {
        data.values[lane] = reader.readInt32 (valuesOffset + 4 * lane);
        data.bouncing[lane] = reader.readBool (bouncingOffset + lane);
    }

    for (size_t k = 0; k < (size_t) ModuleData::Brownian::historyLength; ++k)
        data.history[k] = reader.readInt32 (historyOffset + 4 * k);

    data.historyCount = reader.readInt32 (historyCountOffset);
}

juce::Array<MidiModule::Destination> BrownianMidiModule::getParameterDestinations (bool full)
{
    juce::Array<Destination> destinations;
    addSharedDestinations (destinations, full, false);
    // These numbers are the case labels in applyParameterChange, so both must change together.
    destinations.add ({3, "Probability"});
    destinations.add ({4, "Step up"});
    destinations.add ({5, "Step down"});
    destinations.add ({6, "Range top"});
    destinations.add ({7, "Range bottom"});
    return destinations;
}

void BrownianMidiModule::applyParameterChange (int destination, float value, DestinationProduct product)
{
    const auto narrow = product != anyProduct;

    switch (destination)
    {
        case 3:
            // A higher value makes upward moves rarer, since a draw has to exceed it.
            data.upThreshold = juce::jlimit (0.0, 1.0, (double) value);
            break;

        case 4:
            // Maps 0..1 onto 1..7, so a step is never zero: 0.5 gives 3 + 1 = 4.
            data.stepUp = juce::jlimit (0, 6, roundParameter (6.0f * value)) + 1;
            break;

        case 5:
            data.stepDown = juce::jlimit (0, 6, roundParameter (6.0f * value)) + 1;
            break;

        case 6:
        {
            const auto top = narrow ? roundParameter (7.0f * value) : roundParameter (15.0f * value);

            // A top below the current bottom is dropped and the old limit stays. With the floor at
            // 0, and the mirrored rule for the bottom, changes made here keep degree 0 inside the
            // range, where both edge modes lead the lane.
            if (top >= data.rangeBottom)
                data.rangeTop = juce::jmax (top, 0);
            break;
        }

        case 7:
        {
            // Mirrors the top: 1.0 gives 0, and 0.0 gives -7 or -15.
            const auto bottom = narrow ? -roundParameter (7.0f * (1.0f - value)) : -roundParameter (15.0f * (1.0f - value));

            if (bottom <= data.rangeTop)
                data.rangeBottom = juce::jmin (bottom, 0);
            break;
        }

        default:
            // Returns early, so settingsChanged is set here only for destinations 3 to 7.
            applySharedParameterChange (destination, value, false);
            return;
    }

    settingsChanged = true;
}

double BrownianMidiModule::getPitchInternal (int lane)
{
    // The value is already in semitones; the base must not read it as degrees again.
    if (moduleType == MODIFY)
        modifyMode = SEMITONE_OFFSETS;

    if (!juce::isPositiveAndBelow (lane, numLanes))
        return 0.0;

    return ModuleData::Brownian::semitonesOfDegree (data.values[(size_t) lane]);
}

void BrownianMidiModule::advance (int lane)
{
    // step indexes its arrays without a check, so the lane has to be tested here.
    if (juce::isPositiveAndBelow (lane, numLanes))
        data.step (lane, VantorCommon::getThreadRandom());
}

void BrownianMidiModule::resetSequence()
{
    data.values.fill (0);
    data.history.back() = 0;

    if (data.historyCount < std::numeric_limits<int>::max())
        ++data.historyCount;
}

std::unique_ptr<MidiModule> BrownianMidiModule::getInstance()
{
    auto copy = std::make_unique<BrownianMidiModule> (playbackInfo, StateCallback{});
    // The block holds the state as well, but only the settings are read from it, so the copy
    // starts at degree 0 with an empty history.
    copy->deserializeAndUpdateSettings (serializeData());
    return copy;
}
