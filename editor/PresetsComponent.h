#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QuillMossAudioProcessor;

/** The preset browser, an overlay over the whole main view that the settings menu opens. Its
    contents are added by their own change. */
class PresetsComponent : public juce::Component
{
public:
    explicit PresetsComponent (QuillMossAudioProcessor& processorToUse)
        : processor (processorToUse)
    {
    }

    QuillMossAudioProcessor& processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComponent)
};
