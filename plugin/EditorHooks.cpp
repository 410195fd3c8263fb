#include "plugin/PluginProcessor.h"

// Stand-in for the audio file import the editor calls, enough for the editor to be built and
// driven on its own. The import's own definition takes its place.

void QuillMossAudioProcessor::loadFile (juce::File, bool)
{
}
