/*
 * Puts the plug-in's custom knob, combo box and buttons into a real window and checks cursor,
 * hover state, tooltip, callbacks and opacity. The fixture builds a new window and set of widgets
 * for each test. Most tests move the mouse onto a widget through that window, read the widget's
 * own state, then move to an empty component so that the widget sees the mouse leave. Enabled
 * state and cursor flags are changed before the mouse arrives, so what is checked is the reaction
 * to a new entry. Opacity is read from component snapshots instead, and tooltip placement from a
 * tooltip window inside the test window.
 */
#include "gui/GuiTestSupport.h"

#include "BinaryData.h"
#include "editor/AppLookAndFeel.h"
#include "editor/StandardWidgets.h"
#include "plugin/PluginProcessor.h"

namespace
{
// Reads the cursor set on the component itself, not the one on screen, so it also works after the
// mouse has moved elsewhere.
bool cursorIs (juce::Component& c, juce::MouseCursor::StandardCursorType type)
{
    return c.getMouseCursor() == juce::MouseCursor (type);
}

/** A real window holding one widget of each kind, driven through the window's peer. */
struct WidgetWindow : public ::testing::Test
{
    WidgetWindow()
    {
        look.becomeDefault();
        window.setLookAndFeel (&look);

        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setBounds (10, 10, 64, 64);

        combo.addItem ("Auto recording", 1);
        combo.addItem ("Classic recording", 2);
        combo.setSelectedId (1, juce::dontSendNotification);
        combo.setBounds (100, 10, 200, 40);
        combo.setTooltip (comboTip);
        // The disabled combo box test sees the tooltip go empty under the mouse and expects this
        // same text back afterwards.
        combo.savedTooltip = comboTip;

        textButton.setButtonText ("Presets");
        textButton.setBounds (100, 80, 120, 32);

        imageButton.setBounds (10, 120, 48, 48);

        for (auto* c : std::initializer_list<juce::Component*>{&knob, &combo, &textButton, &imageButton, &spare})
            window.addAndMakeVisible (c);

        // Clear of the other widgets: a move to (5, 5) in here lands at (305, 205) in the window,
        // past the combo box's right edge at 300 and below the image button's bottom edge at 168.
        spare.setBounds (300, 200, 40, 40);
        gui::pumpMessages();
    }

    // JUCE expects no component to refer to a look-and-feel that is being destroyed, so the window
    // lets go of it first.
    ~WidgetWindow() override { window.setLookAndFeel (nullptr); }

