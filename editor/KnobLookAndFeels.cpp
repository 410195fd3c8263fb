/*
 * Draws the knobs whose value is shown as a ring that widens with the slider position. The
 * threshold look repeats the disc and ring itself, because its level disc has to go between them,
 * whereas the hold-time look calls the standard drawing and adds text on top. Both read the
 * processor while painting and keep only a reference, so it must outlive them.
 */
#include "editor/KnobLookAndFeels.h"

#include "editor/LookDrawing.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

StandardKnobLookAndFeel::StandardKnobLookAndFeel()
{
    setColour (juce::TooltipWindow::textColourId, palette.cream);
}

float StandardKnobLookAndFeel::ringRadius (float knobRadius, float sliderPos)
{
    // With a knob radius of 56 the ring has radius 8 at position 0, 28 at 0.5 and 48 at 1.
    return (knobRadius - 16.0f) * sliderPos + 8.0f;
}

void StandardKnobLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip,
                                          const juce::Rectangle<float>& body)
{
    LookDrawing::drawValueBubble (g, palette.darkPlum.withAlpha ((juce::uint8) 0xcc), tip, body);
}

void StandardKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                float sliderPos, float, float, juce::Slider& slider)
{
    LookDrawing::KnobDisc disc (x, y, width, height);

    g.setColour (palette.darkPlum);
    disc.fill (g, disc.radius);

    g.setColour (slider.isEnabled() ? palette.cream : palette.cream.withAlpha ((juce::uint8) 0x80));
    disc.outline (g, ringRadius (disc.radius, sliderPos), 2.0f);
}

//==============================================================================
ThresholdKnobLookAndFeel::ThresholdKnobLookAndFeel (QuillMossAudioProcessor& p)
    : processor (p)
{
}

void ThresholdKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                 float sliderPos, float, float, juce::Slider&)
{
    LookDrawing::KnobDisc disc (x, y, width, height);

    g.setColour (palette.darkPlum);
    disc.fill (g, disc.radius);

    // Every status other than notRecording counts as recording here.
    const bool recording = processor.take.status() != RecordingStatus::notRecording;
    g.setColour (recording ? palette.dustyRose.withAlpha ((juce::uint8) 0xbf)
                           : juce::Colours::grey.withAlpha ((juce::uint8) 0x4c));

    // The level is copied once, so the zero test and the logarithm see the same number. Silence
    // has no logarithm and is set to -100 dB.
    const float level = processor.inputLevel;
    const float decibels = level > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
    const float aboveFloor = juce::jmin (decibels, 0.0f) + 60.0f;

    // Level 0.1 is -20 dB, 40 above the floor, so at knob radius 56 the disc gets 40 / 60 * 40 +
    // 8, about 34.7. Levels above 0 dB stop at r - 8, the ring's own maximum; at -60 dB or below
    // nothing is drawn.
    if (aboveFloor > 0.0f)
        disc.fill (g, aboveFloor / 60.0f * (disc.radius - 16.0f) + 8.0f);

    g.setColour (palette.cream);
    disc.outline (g, ringRadius (disc.radius, sliderPos), 2.0f);
}

//==============================================================================
HoldTimeKnobLookAndFeel::HoldTimeKnobLookAndFeel (QuillMossAudioProcessor& p)
    : processor (p)
{
}

void HoldTimeKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                                juce::Slider& slider)
{
    StandardKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle,
                                               rotaryEndAngle, slider);

    if (processor.holdInfinite)
        LookDrawing::drawKnobText (g, palette.cream, "Infinite", {x + 8, y + 8, width - 16, height - 16}, 1);
}
