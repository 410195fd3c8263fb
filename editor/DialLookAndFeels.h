#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"

/** The dial of the pages and of the Dry and Wet knobs: a disc with a thin arc sweeping 270
    degrees clockwise from the lower left as the value rises. Subclasses write the value in the
    middle. */
class DialKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    DialKnobLookAndFeel();

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** Where the arc starts (lower left, clockwise from 12 o'clock) and how far a full value
        sweeps. */
    static constexpr float arcStartAngle = juce::MathConstants<float>::pi * 1.25f;
    static constexpr float arcSweep = juce::MathConstants<float>::pi * 1.5f;

protected:
    const ColourPalette palette;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialKnobLookAndFeel)
};

/** Writes the value in seconds with one decimal, like "2.5s". */
class SecondsDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    SecondsDialKnobLookAndFeel() = default;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    static juce::String getValueText (double value);
};

/** Writes the slider's own text for its value, without a parenthesised remark, on up to three
    lines: tempo-synced choices like "Dotted quarter note (3/8 bar)". */
class TextDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    TextDialKnobLookAndFeel() = default;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    static juce::String getValueText (const juce::String& sliderText);
};

/** Writes the value as a percentage of the range's span; below 1 % with one decimal. */
class PercentDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    PercentDialKnobLookAndFeel() = default;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    static juce::String getValueText (double value, double minimum, double maximum);
};
