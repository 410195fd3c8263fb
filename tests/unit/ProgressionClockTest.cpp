/*
 * Checks how a module turns samples into steps, and how the value of a lane becomes a pitch. The
 * clock tests set tempo, sample rate and step length, then work in blocks:
 * getUpcomingRegularProgressionEvents lists the step offsets within a block, and increment moves
 * the clock over it and advances the lanes. The module carries its sample position, step count and
 * lane positions from block to block; restartClock puts the lanes back on step 0 and arms the
 * first trigger. The pitch tests use a small module with one fixed value, so that getPitch and
 * transposePitch are tested apart from any sequence.
 */
#include <gtest/gtest.h>

#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "support/AllocationCounter.h"

namespace
{
/** A step sequencer whose lanes count their steps: stage k holds the value k. */
struct ClockTest : ::testing::Test
{
    void SetUp() override
    {
        // At 120 bpm and 48 kHz the default step, a quarter note, lasts 24000 samples. The tests
        // below count on that number.
        info.bpm = 120.0;
        info.sampleRate = 48000.0;
        module.data.setLength (16);

        for (int k = 0; k < 16; ++k)
            module.data.stages[(size_t) k].value = k;

        module.playState = MidiModule::PLAYING;
    }

    int lanePosition (int lane) const { return module.data.positions[(size_t) lane]; }

    PlaybackInfo info;
    StepSequencerMidiModule module{info, {}};
};

// Hands the list on by reference, so the allocation tests measure the module and not a copy. A
// later call may change what an earlier reference shows.
const std::vector<int>& offsetsOf (MidiModule& module, int numSamples)
{
    return module.getUpcomingRegularProgressionEvents (numSamples);
}
} // namespace

TEST_F (ClockTest, StepLengthFollowsTempoRateAndDivision)
{
    struct Case
    {
        double bpm, sampleRate;
        bool synced;
        int divisionIndex;
        double seconds, expectedLength;
    };

    // Synced lengths are sampleRate * 60 / bpm times the beats of the division: index 9 is one
    // beat, 6 half a beat and 2 a sixth of a beat, about 3428.57 samples in the fifth case.
    // Unsynced lengths are seconds * sampleRate, whatever the tempo: 0.25 * 44100 = 11025.
    const Case cases[] = {
        {120.0, 48000.0, true, 9, 0.5, 24000.0},
        {120.0, 44100.0, true, 9, 0.5, 22050.0},
        {120.0, 96000.0, true, 9, 0.5, 48000.0},
        {60.0, 48000.0, true, 6, 0.5, 24000.0},
        {140.0, 48000.0, true, 2, 0.5, 48000.0 * 4.0 * 60.0 / 140.0 / 24.0},
        {120.0, 44100.0, false, 9, 0.25, 11025.0},
        {200.0, 48000.0, false, 9, 2.0, 96000.0},
    };

    for (const auto& c : cases)
    {
        info.bpm = c.bpm;
        info.sampleRate = c.sampleRate;
        module.progression.synced = c.synced;
        module.progression.divisionIndex = c.divisionIndex;
        module.progression.seconds = c.seconds;
        EXPECT_DOUBLE_EQ (module.getStageDuration(), c.expectedLength) << c.bpm << " bpm at " << c.sampleRate;

        // The clock takes its step exactly one length in.
        module.restartClock();
        // increment also reports a step the clock already stands on. Clearing onStep leaves the
        // result to the step that is crossed.
        module.onStep = false;
        // Step lengths can be fractional. At 3428.57 samples the step is not yet due after 3428
        // and is taken with sample 3429, hence the rounding up.
        const auto length = (int) std::ceil (c.expectedLength);
        EXPECT_FALSE (module.increment (length - 1, false) && lanePosition (0) != 0);
        EXPECT_EQ (lanePosition (0), 0);
        EXPECT_TRUE (module.increment (1, false));
        EXPECT_EQ (lanePosition (0), 1);
    }
}

