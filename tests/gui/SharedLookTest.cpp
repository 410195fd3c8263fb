/*
 * Checks what the editor's parts share in appearance: layout numbers, embedded images, the
 * embedded typeface, and how the common look draws tooltips, scroll bars and image buttons. Most
 * tests build a look of their own and call its methods directly, drawing into an image whose
 * pixels are then counted or compared. The tests on the default look are different, since that is
 * one global setting for the whole process and passes between instances as they are created and
 * destroyed.
 */
#include "gui/GuiTestSupport.h"

#include "BinaryData.h"
#include "editor/AppLookAndFeel.h"
#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

namespace
{
const ColourPalette palette;

// Gives the name of the face that text would really be drawn with. A font without a family of its
// own is resolved through the default look, so the answer changes with it.
juce::String faceNameOf (const juce::Font& font)
{
    auto face = font.getTypefacePtr();
    return face != nullptr ? face->getName() : juce::String();
}
} // namespace

TEST (SharedLook, DerivedLayoutPositions)
{
    // The positions are derived from one another; a slip in one moves a whole row.
    const Dimensions d;
    EXPECT_EQ (d.pageButtonsY, 300);
    EXPECT_EQ (d.controlPageY, 360);
    EXPECT_EQ (d.controlPageHeight, 136);
    EXPECT_EQ (d.dryWetKnobY, 236);
    EXPECT_EQ (d.dryWetLabelY, 216);
    EXPECT_EQ (d.transportY, 244);
    EXPECT_EQ (d.transportX, 290);
    EXPECT_EQ (d.backgroundHeight, 510);
    EXPECT_EQ (d.layerDrawableHeight, 72);
    EXPECT_EQ (d.menuContentWidth, 328);
    EXPECT_FLOAT_EQ (d.subheadingFont.getHeight(), 28.0f);
    EXPECT_FLOAT_EQ (d.labelFont.getHeight(), 20.0f);
}

TEST (SharedLook, EmbeddedImagesHaveTheirLayoutSizes)
{
    struct Case
    {
        // The compiled-in bytes of the image file. They may contain zeros, so the length has to
        // come along.
        const char* data;
        int size, width, height;
    };

    const Case cases[] = {
        {BinaryData::logoSmall_png, BinaryData::logoSmall_pngSize, 289, 70},
        {BinaryData::logoLarge_png, BinaryData::logoLarge_pngSize, 3603, 873},
        {BinaryData::backgroundLarge_png, BinaryData::backgroundLarge_pngSize, 2048, 1332},
        {BinaryData::stopIcon_png, BinaryData::stopIcon_pngSize, 36, 36},
        {BinaryData::closeThinIcon_png, BinaryData::closeThinIcon_pngSize, 128, 128},
        {BinaryData::playIcon_png, BinaryData::playIcon_pngSize, 256, 256},
        {BinaryData::recordIcon_png, BinaryData::recordIcon_pngSize, 512, 512},
        {BinaryData::openFileIcon_png, BinaryData::openFileIcon_pngSize, 512, 512},
    };

    for (auto& c : cases)
    {
        // Data that cannot be decoded gives an invalid image, and the sizes would then be compared
        // for nothing, hence the ASSERT.
        auto image = juce::ImageCache::getFromMemory (c.data, c.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }
}

TEST (SharedLook, IconsAreCreamOnTransparency)
{
    struct Icon
    {
        const char* name;
        const char* data;
        int size;
    };

    const Icon icons[] = {
        {"previous", BinaryData::previousIcon_png, BinaryData::previousIcon_pngSize},
        {"next", BinaryData::nextIcon_png, BinaryData::nextIcon_pngSize},
        {"closeThin", BinaryData::closeThinIcon_png, BinaryData::closeThinIcon_pngSize},
        {"clear", BinaryData::clearIcon_png, BinaryData::clearIcon_pngSize},
        {"settings", BinaryData::settingsIcon_png, BinaryData::settingsIcon_pngSize},
        {"pause", BinaryData::pauseIcon_png, BinaryData::pauseIcon_pngSize},
        {"play", BinaryData::playIcon_png, BinaryData::playIcon_pngSize},
        {"record", BinaryData::recordIcon_png, BinaryData::recordIcon_pngSize},
        {"reverse", BinaryData::reverseIcon_png, BinaryData::reverseIcon_pngSize},
        {"stop", BinaryData::stopIcon_png, BinaryData::stopIcon_pngSize},
        {"openFile", BinaryData::openFileIcon_png, BinaryData::openFileIcon_pngSize},
    };

    for (auto& icon : icons)
    {
        SCOPED_TRACE (icon.name);
        auto image = juce::ImageCache::getFromMemory (icon.data, icon.size);
        ASSERT_TRUE (image.isValid());
        // The corner has to be fully transparent; an icon saved on a filled background would show
        // as a square on the editor.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

        // The first count shows that there is a drawing at all, the second that none of it has
        // another colour.
        int opaque = 0, offColour = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                auto pixel = image.getPixelAt (x, y);

                if (pixel.getAlpha() == 255)
                    ++opaque;

                // Pixels with an alpha of 32 or less are passed over, because colour stored
                // multiplied by so small an alpha is too coarse to compare. The others are made
                // opaque first, so that only the colour counts and soft edges pass.
                if (pixel.getAlpha() > 32 && gui::colourDistance (pixel.withAlpha (1.0f), palette.cream) > 4)
                    ++offColour;
            }

        // A fiftieth of the area has to be solid: for a 36 by 36 icon that is more than 25 of its
        // 1296 pixels.
        EXPECT_GT (opaque, image.getWidth() * image.getHeight() / 50);
        EXPECT_EQ (offColour, 0);
    }
}

