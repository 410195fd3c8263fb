#include "editor/PluginEditor.h"

#include "plugin/PluginProcessor.h"

#include <cmath>

void ResizableCornerLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    const auto width = (float) w, height = (float) h;
    const auto thickness = 0.075f * (float) juce::jmin (w, h);

    g.setColour (palette.cream.withAlpha ((juce::uint8) 0x40));

    for (auto f : {0.0f, 0.3f, 0.6f, 0.9f})
        g.drawLine (width * f, height + 1.0f, width + 1.0f, height * f, thickness);
}

//==============================================================================
void CornerConstrainer::resizeStart()
{
    if (onDragStart)
        onDragStart();
}

void CornerConstrainer::resizeEnd()
{
    if (onDragEnd)
        onDragEnd();
}

//==============================================================================
QuillMossAudioProcessorEditor::QuillMossAudioProcessorEditor (QuillMossAudioProcessor& p)
    : AudioProcessorEditor (p)
    , processor (p)
    , valueTreeState (p.valueTreeState)
    , mainView (p, p.valueTreeState)
    , resizeCorner (this, &cornerConstrainer)
{
    // Filled by paint, then covered by the opaque main view: nothing behind needs drawing.
    setOpaque (true);

    const auto step = stepForSavedScale (processor.windowScale);

    // Steps are exact values; the framework's approximate comparison would also take an
    // infinite saved scale for equal to any step.
    if (processor.windowScale != step)
        storeWindowScale (step);

    // Until the host shows the window, the main display with nothing around the editor is the
    // best guess; the fit is measured again once the window is placed.
    largestFittingStep = largestStepThatFits();
    shownStep = juce::jmin (step, largestFittingStep);

    {
        const juce::ScopedValueSetter<bool> fitting (fittingToDisplay, true);
        const auto size = sizeAt (shownStep);
        setSize (size.x, size.y);
    }

    const auto bw = dimensions.baseWidth, bh = dimensions.baseHeight;
    const auto largestSize = sizeAt (largestFittingStep);
    cornerConstrainer.setSizeLimits (bw / 2, bh / 2, largestSize.x, largestSize.y);
    cornerConstrainer.setFixedAspectRatio ((double) bw / (double) bh);
    cornerConstrainer.onDragStart = [this]
    { cornerDragStarted(); };
    cornerConstrainer.onDragEnd = [this]
    { cornerDragEnded(); };

    resizeCorner.setLookAndFeel (&cornerLookAndFeel);
    addAndMakeVisible (resizeCorner);
    resizeCorner.toFront (false);
    addAndMakeVisible (mainView);
    mainView.toBehind (&resizeCorner);
}

QuillMossAudioProcessorEditor::~QuillMossAudioProcessorEditor()
{
    hostAnswerWait.stopTimer();
    resizeCorner.setLookAndFeel (nullptr);
}

double QuillMossAudioProcessorEditor::nearestStep (float width, float height)
{
    const Dimensions d;
    const auto bw = (float) d.baseWidth, bh = (float) d.baseHeight;

    auto best = windowScaleSteps[0];
    auto bestError = std::abs (width - (float) best * bw);

    for (size_t i = 1; i < std::size (windowScaleSteps); ++i)
    {
        const auto step = (float) windowScaleSteps[i];

        // Both sides are measured against the width's error, as the window keeps its aspect.
        if (std::abs (width - step * bw) < bestError && std::abs (height - step * bh) < bestError)
        {
            best = windowScaleSteps[i];
            bestError = std::abs (width - step * bw);
        }
    }

    return best;
}

double QuillMossAudioProcessorEditor::stepForSavedScale (double savedScale)
{
    if (!std::isfinite (savedScale))
        return 1.0;

    const Dimensions d;
    const auto scale = juce::jlimit (windowScaleSteps[0], windowScaleSteps[std::size (windowScaleSteps) - 1], savedScale);
    return nearestStep ((float) (d.baseWidth * scale), (float) (d.baseHeight * scale));
}

void QuillMossAudioProcessorEditor::storeWindowScale (double step)
{
    processor.windowScale = step;
    processor.fileManager.storeWindowScaleSetting (step);
}

juce::Point<int> QuillMossAudioProcessorEditor::sizeAt (double step) const
{
    return {(int) (dimensions.baseWidth * step), (int) (dimensions.baseHeight * step)};
}

