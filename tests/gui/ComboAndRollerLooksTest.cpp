/*
 * Draws combo boxes and roller knobs into images and judges the looks by single pixels, by the
 * highest opacity in an area and by the layout they leave behind. The combo box looks work out
 * text width and positions while painting, so each test paints first and then reads the look's
 * fields or the box's label. Expected widths are measured with the same font size at run time,
 * which keeps the checks independent of the installed font. The roller tests call the look's
 * drawing function directly and need no fixture.
 */
#include "gui/GuiTestSupport.h"

#include "editor/AppLookAndFeel.h"
#include "editor/ColourPalette.h"
#include "editor/ComboBoxLookAndFeels.h"
#include "editor/StandardWidgets.h"

namespace
{
const ColourPalette palette;

// Gives null if the box has no label. Ask again after setLookAndFeel, because a JUCE combo box
// then builds a new label and an older pointer is dead.
juce::Label* textOf (juce::ComboBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

struct ComboLooks : public ::testing::Test
{
    ComboLooks()
    {
        app.becomeDefault();
        combo.addItem ("On", 1);
        combo.addItem ("Classic recording", 2);
        combo.addItem ("Synced size", 3);
        combo.setSize (240, 40);
    }

    ~ComboLooks() override { combo.setLookAndFeel (nullptr); }

    /** Paints the combo box as its window would, which lets the look follow the text. */
    juce::Image paint (int selectedId)
    {
        // Changes the text without telling listeners; the snapshot then paints the box together
        // with its label.
        combo.setSelectedId (selectedId, juce::dontSendNotification);
        return combo.createComponentSnapshot (combo.getLocalBounds(), true);
    }

    // Declared before the combo box, so it is destroyed after it.
    AppLookAndFeel app;
    StandardComboBox combo;
};
} // namespace

TEST_F (ComboLooks, StandardTextAndArrowMoveWithTheTextWidth)
{
    StandardComboBoxLookAndFeel look;
    combo.setLookAndFeel (&look);

    const auto shortWidth = juce::Font (32.0f).getStringWidth ("On");
    const auto longWidth = juce::Font (32.0f).getStringWidth ("Classic recording");
    // The look changes its layout at a text width of 110. These make sure that the two samples
    // fall on either side of it with the font in use; otherwise the positions below would test the
    // wrong branch.
    ASSERT_LT (shortWidth, 110);
    ASSERT_GE (longWidth, 110);

    paint (1);
    EXPECT_EQ (look.lastTextWidth, shortWidth);
    EXPECT_EQ (textOf (combo)->getX(), 8);
    // A short text is set in by 8 pixels and so is the arrow: its zone is 20 wide and ends at 232.
    // A long text gets that room back, with the text at 0 and the zone ending at 240.
    EXPECT_EQ (look.getArrowZone (240, 40), juce::Rectangle<int> (240 - 28, 0, 20, 40));

    auto image = paint (2);
    EXPECT_EQ (look.lastTextWidth, longWidth);
    EXPECT_EQ (textOf (combo)->getX(), 0);
    EXPECT_EQ (look.getArrowZone (240, 40), juce::Rectangle<int> (240 - 20, 0, 20, 40));
    EXPECT_EQ (textOf (combo)->getFont().getHeight(), 32.0f);
    bool clicks = true, childClicks = true;
    // The label must let clicks through, or it would swallow those meant to open the box's menu.
    textOf (combo)->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);

    // The arrow is a V in its zone; the rest of the zone is empty.
    EXPECT_GT (gui::maximumAlpha (image, {220, 16, 20, 8}), 0xd0);
    EXPECT_EQ (gui::countVisiblePixels (image, {220, 0, 20, 12}), 0);

    combo.setEnabled (false);
    auto disabled = combo.createComponentSnapshot (combo.getLocalBounds(), true);
    // 0x33 is 51 of 255, so a disabled arrow has a fifth of full opacity; the tolerance of 2
    // allows for rounding.
    EXPECT_NEAR (gui::maximumAlpha (disabled, {220, 0, 20, 40}), 0x33, 2);
}

TEST_F (ComboLooks, MotionLookUsesTheLabelFont)
{
    MotionComboBoxLookAndFeel look;
    combo.setLookAndFeel (&look);
    paint (2);
    EXPECT_EQ (textOf (combo)->getFont().getHeight(), 20.0f);
}

