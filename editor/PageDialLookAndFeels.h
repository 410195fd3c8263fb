#pragma once

#include "editor/DialLookAndFeels.h"

class QuillMossAudioProcessor;

/* Dials of the Loopers and Buffer pages that write what the processor makes of their value. */

/** The looper size as the seconds a looper lasts: over the recorded layers, or over the length
    a new recording would get while there are none. */
class LooperSecondsDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    explicit LooperSecondsDialKnobLookAndFeel (QuillMossAudioProcessor&);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    juce::String getValueText() const;

private:
    QuillMossAudioProcessor& processor;
};

/** The pitch: an arc that grows from the top to either side, and the semitone the loopers get
    after the pitch quantization, signed by the knob's own direction. */
class PitchDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    explicit PitchDialKnobLookAndFeel (QuillMossAudioProcessor&);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    static juce::String getValueText (double knobValue, int quantizedSemitone);

private:
    QuillMossAudioProcessor& processor;
};

/** The looper amount as the whole number of loopers playing. */
class IntDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    IntDialKnobLookAndFeel() = default;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    static juce::String getValueText (double knobValue);
};

/** The layer that plays, counted from the oldest (1), whatever the knob's position says. */
class LayersDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    explicit LayersDialKnobLookAndFeel (QuillMossAudioProcessor&);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    static juce::String getValueText (int layerCount, int selectedLayer);

private:
    QuillMossAudioProcessor& processor;
};
