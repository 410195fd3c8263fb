/*
 * Tests the preset browser in a real editor window: its two tabs, picking and loading, naming and
 * saving, importing and closing. The fixture opens the editor; a test prepares files or stored
 * presets, calls browser().open(), which fills the lists and picks the starting tab, and then
 * clicks through the browser. Results are read from the lists, the visible controls, the presets
 * folder and the processor's parameters. Clicks and dialog answers arrive as messages, so the
 * helpers pump them before a check looks. The naming tests extend the same fixture with keys sent
 * through the window's peer.
 */
#include "gui/EditorTestSupport.h"

#include "support/WaitUntil.h"

namespace
{
using PageState = PageSwitcherButtonLookAndFeel::PageState;

// Keeps the order of the list, so a comparison checks the sorting as well as the contents.
juce::StringArray namesIn (const PresetsComponent::PresetListComponent& list)
{
    juce::StringArray names;

    for (auto* button : list.buttons)
        names.add (button->getButtonText());

    return names;
}

// Collects all marked entries, so a comparison with one name also fails when a second entry is
// still marked.
juce::StringArray markedIn (const PresetsComponent::PresetListComponent& list)
{
    juce::StringArray names;

    for (auto* button : list.buttons)
        if (button->selected)
            names.add (button->getButtonText());

    return names;
}
} // namespace

namespace juce
{
// GoogleTest finds this by the namespace of its argument, so it has to be in juce beside
// StringArray. A failed comparison then prints a list as {Init | Slow Motion}.
inline void PrintTo (const StringArray& strings, std::ostream* out)
{
    *out << "{" << strings.joinIntoString (" | ") << "}";
}
} // namespace juce

class PresetBrowser : public EditorTest
{
protected:
    // Each test starts with the editor in a window and the browser still closed.
    PresetBrowser()
    {
        open();
        showInWindow();
    }

    PresetsComponent& browser() { return view().presetsComponent; }
    juce::File presetsFolder() { return processor.fileManager.getPresetsDir(); }

    /** A preset someone shared, outside the presets folder, for the import to pick. */
    juce::File sharedPresetFile()
    {
        // The blank in the name lets the import tests see that the file is stored as
        // Warm_pad.quillmoss but listed as "Warm pad".
        const auto file = home.getFolder().getChildFile ("Shared presets/Warm pad.quillmoss");
        // The folder has to exist before a file can be written into it.
        file.getParentDirectory().createDirectory();
        file.replaceWithText (processor.presets.stockPresetXml[3]);
        return file;
    }

    // Sets the drift, stores the whole state under the name and puts the old drift back. The
    // preset then differs from the processor's current state, so a later load can be seen to have
    // done something.
    void storeUserPreset (const juce::String& name, float drift)
    {
        const auto before = processor.driftValue->load();
        setParameter (processor.driftId, drift);
        ASSERT_TRUE (processor.fileManager.storePreset (name, processor.getParameterXml()));
        setParameter (processor.driftId, before);
    }

    // triggerClick() posts the click, and pumping carries it out, so the button's action has run
    // when this returns.
    static void click (juce::Button& button)
    {
        button.triggerClick();
        gui::pumpMessages();
    }

    // Asks for the list controls to be shown and the naming controls to be hidden, so a
    // half-finished switch between the two views does not pass. The load, import and folder
    // buttons are left out because they depend on whether an entry is picked.
    bool inListView()
    {
        auto& b = browser();
        return b.userTabButton.isVisible() && b.stockTabButton.isVisible() && b.createButton.isVisible() && !b.nameEditor.isVisible() && !b.saveButton.isVisible() && !b.cancelButton.isVisible();
    }

    // Checks the visible list and the look of both tabs together, since a list could be shown
    // under the wrong tab. The open tab has thisPageOpen, which underlines it, and the other has
    // otherPageOpen, which fades it.
    bool userTabOpen()
    {
        auto& b = browser();
        return b.userViewport.isVisible() && !b.stockViewport.isVisible() && b.userTabLookAndFeel.pageState == PageState::thisPageOpen && b.stockTabLookAndFeel.pageState == PageState::otherPageOpen;
    }

    bool stockTabOpen()
    {
        auto& b = browser();
        return b.stockViewport.isVisible() && !b.userViewport.isVisible() && b.stockTabLookAndFeel.pageState == PageState::thisPageOpen && b.userTabLookAndFeel.pageState == PageState::otherPageOpen;
    }

