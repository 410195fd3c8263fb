/*  Owns a real CommunicationManager whose handler slots record every call as one JSON line on
    stdout, so that the companion-program peer (tests/peer/companion_peer.py) can drive the link
    from outside and check what reached each slot.

    Usage: link_fixture <link id> [--role-later]
    Commands on stdin, one per line: "setLinkId <id>", "role <n>", "linked", "replySize <n>",
    "quit" (or end of input). With --role-later the role stays unset until the "role" command,
    so every message is dropped. The hub-only slots are filled too, to show where the hub role
    routes replies; a client role must ignore those kinds with the slots filled.

    The state request is answered with fixed values (see answerStateRequest) and the parameter
    request with fixedParameterXml, so that the peer can check the replies byte by byte. After
    "replySize <n>" the parameter reply text is n bytes long: fixedParameterXml and a comment of
    as many "x" as it takes, so that a few replies fill the pipe. */

#include "link/CommunicationManager.h"

#include <iostream>
#include <string>

namespace
{
const char* const fixedParameterXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TLAQuillmoss name=\"Dérive\"/>\r\n";

juce::CriticalSection outputLock;
std::atomic<int> parameterReplySize{0};

juce::String parameterReplyText()
{
    auto xml = juce::String::fromUTF8 (fixedParameterXml);
    const auto padding = parameterReplySize - (int) xml.getNumBytesAsUTF8() - 7;

    if (padding >= 0)
        xml << "<!--" << juce::String::repeatedString ("x", padding) << "-->";

    return xml;
}

void print (const juce::var& record)
{
    const juce::ScopedLock sl (outputLock);
    std::cout << juce::JSON::toString (record, true).toStdString() << std::endl;
}

juce::var event (const char* name)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("event", name);
    return object;
}

juce::var slotCall (const char* slot, std::initializer_list<std::pair<const char*, juce::var>> arguments)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("slot", slot);

    for (const auto& [name, value] : arguments)
        object->setProperty (name, value);

    return object;
}

juce::var hex (const void* data, size_t size)
{
    return juce::String::toHexString (data, (int) size, 0);
}

juce::var hex (const juce::MemoryBlock& block)
{
    return hex (block.getData(), block.getSize());
}

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto value : values)
        block.append (&value, 1);
    return block;
}

void answerStateRequest (const CommunicationManager::StateReply& reply)
{
    reply (3, bytes ({1, 2, 3}),
           2, bytes ({0xaa}),
           0, {},
           7, bytes ({0x10, 0x20, 0x30, 0x40}),
           0, {},
           5);
}

void fillSlots (CommunicationManager& link)
{
    link.onModulatorUpdate = [] (ModulatorAddress address, int linkedModuleType, int stateType, ModulatorProgression& progression, juce::MemoryBlock stateData)
    {
        // The progression as the record read re-writes it: the peer sees what the reader kept.
        print (slotCall ("onModulatorUpdate", {{"address", (int) address},
                                               {"linkedModuleType", linkedModuleType},
                                               {"stateType", stateType},
                                               {"progression", hex (progression.toMemoryBlock())},
                                               {"stateData", hex (stateData)}}));
    };

    link.onMidi = [] (juce::MidiBuffer& buffer)
    {
        juce::Array<juce::var> events;
        for (const auto metadata : buffer)
            events.add (juce::Array<juce::var>{metadata.samplePosition, hex (metadata.data, (size_t) metadata.numBytes)});
        print (slotCall ("onMidi", {{"events", events}}));
    };

    link.onReverse = [] (VantorMessage::ReverseMessage message)
    {
        juce::Array<juce::var> modes;
        for (auto mode : message.modes)
            modes.add (mode);
        print (slotCall ("onReverse", {{"modes", modes}}));
    };

    link.onScale = [] (juce::Array<int> pitches)
    {
        juce::Array<juce::var> first;
        for (int i = 0; i < juce::jmin (16, pitches.size()); ++i)
            first.add (pitches[i]);
        print (slotCall ("onScale", {{"count", pitches.size()}, {"first", first}}));
    };

    link.onSlideTime = [] (double seconds)
    {
        // The double's own bytes, so that the peer compares the exact value.
        const auto bits = juce::ByteOrder::swapIfBigEndian (seconds);
        print (slotCall ("onSlideTime", {{"seconds", hex (&bits, sizeof (bits))}}));
    };

    link.onStateRequest = [] (CommunicationManager::StateReply reply)
    {
        print (slotCall ("onStateRequest", {}));
        answerStateRequest (reply);
    };

    link.onPlayback = [] (VantorMessage::PlaybackMessage::PlaybackStatus status)
    {
        print (slotCall ("onPlayback", {{"status", (int) status}}));
    };

    link.onPlaybackSync = [] (VantorMessage::PlaybackSyncMessage::PlaybackSyncType syncType)
    {
        print (slotCall ("onPlaybackSync", {{"syncType", (int) syncType}}));
    };

    link.onParameterRequest = [&link]
    {
        print (slotCall ("onParameterRequest", {}));
        VantorMessage reply;
        reply.kind = VantorMessage::parameterReply;
        reply.parameterXml = parameterReplyText();
        link.ipcManager.sendMessageExternal (reply.toMemoryBlock());
    };

    link.onPreset = [] (juce::String name, juce::String xml)
    {
        print (slotCall ("onPreset", {{"name", name}, {"xml", xml}}));
    };

    link.onStateReply = [] (VantorMessage::StateMessage state)
    {
        print (slotCall ("onStateReply", {{"moduleType", state.moduleType},
                                          {"moduleState", hex (state.moduleState)},
                                          {"modulator4Type", state.modulator4Type},
                                          {"looperCount", state.looperCount}}));
    };

    link.onParameterReply = [] (juce::String xml)
    {
        print (slotCall ("onParameterReply", {{"xml", xml}}));
    };
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: link_fixture <link id> [--role-later]" << std::endl;
        return 2;
    }

    const auto linkId = juce::String (argv[1]).getIntValue();
    const auto roleLater = argc > 2 && juce::String (argv[2]) == "--role-later";

    {
        CommunicationManager link;

        // Slots first, then the role, then the pipe: no message can meet a half-filled slot.
        fillSlots (link);

        if (!roleLater)
            link.role = CommunicationManager::quillmoss;

        link.ipcManager.registerAsQuillmoss (
            linkId,
            []
            { print (event ("connect")); },
            []
            { print (event ("disconnect")); });
        print (event ("ready"));

        std::string line;

        while (std::getline (std::cin, line))
        {
            const auto command = juce::StringArray::fromTokens (juce::String (line), false);

            if (command[0] == "quit")
                break;

            if (command[0] == "setLinkId")
                link.ipcManager.setLinkId (command[1].getIntValue());
            else if (command[0] == "role")
                link.role = (CommunicationManager::Role) command[1].getIntValue();
            else if (command[0] == "replySize")
                parameterReplySize = command[1].getIntValue();
            else if (command[0] == "linked")
                print (slotCall ("linked", {{"value", link.isLinked()}}));

            print (slotCall ("done", {{"command", command[0]}}));
        }

        link.stopLink();
        print (event ("stopped"));
    }

    return 0;
}
