/*
 * Drives the editor's two settings menus, the full and the compact one, against a running
 * processor and checks both directions: a control changes the processor, and a change in the
 * processor shows in the menus. Button clicks are queued, so a test triggers one, pumps the
 * messages, then reads the processor. Texts and colours are refreshed when a menu paints, so a
 * test renders the menu off screen before it reads them. Both menus work on one processor, which
 * lets a test change a setting in one and look for it in the other. The link test brings up its
 * own far end over a real pipe, and one download test uses a local server.
 */
#include "gui/EditorTestSupport.h"

#include "support/LoopbackHttpServer.h"
#include "support/WaitUntil.h"

namespace
{
using Set = StandardImageButton::OpacitySet;

/** The companion program's end of the link, as far as bringing it up: it finds the instance's
    pipe in the registry file, opens it and greets the instance. */
class Hub : public juce::InterprocessConnection
{
public:
    // With false, the callbacks come on the connection's own thread and need no message loop. The
    // magic number heads each message and has to be the one the instance uses, or the messages are
    // rejected.
    Hub()
        : juce::InterprocessConnection (false, IpcManager::magicNumber)
    {
    }

    /** Leaves as the companion program does when it quits: with a goodbye. */
    ~Hub() override
    {
        // The goodbye has to go out before disconnect(), which closes the pipe it travels through.
        IpcManager::IpcMessage goodbye;
        goodbye.type = IpcManager::IpcMessage::goodbye;
        goodbye.senderMode = IpcManager::hub;
        sendMessage (goodbye.toMemoryBlock());
        // Disconnecting in this destructor stops the connection's thread while the overrides below
        // still exist. Left to the base class, a late callback could reach a pure virtual
        // function.
        disconnect();
    }

    /** Greets the pipe registered under the given id: a registration made before under another
        id may still have its line in the registry until the refresher drops it. */
    bool greet (IpcManager& link, int id)
    {
        // Only the file's location is fixed here. Its content is read again on each try below, so
        // a line written after the call began is still found.
        const auto registry = link.getConfigFile (link.registryFileName);
        // The underscores on both sides make the id match as a whole: "_12_" is not found in a
        // name holding "_112_" or "_123_". The id is written in decimal, so 0xa3f1c2 is looked up
        // as "_10744258_".
        const auto idPart = "_" + juce::String (id) + "_";
        juce::String pipeName;

        const auto registered = waitUntil ([&]
                                           {
            for (auto& line : juce::StringArray::fromLines (registry.loadFileAsString()))
            {
                // The pipe name is the part of the line before the first space. A line without a
                // space is taken whole.
                const auto name = line.upToFirstOccurrenceOf (" ", false, false).trim();

                if (name.contains (idPart))
                {
                    pipeName = name;
                    return true;
                }
            }

            return false; });

        // The name is filled in only when the wait succeeded, so the connection is not tried
        // without it. The 2000 is the timeout in milliseconds for reading from and writing to the
        // pipe.
        if (!registered || !connectToPipe (pipeName, 2000))
            return false;

        IpcManager::IpcMessage hello;
        hello.type = IpcManager::IpcMessage::hello;
        hello.senderMode = IpcManager::hub;
        // True means that the greeting was sent, not that the instance has handled it. A caller
        // therefore still waits for the link to come up.
        return sendMessage (hello.toMemoryBlock());
    }

private:
    // This end only speaks. The three callbacks are pure virtual in the base class and need a body
    // even though nothing here depends on them.
    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived (const juce::MemoryBlock&) override {}
};

/** Counts change gestures of one parameter. */
struct GestureCounter : public juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++changes; }
    // One count goes up per call, so a begin without its end shows as a difference between the
    // two.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    // Plain integers without a lock: the parameter may change only on the test's own thread while
    // this listens.
    int begins = 0, ends = 0, changes = 0;
};
} // namespace

// Fixture with the editor already open and shown in a window. What a test sets on the processor
// therefore comes after the menus were built, and they have to pick it up later. The helpers take
// the base type, so one loop can run the same checks on both menus.
class SettingsMenu : public EditorTest
{
protected:
    SettingsMenu()
    {
        open();
        showInWindow();
    }

    OverflowMenu& full() { return view().overflowMenu; }
    // The compact menu derives from the full one. The loops below cast both to OverflowMenu
    // pointers because the elements of a braced list in a range-for must have one type.
    MiniOverflowMenu& mini() { return view().miniOverflowMenu; }

    // Calls the menu's paint() directly, which works while the menu is hidden and leaves its
    // children undrawn. The image is dropped; what counts is that painting brings texts, colours
    // and knobs up to date. The call is virtual, so the compact menu runs its own version if it
    // has one.
    static void paint (OverflowMenu& menu)
    {
        gui::render (menu.getWidth(), menu.getHeight(), [&] (juce::Graphics& g)
                     { menu.paint (g); });
    }

    // triggerClick() only posts the click. Without the pump, the checks after it would still see
    // the state from before.
    static void click (juce::Button& button)
    {
        button.triggerClick();
        gui::pumpMessages();
    }

