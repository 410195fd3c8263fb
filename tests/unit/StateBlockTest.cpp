#include "support/EngineFixture.h"

#include <optional>

// The host state block: its byte layout, the reader's rules, and damaged blocks.

namespace
{
const juce::String minimalXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TLAQuillmoss/>\r\n";

juce::String xmlWithSettings (const juce::String& attributes)
{
    return "<TLAQuillmoss " + attributes + "/>";
}

float rampValue (int channel, int index) { return (float) ((index % 1000) - 500) / 1000.0f + (float) channel * 0.25f; }
} // namespace

class StateBlock : public EngineTest
{
protected:
    void SetUp() override
    {
        prepare (48000.0);
        processSilence (blockSize);
        waitForWorker();
    }

    int layerCount() { return processor->layers.size(); }

    /** Restores one stereo layer so that the processor has something to lose. */
    void giveOneLayer()
    {
        restoreState (StateBlockWriter().xmlText (minimalXml).header (2, 1, 0).record (2, 1000, rampValue).block);
        ASSERT_EQ (layerCount(), 1);
    }
};

TEST_F (StateBlock, NothingRecordedWritesExactly4012BytesWithZerosAfterTheText)
{
    const auto block = saveState();
    const StateBlockReader reader (block);

    EXPECT_EQ (block.getSize(), 4012u);
    ASSERT_NE (reader.xml, nullptr);
    EXPECT_TRUE (reader.xml->hasTagName ("TLAQuillmoss"));
    EXPECT_TRUE (reader.xmlText.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE (reader.onlyZerosAfterXml);
    EXPECT_EQ (reader.content, 0);
    EXPECT_EQ (reader.layerCount, 0);
    EXPECT_EQ (reader.selectedLayer, 0);

    for (const auto* key : {"maximumBufferCount", "startRecordingOnTransportStart", "playPauseOnTransport", "instantPlayback", "vantorId"})
        EXPECT_TRUE (reader.xml->hasAttribute (key)) << key;

    int parameters = 0;

    for (auto* child : reader.xml->getChildWithTagNameIterator ("PARAM"))
        parameters += child->hasAttribute ("id") ? 1 : 0;

    EXPECT_EQ (parameters, 39);
    EXPECT_EQ (saveState(), block) << "saving twice gives the same bytes";
}

TEST_F (StateBlock, TwoStereoLayersOfTenSecondsHaveTheirRecordsAtFixedOffsets)
{
    const int length = 480000;
    const auto original = StateBlockWriter()
                              .xmlText (minimalXml)
                              .header (2, 2, 1)
                              .record (2, length, rampValue)
                              .record (2, length, [] (int c, int i)
                                       { return -rampValue (c, i); })
                              .block;

    restoreState (original);
    ASSERT_EQ (layerCount(), 2);

    const auto saved = saveState();
    const StateBlockReader reader (saved);
    const size_t recordBytes = 8 + 2 * (size_t) length * 4;

    EXPECT_EQ (saved.getSize(), 4012 + 2 * (12 + 2 * (size_t) length * 4));
    EXPECT_EQ (reader.content, 2);
    EXPECT_EQ (reader.layerCount, 2);
    EXPECT_EQ (reader.selectedLayer, 1);
    ASSERT_EQ (reader.records.size(), 2u);
    EXPECT_EQ (reader.records[0].offset, 4012u);
    EXPECT_EQ (reader.records[1].offset, 4012u + recordBytes);

    for (size_t r = 0; r < 2; ++r)
    {
        EXPECT_EQ (reader.records[r].numChannels, 2);
        EXPECT_EQ (reader.records[r].numSamples, length);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; i += 4999)
                ASSERT_EQ (reader.records[r].samples[(size_t) c][(size_t) i], (r == 0 ? 1.0f : -1.0f) * rampValue (c, i));
    }

    // What lies past the last record is reserve, and zero.
    const auto* bytes = static_cast<const char*> (saved.getData());

    for (size_t i = 4012 + 2 * recordBytes; i < saved.getSize(); ++i)
        ASSERT_EQ (bytes[i], 0) << i;

    // Reading the saved block back and saving again gives the same bytes.
    recreateProcessor();
    prepare (48000.0);
    restoreState (saved);
    EXPECT_EQ (saveState(), saved);
}

