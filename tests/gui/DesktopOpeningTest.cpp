#include "gui/EditorTestSupport.h"

#include "support/WaitUntil.h"

#include <unistd.h>

// "Manual", "Video manual", "Open presets folder" and the download's "Done! Open folder" hand an
// address or a folder to the desktop's opener program, found on the search path. Each test
// gives the process a search path holding an opener of its own making, or none, and clicks.

namespace
{
/** The states ("R", "S", "Z" ...) of this process's child processes. */
juce::StringArray childProcessStates()
{
    juce::StringArray states;
    const auto self = juce::String ((int) getpid());

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // "pid (name) state ppid ...": the name may hold blanks and brackets of its own.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});

        if (fields.size() > 1 && fields[1] == self)
            states.add (fields[0]);
    }

    return states;
}

/** Text that the component or one of its children shows, in a label or a text field. */
bool showsText (juce::Component& component, const juce::String& text)
{
    if (!component.isShowing())
        return false;

    if (auto* label = dynamic_cast<juce::Label*> (&component); label != nullptr && label->getText().contains (text))
        return true;

    if (auto* field = dynamic_cast<juce::TextEditor*> (&component); field != nullptr && field->getText().contains (text))
        return true;

    for (auto* child : component.getChildren())
        if (showsText (*child, text))
            return true;

    return false;
}

/** Puts a folder of its own in front of the search path for the test's lifetime. */
class SearchPath
{
public:
    explicit SearchPath (const juce::File& folder)
        : previous (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
    {
        setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~SearchPath() { setenv ("PATH", previous.toRawUTF8(), 1); }

private:
    const juce::String previous;
};
} // namespace

class DesktopOpening : public EditorTest
{
protected:
    DesktopOpening()
    {
        open();
        showInWindow();
        processor.downloadFolder = home.getFolder().getChildFile ("Downloads");
        processor.downloadFolder.createDirectory();
    }

    /** A desktop whose opener notes each target and ends with the given status; none at all
        without a status. */
    juce::File desktop (std::optional<int> openerStatus)
    {
        const auto folder = home.getFolder().getChildFile ("desktop-" + juce::String (++desktops));
        folder.createDirectory();

        if (openerStatus.has_value())
        {
            const auto opener = folder.getChildFile ("xdg-open");
            opener.replaceWithText ("#!/bin/sh\necho \"$1\" >> \"" + openedLog().getFullPathName() + "\"\nexit "
                                    + juce::String (*openerStatus) + "\n",
                                    false, false, "\n");
            opener.setExecutePermission (true);
        }

        return folder;
    }

    juce::File openedLog() { return home.getFolder().getChildFile ("opened.txt"); }

    struct Target
    {
        const char* name;
        std::function<juce::Component&()> overlay;
        std::function<void()> click;
        std::function<juce::String()> shown;
    };

    OverflowMenu& full() { return view().overflowMenu; }
    OverflowMenu& mini() { return view().miniOverflowMenu; }
    PresetsComponent& browser() { return view().presetsComponent; }

    void openMenu (OverflowMenu& menu, int page)
    {
        browser().setVisible (false);
        menu.setVisible (true);
        menu.toFront (true);
        menu.setPage (page);
        gui::pumpMessages();
    }

    std::vector<Target> targets()
    {
        return {
            {"Manual", [this]() -> juce::Component& { return full(); }, [this]
             { openMenu (full(), 1); full().manualLink.triggerClick(); },
             [this] { return full().manualLink.getURL().toString (true); }},
            {"Video manual", [this]() -> juce::Component& { return full(); }, [this]
             { openMenu (full(), 1); full().videoManualLink.triggerClick(); },
             [this] { return full().videoManualLink.getURL().toString (true); }},
            {"Manual in the compact menu", [this]() -> juce::Component& { return mini(); }, [this]
             { openMenu (mini(), 4); mini().manualLink.triggerClick(); },
             [this] { return mini().manualLink.getURL().toString (true); }},
            {"Open presets folder", [this]() -> juce::Component& { return browser(); }, [this]
             { full().setVisible (false); browser().open(); browser().openFolderButton.triggerClick(); },
             [this] { return processor.fileManager.getPresetsDir().getFullPathName(); }},
            {"Done! Open folder", [this]() -> juce::Component& { return full(); }, [this]
             {
                 processor.downloadStatus = DownloadStatus::finished;
                 openMenu (full(), 0);
                 // The menu shows the download's state when it paints.
                 juce::Image image (juce::Image::ARGB, 1, 1, true);
                 juce::Graphics g (image);
                 full().paint (g);
                 full().downloadButton.triggerClick(); },
             [this] { return processor.downloadFolder.getFullPathName(); }},
        };
    }

    int desktops = 0;
};

TEST_F (DesktopOpening, EachClickIsReapedAndWhatTheDesktopCannotOpenIsShownToOpenByHand)
{
    struct Desktop
    {
        const char* name;
        std::optional<int> openerStatus;
    };

    // No opener (as on a machine without the desktop's tools), one that opens, one that fails.
    const Desktop desktops[] = {{"no opener", std::nullopt}, {"an opener that opens", 0}, {"an opener that fails", 4}};

    for (const auto& d : desktops)
    {
        for (auto& target : targets())
        {
            SCOPED_TRACE (juce::String (d.name) + ": " + target.name);
            const SearchPath path (desktop (d.openerStatus));
            openedLog().deleteFile();

            target.click();

            // The desktop's answer has arrived once the child is gone: nothing of it, not even
            // a zombie, is left behind.
            ASSERT_TRUE (waitUntil ([]
                                    {
                                        gui::pumpMessages();
                                        return childProcessStates().isEmpty(); },
                                    20000))
                << "children left: " << childProcessStates().joinIntoString (" ");
            gui::pumpMessages();

            const auto expected = target.shown();
            const auto opens = d.openerStatus == 0;

            if (d.openerStatus.has_value())
                EXPECT_EQ (openedLog().loadFileAsString().trim(), expected);

            EXPECT_EQ (showsText (target.overlay(), expected), !opens) << expected;

            // The notice goes with a press elsewhere in the overlay.
            window->pressMouse (target.overlay(), {400, 300});
            window->releaseMouse (target.overlay(), {400, 300});
            EXPECT_FALSE (showsText (target.overlay(), expected));
        }
    }
}