    static juce::Colour body (juce::Button& button) { return button.findColour (juce::TextButton::buttonColourId); }
    static juce::Colour text (juce::Button& button) { return button.findColour (juce::TextButton::textColourOffId); }

    const ColourPalette palette;
};

// Runs each toggle of both menus through on, off and on again. The look is a swap of two colours:
// cream with dark plum text when enabled, dark plum with cream text when disabled.
TEST_F (SettingsMenu, TogglesFlipTheirSettingAndShowItAtTheNextPaint)
{
    struct Row
    {
        const char* name;
        // Pointers to members keep a row independent of any object, so the same three rows serve
        // both menus and the one processor.
        StandardButton OverflowMenu::*toggle;
        std::atomic<bool> QuillMossAudioProcessor::*flag;
    };

    const Row rows[] = {
        {"playback syncing", &OverflowMenu::playbackSyncingToggle, &QuillMossAudioProcessor::playPauseOnTransport},
        {"recording syncing", &OverflowMenu::recordingSyncingToggle, &QuillMossAudioProcessor::startRecordingOnTransportStart},
        {"instant playback", &OverflowMenu::instantPlaybackToggle, &QuillMossAudioProcessor::instantPlayback},
    };

    for (auto* menu : {static_cast<OverflowMenu*> (&full()), static_cast<OverflowMenu*> (&mini())})
    {
        for (auto& row : rows)
        {
            SCOPED_TRACE (row.name);
            auto& toggle = menu->*row.toggle;
            auto& flag = processor.*row.flag;

            // Set directly on the processor, behind the menu's back, so the "Enabled" below can
            // only come from the paint reading the flag.
            flag = true;
            paint (*menu);
            EXPECT_EQ (toggle.getButtonText(), "Enabled");
            EXPECT_EQ (body (toggle), palette.cream);
            EXPECT_EQ (text (toggle), palette.darkPlum);

            click (toggle);
            EXPECT_FALSE (flag.load());
            // The click has changed the flag but not the button. The text stays "Enabled" until
            // the next paint, which shows that the button never keeps a state of its own.
            EXPECT_EQ (toggle.getButtonText(), "Enabled");

            paint (*menu);
            EXPECT_EQ (toggle.getButtonText(), "Disabled");
            EXPECT_EQ (body (toggle), palette.darkPlum);
            EXPECT_EQ (text (toggle), palette.cream);

            // The second click leaves the flag on, so the check after the loops starts from a
            // known state.
            click (toggle);
            EXPECT_TRUE (flag.load());
        }
    }

    // The other form shows a change made in one at its next paint.
    full().playbackSyncingToggle.triggerClick();
    // The loops left playback syncing on, so this single click in the full menu turns it off, and
    // the compact menu has to show "Disabled" without having been clicked.
    gui::pumpMessages();
    paint (mini());
    EXPECT_EQ (mini().playbackSyncingToggle.getButtonText(), "Disabled");
}

TEST_F (SettingsMenu, ARealClickOnAToggleReachesTheProcessor)
{
    // The menu has to be visible before the window can deliver a click to a control inside it, so
    // it is opened through its own button first.
    view().menuButton.triggerClick();
    gui::pumpMessages();
    ASSERT_TRUE (full().isVisible());

    processor.instantPlayback = true;
    // The click starts from the window and not from the button, unlike triggerClick(), so the
    // toggle also has to be reachable where it is laid out.
    window->click (full().instantPlaybackToggle);
    EXPECT_FALSE (processor.instantPlayback.load());
}

TEST_F (SettingsMenu, TooltipsToggleStoresTheSettingAndReachesTheTooltips)
{
    ASSERT_TRUE (processor.tooltipsEnabled);
    // A file manager of the test's own reads the setting back, so the checks below see what was
    // stored and not just the processor's member.
    const FileManager files;

    for (auto* menu : {static_cast<OverflowMenu*> (&full()), static_cast<OverflowMenu*> (&mini())})
    {
        click (menu->tooltipsToggle);
        EXPECT_FALSE (processor.tooltipsEnabled);
        EXPECT_FALSE (files.readTooltipsSetting());
        // The look holds its own copy of the flag. It is compared only after the view has been
        // polled, whereas the processor and the stored setting are right straight after the click.
        gui::poll (view());
        EXPECT_FALSE (view().appLookAndFeel.tooltipsEnabled);
        paint (*menu);
        EXPECT_EQ (menu->tooltipsToggle.getButtonText(), "Disabled");

        click (menu->tooltipsToggle);
        EXPECT_TRUE (processor.tooltipsEnabled);
        EXPECT_TRUE (files.readTooltipsSetting());
        gui::poll (view());
        EXPECT_TRUE (view().appLookAndFeel.tooltipsEnabled);
    }

    // One "tooltips" element stays in the file, whatever else it holds.
    auto config = files.getUserDataConfig();
    ASSERT_NE (config, nullptr);
    // Four clicks have stored the setting by now, two in each menu. A count of one proves that a
    // write replaces the earlier element; appending would have left more. The tag is compared
    // without regard to case, so a differently spelled duplicate counts too.
    int tooltipsElements = 0;

    for (auto* child : config->getChildIterator())
        tooltipsElements += child->getTagName().equalsIgnoreCase ("tooltips") ? 1 : 0;

    EXPECT_EQ (tooltipsElements, 1);
}

