/*
 * Exercises the sequencer manager from both of its sides: the link, which installs modules, queues
 * MIDI and sets playback, and the audio engine, which advances time block by block and reads a
 * pitch per lane. An update for slot 0 reaches the first module of the pitch chain, and slots 1 to
 * 4 reach the modulators. The chain exists both as live modules and as a value tree describing
 * them, so many tests compare the two. The last tests pump the message loop for delayed notices
 * and use real threads to show that building a module does not hold up audio.
 */
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/VantorManager.h"
#include "support/AllocationCounter.h"
#include "support/SequencerBlocks.h"
#include "support/WaitUntil.h"

#include <thread>

namespace juce
{
// Declared here so that pumpMessagesUntil() can dispatch one message at a time without entering
// the blocking message loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Manager = PitchSequencerManager;

// The seconds matter only when synced is false; a synced progression takes its length from the
// tempo.
ModulatorProgression progressionWith (int style, bool synced = true, double seconds = 0.5)
{
    ModulatorProgression progression;
    progression.style = style;
    progression.synced = synced;
    progression.seconds = seconds;
    return progression;
}

struct VantorManagerTest : ::testing::Test
{
    // One entry per lane. A regular clock steps all seven together, so most tests expect seven
    // equal values.
    std::vector<int> pitches()
    {
        std::vector<int> result;
        for (int lane = 0; lane < 7; ++lane)
            result.push_back (sequencer().getPitch (lane));
        return result;
    }

    Manager& sequencer() { return vantor.pitchSequencerManager; }
    // Needs a chain that is not empty. The reference goes stale once an update replaces the
    // module, so tests call this again instead of keeping it.
    MidiModule& firstModule() { return *sequencer().getFirstModule(); }

    // Four steps with the pitches 0, 3, 5 and 7, the pattern which the stepping tests below count
    // through.
    void installStepSequencer (int style = REGULAR)
    {
        vantor.applyModulatorUpdate (0, 1, Manager::STEP_SEQUENCER, progressionWith (style),
                                     stepSequencerSettings ({0, 3, 5, 7}, 4));
    }

    VantorManager vantor;
};
} // namespace

TEST_F (VantorManagerTest, InstallsTheFirstModuleFromTheLink)
{
    // Cleared first, so that the flag seen later can only come from the update.
    vantor.sequencerChanged = false;
    installStepSequencer();

    ASSERT_EQ (sequencer().modules.size(), 1);
    const auto& entry = *sequencer().modules[0];
    EXPECT_EQ (entry.type, Manager::STEP_SEQUENCER);
    EXPECT_GE (entry.moduleId, 0);
    EXPECT_LT (entry.moduleId, 10000000);
    EXPECT_TRUE (vantor.sequencerChanged);

    // The tree mirrors the chain: one child per module, holding its id and an array of the type
    // followed by the state text.
    ASSERT_EQ (sequencer().modulesTree.getNumChildren(), 1);
    const auto child = sequencer().modulesTree.getChild (0);
    EXPECT_EQ ((int) child[Manager::moduleIdProperty], entry.moduleId);
    const auto* data = child[Manager::moduleDataProperty].getArray();
    ASSERT_NE (data, nullptr);
    EXPECT_EQ ((int) (*data)[0], Manager::STEP_SEQUENCER);
    EXPECT_TRUE ((*data)[1].toString().contains ("MODULE_PARAM"));

    // The received settings block applies; the module is a stopped GENERATE module.
    EXPECT_EQ (firstModule().getSequenceLength(), 4);
    EXPECT_EQ (firstModule().moduleType, MidiModule::GENERATE);
    EXPECT_EQ (firstModule().playState, MidiModule::STOPPED);
    EXPECT_TRUE (firstModule().keepOriginalNotes);

    // A second update of the same type only reconfigures.
    auto* module = &firstModule();
    vantor.applyModulatorUpdate (0, 1, Manager::STEP_SEQUENCER, progressionWith (MIDI_TRIGGERED), stepSequencerSettings ({9}, 2));
    EXPECT_EQ (&firstModule(), module);
    EXPECT_EQ (firstModule().getSequenceLength(), 2);
    EXPECT_EQ (firstModule().progression.style, MIDI_TRIGGERED);
    // Taking the MIDI-triggered style also switches the gate to last until the note-off.
    EXPECT_EQ (firstModule().gateLengthType, MidiModule::UNTIL_NOTE_OFF);

    // A progression the module does not permit is not taken.
    vantor.applyModulatorUpdate (0, 1, Manager::STEP_SEQUENCER, progressionWith (STATIC), {});
    EXPECT_EQ (firstModule().progression.style, MIDI_TRIGGERED);
}

