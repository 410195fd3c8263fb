/*
 * Turns a set of square waves into one pitch offset. Each call of advance moves one square's
 * counter, and the square flips between low and high when the counter reaches its period. The
 * pitch, gate and velocity getters work out their result on each call from the squares that are
 * high at that moment. The block carries settings and running state together, but two methods read
 * them back; reading the settings first keeps the restored state, because a new period can flip a
 * square.
 */
#include "sequencer/SquaresMidiModule.h"
#include "sequencer/ModuleBlock.h"

/*  Data block, little-endian, 264 bytes:

    offset      size  field
    0           4     count (int32, 1..8)                  settings
    4           4     padding
    8 + 32*k    1     square k high, k = 0..7              state
    9 + 32*k    3     padding
    12 + 32*k   4     square k pitch (int32)               settings
    16 + 32*k   4     square k period (int32)              settings
    20 + 32*k   4     square k counter (int32)             state
    24 + 32*k   8     square k gate (double)               settings
    32 + 32*k   8     square k velocity (double)           settings
*/
namespace
{
constexpr size_t countOffset = 0;
constexpr size_t squaresOffset = 8;
constexpr size_t squareBytes = 32;
constexpr size_t highOffset = 0;
constexpr size_t pitchOffset = 4;
constexpr size_t periodOffset = 8;
constexpr size_t counterOffset = 12;
constexpr size_t gateOffset = 16;
constexpr size_t velocityOffset = 24;
static_assert (velocityOffset + 8 == squareBytes);
static_assert (squaresOffset + squareBytes * ModuleData::Squares::numSquares == ModuleData::Squares::blockBytes);

constexpr int defaultPitches[] = {2, 4, 7, 9, 12, -3, -5, -7};
constexpr int defaultPeriods[] = {1, 2, 4, 8, 16, 24, 32, 64};
} // namespace

namespace ModuleData
{
void Squares::step (int k)
{
    auto& square = squares[(size_t) k];
    // Counted in 64 bits, so a restored counter at the top of the int range cannot overflow.
    const auto counter = (juce::int64) square.counter + 1;

    if (counter >= square.period)
    {
        square.high = !square.high;
        // The remainder matters when a restored counter is already past the period: with period 4
        // and counter 9, this step gives 10, which flips the square once and leaves 2. In the
        // ordinary case 3 becomes 4 and leaves 0.
        square.counter = (int) (counter % square.period);
    }
    else
    {
        square.counter = (int) counter;
    }
}

void Squares::setPeriod (int k, int period)
{
    auto& square = squares[(size_t) k];

    // A period below 1 would divide by zero at the next step.
    square.period = juce::jmax (1, period);

    // With counter 5, going from period 16 to 4 flips the square now and restarts at 0; with
    // counter 3 nothing flips here and the next step does it.
    if (square.counter >= square.period)
    {
        square.high = !square.high;
        square.counter = 0;
    }
}
} // namespace ModuleData

SquaresMidiModule::SquaresMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), REGULAR)
{
    // All eight squares get defaults, though count starts at 4, so just the first four are heard:
    // all high, they add up to 2 + 4 + 7 + 9 = 22.
    for (size_t k = 0; k < (size_t) ModuleData::Squares::numSquares; ++k)
    {
        data.squares[k].pitch = defaultPitches[k];
        data.squares[k].period = defaultPeriods[k];
    }

    updateXmlState();
}

double SquaresMidiModule::meanOfHighSquares (double ModuleData::Squares::Square::*field) const
{
    auto sum = 0.0;
    auto high = 0;

    // count is a public field, so it is limited before it serves as an index bound. Gates 1.0 and
    // 0.5 on two high squares give 0.75.
    for (int k = 0; k < juce::jlimit (0, ModuleData::Squares::numSquares, data.count); ++k)
    {
        const auto& square = data.squares[(size_t) k];

        if (square.high)
        {
            sum += square.*field;
            ++high;
        }
    }

    return high > 0 ? sum / high : 1.0;
}

double SquaresMidiModule::getRelativeGateLength()
{
    return meanOfHighSquares (&ModuleData::Squares::Square::gate);
}

double SquaresMidiModule::getRelativeVelocity()
{
    return meanOfHighSquares (&ModuleData::Squares::Square::velocity);
}