TEST_F (StateBlock, SettingsAttributesAreReadByTheirRules)
{
    struct Case
    {
        const char* text;
        bool expected;
    };

    const Case flags[] = {{"1", true}, {"0", false}, {"2", false}, {"true", false}, {" 1", true}, {nullptr, true}};

    for (const auto* key : {"startRecordingOnTransportStart", "playPauseOnTransport", "instantPlayback"})
    {
        for (const auto& flag : flags)
        {
            const auto attributes = flag.text == nullptr ? juce::String() : juce::String (key) + "=\"" + flag.text + "\"";
            restoreState (StateBlockWriter().xmlText (xmlWithSettings (attributes)).block);

            const auto value = juce::String (key) == "instantPlayback"        ? processor->instantPlayback.load()
                               : juce::String (key) == "playPauseOnTransport" ? processor->playPauseOnTransport.load()
                                                                              : processor->startRecordingOnTransportStart.load();
            EXPECT_EQ (value, flag.expected) << key << "=" << (flag.text == nullptr ? "(missing)" : flag.text);
        }
    }

    const std::pair<const char*, int> counts[] = {{"maximumBufferCount=\"3\"", 3}, {"", 5}, {"maximumBufferCount=\"7 layers\"", 7}, {"maximumBufferCount=\"1000000\"", 10}, {"maximumBufferCount=\"-4\"", 1}};

    for (auto [attributes, expected] : counts)
    {
        restoreState (StateBlockWriter().xmlText (xmlWithSettings (attributes)).block);
        EXPECT_EQ (processor->maximumBufferCount.load(), expected) << attributes;
    }

    processor->vantorId = 4242;
    restoreState (StateBlockWriter().xmlText (xmlWithSettings ("vantorId=\"-1\"")).block);
    EXPECT_EQ (processor->vantorId.load(), 4242);
    restoreState (StateBlockWriter().xmlText (xmlWithSettings ("vantorId=\"123\"")).block);
    EXPECT_EQ (processor->vantorId.load(), 123);
}

TEST_F (StateBlock, ParametersComeBackAndMissingOnesTakeTheirDefaults)
{
    setValue ("drift", 70.0f);
    setValue ("spread", 12.0f);
    const auto saved = saveState();

    setValue ("drift", 10.0f);
    setValue ("spread", 90.0f);
    restoreState (saved);
    EXPECT_EQ (valueOf ("drift"), 70.0f);
    EXPECT_EQ (valueOf ("spread"), 12.0f);

    restoreState (StateBlockWriter().xmlText ("<TLAQuillmoss><PARAM id=\"spread\" value=\"33\"/></TLAQuillmoss>").block);
    EXPECT_EQ (valueOf ("spread"), 33.0f);
    EXPECT_EQ (valueOf ("drift"), 25.0f);

    // Another root leaves the parameters, and text that does not parse leaves everything.
    restoreState (StateBlockWriter().xmlText ("<OtherPlugin maximumBufferCount=\"2\"><PARAM id=\"spread\" value=\"44\"/></OtherPlugin>").block);
    EXPECT_EQ (valueOf ("spread"), 33.0f);
    EXPECT_EQ (processor->maximumBufferCount.load(), 2);

    restoreState (StateBlockWriter().xmlText ("<TLAQuillmoss maximumBufferCount=\"4\"><PARAM id=").block);
    EXPECT_EQ (valueOf ("spread"), 33.0f);
    EXPECT_EQ (processor->maximumBufferCount.load(), 2);
}

TEST_F (StateBlock, TheSelectedLayerIsKeptInsideTheRestoredLayers)
{
    struct Case
    {
        int layers, selected, expected;
    };

    // A selected layer below 0 leaves the layers alone (AHeaderOutOfRangeChangesNothing).
    const Case cases[] = {{2, 1, 1}, {2, 2, 1}, {3, 5, 2}, {1, 0, 0}, {4, 0, 0}};

    for (const auto& c : cases)
    {
        StateBlockWriter writer;
        writer.xmlText (minimalXml).header (2, c.layers, c.selected);

        for (int i = 0; i < c.layers; ++i)
            writer.record (2, 960, rampValue);

        restoreState (writer.block);
        EXPECT_EQ (layerCount(), c.layers) << c.selected;
        EXPECT_EQ (processor->selectedLayer.load(), c.expected) << c.layers << " layers, selected " << c.selected;
    }

    // An overdub then takes its source from a layer that exists.
    setChoice ("recordingMode", "File import");
    requestRecordToggle (0.2f);
    EXPECT_EQ (processor->take.status(), RecordingStatus::overdubbing);
}

TEST_F (StateBlock, AfterARestoreThePlaybackIsPausedAndFollowsThePlayTrigger)
{
    const auto playing = "<TLAQuillmoss><PARAM id=\"externalPlay\" value=\"1\"/></TLAQuillmoss>";
    restoreState (StateBlockWriter().xmlText (playing).header (2, 1, 0).record (2, 1000, rampValue).block);
    EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::paused);
    EXPECT_TRUE (processor->playPauseToggleRequested.load());
    EXPECT_EQ (processor->bufferContent.load(), BufferContent::recordedLayers);

    processor->playPauseToggleRequested = false;
    restoreState (StateBlockWriter().xmlText (playing).header (0, 0, 0).block);
    EXPECT_FALSE (processor->playPauseToggleRequested.load()) << "nothing to play";
    EXPECT_EQ (processor->bufferContent.load(), BufferContent::empty);
    EXPECT_EQ (layerCount(), 0);
}

