// CommunicationManager, the processor's link object: the transport, this instance's role and one handler slot per message kind.
#pragma once

#include "link/IpcManager.h"

/** The processor's link object: it owns the transport, knows which role this instance plays,
    holds one handler slot per application message kind and routes every received message to
    the slot of its kind. It knows nothing of the sequencer: the processor fills the slots.

    Start-up order: fill the slots, then set `role`, then register the transport. Messages are
    dropped while the role is unset, so setting the role last makes the filled slots visible to
    the reader thread before any message can reach them.

    Every handler runs on the connection's reader thread, one message at a time, in arrival order. */
class CommunicationManager
{
public:
    enum Role : int
    {
        unset = 0,
        hub = 1,
        marbleCourt = 2,
        quillmoss = 3
    };

    /** Answers a state request: moduleType, moduleState, then type and state of modulators 1 to 4, then looperCount. */
    using StateReply = std::function<void (int, juce::MemoryBlock,
                                           int, juce::MemoryBlock,
                                           int, juce::MemoryBlock,
                                           int, juce::MemoryBlock,
                                           int, juce::MemoryBlock,
                                           int)>;

    CommunicationManager();

    /** Stops the transport before the slots go. */
    ~CommunicationManager();

    /** Stops the transport for good (see IpcManager::stopLink). An owner calls it before it
        releases anything the handlers use; once it returns no handler runs any more. */
    void stopLink();

    /** Sends a stateReply holding these values; dropped while the pipe is closed. */
    void sendCurrentState (int moduleType, juce::MemoryBlock moduleState,
                           int modulator1Type, juce::MemoryBlock modulator1State,
                           int modulator2Type, juce::MemoryBlock modulator2State,
                           int modulator3Type, juce::MemoryBlock modulator3State,
                           int modulator4Type, juce::MemoryBlock modulator4State,
                           int looperCount);

    /** Whether the hub's link is up. Lock-free; the audio thread calls it every block. */
    bool isLinked() const;

    IpcManager ipcManager;
    std::atomic<Role> role{unset};

    // Handler slots, filled by the processor before it sets the role.
    std::function<void (ModulatorAddress address, int linkedModuleType, int stateType, ModulatorProgression& progression, juce::MemoryBlock stateData)> onModulatorUpdate;
    std::function<void (juce::MidiBuffer&)> onMidi;
    std::function<void (VantorMessage::ReverseMessage)> onReverse;
    std::function<void (juce::Array<int>)> onScale;
    std::function<void (double)> onSlideTime;
    std::function<void (VantorMessage::PlaybackMessage::PlaybackStatus)> onPlayback;
    std::function<void (VantorMessage::PlaybackSyncMessage::PlaybackSyncType)> onPlaybackSync;
    std::function<void()> onParameterRequest;
    std::function<void (juce::String presetName, juce::String presetXml)> onPreset;
    std::function<void (StateReply)> onStateRequest;
    std::function<void()> spareHandler1;
    std::function<void()> spareHandler2;
    std::function<void (VantorMessage::StateMessage)> onStateReply; // hub role only
    std::function<void (juce::String)> onParameterReply;            // hub role only

private:
    void dispatch (VantorMessage);
    void handleQuillmossMessage (VantorMessage);
    void handleMarbleCourtMessage (VantorMessage);
    void handleHubMessage (VantorMessage);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommunicationManager)
};
