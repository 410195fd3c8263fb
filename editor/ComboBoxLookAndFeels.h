#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

/** A combo box drawn as its bare text with a small V-shaped arrow behind it, and its popup as a
    plain list. One instance may serve several combo boxes: it follows the text of the box it
    painted last. */
class StandardComboBoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    StandardComboBoxLookAndFeel();

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** Where the arrow goes: 8 further left while the text is short. */
    virtual juce::Rectangle<int> getArrowZone (int width, int height);

    const ColourPalette palette;
    const Dimensions dimensions;
    const float comboFontHeight = 32.0f;
    const float popupItemFontHeight = 24.0f;
    /** Width of the text at the last paint, in the 32-high font. */
    int lastTextWidth = 0;

protected:
    /** The V of the arrow in the zone, faint while the combo box is disabled. */
    static void drawArrow (juce::Graphics&, juce::Rectangle<int> zone, juce::ComboBox&);
    void fillPopupItemBackground (juce::Graphics&, juce::Rectangle<int> area, bool isHighlighted) const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardComboBoxLookAndFeel)
};

/** The movement combo box: the standard look with the smaller label font. */
class MotionComboBoxLookAndFeel : public StandardComboBoxLookAndFeel
{
public:
    MotionComboBoxLookAndFeel() = default;

    juce::Font getComboBoxFont (juce::ComboBox&) override;
};

/** A combo box that is the label of two alternative knobs (a unit switch under a knob): its
    text and arrow are centred together as one group. */
class LabelComboBoxLookAndFeel : public StandardComboBoxLookAndFeel
{
public:
    LabelComboBoxLookAndFeel();

    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;

    const int arrowWidth = 16;
    /** Width of the text at the last paint, in comboFont. */
    int textWidth = 100;
    /** Set by the editor's layout pass: bodyFont in compact mode, labelFont otherwise. */
    juce::Font comboFont;

private:
    /** The left margin that centres text and arrow together in a box of that width. */
    int groupOffset (int comboWidth) const;
    int arrowOffset (int comboWidth) const;
};

/** A value box for the settings menus' knobs: a rounded box with the value as a number and
    small up and down chevrons. */
class RollerKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    RollerKnobLookAndFeel();

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    virtual void drawKnobContent (juce::Graphics&, int x, int y, int width, int height, float value);

    /** The number as shown: up to six significant digits, without trailing zeros. */
    static juce::String formatValue (double value);

    const ColourPalette palette;
    const Dimensions dimensions;
    /** The compact settings menu raises it to the body text height. */
    float valueFontHeight = 16.0f;

protected:
    void drawValueText (juce::Graphics&, const juce::String&, juce::Rectangle<int> area) const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RollerKnobLookAndFeel)
};

/** The value box of the filter knobs: the number followed by " Hz". */
class FrequencyRollerKnobLookAndFeel : public RollerKnobLookAndFeel
{
public:
    FrequencyRollerKnobLookAndFeel() = default;

    void drawKnobContent (juce::Graphics&, int x, int y, int width, int height, float value) override;
};
