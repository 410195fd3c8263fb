/*
 * Splits the main view at one vertical edge, baseWidth minus menuLeft, which the painting, the
 * press test and the notice placement each work out from the same Dimensions.
 */
#include "editor/MenuOverlay.h"

namespace MenuOverlay
{
void paintBackdrop (juce::Graphics& g, const ColourPalette& palette, const Dimensions& d)
{
    // menuLeft serves as the panel's width: with baseWidth 800 and menuLeft 300, the panel starts
    // at x = 500 and a press at 499 is still on the dimmed half.
    const auto panelX = d.baseWidth - d.menuLeft;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x26));
    g.fillRect (0, 0, d.menuWidth, d.baseHeight);
    g.setColour (palette.darkPlum.withAlpha ((juce::uint8) 0xd9));
    g.fillRect (panelX, 0, d.menuLeft, d.baseHeight);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.fillRect (panelX, 0, d.menuLeft + 2, d.baseHeight + 2);
}

bool isOnDimmedHalf (const juce::MouseEvent& e, const Dimensions& d)
{
    return juce::roundToInt (e.position.x) < d.baseWidth - d.menuLeft;
}

juce::Rectangle<int> noticeRoom (const Dimensions& d)
{
    const auto margin = d.menuRowHeight;
    return {margin, margin, d.baseWidth - d.menuLeft - 2 * margin, d.baseHeight - 2 * margin};
}

bool isCloseKey (const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::escapeKey && !key.getModifiers().isAnyModifierKeyDown();
}
} // namespace MenuOverlay