TEST (SharedLook, EmbeddedTypefaceServesEveryFont)
{
    AppLookAndFeel look;
    ASSERT_NE (look.typeface, nullptr);
    EXPECT_EQ (look.typeface->getName(), "Roboto Condensed");

    // Plain, bold and a different family in italics all have to give the same face, so neither the
    // family nor the style asked for makes a difference.
    for (auto font : {juce::Font (20.0f), juce::Font (32.0f, juce::Font::bold),
                      juce::Font ("DejaVu Sans Mono", 12.0f, juce::Font::italic)})
        EXPECT_EQ (look.getTypefaceForFont (font), look.typeface);
}

TEST (SharedLook, UnreadableFontDataFallsBackToTheDefaultFace)
{
    const char garbage[] = "this is not a TrueType font at all";
    // Unusable data and no data at all are both answered with nullptr, which the look then keeps
    // as its typeface.
    EXPECT_EQ (AppLookAndFeel::createTypeface (garbage, sizeof (garbage)), nullptr);
    EXPECT_EQ (AppLookAndFeel::createTypeface (nullptr, 0), nullptr);

    AppLookAndFeel look (garbage, sizeof (garbage));
    EXPECT_EQ (look.typeface, nullptr);

    // With no typeface of its own the look still has to return a usable one, since text could not
    // be drawn otherwise.
    auto face = look.getTypefaceForFont (juce::Font (20.0f));
    ASSERT_NE (face, nullptr);
    EXPECT_TRUE (face->getName().isNotEmpty());

    // Text still renders with the fallback face.
    look.becomeDefault();
    auto image = gui::render (200, 40, [] (juce::Graphics& g)
                              {
        g.setColour (juce::Colours::white);
        g.setFont (24.0f);
        g.drawText ("Fallback", 0, 0, 200, 40, juce::Justification::centred); });
    EXPECT_GT (gui::countVisiblePixels (image, image.getBounds()), 50);
}