TEST_F (SettingsMenu, LayersStoredRefusesFewerLayersThanAreStored)
{
    // Each form's knob shows the count as it was when the view was built.
    EXPECT_EQ (full().layersStoredKnob.getValue(), 5.0);
    EXPECT_EQ (mini().layersStoredKnob.getValue(), 5.0);
    EXPECT_EQ (full().layersStoredKnob.getMaximum(), 10.0);
    EXPECT_EQ (full().layersStoredKnob.getMinimum(), 1.0);

    {
        // The list of layers is changed only while bufferLock is held. The block ends before the
        // knobs move, so the menus handle their new values without the test holding the lock.
        const juce::ScopedLock lock (processor.bufferLock);

        for (int i = 0; i < 3; ++i)
            processor.layers.add (new Buffer());
    }

    for (auto* menu : {static_cast<OverflowMenu*> (&full()), static_cast<OverflowMenu*> (&mini())})
    {
        auto& knob = menu->layersStoredKnob;
        // Set again for each menu, since the first pass ends with 7. The count then equals the
        // three stored layers, the lowest value the knob may take now.
        processor.maximumBufferCount = 3;

        // The synchronous notification runs the knob's handler inside this call. Two is within the
        // knob's range of 1 to 10 but below the three stored layers, so both the knob and the
        // processor come back to 3.
        knob.setValue (2.0, juce::sendNotificationSync);
        gui::pumpMessages();
        EXPECT_EQ (knob.getValue(), 3.0);
        EXPECT_EQ (processor.maximumBufferCount.load(), 3);

        // Seven is above the stored layers and within the range, so it is taken as it is.
        knob.setValue (7.0, juce::sendNotificationSync);
        gui::pumpMessages();
        EXPECT_EQ (knob.getValue(), 7.0);
        EXPECT_EQ (processor.maximumBufferCount.load(), 7);
    }

    // A value set in one form shows in the other's knob at its next paint.
    full().layersStoredKnob.setValue (9.0, juce::sendNotificationSync);
    // The compact knob still stands at 7 from its turn in the loop. Painting moves it to the 9
    // that the full menu has just stored.
    paint (mini());
    EXPECT_EQ (processor.maximumBufferCount.load(), 9);
    EXPECT_EQ (mini().layersStoredKnob.getValue(), 9.0);

    {
        const juce::ScopedLock lock (processor.bufferLock);
        processor.layers.clear();
    }
}

// Derives straight from EditorTest, so nothing is open until the test calls open() itself. That
// lets the test decide what happens right after the editor was built.
class LayersStoredKnob : public EditorTest
{
};

// The knobs are built with the default count of 5 and the processor then changes to 7 beneath
// them. A knob that sent its old value back would turn the restored count into 5 again.
TEST_F (LayersStoredKnob, FollowsTheProcessorAndNeverWritesBackAStaleCount)
{
    open();

    // The host restores a session that keeps seven layers right after the window opened.
    const auto block = StateBlockWriter().xmlText ("<TLAQuillmoss maximumBufferCount=\"7\"/>").block;
    // The state goes in through the same entry point a host uses, as raw bytes with an int length,
    // hence the cast.
    processor.setStateInformation (block.getData(), (int) block.getSize());
    gui::pumpMessages();
    EXPECT_EQ (processor.maximumBufferCount.load(), 7);

    for (auto* menu : {static_cast<OverflowMenu*> (&view().overflowMenu), static_cast<OverflowMenu*> (&view().miniOverflowMenu)})
    {
        gui::render (menu->getWidth(), menu->getHeight(), [&] (juce::Graphics& g)
                     { menu->paint (g); });
        // Painting moves the knob from 5 to 7. Pumping afterwards lets a delayed notification of
        // that move arrive before the values are checked.
        gui::pumpMessages();
        EXPECT_EQ (menu->layersStoredKnob.getValue(), 7.0);
    }

    // Checked a second time because moving the knobs during the paints could itself have written
    // to the processor.
    EXPECT_EQ (processor.maximumBufferCount.load(), 7);
}

