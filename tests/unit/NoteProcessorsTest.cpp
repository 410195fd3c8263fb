/*
 * Checks six note-processing modules from creation to steady playback. The table of identities
 * drives most tests: each row is made by the manager's factory, saved and loaded, installed
 * through a link update or a tree child, and compared with what the row expects. Around these, the
 * tests check that none of the modules changes the pitch the loopers get, that installed modules
 * process notes, and that running them allocates nothing. The fixture's manager is built anew for
 * each test, so nothing installed carries over.
 */
#include <gtest/gtest.h>

#include "sequencer/ChannelsMidiModule.h"
#include "sequencer/ChordMidiModule.h"
#include "sequencer/LimiterMidiModule.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/ProbabilityMidiModule.h"
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/TimingMidiModule.h"
#include "sequencer/VantorManager.h"
#include "support/AllocationCounter.h"
#include "support/MidiEvents.h"
#include "support/WireBytes.h"

#include <typeindex>

namespace
{
using Manager = PitchSequencerManager;
using Events = std::vector<MidiEvent>;

// What one module type must report when freshly made. The class is held as a type_index, because a
// type_info can't be copied into a table.
struct Identity
{
    int type;
    std::type_index moduleClass;
    int initialStyle;
    std::vector<int> permittedStyles;
    std::vector<int> acceptedTypes;
    // Size of the module's serialized settings. For a chord it is five slots of a 4-byte integer
    // and one byte, 5 * 5 = 25; for channels it is six integers, 24.
    size_t blockBytes;
    int firstDestination; // one the module knows, or -1
};

// The order of the rows matters: the allocation test picks modules by index. The order inside the
// lists matters too, as tests take the first or last style and the last accepted type, and the
// styles must be listed in the order in which the factory test asks for them.
const Identity identities[] = {
    {Manager::PROBABILITY, typeid (ProbabilityMidiModule), REGULAR, {REGULAR, MIDI_TRIGGERED}, {MidiModule::MODIFY}, 68, 0},
    {Manager::CHORD, typeid (ChordMidiModule), STATIC, {STATIC}, {MidiModule::ADDING}, 25, 0},
    {Manager::CHANNELS, typeid (ChannelsMidiModule), STATIC, {STATIC}, {MidiModule::MODIFY}, 24, -1},
    {Manager::RHYTHM, typeid (RhythmMidiModule), REGULAR, {REGULAR, MIDI_TRIGGERED}, {MidiModule::GENERATE, MidiModule::MODIFY}, 838, 35},
    {Manager::LIMITER, typeid (LimiterMidiModule), STATIC, {STATIC}, {MidiModule::ADDING}, 12, 1},
    {Manager::TIMING, typeid (TimingMidiModule), STATIC, {STATIC}, {MidiModule::MODIFY}, 88, 1},
};

std::vector<int> toVector (const juce::Array<int>& values) { return {values.begin(), values.end()}; }

// A clock that doesn't depend on the tempo: 0.01 seconds is 480 samples at 48 kHz.
ModulatorProgression progressionWith (int style)
{
    ModulatorProgression progression;
    progression.style = style;
    progression.synced = false;
    progression.seconds = 0.01;
    return progression;
}

struct NoteProcessorsTest : ::testing::Test
{
    std::vector<int> pitches()
    {
        std::vector<int> result;
        for (int lane = 0; lane < 7; ++lane)
            result.push_back (vantor.pitchSequencerManager.getPitch (lane));
        return result;
    }

    // Needs an installed module, as the pointer is followed unchecked. Tests call it again after
    // each update, because an update puts another module in its place.
    MidiModule& firstModule() { return *vantor.pitchSequencerManager.getFirstModule(); }

    VantorManager vantor;
};
} // namespace

