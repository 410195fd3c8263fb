#include "editor/BufferDrawable.h"

#include "plugin/Buffer.h"

BufferDrawable::BufferDrawable()
{
    // The view repaints 12 times a second, a layer's look changes only when it is placed, faded
    // or re-read: its gradient and bars are kept as an image in between.
    setBufferedToImage (true);
}

void BufferDrawable::initialize (const juce::Array<float>& segmentVolumes, float newHighlightStart, float newHighlightEnd)
{
    peaks.clearQuick();
    float loudest = 0.0f;

    for (auto volume : segmentVolumes)
        loudest = juce::jmax (loudest, volume);

    // A silent layer draws every bar at the minimum height instead of dividing by zero.
    for (auto volume : segmentVolumes)
        peaks.add (juce::approximatelyEqual (loudest, 0.0f) ? 0.0f : volume / loudest);

    highlightStart = newHighlightStart;
    highlightEnd = newHighlightEnd;
    repaint();
}

void BufferDrawable::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto a = w / (float) dimensions.baseWidth;

    if (!highlighted)
    {
        const auto alpha = (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (fade * 0.25f * 255.0f));
        g.setGradientFill (juce::ColourGradient (palette.cream.withAlpha (alpha), 0.0f, 0.0f,
                                                 palette.cream.withAlpha ((juce::uint8) 0), 0.0f, h, false));
        g.fillAll();
    }

    if (peaks.isEmpty())
        return;

    const auto bright = palette.cream.withAlpha ((juce::uint8) 0x80);
    const auto dim = juce::Colour ((juce::uint8) (palette.cream.getRed() * 0.7142857f),
                                   (juce::uint8) (palette.cream.getGreen() * 0.7142857f),
                                   (juce::uint8) (palette.cream.getBlue() * 0.7142857f),
                                   (juce::uint8) 0x80);
    const auto barWidth = (float) dimensions.barWidth;
    const auto n = peaks.size();
    auto x = 3.0f * a;

    for (int i = 0; i < n; ++i)
    {
        const auto position = (float) i / (float) n;
        const auto inRange = position >= highlightStart && position <= highlightEnd;
        g.setColour (highlighted && inRange ? bright : dim);

        const auto d = juce::jmin (h, juce::jmax (barWidth, peaks.getUnchecked (i) * h)) * a;
        g.fillRoundedRectangle (x, h - d, barWidth * a, d, 4.0f * a);
        x += (float) (dimensions.barWidth + dimensions.barGap) * a;
    }
}
