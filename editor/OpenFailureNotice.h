#pragma once

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"
#include "editor/DesktopOpener.h"
#include "editor/StandardWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Says, beside an overlay's panel, that the desktop could not open an address or a folder, and
    shows where it is, with a button that puts it on the clipboard, to open it by hand. Hidden
    until then; a click on it (other than on its button), a press anywhere else in the overlay,
    a page change or closing hides it again. */
class OpenFailureNotice : public juce::Component
{
public:
    OpenFailureNotice();
    ~OpenFailureNotice() override;

    /** Opens the address in the browser; says so here if the desktop cannot. */
    void openAddress (const juce::URL& address);
    /** Shows the folder in the file viewer; says so here if the desktop cannot. */
    void openFolder (const juce::File& folder);

    /** Where the notice may stand, in its overlay's coordinates, and the text size of the
        overlay's form. The notice takes the room's width and the height its text needs, centred
        in the room. */
    void place (juce::Rectangle<int> room, const juce::Font& font);

    /** The address or folder the notice tells of, as it goes to the clipboard. */
    const juce::String& getTarget() const noexcept { return target; }

    /** A line of text as the notice draws it, in its own coordinates. */
    struct Line
    {
        juce::String text;
        juce::Rectangle<float> area;
        /** Part of the address or folder, not of the sentence before it. */
        bool ofTarget = false;
    };

    const std::vector<Line>& getLines() const noexcept { return lines; }
    /** The text size the notice has settled on. */
    const juce::Font& getFont() const noexcept { return font; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;

    /** The copy button's text size is the notice's, whatever the button's height. */
    class ButtonLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        juce::Font font{20.0f};
    };

    const ColourPalette palette;
    const Dimensions dimensions;
    ButtonLookAndFeel buttonLookAndFeel;
    StandardButton copyButton;

private:
    void showUnless (bool opened, const juce::String& sentence, const juce::String& where);
    /** Breaks the sentence into lines at blanks and the address into lines after its slashes,
        and sizes the notice for them. */
    void layOut();
    float lineHeight() const;

    DesktopOpener desktopOpener;
    juce::String sentence, target;
    std::vector<Line> lines;
    juce::Rectangle<int> room;
    juce::Font font{20.0f};
    /** The overlay whose presses hide the notice; it outlives the notice's listening. */
    juce::Component::SafePointer<juce::Component> listenedOverlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpenFailureNotice)
};