// Starts from "None" and clicks four times through three choices, so the third click wraps round
// to "None" and the fourth begins again. Each click has to be one complete gesture, which is what
// a host needs to record it as a single change.
TEST_F (SettingsMenu, QuantizationStepsThroughItsChoicesOneGestureAClick)
{
    auto* parameter = processor.quantizationParam;
    ASSERT_NE (parameter, nullptr);
    GestureCounter counter;
    // The parameter keeps a bare pointer to the counter, which lives on the stack, so it has to be
    // removed before the test returns. From here to the removal only EXPECT is used, because a
    // failing ASSERT would leave the function early.
    parameter->addListener (&counter);

    const struct
    {
        const char* choice;
        // Whether the button is drawn in its enabled colours. Both quantizing choices use them;
        // only "None" looks disabled.
        bool lookOn;
    } steps[] = {{"Octaves", true}, {"Octaves and fifths", true}, {"None", false}, {"Octaves", true}};

    paint (full());
    EXPECT_EQ (full().quantizationButton.getButtonText(), "None");
    EXPECT_EQ (body (full().quantizationButton), palette.darkPlum);

    int clicks = 0;

    for (auto& step : steps)
    {
        // The two forms step the same parameter.
        auto& menu = clicks % 2 == 0 ? static_cast<OverflowMenu&> (full()) : static_cast<OverflowMenu&> (mini());
        // Clicks 0 and 2 go to the full menu, 1 and 3 to the compact one. Each menu therefore has
        // to step on from the parameter's present choice and not from the last one it set itself.
        click (menu.quantizationButton);
        ++clicks;

        EXPECT_EQ (parameter->getCurrentChoiceName(), step.choice);
        EXPECT_EQ (counter.begins, clicks);
        EXPECT_EQ (counter.ends, clicks);

        // Both menus are painted after each click, so the one that was not clicked has to follow
        // as well.
        for (auto* each : {static_cast<OverflowMenu*> (&full()), static_cast<OverflowMenu*> (&mini())})
        {
            paint (*each);
            EXPECT_EQ (each->quantizationButton.getButtonText(), step.choice);
            EXPECT_EQ (body (each->quantizationButton), step.lookOn ? palette.cream : palette.darkPlum);
            EXPECT_EQ (text (each->quantizationButton), step.lookOn ? palette.darkPlum : palette.cream);
        }
    }

    // Four clicks give exactly four value changes although the menus were painted nine times in
    // between, so painting does not write to the parameter.
    EXPECT_EQ (counter.changes, 4);
    parameter->removeListener (&counter);
}

TEST_F (SettingsMenu, FilterKnobsAreAttachedToTheirParameters)
{
    for (auto* menu : {static_cast<OverflowMenu*> (&full()), static_cast<OverflowMenu*> (&mini())})
    {
        // The value goes from the knob to the parameter and is read from the processor's raw
        // value. It passes through a normalised float on the way, so a deviation of up to 1 is
        // allowed.
        menu->lowpassKnob.setValue (1000.0, juce::sendNotificationSync);
        EXPECT_NEAR (processor.lowpassFrequencyValue->load(), 1000.0f, 1.0f);
        menu->highpassKnob.setValue (200.0, juce::sendNotificationSync);
        EXPECT_NEAR (processor.highpassFrequencyValue->load(), 200.0f, 1.0f);

        // The parameter's id is also kept as a property on the knob, and the editor reports the
        // index of the parameter a control belongs to. The expected index is worked out from the
        // processor's own list and not written down as a number, so adding parameters does not
        // break the check.
        EXPECT_EQ (menu->lowpassKnob.getProperties()["paramId"].toString(), processor.lowpassFrequencyId);
        EXPECT_EQ (menu->highpassKnob.getProperties()["paramId"].toString(), processor.highpassFrequencyId);
        EXPECT_EQ (editor->getControlParameterIndex (menu->lowpassKnob),
                   processor.getParameters().indexOf (processor.valueTreeState.getParameter (processor.lowpassFrequencyId)));
    }

    // The other direction: a parameter changed from outside moves the knobs of both menus, with no
    // paint needed in between.
    setParameter (processor.lowpassFrequencyId, 1567.0f);
    EXPECT_NEAR (full().lowpassKnob.getValue(), 1567.0, 1.0);
    EXPECT_NEAR (mini().lowpassKnob.getValue(), 1567.0, 1.0);

    // Each form draws its values at its own size.
    auto valueHeight = [] (juce::Slider& knob)
    { return dynamic_cast<RollerKnobLookAndFeel&> (knob.getLookAndFeel()).valueFontHeight; };

    // The helper casts the knob's look to a reference, so a knob with another kind of look throws
    // std::bad_cast and fails the test.
    EXPECT_EQ (valueHeight (full().lowpassKnob), 16.0f);
    EXPECT_EQ (valueHeight (full().layersStoredKnob), 16.0f);
    EXPECT_EQ (valueHeight (mini().highpassKnob), 24.0f);
    EXPECT_EQ (valueHeight (mini().layersStoredKnob), 24.0f);
    EXPECT_NE (dynamic_cast<FrequencyRollerKnobLookAndFeel*> (&mini().lowpassKnob.getLookAndFeel()), nullptr);
}