    /** The file dialog the framework shows where the system has none of its own. */
    static juce::FileChooserDialogBox* openFileDialog()
    {
        // Gives null when nothing is modal and also when the modal component is something else, so
        // a null result means that no such dialog is in front.
        return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    }

    /** Picks a file in the open dialog and confirms it, as a user would. */
    static void chooseInDialog (juce::FileChooserDialogBox& dialog, const juce::File& file)
    {
        juce::FileBrowserComponent* fileBrowser = nullptr;
        // A std::function, because the search calls itself for each child; a lambda held by auto
        // could not name itself here.
        std::function<void (juce::Component&)> find = [&] (juce::Component& component)
        {
            if (auto* found = dynamic_cast<juce::FileBrowserComponent*> (&component))
                fileBrowser = found;

            for (auto* child : component.getChildren())
                find (*child);
        };
        find (dialog);
        ASSERT_NE (fileBrowser, nullptr);

        // The folder is listed in the background; the file can be picked once it shows.
        fileBrowser->setRoot (file.getParentDirectory());
        // The name is set again on each try, as an earlier try may have come before the folder was
        // listed. Pumping first lets the result of the background listing reach the dialog. The
        // wait ends when exactly one file is selected and it is the wanted one.
        ASSERT_TRUE (waitUntil ([&]
                                {
            gui::pumpMessages();
            fileBrowser->setFileName (file.getFileName());
            return fileBrowser->getNumSelectedFiles() == 1 && fileBrowser->getSelectedFile (0) == file; }));

        // 1 stands for confirmed, while a cancelled dialog ends with 0. The answer is delivered
        // through the message loop, so the import has run only after the pumping.
        dialog.exitModalState (1);
        gui::pumpMessages();
    }
};

TEST_F (PresetBrowser, OpensOnTheStockListUntilThereAreUserPresets)
{
    EXPECT_FALSE (browser().isVisible());

    browser().open();
    EXPECT_TRUE (browser().isVisible());
    EXPECT_TRUE (stockTabOpen());
    EXPECT_EQ (namesIn (browser().stockList), juce::StringArray ({"Init", "Pseudo-Reverb", "Sample Flipper", "Slow Motion", "Shimmer Echoes", "Infinite Atmosphere", "Granular Reverse", "Dark Atmosphere", "Back and Forth"}));
    EXPECT_TRUE (browser().userList.buttons.isEmpty());
    EXPECT_FALSE (browser().loadButton.isVisible());
    EXPECT_TRUE (browser().openFolderButton.isVisible());
    EXPECT_TRUE (browser().importButton.isVisible());
    // Nine entries of 40 and a further 16 make 376. The list must be as high as its content, so
    // that the viewport can scroll to the last entry.
    EXPECT_EQ (browser().stockList.contentHeight, 9 * 40 + 16);
    EXPECT_EQ (browser().stockList.getHeight(), browser().stockList.contentHeight);

    // Stored in the reverse of the expected order, so the check below sees the list's sorting and
    // not the order of storing.
    storeUserPreset ("zebra", 10.0f);
    storeUserPreset ("Apple pie", 20.0f);
    // The browser is still visible here: opening it again has to read the folder anew and choose
    // the user tab, now that it has entries.
    browser().open();
    EXPECT_TRUE (userTabOpen());
    EXPECT_EQ (namesIn (browser().userList), juce::StringArray ({"Apple pie", "zebra"}));
}

