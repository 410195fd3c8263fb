/*
 * Runs lists of knob, button and combo box looks through a grid of sizes, values, positions and
 * mouse states, then does the same with the scroll bars, tooltip and image button of the
 * application look. One set of widgets is resized for each step and shared by the looks. No pixels
 * are compared: the test passes by reaching its end.
 */
#include "gui/GuiTestSupport.h"
#include "support/TakePhases.h"

#include "editor/AppLookAndFeel.h"
#include "editor/ButtonLookAndFeels.h"
#include "editor/ComboBoxLookAndFeels.h"
#include "editor/DialLookAndFeels.h"
#include "editor/KnobLookAndFeels.h"
#include "editor/PageDialLookAndFeels.h"
#include "editor/PageSwitcherButtonLookAndFeel.h"
#include "editor/StandardWidgets.h"
#include "plugin/PluginProcessor.h"

// Every look draws at any size a host or a layout can give it, from nothing to the largest
// window, and at values outside its range, without crashing.
TEST (LookRobustness, EveryLookDrawsAtAnySize)
{
    AppLookAndFeel app;
    app.becomeDefault();
    QuillMossAudioProcessor processor;
    // Recording, an input level above 0 dB and an endless hold are set before any drawing, so the
    // looks that read the processor draw those states rather than their idle ones.
    putTakeIn (processor, RecordingStatus::recording);
    processor.inputLevel = 2.0f;
    processor.holdInfinite = true;

    StandardKnobLookAndFeel standardKnob;
    ThresholdKnobLookAndFeel threshold (processor);
    HoldTimeKnobLookAndFeel holdTime (processor);
    DialKnobLookAndFeel dial;
    SecondsDialKnobLookAndFeel seconds;
    TextDialKnobLookAndFeel text;
    PercentDialKnobLookAndFeel percent;
    RollerKnobLookAndFeel roller;
    FrequencyRollerKnobLookAndFeel frequency;
    LooperSecondsDialKnobLookAndFeel looperSeconds (processor);
    PitchDialKnobLookAndFeel pitch (processor);
    IntDialKnobLookAndFeel amount;
    LayersDialKnobLookAndFeel layers (processor);
    // The lists hold plain pointers to the locals above, which outlive them.
    std::initializer_list<juce::LookAndFeel_V4*> knobLooks{&standardKnob, &threshold, &holdTime, &dial, &seconds,
                                                           &text, &percent, &roller, &frequency, &looperSeconds,
                                                           &pitch, &amount, &layers};

    RecordingButtonLookAndFeel record (processor);
    OpenFileButtonLookAndFeel openFile;
    MenuButtonLookAndFeel menu;
    PageSwitcherButtonLookAndFeel page;
    std::initializer_list<juce::LookAndFeel_V4*> buttonLooks{&record, &openFile, &menu, &page, &app};

    StandardComboBoxLookAndFeel standardCombo;
    MotionComboBoxLookAndFeel motionCombo;
    LabelComboBoxLookAndFeel labelCombo;
    std::initializer_list<StandardComboBoxLookAndFeel*> comboLooks{&standardCombo, &motionCombo, &labelCombo};

    StandardKnob slider;
    // Slider limits what it is given to this range, so the values of -1e9 and 1e9 below arrive as
    // 0 and 100. The positions go straight to the look, so -1 and 2 reach it unchanged.
    slider.setRange (0.0, 100.0);
    StandardButton button;
    button.setButtonText ("Traversal");
    StandardComboBox combo;
    combo.addItem ("Synced time", 1);
    combo.setSelectedId (1);
    juce::ScrollBar scrollBar (true);
    // BubbleComponent is abstract, so this supplies the least that lets one be made.
    struct Bubble : public juce::BubbleComponent
    {
        void getContentSize (int& w, int& h) override { w = h = 10; }
        void paintContent (juce::Graphics&, int, int) override {}
    } bubble;
    juce::ImageButton imageButton;
    auto icon = juce::Image (juce::Image::ARGB, 16, 16, true);

    const juce::Point<int> sizes[] = {{0, 0}, {1, 1}, {7, 7}, {16, 9}, {48, 48}, {112, 112}, {240, 60}, {1568, 1160}};
    const float positions[] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f};
    const double values[] = {-1.0e9, 0.0, 42.0, 1.0e9};

    for (auto size : sizes)
    {
        const int w = size.x, h = size.y;
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        // An image needs at least one pixel each way, so the canvas is 1 x 1 for the empty size
        // while the looks are still told 0 x 0.
        juce::Image canvas (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
        juce::Graphics g (canvas);

        // The widgets get the same size as the arguments, so a look that measures the component
        // instead sees the same extreme.
        slider.setSize (w, h);
        button.setSize (w, h);
        combo.setSize (w, h);

        for (auto* look : knobLooks)
        {
            for (auto value : values)
            {
                slider.setValue (value, juce::dontSendNotification);

                for (auto position : positions)
                    look->drawRotarySlider (g, 0, 0, w, h, position, 0.0f, 1.0f, slider);
            }

            look->drawBubble (g, bubble, {0.0f, 0.0f}, juce::Rectangle<float> ((float) w, (float) h));
        }

        for (auto* look : buttonLooks)
            for (int state = 0; state < 4; ++state)
            {
                // Bit 0 of state is hover and bit 1 is pressed, so 0 to 3 covers each combination.
                // The page state runs 0, 1, 2, 0 alongside and matters only to the page look.
                page.pageState = state % 3;
                look->drawButtonBackground (g, button, {}, (state & 1) != 0, (state & 2) != 0);
                look->drawButtonText (g, button, (state & 1) != 0, (state & 2) != 0);
            }

        for (auto* look : comboLooks)
        {
            combo.setLookAndFeel (look);
            look->drawComboBox (g, w, h, false, 0, 0, w, h, combo);
            look->drawPopupMenuBackground (g, w, h);
            look->drawPopupMenuItem (g, {0, 0, w, h}, false, true, true, false, false, "Synced time", {}, nullptr, nullptr);
        }
        // Puts the combo box back on the default look, so it does not keep pointing at one from
        // the list.
        combo.setLookAndFeel (nullptr);

        app.drawScrollbar (g, scrollBar, 0, 0, w, h, true, 0, h, true, false);
        // The thumb starts before the track and ends after it: for a width of 112 it runs from -5
        // to 117.
        app.drawScrollbar (g, scrollBar, 0, 0, w, h, false, -5, w + 10, false, false);
        app.drawTooltip (g, "Tooltip\nwith two lines", w, h);
        app.drawImageButton (g, &icon, 0, 0, w, h, {}, 1.0f, imageButton);
        // A null image, unlike the icon above, which is valid but fully transparent.
        juce::Image none;
        app.drawImageButton (g, &none, 0, 0, w, h, {}, 1.0f, imageButton);
    }

    SUCCEED();
}