TEST_F (VantorManagerTest, ReplacingTheFirstModuleKeepsItsSettings)
{
    installStepSequencer();
    const auto moduleId = sequencer().modules[0]->moduleId;

    // Not to be used after the update below, which replaces this module; the expectations compare
    // with literal values instead.
    auto& old = firstModule();
    old.gateRelativeLength = 0.3;
    old.velocity = 0.6;
    old.addingPolyphonic = false;
    old.addingProbability = 0.4;
    old.modifyMode = MidiModule::SEMITONE_OFFSETS;
    old.progression = progressionWith (OUTPUT_TRIGGERED, false, 2.0);

    // The received progression is STATIC, which a randomizer refuses: it keeps the old one.
    vantor.applyModulatorUpdate (0, 1, Manager::RANDOMIZER, progressionWith (STATIC), {});

    ASSERT_EQ (sequencer().modules.size(), 1);
    auto& entry = *sequencer().modules[0];
    EXPECT_EQ (entry.type, Manager::RANDOMIZER);
    // The id belongs to the place in the chain and outlives the module that filled it.
    EXPECT_EQ (entry.moduleId, moduleId);
    auto& replacement = dynamic_cast<RandomizerMidiModule&> (*entry.module);
    EXPECT_EQ (replacement.gateRelativeLength, 0.3);
    EXPECT_EQ (replacement.velocity, 0.6);
    // Set to false above but true here: unlike the other settings, this one is not carried over to
    // the replacement.
    EXPECT_TRUE (replacement.addingPolyphonic);
    EXPECT_EQ (replacement.addingProbability, 0.4);
    EXPECT_EQ (replacement.modifyMode, MidiModule::SEMITONE_OFFSETS);
    EXPECT_TRUE (replacement.progression == progressionWith (OUTPUT_TRIGGERED, false, 2.0));

    const auto* data = sequencer().modulesTree.getChild (0)[Manager::moduleDataProperty].getArray();
    EXPECT_EQ ((int) (*data)[0], Manager::RANDOMIZER);
    // The tree already holds the replacement's state when the update returns, without waiting for
    // a delayed notice.
    EXPECT_EQ ((*data)[1].toString(), replacement.getState());
}

TEST_F (VantorManagerTest, ReplacementBuiltForAChainChangedMeanwhileIsBuiltAgain)
{
    // The link replaces a randomizer with a step sequencer. While the step sequencer is built,
    // a restore replaces the randomizer with another randomizer, of other settings and another
    // id, which the allocator gives the removed one's memory.
    vantor.applyModulatorUpdate (0, 1, Manager::RANDOMIZER, progressionWith (REGULAR), {});
    firstModule().velocity = 0.3;
    // Kept only to compare addresses; the object itself is gone once the chain changes.
    auto* removed = &firstModule();
    // One more than the current id, so it is certain to differ.
    const auto successorId = sequencer().modules[0]->moduleId + 1;

    juce::ValueTree successor (Manager::moduleChildType);

    {
        // A scratch module outside the chain that only supplies the successor's state text. Its
        // fields are set directly, so the XML state is brought up to date before getState() reads
        // it.
        auto settings = sequencer().createModuleForType (Manager::RANDOMIZER, successorId);
        settings->velocity = 0.9;
        settings->progression = progressionWith (OUTPUT_TRIGGERED, false, 2.0);
        settings->updateXmlState();
        successor.setProperty (Manager::moduleIdProperty, successorId, nullptr);
        successor.setProperty (Manager::moduleDataProperty, juce::Array<juce::var>{Manager::RANDOMIZER, settings->getState()}, nullptr);
    }

    auto builds = 0;
    MidiModule* successorModule = nullptr;

    // Called after a module has been built and before it joins the chain, which is the gap in
    // which another change can slip in.
    vantor.onModuleBuilt = [&]
    {
        // Only the first build is disturbed. Swapping the chain on every build would make each one
        // out of date again.
        if (builds++ > 0)
            return;

        // Removed before the append, so that the freed memory is available to the successor.
        sequencer().modulesTree.removeChild (0, nullptr);
        sequencer().modulesTree.appendChild (successor, nullptr);
        successorModule = sequencer().getFirstModule();
    };

    // STATIC is a progression the step sequencer refuses: it keeps the one it inherits.
    vantor.applyModulatorUpdate (0, 1, Manager::STEP_SEQUENCER, progressionWith (STATIC), {});
    // The callback refers to local variables, while the fixture's manager outlives them.
    vantor.onModuleBuilt = nullptr;

    ASSERT_EQ (successorModule, removed) << "the successor was given other memory: nothing here tells the chains apart by address";

    // The build made from the removed module was dropped, and a new one made from its successor.
    EXPECT_EQ (builds, 2);
    ASSERT_EQ (sequencer().modules.size(), 1);
    const auto& entry = *sequencer().modules[0];
    EXPECT_EQ (entry.type, Manager::STEP_SEQUENCER);
    EXPECT_EQ (entry.moduleId, successorId);
    // The successor's 0.9, not the 0.3 of the removed module, shows which of them the final build
    // inherited from.
    EXPECT_EQ (firstModule().velocity, 0.9);
    EXPECT_TRUE (firstModule().progression == progressionWith (OUTPUT_TRIGGERED, false, 2.0));

    const auto child = sequencer().modulesTree.getChild (0);
    EXPECT_EQ ((int) child[Manager::moduleIdProperty], successorId);
    EXPECT_EQ ((int) child[Manager::moduleDataProperty][0], Manager::STEP_SEQUENCER);
    EXPECT_EQ (child[Manager::moduleDataProperty][1].toString(), firstModule().getState());
}

