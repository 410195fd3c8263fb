/*
 * Decides which dragged files the main view accepts, shows the overlay during the drag and passes
 * a dropped file to the processor.
 */
#include "editor/ResizableComponent.h"

#include "plugin/PluginProcessor.h"

namespace
{
juce::StringArray supportedExtensions()
{
    juce::StringArray extensions{".wav", ".aif", ".aiff", ".flac", ".ogg"};

#if JUCE_MAC || JUCE_IOS
    for (auto& extension : juce::CoreAudioFormat().getFileExtensions())
        extensions.addIfNotAlreadyThere (extension);
#endif

    // Added on every platform, after the Core Audio formats that may already include it.
    extensions.addIfNotAlreadyThere (".mp3");
    return extensions;
}
} // namespace

bool ResizableComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Recorded layers block a drop, and so does a drag of several files.
    if (processor.bufferContent == BufferContent::recordedLayers || files.size() != 1)
        return false;

    static const auto extensions = supportedExtensions();
    // The dragged text need not be a valid absolute path, so the unchecked factory is used; only
    // the extension matters.
    const auto extension = juce::File::createFileWithoutCheckingPath (files[0]).getFileExtension();

    // Case is ignored, so ".WAV" passes.
    return extension.isNotEmpty() && extensions.contains (extension, true);
}

void ResizableComponent::fileDragEnter (const juce::StringArray& files, int, int)
{
    if (!isInterestedInFileDrag (files))
        return;

    fileDragOverlay.setVisible (true);
    // The argument false brings the overlay forward without taking keyboard focus.
    fileDragOverlay.toFront (false);
}

void ResizableComponent::fileDragExit (const juce::StringArray&)
{
    fileDragOverlay.setVisible (false);
}

void ResizableComponent::filesDropped (const juce::StringArray& files, int, int)
{
    fileDragOverlay.setVisible (false);
    repaint();

    if (!files.isEmpty())
        processor.loadFile (juce::File (files[0]), false);
}
