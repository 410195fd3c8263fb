#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

class QuillMossAudioProcessor;

/** The record button: a rounded body that pulses towards terracotta while recording, with the
    tape-loop icon, or the stop square while recording. */
class RecordingButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit RecordingButtonLookAndFeel (QuillMossAudioProcessor&);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    const ColourPalette palette;
    const Dimensions dimensions;

private:
    QuillMossAudioProcessor& processor;
    /** Advances once per background paint while recording, so the pulse follows the repaints. */
    int pulseStep = 0;
    const juce::Image recordImage, stopImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingButtonLookAndFeel)
};

/** The open-file button: the same body as the record button, with the tray icon. */
class OpenFileButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    OpenFileButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    const ColourPalette palette;
    const Dimensions dimensions;

private:
    const juce::Image openFileImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpenFileButtonLookAndFeel)
};

/** The text buttons of the settings menu and the preset browser: a faint rounded body with a
    chevron on the left. */
class MenuButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MenuButtonLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    const ColourPalette palette;
    const Dimensions dimensions;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuButtonLookAndFeel)
};
