/*
 * Checks the XML text in which a module saves itself: a root element whose children hold an id and
 * a value, with the progression and the module's own block carried as encoded binary. getState
 * returns a cached document, so tests that set fields directly must call updateXmlState before
 * saving, while loadState both fills the fields and replaces that cache with the entries it
 * accepted. Most of the cases pin down how the reader treats odd input, such as unknown tags, bad
 * numbers, repeated keys and unparsable text. The rest cover changes of module type or modify mode
 * and the survival of lane positions across reloads.
 */
#include <gtest/gtest.h>

#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/TuringMachineMidiModule.h"

namespace
{
// The order is part of what is checked: the first test compares by index and then picks out
// entries 0, 4, 7, 14 and 15 by number.
const char* const keysInOrder[] = {
    "saveStateModuleType", "saveStateGenerateModeKeepOriginalNotes", "saveStateGenerateModeResetOnMidi",
    "saveStateGenerateModeGateLengthType", "saveStateGenerateModeGateLengthRelativeLength",
    "saveStateGenerateModeGateLengthSecondsLength", "saveStateGenerateModeGateLengthSyncedLength",
    "saveStateGenerateModeVelocity", "saveStateModifyModeTransposeType", "saveStateAddingModeKeepOriginalNote",
    "saveStateAddingModeTranposed", "saveStateAddingModePolyphonic", "saveStateAddingModeGated",
    "saveStateAddingModeProbability", "saveStateProgression", "saveStateSerializedModuleData"};

// Writes only the entries given, so a test can load a partial document. The tag names can be
// replaced to show that the reader does not depend on them.
juce::String documentWith (std::initializer_list<std::pair<juce::String, juce::String>> entries, const juce::String& rootTag = "MODULE",
                           const juce::String& childTag = "MODULE_PARAM")
{
    juce::XmlElement root (rootTag);

    for (const auto& [id, value] : entries)
    {
        auto* child = root.createNewChildElement (childTag);
        child->setAttribute ("id", id);
        child->setAttribute ("value", value);
    }

    return root.toString();
}

// Gives null when the text is not well-formed XML.
std::unique_ptr<juce::XmlElement> parse (const juce::String& text) { return juce::parseXML (text); }

struct ModuleStateTest : ::testing::Test
{
    // Must stay declared before the module, which receives it on construction: members are built
    // in this order and destroyed in reverse.
    PlaybackInfo info;
    StepSequencerMidiModule module{info, {}};
};
} // namespace

TEST_F (ModuleStateTest, NewModuleDocumentHoldsSixteenEntriesInOrder)
{
    // Nothing has called updateXmlState, so construction itself must already have filled the
    // cached document.
    const auto text = module.getState();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    const auto document = parse (text);
    // Stops here on a null document, since everything below dereferences it.
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getTagName(), "MODULE");
    ASSERT_EQ (document->getNumChildElements(), 16);

    for (int i = 0; i < 16; ++i)
    {
        const auto* child = document->getChildElement (i);
        EXPECT_EQ (child->getTagName(), "MODULE_PARAM");
        // Attribute order means nothing in XML, but it is checked because the saved text is meant
        // to have one exact form.
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
        EXPECT_EQ (child->getStringAttribute ("id"), keysInOrder[i]);
    }

    EXPECT_EQ (document->getChildElement (0)->getStringAttribute ("value"), "1");
    EXPECT_EQ (document->getChildElement (7)->getStringAttribute ("value"), "0.8");
    EXPECT_EQ (document->getChildElement (4)->getStringAttribute ("value"), "1");

    juce::MemoryBlock progression;
    // This is JUCE's own encoding, with the byte count and a "." ahead of the data, so ordinary
    // Base64 text would not decode.
    ASSERT_TRUE (progression.fromBase64Encoding (document->getChildElement (14)->getStringAttribute ("value")));
    EXPECT_EQ (progression.getSize(), 47u);

    juce::MemoryBlock data;
    ASSERT_TRUE (data.fromBase64Encoding (document->getChildElement (15)->getStringAttribute ("value")));
    EXPECT_EQ (data, module.serializeData());
}

