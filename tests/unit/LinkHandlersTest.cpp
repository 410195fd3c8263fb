/*
 * Exercises the processor's side of the link to the hub in two ways. Most tests call the installed
 * handlers directly on the test thread and then look at the sequencer, the modulators or the
 * parameters; the others open the processor's pipe, send messages through it and compare the
 * replies byte by byte. The last tests run link traffic against audio blocks or destruction on
 * separate threads, where the shared link lock and the absence of allocations in the audio block
 * matter. Preparing the processor has to come first, since that installs the handlers and starts
 * the registration that names the pipe.
 */
#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "support/AllocationCounter.h"
#include "support/HubPipe.h"
#include "support/ProcessorFixture.h"
#include "support/SequencerBlocks.h"
#include "support/WaitUntil.h"

#include <thread>

namespace
{
using Sequencer = PitchSequencerManager;
using Bytes = std::vector<std::uint8_t>;

ModulatorProgression progressionWith (int style)
{
    ModulatorProgression progression;
    progression.style = style;
    return progression;
}

// Each byte differs from its neighbours, so a block that was shifted, cut short or swapped for
// another does not compare equal.
juce::MemoryBlock bytesCounting (size_t size, int first)
{
    juce::MemoryBlock block (size);
    for (size_t i = 0; i < size; ++i)
        block[i] = (char) (first + (int) i);
    return block;
}

class LinkHandlersTest : public ProcessorTest
{
protected:
    // The first prepareToPlay installs the handlers, sets the role and registers.
    void SetUp() override { processor.prepareToPlay (48000.0, 512); }

    CommunicationManager& link() { return processor.communicationManager; }
    VantorManager& vantor() { return processor.vantorManager; }
    Sequencer& sequencer() { return vantor().pitchSequencerManager; }
    // Dereferences without a check, so a module must have been installed before this is called.
    MidiModule& firstModule() { return *sequencer().getFirstModule(); }

    // Calls the handler as the link would, but on the calling thread, so its effects can be read
    // as soon as it returns. The address is a plain int so that tests can also pass values the
    // enum does not have.
    void updateModule (int address, int linkedType, int stateType, ModulatorProgression progression, const juce::MemoryBlock& data)
    {
        link().onModulatorUpdate ((ModulatorAddress) address, linkedType, stateType, progression, data);
    }

    /** The hub's end of the processor's pipe, once the registration has made it. */
    HubPipe& openHub()
    {
        // Registration finishes in the background, and the pipe name stays empty until then.
        // EXPECT is used because ASSERT can only return from a void function.
        EXPECT_TRUE (waitUntil ([this]
                                { return link().ipcManager.getPipeName().isNotEmpty(); }));
        EXPECT_TRUE (hub.open (link().ipcManager.getPipeName()));
        return hub;
    }

    // As a member of the derived fixture it is destroyed before the base fixture's members, so the
    // hub's end closes first.
    HubPipe hub;
};
} // namespace

TEST_F (LinkHandlersTest, TheTenHandlersAreInstalledAndTheHubOnlySlotsStayEmpty)
{
    auto& l = link();
    EXPECT_TRUE (l.onModulatorUpdate && l.onMidi && l.onReverse && l.onScale && l.onSlideTime);
    EXPECT_TRUE (l.onStateRequest && l.onPlayback && l.onPlaybackSync && l.onParameterRequest && l.onPreset);
    // These slots take no part on this side: the processor answers requests and does not receive
    // the replies.
    EXPECT_FALSE (l.spareHandler1 || l.spareHandler2 || l.onStateReply || l.onParameterReply);
    EXPECT_EQ (l.role, CommunicationManager::quillmoss);

    // The pipe carries the processor's own id, the one the hub gets back in every answer.
    openHub();
    EXPECT_TRUE (l.ipcManager.getPipeName().startsWith ("torvenlakeaudio_quillmoss_" + juce::String (processor.vantorId.load()) + "_2_"));
}