// Without a link the status is the instance's id as six upper-case hexadecimal digits, padded with
// zeros: 0x1f gives "00001F". While linked, the companion's name takes its place.
TEST_F (SettingsMenu, LinkStatusNamesTheCompanionWhileLinkedAndTheIdOtherwise)
{
    EXPECT_EQ (OverflowMenu::getVersionText(), "v1.1.3");

    processor.vantorId = 0x1f;
    EXPECT_EQ (full().getLinkStatusText(), "00001F");
    processor.vantorId = 0xa3f1c2;
    EXPECT_EQ (mini().getLinkStatusText(), "A3F1C2");

    auto& link = processor.communicationManager.ipcManager;
    // Registers under the id set last, the same one that greet() searches for below. The order
    // matters, since the pipe name in the registry contains the id.
    link.registerAsQuillmoss (processor.vantorId, {}, {});

    {
        // The block sets how long the link lasts: at its end the hub's destructor says goodbye and
        // disconnects.
        Hub hub;
        ASSERT_TRUE (hub.greet (link, processor.vantorId));
        // The greeting is handled on the instance's side at some later moment, so the status text
        // is read only once the processor reports the link.
        ASSERT_TRUE (waitUntil ([&]
                                { return processor.communicationManager.isLinked(); }));
        EXPECT_EQ (full().getLinkStatusText(), "Connected to Brightel");
        EXPECT_EQ (mini().getLinkStatusText(), "Connected to Brightel");
    }

    // The goodbye takes time to arrive as well. Reading the text at once could still find the
    // companion's name.
    ASSERT_TRUE (waitUntil ([&]
                            { return !processor.communicationManager.isLinked(); }));
    EXPECT_EQ (full().getLinkStatusText(), "A3F1C2");
}

// Walks the button through all its states by setting the processor's fields directly, with no
// download running. The menu reads them when it paints, so each change is followed by a paint.
TEST_F (SettingsMenu, DownloadButtonFollowsTheDownload)
{
    auto& menu = full();
    auto& button = menu.downloadButton;
    const Dimensions d;

    paint (menu);
    EXPECT_FALSE (button.isVisible());
    EXPECT_EQ (menu.titleLabel.getText(), "Additional Controls");
    EXPECT_EQ (menu.titleLabel.getWidth(), d.menuContentWidth);

    // With an update the button shares the title's row: the title shrinks from 328 to 164 pixels
    // and to one word.
    processor.updateAvailable = true;
    paint (menu);
    EXPECT_TRUE (button.isVisible());
    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (button.getButtonText(), "Download update");
    EXPECT_EQ (menu.titleLabel.getText(), "Controls");
    EXPECT_EQ (menu.titleLabel.getWidth(), d.menuContentWidth / 2);
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (538, 28, 213, 32));

    // The click asks for a folder and waits.
    click (button);
    EXPECT_FALSE (button.isEnabled());
    EXPECT_NE (processor.fileChooser, nullptr);
    // Dropping the chooser gives no folder and no refusal. The button therefore stays disabled and
    // keeps its text, as the next paint confirms.
    processor.fileChooser.reset();
    paint (menu);
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (button.getButtonText(), "Download update");

    // Downloading: one more dot every sixth paint, back to one after three.
    processor.downloadStatus = DownloadStatus::downloading;
    // Keeps each text once, in order of first appearance. Thirty paints make room for five
    // changes, which is enough for one, two and three dots and the return to one. The return adds
    // no entry, while a fourth dot would add one too many.
    juce::StringArray texts;

    for (int i = 0; i < 30; ++i)
    {
        paint (menu);
        texts.addIfNotAlreadyThere (button.getButtonText());

        // While new texts keep coming, the current one is the last entry and the one before it
        // belongs to the previous step. Six paints later that older text must have gone.
        if (i >= 6 && i % 6 == 0)
            EXPECT_NE (button.getButtonText(), texts[texts.size() - 2]) << i;
    }

    EXPECT_EQ (texts, juce::StringArray ({"Download update", "Downloading.", "Downloading..", "Downloading..."}));
    EXPECT_FALSE (button.isEnabled());

    // Done: the button opens the chosen folder, and does nothing once the folder is gone.
    juce::Array<juce::File> opened;
    // Replaces the callback so that the test records the folder and no file browser opens.
    menu.openFolder = [&] (const juce::File& folder)
    { opened.add (folder); };
    // The folder is set before the status, and it exists, so the click has something to open.
    processor.downloadFolder = home.getFolder();
    processor.downloadStatus = DownloadStatus::finished;
    paint (menu);
    EXPECT_EQ (button.getButtonText(), "Done! Open folder");
    EXPECT_TRUE (button.isEnabled());
    click (button);
    EXPECT_EQ (opened, juce::Array<juce::File> ({home.getFolder()}));

    // This subfolder is never created. The click is checked by the count staying at 1.
    processor.downloadFolder = home.getFolder().getChildFile ("gone");
    click (button);
    EXPECT_EQ (opened.size(), 1);

    // Failed: the button offers a retry, which asks for a folder again.
    processor.downloadStatus = DownloadStatus::failed;
    paint (menu);
    EXPECT_EQ (button.getButtonText(), "Failed! Retry?");
    EXPECT_TRUE (button.isEnabled());
    click (button);
    EXPECT_FALSE (button.isEnabled());
    EXPECT_NE (processor.fileChooser, nullptr);
    processor.fileChooser.reset();

    // The title keeps its short form.
    menu.setPage (1);
    // Going to another page and back sets the title again. It has to stay short because the button
    // is still beside it.
    menu.setPage (0);
    EXPECT_EQ (menu.titleLabel.getText(), "Controls");
}