double QuillMossAudioProcessorEditor::largestStepThatFits() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();

    if (display == nullptr)
        return windowScaleSteps[std::size (windowScaleSteps) - 1];

    // A stand-alone host frames the editor with its title bar and notices, which must fit too;
    // a plug-in host's own window around ours is beyond what the editor can see. A window of the
    // framework's own is measured by its border, since it may not have followed the content's
    // size yet; anything else between it and the editor, by what it adds to the editor's size.
    auto addedWidth = 0, addedHeight = 0;
    const juce::Component* inner = this;

    for (auto* outer = getParentComponent(); outer != nullptr; inner = outer, outer = outer->getParentComponent())
    {
        if (auto* window = dynamic_cast<juce::ResizableWindow*> (outer); window != nullptr && window->getContentComponent() == inner)
        {
            const auto border = window->getContentComponentBorder();
            addedWidth += border.getLeftAndRight();
            addedHeight += border.getTopAndBottom();
        }
        else
        {
            const auto area = outer->getLocalArea (inner, inner->getLocalBounds());
            addedWidth += juce::jmax (0, outer->getWidth() - area.getWidth());
            addedHeight += juce::jmax (0, outer->getHeight() - area.getHeight());
        }
    }

    if (auto* peer = getTopLevelComponent()->getPeer())
    {
        if (const auto frame = peer->getFrameSizeIfPresent())
        {
            addedWidth += frame->getLeftAndRight();
            addedHeight += frame->getTopAndBottom();
        }
    }

    const auto room = display->userArea;

    for (auto i = std::size (windowScaleSteps); i-- > 1;)
    {
        const auto size = sizeAt (windowScaleSteps[i]);

        if (size.x + addedWidth <= room.getWidth() && size.y + addedHeight <= room.getHeight())
            return windowScaleSteps[i];
    }

    return windowScaleSteps[0];
}

void QuillMossAudioProcessorEditor::fitToDisplay()
{
    // Taken out of its window, the editor keeps its size for the next one.
    if (getPeer() == nullptr)
        return;

    largestFittingStep = largestStepThatFits();

    const auto largestSize = sizeAt (largestFittingStep);
    cornerConstrainer.setMaximumSize (largestSize.x, largestSize.y);

    // The chosen step is not yet the one a drag is leading to: the drag settles that itself.
    if (cornerDrag.has_value())
        return;

    const auto step = juce::jmin (processor.windowScale, largestFittingStep);

    if (step != shownStep)
    {
        const juce::ScopedValueSetter<bool> fitting (fittingToDisplay, true);
        const auto size = sizeAt (step);
        setSize (size.x, size.y);
    }
}

void QuillMossAudioProcessorEditor::handleAsyncUpdate()
{
    fitToDisplay();
}

//==============================================================================
QuillMossAudioProcessorEditor::PlacementWatcher::PlacementWatcher (QuillMossAudioProcessorEditor& e)
    : juce::ComponentMovementWatcher (&e)
    , editor (e)
{
}

// Moves and size changes come from inside the host's own layout pass: the fit is measured once
// that pass is over.
void QuillMossAudioProcessorEditor::PlacementWatcher::componentMovedOrResized (bool, bool)
{
    editor.triggerAsyncUpdate();
}

// Put into a window, the editor fits at once: a stand-alone application then places and centres
// its window for the size it will keep, instead of leaving it where the larger one would sit.
void QuillMossAudioProcessorEditor::PlacementWatcher::componentPeerChanged()
{
    editor.fitToDisplay();
}

void QuillMossAudioProcessorEditor::PlacementWatcher::componentVisibilityChanged()
{
    editor.triggerAsyncUpdate();
}

//==============================================================================
void QuillMossAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The scaled view is opaque, but the framework only leaves out untransformed children when
    // it paints: without this the whole window would be filled under it at every poll.
    g.excludeClipRegion (getLocalArea (&mainView, mainView.getLocalBounds()));
    g.fillAll (palette.darkPlum);
}

void QuillMossAudioProcessorEditor::resized()
{
    const auto width = (float) getWidth(), height = (float) getHeight();
    const auto best = juce::jmin (nearestStep (width, height), largestFittingStep);
    const auto snapped = sizeAt (best);

    if (getWidth() != snapped.x || getHeight() != snapped.y)
    {
        // Lays the view out through the nested call that this size change makes.
        setBounds (getX(), getY(), snapped.x, snapped.y);
    }
    else
    {
        applyLayout (width, height);
    }

    // A resize the host makes, which can end exactly on a step, is the user's choice; but not a
    // step the editor took to fit the display, nor one a drag of the corner leads to before the
    // host has shown it (a host may refuse it and take its window back). The nested pass has
    // already remembered a step it landed on.
    if (best != shownStep && !fittingToDisplay && !cornerDrag.has_value())
        storeWindowScale (best);

    shownStep = best;

    // Every resize during the wait is part of the host's answer.
    if (cornerDrag.has_value() && cornerDrag->ended)
        hostAnswerWait.startTimer (hostAnswerMilliseconds);

    // The corner keeps its size in window pixels at every step; placed from the size the
    // window has now, not the one this pass began with.
    const auto corner = dimensions.spacing;
    resizeCorner.setBounds (getWidth() - corner, getHeight() - corner, corner, corner);
}

