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

    const auto bw = dimensions.baseWidth, bh = dimensions.baseHeight;
    setSize ((int) (bw * step), (int) (bh * step));

    cornerConstrainer.setSizeLimits (bw / 2, bh / 2, bw * 2, bh * 2);
    cornerConstrainer.setFixedAspectRatio ((double) bw / (double) bh);

    resizeCorner.setLookAndFeel (&cornerLookAndFeel);
    addAndMakeVisible (resizeCorner);
    resizeCorner.toFront (false);
    addAndMakeVisible (mainView);
    mainView.toBehind (&resizeCorner);
}

QuillMossAudioProcessorEditor::~QuillMossAudioProcessorEditor()
{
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
    const auto best = nearestStep (width, height);
    const auto snappedWidth = (int) (dimensions.baseWidth * best);
    const auto snappedHeight = (int) (dimensions.baseHeight * best);

    if (getWidth() != snappedWidth || getHeight() != snappedHeight)
    {
        // Lays the view out through the nested call that this size change makes.
        setBounds (getX(), getY(), snappedWidth, snappedHeight);
    }
    else
    {
        applyLayout (width, height);
    }

    // A drag can end exactly on a step (the corner's limits are steps), so the step is
    // remembered whichever way the window got there.
    if (processor.windowScale != best)
        storeWindowScale (best);

    // The corner keeps its size in window pixels at every step; placed from the size the
    // window has now, not the one this pass began with.
    const auto corner = dimensions.spacing;
    resizeCorner.setBounds (getWidth() - corner, getHeight() - corner, corner, corner);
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
