/*
 * Paints the page switcher button into an image and measures pixels at fixed spots: the text, the
 * underline and the close icon. A test sets the look's fields, calls draw() with the pointer flags
 * and checks the result. The look remembers earlier draws, so their order matters for the close
 * icon.
 */
#include "gui/GuiTestSupport.h"

#include "editor/AppLookAndFeel.h"
#include "editor/ColourPalette.h"
#include "editor/PageSwitcherButtonLookAndFeel.h"

namespace
{
const ColourPalette palette;

struct PageButton : public ::testing::Test
{
    PageButton()
    {
        app.becomeDefault();
        button.setSize (240, 60);
    }

    juce::Image draw (bool over, bool down)
    {
        return gui::render (240, 60, [&] (juce::Graphics& g)
                            {
            look.drawButtonBackground (g, button, {}, over, down);
            look.drawButtonText (g, button, over, down); });
    }

    // Declared before the look and the button, so it is destroyed after both.
    AppLookAndFeel app;
    PageSwitcherButtonLookAndFeel look;
    juce::TextButton button{"Loopers"};
    // Covers x 80 to 160 and y 14 to 46, clear of the icon's area from x = 190 and the underline's
    // from y = 50.
    const juce::Rectangle<int> text{80, 14, 80, 32};
    const juce::Rectangle<int> hoverCorner{199, 19, 2, 2}; // inside the hover square, off the icon
};
} // namespace

TEST_F (PageButton, NoPageOpenShowsPlainText)
{
    auto image = draw (false, false);
    EXPECT_GT (gui::maximumAlpha (image, text), 0xf0);
    EXPECT_EQ (gui::countVisiblePixels (image, {0, 50, 240, 10}), 0); // no underline
    EXPECT_EQ (gui::countVisiblePixels (image, {190, 0, 50, 60}), 0); // no close icon

    // Pixel (10, 10) lies off the text and shows the background alone: 0x1a is about 10 % opaque,
    // 0x33 is 20 %.
    EXPECT_TRUE (gui::pixelIs (draw (true, false), 10, 10, palette.cream.withAlpha ((juce::uint8) 0x1a), 1));
    EXPECT_TRUE (gui::pixelIs (draw (true, true), 10, 10, palette.cream.withAlpha ((juce::uint8) 0x33), 1));
}

TEST_F (PageButton, OpenPageIsUnderlinedWithACloseIcon)
{
    look.pageState = PageSwitcherButtonLookAndFeel::thisPageOpen;
    auto image = draw (false, false);

    EXPECT_TRUE (gui::pixelIs (image, 120, 55, palette.cream.withAlpha ((juce::uint8) 0xbf), 2));
    EXPECT_GT (gui::countVisiblePixels (image, {198, 18, 24, 24}), 40);
    EXPECT_EQ (gui::countVisiblePixels (image, hoverCorner), 0);

    look.showCloseIcon = false;
    EXPECT_EQ (gui::countVisiblePixels (draw (false, false), {190, 0, 50, 50}), 0);
}

TEST_F (PageButton, OtherPageOpenFadesTheText)
{
    look.pageState = PageSwitcherButtonLookAndFeel::otherPageOpen;
    EXPECT_NEAR (gui::maximumAlpha (draw (false, false), text), 0x80, 2);
}

TEST_F (PageButton, CloseIconLightsUpOnlyAfterThePointerCameBack)
{
    // The press that opens the page leaves the pointer on the button.
    draw (true, true);
    look.pageState = PageSwitcherButtonLookAndFeel::thisPageOpen;
    EXPECT_EQ (gui::countVisiblePixels (draw (true, false), hoverCorner), 0);

    // Drawing without the pointer is how the look learns that it left. Without this step the next
    // hover would count as the one left over from the press, and the corner would stay blank.
    draw (false, false); // the pointer leaves
    EXPECT_TRUE (gui::pixelIs (draw (true, false), hoverCorner.getX(), hoverCorner.getY(),
                               palette.cream.withAlpha ((juce::uint8) 0x20), 2));
}
