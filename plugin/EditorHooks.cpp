#include "plugin/PluginProcessor.h"

// Stand-ins for the file import the editor's drop target and open-file buttons start, until the
// engine's own definitions take their place.
void QuillMossAudioProcessor::loadFile (juce::File, bool)
{
}

void QuillMossAudioProcessor::openFileChooser()
{
    if (fileLoading)
        return;

    fileChooser = std::make_unique<juce::FileChooser> ("Most audio filetypes supported", juce::File(),
                                                       formatManager.getWildcardForAllFormats());
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  const auto file = chooser.getResult();

                                  if (file.existsAsFile())
                                      loadFile (file, true);
                              });
}