TEST (SharedLook, DefaultLookPassesToASurvivingInstance)
{
    // Two editors of two plug-in instances in one process: closing one must not strip the
    // other of its look and typeface.
    auto first = std::make_unique<AppLookAndFeel>();
    // The order of creation and destruction below is the test itself. Unique pointers let each
    // look go at a chosen moment.
    auto second = std::make_unique<AppLookAndFeel>();

    first->becomeDefault();
    EXPECT_EQ (faceNameOf (juce::Font (20.0f)), "Roboto Condensed");

    // The first look is no longer the default when it goes, so its destruction must leave the
    // second one in place.
    second->becomeDefault();
    first.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), second.get());

    // The third look never asks to be the default. It takes over only because the second one, the
    // default until then, is destroyed while the third is alive.
    auto third = std::make_unique<AppLookAndFeel>();
    second.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), third.get());
    EXPECT_EQ (faceNameOf (juce::Font (21.0f)), "Roboto Condensed");

    // With the last look gone there is nothing to pass on to, and the default has to be one that
    // is not an AppLookAndFeel. A pointer left to the destroyed look would fail at the next use of
    // a font.
    third.reset();
    EXPECT_EQ (dynamic_cast<AppLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    EXPECT_NE (faceNameOf (juce::Font (22.0f)), "Roboto Condensed");
}

TEST (SharedLook, TooltipLineCount)
{
    AppLookAndFeel look;
    const auto maxWidth = look.maxTooltipWidth;
    EXPECT_EQ (maxWidth, 564);

    // Grows phrase by phrase until it is just wider than one line, so it wraps to two whatever the
    // font's exact widths are. The second text passes 2 * 564 = 1128 in the same way and needs
    // three.
    juce::String wide;
    while (look.tooltipFont.getStringWidth (wide) <= maxWidth)
        wide << "Wide tooltip text ";

    juce::String twoWidths = wide;
    while (look.tooltipFont.getStringWidth (twoWidths) <= 2 * maxWidth)
        twoWidths << "more words ";

    // No text means no line at all, not one empty line.
    EXPECT_EQ (look.calculateLinesPerText (""), 0);
    EXPECT_EQ (look.calculateLinesPerText ("Short"), 1);
    EXPECT_EQ (look.calculateLinesPerText ("Short\nand short"), 2);
    EXPECT_EQ (look.calculateLinesPerText (wide), 2);
    EXPECT_EQ (look.calculateLinesPerText (twoWidths), 3);
    // Each part between line breaks is wrapped by itself and the counts are added: two for the
    // wide part and one for the short one.
    EXPECT_EQ (look.calculateLinesPerText (wide + "\nShort"), 3);
}

TEST (SharedLook, TooltipBoundsSitAtTheTopLeftWhateverThePointer)
{
    AppLookAndFeel look;
    const auto lineHeight = look.tooltipFont.getHeight();

    // The pointer is far off at (700, 500), yet the box sits at (16, 16). Its size is that of the
    // text plus 16 in each direction.
    auto shortBounds = look.getTooltipBounds ("Wet volume", {700, 500}, {0, 0, 784, 580});
    EXPECT_EQ (shortBounds.getPosition(), juce::Point<int> (16, 16));
    EXPECT_EQ (shortBounds.getWidth(), look.tooltipFont.getStringWidth ("Wet volume") + 16);
    EXPECT_EQ (shortBounds.getHeight(), (int) lineHeight + 16);

    juce::String wide;
    while (look.tooltipFont.getStringWidth (wide) <= look.maxTooltipWidth)
        wide << "Wide tooltip text ";

    // The given area is only 100 wide and the box comes out at 580, so the area does not limit it.
    // Wrapped text takes the full 564 and not the width of its longest line.
    auto wideBounds = look.getTooltipBounds (wide, {3, 3}, {0, 0, 100, 100});
    EXPECT_EQ (wideBounds.getPosition(), juce::Point<int> (16, 16));
    EXPECT_EQ (wideBounds.getWidth(), 564 + 16);
    // The two line heights are added before the cast, so a fraction is cut off once and not for
    // each line.
    EXPECT_EQ (wideBounds.getHeight(), (int) (2 * lineHeight) + 16);

    // The compact font makes taller lines.
    look.tooltipFont = look.dimensions.bodyFont;
    // The height follows the font that is set at the time of the call: 2 * 24 + 16 = 64.
    EXPECT_EQ (look.getTooltipBounds ("Two\nlines", {}, {}).getHeight(), 2 * 24 + 16);
}

