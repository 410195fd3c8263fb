/*
 * Exercises preset storage from both ends: presets go into the folder through storePreset(),
 * importPresetFiles() or plain file writes, and come back through getUserPresets(), whose names
 * and texts are then handed to loadPreset(). The fixture class adds shortcuts for the processor's
 * FileManager and its presets folder, plus a separate folder that plays the source of an import.
 * Small marker states tell one write from another without needing a full preset. Several tests
 * compare the complete folder listing, so a stray temporary file or a write in the wrong place
 * fails them. The last test leaves the disk aside and reads the current preset name while a second
 * thread changes it.
 */
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

namespace juce
{
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in StringArray's
// own namespace. With it, a failed comparison prints the entries, for example {Init | Slow
// Motion}.
inline void PrintTo (const StringArray& strings, std::ostream* out)
{
    *out << "{" << strings.joinIntoString (" | ") << "}";
}
} // namespace juce

namespace
{
// Keeps the order of the presets, so comparing the result with a literal list checks sorting as
// well as content.
juce::StringArray namesOf (const juce::Array<Presets::Preset>& presets)
{
    juce::StringArray names;

    for (auto& preset : presets)
        names.add (preset.name);

    return names;
}

/** Every file below a folder, as paths relative to it. */
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray paths;

    // The search is recursive and includes folders, so an unexpected empty folder shows up just
    // like an unexpected file.
    for (auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        paths.add (file.getRelativePathFrom (folder));

    // The search promises no order, so sorting makes the result comparable. Case counts here,
    // which puts capitals first: Night_drive comes before lower_case_root.
    paths.sort (false);
    return paths;
}

// Builds the smallest state these tests need: the expected root tag, one PARAM without a value,
// and a marker. Searching a stored file for the marker tells which of two writes it came from.
juce::XmlElement presetState (const juce::String& marker)
{
    juce::XmlElement state ("TLAQuillmoss");
    state.setAttribute ("marker", marker);
    state.createNewChildElement ("PARAM")->setAttribute ("id", "drift");
    return state;
}
} // namespace

class PresetFiles : public ProcessorTest
{
protected:
    FileManager& files() { return processor.fileManager; }
    juce::File presetsFolder() { return files().getPresetsDir(); }