//==============================================================================
juce::Point<int> QuillMossAudioProcessorEditor::sizeAround() const
{
    const auto* topLevel = getTopLevelComponent();
    return {topLevel->getWidth() - getWidth(), topLevel->getHeight() - getHeight()};
}

void QuillMossAudioProcessorEditor::cornerDragStarted()
{
    hostAnswerWait.stopTimer();
    cornerDrag = CornerDrag{shownStep, sizeAround()};
}

void QuillMossAudioProcessorEditor::cornerDragEnded()
{
    if (!cornerDrag.has_value())
        return;

    cornerDrag->ended = true;
    hostAnswerWait.startTimer (hostAnswerMilliseconds);
}

void QuillMossAudioProcessorEditor::HostAnswerWait::timerCallback()
{
    stopTimer();
    editor.settleCornerDrag();
}

void QuillMossAudioProcessorEditor::settleCornerDrag()
{
    if (!cornerDrag.has_value())
        return;

    const auto drag = *cornerDrag;
    cornerDrag.reset();

    // The fit to the display waited for the drag, wherever the host has put the window meanwhile.
    triggerAsyncUpdate();

    // The drag ended where it began, or the host took its window back to that size.
    if (shownStep == drag.startStep)
        return;

    // The window around followed the editor: the host shows the new step.
    if (sizeAround() == drag.sizeAround)
    {
        storeWindowScale (shownStep);
        return;
    }

    // The host kept its window as it was (an LV2 host without the resize feature does): the
    // editor goes back to the size it is shown at, and nothing is remembered.
    const juce::ScopedValueSetter<bool> fitting (fittingToDisplay, true);
    const auto size = sizeAt (drag.startStep);
    setSize (size.x, size.y);
}

void QuillMossAudioProcessorEditor::applyLayout (float width, float height)
{
    const auto& d = dimensions;
    const auto k = juce::jmin (width / (float) d.referenceWidth, height / (float) d.referenceHeight);
    const auto compact = (float) d.referenceWidth * k <= 500.0f;

    mainView.compactMode = compact;

    if (mainView.overflowMenu.isVisible() || mainView.miniOverflowMenu.isVisible())
    {
        mainView.overflowMenu.setVisible (!compact);
        mainView.miniOverflowMenu.setVisible (compact);

        if (compact)
            mainView.miniOverflowMenu.toFront (true);
        else
            mainView.overflowMenu.toFront (true);
    }

    // The view's own look draws its tooltips, whichever open editor's look is the default.
    const auto& font = compact ? d.bodyFont : d.labelFont;
    mainView.appLookAndFeel.tooltipFont = font;

    mainView.basicPanel.compactMode = compact;
    mainView.basicPanel.resized();

    mainView.recordingPanel.compactMode = compact;
    mainView.recordingPanel.labelComboBoxLookAndFeel.comboFont = font;
    mainView.recordingPanel.resized();

    mainView.playbackPanel.compactMode = compact;
    mainView.playbackPanel.labelComboBoxLookAndFeel.comboFont = font;
    mainView.playbackPanel.resized();
    mainView.playbackPanel.randomSkipKnob.setTooltip (
        juce::String ("Random skip increases the chance that a looper will be muted for its duration.") + (compact ? "\n" : " ") + "At 0%, no skipping occurs. At 100%, loopers will always be skipped.");

    mainView.motionPanel.compactMode = compact;
    mainView.motionPanel.labelComboBoxLookAndFeel.comboFont = font;
    mainView.motionPanel.resized();

    mainView.bufferPageButton.setTooltip (
        juce::String ("The Buffer section controls how audio is recorded into the buffer.") + (compact ? "\n" : " ") + "You can control the recording and overdubbing modes as well as the buffer parameters.");

    mainView.setTransform (mainViewTransform.scaled (k));
    mainView.resized();
}

int QuillMossAudioProcessorEditor::getControlParameterIndex (juce::Component& control)
{
    const juce::Identifier property (processor.paramIdProperty);

    for (auto* component = &control; component != nullptr; component = component->getParentComponent())
    {
        if (!component->getProperties().contains (property))
            continue;

        auto* parameter = valueTreeState.getParameter (component->getProperties()[property].toString());

        if (parameter == nullptr)
            return -1;

        const auto index = processor.getParameters().indexOf (parameter);

        if (index >= 0)
            return index;
    }

    return -1;
}
