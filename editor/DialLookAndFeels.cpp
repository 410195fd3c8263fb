/*
 * Draws round value dials: a dark disc, a thin arc showing the slider's position and, in the
 * derived looks, the value written in the middle. The base look paints disc and arc from the
 * position alone. Each derived look calls it first, turns the slider's value into a string with
 * its static getValueText, and hands that to LookDrawing::drawKnobText. Text has to come last,
 * because the inner disc would paint over it.
 */
#include "editor/DialLookAndFeels.h"

#include "editor/LookDrawing.h"

DialKnobLookAndFeel::DialKnobLookAndFeel()
{
    setColour (juce::TooltipWindow::textColourId, palette.cream);
}

void DialKnobLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip,
                                      const juce::Rectangle<float>& body)
{
    LookDrawing::drawValueBubble (g, palette.darkPlum.withAlpha ((juce::uint8) 0xcc), tip, body);
}

void DialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float sliderPos, float, float, juce::Slider& slider)
{
    LookDrawing::KnobDisc disc (x, y, width, height);
    // On a 112 x 112 knob the radius is 56, the arc's 48 and the covering disc's 46, so a ring 2
    // units wide remains.
    auto arcRadius = disc.radius - 8.0f;

    g.setColour (palette.darkPlum);
    disc.fill (g, disc.radius);

    if (arcRadius > 0.0f)
    {
        // A pie under a smaller disc leaves a thin ring; the floor of 0.02 keeps a short arc
        // visible at the lowest value.
        juce::Path arc;
        // The slider's own rotary angles are ignored in favour of arcStartAngle and arcSweep:
        // position 0.5 ends at 1.25 pi + 0.75 pi = 2 pi, straight up. The pie's box hangs from x +
        // 8 and y + 8, so it shares the disc's centre only in a square area.
        arc.addPieSegment ((float) x + 8.0f, (float) y + 8.0f, 2.0f * arcRadius, 2.0f * arcRadius,
                           arcStartAngle, arcStartAngle + juce::jmax (0.02f, sliderPos) * arcSweep, 0.0f);

        g.setColour (slider.isEnabled() ? palette.cream : palette.cream.withAlpha ((juce::uint8) 0x80));
        g.fillPath (arc);
    }

    g.setColour (palette.darkPlum);
    disc.fill (g, disc.radius - 10.0f);
}

//==============================================================================
juce::String SecondsDialKnobLookAndFeel::getValueText (double value)
{
    return juce::String (value, 1) + "s";
}

void SecondsDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                   float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                                   juce::Slider& slider)
{
    DialKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
    LookDrawing::drawKnobText (g, palette.cream, getValueText (slider.getValue()),
                               {x + 8, y + 8, width - 16, height - 16}, 1);
}

//==============================================================================
juce::String TextDialKnobLookAndFeel::getValueText (const juce::String& sliderText)
{
    // Text without a bracket passes through whole; "Dotted quarter note (3/8 bar)" is cut at index
    // 19, before the space. A bracket with no space before it, or a remark with nothing in front,
    // gives an empty string.
    if (!sliderText.containsChar ('('))
        return sliderText;

    auto remarkStart = sliderText.indexOf (" (");
    return remarkStart > 0 ? sliderText.substring (0, remarkStart) : juce::String();
}

void TextDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                                juce::Slider& slider)
{
    DialKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
    // The minimum scale of 1 keeps long names from being squeezed; they wrap onto up to three
    // lines instead.
    LookDrawing::drawKnobText (g, palette.cream, getValueText (slider.getTextFromValue (slider.getValue())),
                               {x + 16, y + 16, width - 32, height - 32}, 3, 1.0f);
}

//==============================================================================
juce::String PercentDialKnobLookAndFeel::getValueText (double value, double minimum, double maximum)
{
    // A share of the span, not of the position in the range: the ranges shown start at 0.
    auto span = maximum - minimum;
    // A value of 5 in the range 0 to 20 gives 25. An empty range would divide by zero, so it
    // counts as 0.
    auto percent = span != 0.0 ? 100.0 * value / span : 0.0;
    percent = percent > 0.0 ? juce::jmin (percent, 100.0) : 0.0; // NaN lands on 0 too

    // Small shares keep a decimal, so 0.5 reads "0.5%", while an exact zero falls through to "0%".
    if (percent < 0.999 && !juce::approximatelyEqual (percent, 0.0))
        return juce::String (percent, 1) + "%";

    // The cast cuts off rather than rounds: 99.9 reads "99%", and "100%" appears only at the full
    // value.
    return juce::String ((int) percent) + "%";
}

void PercentDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                   float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                                   juce::Slider& slider)
{
    DialKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
    LookDrawing::drawKnobText (g, palette.cream,
                               getValueText (slider.getValue(), slider.getMinimum(), slider.getMaximum()),
                               {x + 8, y + 8, width - 16, height - 16}, 1);
}