TEST_F (VantorManagerTest, RequestsThatCannotBeServedChangeNothing)
{
    // None of these is a type that can be installed, and the request must not even raise the
    // changed flag.
    for (auto type : {0, 14, -1})
    {
        vantor.sequencerChanged = false;
        vantor.applyModulatorUpdate (0, 1, type, progressionWith (REGULAR), {});
        EXPECT_TRUE (sequencer().modules.isEmpty()) << type;
        EXPECT_FALSE (vantor.sequencerChanged) << type;
    }

    installStepSequencer();
    auto* module = &firstModule();

    // With a module in place, a refused type must not let its progression through either: the
    // style stays REGULAR.
    for (auto type : {0, 14})
    {
        vantor.applyModulatorUpdate (0, 1, type, progressionWith (MIDI_TRIGGERED), {});
        EXPECT_EQ (&firstModule(), module);
        EXPECT_EQ (sequencer().modules[0]->type, Manager::STEP_SEQUENCER);
        EXPECT_EQ (firstModule().progression.style, REGULAR);
    }

    // A fixed-offset source does not displace a chain of several modules.
    juce::ValueTree second (Manager::moduleChildType);
    second.setProperty (Manager::moduleIdProperty, 4, nullptr);
    second.setProperty (Manager::moduleDataProperty, juce::Array<juce::var>{Manager::SQUARES, juce::String()}, nullptr);
    sequencer().modulesTree.appendChild (second, nullptr);
    ASSERT_EQ (sequencer().modules.size(), 2);

    vantor.applyModulatorUpdate (0, 1, Manager::PITCH_SHIFTER, progressionWith (STATIC), {});
    EXPECT_EQ (&firstModule(), module);

    // Valid slots run from 0 to 4, so these two lie just outside either end.
    vantor.applyModulatorUpdate (5, 1, Manager::STEP_SEQUENCER, progressionWith (REGULAR), {});
    vantor.applyModulatorUpdate (-1, 1, Manager::STEP_SEQUENCER, progressionWith (REGULAR), {});
    EXPECT_EQ (sequencer().modules.size(), 2);
}

