/*
 * Checks the dial looks without an editor: their value texts through static functions, and their
 * drawing by rendering a dial into an image and sampling pixels. The pixel tests share one
 * geometry, a square of 112 pixels with the arc's ring at radius 47 around its middle, and compare
 * colours within a tolerance.
 */
#include "gui/GuiTestSupport.h"

#include "editor/AppLookAndFeel.h"
#include "editor/ColourPalette.h"
#include "editor/DialLookAndFeels.h"

#include <cmath>

namespace
{
const ColourPalette palette;
constexpr int size = 112;
// Half of size; the two have to change together, or the sampled points miss the ring.
constexpr float centre = 56.0f;

/** The pixel on the arc's ring (radius 47) at an angle clockwise from 12 o'clock. */
juce::Colour ringPixel (const juce::Image& image, float angle)
{
    // Image y grows downwards, hence the minus on the cosine. Angle 0 samples (56, 9) and a
    // quarter turn samples (103, 56).
    auto x = centre + 47.0f * std::sin (angle);
    auto y = centre - 47.0f * std::cos (angle);
    return image.getPixelAt ((int) x, (int) y);
}

juce::Image drawDial (juce::LookAndFeel_V4& look, juce::Slider& slider, float position)
{
    // The zeros are the rotary start and end angles, so the sweep tested below is the look's own.
    // The position is passed directly and need not match the slider's value.
    return gui::render (size, size, [&] (juce::Graphics& g)
                        { look.drawRotarySlider (g, 0, 0, size, size, position, 0.0f, 0.0f, slider); });
}
} // namespace

TEST (DialLooks, SecondsText)
{
    EXPECT_EQ (SecondsDialKnobLookAndFeel::getValueText (2.5), "2.5s");
    EXPECT_EQ (SecondsDialKnobLookAndFeel::getValueText (12.0), "12.0s");
    EXPECT_EQ (SecondsDialKnobLookAndFeel::getValueText (0.04), "0.0s");
}

// The text is cut at the first " (", so a second remark goes with the first.
TEST (DialLooks, TextDropsTheRemarkInParentheses)
{
    struct Case
    {
        const char* sliderText;
        const char* shown;
    };

    const Case cases[] = {
        {"Dotted quarter note (3/8 bar)", "Dotted quarter note"},
        {"1 bar", "1 bar"},
        {"Half note (1/2 bar) (x)", "Half note"},
        {"Odd(text)", ""},  // "(" without " (" shows nothing
        {" (1/2 bar)", ""}, // nothing before the remark
        {"", ""},
    };

    for (auto& c : cases)
        EXPECT_EQ (TextDialKnobLookAndFeel::getValueText (c.sliderText), juce::String (c.shown)) << c.sliderText;
}

TEST (DialLooks, PercentText)
{
    struct Case
    {
        double value, minimum, maximum;
        const char* shown;
    };

    // The figure is the value divided by the span, limited to 0 to 100 and cut rather than
    // rounded: 99.9 gives 99%, so 100% means the full span. A small share such as 0.5 keeps its
    // decimal.
    const Case cases[] = {
        {0.0, 0.0, 100.0, "0%"},
        {0.5, 0.0, 100.0, "0.5%"},
        {0.9995, 0.0, 100.0, "0%"}, // between 0.999 % and 1 %: whole part only
        {1.0, 0.0, 100.0, "1%"},
        {99.9, 0.0, 100.0, "99%"},
        {100.0, 0.0, 100.0, "100%"},
        {150.0, 0.0, 100.0, "100%"}, // above the range
        {-5.0, 0.0, 100.0, "0%"},
        {0.25, 0.0, 1.0, "25%"},
        {50.0, 20.0, 120.0, "50%"}, // a share of the span, not of the position
        {1.0, 5.0, 5.0, "0%"},      // an empty range
    };

    for (auto& c : cases)
        EXPECT_EQ (PercentDialKnobLookAndFeel::getValueText (c.value, c.minimum, c.maximum), juce::String (c.shown))
            << c.value << " of " << c.minimum << ".." << c.maximum;
}

// The arc runs clockwise from 1.25 pi, lower left, over the top to 2.75 pi, lower right. Samples
// at its ends sit 0.04 radians inside, about 2 pixels along the ring, to stay clear of the edge.
TEST (DialLooks, ArcSweepsFromLowerLeftToLowerRight)
{
    AppLookAndFeel app;
    app.becomeDefault();
    DialKnobLookAndFeel look;
    juce::Slider slider;
    const auto pi = juce::MathConstants<float>::pi;

    auto lowest = drawDial (look, slider, 0.0f);
    EXPECT_LE (gui::colourDistance (ringPixel (lowest, 1.25f * pi + 0.04f), palette.cream), 12);
    EXPECT_LE (gui::colourDistance (ringPixel (lowest, 0.0f), palette.darkPlum), 2);

    auto highest = drawDial (look, slider, 1.0f);
    EXPECT_LE (gui::colourDistance (ringPixel (highest, 0.0f), palette.cream), 12);
    EXPECT_LE (gui::colourDistance (ringPixel (highest, 2.75f * pi - 0.04f), palette.cream), 12);
    EXPECT_LE (gui::colourDistance (ringPixel (highest, pi), palette.darkPlum), 2); // the gap at the bottom

    // Only a thin ring remains of the arc: inside and outside it the disc is plain.
    EXPECT_TRUE (gui::pixelIs (highest, 56, 56 - 40, palette.darkPlum));
    EXPECT_TRUE (gui::pixelIs (highest, 56, 56 - 53, palette.darkPlum));

    slider.setEnabled (false);
    auto disabled = drawDial (look, slider, 1.0f);
    // A disabled dial's arc is cream at about half opacity (0x80 of 255) over the disc. The cast
    // selects the overload that takes 0 to 255 instead of a fraction.
    EXPECT_LE (gui::colourDistance (ringPixel (disabled, 0.0f),
                                    palette.darkPlum.overlaidWith (palette.cream.withAlpha ((juce::uint8) 0x80))),
               12);
    EXPECT_TRUE (gui::pixelIs (disabled, 56, 56, palette.darkPlum));
}

TEST (DialLooks, ValueTextIsWrittenInTheMiddle)
{
    AppLookAndFeel app;
    app.becomeDefault();
    SecondsDialKnobLookAndFeel seconds;
    TextDialKnobLookAndFeel text;
    PercentDialKnobLookAndFeel percent;
    DialKnobLookAndFeel plain;

    juce::Slider slider;
    // The range comes first, since a slider's default range ends at 10 and would clip 42.
    slider.setRange (0.0, 100.0);
    slider.setValue (42.0);

    // Centred on (56, 56), its corners lie about 34 pixels out, well inside the ring at 47. Cream
    // found here therefore belongs to the text, and the plain dial must have none.
    const juce::Rectangle<int> middle (24, 44, 64, 24);
    auto creamPixels = [&] (const juce::Image& image)
    {
        int count = 0;
        for (int y = middle.getY(); y < middle.getBottom(); ++y)
            for (int x = middle.getX(); x < middle.getRight(); ++x)
                count += gui::colourDistance (image.getPixelAt (x, y), palette.cream) < 40 ? 1 : 0;
        return count;
    };

    EXPECT_EQ (creamPixels (drawDial (plain, slider, 0.42f)), 0);

    for (auto* look : std::initializer_list<juce::LookAndFeel_V4*>{&seconds, &text, &percent})
        EXPECT_GT (creamPixels (drawDial (*look, slider, 0.42f)), 30);
}