TEST_F (ModuleStateTest, WrittenStateReadsBackIntoAnotherModule)
{
    module.moduleType = MidiModule::MODIFY;
    module.keepOriginalNotes = false;
    module.resetOnMidi = true;
    module.gateLengthType = MidiModule::SYNCED_LENGTH;
    module.gateRelativeLength = 0.25;
    module.gateSecondsLength = 3.5;
    module.gateSyncedLength = 14;
    module.velocity = 0.5;
    module.modifyMode = MidiModule::SEMITONE_OFFSETS;
    module.addingKeepOriginalNote = false;
    module.addingTransposed = false;
    module.addingPolyphonic = false;
    module.addingGated = true;
    // Seven digits on purpose: the text form rounds this to 0.123457, so the copy is compared with
    // the rounded number.
    module.addingProbability = 0.1234567;
    module.progression.style = MIDI_TRIGGERED;
    module.progression.channelFilters[3] = 5;
    module.data.stages[2].value = 7;
    module.data.setLength (5);
    // Position 3 lies inside the length of 5 set just before, so loading has no reason to change
    // it.
    module.data.positions[1] = 3;
    // Without this call getState would still return the document made at construction, and the
    // copy would receive none of the values above.
    module.updateXmlState();

    StepSequencerMidiModule copy (info, {});
    copy.loadState (module.getState());

    EXPECT_EQ (copy.moduleType, MidiModule::MODIFY);
    EXPECT_FALSE (copy.keepOriginalNotes);
    EXPECT_TRUE (copy.resetOnMidi);
    EXPECT_EQ (copy.gateLengthType, MidiModule::SYNCED_LENGTH);
    EXPECT_EQ (copy.gateRelativeLength, 0.25);
    EXPECT_EQ (copy.gateSecondsLength, 3.5);
    EXPECT_EQ (copy.gateSyncedLength, 14);
    EXPECT_EQ (copy.velocity, 0.5);
    EXPECT_EQ (copy.modifyMode, MidiModule::SEMITONE_OFFSETS);
    EXPECT_FALSE (copy.addingKeepOriginalNote);
    EXPECT_FALSE (copy.addingTransposed);
    EXPECT_FALSE (copy.addingPolyphonic);
    EXPECT_TRUE (copy.addingGated);
    EXPECT_EQ (copy.addingProbability, 0.123457); // six significant digits survive the text form
    EXPECT_TRUE (copy.progression == module.progression);
    EXPECT_EQ (copy.serializeData(), module.serializeData());
    // Compares the cached documents as well as the fields: what the copy kept from loading must
    // print as the same text.
    EXPECT_EQ (copy.getState(), module.getState());
}

TEST_F (ModuleStateTest, TextThatDoesNotParseChangesNothing)
{
    // Comparing the whole text shows that a failed load leaves the cached document alone too. The
    // last input holds a valid velocity entry of 0.3, which must not be applied either.
    const auto before = module.getState();

    // The last would keep the framework's parser from ever returning.
    for (auto text : {"", "not xml at all", "<<>>", "<MODULE><MODULE_PARAM id=\"saveStateGenerateModeVelocity\" value=\"0.3\"/><?x?>y</MODULE>"})
    {
        module.loadState (text);
        EXPECT_EQ (module.getState(), before) << text;
    }
}

TEST_F (ModuleStateTest, ReaderIsLenientAboutTagsButNotIds)
{
    // The second id differs from a real key only in case. It is not matched, so resetOnMidi stays
    // false and the entry is missing from the cached document.
    module.loadState (documentWith ({{"saveStateGenerateModeVelocity", "0.3"}, {"SAVESTATEGENERATEMODERESETONMIDI", "1"}},
                                    "SOMETHING_ELSE", "module_param"));

    EXPECT_EQ (module.velocity, 0.3);
    EXPECT_FALSE (module.resetOnMidi);

    const auto document = parse (module.getState());
    ASSERT_EQ (document->getNumChildElements(), 1);
    EXPECT_EQ (document->getChildElement (0)->getStringAttribute ("id"), "saveStateGenerateModeVelocity");
}