TEST_F (VantorManagerTest, PlayStopAndStepTheRegularClock)
{
    sequencer().setTempo (120.0);
    installStepSequencer();
    EXPECT_EQ (pitches(), std::vector<int> (7, 0));

    // Stopped: the clock stands.
    EXPECT_FALSE (vantor.increment (24000));
    EXPECT_TRUE (vantor.getUpcomingStepOffsets (512).empty());

    // Status 0 plays, 1 pauses in place, and 2 stops and rewinds.
    vantor.setPlaybackStatus (0);
    EXPECT_TRUE (sequencer().sequenceRunning);
    // The current step begins at offset 0. The next is 24000 samples away, far beyond this block
    // of 512.
    EXPECT_EQ (vantor.getUpcomingStepOffsets (512), std::vector<int> ({0}));

    // The pattern starts on 0, so the first quarter note moves to 3, and the fourth wraps round to
    // 0.
    const int expected[] = {3, 5, 7, 0, 3};

    for (auto pitch : expected)
    {
        EXPECT_TRUE (vantor.increment (24000)); // a quarter note at 120 bpm and 48 kHz
        EXPECT_EQ (pitches(), std::vector<int> (7, pitch));
    }

    vantor.setPlaybackStatus (1);
    EXPECT_FALSE (sequencer().sequenceRunning);
    EXPECT_FALSE (vantor.increment (24000));
    EXPECT_EQ (pitches(), std::vector<int> (7, 3));

    // Playing again continues from the same place; stopping rewinds.
    vantor.setPlaybackStatus (0);
    EXPECT_TRUE (vantor.increment (24000));
    EXPECT_EQ (pitches(), std::vector<int> (7, 5));

    // Queued only to show that stopping also empties the MIDI queue, which pausing is not asked to
    // do here.
    vantor.queueIncomingMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10.0);
    vantor.setPlaybackStatus (2);
    EXPECT_EQ (pitches(), std::vector<int> (7, 0));
    EXPECT_EQ (firstModule().samplePosition, 0.0);
    // Stopping leaves a request on the module rather than the STOPPED state of a new one, though
    // the clock already stands.
    EXPECT_EQ (firstModule().playState, MidiModule::STOP_REQUESTED);
    EXPECT_EQ (sequencer().incomingMidi.getNumEvents(), 0);
    EXPECT_FALSE (vantor.increment (24000));

    vantor.setPlaybackStatus (7); // unknown: nothing
    EXPECT_EQ (firstModule().playState, MidiModule::STOP_REQUESTED);
}

TEST_F (VantorManagerTest, ModuleInstalledWhileRunningStartsPlaying)
{
    // Playback starts on an empty chain, so a module that arrives later must take over the running
    // state, and so must one that replaces it.
    vantor.setPlaybackStatus (0);
    installStepSequencer();
    EXPECT_EQ (firstModule().playState, MidiModule::PLAYING);

    vantor.applyModulatorUpdate (0, 1, Manager::BROWNIAN, progressionWith (REGULAR), {});
    EXPECT_EQ (firstModule().playState, MidiModule::PLAYING);
}

TEST_F (VantorManagerTest, LinkMidiStepsAMidiTriggeredModule)
{
    installStepSequencer (MIDI_TRIGGERED);
    auto& incoming = sequencer().incomingMidi;

    // Added out of order on purpose: the buffer sorts by time, so the queue receives 0, 10 and
    // 600.
    juce::MidiBuffer received;
    received.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 600);
    received.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    received.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 10);
    vantor.queueIncomingMidi (received);
    ASSERT_EQ (incoming.getNumEvents(), 3);
    EXPECT_EQ (incoming.getTimeStamp (1), 10.0);

    // The first trigger after a restart plays the current step; the second steps every lane.
    EXPECT_TRUE (vantor.increment (512));
    EXPECT_EQ (pitches(), std::vector<int> (7, 3));
    ASSERT_EQ (incoming.getNumEvents(), 1);
    EXPECT_EQ (incoming.getTimeStamp (0), 88.0);

    // A block of no length must neither consume events nor shift those that wait.
    EXPECT_FALSE (vantor.increment (0));
    EXPECT_EQ (incoming.getTimeStamp (0), 88.0);

    // Events that are not note-ons are consumed without effect.
    vantor.queueIncomingMidi (juce::MidiMessage::noteOff (1, 60), 5.0);
    vantor.queueIncomingMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 6.0);
    // The waiting note-on moves from 88 to 88 - 50 = 38, while the two events at 5 and 6 are used
    // up.
    EXPECT_FALSE (vantor.increment (50));
    EXPECT_EQ (incoming.getNumEvents(), 1);

    // Two note-ons at one time stamp both apply.
    vantor.queueIncomingMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 20.0);
    EXPECT_TRUE (vantor.increment (40)); // the event left at 38 and the new one at 20
    // Two steps on from 3, through 5 to 7.
    EXPECT_EQ (pitches(), std::vector<int> (7, 7));
    EXPECT_EQ (incoming.getNumEvents(), 0);
}

