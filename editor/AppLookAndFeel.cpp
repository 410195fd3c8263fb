/*
 * Gives every font one typeface, draws tooltips, scrollbar thumbs and image buttons, and keeps one
 * living look as the framework's default. Each constructor enters its look in a list shared by the
 * whole process, and the destructor takes it out and passes the default role on if this look held
 * it. Registering does not claim that role; becomeDefault() does. The two tooltip methods count
 * lines with the same helper, font and width limit, so the box that is measured suits the text
 * drawn into it.
 */
#include "editor/AppLookAndFeel.h"

#include "BinaryData.h"

#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

namespace
{
/** Whether the platform's font loading can take the bytes. On Linux the framework hands them to
    FreeType without checking the result and crashes on bytes that are no font, so they are
    tried here first; elsewhere the framework reports a failure itself. */
bool platformCanReadFont (const void* fontData, size_t fontDataSize)
{
#if JUCE_LINUX || JUCE_BSD
    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return false;

    FT_Face face = nullptr;
    // FreeType reads straight from the caller's bytes without copying them, so they must stay
    // valid until the face is released below. Index 0 picks the first face in the data.
    bool readable = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (fontData), (FT_Long) fontDataSize, 0, &face) == 0;

    if (readable)
    {
        // A face without a character map cannot turn characters into glyphs, so it counts as
        // unreadable. The count is read before the face is released.
        readable = face->num_charmaps > 0;
        FT_Done_Face (face);
    }

    FT_Done_FreeType (library);
    return readable;
#else
    juce::ignoreUnused (fontData, fontDataSize);
    return true;
#endif
}

// Every living AppLookAndFeel, oldest first; touched on the message thread only.
std::vector<AppLookAndFeel*>& livingLooks()
{
    // Built on the first call, which a look makes inside its own constructor, so the list exists
    // before any look is complete and outlives even a static one.
    static std::vector<AppLookAndFeel*> looks;
    return looks;
}
} // namespace

AppLookAndFeel::AppLookAndFeel()
    : AppLookAndFeel (BinaryData::appFont_ttf, (size_t) BinaryData::appFont_ttfSize)
{
}

// Members initialise in the header's order, so dimensions is ready before tooltipFont and
// maxTooltipWidth read it. A base width of 800 with a spacing of 16 would give 600 - 24 = 576.
AppLookAndFeel::AppLookAndFeel (const void* fontData, size_t fontDataSize)
    : tooltipFont (dimensions.labelFont)
    , typeface (createTypeface (fontData, fontDataSize))
    , maxTooltipWidth ((int) (0.75 * dimensions.baseWidth - 1.5 * dimensions.spacing))
{
    livingLooks().push_back (this);
}

AppLookAndFeel::~AppLookAndFeel()
{
    auto& looks = livingLooks();
    // Leaves the list before the default role is passed on; otherwise looks.back() could be the
    // look being destroyed.
    looks.erase (std::remove (looks.begin(), looks.end(), this), looks.end());

    if (&juce::LookAndFeel::getDefaultLookAndFeel() != this)
        return;

    if (!looks.empty())
    {
        // The newest survivor takes over: with A, B and C living, destroying C while it is the
        // default promotes B.
        looks.back()->becomeDefault();
    }
    else
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        // Cached faces came from this look; without it, fonts go back to the system's.
        juce::Typeface::clearTypefaceCache();
    }
}