TEST_F (NoteProcessorsTest, TheFactoryMakesEachNoteProcessor)
{
    auto& sequencer = vantor.pitchSequencerManager;

    for (const auto& id : identities)
    {
        SCOPED_TRACE (id.type);
        const auto module = sequencer.createModuleForType (id.type, 77);
        ASSERT_NE (module, nullptr);
        EXPECT_EQ (std::type_index (typeid (*module)), id.moduleClass);
        EXPECT_EQ (module->progression.style, id.initialStyle);
        // A new module starts as GENERATE even where its accepted types don't include that, as
        // with the chord, which accepts only ADDING.
        EXPECT_EQ (module->moduleType, MidiModule::GENERATE);

        std::vector<int> permitted;
        for (auto style : {STATIC, OUTPUT_TRIGGERED, REGULAR, MIDI_TRIGGERED})
            if (module->isProgressionStylePermitted (style))
                permitted.push_back (style);
        EXPECT_EQ (permitted, id.permittedStyles);

        EXPECT_EQ (toVector (module->getAcceptedModuleTypes()), id.acceptedTypes);
        EXPECT_EQ (module->serializeData().getSize(), id.blockBytes);

        // The loopers use lanes 0 to 6. The loop goes one past either end to show that a lane out
        // of range gives 0 as well.
        for (int lane = -1; lane <= 7; ++lane)
            EXPECT_EQ (module->getPitchInternal (lane), 0.0) << lane;

        // The document holds the default block from the start.
        const auto document = juce::parseXML (module->getState());
        ASSERT_NE (document, nullptr);
        // The data block is the last of the 16 children and is read by its index below, so a child
        // added or moved in the document has to be followed here.
        EXPECT_EQ (document->getNumChildElements(), 16);
        juce::MemoryBlock data;
        data.fromBase64Encoding (document->getChildElement (15)->getStringAttribute ("value"));
        EXPECT_EQ (data, module->serializeData());

        // Copies are of the same class, with the defaults.
        if (id.firstDestination >= 0)
            module->applyParameterChange (id.firstDestination, 0.3f, MidiModule::anyProduct);

        const auto copy = module->getInstance();
        EXPECT_EQ (std::type_index (typeid (*copy)), id.moduleClass);
        // The source was changed just above where it knows a destination, so equality with a new
        // module shows that getInstance() copies the class and not the settings. The playback info
        // is shared, which the comparison of addresses checks.
        EXPECT_EQ (copy->serializeData(), sequencer.createModuleForType (id.type, 1)->serializeData());
        EXPECT_EQ (&copy->playbackInfo, &sequencer.playbackInfo);
    }

    EXPECT_EQ (sequencer.createModuleForType (14, 1), nullptr);
    EXPECT_EQ (sequencer.createModuleForType (0, 1), nullptr);
}

TEST_F (NoteProcessorsTest, DefaultBlocksReadBackUnchanged)
{
    for (const auto& id : identities)
    {
        SCOPED_TRACE (id.type);
        const auto module = vantor.pitchSequencerManager.createModuleForType (id.type, 1);
        const auto block = module->serializeData();
        // There are two readers for the same block, one for state and one for settings. Running
        // both over the module's own output must leave every byte as it was.
        module->deserializeAndUpdateState (block);
        module->deserializeAndUpdateSettings (block);
        EXPECT_EQ (module->serializeData(), block);
    }
}

TEST_F (NoteProcessorsTest, ModuleStateTravelsThroughItsDocument)
{
    for (const auto& id : identities)
    {
        SCOPED_TRACE (id.type);
        auto& sequencer = vantor.pitchSequencerManager;
        const auto source = sequencer.createModuleForType (id.type, 1);

        // Every byte of the block differs from the defaults' where the reader takes it as it stands.
        if (id.firstDestination >= 0)
            source->applyParameterChange (id.firstDestination, 0.8f, MidiModule::anyProduct);
        else
            source->deserializeAndUpdateSettings (WireBytes().int32 (3).int32 (4).int32 (5).int32 (0).int32 (6).int32 (16).block());

        source->moduleType = (MidiModule::MidiModuleType) id.acceptedTypes.back();
        source->velocity = 0.5;
        source->progression = progressionWith (id.permittedStyles.back());
        // The fields above were set directly, so the document is brought up to date before
        // getState() is read.
        source->updateXmlState();

        const auto copy = sequencer.createModuleForType (id.type, 2);
        // Makes sure the two differ before loading. Otherwise the comparisons below would hold
        // even if loadState() did nothing.
        ASSERT_NE (copy->serializeData(), source->serializeData());
        copy->loadState (source->getState());

        EXPECT_EQ (copy->serializeData(), source->serializeData());
        EXPECT_EQ (copy->moduleType, source->moduleType);
        EXPECT_EQ (copy->velocity, 0.5);
        EXPECT_TRUE (copy->progression == source->progression);
        // The modules were made with the ids 1 and 2, so equal documents also show that the id is
        // not part of the saved state.
        EXPECT_EQ (copy->getState(), source->getState());
    }
}