TEST_F (LinkHandlersTest, ModuleUpdatesInstallReconfigureAndReplaceTheFirstModule)
{
    // Cleared so that the later check proves the update itself raised it.
    vantor().sequencerChanged = false;
    const auto firstSettings = stepSequencerSettings ({0, 3, 5, 7}, 4);
    updateModule (MODULE_CHAIN, 0, Sequencer::STEP_SEQUENCER, progressionWith (MIDI_TRIGGERED), firstSettings);

    ASSERT_EQ (sequencer().modules.size(), 1);
    // The id and the address are kept to tell the two later cases apart: an update in place keeps
    // both, a replacement keeps only the id.
    const auto moduleId = sequencer().modules[0]->moduleId;
    auto* installed = &firstModule();
    EXPECT_NE (dynamic_cast<StepSequencerMidiModule*> (installed), nullptr);
    EXPECT_TRUE (vantor().sequencerChanged);
    EXPECT_EQ (firstModule().progression.style, MIDI_TRIGGERED);
    // The gate type follows from the progression style: notes last until their note off when MIDI
    // triggers the steps, and get a relative length under REGULAR, as the next update shows.
    EXPECT_EQ (firstModule().gateLengthType, MidiModule::UNTIL_NOTE_OFF);
    // The report gives back the very bytes that were received, so the hub can compare or resend
    // them.
    EXPECT_EQ (vantor().getStateReport().moduleState, firstSettings);
    ASSERT_EQ (sequencer().modulesTree.getNumChildren(), 1);
    EXPECT_EQ ((int) sequencer().modulesTree.getChild (0)[Sequencer::moduleIdProperty], moduleId);

    // The same type again only reconfigures the module in place.
    const auto secondSettings = stepSequencerSettings ({12, -12}, 2);
    updateModule (MODULE_CHAIN, 0, Sequencer::STEP_SEQUENCER, progressionWith (REGULAR), secondSettings);
    EXPECT_EQ (&firstModule(), installed);
    EXPECT_EQ (vantor().getStateReport().moduleState, secondSettings);
    EXPECT_EQ (firstModule().gateLengthType, MidiModule::RELATIVE_LENGTH);

    // Another type replaces it under the same id.
    updateModule (MODULE_CHAIN, 0, Sequencer::RANDOMIZER, progressionWith (REGULAR), {});
    ASSERT_EQ (sequencer().modules.size(), 1);
    EXPECT_NE (dynamic_cast<RandomizerMidiModule*> (&firstModule()), nullptr);
    EXPECT_EQ (sequencer().modules[0]->moduleId, moduleId);
    // The stored property is an array whose first element is the module type, so the saved tree
    // must follow the replacement too.
    const auto* data = sequencer().modulesTree.getChild (0)[Sequencer::moduleDataProperty].getArray();
    ASSERT_NE (data, nullptr);
    EXPECT_EQ ((int) data->getFirst(), Sequencer::RANDOMIZER);

    // Types and addresses out of range change nothing.
    const auto before = vantor().getStateReport();
    // The flag is lowered again because a refused update must not announce a change, besides
    // leaving types and blocks alone.
    vantor().sequencerChanged = false;
    updateModule (MODULE_CHAIN, 0, 0, progressionWith (REGULAR), {});
    updateModule (MODULE_CHAIN, 0, 14, progressionWith (REGULAR), {});
    updateModule (5, 0, Sequencer::STEP_SEQUENCER, progressionWith (REGULAR), {});
    // 24 bytes is a size that kind 7 accepts, but kind 8 is refused.
    updateModule (MODULATOR_2, 0, 8, progressionWith (REGULAR), bytesCounting (24, 0));
    const auto after = vantor().getStateReport();
    EXPECT_EQ (after.moduleType, before.moduleType);
    EXPECT_EQ (after.moduleState, before.moduleState);
    EXPECT_EQ (after.modulatorKinds, before.modulatorKinds);
    EXPECT_FALSE (vantor().sequencerChanged);
}