TEST_F (StateBlock, ARestoreWhilePlayingPlaysAsTheStateSaysWhateverTheTriggerRead)
{
    // The restore writes the play trigger as the state holds it; while playback runs, that write
    // reads as a request to pause, which the restore's own pause then turned into one to start.
    // Playback follows the state, and whatever the trigger read before.
    const auto layers = [] (const char* play)
    {
        return StateBlockWriter().xmlText (juce::String ("<TLAQuillmoss><PARAM id=\"externalPlay\" value=\"") + play + "\"/></TLAQuillmoss>")
            .header (2, 1, 0)
            .record (2, 48000, rampValue)
            .block;
    };

    for (const auto* play : {"0", "1"})
    {
        SCOPED_TRACE (std::string ("the state's play trigger ") + play);
        restoreState (layers ("1"));
        processSilence (48000);
        waitForWorker();
        ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::playing);
        ASSERT_EQ (valueOf ("externalPlay"), 1.0f);

        restoreState (layers (play));
        processSilence (24000);
        waitForWorker();

        const auto plays = *play == '1';
        const auto status = processor->playbackStatus.load();
        EXPECT_EQ (status == PlaybackStatus::starting || status == PlaybackStatus::playing, plays) << "playback " << (int) status;
        EXPECT_EQ (valueOf ("externalPlay"), plays ? 1.0f : 0.0f);
    }
}

TEST_F (StateBlock, AStateSavedBeforeThePlayTriggerCaughtUpNamesWhatPlaybackDoes)
{
    // The play trigger follows playback through the worker, a moment late. A state saved in that
    // moment, playback just started or just paused, names what playback does, and a restore of it
    // plays or pauses as the session did.
    const auto layers = StateBlockWriter().xmlText ("<TLAQuillmoss><PARAM id=\"externalPlay\" value=\"0\"/></TLAQuillmoss>")
                            .header (2, 1, 0)
                            .record (2, 48000, rampValue)
                            .block;

    const auto active = [] (PlaybackStatus status)
    { return status == PlaybackStatus::starting || status == PlaybackStatus::playing; };

    for (const auto plays : {true, false})
    {
        SCOPED_TRACE (plays ? "just started" : "just paused");
        restoreState (layers);
        processSilence (blockSize);
        waitForWorker();

        if (!plays)
        {
            processor->playPauseToggleRequested = true;
            processSilence (24000);
            waitForWorker();
            ASSERT_TRUE (active (processor->playbackStatus.load()));
        }

        juce::MemoryBlock saved;

        {
            const HeldWorker worker (*processor);
            processor->playPauseToggleRequested = true;
            processSilence (blockSize);
            ASSERT_EQ (active (processor->playbackStatus.load()), plays);
            ASSERT_EQ (valueOf ("externalPlay"), plays ? 0.0f : 1.0f) << "the trigger had caught up";
            saved = saveState();
        }

        waitForWorker();
        restoreState (saved);
        processSilence (24000);
        waitForWorker();
        EXPECT_EQ (active (processor->playbackStatus.load()), plays) << "the session came back as the trigger read, not as it played";
    }
}