TEST_F (PresetBrowser, PickingMarksOneEntryAndLoadLoadsIt)
{
    // The processor itself keeps its old drift, so the 5 read at the end of the test can come only
    // from loading this preset.
    storeUserPreset ("Low drift", 5.0f);
    browser().open();
    ASSERT_TRUE (userTabOpen());

    click (*browser().userList.buttons[0]);
    EXPECT_EQ (markedIn (browser().userList), juce::StringArray ({"Low drift"}));
    EXPECT_TRUE (browser().loadButton.isVisible());
    EXPECT_TRUE (browser().loadButton.isEnabled());
    // The load button takes the place of the import and folder buttons while an entry is picked.
    EXPECT_FALSE (browser().importButton.isVisible());
    EXPECT_FALSE (browser().openFolderButton.isVisible());

    // Switching tabs keeps the pick; a pick in the other list takes the mark away from the first.
    click (browser().stockTabButton);
    EXPECT_TRUE (stockTabOpen());
    EXPECT_TRUE (browser().loadButton.isVisible());
    click (*browser().stockList.buttons[4]);
    EXPECT_EQ (markedIn (browser().stockList), juce::StringArray ({"Shimmer Echoes"}));
    EXPECT_TRUE (markedIn (browser().userList).isEmpty());

    // The mark is also the entry's own background colour, so the picked button is compared with
    // one that was not picked.
    const auto picked = browser().stockList.buttons[4]->findColour (juce::TextButton::buttonColourId);
    EXPECT_EQ (picked, ColourPalette().darkPlum.brighter (0.1f).withAlpha ((juce::uint8) 0xbf));
    EXPECT_EQ (browser().stockList.buttons[0]->findColour (juce::TextButton::buttonColourId), juce::Colours::transparentBlack);

    click (browser().loadButton);
    EXPECT_FALSE (browser().isVisible());
    EXPECT_EQ (processor.semitoneParam->get(), 12);
    EXPECT_EQ (processor.presets.getCurrentPresetName(), "Shimmer Echoes");

    // And a user preset loads what was stored.
    browser().open();
    click (*browser().userList.buttons[0]);
    click (browser().loadButton);
    EXPECT_NEAR (processor.driftValue->load(), 5.0f, 0.01f);
    EXPECT_EQ (processor.presets.getCurrentPresetName(), "Low drift");
}

TEST_F (PresetBrowser, LoadWithoutAPickAndADamagedPresetChangeNothing)
{
    // A second tag opens inside the first and neither is closed, so this is not well-formed XML.
    // The entry is still listed and can be picked; it fails only on loading.
    ASSERT_TRUE (presetsFolder().getChildFile ("Broken.quillmoss").replaceWithText ("<TLAQuillmoss <PARAM"));
    setParameter (processor.driftId, 44.0f);
    // What a preset carries: the engine mirrors its state into the trigger parameters meanwhile.
    const auto before = processor.getParameterXml().toString();

    browser().open();
    // The load button is hidden while nothing is picked, so its handler is called directly. It
    // must then do nothing, not even close the browser.
    browser().loadButton.onClick();
    EXPECT_TRUE (browser().isVisible());

    click (*browser().userList.buttons[0]);
    click (browser().loadButton);
    // A preset that cannot be read closes the browser like any other. What must not happen is a
    // change of the parameters or of the current preset's name; comparing the whole XML catches a
    // change to any parameter it carries.
    EXPECT_FALSE (browser().isVisible());
    EXPECT_EQ (processor.getParameterXml().toString(), before);
    EXPECT_EQ (processor.presets.getCurrentPresetName(), juce::String());
}

TEST_F (PresetBrowser, CreateStoresTheCurrentParametersUnderTheTypedName)
{
    browser().open();
    click (browser().createButton);
    EXPECT_TRUE (browser().nameEditor.isVisible());
    EXPECT_TRUE (browser().saveButton.isVisible());
    EXPECT_TRUE (browser().cancelButton.isVisible());

    // These belong to the list view. The button's text is added to the message so that a failure
    // tells which one was still visible.
    for (auto* hidden : {&browser().userTabButton, &browser().stockTabButton, &browser().loadButton, &browser().createButton,
                         &browser().openFolderButton, &browser().importButton})
        EXPECT_FALSE (hidden->isVisible()) << hidden->getButtonText();

    EXPECT_FALSE (browser().userViewport.isVisible());
    EXPECT_FALSE (browser().stockViewport.isVisible());

    // Blanks only: nothing is stored and the naming view stays.
    browser().nameEditor.setText ("   ");
    click (browser().saveButton);
    EXPECT_TRUE (browser().nameEditor.isVisible());
    EXPECT_TRUE (presetsFolder().findChildFiles (juce::File::findFiles, false).isEmpty());

    // A name that leaves no file name is refused in the same way.
    browser().nameEditor.setText ("/..");
    click (browser().saveButton);
    EXPECT_TRUE (browser().nameEditor.isVisible());
    EXPECT_TRUE (presetsFolder().findChildFiles (juce::File::findFiles, false).isEmpty());

    setParameter (processor.driftId, 12.0f);
    // The outer blanks are dropped and the inner one becomes an underscore in the file name: this
    // is listed as "Night drive" and stored as Night_drive.quillmoss.
    browser().nameEditor.setText ("  Night drive  ");
    click (browser().saveButton);
    EXPECT_TRUE (inListView());
    EXPECT_TRUE (userTabOpen());
    EXPECT_EQ (namesIn (browser().userList), juce::StringArray ({"Night drive"}));
    ASSERT_TRUE (presetsFolder().getChildFile ("Night_drive.quillmoss").existsAsFile());

    // The same name again replaces the file: listed once, with the new state.
    setParameter (processor.driftId, 30.0f);
    click (browser().createButton);
    // Naming starts with an empty field, without the name typed last time.
    EXPECT_TRUE (browser().nameEditor.getText().isEmpty());
    browser().nameEditor.setText ("Night drive");
    click (browser().saveButton);
    EXPECT_EQ (namesIn (browser().userList), juce::StringArray ({"Night drive"}));

    // Moves the drift off 30 first, so that reading 30 afterwards proves the load. A 12 there
    // would mean that the first file had not been replaced.
    setParameter (processor.driftId, 0.0f);
    click (*browser().userList.buttons[0]);
    click (browser().loadButton);
    EXPECT_NEAR (processor.driftValue->load(), 30.0f, 0.01f);
}

