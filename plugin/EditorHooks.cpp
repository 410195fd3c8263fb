#include "plugin/PluginProcessor.h"

// Stand-in for the file import the editor's drop target calls, until the engine's own
// definition takes its place.
void QuillMossAudioProcessor::loadFile (juce::File, bool)
{
}
