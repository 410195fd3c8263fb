/*
 * Brings up the settings menus and the preset browser in a real editor and passes a picture of
 * each state to gui::saveScreenshot. A test sets the processor's state, calls open(), then clicks
 * its way to a page and draws either the whole editor or just the view. triggerClick() merely
 * posts a message, so messages have to be pumped before a picture, or it would show the state
 * before the click.
 */
#include "gui/EditorTestSupport.h"

// The settings menus and the preset browser as PNG files (see scripts/screenshots); without
// QUILLMOSS_SCREENSHOT_DIR they are only rendered.

namespace
{
juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds());
}
} // namespace

class ScreenshotsOfTheMenus : public EditorTest
{
protected:
    void openMenu()
    {
        view().menuButton.triggerClick();
        gui::pumpMessages();
    }
};

TEST_F (ScreenshotsOfTheMenus, FullMenuPagesAndDownload)
{
    open();
    openMenu();
    auto& menu = view().overflowMenu;
    ASSERT_TRUE (menu.isVisible());

    gui::saveScreenshot (snapshot (*editor), "menu-page-0");
    menu.nextPage();
    gui::saveScreenshot (snapshot (*editor), "menu-page-1");

    processor.updateAvailable = true;
    gui::saveScreenshot (snapshot (*editor), "menu-download-offered");
    processor.downloadStatus = DownloadStatus::failed;
    gui::saveScreenshot (snapshot (*editor), "menu-download-failed");
}

TEST_F (ScreenshotsOfTheMenus, CompactMenuPages)
{
    // Set before open(), so that the editor comes up at half size and the menu button opens the
    // compact menu.
    processor.windowScale = 0.5;
    open();
    openMenu();
    auto& menu = view().miniOverflowMenu;
    ASSERT_TRUE (menu.isVisible());

    for (int page = 0; page < 5; ++page)
    {
        menu.setPage (page);
        // At design size, where the texts can be read; the window shows it at half that.
        gui::saveScreenshot (snapshot (view()), "compact-menu-page-" + juce::String (page));
    }

    // The loop ended on page 4, so this shows that page at the size the window gives it.
    gui::saveScreenshot (snapshot (*editor), "compact-menu-in-window");

    processor.updateAvailable = true;
    menu.setPage (0);
    gui::saveScreenshot (snapshot (view()), "compact-menu-download-offered");
}

TEST_F (ScreenshotsOfTheMenus, PresetBrowser)
{
    // Stored before the browser opens, because it then finds user presets and starts on their tab.
    for (auto name : {"Ambient wash", "Broken tape", "Choir of ghosts", "Deep space", "Evening drift", "Frozen lake",
                      "Glass harp", "Hollow body", "Ice cave", "A very long preset name that goes on and on"})
        processor.fileManager.storePreset (name, processor.getParameterXml());

    open();
    auto& browser = view().presetsComponent;
    browser.open();
    gui::saveScreenshot (snapshot (*editor), "presets-user");

    browser.userList.buttons[2]->triggerClick();
    gui::pumpMessages();
    gui::saveScreenshot (snapshot (*editor), "presets-user-picked");

    browser.stockTabButton.triggerClick();
    gui::pumpMessages();
    gui::saveScreenshot (snapshot (*editor), "presets-stock");

    browser.createButton.triggerClick();
    gui::pumpMessages();
    gui::saveScreenshot (snapshot (*editor), "presets-naming");
    browser.nameEditor.setText ("Morning light");
    gui::saveScreenshot (snapshot (*editor), "presets-naming-typed");
    // 30 times 10 characters make a name of 300, which the browser refuses as too long.
    browser.nameEditor.setText (juce::String::repeatedString ("Very long ", 30));
    browser.saveButton.triggerClick();
    gui::pumpMessages();
    gui::saveScreenshot (snapshot (*editor), "presets-naming-refused");
}

TEST_F (ScreenshotsOfTheMenus, WhatTheDesktopCouldNotOpen)
{
    // A desktop without an opener program: the search path holds nothing.
    const auto previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // This changes the search path of the whole process, so the last line of the test puts the old
    // one back.
    setenv ("PATH", home.getFolder().getFullPathName().toRawUTF8(), 1);

    // The click before this call is still queued, so the pumping here is also what carries it out.
    // Gives up after 1000 rounds of 5 ms, about five seconds.
    auto waitForNotice = [] (OpenFailureNotice& notice)
    {
        for (int i = 0; i < 1000 && !notice.isVisible(); ++i)
        {
            gui::pumpMessages();
            juce::Thread::sleep (5);
        }
    };

    for (auto scale : {1.0, 0.5})
    {
        processor.windowScale = scale;
        open();
        openMenu();
        // The cast gives both branches one type, so that a single reference can stand for either
        // menu.
        auto& menu = scale < 1.0 ? static_cast<OverflowMenu&> (view().miniOverflowMenu) : view().overflowMenu;
        menu.setPage (scale < 1.0 ? 4 : 1);
        menu.manualLink.triggerClick();
        waitForNotice (menu.openFailureNotice);
        gui::saveScreenshot (snapshot (scale < 1.0 ? static_cast<juce::Component&> (view()) : *editor),
                             scale < 1.0 ? "compact-menu-manual-not-opened" : "menu-manual-not-opened");
        // The next round needs a new editor, since the scale is set before open().
        editor.reset();
    }

    open();
    auto& browser = view().presetsComponent;
    browser.open();
    browser.openFolderButton.triggerClick();
    waitForNotice (browser.openFailureNotice);
    gui::saveScreenshot (snapshot (*editor), "presets-folder-not-shown");

    setenv ("PATH", previousPath.toRawUTF8(), 1);
}