juce::MemoryBlock SquaresMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (ModuleData::Squares::blockBytes);
    writer.writeInt32 (countOffset, data.count);

    for (size_t k = 0; k < (size_t) ModuleData::Squares::numSquares; ++k)
    {
        const auto& square = data.squares[k];
        const auto at = squaresOffset + k * squareBytes;
        writer.writeBool (at + highOffset, square.high);
        writer.writeInt32 (at + pitchOffset, square.pitch);
        writer.writeInt32 (at + periodOffset, square.period);
        writer.writeInt32 (at + counterOffset, square.counter);
        writer.writeDouble (at + gateOffset, square.gate);
        writer.writeDouble (at + velocityOffset, square.velocity);
    }

    return writer.getBlock();
}

void SquaresMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    if (block.getSize() != ModuleData::Squares::blockBytes)
        return;

    const ModuleData::BlockReader reader (block);

    for (size_t k = 0; k < (size_t) ModuleData::Squares::numSquares; ++k)
    {
        auto& square = data.squares[k];
        const auto at = squaresOffset + k * squareBytes;
        square.pitch = reader.readInt32 (at + pitchOffset);
        // setPeriod compares the new period with the counter in use now and may flip the square,
        // although high and counter themselves are not read here.
        data.setPeriod ((int) k, reader.readInt32 (at + periodOffset));
        square.gate = reader.readDouble (at + gateOffset);
        square.velocity = reader.readDouble (at + velocityOffset);
    }

    data.count = juce::jlimit (1, ModuleData::Squares::numSquares, reader.readInt32 (countOffset));
}

void SquaresMidiModule::deserializeAndUpdateState (const juce::MemoryBlock& block)
{
    if (block.getSize() != ModuleData::Squares::blockBytes)
        return;

    const ModuleData::BlockReader reader (block);

    for (size_t k = 0; k < (size_t) ModuleData::Squares::numSquares; ++k)
    {
        auto& square = data.squares[k];
        const auto at = squaresOffset + k * squareBytes;
        square.high = reader.readBool (at + highOffset);

        // A negative count would need billions of steps to reach the next toggle.
        square.counter = juce::jmax (0, reader.readInt32 (at + counterOffset));
    }
}

juce::Array<MidiModule::Destination> SquaresMidiModule::getParameterDestinations (bool full)
{
    juce::Array<Destination> destinations;
    addSharedDestinations (destinations, full, false);

    for (int k = 0; k < ModuleData::Squares::numSquares; ++k)
    {
        destinations.add ({3 + 2 * k, "Step " + juce::String (k + 1) + " pitch"});
        destinations.add ({4 + 2 * k, "Step " + juce::String (k + 1) + " steps"});
    }

    return destinations;
}

void SquaresMidiModule::applyParameterChange (int destination, float value, DestinationProduct)
{
    if (destination >= 3 && destination < 3 + 2 * ModuleData::Squares::numSquares)
    {
        // Odd destinations are pitches and even ones periods, two to a square: 7 gives k = 2 and
        // its pitch, 8 the same square's period. A value of 0.5 sets pitch 24 * 0.5 - 12 = 0, and
        // values from 0 to 1 span periods 1 to 64.
        const auto k = (destination - 3) / 2;

        if ((destination - 3) % 2 == 0)
            data.squares[(size_t) k].pitch = roundParameter (24.0f * value) - 12;
        else
            data.setPeriod (k, roundParameter (63.0f * value) + 1);

        settingsChanged = true;
        return;
    }

    applySharedParameterChange (destination, value, false);
}

double SquaresMidiModule::getPitchInternal (int)
{
    auto sum = 0.0;

    for (int k = 0; k < juce::jlimit (0, ModuleData::Squares::numSquares, data.count); ++k)
        if (data.squares[(size_t) k].high)
            sum += data.squares[(size_t) k].pitch;

    return sum;
}

void SquaresMidiModule::advance (int index)
{
    // Squares at or above count can step as well, so one brought in later joins in the phase it
    // has reached.
    if (juce::isPositiveAndBelow (index, ModuleData::Squares::numSquares))
        data.step (index);
}

void SquaresMidiModule::resetSequence()
{
    // Every square starts low, so its first rise comes after a full period: at the first step for
    // period 1, at the eighth for period 8.
    for (auto& square : data.squares)
    {
        square.high = false;
        square.counter = 0;
    }
}

std::unique_ptr<MidiModule> SquaresMidiModule::getInstance()
{
    return std::make_unique<SquaresMidiModule> (playbackInfo, StateCallback{});
}
