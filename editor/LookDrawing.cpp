/*
 * Holds the drawing steps that the looks share, each working only from its arguments and the
 * graphics context. Sizes that shrink to nothing are tolerated, so callers may subtract margins
 * without checking first.
 */
#include "editor/LookDrawing.h"

namespace LookDrawing
{
// The radius is halved as an integer but the centre is not: a width and height of 113 give radius
// 56 around a centre at 56.5.
KnobDisc::KnobDisc (int x, int y, int width, int height)
    : radius ((float) juce::jmin (width / 2, height / 2))
    , centre ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f)
{
}

void KnobDisc::fill (juce::Graphics& g, float r) const
{
    if (r > 0.0f)
        g.fillEllipse (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);
}

void KnobDisc::outline (juce::Graphics& g, float r, float thickness) const
{
    if (r > 0.0f)
        g.drawEllipse (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r, thickness);
}

void drawValueBubble (juce::Graphics& g, juce::Colour fill, juce::Point<float> tip, juce::Rectangle<float> body)
{
    auto reduced = juce::Rectangle<float> (body.getX() + 0.5f, body.getY() + 0.5f,
                                           juce::jmax (0.0f, body.getWidth() - 1.0f),
                                           juce::jmax (0.0f, body.getHeight() - 1.0f));

    juce::Path bubble;
    // The permitted area is stretched to include the tip, since addBubble draws the arrow only if
    // the tip lies within it. Corners and arrow base shrink with small bodies: 40 x 24 gives 4.8
    // and 8.
    bubble.addBubble (reduced,
                      body.getUnion (juce::Rectangle<float> (tip.x, tip.y, 1.0f, 1.0f)),
                      tip,
                      juce::jmin (15.0f, body.getWidth() * 0.2f, body.getHeight() * 0.2f),
                      juce::jmin (15.0f, body.getWidth() * 0.2f));

    g.setColour (fill);
    g.fillPath (bubble);
}

void drawIconInBox (juce::Graphics& g, const juce::Image& image, int boxSize, int width, int height)
{
    if (!image.isValid())
        return;

    auto box = (float) boxSize;
    auto imageWidth = (float) image.getWidth();
    auto imageHeight = (float) image.getHeight();
    // A 64 x 32 image in a box of 32 is halved to 32 x 16 and moved down 8; a 16 x 16 one stays at
    // scale 1.
    auto scale = juce::jmin (box / imageWidth, box / imageHeight, 1.0f);

    auto x = (box - imageWidth * scale) / 2.0f + (float) (width / 2 - boxSize / 2);
    auto y = (box - imageHeight * scale) / 2.0f + (float) (height / 2 - boxSize / 2);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // Scaling comes before the translation, so x and y remain in button units.
    g.drawImageTransformed (image, juce::AffineTransform::scale (scale).translated (x, y));
}

void drawKnobText (juce::Graphics& g, juce::Colour colour, const juce::String& text, juce::Rectangle<int> area,
                   int maximumLines, float minimumHorizontalScale)
{
    if (area.isEmpty())
        return;

    g.setColour (colour);
    g.setFont (18.0f);
    g.drawFittedText (text, area, juce::Justification::centred, maximumLines, minimumHorizontalScale);
}
} // namespace LookDrawing