TEST_F (VantorManagerTest, RegularModulesLeaveLinkMidiQueued)
{
    installStepSequencer();
    vantor.setPlaybackStatus (0);
    vantor.queueIncomingMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5.0);
    // Even the times of queued events stay put: after 1024 samples the note still stands at 5.
    vantor.increment (512);
    vantor.increment (512);
    EXPECT_EQ (sequencer().incomingMidi.getNumEvents(), 1);
    EXPECT_EQ (sequencer().incomingMidi.getTimeStamp (0), 5.0);

    // Long messages never step a lane and are not queued.
    vantor.queueIncomingMidi (juce::MidiMessage::createSysExMessage ("abcdef", 6), 0.0);
    EXPECT_EQ (sequencer().incomingMidi.getNumEvents(), 1);
}

TEST_F (VantorManagerTest, LinkMidiQueueIsBoundedAndKeepsTheSoonestEvents)
{
    // A REGULAR module never consumes link MIDI, so a peer that keeps sending would fill the queue.
    installStepSequencer();
    auto& incoming = sequencer().incomingMidi;
    const auto capacity = (int) PitchSequencerManager::IncomingMidi::capacity;
    const auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);

    // The times rise, so the last 500 notes are later than all those queued and are dropped; the
    // queue ends at 1000 + capacity - 1.
    for (int i = 0; i < capacity + 500; ++i)
        vantor.queueIncomingMidi (note, 1000.0 + i);

    ASSERT_EQ (incoming.getNumEvents(), capacity);
    EXPECT_EQ (incoming.getTimeStamp (capacity - 1), 1000.0 + capacity - 1);

    // A sooner event displaces the latest; a later one, or one as late as the latest, is dropped.
    vantor.queueIncomingMidi (note, 5.0);
    // The event at 5.0 has pushed out the latest entry, so the latest is now 1000 + capacity - 2.
    // This one has the same time and loses the tie.
    vantor.queueIncomingMidi (note, 1000.0 + capacity - 2);
    vantor.queueIncomingMidi (note, 1.0e9);
    ASSERT_EQ (incoming.getNumEvents(), capacity);
    EXPECT_EQ (incoming.getTimeStamp (0), 5.0);
    EXPECT_EQ (incoming.getTimeStamp (capacity - 1), 1000.0 + capacity - 2);

    // Counts from here on, with the queue full: displacing an entry must not allocate either.
    ScopedAllocationCounter allocations;
    vantor.queueIncomingMidi (note, 7.0);
    EXPECT_EQ (allocations.getCount(), 0);
}

TEST_F (VantorManagerTest, LoopersFollowTheMidiControllerLanes)
{
    vantor.applyModulatorUpdate (0, 1, Manager::MIDI_CONTROLLER, progressionWith (MIDI_TRIGGERED), {});
    ASSERT_NE (dynamic_cast<MidiControllerMidiModule*> (&firstModule()), nullptr);

    // A lane takes notes from the channel in its filter, and 0 takes every channel. Pitches count
    // from note 36, so 43 gives 7 and 31 gives -5. Lane 0 hears only channel 1, lane 1 hears
    // nothing and stays at 0, the lanes set to 0 end on the later note, and lane 6 hears only
    // channel 3.
    firstModule().progression.channelFilters = {1, 2, 0, 0, 0, 0, 3};
    vantor.queueIncomingMidi (juce::MidiMessage::noteOn (1, 43, (juce::uint8) 100), 0.0);
    vantor.queueIncomingMidi (juce::MidiMessage::noteOn (3, 31, (juce::uint8) 100), 1.0);
    EXPECT_TRUE (vantor.increment (256));
    EXPECT_EQ (pitches(), (std::vector<int>{7, 0, -5, -5, -5, -5, -5}));
}