TEST (SharedLook, TooltipDrawsOnlyWhileEnabled)
{
    AppLookAndFeel look;
    const juce::String text ("The reverse button reverses all recorded or loaded audio.");
    auto bounds = look.getTooltipBounds (text, {}, {});

    // The image is exactly as large as the bounds, so x = 3 lies in the margin left of the text
    // and shows the bare box.
    auto drawn = gui::render (bounds.getWidth(), bounds.getHeight(), [&] (juce::Graphics& g)
                              { look.drawTooltip (g, text, bounds.getWidth(), bounds.getHeight()); });

    // A translucent black box behind cream text.
    EXPECT_TRUE (gui::pixelIs (drawn, 3, bounds.getHeight() / 2, juce::Colours::black.withAlpha ((juce::uint8) 0xa6)));
    // Counts only pixels very close to cream. Letter edges blended with the black box fall outside
    // the limit of 12.
    int creamPixels = 0;
    for (int x = 0; x < drawn.getWidth(); ++x)
        for (int y = 0; y < drawn.getHeight(); ++y)
            if (gui::colourDistance (drawn.getPixelAt (x, y), palette.cream) < 12)
                ++creamPixels;
    EXPECT_GT (creamPixels, 20);

    look.tooltipsEnabled = false;
    // The size is still the one worked out before. It is the drawing that checks the flag, and it
    // leaves the image wholly empty.
    auto hidden = gui::render (bounds.getWidth(), bounds.getHeight(), [&] (juce::Graphics& g)
                               { look.drawTooltip (g, text, bounds.getWidth(), bounds.getHeight()); });
    EXPECT_EQ (gui::countVisiblePixels (hidden, hidden.getBounds()), 0);
}

TEST (SharedLook, ScrollbarDrawsOnlyTheThumb)
{
    AppLookAndFeel look;
    juce::ScrollBar bar (true);

    // Stands for a vertical bar 12 wide and 200 high. Only the thumb and the hover state vary, and
    // the mouse button is never down.
    auto draw = [&] (int thumbStart, int thumbSize, bool over)
    {
        return gui::render (12, 200, [&] (juce::Graphics& g)
                            { look.drawScrollbar (g, bar, 0, 0, 12, 200, true, thumbStart, thumbSize, over, false); });
    };

    // The thumb reaches from y = 50 to 110, so rows 0 to 48 must stay empty and y = 80 is its
    // middle.
    auto idle = draw (50, 60, false);
    EXPECT_EQ (gui::countVisiblePixels (idle, {0, 0, 12, 49}), 0); // no track
    EXPECT_TRUE (gui::pixelIs (idle, 6, 80, palette.cream.withAlpha ((juce::uint8) 0x80)));

    // Hovering changes only the strength of the cream, from an alpha of 128 to 191.
    auto hovered = draw (50, 60, true);
    EXPECT_TRUE (gui::pixelIs (hovered, 6, 80, palette.cream.withAlpha ((juce::uint8) 0xbf)));

    // A thumb thinner than 2 pixels has no size left after the inset.
    auto tiny = draw (50, 1, false);
    EXPECT_EQ (gui::countVisiblePixels (tiny, tiny.getBounds()), 0);
}

TEST (SharedLook, DisabledImageButtonIsNotDimmed)
{
    AppLookAndFeel look;
    auto icon = juce::ImageCache::getFromMemory (BinaryData::playIcon_png, BinaryData::playIcon_pngSize);

    juce::ImageButton button;
    button.setLookAndFeel (&look);
    // The first false keeps the button from taking the icon's 256 by 256 size, so setSize()
    // decides. The three opacities differ, which means that a switch of state would show in the
    // pictures.
    button.setImages (false, true, true, icon, 1.0f, {}, icon, 0.9f, {}, icon, 0.8f, {});
    button.setSize (48, 48);

    auto enabled = button.createComponentSnapshot (button.getLocalBounds(), false);
    button.setEnabled (false);
    auto disabled = button.createComponentSnapshot (button.getLocalBounds(), false);
    button.setLookAndFeel (nullptr);

    // Makes sure that something was drawn. Two empty pictures would also be equal and let the
    // comparison pass.
    EXPECT_GT (gui::countVisiblePixels (enabled, enabled.getBounds()), 200);
    EXPECT_TRUE (gui::imagesEqual (enabled, disabled));
}
