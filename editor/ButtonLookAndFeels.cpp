/*
 * Draws the record, open-file and menu buttons, each in two passes: the framework asks for the
 * background first and then for the icon or text on top. The record and open-file looks share one
 * helper for the body and load their icons through the image cache. The record look also reads the
 * processor's take on each paint and keeps a pulse counter between paints, so its animation
 * advances only as often as the button is repainted.
 */
#include "editor/ButtonLookAndFeels.h"

#include "BinaryData.h"
#include "editor/LookDrawing.h"
#include "plugin/PluginProcessor.h"

namespace
{
void fillButtonBody (juce::Graphics& g, juce::Button& button, juce::Colour colour, float cornerSize)
{
    // Leaves a margin of 8 on every side: a button 100 wide gets a body 84 wide, from 8 to 92. At
    // 16 or less in either direction nothing is left to fill, hence the early return.
    auto width = (float) button.getWidth() - 16.0f;
    auto height = (float) button.getHeight() - 16.0f;

    if (width <= 0.0f || height <= 0.0f)
        return;

    g.setColour (colour);
    g.fillRoundedRectangle (8.0f, 8.0f, width, height, cornerSize);
}
} // namespace

//==============================================================================
RecordingButtonLookAndFeel::RecordingButtonLookAndFeel (QuillMossAudioProcessor& p)
    : processor (p)
    , recordImage (juce::ImageCache::getFromMemory (BinaryData::recordIcon_png, BinaryData::recordIcon_pngSize))
    , stopImage (juce::ImageCache::getFromMemory (BinaryData::stopIcon_png, BinaryData::stopIcon_pngSize))
{
}

void RecordingButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto colour = palette.darkPlum;

    // A start that waits shows as the take it will be, as the host's trigger shows it.
    if (processor.take.shownTaking())
    {
        // Runs from 0 to 47 and wraps. It advances once per paint, so a second button using this
        // same look would make the pulse run faster.
        pulseStep = pulseStep < 47 ? pulseStep + 1 : 0;

        // A triangle from 0 up to a quarter of terracotta at step 24 and back, over 48 paints.
        auto amount = pulseStep <= 23 ? (float) pulseStep / 96.0f : 0.25f - (float) (pulseStep - 24) / 96.0f;
        // Step 12 mixes in 12/96 = 0.125, step 24 the full 0.25, and step 36 is back at 0.125.
        // Step 47 is close to 0, so the wrap shows no jump.
        colour = palette.darkPlum.interpolatedWith (palette.terracotta, amount);
    }
    else
    {
        // Resetting here makes the next take start its pulse from the resting colour instead of
        // partway through.
        pulseStep = 0;
    }

    // Being pressed wins over hovering and replaces the pulse colour, while hovering only
    // brightens whatever the pulse has reached. The step has already advanced, so the pulse keeps
    // its pace under a held button.
    if (shouldDrawButtonAsDown)
        colour = palette.darkPlum.darker (0.1f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter (0.0125f);

    fillButtonBody (g, button, colour, (float) dimensions.spacing);
}

void RecordingButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (palette.cream);
    // Asks the same question as the background pass, so the stop icon goes with the pulse and the
    // record icon with the resting colour.
    LookDrawing::drawIconInBox (g, processor.take.shownTaking() ? stopImage : recordImage, 36,
                                button.getWidth(), button.getHeight());
}

//==============================================================================
OpenFileButtonLookAndFeel::OpenFileButtonLookAndFeel()
    : openFileImage (juce::ImageCache::getFromMemory (BinaryData::openFileIcon_png, BinaryData::openFileIcon_pngSize))
{
}

void OpenFileButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Pressed is tested before hovered because a held button is usually both.
    auto colour = shouldDrawButtonAsDown          ? palette.darkPlum.darker (0.1f)
                  : shouldDrawButtonAsHighlighted ? palette.darkPlum.brighter (0.0125f)
                                                  : palette.darkPlum;

    fillButtonBody (g, button, colour, (float) dimensions.spacing);
}

void OpenFileButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (palette.cream);
    LookDrawing::drawIconInBox (g, openFileImage, dimensions.iconSize, button.getWidth(), button.getHeight());
}

//==============================================================================
void MenuButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Opacity of the cream fill: about 25% when pressed, 20% when hovered and 10% at rest.
    auto alpha = shouldDrawButtonAsDown ? 0x40 : shouldDrawButtonAsHighlighted ? 0x33
                                                                               : 0x1a;
    auto width = (float) button.getWidth();
    auto height = (float) button.getHeight();

    g.setColour (palette.cream.withAlpha ((juce::uint8) alpha));
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 6.0f);

    auto inset = (float) (dimensions.spacing / 2);
    auto middle = (float) (button.getHeight() / 2);

    g.setColour (palette.cream);
    // Two strokes meeting at one point form an arrowhead pointing right. With a spacing of 16,
    // they start at x = 8, 8 above and 8 below the middle, and meet at x = 20.
    g.drawLine (inset, middle - inset, inset + 12.0f, middle, 2.0f);
    g.drawLine (inset, middle + inset, inset + 12.0f, middle, 2.0f);
}

void MenuButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (palette.cream);
    g.setFont (dimensions.bodyFont);
    // Centred in the whole button, not in the space right of the arrowhead, and kept to a single
    // line.
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
}
