#include "gui/EditorTestSupport.h"

#include "support/WaitUntil.h"

#include <unistd.h>

// "Manual", "Video manual", "Open presets folder" and the download's "Done! Open folder" hand an
// address or a folder to the desktop's opener program, found on the search path. Each test
// gives the process a search path holding an opener of its own making, or none, and clicks.

namespace
{
/** The states ("R", "S", "Z" ...) of this process's child processes, each with the child's
    name, which tells whose a child left behind is. */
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
            states.add (fields[0] + " " + stat.fromFirstOccurrenceOf ("(", true, false).upToLastOccurrenceOf (")", true, false));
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

    if (auto* notice = dynamic_cast<OpenFailureNotice*> (&component); notice != nullptr && notice->getTarget() == text)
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
        /** The control whose address or folder it is. */
        std::function<juce::Component&()> control;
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

    std::vector<Target> targets (bool compact = false)
    {
        // The compact menu at the smallest step, the full one at every other.
        auto menu = [this, compact]() -> OverflowMenu& { return compact ? static_cast<OverflowMenu&> (mini()) : full(); };
        const auto linksPage = compact ? 4 : 1;

        std::vector<Target> list {
            {"Manual", [menu]() -> juce::Component& { return menu(); }, [this, menu, linksPage]
             { openMenu (menu(), linksPage); menu().manualLink.triggerClick(); },
             [menu] { return menu().manualLink.getURL().toString (true); },
             [menu]() -> juce::Component& { return menu().manualLink; }},
            {"Video manual", [menu]() -> juce::Component& { return menu(); }, [this, menu, linksPage]
             { openMenu (menu(), linksPage); menu().videoManualLink.triggerClick(); },
             [menu] { return menu().videoManualLink.getURL().toString (true); },
             [menu]() -> juce::Component& { return menu().videoManualLink; }},
            {"Open presets folder", [this]() -> juce::Component& { return browser(); }, [this]
             { full().setVisible (false); mini().setVisible (false); browser().open(); browser().openFolderButton.triggerClick(); },
             [this] { return processor.fileManager.getPresetsDir().getFullPathName(); },
             [this]() -> juce::Component& { return browser().openFolderButton; }},
        };

        // The compact menu has no place for the download button.
        if (!compact)
            list.push_back ({"Done! Open folder", [this]() -> juce::Component& { return full(); }, [this]
                             {
                                 processor.downloadStatus = DownloadStatus::finished;
                                 openMenu (full(), 0);
                                 // The menu shows the download's state when it paints.
                                 juce::Image image (juce::Image::ARGB, 1, 1, true);
                                 juce::Graphics g (image);
                                 full().paint (g);
                                 full().downloadButton.triggerClick(); },
                             [this] { return processor.downloadFolder.getFullPathName(); },
                             [this]() -> juce::Component& { return full().downloadButton; }});

        return list;
    }

