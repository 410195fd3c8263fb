#pragma once

#include <juce_graphics/juce_graphics.h>

/** Layout constants and fonts of the interface, in design units of the 784 x 580 canvas that
    the editor scales as a whole. Every panel and look keeps its own copy. */
struct Dimensions
{
    // Provided, not defaulted: clang refuses to default-construct a const member of a class
    // whose default constructor is implicit, which every panel's copy is.
    Dimensions() noexcept {}

    const int referenceWidth = 784;
    const int referenceHeight = 580;
    const int baseWidth = 784;
    const int baseHeight = 580;

    const int titleTextHeight = 44;
    const int headingTextHeight = 32;
    const int bodyTextHeight = 24;
    const int labelTextHeight = 20;
    const int largeTextHeight = 60;

    // Fonts carry no typeface name of their own: the application look gives every font the
    // embedded typeface.
    const juce::Font headingFont{32.0f};
    const juce::Font subheadingFont{(float) (headingTextHeight - 4)};
    const juce::Font bodyFont{(float) bodyTextHeight};
    const juce::Font titleFont{(float) titleTextHeight};
    const juce::Font labelFont{(float) labelTextHeight};

    const int bottomBarHeight = 72;
    const int backgroundWidth = referenceWidth;
    const int backgroundHeight = referenceHeight - 70;
    const int barWidth = 8;
    const int barGap = 6;
    const int layerDrawableHeight = baseHeight / 8;
    const int spacing = 16;
    const int knobSize = 112;
    const int dryWetKnobSize = 64;

    // The row of the page buttons and everything above it hang from the bottom of the pages.
    const int pageButtonsY = (baseHeight - labelTextHeight - largeTextHeight) - 200;
    const int controlPageY = baseHeight - labelTextHeight - 200;
    const int labelY = 116;
    const int controlPageHeight = labelTextHeight + 116;
    const int dryWetKnobY = (baseHeight - labelTextHeight - largeTextHeight) - 264;
    const int dryWetLabelY = (baseHeight - labelTextHeight - largeTextHeight) - labelTextHeight - 264;
    const int transportButtonSize = 48;
    const int transportButtonGap = 4;
    const int transportY = (baseHeight - labelTextHeight - largeTextHeight) - 256;
    const int transportX = baseWidth / 2 - 102;

    const int visualiserHeight = 158;
    const int visualiserBottom = 174;
    const int iconSize = 32;

    const int menuLeft = baseWidth / 2;
    const int menuWidth = baseWidth - baseWidth / 2;
    const int menuRowHeight = 32;
    const int menuContentWidth = baseWidth / 2 - 64;
};