TEST_F (ClockTest, StepJustInsideABlock)
{
    // The clock stands 200 samples before its next step. The offset 0 is the step it is on, 200
    // the one to come.
    module.samplePosition = 24000.0 - 200.0;
    EXPECT_EQ (offsetsOf (module, 512), (std::vector<int>{0, 200}));

    EXPECT_TRUE (module.increment (512, false));
    EXPECT_EQ (module.stepCount, 1u);
    // The position runs on across a step instead of starting again: 23800 + 512 = 24312.
    EXPECT_EQ (module.samplePosition, 24312.0);

    // The regular clock moves all seven lanes together.
    for (int lane = 0; lane < 7; ++lane)
        EXPECT_EQ (lanePosition (lane), 1);

    EXPECT_EQ (module.getPitch (3), 1);
}

TEST_F (ClockTest, SeveralStepsInOneBlock)
{
    module.progression.synced = false;
    module.progression.seconds = 100.0 / 48000.0;

    // Steps of 100 samples give six offsets, but the one at 0 is the step already reached, so
    // increment counts five.
    EXPECT_EQ (offsetsOf (module, 512), (std::vector<int>{0, 100, 200, 300, 400, 500}));
    module.increment (512, false);
    EXPECT_EQ (module.stepCount, 5u);
    EXPECT_EQ (lanePosition (6), 5);
}

TEST_F (ClockTest, ClockThatDoesNotMove)
{
    const auto before = module.samplePosition;
    module.firstTriggerPending = true;
    // An empty block still reports the step the clock stands on, but must not use up the pending
    // first trigger.
    EXPECT_TRUE (module.increment (0, false));
    EXPECT_TRUE (module.firstTriggerPending);

    module.maxSteps = 4;
    module.stepCount = 4;
    // Once stepCount has reached maxSteps, increment returns false and leaves the position alone.
    EXPECT_FALSE (module.increment (512, false));
    EXPECT_EQ (module.samplePosition, before);
    module.maxSteps = -1;

    module.playState = MidiModule::PAUSE_REQUESTED;
    EXPECT_TRUE (offsetsOf (module, 512).empty());
    // While a pause is requested, no offsets are listed and the clock holds its position, unless
    // the second argument is true: then it moves on by the whole block.
    EXPECT_FALSE (module.increment (512, false));
    EXPECT_EQ (module.samplePosition, before);
    module.increment (512, true);
    EXPECT_EQ (module.samplePosition, before + 512);

    // Other styles never move the REGULAR clock.
    module.playState = MidiModule::PLAYING;
    module.progression.style = OUTPUT_TRIGGERED;
    EXPECT_FALSE (module.increment (512, false));
    EXPECT_TRUE (offsetsOf (module, 512).empty());
}

TEST_F (ClockTest, TempoOfZeroOrZeroSecondsStopsTheClock)
{
    info.bpm = 0.0;
    module.samplePosition = 10.0;
    // Ten seconds pass without a step, as a tempo of 0 gives no usable step length. The result is
    // still true for the step the clock stands on.
    EXPECT_TRUE (module.increment (48000 * 10, false));
    EXPECT_EQ (module.stepCount, 0u);

    info.bpm = 120.0;
    module.progression.synced = false;
    module.progression.seconds = 0.0;
    module.increment (512, false);
    EXPECT_EQ (module.stepCount, 0u);
    // The step already reached is the only one left to list, and the block must not fill up with
    // steps of length zero.
    EXPECT_EQ (offsetsOf (module, 512), (std::vector<int>{0}));
}

TEST_F (ClockTest, VeryShortStepsAreBoundedPerBlock)
{
    // A step of a nanosecond would otherwise mean millions of steps in one block.
    module.progression.synced = false;
    module.progression.seconds = 1.0e-9;

    const auto& offsets = offsetsOf (module, 4096);
    // Steps are held to at least 48 samples, a millisecond at 48 kHz. A block of 4096 has room for
    // 85 of them; the extra 2 allow for the offset at 0 and for rounding.
    EXPECT_LE (offsets.size(), 4096u / 48u + 2u);
    EXPECT_TRUE (std::is_sorted (offsets.begin(), offsets.end()));

    module.increment (4096, false);
    EXPECT_LE (module.stepCount, 4096u / 48u + 1u);
    EXPECT_GT (module.stepCount, 0u);

    // Absurd tempi are bounded the same way.
    module.restartClock();
    module.progression.synced = true;
    info.bpm = 1.0e12;
    module.increment (48000, false);
    // 48000 / 48 = 1000 steps, with one to spare.
    EXPECT_LE (module.stepCount, 1001u);

    // A huge block never grows the offsets list on the audio thread.
    ScopedAllocationCounter allocations;
    // With 48 samples per step this block would hold about 349500 offsets, so the list has to be
    // cut off within the storage it already has.
    offsetsOf (module, 1 << 24);
    EXPECT_EQ (allocations.getCount(), 0);
}