    juce::File writeFile (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        // An EXPECT rather than an ASSERT, because GoogleTest's fatal assertions return without a
        // value and so do not compile in a function that returns one.
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    juce::File sourceFolder() { return home.getFolder().getChildFile ("downloads"); }
};

TEST_F (PresetFiles, TheStockPresetsAreTheNineTextsInTheirFixedOrder)
{
    const auto stock = processor.presets.getStockPresets();

    EXPECT_EQ (namesOf (stock), juce::StringArray ({"Init", "Pseudo-Reverb", "Sample Flipper", "Slow Motion", "Shimmer Echoes", "Infinite Atmosphere", "Granular Reverse", "Dark Atmosphere", "Back and Forth"}));

    for (int i = 0; i < stock.size(); ++i)
    {
        // Names and texts are held in parallel, so entry i of the list must carry text i. A
        // shifted pairing would load one preset under another's name.
        EXPECT_EQ (stock[i].xml, processor.presets.stockPresetXml[i]) << stock[i].name;

        // The processor accepts each text under its name.
        processor.loadPreset (stock[i].name, stock[i].xml);
        EXPECT_EQ (processor.presets.getCurrentPresetName(), stock[i].name);
    }

    // Semitone marks two of them apart from Init.
    processor.loadPreset (stock[4].name, stock[4].xml);
    // Index 4 is Shimmer Echoes, twelve semitones up, and index 7 below is Dark Atmosphere, twelve
    // down; Init holds 0.
    EXPECT_EQ (valueOf (processor.semitoneId), 12.0f);
    processor.loadPreset (stock[7].name, stock[7].xml);
    EXPECT_EQ (valueOf (processor.semitoneId), -12.0f);
}

TEST_F (PresetFiles, TheFolderIsCreatedOnDemandInTheProductFolder)
{
    const auto folder = home.getApplicationDataFolder().getChildFile ("TorvenLakeAudio/Quillmoss/Presets");
    // Removed first, so that its existence afterwards can only be the work of getUserPresets().
    folder.deleteRecursively();

    EXPECT_TRUE (processor.presets.getUserPresets().isEmpty());
    EXPECT_TRUE (folder.isDirectory());
    // Comes after the isDirectory() check, so asking for the path here cannot be what created the
    // folder.
    EXPECT_EQ (presetsFolder(), folder);
}

TEST_F (PresetFiles, AStoredPresetIsWrittenUnderItsNameAndListedBack)
{
    // 40 differs from the default of 25 and from the 0 set further down, so reading 40 at the end
    // shows that it came out of the stored file.
    setValue (processor.driftId, 40.0f);
    ASSERT_TRUE (files().storePreset ("My first preset", processor.presets.getStateXml()));

    // A blank in the name becomes an underscore on disk and turns back into a blank when the file
    // is listed.
    const auto file = presetsFolder().getChildFile ("My_first_preset.quillmoss");
    ASSERT_TRUE (file.existsAsFile());

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CRLF pairs taken out, a remaining line feed would be one written without its
    // carriage return.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));

    const auto user = processor.presets.getUserPresets();
    ASSERT_EQ (user.size(), 1);
    EXPECT_EQ (user[0].name, "My first preset");
    EXPECT_EQ (user[0].xml, text);

    // What was stored is what loads.
    setValue (processor.driftId, 0.0f);
    processor.loadPreset (user[0].name, user[0].xml);
    EXPECT_FLOAT_EQ (valueOf (processor.driftId), 40.0f);
    EXPECT_EQ (processor.presets.getCurrentPresetName(), "My first preset");

    // Nothing but the preset is left in the folder.
    EXPECT_EQ (filesBelow (presetsFolder()), juce::StringArray ({"My_first_preset.quillmoss"}));
}

// Both names lead to Deep_space.quillmoss. As an underscore reads back as a blank, a preset stored
// as "Deep_space" is listed as "Deep space".
TEST_F (PresetFiles, BlankAndUnderscoreNameOneFileThatTheLastStoreReplaces)
{
    ASSERT_TRUE (files().storePreset ("Deep space", presetState ("first")));
    ASSERT_TRUE (files().storePreset ("Deep_space", presetState ("second")));

    const auto user = processor.presets.getUserPresets();
    ASSERT_EQ (user.size(), 1);
    EXPECT_EQ (user[0].name, "Deep space");
    EXPECT_TRUE (user[0].xml.contains ("second"));
}

TEST_F (PresetFiles, UserPresetsAreListedInAlphabeticalOrderIgnoringCase)
{
    for (auto name : {"beta", "Alpha", "gamma", "Delta", "alpha two", "ALPHA"})
        ASSERT_TRUE (files().storePreset (name, presetState (name)));

    // beta stands before Delta, which a case-sensitive sort would reverse. ALPHA and Alpha are
    // equal when case is ignored, and the expected list fixes that tie too: capitals first.
    EXPECT_EQ (namesOf (processor.presets.getUserPresets()), juce::StringArray ({"ALPHA", "Alpha", "alpha two", "beta", "Delta", "gamma"}));
}

TEST_F (PresetFiles, OnlyPresetFilesDirectlyInTheFolderAreListed)
{
    // The first file is the one that qualifies. The others fail on one point each: a different
    // extension, a further extension after the right one, a place in a subfolder, and being a
    // folder despite the matching name.
    writeFile (presetsFolder().getChildFile ("Listed.quillmoss"), "<TLAQuillmoss/>");
    writeFile (presetsFolder().getChildFile ("notes.txt"), "<TLAQuillmoss/>");
    writeFile (presetsFolder().getChildFile ("Listed.quillmoss.bak"), "<TLAQuillmoss/>");
    writeFile (presetsFolder().getChildFile ("sub/Nested.quillmoss"), "<TLAQuillmoss/>");
    presetsFolder().getChildFile ("Folder.quillmoss").createDirectory();

    EXPECT_EQ (namesOf (processor.presets.getUserPresets()), juce::StringArray ({"Listed"}));
}

TEST_F (PresetFiles, DamagedFilesAreListedButLoadingThemChangesNothing)
{
    writeFile (presetsFolder().getChildFile ("Not_xml.quillmoss"), "this is not xml <<<");
    writeFile (presetsFolder().getChildFile ("Other_root.quillmoss"), "<Something><PARAM id=\"drift\" value=\"3\"/></Something>");
    writeFile (presetsFolder().getChildFile ("Empty.quillmoss"), "");
    // Dropping 200 characters takes away the closing root tag and the last few parameters, leaving
    // a beginning that looks valid.
    writeFile (presetsFolder().getChildFile ("Cut_off.quillmoss"), processor.presets.stockPresetXml[1].dropLastCharacters (200));
    const unsigned char binary[] = {0x01, 0x02, 0xff, 0xfe, '<', 'T', 'L', 'A', 0x00, 0x80};
    ASSERT_TRUE (presetsFolder().getChildFile ("Binary.quillmoss").replaceWithData (binary, sizeof (binary)));
    // A whole preset, but not UTF-8: a comment after it holds a Latin-1 byte.
    const auto& whole = processor.presets.stockPresetXml[2];
    juce::MemoryBlock notUtf8 (whole.toRawUTF8(), whole.getNumBytesAsUTF8());
    // 13 is the length in bytes without the terminator: 5 for the opening and its blank, 3 for
    // "caf", 1 for the Latin-1 byte, 4 for the blank and the close. In UTF-8 that byte would start
    // a longer sequence, which the blank after it breaks.
    notUtf8.append ("<!-- caf\xe9 -->", 13);
    ASSERT_TRUE (presetsFolder().getChildFile ("Not_UTF-8.quillmoss").replaceWithData (notUtf8.getData(), notUtf8.getSize()));

    setValue (processor.driftId, 33.0f);
    processor.loadPreset ("Before", processor.presets.stockPresetXml[0]);
    // Loading Init put drift back to 25. Moving it away again makes a damaged file that merely
    // resets the parameters visible in the comparison.
    setValue (processor.driftId, 33.0f);
    const auto stateBefore = processor.valueTreeState.copyState().toXmlString();

    const auto user = processor.presets.getUserPresets();
    EXPECT_EQ (namesOf (user), juce::StringArray ({"Binary", "Cut off", "Empty", "Not UTF-8", "Not xml", "Other root"}));

    for (auto& preset : user)
    {
        processor.loadPreset (preset.name, preset.xml);
        EXPECT_EQ (processor.valueTreeState.copyState().toXmlString(), stateBefore) << preset.name;
        EXPECT_EQ (processor.presets.getCurrentPresetName(), "Before") << preset.name;
    }
}

TEST_F (PresetFiles, NamesThatCannotNameAFileInTheFolderAreHandledSafely)
{
    struct Case
    {
        const char* name;
        const char* storedAs; // nullptr: refused
    };

    // Separators, reserved characters and the tab are dropped, outer blanks are trimmed and inner
    // blanks become underscores. "../.." shrinks to four dots and is refused, since nothing but
    // dots remains, while "../escape" shrinks to "..escape", an ordinary file name.
    const Case cases[] = {
        {"", nullptr},
        {"   ", nullptr},
        {"/", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"../..", nullptr},
        {"../escape", "..escape.quillmoss"},
        {"../../../../etc/evil", "........etcevil.quillmoss"},
        {"a/b", "ab.quillmoss"},
        {"..\\up", "..up.quillmoss"},
        {"What? Now: <yes>|*", "What_Now_yes.quillmoss"},
        {"  padded  ", "padded.quillmoss"},
        {"Tab\there", "Tabhere.quillmoss"},
        {"Ünïcode ✓", "Ünïcode_✓.quillmoss"},
    };

    // Lists the whole home folder, not just the presets, so that a name that climbs out of the
    // presets folder is noticed below.
    const auto before = filesBelow (home.getFolder());

    for (auto& c : cases)
    {
        const auto stored = files().storePreset (juce::String::fromUTF8 (c.name), presetState (c.name));
        EXPECT_EQ (stored, c.storedAs != nullptr) << c.name;

        if (c.storedAs != nullptr)
        {
            EXPECT_TRUE (presetsFolder().getChildFile (juce::String::fromUTF8 (c.storedAs)).existsAsFile()) << c.name;
        }
    }

    // Everything written stayed inside the presets folder.
    for (auto& path : filesBelow (home.getFolder()))
    {
        const auto written = home.getFolder().getChildFile (path);

        if (!before.contains (path))
        {
            // The folder itself is accepted too, because the first store may be what creates it.
            EXPECT_TRUE (written.isAChildOf (presetsFolder()) || written == presetsFolder()) << path;
        }
    }
}

TEST_F (PresetFiles, AFailedWriteLeavesWhatWasOnDisk)
{
    // A folder in the preset file's place cannot be replaced by a file; it stands for any
    // failure after the new text is written.
    const auto blocked = presetsFolder().getChildFile ("Blocked.quillmoss");
    // Creates Blocked.quillmoss as a folder on the way. The file in it shows whether a failed
    // store cleared that folder out.
    writeFile (blocked.getChildFile ("keep.txt"), "kept");

    EXPECT_FALSE (files().storePreset ("Blocked", presetState ("new")));
    EXPECT_EQ (blocked.getChildFile ("keep.txt").loadFileAsString(), "kept");

    // A preset that could be written is untouched by the failed one, and no temporary file is left.
    ASSERT_TRUE (files().storePreset ("Kept", presetState ("old")));
    const auto keptText = presetsFolder().getChildFile ("Kept.quillmoss").loadFileAsString();
    EXPECT_FALSE (files().storePreset ("Blocked", presetState ("again")));
    EXPECT_EQ (presetsFolder().getChildFile ("Kept.quillmoss").loadFileAsString(), keptText);
    EXPECT_EQ (filesBelow (presetsFolder()), juce::StringArray ({"Blocked.quillmoss", "Blocked.quillmoss/keep.txt", "Kept.quillmoss"}));
}

TEST_F (PresetFiles, ImportStoresACopyOfEachPresetUnderItsOwnName)
{
    ASSERT_TRUE (files().storePreset ("Night drive", presetState ("old")));

    const auto stateText = presetState ("imported").toString();
    // Seven files are offered and two qualify: Night drive, and the one whose root tag differs in
    // case alone. Declared has the right root tag but is refused for its document type, and
    // Missing is never written.
    const juce::Array<juce::File> chosen{
        writeFile (sourceFolder().getChildFile ("Night drive.quillmoss"), stateText),
        writeFile (sourceFolder().getChildFile ("lower case root.quillmoss"), "<tlaquillmoss marker=\"lower\"/>"),
        writeFile (sourceFolder().getChildFile ("Not xml.quillmoss"), "nothing to see"),
        writeFile (sourceFolder().getChildFile ("Other root.quillmoss"), "<config/>"),
        writeFile (sourceFolder().getChildFile ("Empty.quillmoss"), ""),
        // Its type declaration would have the parser read the file it names.
        writeFile (sourceFolder().getChildFile ("Declared.quillmoss"), "<!DOCTYPE TLAQuillmoss SYSTEM \"Night drive.quillmoss\"><TLAQuillmoss marker=\"&e;\"/>"),
        sourceFolder().getChildFile ("Missing.quillmoss"),
    };

    EXPECT_EQ (files().importPresetFiles (chosen), 2);

    EXPECT_EQ (filesBelow (presetsFolder()), juce::StringArray ({"Night_drive.quillmoss", "lower_case_root.quillmoss"}));

    const auto user = processor.presets.getUserPresets();
    // The order is the reverse of the file listing above, because presets are sorted ignoring
    // case. The check is fatal since user[1] is read next.
    ASSERT_EQ (namesOf (user), juce::StringArray ({"lower case root", "Night drive"}));
    EXPECT_TRUE (user[1].xml.contains ("imported"));
    EXPECT_FALSE (user[1].xml.contains ("old"));

    // The originals stay where they were.
    EXPECT_EQ (sourceFolder().getChildFile ("Night drive.quillmoss").loadFileAsString(), stateText);
}

TEST_F (PresetFiles, ImportingOnlyUnusableFilesLeavesTheFolderAsItWas)
{
    ASSERT_TRUE (files().storePreset ("Existing", presetState ("old")));
    const auto before = presetsFolder().getChildFile ("Existing.quillmoss").loadFileAsString();

    // The broken file shares its name with a stored preset, so an import that cleared the target
    // before checking the source would lose the old text.
    EXPECT_EQ (files().importPresetFiles ({writeFile (sourceFolder().getChildFile ("Existing.quillmoss"), "<broken")}), 0);
    EXPECT_EQ (files().importPresetFiles ({}), 0);

    EXPECT_EQ (filesBelow (presetsFolder()), juce::StringArray ({"Existing.quillmoss"}));
    EXPECT_EQ (presetsFolder().getChildFile ("Existing.quillmoss").loadFileAsString(), before);
}

TEST_F (PresetFiles, TheCurrentPresetNameIsSafeToReadWhileTheLinkLoadsPresets)
{
    const auto stock = processor.presets.getStockPresets();
    std::atomic<bool> done{false};

    std::thread link ([&]
                      {
                          // Adds the counter to each name, giving "Init0", "Pseudo-Reverb1" and so
                          // on. No stock name contains a digit, so the reader can recognise a name
                          // written here.
                          for (int i = 0; i < 200; ++i)
                              processor.presets.setCurrentPresetName (stock[i % stock.size()].name + juce::String (i));

                          done = true; });

    while (!done)
    {
        const auto name = processor.presets.getCurrentPresetName();
        ASSERT_TRUE (name.has_value());
        // An empty name is the one from before the first write; any later one must carry digits.
        EXPECT_TRUE (name->isEmpty() || name->containsAnyOf ("0123456789")) << *name;
    }

    link.join();
    // The last write has i = 199, and 199 % 9 is 1, so the name is "Pseudo-Reverb199". Joining
    // first guarantees that this write has happened.
    EXPECT_EQ (processor.presets.getCurrentPresetName(), stock[199 % stock.size()].name + "199");
}