TEST_F (LinkHandlersTest, ModulatorUpdatesTakeOnlyBlocksOfTheirKindsSize)
{
    // Kind 4 takes exactly 152 bytes. The third modulator sits at index 2 in the arrays.
    updateModule (MODULATOR_3, 11, 4, progressionWith (REGULAR), bytesCounting (152, 1));
    EXPECT_EQ (vantor().getStateReport().modulatorKinds[2], 4);
    EXPECT_EQ (vantor().getStateReport().modulatorStates[2], bytesCounting (152, 1));
    EXPECT_EQ (vantor().modulatorLinkedModuleTypes[2], 11);

    // One byte too few: the old block stays whole, yet the linked module type is still taken over,
    // from 11 to 9.
    updateModule (MODULATOR_3, 9, 4, progressionWith (REGULAR), bytesCounting (151, 7));
    EXPECT_EQ (vantor().getStateReport().modulatorStates[2], bytesCounting (152, 1));
    EXPECT_EQ (vantor().modulatorLinkedModuleTypes[2], 9);
}

TEST_F (LinkHandlersTest, MidiIsQueuedAtItsOwnSamplePosition)
{
    juce::MidiBuffer received;
    // Added in reverse order on purpose. A MidiBuffer sorts by sample position, so the controller
    // at 0 has to come out before the note at 64, and neither may be moved to the start of the
    // block.
    received.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 64);
    received.addEvent (juce::MidiMessage::controllerEvent (2, 7, 127), 0);
    link().onMidi (received);

    const auto& queued = sequencer().incomingMidi;
    ASSERT_EQ (queued.getNumEvents(), 2);
    EXPECT_EQ (queued.getTimeStamp (0), 0.0);
    EXPECT_TRUE (queued.getMessage (0).isController());
    EXPECT_EQ (queued.getTimeStamp (1), 64.0);
    EXPECT_TRUE (queued.getMessage (1).isNoteOn());
}

TEST_F (LinkHandlersTest, ReverseModesScaleSlideTimeAndSyncReachTheSequencer)
{
    VantorMessage::ReverseMessage reverse;
    // The first message gives each lane a known mode, so that a refused value in the second can be
    // told from a reset.
    reverse.modes = {1, 2, 0, 0, 2, 1, 0};
    link().onReverse (reverse);
    // Only 0, 1 and 2 are modes. Lane 1 is sent 5 and keeps its 2, lanes 2 and 6 are sent -1 and 3
    // and keep their 0, and the remaining lanes take the new values.
    reverse.modes = {0, 5, -1, 2, 2, 2, 3};
    link().onReverse (reverse);

    std::vector<int> modes;
    for (auto& mode : vantor().looperReverseModes)
        modes.push_back (mode);
    EXPECT_EQ (modes, (std::vector<int>{0, 2, 0, 2, 2, 2, 0}));

    // Pitches outside 0..11 are dropped and the rest sorted, with duplicates kept: 12 and -1 go,
    // which leaves 3, 3, 11.
    link().onScale ({11, 3, 3, 12, -1});
    EXPECT_EQ (sequencer().playbackInfo.quantizedPitches, juce::Array<int> ({3, 3, 11}));
    EXPECT_EQ ((int) sequencer().stateTree[Sequencer::scaleOptionProperty], 1);
    // An empty scale becomes the single pitch 0, so the list of quantized pitches is not left
    // empty.
    link().onScale ({});
    EXPECT_EQ (sequencer().playbackInfo.quantizedPitches, juce::Array<int> ({0}));

    vantor().slideTimeChanged = false;
    link().onSlideTime (0.25);
    EXPECT_EQ (vantor().slideTime, 0.25);
    EXPECT_TRUE (vantor().slideTimeChanged);

    // A value that is not finite must leave both the time and its flag untouched; 0.25 is still
    // there from the call above.
    for (auto unusable : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        vantor().slideTimeChanged = false;
        link().onSlideTime (unusable);
        EXPECT_EQ (vantor().slideTime, 0.25);
        EXPECT_FALSE (vantor().slideTimeChanged);
    }

    using Sync = VantorMessage::PlaybackSyncMessage;
    for (auto syncType : {Sync::none, Sync::playStop, Sync::playPause})
    {
        // The setting is held twice, in the live field and in the state tree, and both have to
        // agree after each change.
        link().onPlaybackSync (syncType);
        EXPECT_EQ (sequencer().playbackSyncing, syncType);
        EXPECT_EQ ((int) sequencer().stateTree[Sequencer::playbackSyncingProperty], syncType);
    }

    // 7 is no sync type, so the last valid one stays.
    link().onPlaybackSync ((Sync::PlaybackSyncType) 7);
    EXPECT_EQ (sequencer().playbackSyncing, Sync::playPause);
}

