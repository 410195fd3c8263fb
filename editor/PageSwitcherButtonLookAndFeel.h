#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

/** The page buttons of the main view and the tabs of the preset browser: the open page's
    button is underlined and carries a close icon, the others fade while another page is open. */
class PageSwitcherButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    enum PageState
    {
        noPageOpen = 0,
        thisPageOpen = 1,
        otherPageOpen = 2
    };

    PageSwitcherButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isMouseOverButton, bool isButtonDown) override;

    const ColourPalette palette;
    const Dimensions dimensions;
    /** Written by the owner when it switches pages or tabs. */
    int pageState = noPageOpen;
    /** Set while the pointer that opened the page is still on the button, so the close icon
        lights up only once the pointer has left and come back. */
    bool hoverBeforeOpen = false;
    bool showCloseIcon = true;
    juce::Image closeIcon;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageSwitcherButtonLookAndFeel)
};
