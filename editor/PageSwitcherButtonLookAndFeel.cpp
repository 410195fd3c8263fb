/*
 * Paints a page button in two passes, background and then text, both led by pageState. The
 * background pass also keeps state: while the page is closed it notes in hoverBeforeOpen whether
 * the pointer is on the button, and once the page is open it reads that note to hold back the
 * close icon's highlight. Both fields hold one value per instance, so buttons in different states
 * cannot share one.
 */
#include "editor/PageSwitcherButtonLookAndFeel.h"

#include "BinaryData.h"

PageSwitcherButtonLookAndFeel::PageSwitcherButtonLookAndFeel()
    : closeIcon (juce::ImageCache::getFromMemory (BinaryData::closeThinIcon_png, BinaryData::closeThinIcon_pngSize))
{
}

void PageSwitcherButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                          bool isMouseOverButton, bool isButtonDown)
{
    auto width = button.getWidth();
    auto height = button.getHeight();

    if (pageState != thisPageOpen)
    {
        auto colour = palette.cream.withAlpha ((juce::uint8) 0);

        if (isMouseOverButton || isButtonDown)
        {
            hoverBeforeOpen = true;
            colour = palette.cream.withAlpha ((juce::uint8) (isButtonDown ? 0x33 : 0x1a));
        }
        else
        {
            hoverBeforeOpen = false;
        }

        g.setColour (colour);
        // The clamp keeps the size from going negative on a button smaller than 9 pixels.
        g.fillRoundedRectangle (4.5f, 4.5f, (float) juce::jmax (0, width - 9), (float) juce::jmax (0, height - 9), 6.0f);
        return;
    }

    g.setColour (palette.cream.withAlpha ((juce::uint8) 0xbf));
    g.drawLine (4.5f, (float) height - 4.5f, (float) width - 4.5f, (float) height - 4.5f, 1.0f);

    if (!showCloseIcon)
        return;

    // Centres the icon in a square at the right end, as wide as the button is high: 200 by 40
    // gives 180, 20.
    auto centreX = width - height / 2;
    auto centreY = height / 2;

    // A paint without the pointer ends the hold, so the next hover lights the icon.
    if (!isMouseOverButton && !isButtonDown)
    {
        hoverBeforeOpen = false;
    }
    else if (!hoverBeforeOpen)
    {
        g.setColour (palette.cream.withAlpha ((juce::uint8) 0x20));
        g.fillRoundedRectangle ((float) (centreX - 13), (float) (centreY - 13), 26.0f, 26.0f, 4.0f);
    }

    g.setColour (palette.cream);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageWithin (closeIcon, centreX - 12, centreY - 12, 24, 24,
                       juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

void PageSwitcherButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (28.0f);
    // Only another open page fades the text; with no page open it stays at full strength.
    g.setColour (pageState == otherPageOpen ? palette.cream.withAlpha ((juce::uint8) 0x80) : palette.cream);
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
}