TEST_F (NoteProcessorsTest, AnEmptyBufferStaysEmpty)
{
    // Rhythm is not in this list, since while playing it makes notes from an empty input.
    for (auto type : {Manager::PROBABILITY, Manager::CHORD, Manager::CHANNELS, Manager::LIMITER})
    {
        const auto module = vantor.pitchSequencerManager.createModuleForType (type, 1);
        module->playState = MidiModule::PLAYING;
        EXPECT_EQ (processEvents (*module, {}, 512), Events{}) << type;
    }
}

TEST_F (NoteProcessorsTest, InstalledFromTheLinkEachGivesEveryLooperThePitchOfZero)
{
    auto& sequencer = vantor.pitchSequencerManager;
    sequencer.setScale ({2, 5, 9});
    sequencer.stateTree.setProperty (Manager::rootNoteProperty, 4, nullptr);

    // What an offset of 0 gives every looper after the root, octave and scale.
    vantor.applyModulatorUpdate (0, 1, Manager::PITCH_SHIFTER, progressionWith (STATIC), juce::MemoryBlock (28, true));
    const auto zero = pitches();

    for (const auto& id : identities)
    {
        SCOPED_TRACE (id.type);
        // Cleared for every row, so that each install has to set the flag itself and not inherit
        // it from the one before.
        vantor.sequencerChanged = false;
        vantor.applyModulatorUpdate (0, 1, id.type, progressionWith (id.permittedStyles.back()), {});

        // An update for the same slot replaces the module, so the count stays at one however many
        // types have been installed.
        ASSERT_EQ (sequencer.modules.size(), 1);
        EXPECT_EQ (sequencer.modules[0]->type, id.type);
        EXPECT_EQ (std::type_index (typeid (firstModule())), id.moduleClass);
        EXPECT_TRUE (vantor.sequencerChanged);
        EXPECT_EQ (pitches(), zero);

        // The tree mirrors the install as an array of the type followed by the state document.
        // getArray() gives null if the property holds anything else, hence the assertion before
        // the elements are read.
        const auto* data = sequencer.modulesTree.getChild (0)[Manager::moduleDataProperty].getArray();
        ASSERT_NE (data, nullptr);
        EXPECT_EQ ((int) (*data)[0], id.type);
        EXPECT_EQ ((*data)[1].toString(), firstModule().getState());

        // Stepping changes nothing of the pitch either.
        vantor.setPlaybackStatus (0);
        vantor.increment (4800);
        EXPECT_EQ (pitches(), zero);
    }
}

TEST_F (NoteProcessorsTest, ModulesTreeChildrenInstallEveryType)
{
    auto& sequencer = vantor.pitchSequencerManager;

    for (const auto& id : identities)
    {
        SCOPED_TRACE (id.type);
        const auto source = sequencer.createModuleForType (id.type, 0);
        if (id.firstDestination >= 0)
            source->applyParameterChange (id.firstDestination, 0.9f, MidiModule::anyProduct);
        source->updateXmlState();

        juce::ValueTree child (Manager::moduleChildType);
        child.setProperty (Manager::moduleIdProperty, 1000 + id.type, nullptr);
        child.setProperty (Manager::moduleDataProperty, juce::Array<juce::var>{id.type, source->getState()}, nullptr);
        // Nothing else is called to install the module: the manager reacts to the new child by
        // itself, and the entry can be found right after. The ids start at 1000 so that each child
        // can be looked up by its type.
        sequencer.modulesTree.appendChild (child, nullptr);

        auto* entry = sequencer.findEntry (1000 + id.type);
        ASSERT_NE (entry, nullptr);
        EXPECT_EQ (entry->type, id.type);
        EXPECT_EQ (entry->module->serializeData(), source->serializeData());
    }

    EXPECT_EQ (sequencer.modules.size(), 6);
    for (int lane = 0; lane < 7; ++lane)
        EXPECT_EQ (sequencer.getPitch (lane), 0);
}