    /** The notice of the overlay a target belongs to. */
    static OpenFailureNotice& noticeOf (juce::Component& overlay)
    {
        if (auto* menu = dynamic_cast<OverflowMenu*> (&overlay))
            return menu->openFailureNotice;

        return dynamic_cast<PresetsComponent&> (overlay).openFailureNotice;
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

    // Each overlay, and the compact menu's links besides the full menu's.
    auto everyTarget = targets();
    everyTarget.push_back (targets (true).front());
    everyTarget.back().name = "Manual in the compact menu";

    for (const auto& d : desktops)
    {
        for (auto& target : everyTarget)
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

namespace
{
/** The widgets the user reads or works in an overlay, other than the notice and its own. */
juce::Array<juce::Component*> widgetsShowingIn (juce::Component& overlay, const juce::Component& notice)
{
    juce::Array<juce::Component*> widgets;

    std::function<void (juce::Component&)> collect = [&] (juce::Component& component)
    {
        for (auto* child : component.getChildren())
        {
            if (child == &notice || !child->isShowing())
                continue;

            if (dynamic_cast<juce::Label*> (child) != nullptr || dynamic_cast<juce::Button*> (child) != nullptr
                || dynamic_cast<juce::Slider*> (child) != nullptr || dynamic_cast<juce::TextEditor*> (child) != nullptr)
                widgets.add (child);
            else
                collect (*child);
        }
    };

    collect (overlay);
    return widgets;
}

/** Pixels close to the colour in an area of an image. */
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    area = area.getIntersection (image.getBounds());
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (gui::colourDistance (image.getPixelAt (x, y), colour) < 48)
                ++count;

    return count;
}

juce::Button* findButton (juce::Component& component, const juce::String& text)
{
    for (auto* child : component.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;

        if (auto* found = findButton (*child, text))
            return found;
    }

    return nullptr;
}
} // namespace

// Without an opener the notice is all the user has: it must be readable whole beside what it
// speaks of, at every window size, go away with a click, and hand over the address to paste.
TEST_F (DesktopOpening, TheNoticeStandsBesideWhatItIsAboutShowsItsWholeTextClosesOnAClickAndCopiesTheAddress)
{
    const SearchPath path (desktop (std::nullopt));
    const ColourPalette palette;

    for (auto step : {0.5, 0.75, 1.0, 1.5, 2.0})
    {
        window.reset();
        editor.reset();
        processor.windowScale = step;
        open();
        showInWindow();
        const auto compact = view().compactMode;
        ASSERT_EQ (compact, step == 0.5);

        for (auto& target : targets (compact))
        {
            SCOPED_TRACE (juce::String (step) + ": " + target.name);
            auto& overlay = target.overlay();
            auto& notice = noticeOf (overlay);
            const auto expected = target.shown();

            target.click();
            ASSERT_TRUE (waitUntil ([&]
                                    {
                                        gui::pumpMessages();
                                        return notice.isShowing(); },
                                    20000));

            // It stands within the overlay, and so within the window, and covers nothing the
            // user reads or works there, least of all the control it is about.
            const auto noticeArea = notice.getBounds();
            EXPECT_TRUE (overlay.getLocalBounds().contains (noticeArea)) << noticeArea.toString();
            EXPECT_FALSE (noticeArea.intersects (overlay.getLocalArea (&target.control(), target.control().getLocalBounds())));

            for (auto* widget : widgetsShowingIn (overlay, notice))
                EXPECT_FALSE (noticeArea.intersects (overlay.getLocalArea (widget, widget->getLocalBounds())))
                    << "covers " << widget->getName() << " at " << overlay.getLocalArea (widget, widget->getLocalBounds()).toString();

            // Its whole text shows: given more room below, it draws no more of it there.
            const auto shown = notice.createComponentSnapshot (notice.getLocalBounds());
            notice.setSize (notice.getWidth(), notice.getHeight() * 3);
            const auto taller = notice.createComponentSnapshot (notice.getLocalBounds());
            notice.setSize (shown.getWidth(), shown.getHeight());
            const auto below = taller.getBounds().withTrimmedTop (shown.getHeight());
            EXPECT_EQ (countPixelsNear (taller, below, palette.cream), 0) << "text beyond the notice's bottom";

            // Every line is drawn whole inside it; the address or path breaks only after a
            // slash, never inside a name, and reads as it is when its lines are joined.
            juce::String joined;
            const auto& lines = notice.getLines();
            ASSERT_FALSE (lines.empty());

            for (size_t i = 0; i < lines.size(); ++i)
            {
                const auto& line = lines[i];
                SCOPED_TRACE (line.text);
                EXPECT_TRUE (notice.getLocalBounds().toFloat().contains (line.area));
                EXPECT_LE (juce::Font (notice.getFont().getHeight()).getStringWidthFloat (line.text), line.area.getWidth());

                if (!line.ofTarget)
                    continue;

                joined += line.text;
                const auto last = i + 1 == lines.size();
                EXPECT_TRUE (last || line.text.endsWithChar ('/')) << "broken inside a name";
            }

            EXPECT_EQ (joined, expected);

            // Its button puts the address on the clipboard as it is, and leaves it open.
            juce::SystemClipboard::copyTextToClipboard ("something else");
            auto* copy = findButton (notice, "Copy");
            ASSERT_NE (copy, nullptr) << "nothing hands the address over";
            window->click (*copy);
            gui::pumpMessages();
            EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), expected);
            EXPECT_TRUE (notice.isShowing());

            // A click on the notice itself closes it.
            const auto onText = notice.getLocalBounds().withTrimmedBottom (copy->getHeight() * 2).getCentre();
            window->moveMouseTo (notice, onText);
            window->pressMouse (notice, onText);
            window->releaseMouse (notice, onText);
            gui::pumpMessages();
            EXPECT_FALSE (notice.isShowing());

            overlay.setVisible (false);
        }
    }
}
