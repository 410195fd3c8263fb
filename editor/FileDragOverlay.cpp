/*
 * Paints a translucent veil with a one-line prompt that depends on whether the processor is
 * loading a file; it starts hidden, and the main view's drag handlers show and hide it.
 */
#include "editor/FileDragOverlay.h"

#include "plugin/PluginProcessor.h"

FileDragOverlay::FileDragOverlay (QuillMossAudioProcessor* processorToShow)
    : processor (processorToShow)
{
    setOpaque (false);
    setVisible (false);
}

void FileDragOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x33));

    // Without a processor the drop prompt is shown.
    const auto loading = processor != nullptr && processor->fileLoading.load();

    g.setColour (palette.cream);
    g.setFont (dimensions.labelFont);
    g.drawFittedText (loading ? "Loading file..." : "Drop to load file",
                      0, dimensions.visualiserBottom - dimensions.visualiserHeight / 2,
                      dimensions.baseWidth, dimensions.labelTextHeight,
                      juce::Justification::centred, 1);
}
