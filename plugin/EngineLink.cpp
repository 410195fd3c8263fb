#include "plugin/PluginProcessor.h"

// What the engine uses of the link and the pitch sequencer. With the link down the engine never
// asks the sequencer for a pitch and the loopers follow the pitch parameter.

bool QuillMossAudioProcessor::isLinkUp() const
{
    return communicationManager.isLinked();
}

juce::CriticalSection& QuillMossAudioProcessor::linkLock()
{
    return vantorManager.linkLock;
}

bool QuillMossAudioProcessor::takeSequencerChanged()
{
    return vantorManager.sequencerChanged.exchange (false);
}

void QuillMossAudioProcessor::setSequencerTempo (double)
{
    // The sequencer keeps no tempo of its own yet.
}

void QuillMossAudioProcessor::followTransportWithSequencer (bool)
{
    // The sequencer has no transport yet.
}

void QuillMossAudioProcessor::setLinkId (int id)
{
    communicationManager.ipcManager.setLinkId (id);
}

void QuillMossAudioProcessor::connectLink()
{
    // Slots first, then the role, then the pipe: no message can meet an empty or half-filled slot.
    installLinkHandlers();
    communicationManager.role = CommunicationManager::quillmoss;
    communicationManager.ipcManager.registerAsQuillmoss (
        vantorId, [this]
        { linkConnectedPending = true; },
        [this]
        { linkDisconnectedPending = true; });
}

void QuillMossAudioProcessor::choosePitchSource()
{
    if (pitchUpdatePending || sequencerPitchActive)
    {
        updatePlaybackRatio();
        sequencerPitchActive = false;
    }
}

void QuillMossAudioProcessor::updateIndividualPlaybackRatios()
{
}