TEST_F (LinkHandlersTest, PlaybackPlaysPausesAndStopsTheSequence)
{
    using Playback = VantorMessage::PlaybackMessage;
    updateModule (MODULE_CHAIN, 0, Sequencer::STEP_SEQUENCER, progressionWith (REGULAR), stepSequencerSettings ({0, 7}, 2));

    link().onPlayback (Playback::play);
    EXPECT_TRUE (sequencer().sequenceRunning);
    EXPECT_EQ (firstModule().playState, MidiModule::PLAYING);

    // Pausing stops the sequence at once, but the module is only asked to pause: no audio block
    // runs in this test that could carry it out.
    link().onPlayback (Playback::pause);
    EXPECT_FALSE (sequencer().sequenceRunning);
    EXPECT_EQ (firstModule().playState, MidiModule::PAUSE_REQUESTED);

    link().onPlayback (Playback::play);
    // Queued while playing, so that stopping has something to clear. A note left in the queue
    // would otherwise be waiting for the next start.
    vantor().queueIncomingMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10.0);
    link().onPlayback (Playback::stop);
    EXPECT_FALSE (sequencer().sequenceRunning);
    EXPECT_EQ (sequencer().incomingMidi.getNumEvents(), 0);

    // 3 lies past the three known statuses and must not set the sequence running.
    link().onPlayback ((Playback::PlaybackStatus) 3);
    EXPECT_FALSE (sequencer().sequenceRunning);
}

TEST_F (LinkHandlersTest, StateRequestReportsTheModuleTheModulatorsAndTheLooperCount)
{
    // Written out byte by byte: the kind, then type and block of the module and each modulator,
    // then the looper count.
    const auto stateReply = [] (int moduleType, const juce::MemoryBlock& moduleState,
                                std::array<std::pair<int, juce::MemoryBlock>, 4> modulators, int looperCount)
    {
        WireBytes payload;
        // Each block is preceded by its size, so an empty one still takes up its type and a size
        // of 0, and the fields after it keep their order.
        payload.int32 (2).int32 (moduleType).int32 ((std::int64_t) moduleState.getSize());
        for (auto byte : toVector (moduleState))
            payload.byte (byte);
        for (auto& [kind, state] : modulators)
        {
            payload.int32 (kind).int32 ((std::int64_t) state.getSize());
            for (auto byte : toVector (state))
                payload.byte (byte);
        }
        payload.int32 (looperCount);

        WireBytes body;
        // The payload is wrapped in five integers, the last of which is its length in bytes.
        return body.int32 (HubPipe::vantorPayload).int32 (0).int32 (0).int32 (0).int32 ((std::int64_t) payload.size()).raw (payload).bytes;
    };

    auto& pipe = openHub();
    // The count is cut to a whole number, not rounded: 3.7 is reported as 3.
    setValue (processor.looperNumId, 3.7f);
    pipe.sendApplication (WireBytes().int32 (VantorMessage::stateRequest));
    // With nothing installed, the module and all four modulators are reported as type 0 with an
    // empty block.
    EXPECT_EQ (pipe.roundTrip(), std::vector<Bytes> ({stateReply (0, {}, {}, 3)}));

    const auto settings = stepSequencerSettings ({2, 4}, 2);
    updateModule (MODULE_CHAIN, 0, Sequencer::STEP_SEQUENCER, progressionWith (REGULAR), settings);
    updateModule (MODULATOR_1, 1, 7, progressionWith (REGULAR), bytesCounting (24, 3));
    updateModule (MODULATOR_4, 1, 2, progressionWith (REGULAR), bytesCounting (32, 9));
    setValue (processor.looperNumId, 7.0f);
    pipe.sendApplication (WireBytes().int32 (VantorMessage::stateRequest));
    // The modulators are told apart by position alone, so the unused second and third must still
    // be written between the first and the fourth.
    EXPECT_EQ (pipe.roundTrip(), std::vector<Bytes> ({stateReply (Sequencer::STEP_SEQUENCER, settings, {{{7, bytesCounting (24, 3)}, {}, {}, {2, bytesCounting (32, 9)}}}, 7)}));
}