TEST_F (NoteProcessorsTest, TheNotePathRunsThroughTheInstalledModule)
{
    // A chord on C major from a block sent over the link.
    vantor.pitchSequencerManager.setScale ({0, 2, 4, 5, 7, 9, 11});
    // Five slots, each an offset and an on/off byte. The offsets count steps of the scale, not
    // semitones: from D (62) in C major, 2 steps up is F (65), 4 is A (69) and 7 is the D an
    // octave higher (74). The two slots that are off add no second 62.
    const auto triad = WireBytes().int32 (2).byte (1).int32 (4).byte (1).int32 (7).byte (1).int32 (0).byte (0).int32 (0).byte (0);
    vantor.applyModulatorUpdate (0, 1, Manager::CHORD, progressionWith (STATIC), triad.block());

    {
        const juce::ScopedLock link (vantor.linkLock);
        EXPECT_EQ (processEvents (firstModule(), {noteOn (0, 1, 62), noteOff (100, 1, 62)}, 256),
                   (Events{noteOn (0, 1, 62), noteOn (0, 1, 65), noteOn (0, 1, 69), noteOn (0, 1, 74),
                           noteOff (100, 1, 62), noteOff (100, 1, 65), noteOff (100, 1, 69), noteOff (100, 1, 74)}));
    }

    // A rhythm installed while the sequence runs plays its pattern on the clock.
    vantor.setPlaybackStatus (0);
    // The sequence is already running, so the new module has to take over the playing state, which
    // the check below confirms.
    vantor.applyModulatorUpdate (0, 1, Manager::RHYTHM, progressionWith (REGULAR), {});
    auto& rhythm = dynamic_cast<RhythmMidiModule&> (firstModule());
    EXPECT_EQ (rhythm.playState, MidiModule::PLAYING);
    rhythm.keepOriginalNotes = false;

    const juce::ScopedLock link (vantor.linkLock);
    // 3840 samples are eight steps of 480. The default pattern has its notes on steps 0, 3 and 6,
    // which gives 0, 1440 and 2880.
    const auto out = processEvents (rhythm, {}, 3840);
    const auto ons = eventsWhere (bufferOf (out), [] (const MidiEvent& e)
                                  { return e.isNoteOn(); });
    ASSERT_EQ (ons.size(), 3u);
    EXPECT_EQ (ons[0].position, 0);
    EXPECT_EQ (ons[1].position, 1440);
    EXPECT_EQ (ons[2].position, 2880);
}

TEST_F (NoteProcessorsTest, SteadyProcessingAllocatesNothing)
{
    if (!ScopedAllocationCounter::isAvailable())
        GTEST_SKIP();

    auto& sequencer = vantor.pitchSequencerManager;
    std::vector<std::unique_ptr<MidiModule>> modules;

    for (const auto& id : identities)
    {
        modules.push_back (sequencer.createModuleForType (id.type, id.type));
        modules.back()->playState = MidiModule::PLAYING;
        // The first permitted style is REGULAR for probability and rhythm, so these two step by
        // their clock during the count. The others permit only STATIC.
        modules.back()->progression = progressionWith (id.permittedStyles[0]);
    }

    // Index 5 is the timing module and 2 the channels module, following the rows of the table.
    dynamic_cast<TimingMidiModule&> (*modules[5]).mode = TimingMidiModule::humanizeMode;
    dynamic_cast<ChannelsMidiModule&> (*modules[2]).mode = ChannelsMidiModule::shiftMode;

    juce::MidiBuffer buffer;
    buffer.ensureSize (8192);

    // Eight groups 40 samples apart, the last event at 7 * 40 + 30 = 310. Each note-off is one
    // pitch below the note-on of its group, so it ends the note of the group before; in block 0,
    // group 1 starts 41 and ends 40. The last note of a block stays open into the next, so notes
    // are carried across blocks.
    auto fill = [&] (int block)
    {
        buffer.clear();
        for (int k = 0; k < 8; ++k)
        {
            const juce::uint8 on[] = {0x90, (juce::uint8) (40 + (block + k) % 30), 100};
            const juce::uint8 off[] = {0x80, (juce::uint8) (40 + (block + k + 29) % 30), 0};
            const juce::uint8 cc[] = {0xb0, 1, (juce::uint8) k};
            buffer.addEvent (on, 3, 40 * k);
            buffer.addEvent (off, 3, 40 * k + 20);
            buffer.addEvent (cc, 3, 40 * k + 30);
        }
    };

    // First use, then steady state.
    for (int block = 0; block < 3; ++block)
        for (auto& module : modules)
        {
            fill (block);
            module->process (buffer, 512, (juce::uint64) block * 512, 0, false);
        }

    for (auto& module : modules)
    {
        // One counter for each module, so that the message names the one that allocated. fill() is
        // counted as well, which is why the buffer got its room beforehand.
        ScopedAllocationCounter allocations;

        // Continues at block 3, where the warm-up ended, so that the block starts run on without a
        // jump. Blocks 7, 14, 21, 28 and 35 ask for a release at the end, which brings that path
        // into the count.
        for (int block = 3; block < 40; ++block)
        {
            fill (block);
            module->process (buffer, 512, (juce::uint64) block * 512, 0, block % 7 == 0);
        }

        EXPECT_EQ (allocations.getCount(), 0) << typeid (*module).name();
    }
}
