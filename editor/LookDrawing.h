#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/* Drawing shared by several looks. */
namespace LookDrawing
{
/** The disc of a round knob: radius min(width / 2, height / 2) with integer halving, centred
    on the middle of the area. */
struct KnobDisc
{
    KnobDisc (int x, int y, int width, int height);

    void fill (juce::Graphics&, float radius) const;
    void outline (juce::Graphics&, float radius, float thickness) const;

    float radius;
    juce::Point<float> centre;
};

/** The value pop-up of a slider: a speech bubble without outline. */
void drawValueBubble (juce::Graphics&, juce::Colour fill, juce::Point<float> tip, juce::Rectangle<float> body);

/** Draws the image never enlarged and centred in a square box of boxSize centred on a
    width x height button. */
void drawIconInBox (juce::Graphics&, const juce::Image&, int boxSize, int width, int height);

/** Text in the current font at height 18, the size of every value written inside a knob. */
void drawKnobText (juce::Graphics&, juce::Colour, const juce::String&, juce::Rectangle<int> area,
                   int maximumLines, float minimumHorizontalScale = 0.0f);
} // namespace LookDrawing
