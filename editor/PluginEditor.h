#pragma once

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"
#include "editor/ResizableComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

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

/** The resize corner's limits, and word of when a drag of the corner starts and ends. */
class CornerConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    CornerConstrainer() = default;

    void resizeStart() override;
    void resizeEnd() override;

    std::function<void()> onDragStart, onDragEnd;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CornerConstrainer)
};

/** The plug-in window. It only ever takes one of five sizes, the design size times a step of
    windowScaleSteps, and shows the main view, laid out at the design size, through a scale.
    The chosen step is kept in the processor and the settings file for the next window; a step
    dragged with the corner only once the host's window has taken it. The window never takes a
    step larger than its display holds: a chosen step that does not fit is shown at the largest
    that does, and stays chosen until the user picks another. */
class QuillMossAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      private juce::AsyncUpdater
{
public:
    explicit QuillMossAudioProcessorEditor (QuillMossAudioProcessor&);
    ~QuillMossAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;

    static constexpr double windowScaleSteps[] = {0.5, 0.75, 1.0, 1.5, 2.0};

    /** How long after a drag of the corner the editor waits for the host's answer to it, and
        after each resize that answer brings: hosts resize their window, or take it back, at
        their next turn of the event loop. */
    static constexpr int hostAnswerMilliseconds = 500;

    /** While a drag of the corner waits for the host to show or refuse its step. */
    bool isWaitingForTheHost() const noexcept { return cornerDrag.has_value(); }

    /** The step whose window size is nearest to a width and height, by width; a tie keeps the
        smaller step. */
    static double nearestStep (float width, float height);

    /** A saved scale turned into a step before it sizes anything: the settings file is
        editable, and zero, negative, non-finite or huge values would give no usable window. */
    static double stepForSavedScale (double savedScale);

    /** The largest step at which the window, with whatever the host's window adds around the
        editor, fits the user area of the display it is on (before it is on one, the main
        display); the smallest step when none does. */
    double largestStepThatFits() const;

    QuillMossAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    const ColourPalette palette;
    const Dimensions dimensions;
    ResizableComponent mainView;
    juce::AffineTransform mainViewTransform;
    CornerConstrainer cornerConstrainer;
    juce::ResizableCornerComponent resizeCorner;
    ResizableCornerLookAndFeel cornerLookAndFeel;

private:
    /** Follows the editor onto a window and a display, to fit it there once the host has placed
        and framed it. */
    class PlacementWatcher : public juce::ComponentMovementWatcher
    {
    public:
        explicit PlacementWatcher (QuillMossAudioProcessorEditor& e);

        using juce::ComponentMovementWatcher::componentMovedOrResized;
        using juce::ComponentMovementWatcher::componentVisibilityChanged;
        void componentMovedOrResized (bool wasMoved, bool wasResized) override;
        void componentPeerChanged() override;
        void componentVisibilityChanged() override;

    private:
        QuillMossAudioProcessorEditor& editor;
    };

    void storeWindowScale (double step);
    void applyLayout (float width, float height);
    /** Shows the chosen step, or the largest that fits when it does not, and lets the corner
        go no further than that. */
    void fitToDisplay();
    void handleAsyncUpdate() override;
    juce::Point<int> sizeAt (double step) const;

    /** A drag of the corner resizes the editor, and the framework asks the host to resize its
        window to match; the step is the user's choice only if the host does. */
    void cornerDragStarted();
    void cornerDragEnded();
    /** Once the host has answered: keeps the dragged step if the window around took it, or goes
        back to the step the window still shows. */
    void settleCornerDrag();
    /** How much larger than the editor the top-level component it is shown in is. */
    juce::Point<int> sizeAround() const;

    struct CornerDrag
    {
        double startStep;
        juce::Point<int> sizeAround;
        bool ended = false;
    };

    /** Waits for the host's answer to a drag: restarted by each resize it brings. */
    class HostAnswerWait : public juce::Timer
    {
    public:
        explicit HostAnswerWait (QuillMossAudioProcessorEditor& e)
            : editor (e)
        {
        }

        void timerCallback() override;

    private:
        QuillMossAudioProcessorEditor& editor;
    };

    /** The step the window is at; a resize to another one, other than the editor's own fitting
        to the display, is the user's choice. */
    double shownStep = 1.0;
    /** Measured where the host has put the window, not while it follows a resize. */
    double largestFittingStep = windowScaleSteps[std::size (windowScaleSteps) - 1];
    bool fittingToDisplay = false;
    std::optional<CornerDrag> cornerDrag;
    HostAnswerWait hostAnswerWait{*this};
    PlacementWatcher placementWatcher{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillMossAudioProcessorEditor)
};
