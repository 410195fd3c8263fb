#include "plugin/PluginProcessor.h"

// The link's handlers: each applies one kind of the companion program's messages. They run on
// the connection's reader thread, one message at a time. Changes to the module chain and the
// link MIDI go through VantorManager, which takes the link lock that the audio thread holds for
// every block, so they never land in the middle of a block.

void QuillMossAudioProcessor::installLinkHandlers()
{
    auto& link = communicationManager;
    auto& sequencer = vantorManager.pitchSequencerManager;

    link.onModulatorUpdate = [this] (ModulatorAddress address, int linkedModuleType, int sequencerOrModulatorType,
                                     ModulatorProgression& progression, juce::MemoryBlock stateData)
    {
        vantorManager.applyModulatorUpdate (address, linkedModuleType, sequencerOrModulatorType, progression, stateData);
    };

    // Each event keeps its position in the received buffer as its delay from the next block on.
    link.onMidi = [this] (juce::MidiBuffer& events)
    { vantorManager.queueIncomingMidi (events); };

    link.onReverse = [this] (VantorMessage::ReverseMessage message)
    { vantorManager.setLooperReverseModes (message.modes); };

    link.onScale = [&sequencer] (juce::Array<int> pitches)
    { sequencer.setScale (pitches); };

    link.onSlideTime = [this] (double seconds)
    { vantorManager.setSlideTime (seconds); };

    link.onStateRequest = [this] (CommunicationManager::StateReply reply)
    {
        auto report = vantorManager.getStateReport();
        auto& kinds = report.modulatorKinds;
        auto& states = report.modulatorStates;

        reply (report.moduleType, std::move (report.moduleState),
               kinds[0], std::move (states[0]),
               kinds[1], std::move (states[1]),
               kinds[2], std::move (states[2]),
               kinds[3], std::move (states[3]),
               (int) looperNumValue->load());
    };

    link.onPlayback = [this] (VantorMessage::PlaybackMessage::PlaybackStatus status)
    { vantorManager.setPlaybackStatus (status); };

    link.onPlaybackSync = [&sequencer] (VantorMessage::PlaybackSyncMessage::PlaybackSyncType syncType)
    { sequencer.setPlaybackSyncing (syncType); };

    link.onParameterRequest = [this]
    {
        VantorMessage reply;
        reply.kind = VantorMessage::parameterReply;
        reply.parameterXml = getParameterXml().toString();
        communicationManager.ipcManager.sendMessageExternal (reply.toMemoryBlock());
    };

    link.onPreset = [this] (juce::String name, juce::String xml)
    { loadPreset (name, xml); };
}