TEST_F (StateBlock, WhatThePlayerAsksRightAfterARestoreWhoseTriggersReadOnIsServed)
{
    // A state saved while a take ran, or while a clear was asked, has its triggers on; the first
    // block takes them back off and asks nothing of them. A press of the record or clear button
    // before that block is the player's, and is served.
    struct Case
    {
        const char* name;
        const char* trigger;
        std::function<void()> ask;
        std::function<bool()> served;
    };

    const Case cases[] = {
        {"the record button", "externalRecord", [this]
         { processor->take.requestToggle(); },
         [this]
         { return processor->take.running() || processor->take.startPending(); }},
        {"the clear button", "externalClear", [this]
         { processor->clearRequested = true; },
         [this]
         {
             const auto status = processor->playbackStatus.load();
             return status == PlaybackStatus::clearing || status == PlaybackStatus::cleared;
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setChoice ("recordingMode", "File import");
        const auto text = juce::String ("<TLAQuillmoss><PARAM id=\"externalPlay\" value=\"1\"/><PARAM id=\"") + c.trigger
                          + "\" value=\"1\"/></TLAQuillmoss>";
        restoreState (StateBlockWriter().xmlText (text).header (2, 1, 0).record (2, 48000, rampValue).block);
        processor->playPauseToggleRequested = false;
        c.ask();
        processSilence (blockSize);
        EXPECT_TRUE (c.served()) << "the press was taken for the restored trigger";
        waitForWorker();
        processSilence (48000);
    }
}

TEST_F (StateBlock, ARestoreEndsWhatWasAskedBeforeItWhateverTheTriggersRead)
{
    // The host's triggers follow the engine through the worker, a moment late. A restore writes
    // them as its state holds them, and whether that write changes them depends on how far the
    // worker got: what the restore leaves must not. A record request made before it is over with
    // it, and playback after a state whose text cannot be read goes on as it went.
    const auto state = StateBlockWriter().xmlText ("<TLAQuillmoss><PARAM id=\"externalPlay\" value=\"1\"/></TLAQuillmoss>")
                           .header (2, 1, 0)
                           .record (2, 48000, rampValue)
                           .block;
    auto unreadable = state;
    std::memset (unreadable.getData(), 0, 64);

    const auto playing = [this]
    {
        const auto status = processor->playbackStatus.load();
        return status == PlaybackStatus::starting || status == PlaybackStatus::playing;
    };

    for (const auto workerCaughtUp : {true, false})
    {
        SCOPED_TRACE (workerCaughtUp ? "the triggers caught up" : "the triggers not yet brought back");
        restoreState (state);
        processSilence (blockSize);
        waitForWorker();

        // A take begins, and the trigger reads it on.
        processor->take.requestToggle();
        processSilence (blockSize);
        waitForWorker();
        ASSERT_EQ (valueOf ("externalRecord"), 1.0f);

        {
            std::optional<HeldWorker> held;

            if (!workerCaughtUp)
                held.emplace (*processor);

            // The reverse button ends it; the trigger reads off once the worker has told it.
            processor->toggleReversePlayback();

            if (workerCaughtUp)
                waitForWorker();

            processor->take.requestToggle();
            restoreState (state);
            processSilence (blockSize);
            EXPECT_EQ (processor->take.phase(), Take::Phase::idle) << "a request made before the restore started a take";
        }

        waitForWorker();

        // The host's own write of the trigger, just before a restore whose text cannot be read,
        // reads back as what the engine does.
        setValue ("externalRecord", 1.0f);
        restoreState (unreadable);
        processSilence (blockSize);
        waitForWorker();
        EXPECT_EQ (processor->take.phase(), Take::Phase::idle);
        EXPECT_EQ (valueOf ("externalRecord"), 0.0f) << "the trigger reads a take that is not there";
        processSilence (48000);
        waitForWorker();
        processSilence (24000);
        ASSERT_TRUE (playing());

        {
            std::optional<HeldWorker> held;

            if (!workerCaughtUp)
            {
                // Paused and started again while the worker is held: the play trigger still reads
                // the pause.
                held.emplace (*processor);
                processor->playPauseToggleRequested = true;
                processSilence (48000);
                processor->playPauseToggleRequested = true;
                processSilence (24000);
                ASSERT_TRUE (playing());
            }

            restoreState (unreadable);
            processSilence (24000);
            EXPECT_TRUE (playing()) << "playback " << (int) processor->playbackStatus.load();

            // A state whose layer part is refused leaves the layers, and playback goes the way
            // the state names.
            restoreState (StateBlockWriter().xmlText ("<TLAQuillmoss><PARAM id=\"externalPlay\" value=\"0\"/></TLAQuillmoss>").header (2, 99, 0).block);
            processSilence (72000);
            EXPECT_EQ (layerCount(), 1);
            EXPECT_FALSE (playing()) << "playback " << (int) processor->playbackStatus.load();
        }

        waitForWorker();
    }
}

TEST_F (StateBlock, AStateNamesTheOrientationItsLayersAreIn)
{
    // A reversal asked may still wait for the worker when the host saves: from the audio thread,
    // which turns nothing, or while a save from elsewhere runs. The state names the orientation
    // its layers are in, so that a restore plays them as they were played.
    restoreState (StateBlockWriter().xmlText (minimalXml).header (2, 1, 0).record (2, 1000, rampValue).block);
    processSilence (blockSize);
    waitForWorker();

    juce::MemoryBlock saved;

    {
        const HeldWorker worker (*processor);
        setValue ("reversed", 1.0f);
        ASSERT_FALSE (processor->buffersReversed.load());
        processor->getStateInformation (saved); // on the thread that runs the blocks
    }

    const StateBlockReader reader (saved);
    ASSERT_EQ (reader.records.size(), 1u);
    const auto* reversed = reader.xml->getChildByAttribute ("id", "reversed");
    ASSERT_NE (reversed, nullptr);
    EXPECT_EQ (reversed->getDoubleAttribute ("value"), 0.0) << "the state names an orientation its layers are not in";
    EXPECT_EQ (reader.records[0].samples[0][1], rampValue (0, 1)) << "the layer is saved as it was played";
}

TEST_F (StateBlock, ABlockWithoutRawPartRestoresTheParametersAndClearsTheLayers)
{
    giveOneLayer();

    auto block = StateBlockWriter().xmlText ("<TLAQuillmoss><PARAM id=\"spread\" value=\"61\"/></TLAQuillmoss>").block;
    ASSERT_EQ (block.getSize(), 4000u);
    restoreState (block);

    EXPECT_EQ (valueOf ("spread"), 61.0f);
    EXPECT_EQ (layerCount(), 0);
    EXPECT_EQ (processor->bufferContent.load(), BufferContent::empty);
}

TEST_F (StateBlock, TextTheXmlParserCannotBeTrustedWithLeavesTheParametersAndKeepsTheLayers)
{
    setValue ("spread", 70.0f);

    // Found by fuzzing: the framework's parser never returns from an instruction followed by
    // text inside the document. A document type declaration could have it read other files.
    const char* const texts[] = {
        "<TLAQuillmoss><PARAM id=\"spread\" value=\"20\"/><?x?>y</TLAQuillmoss>",
        "<!DOCTYPE TLAQuillmoss [<!ENTITY v \"20\">]><TLAQuillmoss><PARAM id=\"spread\" value=\"&v;\"/></TLAQuillmoss>",
    };

    for (auto* text : texts)
    {
        restoreState (StateBlockWriter().xmlText (text).header (2, 1, 0).record (2, 1000, rampValue).block);

        EXPECT_EQ (valueOf ("spread"), 70.0f) << text;
        ASSERT_EQ (layerCount(), 1) << text;
        EXPECT_EQ (processor->layers[0]->currentAudio->getSample (1, 10), rampValue (1, 10));
    }
}

TEST_F (StateBlock, TextThatIsNotUtf8LeavesTheParametersAndKeepsTheLayers)
{
    setValue ("spread", 70.0f);

    // Found by fuzzing: a sequence cut short at the end of the text made the framework's string
    // read past its own memory.
    const juce::String xml ("<TLAQuillmoss><PARAM id=\"spread\" value=\"20\"/></TLAQuillmoss>");
    const char* const tails[] = {"\xf0", "\xc3", "\xe2\x82", "\xff", "\x80"};

    for (auto* tail : tails)
    {
        auto block = StateBlockWriter().xmlText (xml).header (2, 1, 0).record (2, 1000, rampValue).block;
        block.copyFrom (tail, (int) xml.length(), std::strlen (tail));
        restoreState (block);

        EXPECT_EQ (valueOf ("spread"), 70.0f);
        ASSERT_EQ (layerCount(), 1);
        EXPECT_EQ (processor->layers[0]->currentAudio->getSample (1, 10), rampValue (1, 10));
    }
}

TEST_F (StateBlock, AnAttributeGivenTwiceCountsAsFirstGivenAndIsSavedSo)
{
    // Found by fuzzing: the parameter took the first value, the saved state the last, so the
    // next restore recalled another value than the one in use.
    restoreState (StateBlockWriter().xmlText ("<TLAQuillmoss><PARAM id=\"fadeTime\" value=\"0.5\" value=\"2.0\"/>"
                                              "<PARAM id=\"spread\" id=\"drift\" value=\"80\"/></TLAQuillmoss>")
                      .block);
    EXPECT_FLOAT_EQ (valueOf ("fadeTime"), 0.5f);
    EXPECT_FLOAT_EQ (valueOf ("spread"), 80.0f);

    const StateBlockReader saved (saveState());
    ASSERT_NE (saved.xml, nullptr);
    EXPECT_FLOAT_EQ ((float) saved.xml->getChildByAttribute ("id", "fadeTime")->getDoubleAttribute ("value"), 0.5f);
    EXPECT_FLOAT_EQ ((float) saved.xml->getChildByAttribute ("id", "spread")->getDoubleAttribute ("value"), 80.0f);

    restoreState (saveState());
    EXPECT_FLOAT_EQ (valueOf ("fadeTime"), 0.5f);
    EXPECT_FLOAT_EQ (valueOf ("spread"), 80.0f);
}

TEST_F (StateBlock, AParameterGivenTwiceTakesItsLastValueAndIsSavedSo)
{
    // Found by fuzzing: the parameter took the last child's value and wrote its value back into
    // that child only, so a saved state with an earlier child of the same id recalled the earlier
    // value. A child of another name counts for the parameter its id names too.
    const char* const texts[] = {
        "<TLAQuillmoss><PARAM id=\"crossfadeAmount\" value=\"4\"/><PARAM id=\"crossfadeAmount\" value=\"40\"/></TLAQuillmoss>",
        "<TLAQuillmoss><PARAM id=\"crossfadeAmount\" value=\"4\"/><Other id=\"crossfadeAmount\" value=\"40\"/></TLAQuillmoss>",
    };

    for (auto* text : texts)
    {
        restoreState (StateBlockWriter().xmlText (text).block);
        EXPECT_FLOAT_EQ (valueOf ("crossfadeAmount"), 40.0f) << text;

        const StateBlockReader saved (saveState());
        ASSERT_NE (saved.xml, nullptr);
        int children = 0;

        for (auto* child : saved.xml->getChildIterator())
            if (child->getStringAttribute ("id") == "crossfadeAmount")
                ++children;

        EXPECT_EQ (children, 1) << text;

        restoreState (saveState());
        EXPECT_FLOAT_EQ (valueOf ("crossfadeAmount"), 40.0f) << text;
    }
}

TEST_F (StateBlock, ABlockSavedWhileReversedFillsTheCurrentOrientation)
{
    recreateProcessor();
    setValue ("reversed", 1.0f);
    prepare (48000.0);
    processSilence (blockSize);

    // A block written while reversed says so in its reversed parameter.
    restoreState (StateBlockWriter().xmlText ("<TLAQuillmoss><PARAM id=\"reversed\" value=\"1.0\"/></TLAQuillmoss>").header (2, 1, 0).record (2, 1000, rampValue).block);
    ASSERT_EQ (layerCount(), 1);

    auto& layer = *processor->layers[0];
    EXPECT_EQ (layer.currentAudio, layer.reversedAudio.get());
    EXPECT_EQ (layer.forwardAudio->getNumSamples(), 0);
    EXPECT_EQ (layer.currentAudio->getSample (1, 10), rampValue (1, 10));
}

TEST_F (StateBlock, AHeaderOutOfRangeChangesNothing)
{
    giveOneLayer();

    struct Case
    {
        const char* what;
        juce::String xml;
        int content, count, selected;
    };

    const Case cases[] = {
        {"more layers than may be kept", xmlWithSettings ("maximumBufferCount=\"3\""), 2, 4, 0},
        {"negative count", minimalXml, 2, -1, 0},
        {"unknown content", minimalXml, 7, 1, 0},
        {"negative content", minimalXml, -2, 1, 0},
        {"selected layer below 0", minimalXml, 2, 1, -1},
        {"selected layer above the layers that may be kept", xmlWithSettings ("maximumBufferCount=\"3\""), 2, 1, 4},
    };

    for (const auto& c : cases)
    {
        StateBlockWriter writer;
        writer.xmlText (c.xml).header (c.content, c.count, c.selected);

        for (int i = 0; i < juce::jmax (0, c.count); ++i)
            writer.record (1, 500, [] (int, int)
                           { return 0.9f; });

        restoreState (writer.block);
        EXPECT_EQ (layerCount(), 1) << c.what;
        ASSERT_EQ (processor->layers[0]->currentAudio->getNumSamples(), 1000) << c.what;
    }
}

TEST_F (StateBlock, DamagedRecordsAreSkippedWithoutReadingOrAllocatingPastTheBlock)
{
    struct Case
    {
        const char* what;
        std::function<StateBlockWriter()> block;
        int expectedLayers;
    };

    const Case cases[] = {
        {"header cut short", []
         { return StateBlockWriter().xmlText (minimalXml).header (2, 1, 0).truncateTo (4006); },
         0},
        {"record header cut short", []
         { return StateBlockWriter().xmlText (minimalXml).header (2, 1, 0).rawInt (2).truncateTo (4018); },
         0},
        {"samples cut short", []
         { return StateBlockWriter().xmlText (minimalXml).header (2, 1, 0).record (2, 1000, rampValue).truncateTo (4012 + 8 + 3000); },
         0},
        {"a huge sample count", []
         { return StateBlockWriter().xmlText (minimalXml).header (2, 1, 0).rawInt (2).rawInt (0x7fffffff).rawInt (0); },
         0},
        {"three channels", []
         { return StateBlockWriter().xmlText (minimalXml).header (2, 1, 0).rawInt (3).rawInt (10); },
         0},
        {"a negative sample count", []
         { return StateBlockWriter().xmlText (minimalXml).header (2, 1, 0).rawInt (1).rawInt (-5); },
         0},
        {"a bad record before a good one", []
         { return StateBlockWriter().xmlText (minimalXml).header (2, 2, 0).rawInt (0).rawInt (0).record (1, 300, rampValue); },
         1},
        {"a good record, then one cut short", []
         { return StateBlockWriter().xmlText (minimalXml).header (2, 2, 0).record (1, 300, rampValue).record (2, 300, rampValue).truncateTo (4012 + 8 + 1200 + 8 + 100); },
         1},
    };

    for (const auto& c : cases)
    {
        giveOneLayer();
        const auto block = c.block().block;
        restoreState (block);

        EXPECT_EQ (layerCount(), c.expectedLayers) << c.what;
        EXPECT_EQ (processor->bufferContent.load(), c.expectedLayers > 0 ? BufferContent::recordedLayers : BufferContent::empty) << c.what;
        EXPECT_GE (processor->selectedLayer.load(), 0);
        EXPECT_LE (processor->selectedLayer.load(), juce::jmax (0, layerCount() - 1));

        // The engine goes on working on what it kept, and saves it so that it reads back.
        processSilence (4 * blockSize);
        const auto saved = saveState();
        restoreState (saved);
        EXPECT_EQ (saveState(), saved) << c.what;
    }
}

TEST_F (StateBlock, RecordsOfDifferentLengthsAndTinyLayersAreMadeSafe)
{
    // Layers of different lengths are brought to the last one's length; a layer shorter than the
    // level profile has a profile of silence.
    restoreState (StateBlockWriter()
                      .xmlText (minimalXml)
                      .header (2, 3, 0)
                      .record (2, 5000, rampValue)
                      .record (1, 20, rampValue)
                      .record (2, 10, [] (int, int)
                               { return 0.5f; })
                      .block);

    ASSERT_EQ (layerCount(), 3);
    EXPECT_EQ (processor->bufferLengthSamples.load(), 10);

    for (auto* layer : processor->layers)
    {
        EXPECT_EQ (layer->currentAudio->getNumSamples(), 10);
        EXPECT_EQ (layer->segmentVolumes.size(), processor->volumeSegmentCount);
    }

    // Overdubbing such a layer and playing on works.
    setChoice ("recordingMode", "File import");
    requestRecordToggle (0.3f);
    processConstant (8 * blockSize, 0.3f);
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_GE (layerCount(), 3);
}

TEST_F (StateBlock, RandomDamageNeverCrashesOrLosesTheAbilityToSave)
{
    juce::Random random (20240601);

    for (int round = 0; round < 200; ++round)
    {
        StateBlockWriter writer;

        if (random.nextBool())
            writer.xmlText (minimalXml);
        else
            writer.xmlText (juce::String::repeatedString ("<TLAQuillmoss", random.nextInt (3)));

        writer.header (random.nextInt (5) - 1, random.nextInt (7) - 1, random.nextInt (12) - 3);

        for (int r = 0, records = random.nextInt (4); r < records; ++r)
        {
            if (random.nextInt (4) == 0)
                writer.rawInt (random.nextInt()).rawInt (random.nextInt());
            else
                writer.record (1 + random.nextInt (2), 1 + random.nextInt (3000), [&random] (int, int)
                               { return random.nextFloat() - 0.5f; });
        }

        auto block = writer.block;

        if (random.nextBool())
            block.setSize ((size_t) random.nextInt ((int) block.getSize() + 1));

        // Scribble over a few bytes anywhere.
        for (int k = 0, scribbles = random.nextInt (6); k < scribbles && block.getSize() > 0; ++k)
            static_cast<char*> (block.getData())[random.nextInt ((int) block.getSize())] = (char) random.nextInt (256);

        restoreState (block);
        processConstant (blockSize, random.nextFloat() * 0.2f);

        const auto saved = saveState();
        const StateBlockReader reader (saved);
        ASSERT_GE (saved.getSize(), 4012u);
        ASSERT_NE (reader.xml, nullptr);
        ASSERT_EQ (reader.layerCount, reader.hasRawPart ? layerCount() : 0) << round;
    }
}

TEST_F (StateBlock, TheTextNeverReachesTheRawPartEvenWithManyUnknownChildren)
{
    // Children no parameter reads survive a preset load and are written out again; here they
    // would take the text well past byte 4000.
    juce::String preset = "<TLAQuillmoss>";

    for (int i = 0; i < 120; ++i)
        preset << "<PARAM id=\"unknownParameterNumber" << i << "\" value=\"" << i << ".5\"/>";

    preset << "<PARAM id=\"spread\" value=\"77\"/></TLAQuillmoss>";
    giveOneLayer();
    processor->loadPreset ("crowded", preset);

    const auto saved = saveState();
    const StateBlockReader reader (saved);

    ASSERT_NE (reader.xml, nullptr);
    EXPECT_LT (reader.xmlText.length(), 4000);
    EXPECT_TRUE (reader.onlyZerosAfterXml);
    EXPECT_EQ (reader.layerCount, 1);
    EXPECT_EQ (reader.records[0].numSamples, 1000);

    setValue ("spread", 10.0f);
    restoreState (saved);
    EXPECT_EQ (valueOf ("spread"), 77.0f);
    EXPECT_EQ (layerCount(), 1);
}

TEST_F (StateBlock, AShortenedTextKeepsEveryParameterAsItIsHeld)
{
    // Found by fuzzing: the shortened text kept only the elements named PARAM, but the parameter
    // state takes a parameter's value from an element of any name with its id, so a long state
    // recalled another value.
    juce::String state = "<TLAQuillmoss>";

    for (int i = 0; i < 120; ++i)
        state << "<PARAM id=\"unknownParameterNumber" << i << "\" value=\"" << i << ".5\"/>";

    state << "<Other id=\"spread\" value=\"77\"/>"
          << "<PARAM id=\"crossfadeAmount\" value=\"4\"/><Other id=\"crossfadeAmount\" value=\"70\"/></TLAQuillmoss>";

    processor->loadPreset ("long", state);
    ASSERT_EQ (valueOf ("spread"), 77.0f);
    ASSERT_EQ (valueOf ("crossfadeAmount"), 70.0f);

    const auto saved = saveState();
    EXPECT_LT (StateBlockReader (saved).xmlText.length(), 4000);

    setValue ("spread", 10.0f);
    setValue ("crossfadeAmount", 10.0f);
    restoreState (saved);
    EXPECT_EQ (valueOf ("spread"), 77.0f);
    EXPECT_EQ (valueOf ("crossfadeAmount"), 70.0f);
}

TEST_F (StateBlock, LayersRestoredAtAnotherRateKeepTheirDurationAndPitch)
{
    // A 441 Hz tone of one second saved at 44.1 kHz, restored into this 48 kHz processor.
    const auto tone = [] (int, int i)
    { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 441.0 * i / 44100.0); };

    restoreState (StateBlockWriter().xmlText (xmlWithSettings ("layerSampleRate=\"44100.0\"")).header (2, 1, 0).record (2, 44100, tone).block);

    ASSERT_EQ (layerCount(), 1);
    EXPECT_EQ (processor->bufferLengthSamples.load(), 48000);
    EXPECT_EQ (processor->layers[0]->currentAudio->getNumSamples(), 48000);

    // One period of 441 Hz at 48 kHz is 48000 / 441 samples: the tone is where it was in time.
    const auto& layer = *processor->layers[0]->currentAudio;
    EXPECT_NEAR (layer.getSample (0, 12000), 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 441.0 * 12000 / 48000.0), 0.01f);

    // Saved again, the layers carry the rate they now have.
    const StateBlockReader saved (saveState());
    ASSERT_NE (saved.xml, nullptr);
    EXPECT_EQ (saved.xml->getDoubleAttribute ("layerSampleRate"), 48000.0);
    ASSERT_EQ (saved.records.size(), 1u);
    EXPECT_EQ (saved.records[0].numSamples, 48000);

    // The rate is no parameter: presets and the parameter state never carry it.
    EXPECT_FALSE (processor->getParameterXml().hasAttribute ("layerSampleRate"));
    EXPECT_FALSE (processor->valueTreeState.state.hasProperty ("layerSampleRate"));
}

