#include "fuzz/FuzzedProcessor.h"

#include <cstdio>

// The companion program's side of the link's pipe: any bytes, read by the link's own frame
// reader, its transport and application readers, and handed to every handler of the processor.
// After each input the processor still answers a state request, and unless a preset came the
// layers and the parameters are as they were.

namespace
{
[[noreturn]] void fail (const juce::String& what)
{
    std::fprintf (stderr, "quillmoss link fuzz: %s\n", what.toRawUTF8());
    std::abort();
}

/** A link that is never registered, so that it has no pipe and sends nothing, with the
    processor's own handlers in its slots: the processor's link is closed for the fuzzing. */
class FuzzedLink
{
public:
    explicit FuzzedLink (QuillMossAudioProcessor& p)
        : processor (p)
    {
        auto& installed = processor.communicationManager;
        link.onModulatorUpdate = installed.onModulatorUpdate;
        link.onMidi = installed.onMidi;
        link.onReverse = installed.onReverse;
        link.onScale = installed.onScale;
        link.onSlideTime = installed.onSlideTime;
        link.onPlayback = installed.onPlayback;
        link.onPlaybackSync = installed.onPlaybackSync;
        link.onParameterRequest = installed.onParameterRequest;

        link.onPreset = [this, handler = installed.onPreset] (juce::String name, juce::String xml)
        {
            presetArrived = true;
            handler (std::move (name), std::move (xml));
        };

        link.onStateRequest = [this, handler = installed.onStateRequest] (CommunicationManager::StateReply)
        {
            handler ([this] (int moduleType, juce::MemoryBlock moduleState,
                             int modulator1Type, juce::MemoryBlock modulator1State,
                             int modulator2Type, juce::MemoryBlock modulator2State,
                             int modulator3Type, juce::MemoryBlock modulator3State,
                             int modulator4Type, juce::MemoryBlock modulator4State,
                             int looperCount)
                     {
                         VantorMessage reply;
                         reply.kind = VantorMessage::stateReply;
                         reply.stateMessage = {moduleType, std::move (moduleState),
                                               modulator1Type, std::move (modulator1State),
                                               modulator2Type, std::move (modulator2State),
                                               modulator3Type, std::move (modulator3State),
                                               modulator4Type, std::move (modulator4State),
                                               looperCount};
                         lastReply = reply.toMemoryBlock(); });
        };

        link.role = CommunicationManager::quillmoss;
    }

    /** Feeds the bytes to the frame reader as though they came off the pipe. */
    void receive (const std::uint8_t* data, std::size_t size)
    {
        juce::MemoryInputStream stream (data, size, false);
        juce::MemoryBlock message;

        for (;;)
        {
            const auto read = IpcManager::readFrame ([&stream] (void* destination, juce::uint32 numBytes)
                                                     { return stream.read (destination, (int) numBytes) == (int) numBytes; },
                                                     message);

            if (read == IpcManager::FrameRead::end)
                break;

            if (read == IpcManager::FrameRead::message)
                link.ipcManager.messageReceived (message);
        }
    }

    /** Asks for the state through the link and checks the answer. */
    void checkStateRequest()
    {
        VantorMessage request;
        request.kind = VantorMessage::stateRequest;
        IpcManager::IpcMessage frame;
        frame.type = IpcManager::IpcMessage::vantorPayload;
        frame.payload = request.toMemoryBlock();

        lastReply.reset();
        link.ipcManager.messageReceived (frame.toMemoryBlock());

        if (lastReply.isEmpty())
            fail ("no answer to a state request");

        const auto reply = VantorMessage::fromMemoryBlock (lastReply);

        if (!reply || reply->kind != VantorMessage::stateReply || reply->toMemoryBlock() != lastReply)
            fail ("a state reply that does not read back as written");

        const auto& state = reply->stateMessage;

        if (state.moduleType < 0 || state.moduleType > PitchSequencerManager::TIMING
            || (state.moduleType == 0) != state.moduleState.isEmpty()
            || state.looperCount != (int) processor.looperNumValue->load())
            fail ("a state reply that does not describe the sequencer: module " + juce::String (state.moduleType)
                  + " of " + juce::String ((int) state.moduleState.getSize()) + " bytes, " + juce::String (state.looperCount) + " loopers");
    }

    CommunicationManager link;
    QuillMossAudioProcessor& processor;
    bool presetArrived = false;
    juce::MemoryBlock lastReply;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& fuzzed = FuzzedProcessor::get();
    static FuzzedLink fuzzedLink (fuzzed.processor);
    static const auto layered = fuzzed.makeStateWithLayers (BufferContent::recordedLayers, FuzzedProcessor::sampleRate, {{2, 700}, {2, 700}});

    fuzzed.startInput();
    fuzzed.processor.setStateInformation (layered.getData(), (int) layered.getSize());
    fuzzed.settle();

    const auto parameters = fuzzed.describeParametersAndSettings();
    const auto layers = fuzzed.describeLayers();
    fuzzedLink.presetArrived = false;

    fuzzedLink.receive (data, size);
    fuzzed.settle();

    // Before any block: a block may start a take by the input's level, or mirror a trigger. A
    // preset may change both (its layer count, for one); the state recall below still holds.
    if (!fuzzedLink.presetArrived && fuzzed.describeLayers() != layers)
        fail ("the link's messages changed the layers without a preset");

    if (!fuzzedLink.presetArrived && fuzzed.describeParametersAndSettings() != parameters)
        fail ("the link's messages changed the parameters without a preset:\nbefore:\n" + parameters
              + "\nafter:\n" + fuzzed.describeParametersAndSettings());

    // Blocks with the link up, as the engine runs them when the companion program drives the
    // sequencer: they take the link MIDI, the module's pitches and the reverse modes.
    auto& linked = fuzzed.processor.communicationManager.ipcManager.clientConnected;
    linked = true;
    fuzzed.processBlocks (3);
    linked = false;

    fuzzedLink.checkStateRequest();
    fuzzed.checkStateRecall();
    return 0;
}
