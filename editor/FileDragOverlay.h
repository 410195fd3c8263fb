#pragma once

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QuillMossAudioProcessor;

/** Dims the whole main view with a prompt while an acceptable file is dragged over the window. */
class FileDragOverlay : public juce::Component
{
public:
    explicit FileDragOverlay (QuillMossAudioProcessor* processor);
    ~FileDragOverlay() override = default;

    void paint (juce::Graphics&) override;

    QuillMossAudioProcessor* processor;
    const ColourPalette palette;
    const Dimensions dimensions;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileDragOverlay)
};
