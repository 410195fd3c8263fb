#include "plugin/PluginProcessor.h"

// Stand-ins for engine operations the editor calls, enough for the editor to be built and
// driven on its own. The engine's definitions take their place.

void QuillMossAudioProcessor::toggleReversePlayback()
{
    if (fileLoading || recordingStatus == RecordingStatus::recording)
        return;

    const juce::ScopedLock lock (parameterChangeLock);
    reversedParam->beginChangeGesture();
    reversedParam->setValueNotifyingHost (reversedParam->get() ? 0.0f : 1.0f);
    reversedParam->endChangeGesture();
}

void QuillMossAudioProcessor::clearCurrentFile()
{
    if (fileLoading)
        return;

    {
        const juce::ScopedLock lock (looperLock);
        loopers.clear();
    }

    const juce::ScopedLock lock (bufferLock);
    recordingStatus = RecordingStatus::notRecording;
    bufferContent = BufferContent::empty;
    layers.clear();
    bufferLengthSamples = 0;
    layersChanged = true;
}

int QuillMossAudioProcessor::calculateBufferSizeSamples() const
{
    return (int) (bufferLengthSecondsValue->load() * currentSampleRate.load());
}

double QuillMossAudioProcessor::getMotionPosition()
{
    if (motionModeParam->getCurrentChoiceName().equalsIgnoreCase (mouseClickText))
        return mouseClickPosition;

    return motionRangeStart;
}

void QuillMossAudioProcessor::loadFile (juce::File, bool)
{
}

int QuillMossAudioProcessor::calculateLooperSizeSamples (double ratio, int bufferLength)
{
    if (!clockedLooperSizeParam->get())
        return (int) ((float) bufferLength * looperSizeValue->load() / 100.0f);

    // Bar fractions of looperSizeTexts, longest first.
    static constexpr double fractions[] = {1.0, 0.75, 0.5, 1.0 / 3.0, 0.375, 0.25, 1.0 / 6.0, 0.1875,
                                           0.125, 1.0 / 12.0, 0.09375, 0.0625, 1.0 / 24.0, 0.03125, 0.015625};
    const auto index = juce::jmax (0, looperSizeTexts.indexOf (looperSizeSyncedParam->getCurrentChoiceName()));
    const auto bpm = hostBpmKnown ? hostBpm.load() : 120.0;
    const auto bar = 240.0 / bpm * currentSampleRate * ratio;
    return juce::jmin ((int) (bar * fractions[index]), bufferLength);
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
