// Routing each message of the companion program to the handler slot of its kind, by this instance's role; the state reply.
#include "link/CommunicationManager.h"

// Connects the transport to the handler slots. Each decoded message arrives through the callback
// set here, dispatch picks a handler by the current role, and that handler calls the slot for the
// message's kind, or drops the message if the slot is empty. The way back is sendCurrentState,
// which a state request handler reaches through the reply function it is given. Slots are called
// without a lock, so they have to be in place before messages can arrive and must stay until the
// link has stopped.
CommunicationManager::CommunicationManager()
{
    ipcManager.onMessage = [this] (VantorMessage message)
    { dispatch (std::move (message)); };
}

// The slots are declared after ipcManager and are therefore destroyed before it. Without this call
// the reader thread could still call a slot that is already gone.
CommunicationManager::~CommunicationManager()
{
    stopLink();
}

// May be called more than once, as happens when the owner calls it and the destructor follows:
// IpcManager::stopLink returns at once if a stop has already begun.
void CommunicationManager::stopLink()
{
    ipcManager.stopLink();
}

// Every role but hub reads the client flag, even unset. That flag follows the hub's greetings and
// heartbeats, so an open pipe alone does not count as linked.
bool CommunicationManager::isLinked() const
{
    return role == hub ? ipcManager.hubConnected.load() : ipcManager.clientConnected.load();
}

// Takes the state blocks by value and moves them into the message, so a caller that moves its
// blocks in pays for no extra copy before serialisation.
void CommunicationManager::sendCurrentState (int moduleType, juce::MemoryBlock moduleState,
                                             int modulator1Type, juce::MemoryBlock modulator1State,
                                             int modulator2Type, juce::MemoryBlock modulator2State,
                                             int modulator3Type, juce::MemoryBlock modulator3State,
                                             int modulator4Type, juce::MemoryBlock modulator4State,
                                             int looperCount)
{
    VantorMessage message;
    message.kind = VantorMessage::stateReply;

    auto& state = message.stateMessage;
    state.moduleType = moduleType;
    state.moduleState = std::move (moduleState);
    state.modulator1Type = modulator1Type;
    state.modulator1State = std::move (modulator1State);
    state.modulator2Type = modulator2Type;
    state.modulator2State = std::move (modulator2State);
    state.modulator3Type = modulator3Type;
    state.modulator3State = std::move (modulator3State);
    state.modulator4Type = modulator4Type;
    state.modulator4State = std::move (modulator4State);
    state.looperCount = looperCount;

    ipcManager.sendMessageExternal (message.toMemoryBlock());
}

// Reads the role afresh for each message, so a change of role applies from the next message on.
void CommunicationManager::dispatch (VantorMessage message)
{
    switch (role.load())
    {
        case quillmoss:
            handleQuillmossMessage (std::move (message));
            break;

        case marbleCourt:
            handleMarbleCourtMessage (std::move (message));
            break;

        case hub:
            handleHubMessage (std::move (message));
            break;

        case unset:
            break;
    }
}

void CommunicationManager::handleMarbleCourtMessage (VantorMessage message)
{
    // Both client products obey the same messages.
    handleQuillmossMessage (std::move (message));
}

// Serves both client roles. Each slot is tested before the call because calling an empty
// std::function throws.
void CommunicationManager::handleQuillmossMessage (VantorMessage message)
{
    switch (message.kind)
    {
        case VantorMessage::modulatorUpdate:
            if (onModulatorUpdate)
            {
                // A reference into the local message: the handler gets progression by reference
                // and must copy what it wants to keep after returning, while stateData is passed
                // by value.
                auto& update = message.modulatorMessage;
                onModulatorUpdate (update.address, update.linkedModuleType, update.stateType, update.progression, update.stateData);
            }
            break;

        case VantorMessage::stateRequest:
            if (onStateRequest)
            {
                // The reply function captures this, so a handler may keep it and answer later, but
                // only while this manager exists. Each call sends one stateReply.
                onStateRequest ([this] (int moduleType, juce::MemoryBlock moduleState,
                                        int modulator1Type, juce::MemoryBlock modulator1State,
                                        int modulator2Type, juce::MemoryBlock modulator2State,
                                        int modulator3Type, juce::MemoryBlock modulator3State,
                                        int modulator4Type, juce::MemoryBlock modulator4State,
                                        int looperCount)
                                { sendCurrentState (moduleType, std::move (moduleState),
                                                    modulator1Type, std::move (modulator1State),
                                                    modulator2Type, std::move (modulator2State),
                                                    modulator3Type, std::move (modulator3State),
                                                    modulator4Type, std::move (modulator4State),
                                                    looperCount); });
            }
            break;

        case VantorMessage::midi:
            // The buffer belongs to the message and ends with it; a handler that needs the events
            // later has to copy them.
            if (onMidi)
                onMidi (message.midiBuffer);
            break;

        case VantorMessage::reverse:
            if (onReverse)
                onReverse (message.reverseMessage);
            break;

        case VantorMessage::slide:
            if (onSlideTime)
                onSlideTime (message.slideMessage.slideTime);
            break;

        case VantorMessage::scale:
            if (onScale)
                onScale (message.scaleMessage.pitches);
            break;

        case VantorMessage::playback:
            if (onPlayback)
                onPlayback (message.playbackMessage.status);
            break;

        case VantorMessage::playbackSync:
            if (onPlaybackSync)
                onPlaybackSync (message.playbackSyncMessage.syncType);
            break;

        case VantorMessage::parameterRequest:
            if (onParameterRequest)
                onParameterRequest();
            break;

        case VantorMessage::preset:
            if (onPreset)
                onPreset (message.presetName, message.presetXml);
            break;

        // Answers meant for the hub role; a client ignores them.
        case VantorMessage::stateReply:
        case VantorMessage::parameterReply:
            break;
    }
}

// Acts on the two reply kinds and ignores the others. The state slot stays set for further
// replies, while the parameter slot is emptied before its call, so the handler can already set a
// new one from inside.
void CommunicationManager::handleHubMessage (VantorMessage message)
{
    if (message.kind == VantorMessage::stateReply)
    {
        if (onStateReply)
            onStateReply (message.stateMessage);
    }
    else if (message.kind == VantorMessage::parameterReply)
    {
        // One answer per request: the asker sets the slot again for the next one.
        if (auto reply = std::exchange (onParameterReply, nullptr))
            reply (message.parameterXml);
    }
}