TEST_F (LinkHandlersTest, ParameterRequestIsAnsweredWithTheParametersAsXmlText)
{
    auto& pipe = openHub();
    setValue (processor.dryVolumeId, 42.0f);
    pipe.sendApplication (WireBytes().int32 (VantorMessage::parameterRequest));
    const auto replies = pipe.roundTrip();
    ASSERT_EQ (replies.size(), 1u);

    const auto& reply = replies[0];
    // 20 bytes of header, 4 for the kind of message and 1 for the closing zero make 25, so
    // anything longer carries some text.
    ASSERT_GT (reply.size(), 25u);
    EXPECT_EQ (Bytes (reply.begin(), reply.begin() + 20), WireBytes().int32 (HubPipe::vantorPayload).int32 (0).int32 (0).int32 (0).int32 ((std::int64_t) reply.size() - 20).bytes);
    EXPECT_EQ (Bytes (reply.begin() + 20, reply.begin() + 24), WireBytes().int32 (VantorMessage::parameterReply).bytes);
    EXPECT_EQ (reply.back(), 0);

    // Starts after the 24 leading bytes and leaves out the closing zero, hence the size minus 25.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (reply.data() + 24), (int) reply.size() - 25);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // With the CR LF pairs taken away, a remaining newline would be one that stood alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_EQ (text, processor.getParameterXml().toString());

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TLAQuillmoss");
    EXPECT_EQ (xml->getNumChildElements(), 35);
    // The id belongs to this running instance and is not part of the parameters sent to the hub.
    EXPECT_FALSE (xml->hasAttribute ("vantorId"));

    auto* dryVolume = xml->getChildByAttribute ("id", processor.dryVolumeId);
    ASSERT_NE (dryVolume, nullptr);
    EXPECT_EQ (dryVolume->getDoubleAttribute ("value"), 42.0);
}

TEST_F (LinkHandlersTest, PresetFromTheLinkReplacesTheParametersAndNamesThePreset)
{
    auto xml = processor.getParameterXml();
    xml.getChildByAttribute ("id", processor.dryVolumeId)->setAttribute ("value", 40.0);

    link().onPreset ("From the companion", xml.toString());
    EXPECT_EQ (valueOf (processor.dryVolumeId), 40.0f);
    EXPECT_EQ (processor.presets.getCurrentPresetName(), juce::String ("From the companion"));

    // Empty text, a foreign root tag and a tag cut off in the middle. Each must be refused before
    // the name is taken over, or the display would name a preset whose values were not loaded.
    for (auto* unusable : {"", "<Other/>", "<TLAQuillmoss"})
    {
        link().onPreset ("Ignored", unusable);
        EXPECT_EQ (valueOf (processor.dryVolumeId), 40.0f);
        EXPECT_EQ (processor.presets.getCurrentPresetName(), juce::String ("From the companion"));
    }
}

TEST_F (LinkHandlersTest, PresetNameReadsWholeWhileTheLinkLoadsPresets)
{
    const juce::StringArray names{"A preset name long enough to live on the heap", "Another name, just as long as the first one"};
    const auto text = processor.getParameterXml().toString();
    std::atomic<bool> done{false};

    std::thread linkThread ([&]
                            {
        for (int i = 0; i < 300; ++i)
            link().onPreset (names[i % 2], text);
        done = true; });

    auto reads = 0;
    while (!done)
    {
        // The name is optional, and until the first preset has arrived it may be missing, which
        // counts here as empty.
        const auto name = processor.presets.getCurrentPresetName().value_or (juce::String());
        // Any other text would be a mixture of both names, or one read while the link thread was
        // replacing it.
        EXPECT_TRUE (name.isEmpty() || names.contains (name)) << name;
        ++reads;
    }

    linkThread.join();
    // Without a single read during the loading, the loop would have checked nothing.
    EXPECT_GT (reads, 0);
}