TEST_F (SettingsMenu, DownloadFromARealServerEndsWithTheFolderOffered)
{
    // Serves the files from this machine, so the real download code runs without depending on an
    // outside network.
    LoopbackHttpServer server;
    ASSERT_TRUE (server.isRunning());

    processor.updateAvailable = true;
    paint (full());
    ASSERT_TRUE (full().downloadButton.isVisible());

    const auto folder = home.getFolder().getChildFile ("Downloads");
    ASSERT_TRUE (folder.createDirectory());
    // The address holds the space as %20, while the saved file is looked up below with a plain
    // space: the name has to be unescaped before the file is written.
    processor.downloadUpdate (folder, juce::URL (server.url ("/files/Quillmoss%201.2.0.dmg")));

    // Each try paints first, because the button's text follows the download only in a paint.
    // Waiting without painting would never see it change.
    ASSERT_TRUE (waitUntil ([&]
                            {
        paint (full());
        return full().downloadButton.getButtonText() == "Done! Open folder"; },
                            20000));
    EXPECT_TRUE (full().downloadButton.isEnabled());
    EXPECT_EQ (folder.getChildFile ("Quillmoss 1.2.0.dmg").getSize(), (juce::int64) LoopbackHttpServer::fileBody().getSize());

    const auto failedFolder = home.getFolder().getChildFile ("Other");
    ASSERT_TRUE (failedFolder.createDirectory());
    // The first download has finished by now. The second one asks for a path the server does not
    // have, and an earlier success must not hide its failure.
    processor.downloadUpdate (failedFolder, juce::URL (server.url ("/missing")));

    ASSERT_TRUE (waitUntil ([&]
                            {
        paint (full());
        return full().downloadButton.getButtonText() == "Failed! Retry?"; },
                            20000));
}

TEST_F (SettingsMenu, CompactFormPlacesTheDownloadBesideAShortTitle)
{
    processor.updateAvailable = true;
    paint (mini());

    EXPECT_TRUE (mini().downloadButton.isVisible());
    EXPECT_EQ (mini().downloadButton.getBounds(), juce::Rectangle<int> (538, 28, 213, 32));

    // The title's text ends before the button begins, on every page.
    for (int page = 0; page < 5; ++page)
    {
        // Each page sets the title anew, and the long titles would run under the button, so all
        // five pages are visited.
        mini().setPage (page);
        const auto& title = mini().titleLabel;
        EXPECT_EQ (title.getText(), "Controls");
        // Compares where the text ends, not where the label ends: label position plus left border
        // plus text width has to stay below the button's left edge at 538.
        EXPECT_LT (title.getX() + title.getBorderSize().getLeft() + title.getFont().getStringWidthFloat (title.getText()),
                   (float) mini().downloadButton.getX());
    }
}

TEST_F (SettingsMenu, ManualLinksOpenTheirAddressesInTheBrowser)
{
    for (auto* menu : {static_cast<OverflowMenu*> (&full()), static_cast<OverflowMenu*> (&mini())})
    {
        juce::StringArray opened;
        // Takes the place of opening a browser. The list is created anew for each menu, so the two
        // expected entries come from that menu's own clicks, in the order of the clicks.
        menu->openInBrowser = [&] (const juce::URL& url)
        { opened.add (url.toString (false)); };

        click (menu->manualLink);
        click (menu->videoManualLink);

        ASSERT_EQ (opened.size(), 2);
        EXPECT_TRUE (opened[0].startsWith ("https://"));
        EXPECT_TRUE (opened[0].endsWith ("/quillmoss_manual.pdf"));
        EXPECT_TRUE (opened[1].endsWith ("/quillmoss_video_manual.html"));
        EXPECT_EQ (menu->manualLink.getButtonText(), "Manual");
        EXPECT_EQ (menu->videoManualLink.getButtonText(), "Video manual");
        // A HyperlinkButton uses its address as its tooltip by default, so the menu has to clear
        // it.
        EXPECT_TRUE (menu->manualLink.getTooltip().isEmpty());
        EXPECT_EQ (menu->manualLink.findColour (juce::HyperlinkButton::textColourId), juce::Colour (191, 146, 133));
    }
}