TEST_F (ComboLooks, LabelLookCentresTextAndArrowAsOneGroup)
{
    LabelComboBoxLookAndFeel look;
    combo.setLookAndFeel (&look);
    combo.setSize (112, 24);

    auto image = paint (3);
    const auto width = juce::Font (20.0f).getStringWidth ("Synced size");
    // What remains beside the text, the 16-pixel arrow and the 4 pixels between them is halved. A
    // text 80 wide would leave 12, so the group would start at 6 and the arrow at 6 + 80 + 4 = 90,
    // ending 6 before the right edge.
    const auto gap = (112 - width - 16 - 4) / 2;
    EXPECT_EQ (look.textWidth, width);
    EXPECT_EQ (textOf (combo)->getBorderSize().getLeft(), gap);

    // The arrow follows the text at 4 pixels.
    auto arrowZone = juce::Rectangle<int> (gap + width + 4, 0, 16, 24);
    EXPECT_GT (gui::maximumAlpha (image, arrowZone), 0xd0);

    // Narrower than text and arrow: the text starts at the left edge, and the arrow stays inside
    // at the right edge with the text squeezed before it.
    combo.setSize (60, 24);
    image = paint (3);
    EXPECT_EQ (textOf (combo)->getBorderSize().getLeft(), 0);
    // Works out to 20, the arrow and its distance from the text, which the label keeps free on the
    // right.
    EXPECT_EQ (textOf (combo)->getBorderSize().getRight(), 60 - (60 - 16 - 4));
    EXPECT_GT (gui::maximumAlpha (image, {44, 0, 16, 24}), 0xd0);

    // The font is a field read at the next paint, so replacing it changes the label without
    // setting the look again.
    look.comboFont = look.dimensions.bodyFont;
    paint (3);
    EXPECT_EQ (textOf (combo)->getFont().getHeight(), 24.0f);

    auto options = look.getOptionsForComboBoxPopupMenu (combo, *textOf (combo));
    EXPECT_EQ (options.getMinimumWidth(), 60);
    EXPECT_EQ (options.getMaximumNumColumns(), 1);
    EXPECT_EQ (options.getStandardItemHeight(), 32);
}

TEST_F (ComboLooks, PopupIsAPlainList)
{
    StandardComboBoxLookAndFeel look;

    int width = 0, height = 0;
    // The standard height of 20 passed in has no effect on the result: an item is 56 high.
    look.getIdealPopupMenuItemSize ("Classic recording", false, 20, width, height);
    EXPECT_EQ (height, 56);
    EXPECT_EQ (width, look.getPopupMenuFont().getStringWidth ("Classic recording") + 112);

    auto item = [&] (bool highlighted)
    {
        return gui::render (240, 56, [&] (juce::Graphics& g)
                            { look.drawPopupMenuItem (g, {0, 0, 240, 56}, false, true, highlighted, false, false, "Classic recording", {},
                                                      nullptr, nullptr); });
    };

    // The point lies near the corner, clear of the text, so it shows the background alone.
    EXPECT_TRUE (gui::pixelIs (item (false), 2, 2, palette.darkPlum));
    EXPECT_TRUE (gui::pixelIs (item (true), 2, 2, palette.darkPlum.darker (0.2f)));
    EXPECT_GT (gui::maximumAlpha (item (false), {16, 16, 200, 24}), 0);

    juce::PopupMenu::Options options;
    // Without a parent the answer must stay null, which has JUCE open the menu in a window of its
    // own.
    EXPECT_EQ (look.getParentComponentForMenuOptions (options), nullptr);
    EXPECT_EQ (look.getParentComponentForMenuOptions (options.withParentComponent (&combo)), &combo);
}

TEST (RollerLooks, ValueTexts)
{
    // Whole numbers lose their decimals, and long ones are cut to six significant digits:
    // 12345.678 becomes 12345.7.
    EXPECT_EQ (RollerKnobLookAndFeel::formatValue (1234.5), "1234.5");
    EXPECT_EQ (RollerKnobLookAndFeel::formatValue (12.0), "12");
    EXPECT_EQ (RollerKnobLookAndFeel::formatValue (5.0), "5");
    EXPECT_EQ (RollerKnobLookAndFeel::formatValue (0.1), "0.1");
    EXPECT_EQ (RollerKnobLookAndFeel::formatValue (12345.678), "12345.7");
}

TEST (RollerLooks, BoxWithChevronsAndValue)
{
    AppLookAndFeel app;
    app.becomeDefault();
    RollerKnobLookAndFeel plain;
    FrequencyRollerKnobLookAndFeel frequency;
    juce::Slider slider;
    slider.setRange (20.0, 20000.0);
    slider.setValue (440.0);

    // Position and angles are passed as 0, so the number drawn has to come from the slider's own
    // value.
    auto draw = [&] (juce::LookAndFeel_V4& look)
    {
        return gui::render (120, 32, [&] (juce::Graphics& g)
                            { look.drawRotarySlider (g, 0, 0, 120, 32, 0.0f, 0.0f, 0.0f, slider); });
    };

    auto box = draw (plain);
    EXPECT_TRUE (gui::pixelIs (box, 0, 0, juce::Colours::transparentBlack, 40)); // rounded corner
    EXPECT_TRUE (gui::pixelIs (box, 60, 0, juce::Colour (0xff8e989b), 90));      // outline
    EXPECT_TRUE (gui::pixelIs (box, 10, 16, palette.darkPlum));
    EXPECT_GT (box.getPixelAt (110, 10).getAlpha(), 0); // up chevron tip at (R - 10, m - 6)

    auto withUnit = draw (frequency);
    EXPECT_FALSE (gui::imagesEqual (box, withUnit));
    // The images would also differ if the second were blank, so this makes sure that something was
    // drawn.
    EXPECT_GT (gui::countVisiblePixels (withUnit, {0, 0, 120, 32}), 0);
}