TEST_F (StateBlock, LayersRestoredBeforeTheFirstPrepareFollowItsRate)
{
    recreateProcessor();
    restoreState (StateBlockWriter().xmlText (xmlWithSettings ("layerSampleRate=\"96000\"")).header (2, 1, 0).record (2, 9600, rampValue).block);
    ASSERT_EQ (layerCount(), 1);

    // Saved before any prepare, the state keeps the rate it came with.
    EXPECT_EQ (StateBlockReader (saveState()).xml->getDoubleAttribute ("layerSampleRate"), 96000.0);

    prepare (48000.0);
    EXPECT_EQ (processor->bufferLengthSamples.load(), 4800);
    EXPECT_EQ (processor->layers[0]->currentAudio->getNumSamples(), 4800);
}

TEST_F (StateBlock, LayersWithoutAUsableRateAreTakenAsTheyAre)
{
    // Older states carry no rate; damaged ones carry one no host runs at.
    for (const auto* attributes : {"", "layerSampleRate=\"0\"", "layerSampleRate=\"1e-300\"", "layerSampleRate=\"1e12\"", "layerSampleRate=\"nan\"", "layerSampleRate=\"fast\""})
    {
        SCOPED_TRACE (attributes);
        restoreState (StateBlockWriter().xmlText (xmlWithSettings (attributes)).header (2, 1, 0).record (2, 1000, rampValue).block);

        ASSERT_EQ (layerCount(), 1);
        EXPECT_EQ (processor->bufferLengthSamples.load(), 1000);
        EXPECT_EQ (processor->layers[0]->currentAudio->getSample (1, 10), rampValue (1, 10));
    }
}

TEST_F (StateBlock, AStateSavedWhileATakeRunsReadsBackTheSameUntilABlockRuns)
{
    // Hosts read the state back right after setting it (to tell whether anything changed). The
    // take running when it was saved ends in the next block, and the record trigger with it: not
    // while the host is still looking.
    restoreLayers ({{0.3f, 0.3f}}, 48000);
    setChoice ("recordingMode", "File import");
    requestRecordToggle (0.2f);
    ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);
    waitForWorker();
    ASSERT_TRUE (processor->externalRecordParam->get());

    const auto saved = saveState();
    restoreState (saved);
    waitForWorker();
    EXPECT_EQ (saveState(), saved);

    processSilence (blockSize);
    waitForWorker();
    EXPECT_FALSE (processor->externalRecordParam->get()) << "the trigger follows the take that ended";
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
}