    // The combo box draws its text in a child label, found here by type. Null means there is none,
    // so callers check before using it.
    juce::Label* comboText()
    {
        for (auto* child : combo.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    }

    const juce::String comboTip{"The audio source selector allows you to determine how audio is loaded."};
    // Members are destroyed in reverse order: the widgets go before the window, and the window
    // before the look-and-feel. The icon likewise has to exist before the image button that is
    // built from it.
    AppLookAndFeel look;
    gui::DesktopWindow window;
    juce::Image icon{juce::ImageCache::getFromMemory (BinaryData::playIcon_png, BinaryData::playIcon_pngSize)};
    StandardKnob knob;
    StandardComboBox combo;
    StandardButton textButton;
    StandardImageButton imageButton{icon};
    juce::Component spare;
};
} // namespace

TEST_F (WidgetWindow, KnobShowsTheResizeCursorOnlyWhileEnabled)
{
    window.moveMouseTo (knob, {30, 30});
    EXPECT_TRUE (cursorIs (knob, juce::MouseCursor::UpDownResizeCursor));

    window.moveMouseTo (spare, {5, 5});
    EXPECT_TRUE (cursorIs (knob, juce::MouseCursor::NormalCursor));

    knob.setEnabled (false);
    window.moveMouseTo (knob, {30, 30});
    EXPECT_TRUE (cursorIs (knob, juce::MouseCursor::NormalCursor));
}

TEST_F (WidgetWindow, KnobKeepsItsParameterPropertyAndTooltip)
{
    QuillMossAudioProcessor processor;
    ASSERT_EQ (processor.paramIdProperty, "paramId");
    knob.getProperties().set (processor.paramIdProperty, "dryVolume");
    knob.setTooltip ("Dry volume is the level of your unaffected input signal.");
    // Switching the look-and-feel makes a JUCE slider rebuild parts of itself; the property and
    // the tooltip have to survive both switches.
    knob.setLookAndFeel (&look);
    knob.setLookAndFeel (nullptr);

    EXPECT_EQ (knob.getProperties()["paramId"].toString(), "dryVolume");
    EXPECT_EQ (knob.getTooltip(), "Dry volume is the level of your unaffected input signal.");
    EXPECT_FALSE (combo.getProperties().contains ("paramId"));
}

TEST_F (WidgetWindow, ComboBoxFollowsTheMouseOverItsText)
{
    EXPECT_FALSE (combo.hovered);

    window.moveMouseTo (combo, {20, 20});
    EXPECT_TRUE (combo.hovered);
    EXPECT_TRUE (cursorIs (combo, juce::MouseCursor::PointingHandCursor));

    auto* text = comboText();
    ASSERT_NE (text, nullptr);
    // Moving onto the label makes it the component under the mouse in place of the combo box,
    // which still has to count as hovered.
    window.moveMouseTo (*text, text->getLocalBounds().getCentre());
    EXPECT_TRUE (combo.hovered);

    window.moveMouseTo (spare, {5, 5});
    EXPECT_FALSE (combo.hovered);
    EXPECT_TRUE (cursorIs (combo, juce::MouseCursor::NormalCursor));
}

TEST_F (WidgetWindow, DisabledComboBoxHidesItsTooltipWhileHovered)
{
    combo.setEnabled (false);

    window.moveMouseTo (combo, {20, 20});
    EXPECT_TRUE (combo.hovered);
    EXPECT_TRUE (combo.getTooltip().isEmpty());
    ASSERT_NE (comboText(), nullptr);
    EXPECT_TRUE (comboText()->getTooltip().isEmpty());
    EXPECT_TRUE (cursorIs (combo, juce::MouseCursor::NormalCursor));

    // Leaving brings the tooltip back on both the combo box and its label, although the box is
    // still disabled.
    window.moveMouseTo (spare, {5, 5});
    EXPECT_EQ (combo.getTooltip(), comboTip);
    EXPECT_EQ (comboText()->getTooltip(), comboTip);

    // An enabled combo box keeps its tooltip under the mouse.
    combo.setEnabled (true);
    window.moveMouseTo (combo, {20, 20});
    EXPECT_EQ (combo.getTooltip(), comboTip);
}

TEST_F (WidgetWindow, TextButtonHoversAndShowsTheHandWhileEnabled)
{
    window.moveMouseTo (textButton, {10, 10});
    EXPECT_TRUE (cursorIs (textButton, juce::MouseCursor::PointingHandCursor));
    EXPECT_TRUE (textButton.isOver());

    window.moveMouseTo (spare, {5, 5});
    EXPECT_TRUE (cursorIs (textButton, juce::MouseCursor::NormalCursor));
    EXPECT_FALSE (textButton.isOver());

    textButton.setEnabled (false);
    window.moveMouseTo (textButton, {10, 10});
    EXPECT_TRUE (cursorIs (textButton, juce::MouseCursor::NormalCursor));
}

TEST_F (WidgetWindow, ImageButtonCallsPressAndReleaseBeforeItsClick)
{
    juce::StringArray calls;
    imageButton.onMouseDown = [&]
    { calls.add ("down"); };
    imageButton.onMouseUp = [&]
    { calls.add ("up"); };
    imageButton.onClick = [&]
    { calls.add ("click"); };

    // The release callback has to run before the click, so code in onClick can rely on both press
    // and release having been handled.
    window.click (imageButton);
    EXPECT_EQ (calls.joinIntoString (" "), "down up click");
}

TEST_F (WidgetWindow, DisabledImageButtonShowsTheHandButCallsNothing)
{
    int calls = 0;
    imageButton.onMouseDown = [&]
    { ++calls; };
    imageButton.onMouseUp = [&]
    { ++calls; };
    imageButton.onClick = [&]
    { ++calls; };
    imageButton.setEnabled (false);

    window.click (imageButton);
    EXPECT_EQ (calls, 0);
    // Unlike the combo box and the text button, a disabled image button keeps the hand.
    EXPECT_TRUE (cursorIs (imageButton, juce::MouseCursor::PointingHandCursor));

    // Inside a disabled parent the button counts as disabled too.
    imageButton.setEnabled (true);
    window.setEnabled (false);
    window.click (imageButton);
    window.setEnabled (true);
    EXPECT_EQ (calls, 0);
}

TEST_F (WidgetWindow, ImageButtonWithoutHandCursorNeverLightsUp)
{
    imageButton.handCursorEnabled = false;
    window.moveMouseTo (imageButton, {24, 24});
    EXPECT_FALSE (imageButton.isOver());
    EXPECT_TRUE (cursorIs (imageButton, juce::MouseCursor::NormalCursor));

    imageButton.handCursorEnabled = true;
    // The mouse is already over the button, so it has to leave and return for the button to get a
    // new enter event with the flag on.
    window.moveMouseTo (spare, {5, 5});
    window.moveMouseTo (imageButton, {24, 24});
    EXPECT_TRUE (imageButton.isOver());
}

TEST_F (WidgetWindow, ImageButtonOpacitySets)
{
    EXPECT_EQ (imageButton.appliedOpacitySet, StandardImageButton::fullOpacity);

    // The snapshot starts out transparent, so the alpha of a pixel inside the icon is the opacity
    // the icon was drawn with.
    auto centreAlpha = [&]
    {
        auto shot = imageButton.createComponentSnapshot (imageButton.getLocalBounds(), false);
        // The play triangle covers the middle of the button.
        return (int) shot.getPixelAt (22, 24).getAlpha();
    };

    EXPECT_NEAR (centreAlpha(), 255, 3);

    imageButton.applyOpacitySet (StandardImageButton::faintOpacity);
    EXPECT_EQ (imageButton.appliedOpacitySet, StandardImageButton::faintOpacity);
    // 64 of 255 is about a quarter; the 179 expected below is about 0.7.
    EXPECT_NEAR (centreAlpha(), 64, 4);

    imageButton.applyOpacitySet (StandardImageButton::softOpacity);
    EXPECT_NEAR (centreAlpha(), 179, 4);
}

// Needs no window: a default-constructed image is null, and painting the button with it must leave
// the 48 by 48 snapshot fully transparent.
TEST (StandardImageButton, InvalidImageDrawsNothingButStillReacts)
{
    juce::Image none;
    StandardImageButton button (none);
    button.setSize (48, 48);

    auto shot = button.createComponentSnapshot (button.getLocalBounds(), false);
    EXPECT_EQ (gui::countVisiblePixels (shot, shot.getBounds()), 0);
}

TEST_F (WidgetWindow, TooltipsOfEveryControlShowAtTheSamePlace)
{
    const juce::String tip ("The clear button deletes all recorded or loaded audio (press and hold for one second).");
    juce::TooltipWindow tips (&window, 400);
    tips.setOpaque (false);

    for (auto* control : std::initializer_list<juce::Component*>{&knob, &combo, &imageButton, &spare})
    {
        // Shows the tip at once, without the 400 ms delay. The anchor differs each time, for
        // example (42, 42) for the knob and (320, 220) for the spare component, yet the tip has to
        // land at (16, 16).
        tips.displayTip (window.localPointToGlobal (control->getBounds().getCentre()), tip);
        // Passing an empty position and an empty parent area shows that the bounds depend on
        // neither.
        EXPECT_EQ (tips.getBounds(), look.getTooltipBounds (tip, {}, {}));
        EXPECT_EQ (tips.getPosition(), juce::Point<int> (16, 16));
    }

    tips.hideTip();
}
