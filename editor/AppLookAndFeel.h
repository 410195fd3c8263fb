#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

/** The default look of the whole window: the embedded typeface for every font, tooltips drawn
    at the top-left of the main view, thin scrollbar thumbs and image buttons that a disabled
    state does not dim.

    Several editors of several plug-in instances can be open in one process, each with its own
    AppLookAndFeel, while the framework keeps a single default look. So the main view makes its
    look the default through becomeDefault() (and sets it on itself, so its own children never
    depend on which instance is the default), and a look that is destroyed while it is the
    default hands that role to another living instance instead of leaving the survivors with the
    framework's plain look and system fonts. */
class AppLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AppLookAndFeel();
    /** Builds the look from other font data; bytes that hold no usable font leave the look
        without a typeface of its own. */
    AppLookAndFeel (const void* fontData, size_t fontDataSize);
    ~AppLookAndFeel() override;

    /** Makes this the framework's default look and drops typefaces that were resolved through
        a previous default, so every font from now on comes from this look. */
    void becomeDefault();

    /** A typeface from TrueType bytes (copied), or null when the bytes hold no usable font. */
    static juce::Typeface::Ptr createTypeface (const void* fontData, size_t fontDataSize);

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& text, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawImageButton (juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;

    /** The number of tooltip lines the text needs: each of its lines wraps once per full
        maxTooltipWidth of its width. */
    int calculateLinesPerText (const juce::String& text) const;

    const ColourPalette palette;
    const Dimensions dimensions;
    /** Set by the editor's layout pass: bodyFont in compact mode, labelFont otherwise. */
    juce::Font tooltipFont;
    /** The embedded typeface; null when it could not be created (fonts then use the
        framework's default face). */
    const juce::Typeface::Ptr typeface;
    /** Mirrors the user's tooltip setting; when off, tooltip windows still open but stay empty. */
    bool tooltipsEnabled = true;
    const int maxTooltipWidth;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppLookAndFeel)
};
