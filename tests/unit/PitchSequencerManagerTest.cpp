/*
 * Drives the pitch sequencer manager mostly through its two value trees and reads the result from
 * its fields straight after each write. Settings such as the scale live in stateTree, while each
 * child of modulesTree can add an entry to the chain in modules, whose first module supplies the
 * pitch. The trees are input that may be malformed, so many cases check what is kept when a value
 * is refused. Data also flows back: the setters and a module's own edits write their results into
 * the trees.
 */
#include <gtest/gtest.h>

#include "sequencer/PitchSequencerManager.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"

namespace
{
using Manager = PitchSequencerManager;

// Wraps the values into a single var that holds an array, the form in which the tree stores lists.
// An empty list still gives an array, unlike a plain number, and the scale test relies on that
// difference.
juce::var arrayOf (std::initializer_list<juce::var> values) { return juce::Array<juce::var> (values); }

struct PitchSequencerManagerTest : ::testing::Test
{
    // Adds a module as a tree change would. An index of -1 appends. The returned tree is a handle
    // to the same child, so a later write through it reaches the child that the manager watches.
    juce::ValueTree addModuleChild (int type, int moduleId, const juce::String& stateText, int index = -1)
    {
        juce::ValueTree child (Manager::moduleChildType);
        // Both properties are set before the child is added, so the ID, type and state are all
        // present when the manager hears of it.
        child.setProperty (Manager::moduleIdProperty, moduleId, nullptr);
        child.setProperty (Manager::moduleDataProperty, arrayOf ({type, stateText}), nullptr);
        manager.modulesTree.addChild (child, index, nullptr);
        return child;
    }

    /** The state text of a step sequencer whose stages hold 0, 2, 4, ... */
    juce::String risingStepSequencerState()
    {
        StepSequencerMidiModule source (manager.playbackInfo, {});
        for (int k = 0; k < 16; ++k)
            source.data.stages[(size_t) k].value = 2 * k;
        // The stage values were written straight into data, so the state text has to be rebuilt
        // before getState can return them.
        source.updateXmlState();
        return source.getState();
    }

    Manager manager;
};
} // namespace

