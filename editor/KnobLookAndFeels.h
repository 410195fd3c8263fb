#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"

class QuillMossAudioProcessor;

/** The basic knob: a disc with a ring whose radius grows with the value. */
class StandardKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    StandardKnobLookAndFeel();

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

protected:
    /** The value ring, from radius 8 at the minimum to r - 8 at the maximum. */
    static float ringRadius (float knobRadius, float sliderPos);

    const ColourPalette palette;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardKnobLookAndFeel)
};

/** The threshold knob also shows the live input level as a disc growing linearly in dB from
    -60 dB to 0 dB, tinted while recording. */
class ThresholdKnobLookAndFeel : public StandardKnobLookAndFeel
{
public:
    explicit ThresholdKnobLookAndFeel (QuillMossAudioProcessor&);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    QuillMossAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThresholdKnobLookAndFeel)
};

/** The hold-time knob writes "Infinite" while the processor holds playback forever. */
class HoldTimeKnobLookAndFeel : public StandardKnobLookAndFeel
{
public:
    explicit HoldTimeKnobLookAndFeel (QuillMossAudioProcessor&);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    QuillMossAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoldTimeKnobLookAndFeel)
};