TEST_F (ClockTest, SampleRateShapesSyncedSteps)
{
    // A quarter note at 120 bpm is 0.5 s whatever the rate: 22050 samples at 44.1 kHz.
    info.sampleRate = 44100.0;
    module.onStep = false;
    module.increment (22049, false);
    EXPECT_EQ (module.stepCount, 0u);
    module.increment (1, false);
    EXPECT_EQ (module.stepCount, 1u);
}

TEST_F (ClockTest, ClockAndPitchDoNotAllocate)
{
    module.progression.synced = false;
    // Steps of 48 samples put ten or eleven steps in each block of 512, so the loop measures
    // blocks in which the lanes really move.
    module.progression.seconds = 0.001;

    // Starts after the setup, so that only the calls in the loop are counted. Frees are checked
    // too, as they can block the audio thread just like allocations.
    ScopedAllocationCounter allocations;

    for (int block = 0; block < 100; ++block)
    {
        offsetsOf (module, 512);
        module.increment (512, false);

        for (int lane = 0; lane < 7; ++lane)
            module.getPitch (lane);
    }

    EXPECT_EQ (allocations.getCount(), 0);
    EXPECT_EQ (allocations.getFreeCount(), 0);
}

TEST_F (ClockTest, MidiTriggersFollowChannelFilters)
{
    module.progression.style = MIDI_TRIGGERED;
    // One filter per lane: 0 accepts every channel, another number that channel alone. A note on
    // channel 2 therefore moves lanes 0, 1, 2, 4 and 5, and the returned flags name the lanes that
    // were triggered.
    module.progression.channelFilters = {0, 2, 2, 3, 0, 0, 16};
    // With the first trigger still pending, the note below would play the current step without
    // moving the lanes.
    module.firstTriggerPending = false;
    module.playState = MidiModule::STOPPED; // MIDI triggers do not depend on the play state

    using Flags = MidiModule::LaneFlags;
    EXPECT_EQ (module.applyMidiMessage (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100)), (Flags{true, true, true, false, true, true, false}));
    EXPECT_EQ (lanePosition (0), 1);
    EXPECT_EQ (lanePosition (3), 0);

    EXPECT_EQ (module.applyMidiMessage (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 100)), (Flags{true, false, false, false, true, true, true}));
    EXPECT_EQ (lanePosition (0), 2);
    EXPECT_EQ (lanePosition (6), 1);

    // A note-on with velocity 0 counts as a note-off in MIDI, so it must not trigger either.
    for (const auto& ignored : {juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), juce::MidiMessage::noteOff (1, 60),
                                juce::MidiMessage::controllerEvent (1, 7, 100)})
        EXPECT_EQ (module.applyMidiMessage (ignored), Flags{});

    EXPECT_EQ (lanePosition (0), 2);

    // The first trigger after a restart plays the current step without moving it.
    module.restartClock();
    EXPECT_EQ (module.applyMidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100))[0], true);
    EXPECT_EQ (lanePosition (0), 0);
    module.applyMidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    EXPECT_EQ (lanePosition (0), 1);
}

namespace
{
/** The smallest module: every lane holds one value. */
struct FixedValueModule : MidiModule
{
    explicit FixedValueModule (PlaybackInfo& info)
        : MidiModule (info, {}, STATIC)
    {
        updateXmlState();
    }

    bool isProgressionStylePermitted (ModulatorProgressionStyle) override { return true; }
    juce::MemoryBlock serializeData() override { return {}; }
    void deserializeAndUpdateSettings (const juce::MemoryBlock&) override {}
    void deserializeAndUpdateState (const juce::MemoryBlock&) override {}
    juce::Array<int> getAcceptedModuleTypes() override { return {GENERATE, MODIFY}; }
    // The one override with a real result; getPitch and transposePitch of the base class build on
    // it.
    double getPitchInternal (int) override { return laneValue; }
    void advance (int) override {}
    void resetSequence() override {}
    // The new module starts with a laneValue of 0; the current value is not carried over.
    std::unique_ptr<MidiModule> getInstance() override { return std::make_unique<FixedValueModule> (playbackInfo); }