TEST_F (VantorManagerTest, EngineCallsDoNotAllocate)
{
    installStepSequencer (MIDI_TRIGGERED);

    // The notes lie 10 samples apart, up to 1990. Ten blocks of 256 cover 2560 samples, so the
    // measured loop meets blocks with events and blocks without.
    for (int i = 0; i < 200; ++i)
        vantor.queueIncomingMidi (juce::MidiMessage::noteOn (1 + i % 16, 60, (juce::uint8) 100), i * 10.0);

    // Starts after the setup, which may allocate; only the calls made by the engine are measured.
    ScopedAllocationCounter allocations;

    for (int block = 0; block < 10; ++block)
    {
        vantor.getUpcomingStepOffsets (256);
        vantor.increment (256);

        for (int lane = 0; lane < 7; ++lane)
            sequencer().getPitch (lane);
    }

    vantor.stopSequence();
    EXPECT_EQ (allocations.getCount(), 0);
    // Releasing memory is as unwelcome on the audio thread as allocating it, so both counts must
    // stay at zero.
    EXPECT_EQ (allocations.getFreeCount(), 0);
}

TEST_F (VantorManagerTest, ModulatorSlotsKeepWholeBlocksOnly)
{
    // Modulators are stored from index 0 but addressed from slot 1, as slot 0 is the pitch chain:
    // slot 3 in the updates below is index 2 here.
    auto& slot = vantor.modulators[2];
    EXPECT_EQ (slot.serializeModulator().getSize(), 0u);

    juce::MemoryBlock forty (40);
    // Forty different bytes, so a shifted or shortened copy would not compare equal.
    for (size_t i = 0; i < 40; ++i)
        forty[i] = (char) i;

    vantor.applyModulatorUpdate (3, 5, 3, {}, forty);
    EXPECT_EQ (slot.modulatorKind, 3);
    EXPECT_EQ (slot.serializeModulator(), forty);
    EXPECT_EQ (vantor.modulatorLinkedModuleTypes[2], 5);

    // One byte short for kind 3: the block is refused and the old one kept, yet the linked type is
    // still taken.
    vantor.applyModulatorUpdate (3, 7, 3, {}, juce::MemoryBlock (39, true));
    EXPECT_EQ (slot.serializeModulator(), forty);
    EXPECT_EQ (vantor.modulatorLinkedModuleTypes[2], 7);

    // A change of kind brings its own block size: kind 3 needs 40 bytes, kind 4 needs 152.
    vantor.applyModulatorUpdate (3, 0, 4, {}, juce::MemoryBlock (152, true));
    EXPECT_EQ (slot.modulatorKind, 4);
    EXPECT_EQ (slot.serializeModulator().getSize(), 152u);

    // Each pair has one value out of range, either the kind (0 and 8) or the linked type (14 and
    // -1). Here the whole update is dropped, so the kind stays 4 and the link stays 0.
    for (auto [linkedType, kind] : {std::pair<int, int>{1, 0}, {14, 3}, {-1, 3}, {1, 8}})
    {
        vantor.applyModulatorUpdate (3, linkedType, kind, {}, forty);
        EXPECT_EQ (slot.modulatorKind, 4);
        EXPECT_EQ (vantor.modulatorLinkedModuleTypes[2], 0);
    }

    // Another slot is untouched and still shows its defaults, among them a linked type of 1.
    EXPECT_EQ (vantor.modulators[0].modulatorKind, 0);
    EXPECT_EQ (vantor.modulatorLinkedModuleTypes[0], 1);
}