TEST_F (LinkHandlersTest, GreetingAndGoodbyeRaiseThePendingFlags)
{
    auto& pipe = openHub();
    pipe.send (HubPipe::hello);
    // The round trip comes before the flags are read, so that the processor has dealt with the
    // message by then.
    pipe.roundTrip();
    EXPECT_TRUE (processor.linkConnectedPending);
    EXPECT_FALSE (processor.linkDisconnectedPending);
    EXPECT_TRUE (link().isLinked());

    pipe.send (HubPipe::goodbye);
    pipe.roundTrip();
    EXPECT_TRUE (processor.linkDisconnectedPending);
    EXPECT_FALSE (link().isLinked());
}

// Stands outside the fixture because it must destroy the processor itself, in the middle of the
// traffic. The temporary home is declared first and therefore outlives everything else.
TEST (LinkHandlersTeardown, DestroyingTheProcessorUnderAFloodOfMessages)
{
    TemporaryHome home;
    auto processor = std::make_unique<QuillMossAudioProcessor>();
    auto& link = processor->communicationManager;
    processor->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitUntil ([&]
                            { return link.ipcManager.getPipeName().isNotEmpty(); }));

    HubPipe pipe;
    ASSERT_TRUE (pipe.open (link.ipcManager.getPipeName()));
    pipe.send (HubPipe::hello);
    pipe.roundTrip();

    // Messages that reach the sequencer, the parameters and the reply path, as raw frames:
    // once the processor is gone the pipe is too, and writes simply fail.
    const auto frame = [] (const WireBytes& payload)
    {
        WireBytes body, whole;
        body.int32 (HubPipe::vantorPayload).int32 (0).int32 (HubPipe::hubMode).int32 (0).int32 ((std::int64_t) payload.size()).raw (payload);
        return whole.int32 (0xf2b49e2c).int32 ((std::int64_t) body.size()).raw (body);
    };

    WireBytes moduleUpdate;
    // Written in the order of the handler's arguments: address, linked type and module type, then
    // the progression with one integer for each of the seven lanes.
    moduleUpdate.int32 (VantorMessage::modulatorUpdate).int32 (MODULE_CHAIN).int32 (0).int32 (Sequencer::RANDOMIZER);
    moduleUpdate.int32 (REGULAR).boolean (true).int32 (9).float64 (0.5);
    for (int lane = 0; lane < 7; ++lane)
        moduleUpdate.int32 (0);
    moduleUpdate.boolean (true).boolean (true).int32 (0);

    const auto preset = processor->getParameterXml().toString().toStdString();
    const WireBytes frames[] = {frame (moduleUpdate),
                                frame (WireBytes().int32 (VantorMessage::preset).text ("flood").text (preset.c_str())),
                                frame (WireBytes().int32 (VantorMessage::stateRequest)),
                                frame (WireBytes().int32 (VantorMessage::parameterRequest))};

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread flood ([&]
                       {
        // Cycles through the four frames and counts a round only when the last of them was
        // written, so a round stands for one message of each kind.
        for (int i = 0; ! stop; ++i)
            if (pipe.writeRaw (frames[i % 4]) && i % 4 == 3)
                ++rounds; });

    // More than 20 full rounds go through first, so the processor is destroyed while messages are
    // really arriving and not before the flood has begun.
    ASSERT_TRUE (waitUntil ([&]
                            { return rounds > 20; }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    // The flood is still running here. Destruction has to end the link's threads within three
    // seconds instead of waiting for the messages to dry up.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 3000.0);

    stop = true;
    // The thread uses the pipe and the frames by reference, so it must be joined before they go
    // out of scope.
    flood.join();
}

TEST_F (LinkHandlersTest, AudioBlocksHoldTheLinkLockLinkedOrNot)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    const auto blockWaitsForTheLock = [&]
    {
        buffer.clear();
        std::atomic<bool> blockDone{false};
        std::thread audio;

        {
            // Held as a module update holds it: the block must wait for it to end.
            const juce::ScopedLock held (vantor().linkLock);
            // It has to be another thread: a JUCE critical section can be entered again by the
            // thread that holds it, so a block run here would not wait at all.
            audio = std::thread ([&]
                                 { processor.processBlock (buffer, midi); blockDone = true; });
            // Long enough for one block of 512 samples to finish if it did not take the lock.
            juce::Thread::sleep (50);
            EXPECT_FALSE (blockDone);
        }

        // Joined only after the inner scope has released the lock; inside it, both threads would
        // wait for each other.
        audio.join();
        EXPECT_TRUE (blockDone);
    };

    // The lock must be taken in both states, so the same check runs before and after the greeting.
    ASSERT_FALSE (link().isLinked());
    blockWaitsForTheLock();

    auto& pipe = openHub();
    pipe.send (HubPipe::hello);
    pipe.roundTrip();
    ASSERT_TRUE (link().isLinked());
    blockWaitsForTheLock();
}