    double laneValue = 0.0;
};

const juce::Array<int> chromatic{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const juce::Array<int> major{0, 2, 4, 5, 7, 9, 11};
} // namespace

TEST (ModulePitch, AddsRootAndOctaveAndQuantises)
{
    struct Case
    {
        double laneValue;
        int root, octave;
        juce::Array<int> scale;
        int expected;
    };

    // Octave -1 adds nothing, octave 0 adds 24 and octave -2 takes 12 away, so 3.4 becomes 3, 27
    // or -9. The root is added before the pitch is fitted to the scale: 5 + 2 = 7. A value that is
    // not a number gives 0, and huge values, roots or octaves end at 1200 instead of overflowing.
    const Case cases[] = {
        {3.4, 0, -1, chromatic, 3},
        {3.4, 0, 0, chromatic, 27},
        {3.4, 0, -2, chromatic, -9},
        {5.0, 2, -1, {0, 4, 7}, 7},
        {1.0, 0, -1, {0, 4, 7}, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0, -1, chromatic, 0},
        {1.0e30, 0, -1, chromatic, 1200},
        {0.0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), chromatic, 1200},
    };

    for (const auto& c : cases)
    {
        PlaybackInfo info;
        info.rootNote = c.root;
        info.octave = c.octave;
        info.quantizedPitches = c.scale;
        FixedValueModule module (info);
        module.laneValue = c.laneValue;
        EXPECT_EQ (module.getPitch (4), c.expected) << c.laneValue << " root " << c.root << " octave " << c.octave;
    }
}

TEST (ModulePitch, TransposesByScaleDegreesOnlyWhenModifying)
{
    struct Case
    {
        MidiModule::MidiModuleType type;
        MidiModule::ModifyMode mode;
        juce::Array<int> scale;
        double laneValue;
        int note, expected;
    };

    // In degree mode the value counts notes of the scale: 2 from 60 in major goes over 62 to 64,
    // and 7 is a full octave. Fractions are cut off, so 2.9 moves as far as 2. Semitone mode, and
    // a generating module in either mode, add plain semitones: 60 + 2 = 62.
    const Case cases[] = {
        {MidiModule::MODIFY, MidiModule::SCALE_DEGREE_OFFSETS, major, 2.0, 60, 64},
        {MidiModule::MODIFY, MidiModule::SCALE_DEGREE_OFFSETS, major, -1.0, 60, 59},
        {MidiModule::MODIFY, MidiModule::SCALE_DEGREE_OFFSETS, major, 7.0, 60, 72},
        {MidiModule::MODIFY, MidiModule::SCALE_DEGREE_OFFSETS, major, 2.9, 60, 64},
        {MidiModule::MODIFY, MidiModule::SCALE_DEGREE_OFFSETS, chromatic, 1.0, 0, 1},
        {MidiModule::MODIFY, MidiModule::SCALE_DEGREE_OFFSETS, chromatic, 2.0, 0, 3},
        {MidiModule::MODIFY, MidiModule::SEMITONE_OFFSETS, major, 2.0, 60, 62},
        {MidiModule::GENERATE, MidiModule::SCALE_DEGREE_OFFSETS, major, 2.0, 60, 62},
    };

    for (const auto& c : cases)
    {
        PlaybackInfo info;
        info.quantizedPitches = c.scale;
        info.octave = 3; // the interval ignores root and octave
        FixedValueModule module (info);
        module.moduleType = c.type;
        module.modifyMode = c.mode;
        module.laneValue = c.laneValue;
        EXPECT_EQ (module.transposePitch (c.note), c.expected) << c.laneValue;
    }

    PlaybackInfo info;
    FixedValueModule transposing (info);
    transposing.laneValue = 4.0;
    // While transposeActive is set, the lane value is added to transposeRoot: 50 + 4 = 54.
    transposing.transposeActive = true;
    transposing.transposeRoot = 50;
    EXPECT_EQ (transposing.getPitch (6), 54);
}