TEST_F (VantorManagerTest, StateReportAndLinkSettings)
{
    // An empty chain is reported as type 0 with an empty state.
    auto report = vantor.getStateReport();
    EXPECT_EQ (report.moduleType, 0);
    EXPECT_EQ (report.moduleState.getSize(), 0u);

    installStepSequencer();
    vantor.applyModulatorUpdate (1, 1, 7, {}, juce::MemoryBlock (24, true));
    report = vantor.getStateReport();
    EXPECT_EQ (report.moduleType, Manager::STEP_SEQUENCER);
    EXPECT_EQ (report.moduleState, firstModule().serializeData());
    EXPECT_EQ (report.modulatorKinds, (std::array<int, 4>{7, 0, 0, 0}));
    EXPECT_EQ (report.modulatorStates[0].getSize(), 24u);

    // Only 0, 1 and 2 are accepted as modes; the 3, -1 and 9 here all become 0.
    vantor.setLooperReverseModes ({1, 2, 3, -1, 0, 2, 9});
    const int expectedModes[] = {1, 2, 0, 0, 0, 2, 0};
    for (size_t looper = 0; looper < 7; ++looper)
        EXPECT_EQ (vantor.looperReverseModes[looper], expectedModes[looper]);

    vantor.slideTimeChanged = false;
    vantor.setSlideTime (0.5);
    EXPECT_EQ (vantor.slideTime, 0.5);
    EXPECT_TRUE (vantor.slideTimeChanged);
    // A negative time is raised to 0, and one that is not a number counts as 0 instead of being
    // stored, where it would spoil later calculations.
    vantor.setSlideTime (-2.0);
    EXPECT_EQ (vantor.slideTime, 0.0);
    vantor.setSlideTime (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (vantor.slideTime, 0.0);
}

TEST_F (VantorManagerTest, StopWithAnEmptyChain)
{
    // Set by hand, as there is no module to move it, so that the rewind can be seen.
    sequencer().sequencePositionSamples = 99;
    vantor.setPlaybackStatus (0);
    vantor.queueIncomingMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1.0);
    vantor.stopSequence();
    EXPECT_FALSE (sequencer().sequenceRunning);
    EXPECT_EQ (sequencer().sequencePositionSamples, 0);
    EXPECT_EQ (sequencer().incomingMidi.getNumEvents(), 0);
    EXPECT_FALSE (vantor.increment (512));
}

//==============================================================================
namespace
{
/** Counts the module state texts written into the modules tree. */
struct ModuleDataCounter : juce::ValueTree::Listener
{
    // A listener on the parent tree also hears about its children, and the children are where the
    // data property is kept.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        if (property == PitchSequencerManager::moduleDataProperty)
            ++count;
    }

    int count = 0;
};

// Returns as soon as the condition holds, even before a message is dispatched. With a condition
// that is never true it simply pumps for the given time, which tests use to show that nothing
// happens.
template<typename Condition>
bool pumpMessagesUntil (Condition condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        // The argument makes the call return when no message is waiting, and the short sleep keeps
        // the loop from spinning.
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}
} // namespace

TEST_F (VantorManagerTest, ProgressionNoticeArrivesOnceAfterTheLastUpdate)
{
    // Makes the test thread the message thread, so delayed notices arrive only while the test
    // pumps messages.
    juce::ScopedJuceInitialiser_GUI messageThread;
    installStepSequencer();

    // Attached after the installation, so the tree change made by installing is not counted.
    ModuleDataCounter counter;
    sequencer().modulesTree.addListener (&counter);

    // Each time is read before its update, so that a test thread held up by a busy machine can
    // only make a notice look later than it was, never sooner.
    auto lastUpdate = juce::Time::getMillisecondCounter();
    // Each update restarts the delay, so three updates close together owe a single notice.
    auto noticesDue = 1;

    for (int update = 0; update < 3; ++update)
    {
        // Pumps for about 100 ms between updates, well below the 240 ms that a notice must wait,
        // so normally none arrives here.
        if (update > 0)
        {
            const auto noticeArrived = pumpMessagesUntil ([&]
                                                          { return counter.count >= noticesDue; },
                                                          100);

            // Only a test thread kept away for the whole delay lets a notice through here.
            if (noticeArrived)
            {
                // A notice that does get through must still have waited its full delay after the
                // last update. The updates to come then owe one more.
                EXPECT_GE (juce::Time::getMillisecondCounter() - lastUpdate, 240u);
                ++noticesDue;
            }
        }

        // A different value before each update, so the text in the tree shows which one the notice
        // was written after: the third gives 0.3.
        firstModule().velocity = 0.1 * (update + 1);
        lastUpdate = juce::Time::getMillisecondCounter();
        vantor.applyModulatorUpdate (0, 1, Manager::STEP_SEQUENCER, progressionWith (REGULAR), {});
    }

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return counter.count >= noticesDue; },
                                    30000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - lastUpdate, 240u);
    // A further 350 ms, longer than the delay checked above, in which a surplus notice would show
    // itself.
    EXPECT_FALSE (pumpMessagesUntil ([&]
                                     { return counter.count > noticesDue; },
                                     350));
    EXPECT_EQ (counter.count, noticesDue);

    const auto* data = sequencer().modulesTree.getChild (0)[Manager::moduleDataProperty].getArray();
    EXPECT_TRUE ((*data)[1].toString().contains ("value=\"0.3\""));

    // The tree belongs to the fixture and outlives the counter, so the counter must be taken off
    // first.
    sequencer().modulesTree.removeListener (&counter);
}