void AppLookAndFeel::becomeDefault()
{
    juce::LookAndFeel::setDefaultLookAndFeel (this);
    // Cleared after the switch, so a face looked up while the default changes cannot leave an old
    // entry behind.
    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr AppLookAndFeel::createTypeface (const void* fontData, size_t fontDataSize)
{
    // Null and empty data are refused before the platform check, so FreeType is handed real bytes
    // only.
    if (fontData == nullptr || fontDataSize == 0 || !platformCanReadFont (fontData, fontDataSize))
        return nullptr;

    auto created = juce::Typeface::createSystemTypefaceFor (fontData, fontDataSize);

    // The platform hands back an empty face rather than none when it cannot read the bytes;
    // such a face would draw no text at all.
    if (created == nullptr || created->getName().isEmpty())
        return nullptr;

    return created;
}

juce::Typeface::Ptr AppLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // The requested name and style are ignored: bold, italic and plain requests all get this one
    // face.
    if (typeface != nullptr)
        return typeface;

    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

int AppLookAndFeel::calculateLinesPerText (const juce::String& text) const
{
    juce::StringArray lines;
    lines.addLines (text);

    int count = 0;

    // Integer division plus one: with a limit of 576, a width of 600 gives 2 lines and an empty
    // line gives 1. A width of exactly 576 also gives 2. The limit must be positive, since it is
    // the divisor.
    for (auto& line : lines)
        count += tooltipFont.getStringWidth (line) / maxTooltipWidth + 1;

    return count;
}

juce::Rectangle<int> AppLookAndFeel::getTooltipBounds (const juce::String& text, juce::Point<int>,
                                                       juce::Rectangle<int>)
{
    auto width = tooltipFont.getStringWidth (text);
    auto lines = calculateLinesPerText (text);

    // The pointer position and parent area play no part. With a spacing of 16, a limit of 576 and
    // a font height of 20, text 600 wide gets a box 592 wide and 56 high.
    return {dimensions.spacing,
            dimensions.spacing,
            juce::jmin (width, maxTooltipWidth) + dimensions.spacing,
            (int) ((float) lines * tooltipFont.getHeight()) + dimensions.spacing};
}

void AppLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    if (!tooltipsEnabled)
        return;

    auto lines = calculateLinesPerText (text);
    // Takes off the spacing that getTooltipBounds() added, half of it on the left, so a box 592
    // wide wraps its text at 576 again.
    auto area = juce::Rectangle<float> ((float) (dimensions.spacing / 2), 0.0f,
                                        (float) (width - dimensions.spacing), (float) height);

    juce::GlyphArrangement layout;
    // The last argument is the smallest horizontal scale; 1.0 keeps glyphs from being squeezed to
    // fit.
    layout.addFittedText (tooltipFont, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          juce::Justification::centredLeft, lines, 1.0f);

    auto textWidth = layout.getBoundingBox (0, -1, true).getWidth();

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xa6));
    // The background follows the width of the laid-out text, not of the window, leaving half a
    // spacing on either side.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) dimensions.spacing + textWidth, (float) height, 8.0f);

    g.setColour (palette.cream);
    layout.draw (g);
}

void AppLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                    bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                    bool isMouseOver, bool)
{
    auto thumb = isScrollbarVertical ? juce::Rectangle<int> (x, thumbStartPosition, width, thumbSize)
                                     : juce::Rectangle<int> (thumbStartPosition, y, thumbSize, height);

    // Insets the thumb by one pixel per side. The floor of 2 keeps the size from going negative:
    // 10 becomes 8, and 0 or 1 becomes 0.
    auto inset = juce::Rectangle<float> ((float) thumb.getX() + 1.0f,
                                         (float) thumb.getY() + 1.0f,
                                         (float) (juce::jmax (thumb.getWidth(), 2) - 2),
                                         (float) (juce::jmax (thumb.getHeight(), 2) - 2));

    g.setColour (palette.cream.withAlpha ((juce::uint8) (isMouseOver ? 0xbf : 0x80)));
    g.fillRoundedRectangle (inset, 3.0f);
}

void AppLookAndFeel::drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY,
                                      int imageW, int imageH, const juce::Colour& overlayColour,
                                      float imageOpacity, juce::ImageButton&)
{
    // The framework's drawing for an enabled button: the owners show a disabled transport
    // button through the opacities they give it, never through extra dimming.
    if (image == nullptr || !image->isValid() || imageW <= 0 || imageH <= 0)
        return;

    auto transform = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                         .getTransformToFit (image->getBounds().toFloat(),
                                             juce::Rectangle<int> (imageX, imageY, imageW, imageH).toFloat());

    // An opaque overlay would cover the image completely, so the image is drawn only when
    // something of it can show through.
    if (!overlayColour.isOpaque())
    {
        g.setOpacity (imageOpacity);
        g.drawImageTransformed (*image, transform, false);
    }

    if (!overlayColour.isTransparent())
    {
        g.setColour (overlayColour);
        // The final true uses the image's alpha as a mask for the overlay colour, so transparent
        // parts stay untinted.
        g.drawImageTransformed (*image, transform, true);
    }
}