TEST_F (ModuleStateTest, OutOfRangeValuesAreNotApplied)
{
    // Each number lies outside its range: 3 is ADDING, so a module type of 4 is one too many. The
    // fields checked below therefore keep the values of a new module.
    module.loadState (documentWith ({{"saveStateModuleType", "4"},
                                     {"saveStateGenerateModeGateLengthType", "0"},
                                     {"saveStateModifyModeTransposeType", "2"},
                                     {"saveStateGenerateModeGateLengthSyncedLength", "23"}}));

    EXPECT_EQ (module.moduleType, MidiModule::GENERATE);
    EXPECT_EQ (module.gateLengthType, MidiModule::RELATIVE_LENGTH);
    EXPECT_EQ (module.modifyMode, MidiModule::SCALE_DEGREE_OFFSETS);
    EXPECT_EQ (module.gateSyncedLength, 9);

    // Only the synced length stays in the cached document, with the text given.
    const auto document = parse (module.getState());
    ASSERT_EQ (document->getNumChildElements(), 1);
    EXPECT_EQ (document->getChildElement (0)->getStringAttribute ("value"), "23");

    // Rebuilds the document from the fields, so all sixteen keys return after a partial load had
    // cut it down to one.
    module.updateXmlState();
    EXPECT_EQ (parse (module.getState())->getNumChildElements(), 16);
}

TEST_F (ModuleStateTest, BooleansReadAsIntegers)
{
    // The leading integer decides, and only a positive one is true: "1x" reads as 1, "yes" and the
    // empty text read as 0, and -1 is false.
    const std::pair<const char*, bool> cases[] = {{"2", true}, {"1", true}, {"1x", true}, {"0", false}, {"-1", false}, {"", false}, {"yes", false}};

    for (auto [text, expected] : cases)
    {
        // Starts from the opposite value, so an entry that was skipped would fail the check.
        module.addingGated = !expected;
        module.loadState (documentWith ({{"saveStateAddingModeGated", text}}));
        EXPECT_EQ (module.addingGated, expected) << text;
    }
}

TEST_F (ModuleStateTest, RepeatedKeyTakesItsLastValueAndKeepsBothEntries)
{
    // Entries are applied in document order, so 0.7 overwrites 0.2.
    module.loadState (documentWith ({{"saveStateGenerateModeVelocity", "0.2"}, {"saveStateGenerateModeVelocity", "0.7"}}));
    EXPECT_EQ (module.velocity, 0.7);

    const auto document = parse (module.getState());
    ASSERT_EQ (document->getNumChildElements(), 2);
    EXPECT_EQ (document->getChildElement (0)->getStringAttribute ("value"), "0.2");
    EXPECT_EQ (document->getChildElement (1)->getStringAttribute ("value"), "0.7");
}

TEST_F (ModuleStateTest, ProgressionStyleIsAlwaysOneTheModulePermits)
{
    // Without a progression entry the progression stays, unless its style is not permitted.
    module.progression.style = OUTPUT_TRIGGERED;
    module.progression.seconds = 3.0;
    module.loadState (documentWith ({{"saveStateGenerateModeVelocity", "0.5"}}));
    EXPECT_EQ (module.progression.style, OUTPUT_TRIGGERED);
    EXPECT_EQ (module.progression.seconds, 3.0);

    // A step sequencer does not permit STATIC. The whole progression is reset, not just its style,
    // so the 3.0 seconds set above are lost as well.
    module.progression.style = STATIC;
    module.loadState (documentWith ({{"saveStateGenerateModeVelocity", "0.5"}}));
    EXPECT_TRUE (module.progression == ModulatorProgression::defaults());

    // A module that permits only MIDI_TRIGGERED, given a REGULAR progression.
    MidiControllerMidiModule controller (info, {});
    ModulatorProgression regular;
    regular.seconds = 7.0;
    regular.channelFilters[2] = 4;
    controller.loadState (documentWith ({{"saveStateProgression", regular.toMemoryBlock().toBase64Encoding()}}));

    // The replacement starts from the defaults and then takes the permitted style; the 7.0 seconds
    // and the filter of 4 are not carried over.
    auto expected = ModulatorProgression::defaults();
    expected.style = MIDI_TRIGGERED;
    EXPECT_TRUE (controller.progression == expected);

    // A block text without its "." decodes to nothing: the progression reads as zeros (STATIC),
    // which a pitch shifter permits.
    PitchShifterMidiModule shifter (info, {});
    shifter.loadState (documentWith ({{"saveStateProgression", "garbage"}}));
    EXPECT_EQ (shifter.progression.style, STATIC);
    EXPECT_EQ (shifter.progression.divisionIndex, 0);
}