TEST_F (VantorManagerTest, NoticeForAReplacedModuleAnnouncesItsSuccessor)
{
    juce::ScopedJuceInitialiser_GUI messageThread;
    installStepSequencer();
    vantor.applyModulatorUpdate (0, 1, Manager::SQUARES, progressionWith (REGULAR), {});
    // Set directly, which by itself writes nothing to the tree. The 0.7 can appear there only when
    // a pending notice runs and reads the new module.
    firstModule().velocity = 0.7;

    // A ValueTree is a handle to shared data, so this copy shows what the notice writes later.
    const auto child = sequencer().modulesTree.getChild (0);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return child[Manager::moduleDataProperty][1].toString().contains ("value=\"0.7\""); },
                                    3000));
    EXPECT_EQ ((int) child[Manager::moduleDataProperty][0], Manager::SQUARES);

    // A module removed before its notice runs is simply not announced.
    vantor.applyModulatorUpdate (0, 1, Manager::SQUARES, progressionWith (REGULAR), {});
    // The update above leaves a notice waiting, and this removes the module it was meant for. The
    // pumping below gives the notice time to run and find nothing.
    sequencer().modulesTree.removeChild (0, nullptr);
    EXPECT_TRUE (sequencer().modules.isEmpty());
    EXPECT_FALSE (pumpMessagesUntil ([]
                                     { return false; },
                                     300));
}

TEST_F (VantorManagerTest, AudioBlocksRunWhileTheLinkBuildsAModule)
{
    struct Case
    {
        const char* name;
        // Prepares the chain before playback starts, so each case reaches the build by another
        // route: no module, a plain one, or one set to adding.
        std::function<void (VantorManager&)> before;
        int type;
    };

    const Case cases[] = {
        {"first module", [] (VantorManager&) {}, Manager::STEP_SEQUENCER},
        {"replacing one", [] (VantorManager& v) { v.applyModulatorUpdate (0, 1, Manager::RANDOMIZER, progressionWith (REGULAR), {}); }, Manager::TURING_MACHINE},
        {"replacing an adding one", [] (VantorManager& v)
         {
             v.applyModulatorUpdate (0, 1, Manager::STEP_SEQUENCER, progressionWith (REGULAR), {});
             v.pitchSequencerManager.getFirstModule()->setModuleType (MidiModule::ADDING, false, true);
         },
         Manager::TURING_MACHINE},
    };

    for (const auto& c : cases)
    {
        VantorManager manager;
        c.before (manager);
        manager.pitchSequencerManager.playSequence();

        // The first event reports that the build has got as far as the callback; the second holds
        // it there until the audio blocks have run.
        juce::WaitableEvent built, release;
        manager.onModuleBuilt = [&]
        {
            built.signal();
            // The limit keeps a failing test from hanging for good.
            release.wait (30000);
        };

        std::thread link ([&] { manager.applyModulatorUpdate (0, 1, c.type, progressionWith (REGULAR), {}); });
        ASSERT_TRUE (built.wait (30000)) << c.name;

        // The build is held: the audio thread's blocks go on all the same.
        std::atomic<int> blocks{0};
        std::thread audio ([&]
                           {
            for (int block = 0; block < 20; ++block)
            {
                // Taken for each block, as a real audio callback would. If the link thread kept
                // this lock while building, the loop would stall here and the count would not
                // reach 20.
                const juce::ScopedLock hold (manager.linkLock);
                manager.increment (512);
                manager.pitchSequencerManager.getPitch (0);
                ++blocks;
            } });

        // The result is kept rather than asserted at once, because both threads must be joined
        // before the test can end.
        const auto ran = waitUntil ([&] { return blocks == 20; }, 20000);
        // Comes before the joins: the link thread waits for this signal, and the audio thread
        // could be waiting for the link thread.
        release.signal();
        audio.join();
        link.join();
        // Cleared once the threads have ended, since the callback refers to the two local events.
        manager.onModuleBuilt = nullptr;

        EXPECT_TRUE (ran) << c.name;
        ASSERT_EQ (manager.pitchSequencerManager.modules.size(), 1) << c.name;
        EXPECT_EQ (manager.pitchSequencerManager.modules.getFirst()->type, c.type) << c.name;
    }
}