// Under the thread sanitizer, where allocations are not counted, this still shows the link
// thread and the audio thread sharing the sequencer without a race.
TEST_F (LinkHandlersTest, AudioBlocksAllocateNothingWhileTheLinkChangesTheSequencer)
{
    auto& pipe = openHub();
    pipe.send (HubPipe::hello);
    pipe.roundTrip();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto runBlocks = [&] (int count)
    {
        auto allocations = 0;

        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.25f * std::sin ((float) (b * 512 + i) * 0.05f));

            // Created after the buffer is filled, and anew for each block, so only processBlock
            // falls within the count. Releases count as well as allocations, since a module
            // replaced by the link must not be freed on the audio thread.
            ScopedAllocationCounter counter;
            processor.processBlock (buffer, midi);
            allocations += counter.getCount() + counter.getFreeCount();
        }

        return allocations;
    };

    // Warms up before the link thread starts; what these eight blocks allocate is ignored.
    runBlocks (8);

    std::atomic<bool> stop{false};
    std::thread linkThread ([&]
                            {
        // Types and styles are paired by index. Neighbouring types differ, also from the last back
        // to the first, so every pass replaces the module instead of reconfiguring it.
        const int types[] = {Sequencer::STEP_SEQUENCER, Sequencer::RANDOMIZER, Sequencer::PITCH_SHIFTER, Sequencer::BROWNIAN};
        const int styles[] = {REGULAR, MIDI_TRIGGERED, STATIC, REGULAR};
        auto xml = processor.getParameterXml();

        for (int i = 0; ! stop; ++i)
        {
            updateModule (MODULE_CHAIN, 0, types[i % 4], progressionWith (styles[i % 4]), {});

            juce::MidiBuffer events;
            // Positions reach 699, so some events lie beyond the 512 samples of a block.
            events.addEvent (juce::MidiMessage::noteOn (1, 60 + i % 12, (juce::uint8) 100), i % 700);
            link().onMidi (events);
            link().onScale ({0, 3, 7, i % 12});
            link().onSlideTime ((i % 5) * 0.01);
            link().onPlayback ((VantorMessage::PlaybackMessage::PlaybackStatus) (i % 3));

            if (i % 16 == 0)
            {
                // Every sixteenth pass loads a preset, with the volume going 80, 90, 80 and so on,
                // so that each load really changes a parameter.
                xml.getChildByAttribute ("id", processor.dryVolumeId)->setAttribute ("value", i % 32 == 0 ? 80.0 : 90.0);
                link().onPreset ("alternating", xml.toString());
            }
        } });

    // The thread is stopped only after all 400 blocks have run, so the link stays busy for the
    // whole measurement.
    const auto allocations = runBlocks (400);
    stop = true;
    linkThread.join();

    if (ScopedAllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
    }
}
