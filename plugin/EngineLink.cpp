#include "plugin/PluginProcessor.h"

// What the engine uses of the link and the pitch sequencer. The audio thread holds the link lock
// for every block, so the module chain does not change under it; with the link down the loopers
// follow the pitch parameter and read in the buffer's direction.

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

void QuillMossAudioProcessor::setSequencerTempo (double bpm)
{
    vantorManager.pitchSequencerManager.setTempo (bpm);
}

void QuillMossAudioProcessor::followTransportWithSequencer (bool hostStarted)
{
    auto& sequencer = vantorManager.pitchSequencerManager;
    const auto syncing = sequencer.playbackSyncing.load();

    if (!linkConnected || syncing == 0)
        return;

    if (hostStarted)
        sequencer.playSequence();
    else if (syncing == 2)
        vantorManager.stopSequence();
    else if (syncing == 1)
        sequencer.pauseSequence();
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

void QuillMossAudioProcessor::applyPendingSlideTime()
{
    // With no looper to take it, a new glide time waits for the next spawn.
    if (vantorManager.slideTimeChanged && !loopers.isEmpty())
    {
        applySlideTime();
        vantorManager.slideTimeChanged = false;
    }
}

void QuillMossAudioProcessor::choosePitchSource()
{
    auto* first = vantorManager.pitchSequencerManager.getFirstModule();

    if (linkConnected && first != nullptr)
    {
        applyPendingSlideTime();

        if (first->progression.style == STATIC)
            updateIndividualPlaybackRatios();

        sequencerPitchActive = true;
        return;
    }

    // A lost link, or a removed first module, brings every looper back to the pitch parameter.
    if (pitchUpdatePending || sequencerPitchActive)
    {
        sequencerPitchActive = false;
        updatePlaybackRatio();
    }
}