TEST_F (PresetBrowser, CancelReturnsToTheUserTabEvenWhenItIsEmpty)
{
    browser().open();
    ASSERT_TRUE (stockTabOpen());

    click (browser().createButton);
    // With no user presets open() chooses the stock tab, but cancelling leads to the user tab all
    // the same, with its empty list and the button for the folder.
    click (browser().cancelButton);
    EXPECT_TRUE (inListView());
    EXPECT_TRUE (userTabOpen());
    EXPECT_TRUE (browser().userList.buttons.isEmpty());
    EXPECT_TRUE (browser().openFolderButton.isVisible());
}

TEST_F (PresetBrowser, OpeningAgainWhileNamingReturnsToTheLists)
{
    browser().open();
    click (browser().createButton);
    // Hides the browser without cancelling, so it is still in the naming view when it is opened
    // again.
    browser().setVisible (false);

    browser().open();
    EXPECT_TRUE (inListView());
}

TEST_F (PresetBrowser, ClosesOnTheDimmedHalfAndOnEscapeAlone)
{
    browser().open();
    // The border lies between x = 391 and 392: a click at 392 is on the panel and leaves the
    // browser open, one at 391 is on the dimmed part and closes it.
    window->pressMouse (browser(), {392, 300});
    window->releaseMouse (browser(), {392, 300});
    EXPECT_TRUE (browser().isVisible());
    window->pressMouse (browser(), {391, 300});
    window->releaseMouse (browser(), {391, 300});
    EXPECT_FALSE (browser().isVisible());

    browser().open();
    // With Ctrl held the key is not taken, and the false result lets others handle it. Escape by
    // itself is taken and closes the browser.
    EXPECT_FALSE (browser().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (browser().isVisible());
    EXPECT_TRUE (browser().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (browser().isVisible());
}

TEST_F (PresetBrowser, AClickPicksButADragOverAnEntryDoesNot)
{
    browser().open();
    auto& entry = *browser().stockList.buttons[2];
    const auto centre = entry.getLocalBounds().getCentre();

    window->moveMouseTo (entry, centre);
    window->pressMouse (entry, centre);
    // The button is still down from the first press, so this one, 40 to the right, acts as a drag.
    // Releasing there must not count as a click, although it began on the entry.
    window->pressMouse (entry, centre + juce::Point<int> (40, 0));
    window->releaseMouse (entry, centre + juce::Point<int> (40, 0));
    EXPECT_TRUE (markedIn (browser().stockList).isEmpty());
    EXPECT_FALSE (browser().loadButton.isVisible());

    // The flag has to be cleared on release, so that the plain click below can pick the entry.
    for (auto* button : browser().stockList.buttons)
        EXPECT_FALSE (button->dragged);

    window->click (entry);
    EXPECT_EQ (markedIn (browser().stockList), juce::StringArray ({"Sample Flipper"}));
    EXPECT_TRUE (browser().loadButton.isVisible());
    EXPECT_TRUE (entry.hovered);
}

TEST_F (PresetBrowser, OpenFolderShowsThePresetsFolder)
{
    // The browser opens folders through a function that can be replaced, so the test records the
    // folder instead of starting a file manager.
    juce::Array<juce::File> shown;
    browser().openFolderInFileViewer = [&] (const juce::File& folder)
    { shown.add (folder); };

    browser().open();
    click (browser().openFolderButton);
    EXPECT_EQ (shown, juce::Array<juce::File> ({home.getApplicationDataFolder().getChildFile ("TorvenLakeAudio/Quillmoss/Presets")}));
}

TEST_F (PresetBrowser, ImportCopiesTheChosenFileAndListsItAgain)
{
    // chooseInDialog() works on JUCE's own dialog, which is a component in this process. Where the
    // platform supplies the dialog there is nothing to find, so the test is skipped.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's own file dialog cannot be driven from here";

    const auto source = sharedPresetFile();
    ASSERT_TRUE (source.existsAsFile());

    browser().open();
    ASSERT_TRUE (stockTabOpen());
    click (browser().importButton);

    auto* dialog = openFileDialog();
    ASSERT_NE (dialog, nullptr);
    chooseInDialog (*dialog, source);

    EXPECT_EQ (openFileDialog(), nullptr);
    EXPECT_TRUE (presetsFolder().getChildFile ("Warm_pad.quillmoss").existsAsFile());
    // The import moves from the stock tab to the user tab, where the new entry can be seen.
    EXPECT_TRUE (userTabOpen());
    EXPECT_EQ (namesIn (browser().userList), juce::StringArray ({"Warm pad"}));

    // A cancelled dialog changes nothing and leaves the browser as it was.
    click (browser().importButton);
    dialog = openFileDialog();
    ASSERT_NE (dialog, nullptr);
    dialog->exitModalState (0);
    gui::pumpMessages();
    EXPECT_EQ (namesIn (browser().userList), juce::StringArray ({"Warm pad"}));
    EXPECT_TRUE (browser().isVisible());
}

TEST_F (PresetBrowser, AnImportFinishingAfterTheWindowClosedIsStillStored)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's own file dialog cannot be driven from here";

    const auto source = home.getFolder().getChildFile ("Late.quillmoss");
    ASSERT_TRUE (source.replaceWithText (processor.presets.stockPresetXml[0]));

    browser().open();
    click (browser().importButton);
    auto* dialog = openFileDialog();
    ASSERT_NE (dialog, nullptr);

    // The host closes the plug-in's window while the dialog is open.
    window.reset();
    // The browser goes with the editor, so from here on the test uses only the dialog and the
    // processor's folder. The import must be able to store the file without the component that
    // started it.
    editor.reset();

    chooseInDialog (*dialog, source);
    EXPECT_TRUE (presetsFolder().getChildFile ("Late.quillmoss").existsAsFile());
}

namespace
{
/** The text the browser shows to say what went wrong, if it shows one: any text of its own
    besides the title. */
juce::String shownMessage (PresetsComponent& browser)
{
    // Looks at direct children only and returns the first match. isShowing() also requires the
    // parents to be visible, so a hidden browser gives an empty string.
    for (auto* child : browser.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (label != &browser.titleLabel && label->isShowing() && label->getText().isNotEmpty())
                return label->getText();

    return {};
}
} // namespace

TEST_F (PresetBrowser, AFailedSaveSaysSoAndKeepsTheTypedName)
{
    // A folder where the preset file would go: the name is fine, but nothing can be stored there.
    const auto blocking = presetsFolder().getChildFile ("Broken_tape.quillmoss");
    // create() also makes the missing parent folders, so this one call turns the preset's path
    // into a folder with a file in it. As it is not empty, a file cannot simply take its place.
    ASSERT_TRUE (blocking.getChildFile ("inside").create());

    browser().open();
    click (browser().createButton);
    browser().nameEditor.setText ("Broken tape");
    click (browser().saveButton);

    EXPECT_TRUE (browser().nameEditor.isVisible());
    EXPECT_EQ (browser().nameEditor.getText(), "Broken tape");
    EXPECT_EQ (shownMessage (browser()), "This preset could not be saved.");
    EXPECT_TRUE (blocking.isDirectory());

    // Another name saves, and the message goes with the naming view.
    browser().nameEditor.setText ("Whole tape");
    click (browser().saveButton);
    EXPECT_TRUE (inListView());
    EXPECT_TRUE (shownMessage (browser()).isEmpty());
    EXPECT_EQ (namesIn (browser().userList), juce::StringArray ({"Whole tape"}));

    // The message is gone when naming starts again.
    click (browser().createButton);
    EXPECT_TRUE (shownMessage (browser()).isEmpty());
}

TEST_F (PresetBrowser, AnImportAnsweredWhileNamingKeepsTheTypedName)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's own file dialog cannot be driven from here";

    const auto source = sharedPresetFile();
    ASSERT_TRUE (source.existsAsFile());

    browser().open();
    click (browser().importButton);
    auto* dialog = openFileDialog();
    ASSERT_NE (dialog, nullptr);

    // The user starts naming a preset while the dialog is still open.
    click (browser().createButton);
    browser().nameEditor.setText ("Half typed");

    chooseInDialog (*dialog, source);
    // The file is stored at once, although naming is under way. Only the switch to the user tab
    // has to wait, because it would take the half-typed name off the screen.
    ASSERT_TRUE (presetsFolder().getChildFile ("Warm_pad.quillmoss").existsAsFile());

    EXPECT_TRUE (browser().isVisible());
    EXPECT_TRUE (browser().nameEditor.isVisible());
    EXPECT_TRUE (browser().saveButton.isVisible());
    EXPECT_EQ (browser().nameEditor.getText(), "Half typed");

    // Saving goes on from there, and the list then shows the imported preset too.
    click (browser().saveButton);
    EXPECT_TRUE (inListView());
    EXPECT_EQ (namesIn (browser().userList), juce::StringArray ({"Half typed", "Warm pad"}));
}

/** Naming a preset as a user does: the mouse on "Create new preset", the keys typed into the
    window, Enter or the "Save preset" button. */
class PresetNaming : public PresetBrowser
{
protected:
    // Calling open() first also leads out of a naming view that is still open, so the loops below
    // can start each case with this.
    void startNaming()
    {
        browser().open();
        window->click (browser().createButton);
        gui::pumpMessages();
        ASSERT_TRUE (browser().nameEditor.isVisible());
    }

    // The keys go to the window's peer and reach whatever has the keyboard focus, not the field
    // directly. A field without the focus would therefore stay empty and fail the test.
    void type (const juce::String& text)
    {
        for (auto character : text)
            window->getPeer()->handleKeyPress (juce::KeyPress (character, {}, character));

        gui::pumpMessages();
    }

    void pressEnter()
    {
        window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        gui::pumpMessages();
    }

    juce::Array<juce::File> presetFiles() { return presetsFolder().findChildFiles (juce::File::findFiles, false); }

    juce::Image snapshotOfNameField()
    {
        return browser().nameEditor.createComponentSnapshot (browser().nameEditor.getLocalBounds(), true);
    }
};

TEST_F (PresetNaming, TheFieldTakesTheKeysAtOnceAndShowsItsHintUntilSomethingIsTyped)
{
    startNaming();
    EXPECT_TRUE (browser().nameEditor.hasKeyboardFocus (false));

    // Drawn with the hint, then with no hint: the hint must be what shows in the empty field.
    const auto withHint = snapshotOfNameField();
    const auto hint = browser().nameEditor.getTextToShowWhenEmpty();
    EXPECT_EQ (hint, "Your preset name...");
    // The two pictures differ only in the hint, so equal ones would mean that it was not drawn.
    // The hint is put back afterwards for the second half of the test.
    browser().nameEditor.setHint ({}, juce::Colours::transparentBlack);
    const auto withoutHint = snapshotOfNameField();
    browser().nameEditor.setHint (hint, browser().palette.cream.withAlpha ((juce::uint8) 0xbf));
    EXPECT_FALSE (gui::imagesEqual (withHint, withoutHint)) << "the hint does not show while the field has the focus";

    type ("N");
    EXPECT_EQ (browser().nameEditor.getText(), "N");
    // The same comparison the other way round: once a letter is typed, removing the hint must
    // change nothing. The lambda restores the hint before it returns, so it does not matter which
    // argument is evaluated first.
    EXPECT_TRUE (gui::imagesEqual (snapshotOfNameField(), [&]
                                   {
                                       browser().nameEditor.setHint ({}, juce::Colours::transparentBlack);
                                       auto image = snapshotOfNameField();
                                       browser().nameEditor.setHint (hint, browser().palette.cream.withAlpha ((juce::uint8) 0xbf));
                                       return image; }()))
        << "the hint still shows over a typed name";
}

TEST_F (PresetNaming, EnterSavesAsTheButtonDoes)
{
    setParameter (processor.driftId, 17.0f);
    startNaming();
    type ("Tape hiss");
    pressEnter();

    EXPECT_TRUE (inListView());
    EXPECT_EQ (namesIn (browser().userList), juce::StringArray ({"Tape hiss"}));
    ASSERT_TRUE (presetsFolder().getChildFile ("Tape_hiss.quillmoss").existsAsFile());

    // Moves the drift away from 17, so that the value read below has to come from the saved file.
    setParameter (processor.driftId, 0.0f);
    click (*browser().userList.buttons[0]);
    click (browser().loadButton);
    EXPECT_NEAR (processor.driftValue->load(), 17.0f, 0.01f);
}

TEST_F (PresetNaming, CharactersAFileNameCannotHoldAreShownReplacedBeforeSaving)
{
    struct Case
    {
        const char* typed;
        const char* shown;
        const char* file;
        bool typable; // else only pasted: the Tab key moves the focus on
    };

    // Typed key by key, and pasted (pasting inserts at the caret as typing does).
    const Case cases[] = {{"Lo/Fi Pad", "Lo-Fi Pad", "Lo-Fi_Pad.quillmoss", true},
                          {"A\\B:C*D?E\"F<G>H|I", "A-B-C-D-E-F-G-H-I", "A-B-C-D-E-F-G-H-I.quillmoss", true},
                          {"Tab\there", "Tab here", "Tab_here.quillmoss", false}};

    for (auto paste : {false, true})
    {
        for (const auto& c : cases)
        {
            if (!paste && !c.typable)
                continue;

            SCOPED_TRACE (juce::String (c.typed) + (paste ? ", pasted" : ", typed"));
            startNaming();

            if (paste)
                browser().nameEditor.insertTextAtCaret (c.typed);
            else
                type (c.typed);

            // Read before the save button is clicked: the replacement happens as the text goes in,
            // so the user sees the name that will be listed.
            EXPECT_EQ (browser().nameEditor.getText(), c.shown);

            click (browser().saveButton);
            EXPECT_TRUE (inListView());
            EXPECT_TRUE (namesIn (browser().userList).contains (c.shown));
            EXPECT_TRUE (presetsFolder().getChildFile (c.file).existsAsFile());
        }
    }
}

TEST_F (PresetNaming, ANameThatCannotBeSavedSaysWhyAndKeepsTheNamingView)
{
    struct Case
    {
        juce::String typed;
        const char* message;
    };

    // An empty name and one of blanks share a message, while dots alone and a name of 300
    // characters (30 times 10) each have their own.
    const Case cases[] = {{"", "Type a name to save the preset."},
                          {"   ", "Type a name to save the preset."},
                          {"...", "A preset name needs more than dots."},
                          {juce::String::repeatedString ("Very long ", 30), "This name is too long to be saved."}};

    for (auto byEnter : {false, true})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.typed.quoted() + (byEnter ? ", Enter" : ", button"));
            startNaming();
            browser().nameEditor.insertTextAtCaret (c.typed);

            // click() does not use the mouse, so the focus stays in the field and the typing
            // further down still reaches it.
            if (byEnter)
                pressEnter();
            else
                click (browser().saveButton);

            EXPECT_TRUE (browser().nameEditor.isVisible());
            EXPECT_TRUE (browser().saveButton.isVisible());
            // The text must stay exactly as entered, blanks included: a refusal neither trims nor
            // clears it.
            EXPECT_EQ (browser().nameEditor.getText(), c.typed);
            EXPECT_EQ (shownMessage (browser()), c.message);
            EXPECT_TRUE (presetFiles().isEmpty());

            // Typing on puts the message away; the name then saves.
            type ("x");
            EXPECT_TRUE (shownMessage (browser()).isEmpty());
            // Replaces the whole text, because the 300 characters with an "x" added would still be
            // too long.
            browser().nameEditor.setText ("Fine");
            pressEnter();
            EXPECT_TRUE (inListView());
            // Removes the saved preset, so that the next case finds the folder empty, as its check
            // of presetFiles() requires.
            ASSERT_TRUE (presetsFolder().getChildFile ("Fine.quillmoss").deleteFile());
        }
    }
}
