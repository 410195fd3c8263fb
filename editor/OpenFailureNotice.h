#pragma once

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"
#include "editor/DesktopOpener.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Says, in an overlay's panel, that the desktop could not open an address or a folder, and
    shows where it is in text the user can select and copy, to open it by hand. Hidden until
    then; the overlay hides it again on a press elsewhere, a page change or closing. */
class OpenFailureNotice : public juce::TextEditor
{
public:
    OpenFailureNotice();

    /** Opens the address in the browser; says so here if the desktop cannot. */
    void openAddress (const juce::URL& address);
    /** Shows the folder in the file viewer; says so here if the desktop cannot. */
    void openFolder (const juce::File& folder);

    /** The place in the panel, in its overlay's design units, ending at bottom, with the text
        size of the overlay's form. */
    void place (int bottom, const juce::Font& font);

    const ColourPalette palette;
    const Dimensions dimensions;

private:
    void showUnless (bool opened, const juce::String& text);

    DesktopOpener desktopOpener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpenFailureNotice)
};