TEST_F (PitchSequencerManagerTest, StartsEmptyWithTheDefaults)
{
    EXPECT_TRUE (manager.modules.isEmpty());
    EXPECT_EQ (manager.playbackInfo.quantizedPitches, juce::Array<int> ({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ (manager.playbackSyncing, 1);
    EXPECT_FALSE (manager.sequenceRunning);
    EXPECT_EQ (manager.playbackInfo.sampleRate, 48000.0);
    EXPECT_EQ (manager.stateTree.getType().toString(), "PitchSequencerManager");
    EXPECT_EQ (manager.modulesTree.getType().toString(), "MidiModules");

    // Lanes -1 and 7 lie just outside the seven loopers; with no module in the chain they give 0
    // like the rest.
    for (int lane = -1; lane <= 7; ++lane)
        EXPECT_EQ (manager.getPitch (lane), 0);

    manager.playSequence();
    EXPECT_TRUE (manager.sequenceRunning);
}

TEST_F (PitchSequencerManagerTest, ScaleFromTheSettingsTree)
{
    struct Case
    {
        juce::var value;
        juce::Array<int> expected;
    };

    // The cases share one manager and build on each other: the number 5 is ignored, so the
    // expected scale is the one left by the case before it. Entries are sorted, duplicates and 13
    // are kept, and an empty array becomes the single entry 0.
    const Case cases[] = {
        {arrayOf ({7, 0, 4}), {0, 4, 7}},
        {arrayOf ({}), {0}},
        {arrayOf ({4, 4, 13}), {4, 4, 13}},
        {juce::var (5), {4, 4, 13}}, // not an array: ignored
        {arrayOf ({2, 9}), {2, 9}},
    };

    for (const auto& c : cases)
    {
        manager.stateTree.setProperty (Manager::quantizedPitchesProperty, c.value, nullptr);
        EXPECT_EQ (manager.playbackInfo.quantizedPitches, c.expected) << juce::JSON::toString (c.value).toStdString();
    }
}

TEST_F (PitchSequencerManagerTest, SettingsOutOfRangeAreDropped)
{
    auto& tree = manager.stateTree;

    // 9 and 0 are both refused. The initial 8 stays and the scale does not count as set until the
    // 3 below is accepted.
    tree.setProperty (Manager::scaleOptionProperty, 9, nullptr);
    tree.setProperty (Manager::scaleOptionProperty, 0, nullptr);
    EXPECT_EQ (manager.playbackInfo.scaleOption, 8);
    EXPECT_FALSE (manager.playbackInfo.scaleHasBeenSet);
    tree.setProperty (Manager::scaleOptionProperty, 3, nullptr);
    EXPECT_EQ (manager.playbackInfo.scaleOption, 3);
    EXPECT_TRUE (manager.playbackInfo.scaleHasBeenSet);

    // A bad entry costs just that entry: the 5 ends up as 0 and its neighbours are taken. An array
    // of the wrong length, like the six entries below, is refused as a whole.
    tree.setProperty (Manager::looperReverseProperty, arrayOf ({1, 2, 5, 0, 0, 0, 0}), nullptr);
    EXPECT_EQ (manager.looperReverse, (std::array<int, 7>{1, 2, 0, 0, 0, 0, 0}));
    tree.setProperty (Manager::looperReverseProperty, arrayOf ({2, 2, 2, 2, 2, 2}), nullptr);
    EXPECT_EQ (manager.looperReverse, (std::array<int, 7>{1, 2, 0, 0, 0, 0, 0}));

    tree.setProperty (Manager::playbackSyncingProperty, 3, nullptr);
    EXPECT_EQ (manager.playbackSyncing, 1);
    tree.setProperty (Manager::playbackSyncingProperty, 2, nullptr);
    EXPECT_EQ (manager.playbackSyncing, 2);

    tree.setProperty (Manager::sequenceLengthTypeProperty, 4, nullptr);
    EXPECT_EQ (manager.playbackInfo.sequenceLengthType, 2);
    tree.setProperty (Manager::sequenceLengthTypeProperty, 3, nullptr);
    EXPECT_EQ (manager.playbackInfo.sequenceLengthType, 3);

    tree.setProperty (Manager::playbackNoteControlStartNoteProperty, -5, nullptr);
    EXPECT_FALSE (manager.playbackNoteControlStartNote.has_value());
    tree.setProperty (Manager::playbackNoteControlStartNoteProperty, 60, nullptr);
    EXPECT_EQ (manager.playbackNoteControlStartNote, 60);
    // After 60, a -1 removes the note instead of leaving 60 in place, so here it is a way to say
    // that no note is set.
    tree.setProperty (Manager::playbackNoteControlStartNoteProperty, -1, nullptr);
    EXPECT_FALSE (manager.playbackNoteControlStartNote.has_value());

    tree.setProperty (Manager::octaveProperty, 1, nullptr);
    tree.setProperty (Manager::rootNoteProperty, 2, nullptr);
    // Root 2, one octave of 12 and a further 24 add up to 38. Whole numbers this small are exact
    // in a double, so no tolerance is needed.
    EXPECT_EQ (manager.playbackInfo.getRootAndOctaveOffset(), 2.0 + 12.0 + 24.0);

    tree.setProperty (Manager::slideTimeProperty, 0.25, nullptr);
    EXPECT_EQ (manager.slideTimeSeconds, 0.25);
}

TEST_F (PitchSequencerManagerTest, ChainFollowsTheModulesTree)
{
    const auto state = risingStepSequencerState();
    addModuleChild (Manager::STEP_SEQUENCER, 1234, state);

    ASSERT_EQ (manager.modules.size(), 1);
    EXPECT_EQ (manager.modules[0]->type, Manager::STEP_SEQUENCER);
    EXPECT_EQ (manager.modules[0]->moduleId, 1234);
    EXPECT_EQ (manager.modules[0]->module->getState(), state);

    // The pitch is the first module's, through the scale.
    auto& steps = dynamic_cast<StepSequencerMidiModule&> (*manager.modules[0]->module);
    // Two steps on lane 2 bring it to the stage that holds 4, and the initial scale of all twelve
    // notes leaves 4 unchanged.
    steps.advance (2);
    steps.advance (2);
    EXPECT_EQ (manager.getPitch (2), 4);
    manager.stateTree.setProperty (Manager::quantizedPitchesProperty, arrayOf ({0, 7}), nullptr);
    // With just 0 and 7 in the scale, 4 goes to 7, three semitones away, rather than to 0, four
    // away. The stage itself has not moved.
    EXPECT_EQ (manager.getPitch (2), 7);
    EXPECT_EQ (manager.getPitch (2), steps.getPitch (2));

    // Types that name no class add nothing.
    for (auto type : {0, 14, -3})
        addModuleChild (type, 99, state);

    // The children carried a usable state text, so it was their type alone that kept them out of
    // the chain.
    EXPECT_EQ (manager.modules.size(), 1);

    // A second pitch source appends; only the first drives the loopers.
    addModuleChild (Manager::PITCH_SHIFTER, 555, {});
    EXPECT_EQ (manager.modules.size(), 2);
    // Compares addresses: appending must leave the first module in place, not rebuild it.
    EXPECT_EQ (manager.getFirstModule(), &steps);
}

TEST_F (PitchSequencerManagerTest, RemovingAndReorderingChildren)
{
    addModuleChild (Manager::STEP_SEQUENCER, 1, {});
    addModuleChild (Manager::RANDOMIZER, 2, {});

    // A removal whose id does not match the entry at its position changes nothing.
    manager.playSequence();
    // The move reorders the tree alone: the children now stand as 2, 1 while the entries stay 1,
    // 2. Both removals below depend on this mismatch. The move also stops the running sequence.
    manager.modulesTree.moveChild (0, 1, nullptr);
    EXPECT_EQ (manager.modules[0]->moduleId, 1);
    EXPECT_FALSE (manager.sequenceRunning);
    EXPECT_EQ (manager.modules[0]->module->playState, MidiModule::PAUSE_REQUESTED);

    manager.modulesTree.removeChild (0, nullptr); // the child with id 2, at the position of entry 1
    EXPECT_EQ (manager.modules.size(), 2);

    manager.modulesTree.removeChild (0, nullptr); // the child with id 1
    // Both children are gone from the tree by now, yet entry 2 is still there, because the removal
    // of its child was ignored while entry 1 stood at that position.
    ASSERT_EQ (manager.modules.size(), 1);
    EXPECT_EQ (manager.modules[0]->moduleId, 2);
}

TEST_F (PitchSequencerManagerTest, ForeignChildAtAnOccupiedPositionPausesTheSequence)
{
    addModuleChild (Manager::STEP_SEQUENCER, 1, {});
    manager.playSequence();
    EXPECT_EQ (manager.modules[0]->module->playState, MidiModule::PLAYING);

    // Position 0 already belongs to entry 1, so the new child is not inserted before it and gets
    // no module, in contrast to a child appended at the end.
    addModuleChild (Manager::RANDOMIZER, 77, {}, 0);
    EXPECT_EQ (manager.modules.size(), 1);
    EXPECT_FALSE (manager.sequenceRunning);
    EXPECT_EQ (manager.modules[0]->module->playState, MidiModule::PAUSE_REQUESTED);
}

TEST_F (PitchSequencerManagerTest, ModuleDataAndStateCallbackStayInStep)
{
    auto child = addModuleChild (Manager::STEP_SEQUENCER, 8, {});
    auto& module = *manager.modules[0]->module;

    // New module data reaches the module whatever type it names.
    const auto state = risingStepSequencerState();
    child.setProperty (Manager::moduleDataProperty, arrayOf ({Manager::RANDOMIZER, state}), nullptr);
    EXPECT_EQ (module.getState(), state);
    EXPECT_EQ (manager.modules[0]->type, Manager::STEP_SEQUENCER);

    // A declaration writes the module's state into the child, keeping the type element.
    module.setStageEnabled (3, false);
    // The pointer leads into the child's property, so it is fetched after the edit above and used
    // before anything else writes that property.
    const auto* data = child[Manager::moduleDataProperty].getArray();
    ASSERT_NE (data, nullptr);
    EXPECT_EQ ((int) (*data)[0], Manager::RANDOMIZER);
    EXPECT_EQ ((*data)[1].toString(), module.getState());
    EXPECT_NE (module.getState(), state);
}

TEST_F (PitchSequencerManagerTest, ScaleFromTheLinkIsCleanedAndMirrored)
{
    // The setter is stricter than the tree property: 12 and -1 are dropped, whereas the property
    // keeps 13. Sorting and duplicates work the same way.
    manager.setScale ({11, 3, 3, 12, -1});
    EXPECT_EQ (manager.playbackInfo.quantizedPitches, juce::Array<int> ({3, 3, 11}));
    EXPECT_EQ (manager.playbackInfo.scaleOption, 1);
    EXPECT_TRUE (manager.playbackInfo.scaleHasBeenSet);
    EXPECT_EQ ((int) manager.stateTree[Manager::scaleOptionProperty], 1);
    EXPECT_EQ (manager.stateTree[Manager::quantizedPitchesProperty].getArray()->size(), 3);

    manager.setScale ({});
    EXPECT_EQ (manager.playbackInfo.quantizedPitches, juce::Array<int> ({0}));

    // A flood of pitch classes keeps the first ones that are in range.
    juce::Array<int> flood;
    // The first ten values are out of range; then come 1, 0, 11, 10 and so on downwards, over and
    // over. If the bad ones used up places, the result would fall short of the maximum length. The
    // kept ones are sorted, hence 0 first and 11 last.
    for (int i = 0; i < 100000; ++i)
        flood.add (i < 10 ? -1 : 11 - i % 12);
    manager.setScale (flood);
    ASSERT_EQ (manager.playbackInfo.quantizedPitches.size(), Manager::maximumScaleLength);
    EXPECT_EQ (manager.playbackInfo.quantizedPitches.getFirst(), 0);
    EXPECT_EQ (manager.playbackInfo.quantizedPitches.getLast(), 11);
    EXPECT_EQ (manager.stateTree[Manager::quantizedPitchesProperty].getArray()->size(), Manager::maximumScaleLength);

    // The result tells the caller whether the value was taken. A refused 3 leaves the old mode,
    // while an accepted 0 also reaches the tree.
    EXPECT_FALSE (manager.setPlaybackSyncing (3));
    EXPECT_EQ (manager.playbackSyncing, 1);
    EXPECT_TRUE (manager.setPlaybackSyncing (0));
    EXPECT_EQ (manager.playbackSyncing, 0);
    EXPECT_EQ ((int) manager.stateTree[Manager::playbackSyncingProperty], 0);
}

TEST_F (PitchSequencerManagerTest, ScaleEntriesBeyondAnOctaveCarryOver)
{
    addModuleChild (Manager::PITCH_SHIFTER, 3, {});
    auto& shifter = dynamic_cast<PitchShifterMidiModule&> (*manager.modules[0]->module);
    shifter.data.pitches[0] = 25;
    manager.stateTree.setProperty (Manager::quantizedPitchesProperty, arrayOf ({13}), nullptr);
    // 25 is two octaves and 1, and the single scale entry 13 is added to those octaves: 24 + 13 =
    // 37.
    EXPECT_EQ (shifter.getPitch (0), 37);
    // The manager puts the module's pitch through the scale once more: 37 is three octaves and 1,
    // so 36 + 13 = 49. With entries below 12 this second pass changes nothing, as 7 stays 7.
    EXPECT_EQ (manager.getPitch (0), 49);
}

TEST_F (PitchSequencerManagerTest, TempoAndRateMustBeUsable)
{
    // NaN makes each ordering comparison false, so a test for zero or less would not stop it, and
    // infinity would pass such a test too.
    for (auto bad : {0.0, -120.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    {
        manager.setTempo (bad);
        manager.setSampleRate (bad);
    }

    EXPECT_EQ (manager.playbackInfo.bpm, 70.0);
    EXPECT_EQ (manager.playbackInfo.sampleRate, 48000.0);

    manager.setTempo (120.0);
    manager.setSampleRate (44100.0);
    addModuleChild (Manager::STEP_SEQUENCER, 1, {});
    // One beat at 120 bpm lasts half a second, which is 22050 samples at 44100. The module was
    // added after both setters and still uses their values.
    EXPECT_DOUBLE_EQ (manager.modules[0]->module->getStageDuration(), 22050.0);
}
