#pragma once

#include <juce_graphics/juce_graphics.h>

/** The nine colours of the interface. Every panel and look keeps its own copy; a colour with
    another alpha is made from one of these with juce::Colour::withAlpha (juce::uint8). */
struct ColourPalette
{
    // Provided, not defaulted: clang refuses to default-construct a const member of a class
    // whose default constructor is implicit, which every panel's copy is.
    ColourPalette() noexcept {}

    const juce::Colour cream{0xfffdfce8};
    const juce::Colour darkPlum{0xff3c202a};
    const juce::Colour dustyRose{0xff8d5663};
    const juce::Colour burgundy{0xff7d3135};
    const juce::Colour beige{0xffe8dbc3};
    const juce::Colour deepPurple{0xff4c2553};
    const juce::Colour terracotta{0xff9a513c};
    const juce::Colour mauve{0xff8e5664};
    const juce::Colour oldRose{0xff925a65};
};