TEST_F (ModuleStateTest, ModuleTypeChangesAndDeclarations)
{
    juce::StringArray descriptions;
    StepSequencerMidiModule declaring (info, [&] (juce::String, juce::String description)
                                       { descriptions.add (description); });
    EXPECT_TRUE (descriptions.isEmpty()); // construction declares nothing

    // ADDING does not keep this style; switching to it puts REGULAR in its place, as the second
    // call below does for OUTPUT_TRIGGERED.
    declaring.progression.style = MIDI_TRIGGERED;
    declaring.setModuleType (MidiModule::ADDING, true, false);
    EXPECT_EQ (declaring.voices.size(), 10);
    EXPECT_EQ (declaring.progression.style, REGULAR);

    declaring.progression.style = OUTPUT_TRIGGERED;
    declaring.setModuleType (MidiModule::ADDING, true, true);
    // Still ten: choosing ADDING again must not add a second set of voices.
    EXPECT_EQ (declaring.voices.size(), 10);
    EXPECT_EQ (declaring.progression.style, REGULAR);

    // A note still held when the type changes must end up in notesToRelease with its own number
    // and channel, or its note-off would be lost.
    declaring.heldInputNotes.push_back (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 100));
    declaring.setModuleType (MidiModule::GENERATE, true, false);
    EXPECT_EQ (declaring.voices.size(), 0);
    ASSERT_EQ (declaring.notesToRelease.size(), 1u);
    EXPECT_EQ (declaring.notesToRelease[0].outputNote, 64);
    EXPECT_EQ (declaring.notesToRelease[0].outputChannel, 3);
    EXPECT_TRUE (declaring.heldInputNotes.empty());

    declaring.setModuleType (MidiModule::GENERATE, true, false);
    declaring.setModifyMode (MidiModule::SEMITONE_OFFSETS, true, false);
    declaring.setModifyMode (MidiModule::SCALE_DEGREE_OFFSETS, true, true);
    // Four of the six calls pass false as their last argument, and four descriptions arrive: three
    // for the module type and one for the modify mode. Choosing GENERATE a second time is still
    // announced.
    EXPECT_EQ (descriptions, juce::StringArray ({"sequencer mode", "sequencer mode", "sequencer mode", "transpose settings"}));

    // A loaded ADDING type finds its voices made, so that the note path never has to make one.
    StepSequencerMidiModule loaded (info, {});
    loaded.loadState (documentWith ({{"saveStateModuleType", "3"}}));
    EXPECT_EQ (loaded.moduleType, MidiModule::ADDING);
    EXPECT_EQ (loaded.voices.size(), 10);
}

TEST_F (ModuleStateTest, SavedAndReloadedLanesStayWhereTheyWere)
{
    struct Lane
    {
        int length, startOffset, position;
    };

    // The offsets are chosen to reveal a load that shifts positions. In the last lane, adding
    // offset 7 to position 14 gives 21, which wraps to 5 in a length of 16. The second lane has
    // offset 0 and serves as the plain case.
    const Lane lanes[] = {{8, 2, 3}, {8, 0, 5}, {16, 15, 0}, {4, 3, 3}, {16, 7, 14}};

    auto check = [&] (auto& source, auto& sequenceOf, const char* name)
    {
        for (const auto& lane : lanes)
        {
            // A reference into the source module, so the writes below change what it saves.
            auto& sequence = sequenceOf (source);
            sequence.setLength (lane.length);
            sequence.startOffsets.fill (lane.startOffset);
            sequence.positions.fill (lane.position);
            source.updateXmlState();

            // Builds a new module of the source's own class for each lane, so nothing carries over
            // from the lane before.
            std::remove_reference_t<decltype (source)> reloaded (info, {});
            reloaded.loadState (source.getState());

            for (size_t k = 0; k < 7; ++k)
            {
                EXPECT_EQ (sequenceOf (reloaded).positions[k], lane.position) << name << " offset " << lane.startOffset << " lane " << k;
                EXPECT_EQ (sequenceOf (reloaded).startOffsets[k], lane.startOffset) << name;
            }

            // Loading a module's own state again moves nothing either.
            reloaded.loadState (source.getState());
            EXPECT_EQ (sequenceOf (reloaded).positions[0], lane.position) << name;
        }
    };

    // The auto& return type matters: with plain auto the lambda would return a copy, and check
    // would fill that copy instead of the module.
    auto stepsOf = [] (StepSequencerMidiModule& m) -> auto& { return m.data; };
    auto turingStepsOf = [] (TuringMachineMidiModule& m) -> auto& { return m.data.sequence; };

    check (module, stepsOf, "step sequencer");
    TuringMachineMidiModule turing (info, {});
    // Runs the same lanes on a second module class, whose sequence sits one level deeper in its
    // data.
    check (turing, turingStepsOf, "Turing machine");
}
