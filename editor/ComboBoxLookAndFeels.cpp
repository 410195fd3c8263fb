/*
 * Draws combo boxes as bare text with an arrow, their popup lists, and knobs as number boxes.
 * Painting a combo box also lays it out: drawComboBox() measures the current text, keeps the width
 * in the look, and calls the box's resized(), through which JUCE comes back to
 * positionComboBoxText() to place the label by that width. The arrow is drawn last, from the same
 * width, so measuring must come first. As the width lives in the look and not in the box, it
 * belongs to the box painted last. The knob looks draw a shared frame and leave the text inside it
 * to the virtual drawKnobContent().
 */
#include "editor/ComboBoxLookAndFeels.h"

#include "editor/LookDrawing.h"

#include <iomanip>
#include <sstream>

StandardComboBoxLookAndFeel::StandardComboBoxLookAndFeel()
{
    setColour (juce::ComboBox::textColourId, palette.cream);
    setColour (juce::ComboBox::arrowColourId, palette.cream);
    setColour (juce::PopupMenu::backgroundColourId, palette.darkPlum);
    setColour (juce::PopupMenu::textColourId, palette.cream);
}

// The V hangs on the zone's centre line, 3 in from either side. A zone 20 wide and 40 high at x
// 172 gives the points (175, 18), (182, 23) and (189, 18).
void StandardComboBoxLookAndFeel::drawArrow (juce::Graphics& g, juce::Rectangle<int> zone, juce::ComboBox& box)
{
    auto centreY = (float) (zone.getY() + zone.getHeight() / 2);
    auto left = (float) zone.getX();
    auto width = (float) zone.getWidth();

    juce::Path arrow;
    arrow.startNewSubPath (left + 3.0f, centreY - 2.0f);
    arrow.lineTo (left + (float) (zone.getWidth() / 2), centreY + 3.0f);
    arrow.lineTo (left + width - 3.0f, centreY - 2.0f);

    // The cast picks the 0 to 255 overload of withAlpha(); a plain int would be ambiguous between
    // that and the float one. 0xe6 is about 90 % opaque, 0x33 is 20 %.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha ((juce::uint8) (box.isEnabled() ? 0xe6 : 0x33)));
    g.strokePath (arrow, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void StandardComboBoxLookAndFeel::fillPopupItemBackground (juce::Graphics& g, juce::Rectangle<int> area,
                                                           bool isHighlighted) const
{
    g.setColour (isHighlighted ? palette.darkPlum.darker (0.2f) : palette.darkPlum);
    g.fillRect (area);
}

juce::Font StandardComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (comboFontHeight);
}

// The combo box takes ownership of the label. The label lets mouse clicks through, since it covers
// the box and would otherwise keep them from opening the popup.
juce::Label* StandardComboBoxLookAndFeel::createComboBoxTextBox (juce::ComboBox&)
{
    auto* label = new juce::Label (juce::String(), juce::String());
    label->setInterceptsMouseClicks (false, false);
    return label;
}

void StandardComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                                juce::ComboBox& box)
{
    auto textWidthNow = juce::Font (comboFontHeight).getStringWidth (box.getText());

    if (textWidthNow != lastTextWidth)
    {
        // Stored before resized(), because positionComboBoxText() reads it during that call.
        lastTextWidth = textWidthNow;
        box.resized();
    }

    drawArrow (g, getArrowZone (width, height), box);
}

juce::Rectangle<int> StandardComboBoxLookAndFeel::getArrowZone (int width, int height)
{
    // The zone is 20 wide. In a box 200 wide, a text of 110 or more puts it at x 180, a shorter
    // one spacing / 2 further left. The limit must agree with the one in positionComboBoxText(),
    // where > 109 is the same test on whole numbers, so that text and arrow move inwards together.
    return {width - 20 - (lastTextWidth >= 110 ? 0 : dimensions.spacing / 2), 0, 20, height};
}

// The font comes from the virtual getComboBoxFont(), so a derived look changes the label's font
// without overriding the placement.
void StandardComboBoxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (lastTextWidth > 109 ? 0 : dimensions.spacing / 2, 0, box.getWidth(), box.getHeight());
    label.setJustificationType (juce::Justification::centredLeft);
    label.setFont (getComboBoxFont (box));
}

void StandardComboBoxLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    g.fillAll (palette.darkPlum);
}

// Separator, tick, submenu and disabled state are ignored: each item is drawn as a plain text row.
void StandardComboBoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool, bool,
                                                     bool isHighlighted, bool, bool, const juce::String& text,
                                                     const juce::String&, const juce::Drawable*, const juce::Colour*)
{
    fillPopupItemBackground (g, area, isHighlighted);

    auto spacing = dimensions.spacing;
    // The inset matches getIdealPopupMenuItemSize(): a row of that height leaves
    // popupItemFontHeight for the text. The jmax() calls keep a row smaller than its insets from
    // getting a negative size.
    auto textArea = juce::Rectangle<int> (area.getX() + spacing, area.getY() + spacing,
                                          juce::jmax (0, area.getWidth() - 2 * spacing),
                                          juce::jmax (0, area.getHeight() - 2 * spacing));

    g.setColour (palette.cream);
    g.setFont (popupItemFontHeight);
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1);
}

void StandardComboBoxLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool, int, int& idealWidth,
                                                             int& idealHeight)
{
    // With a spacing of 16, a row is 32 + 24 = 56 high and its width is that of the text plus 112.
    idealHeight = (int) (2.0f * (float) dimensions.spacing + popupItemFontHeight);
    idealWidth = getPopupMenuFont().getStringWidth (text) + 2 * idealHeight;
}

juce::Component* StandardComboBoxLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // Null when the options name no parent; JUCE then opens the menu in a window of its own.
    return options.getParentComponent();
}

//==============================================================================
juce::Font MotionComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    // Changes the drawn text only. The inherited drawComboBox() still measures at comboFontHeight,
    // so the limit of 110 applies to the width in that larger font.
    return dimensions.labelFont;
}

//==============================================================================
LabelComboBoxLookAndFeel::LabelComboBoxLookAndFeel()
    : comboFont (dimensions.labelFont)
{
}

// The group is the text, a gap of 4 and the arrow. In a box 160 wide, a text of 60 gives (160 - 60
// - 16 - 4) / 2 = 40, which puts the arrow at 40 + 60 + 4 = 104 and leaves 40 free on its right. A
// group wider than the box starts at 0.
int LabelComboBoxLookAndFeel::groupOffset (int comboWidth) const
{
    return juce::jmax (0, (comboWidth - textWidth - arrowWidth - 4) / 2);
}

juce::Font LabelComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return comboFont;
}

void LabelComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int, int height, bool, int, int, int, int,
                                             juce::ComboBox& box)
{
    textWidth = comboFont.getStringWidth (box.getText());
    // Runs at every paint, not just when the width changes, so the label also takes up a comboFont
    // that was replaced in the meantime.
    box.resized();

    drawArrow (g, {arrowOffset (box.getWidth()), 0, arrowWidth, height}, box);
}

int LabelComboBoxLookAndFeel::arrowOffset (int comboWidth) const
{
    // A group wider than the box keeps its arrow inside, and its text is squeezed before it.
    return juce::jmax (0, juce::jmin (groupOffset (comboWidth) + textWidth + 4, comboWidth - arrowWidth));
}

void LabelComboBoxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const auto width = box.getWidth();
    const auto textEnd = arrowOffset (width) - 4;
    const auto squeezed = groupOffset (width) + textWidth > textEnd;

    label.setBounds (0, 0, width, box.getHeight());
    // The label fills the box and the text is placed by its borders. In a box 100 wide, a text of
    // 120 has offset 0 and its arrow at 84, so the text must end at 80 and the right border
    // becomes 20. A text that fits gets no right border.
    label.setBorderSize (juce::BorderSize<int> (0, groupOffset (width), 0, squeezed ? juce::jmax (0, width - textEnd) : 0));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setFont (comboFont);
}

void LabelComboBoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool, bool,
                                                  bool isHighlighted, bool, bool, const juce::String& text,
                                                  const juce::String&, const juce::Drawable*, const juce::Colour*)
{
    fillPopupItemBackground (g, area, isHighlighted);

    // The text starts 8 from the menu's left edge, wherever the row itself starts, and ends at the
    // row's right edge.
    auto textArea = juce::Rectangle<int> (8, area.getY(), juce::jmax (0, area.getX() + area.getWidth() - 8),
                                          area.getHeight());

    g.setColour (palette.cream);
    g.setFont (comboFont);
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1);
}

juce::PopupMenu::Options LabelComboBoxLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box,
                                                                                   juce::Label& label)
{
    // With nothing selected, getSelectedId() is 0, which no item may have as its ID, so no row is
    // preselected.
    return juce::PopupMenu::Options()
        .withTargetComponent (&box)
        .withItemThatMustBeVisible (box.getSelectedId())
        .withInitiallySelectedItem (box.getSelectedId())
        .withMinimumWidth (box.getWidth())
        .withMaximumNumColumns (1)
        .withStandardItemHeight (juce::jmax (label.getHeight(), 32));
}

//==============================================================================
RollerKnobLookAndFeel::RollerKnobLookAndFeel()
{
    // JUCE's slider value pop-up takes its text colour from this ID; drawBubble() paints the dark
    // body behind it.
    setColour (juce::TooltipWindow::textColourId, palette.cream);
}

juce::String RollerKnobLookAndFeel::formatValue (double value)
{
    // Independent of the host's locale: a decimal point, never a comma.
    std::ostringstream text;
    text.imbue (std::locale::classic());
    // Six digits also hide the error of a float widened to double: 0.1f shows as 0.1. From a
    // million upwards the stream switches to an exponent, so 1234567 shows as 1.23457e+06.
    text << std::setprecision (6) << value;
    return juce::String (text.str());
}

void RollerKnobLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip,
                                        const juce::Rectangle<float>& body)
{
    LookDrawing::drawValueBubble (g, palette.darkPlum.withAlpha ((juce::uint8) 0xcc), tip, body);
}

// The slider position and angles are not used, as the value appears as a number only.
void RollerKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float, float,
                                              float, juce::Slider& slider)
{
    const juce::Colour outline (0xff8e989b);
    // The half-pixel inset centres the 1-wide outline on whole pixels, which keeps it sharp and
    // inside the bounds.
    auto box = juce::Rectangle<float> ((float) x + 0.5f, (float) y + 0.5f, juce::jmax (0.0f, (float) width - 1.0f),
                                       juce::jmax (0.0f, (float) height - 1.0f));

    g.setColour (palette.darkPlum);
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (box, 6.0f, 1.0f);

    auto right = (float) (x + width);
    auto middle = (float) (y + height / 2);

    // Two chevrons, 8 wide and 4 high, mirrored about the middle line with a gap of 4 between
    // them. Their right ends stay 6 from the box's edge at any width.
    g.drawLine (right - 6.0f, middle - 2.0f, right - 10.0f, middle - 6.0f);
    g.drawLine (right - 10.0f, middle - 6.0f, right - 14.0f, middle - 2.0f);
    g.drawLine (right - 6.0f, middle + 2.0f, right - 10.0f, middle + 6.0f);
    g.drawLine (right - 10.0f, middle + 6.0f, right - 14.0f, middle + 2.0f);

    drawKnobContent (g, x, y, width, height, (float) slider.getValue());
}

void RollerKnobLookAndFeel::drawValueText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area) const
{
    g.setColour (palette.cream);
    g.setFont (valueFontHeight);
    g.drawFittedText (text, area, juce::Justification::centred, 1);
}

void RollerKnobLookAndFeel::drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float value)
{
    drawValueText (g, formatValue (value), {x, y, width, height});
}

//==============================================================================
void FrequencyRollerKnobLookAndFeel::drawKnobContent (juce::Graphics& g, int x, int y, int width, int height,
                                                      float value)
{
    // The unit is part of the fitted text, so number and unit are squeezed together when the box
    // is narrow. 20000 shows as "20000 Hz".
    drawValueText (g, formatValue (value) + " Hz", {x, y, width, height});
}
