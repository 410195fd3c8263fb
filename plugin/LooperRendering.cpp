#include "plugin/PluginProcessor.h"

void QuillMossAudioProcessor::renderSegments (int)
{
}

void QuillMossAudioProcessor::removeFinishedLoopers()
{
}

void QuillMossAudioProcessor::removeAllLoopers()
{
    const juce::ScopedLock sl (looperLock);

    for (int i = loopers.size(); --i >= 0;)
        looperPool.release (loopers.removeAndReturn (i));
}