TEST_F (SettingsMenu, ClosesOnTheDimmedHalfAndOnEscapeAlone)
{
    auto& menu = full();
    // An ASSERT inside a lambda leaves only the lambda, so the test goes on even when the menu did
    // not open.
    auto openMenu = [&]
    {
        view().menuButton.triggerClick();
        gui::pumpMessages();
        ASSERT_TRUE (menu.isVisible());
    };

    openMenu();
    // Tries the border between the halves to the pixel: x = 392 is the first column of the menu's
    // own half and keeps it open, x = 391 below is the last dimmed one and closes it. The point
    // near the top right belongs to the menu too.
    window->pressMouse (menu, {392, 300});
    window->releaseMouse (menu, {392, 300});
    EXPECT_TRUE (menu.isVisible());
    window->pressMouse (menu, {600, 20});
    window->releaseMouse (menu, {600, 20});
    EXPECT_TRUE (menu.isVisible());
    window->pressMouse (menu, {391, 300});
    window->releaseMouse (menu, {391, 300});
    EXPECT_FALSE (menu.isVisible());

    openMenu();
    // False passes the key on to other components. Escape is matched together with its modifiers,
    // so Shift+Escape is not taken.
    EXPECT_FALSE (menu.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (menu.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (menu.isVisible());
    EXPECT_TRUE (menu.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (menu.isVisible());

    // Opening again keeps the page it was closed on.
    menu.setPage (1);
    menu.setVisible (false);
    openMenu();
    EXPECT_EQ (menu.currentPage, 1);
}

TEST_F (SettingsMenu, FullMenuHasTwoPagesBehindItsArrows)
{
    auto& menu = full();
    view().menuButton.triggerClick();
    gui::pumpMessages();

    EXPECT_EQ (menu.currentPage, 0);
    EXPECT_TRUE (menu.pages[0].isVisible());
    // At either end the arrow that leads nowhere stays in place but is disabled and faint.
    EXPECT_FALSE (menu.previousPageButton.isEnabled());
    EXPECT_EQ (menu.previousPageButton.appliedOpacitySet, Set::faintOpacity);
    EXPECT_TRUE (menu.nextPageButton.isEnabled());

    window->click (menu.nextPageButton);
    EXPECT_EQ (menu.currentPage, 1);
    EXPECT_TRUE (menu.pages[1].isVisible());
    EXPECT_FALSE (menu.pages[0].isVisible());
    EXPECT_FALSE (menu.nextPageButton.isEnabled());
    EXPECT_FALSE (menu.nextPageButton.handCursorEnabled);
    EXPECT_TRUE (menu.previousPageButton.isEnabled());
    EXPECT_EQ (menu.previousPageButton.appliedOpacitySet, Set::fullOpacity);

    // Both numbers lie outside the pages 0 and 1. The -1 tells ignoring from clamping: clamped, it
    // would have led to page 0.
    for (auto ignored : {2, -1})
    {
        menu.setPage (ignored);
        EXPECT_EQ (menu.currentPage, 1);
    }

    menu.nextPage();
    EXPECT_EQ (menu.currentPage, 1);
    // The first call goes from page 1 to 0 and the second finds no earlier page, so calling past
    // the start does nothing.
    menu.previousPage();
    menu.previousPage();
    EXPECT_EQ (menu.currentPage, 0);

    // The presets entry on the first page hands over to the preset browser.
    click (menu.presetsButton);
    EXPECT_FALSE (menu.isVisible());
    EXPECT_TRUE (view().presetsComponent.isVisible());
}

// The compact menu has the same controls as the full one but moves them into five pages of its
// own, with its own page number. The two pages it inherits stay hidden throughout.
TEST_F (SettingsMenu, CompactMenuSpreadsTheSettingsOverFivePages)
{
    auto& menu = mini();
    menu.setVisible (true);
    // The menu is shown directly and not through the menu button, so it has to be brought to the
    // front for the window's clicks to land on it.
    menu.toFront (true);
    EXPECT_FALSE (menu.pages[0].isVisible());
    EXPECT_FALSE (menu.pages[1].isVisible());
    EXPECT_EQ (menu.titleLabel.getText(), "Additional Controls");

    // One row per page. A row has six places, and nullptr fills those a page does not need.
    const juce::Component* expected[][6] = {
        {&menu.lowpassLabel, &menu.lowpassKnob, &menu.highpassLabel, &menu.highpassKnob, &menu.filterDescription, nullptr},
        {&menu.playbackSyncingLabel, &menu.playbackSyncingToggle, &menu.playbackSyncingDescription,
         &menu.recordingSyncingLabel, &menu.recordingSyncingToggle, &menu.recordingSyncingDescription},
        {&menu.instantPlaybackLabel, &menu.instantPlaybackToggle, &menu.instantPlaybackDescription,
         &menu.layersStoredLabel, &menu.layersStoredKnob, &menu.layersStoredDescription},
        {&menu.quantizationLabel, &menu.quantizationButton, &menu.quantizationDescription, &menu.tooltipsLabel,
         &menu.tooltipsToggle, &menu.tooltipsDescription},
        {&menu.presetsButton, &menu.manualLink, &menu.videoManualLink, nullptr, nullptr, nullptr},
    };

    for (int page = 0; page < 5; ++page)
    {
        SCOPED_TRACE (page);

        // Page 0 is where the menu starts. Each later page is one real click further, so the loop
        // also tests the arrow.
        if (page > 0)
            window->click (menu.nextPageButton);

        EXPECT_EQ (menu.currentMiniPage, page);

        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (menu.miniPages[i].isVisible(), i == page);

        // Only the parent is checked, since a control shows and hides together with the page that
        // holds it.
        for (auto* control : expected[page])
            if (control != nullptr)
                EXPECT_EQ (control->getParentComponent(), &menu.miniPages[page]);

        EXPECT_EQ (menu.titleLabel.getText(), page == 4 ? "Additional Information" : "Additional Controls");
        EXPECT_EQ (menu.nextPageButton.isEnabled(), page != 4);
        EXPECT_EQ (menu.previousPageButton.isEnabled(), page != 0);
    }

    menu.nextPage();
    EXPECT_EQ (menu.currentMiniPage, 4);

    // As in the full menu, a page out of range is ignored: clamping -1 would have gone to page 0.
    for (auto ignored : {5, -1})
    {
        menu.setPage (ignored);
        EXPECT_EQ (menu.currentMiniPage, 4);
    }

    menu.previousPage();
    EXPECT_EQ (menu.currentMiniPage, 3);
    EXPECT_EQ (menu.titleLabel.getText(), "Additional Controls");

    // The full menu's own pages and page number are left alone.
    EXPECT_EQ (menu.currentPage, 0);
    EXPECT_FALSE (menu.pages[0].isVisible());

    // Shorter texts in larger type.
    EXPECT_EQ (menu.recordingSyncingDescription.getText(), "In infinite mode, recording will start\nautomatically when host begins playback.");
    EXPECT_EQ (menu.tooltipsDescription.getText(), "Whether helper text is shown while hovering\nover an interactive element");
    EXPECT_EQ (full().tooltipsDescription.getText(), "Whether helper text is shown while hovering\nover an interactive element.");
    EXPECT_EQ (menu.filterDescription.getFont().getHeight(), 24.0f);
    EXPECT_EQ (full().layersStoredDescription.getFont().getHeight(), 20.0f);
    // The button height passed in is 10, yet the font is 24 high, so the size does not depend on
    // the button. The next check makes sure that the toggle really uses this look.
    EXPECT_EQ (menu.buttonLookAndFeel.getTextButtonFont (menu.tooltipsToggle, 10).getHeight(), 24.0f);
    EXPECT_EQ (&menu.tooltipsToggle.getLookAndFeel(), &menu.buttonLookAndFeel);

    // The presets entry is on the last page here.
    menu.setPage (4);
    click (menu.presetsButton);
    EXPECT_FALSE (menu.isVisible());
    EXPECT_TRUE (view().presetsComponent.isVisible());
}

// Guards the texts against being cut off or wrapped when a wording, a font or a position changes.
// It measures with the font each label ended up with, which may already be narrowed to fit.
TEST_F (SettingsMenu, EveryDescriptionFitsItsLinesInTheirPlace)
{
    struct Form
    {
        OverflowMenu& menu;
        float fontHeight;
    };

    for (auto& form : {Form{full(), 20.0f}, Form{mini(), 24.0f}})
    {
        auto& m = form.menu;

        for (auto* description : {&m.playbackSyncingDescription, &m.recordingSyncingDescription, &m.instantPlaybackDescription,
                                  &m.layersStoredDescription, &m.quantizationDescription, &m.tooltipsDescription})
        {
            SCOPED_TRACE (description->getText());
            const auto font = description->getFont();
            // The space left for text once the label's border is taken off.
            const auto area = description->getBorderSize().subtractedFrom (description->getLocalBounds());

            // Narrowed no further than a label narrows a line, hardly smaller, and each line then
            // fits unwrapped.
            EXPECT_LE (font.getHeight(), form.fontHeight);
            // At least nine tenths of the intended size: 18 for the full menu's 20, 21.6 for the
            // compact menu's 24.
            EXPECT_GE (font.getHeight(), 0.9f * form.fontHeight);
            EXPECT_GE (font.getHorizontalScale(), OverflowMenu::minimumHorizontalScale);

            // The texts carry their own line breaks, so each piece has to fit the width by itself
            // and their number gives the height needed.
            const auto lines = juce::StringArray::fromLines (description->getText());

            for (auto& line : lines)
                EXPECT_LE (font.getStringWidthFloat (line), (float) area.getWidth());

            EXPECT_LE (font.getHeight() * (float) lines.size(), (float) area.getHeight());
        }
    }
}

TEST_F (SettingsMenu, NoControlOfTheMenusHasATooltip)
{
    for (auto* menu : {static_cast<OverflowMenu*> (&full()), static_cast<OverflowMenu*> (&mini())})
    {
        // Written as a std::function because the lambda calls itself, which it cannot do through a
        // variable declared with auto. It visits hidden children too, so the pages that are not
        // showing are covered.
        std::function<void (juce::Component&)> check = [&] (juce::Component& component)
        {
            // Only some components can have a tooltip at all. For the others the cast gives
            // nullptr and just their children are looked at.
            if (auto* client = dynamic_cast<juce::TooltipClient*> (&component))
                EXPECT_TRUE (client->getTooltip().isEmpty()) << component.getName();

            for (auto* child : component.getChildren())
                check (*child);
        };

        check (*menu);
    }
}
