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
