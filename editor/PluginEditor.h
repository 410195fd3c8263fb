#pragma once

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"
#include "editor/ResizableComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

class QuillMossAudioProcessor;

/** The look of the window's resize corner: four thin diagonal strokes. */
class ResizableCornerLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ResizableCornerLookAndFeel() = default;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    const ColourPalette palette;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableCornerLookAndFeel)
};

/** The plug-in window. It only ever takes one of five sizes, the design size times a step of
    windowScaleSteps, and shows the main view, laid out at the design size, through a scale.
    The chosen step is kept in the processor and the settings file for the next window. */
class QuillMossAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit QuillMossAudioProcessorEditor (QuillMossAudioProcessor&);
    ~QuillMossAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;

    static constexpr double windowScaleSteps[] = {0.5, 0.75, 1.0, 1.5, 2.0};

    /** The step whose window size is nearest to a width and height, by width; a tie keeps the
        smaller step. */
    static double nearestStep (float width, float height);

    /** A saved scale turned into a step before it sizes anything: the settings file is
        editable, and zero, negative, non-finite or huge values would give no usable window. */
    static double stepForSavedScale (double savedScale);

    QuillMossAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    const ColourPalette palette;
    const Dimensions dimensions;
    ResizableComponent mainView;
    juce::AffineTransform mainViewTransform;
    juce::ComponentBoundsConstrainer cornerConstrainer;
    juce::ResizableCornerComponent resizeCorner;
    ResizableCornerLookAndFeel cornerLookAndFeel;

private:
    void storeWindowScale (double step);
    void applyLayout (float width, float height);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillMossAudioProcessorEditor)
};
