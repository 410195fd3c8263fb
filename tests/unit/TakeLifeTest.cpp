#include "support/EngineFixture.h"
#include "support/WaitUntil.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

// A take's life as the events that meet it see it: whatever ends a take (stored, stopped, cleared,
// turned around, replaced), the next record request starts one; and a parameter change, on
// whichever thread the host delivers it, only asks and never does a take's long work itself.

class TakeLife : public EngineRateTest
{
protected:
    /** The host's, the editor's and the link's threads: no block runs on them. */
    static void onAnotherThread (std::function<void()> work)
    {
        std::thread other (std::move (work));
        other.join();
    }

    int layerCount() { return processor->layers.size(); }

    /** The largest step from one sample to the next in a layer's first channel, and where. */
    static std::pair<float, int> largestStepIn (const juce::AudioBuffer<float>& layer, int length)
    {
        std::pair<float, int> largest{0.0f, 0};

        for (int i = 1; i < juce::jmin (length, layer.getNumSamples()); ++i)
        {
            const auto step = std::abs (layer.getSample (0, i) - layer.getSample (0, i - 1));

            if (step > largest.first)
                largest = {step, i};
        }

        return largest;
    }

    /** The layers asked reversed from the host's thread, with the worker held back (worker set)
        and the turn still to make, or free and the turn made. */
    void reverseWithTheWorker (std::optional<HeldWorker>& worker, bool busy)
    {
        if (busy)
            worker.emplace (*processor);

        onAnotherThread ([this]
                         { setValue ("reversed", 1.0f); });

        if (!busy)
            waitForWorker();
    }

    /** Bursts of a constant input with the worker caught up after each, as a host playing live. */
    void processLive (double seconds, float value)
    {
        const auto total = (int) (seconds * sampleRate);

        for (int done = 0; done < total; done += 8 * blockSize)
        {
            processConstant (juce::jmin (8 * blockSize, total - done), value);
            waitForWorker();
        }
    }

    /** A fresh instance in the recording mode given, taking layers of a second, prepared at the
        test's rate and run for a moment. */
    void prepareFresh (const juce::String& mode, int block = 256)
    {
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 1.0f);
        setChoice ("recordingMode", mode);
        prepare (GetParam(), block);
        processLive (0.1, 0.0f);
    }

    /** The host reverses and the button asks for a take at once, with the worker held back: the
        start waits for the turn. */
    void askATakeRightAfterAReversal()
    {
        const HeldWorker worker (*processor);
        onAnotherThread ([this]
                         { setValue ("reversed", 1.0f); });
        processor->take.requestToggle();
        processConstant (blockSize, 0.0f);
        ASSERT_TRUE (processor->take.startPending());
    }

    /** One layer of the given length, in File import with Feedback overdubs at half depth,
        taken in 64-sample blocks: no take runs yet. */
    void prepareOneLayerToOverdub (double seconds)
    {
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", (float) seconds);
        setChoice ("recordingMode", "File import");
        setChoice ("overdubbingMode", "Feedback");
        setValue ("fixedFeedbackOverdubDepth", 50.0f);
        prepare (GetParam(), 64);
        processSilence (blockSize);
        waitForWorker();
        restoreLayers ({{0.2f, 0.4f}}, (int) (seconds * sampleRate));
    }

    /** An overdub running over one long layer, taken on request in 64-sample blocks unless
        prepared for others. In Auto recording the threshold is above the input, which then
        starts no take of its own. */
    void startOverdubOverALongLayer (const juce::String& mode = "Feedback", int block = 64, const juce::String& recordingMode = "File import")
    {
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 10.0f);
        setChoice ("recordingMode", recordingMode);

        if (recordingMode == "Auto recording")
            setValue ("thresholdVolume", 0.0f);

        setChoice ("overdubbingMode", mode);
        setValue ("fixedFeedbackOverdubDepth", 50.0f);
        setValue ("fadeTime", 0.1f);
        prepare (GetParam(), block);
        processSilence (blockSize);
        waitForWorker();
        restoreLayers ({{0.2f, 0.4f}}, (int) (10.0 * sampleRate));

        processor->take.requestToggle();
        processLive (0.5, 0.3f);
        ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);
        ASSERT_TRUE (processor->take.running());
    }

    /** The record request that stops the overdub, served by a block that leaves the last chunk
        of its input, the one that fades it out, still to be written. */
    void stopOverdubLeavingItsFadeToCome (bool clearWithTheStop = false)
    {
        const auto chunk = processor->recordChunkBuffer.getNumSamples();

        while (processor->take.chunkFill() + blockSize >= chunk)
            processConstant (blockSize, 0.3f);

        processor->take.requestToggle();
        processor->clearRequested = clearWithTheStop;
        processConstant (blockSize, 0.3f);
        ASSERT_TRUE (processor->take.stopping() || clearWithTheStop);
    }

    /** An overdub stopped early whose rest no block has made ye */
    void stopOverdubEarly()
    {
        processor->take.requestToggle();

        for (int b = 0; b < 100 && processor->take.running(); ++b)
            processConstant (blockSize, 0.3f);

        ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);
        ASSERT_FALSE (processor->take.running()) << "the overdub's stop never ended its input";
    }

    /** Stops the overdub and runs blocks until it is stored, the worker's part or not. */
    void stopTheOverdubUntilStored()
    {
        processor->take.requestToggle();

        for (int b = 0; b < 1000 && processor->take.phase() != Take::Phase::idle; ++b)
            processConstant (blockSize, 0.3f);
    }

    /** Silent stereo layers of the given length in place of the engine's, through the state
        block, with the worker caught up. */
    void restoreSilentLayers (int count, int seconds)
    {
        StateBlockWriter writer;
        const auto length = (int) (seconds * sampleRate);
        writer.header (2, count, 0);

        for (int l = 0; l < count; ++l)
            writer.record (2, length, [] (int, int)
                           { return 0.0f; });

        restoreState (writer.block);
        waitForWorker();
    }

    /** The next samples of a phrase, a loud sine from its first sample, played back to back;
        'played' counts what was played of it before. */
    void playPhrase (juce::int64& played, int samples)
    {
        juce::AudioBuffer<float> block (channels(), samples);

        for (int ch = 0; ch < channels(); ++ch)
            for (int i = 0; i < samples; ++i)
                block.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) (played + i) / sampleRate));

        played += samples;
        process (block);
    }

    /** A fresh instance in the recording mode given, taking layers of the length given (a first
        take at least a second), with Feedback overdubs at half depth and Auto recording's
        threshold at -30 dB, in 64-sample blocks. */
    void prepareFeedbackOverdubs (const juce::String& recordingMode, double layerSeconds)
    {
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", (float) layerSeconds);
        setChoice ("recordingMode", recordingMode);
        setChoice ("overdubbingMode", "Feedback");
        setValue ("fixedFeedbackOverdubDepth", 50.0f);
        setValue ("thresholdVolume", -30.0f);
        prepare (GetParam(), 64);
        processLive (0.1, 0.0f);
    }

    /** A tone whose level moves, the same wherever 'played' is the same, in blocks of the
        prepared size; the worker caught up after every block unless held back, as a host
        playing live finds it. */
    void playMovingTone (juce::int64& played, double seconds, float level, bool workerHeld)
    {
        juce::AudioBuffer<float> block (channels(), blockSize);

        for (int b = 0; b < (int) (seconds * sampleRate) / blockSize; ++b, played += blockSize)
        {
            for (int ch = 0; ch < channels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto n = (double) (played + i);
                    block.setSample (ch, i, level * (float) (std::sin (0.031 * n + ch) * (0.6 + 0.4 * std::sin (6.0 * n / sampleRate))));
                }

            process (block);

            if (!workerHeld)
                waitForWorker();
        }
    }

    /** Where the newest layer, read in the order it was played, first holds anything but silence;
        -1 where it holds none. Silence before a phrase stays silence through the take's levelling
        and fade-in, and the phrase's first chunks are levelled far down but not to nothing. With
        the engine lock held. */
    int phraseOnsetInNewestLayer() const
    {
        if (processor->layers.isEmpty())
            return -1;

        const auto& layer = *processor->layers[0]->currentAudio;
        const auto length = juce::jmin (processor->bufferLengthSamples.load(), layer.getNumSamples());
        const bool reversed = processor->buffersReversed.load();

        for (int n = 0; n < length; ++n)
            if (layer.getSample (0, reversed ? length - 1 - n : n) != 0.0f)
                return n;

        return -1;
    }

    using LayerSamples = std::vector<std::vector<float>>;

    /** Every layer's samples, channel after channel, up to the layers' length. With the engine
        lock held. */
    LayerSamples samplesOfTheLayers() const
    {
        LayerSamples layers;

        for (auto* layer : processor->layers)
        {
            const auto& audio = *layer->currentAudio;
            auto& samples = layers.emplace_back();

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                samples.insert (samples.end(), audio.getReadPointer (ch), audio.getReadPointer (ch) + processor->bufferLengthSamples.load());
        }

        return layers;
    }

    /** The same layers, sample for sample, in two runs named as a failure shows them. */
    static void expectTheSameLayers (const LayerSamples& first, const LayerSamples& second, const char* firstRun, const char* secondRun)
    {
        ASSERT_EQ (second.size(), first.size()) << "another count of layers " << secondRun;

        for (size_t i = 0; i < first.size(); ++i)
        {
            ASSERT_EQ (second[i].size(), first[i].size()) << "layer " << i;
            const auto differs = std::mismatch (first[i].begin(), first[i].end(), second[i].begin());
            EXPECT_TRUE (differs.first == first[i].end()) << "layer " << i << " differs first at sample " << (differs.first - first[i].begin()) << ": "
                                                          << (differs.first != first[i].end() ? *differs.first : 0.0f) << " " << firstRun << ", "
                                                          << (differs.second != second[i].end() ? *differs.second : 0.0f) << " " << secondRun;
        }
    }

    /** Settles every request and hold-off (fades, the lockout after a clear), then asks for a
        take and says whether one runs. */
    ::testing::AssertionResult aRecordRequestStartsATake()
    {
        processLive (3.0, 0.0f);
        processor->take.requestToggle();

        for (int round = 0; round < 20 && !processor->take.running(); ++round)
            processLive (0.05, 0.3f);

        if (processor->take.running())
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "no take starts: recording status " << (int) processor->take.status()
                                             << ", overdub stopping " << processor->take.stopping()
                                             << ", layers " << layerCount();
    }
};

TEST_P (TakeLife, WhateverMeetsAnOverdubWhoseStopFadesTheNextRequestStartsATake)
{
    // The stop has been asked and its last chunk of input, which fades it out, is still to come:
    // until then the overdub is running, so what abandons a running overdub abandons it and what
    // stops one stores it. Either way the take is over, and the next request starts another.
    struct Case
    {
        const char* name;
        std::function<void()> meet;
        int layersAfter;
        bool clearWithTheStop = false;
    };

    const Case cases[] = {
        {"the editor changing the recording mode", [this]
         { onAnotherThread ([this]
                            { setChoice ("recordingMode", "Classic recording"); }); },
         2},
        {"a clear asked in the block of the stop", [] {}, 0, true},
        {"the editor's reverse button", [this]
         { onAnotherThread ([this]
                            { processor->toggleReversePlayback(); }); },
         1},
        {"the host automating reverse", [this]
         {
             onAnotherThread ([this]
                              { setValue ("reversed", 1.0f); });
             waitForWorker();
         },
         1},
        {"a preset that reverses", [&]
         { onAnotherThread ([this, text = presetWith ("reversed", 1.0)]
                            { processor->loadPreset ("Reversing", text); }); },
         1},
        {"a state saved by the host", [this]
         { onAnotherThread ([this]
                            { juce::MemoryBlock saved;
                              processor->getStateInformation (saved); }); },
         2},
        {"the host releasing and preparing again", [this]
         { onAnotherThread ([this]
                            {
                                processor->releaseResources();
                                processor->prepareToPlay (sampleRate, blockSize); }); },
         1},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        startOverdubOverALongLayer();
        stopOverdubLeavingItsFadeToCome (c.clearWithTheStop);
        c.meet();

        EXPECT_TRUE (aRecordRequestStartsATake());
        EXPECT_EQ (layerCount(), c.layersAfter);
    }();
}

TEST_P (TakeLife, AParameterChangeOnAnyThreadOnlyAsks)
{
    // A host may deliver automation on whichever of its processing threads is free, at the top of
    // the process call, before the block: such a thread is no less a processing thread for not
    // having run the last block. A change there, or anywhere, asks and returns: it never makes an
    // overdub's rest, and never waits for the edit lock, which the worker and the editor hold for
    // as long as copying whole layers takes.
    struct Change
    {
        const char* id;
        float value;
    };

    const Change changes[] = {{"recordingMode", 0.0f}, {"reversed", 1.0f}};

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.id);

        {
            SCOPED_TRACE ("an overdub stopped early, its rest still to make");
            startOverdubOverALongLayer();
            stopOverdubEarly();

            {
                // Only the change could make the rest meanwhile.
                const HeldWorker worker (*processor);
                onAnotherThread ([&]
                                 {
                    setValue (change.id, change.value);
                    processConstant (blockSize, 0.0f); });

                // The block makes a block's worth of the rest, far from all of i
                EXPECT_EQ (layerCount(), 1) << "the change stored the overdub, its whole rest made there";
            }

            processLive (0.5, 0.0f);
            EXPECT_EQ (layerCount(), 2) << "the stopped overdub was lost";
        }

        {
            SCOPED_TRACE ("nothing to store, another thread holding the edit lock");
            startOverdubOverALongLayer();
            requestRecordToggle (0.0f);
            processLive (0.5, 0.0f);
            ASSERT_EQ (processor->take.status(), RecordingStatus::notRecording);

            std::promise<void> letGo;
            std::promise<void> holding;
            std::thread editor ([&]
                                {
                const juce::ScopedLock edit (processor->recordBufferLock);
                holding.set_value();
                letGo.get_future().wait(); });
            holding.get_future().wait();

            std::atomic<bool> returned{false};
            std::thread host ([&]
                              {
                setValue (change.id, change.value);
                returned = true; });

            EXPECT_TRUE (waitUntil ([&]
                                    { return returned.load(); },
                                    5000))
                << "the change waited for the edit lock";

            letGo.set_value();
            editor.join();
            host.join();
        }
    }
}

TEST_P (TakeLife, AStopAskedInTheLastChunkOfAClassicPassIsServed)
{
    // Players aim a stop at the loop point, and automation writes the trigger off at the bar line
    // where the loop ends: the pass is stored and no further one begins, however close to the end
    // the stop comes, forwards or reversed.
    struct Case
    {
        const char* name;
        bool byTrigger;
        bool reversed;
    };

    const Case cases[] = {{"the button, forwards", false, false},
                          {"the trigger, forwards", true, false},
                          {"the button, reversed", false, true},
                          {"the trigger, reversed", true, true}};

    for (const auto& c : cases)
        for (const auto beforeTheEnd : {0.004, 0.012, 0.019})
            [&]
        {
            SCOPED_TRACE (c.name);
            SCOPED_TRACE ("stopped " + juce::String (beforeTheEnd * 1000.0) + " ms before the end of the pass");
            recreateProcessor();
            setValue ("clockedBufferLength", 0.0f);
            setValue ("bufferLengthSeconds", 1.0f);
            setChoice ("recordingMode", "Classic recording");
            setValue ("reversed", c.reversed ? 1.0f : 0.0f);
            prepare (GetParam(), 64);
            processSilence (blockSize);
            waitForWorker();
            restoreLayers ({{0.2f, 0.4f}}, (int) sampleRate);
            processLive (0.1, 0.0f);

            processor->take.requestToggle();
            processLive (0.1, 0.3f);
            ASSERT_TRUE (processor->take.running());

            const auto length = processor->bufferLengthSamples.load();
            const auto left = [&]
            {
                const auto written = processor->recordPosition + (c.reversed ? -1 : 1) * processor->take.chunkFill();
                return c.reversed ? written : length - written;
            };

            while (left() > (int) (beforeTheEnd * sampleRate))
                processConstant (blockSize, 0.3f);

            if (c.byTrigger)
                setValue ("externalRecord", 0.0f);
            else
                processor->take.requestToggle();

            processLive (0.2, 0.3f);
            EXPECT_EQ (processor->take.phase(), Take::Phase::idle) << "another pass began";
            EXPECT_EQ (layerCount(), 2) << "the pass was not stored";
            EXPECT_EQ (valueOf ("externalRecord"), 0.0f) << "the trigger shows recording";
        }();
}

TEST_P (TakeLife, ATakeAskedRightAfterAReversalIsKept)
{
    // A reversal that does not come on the audio thread waits for the worker to turn the layers.
    // A take asked meanwhile is the player's, after the reversal: it starts once they are turned,
    // in their new orientation, and nothing the turn does throws it away.
    struct Case
    {
        const char* name;
        std::function<void()> reverse;
    };

    const Case cases[] = {
        {"the host's generic editor", [this]
         { onAnotherThread ([this]
                            { setValue ("reversed", 1.0f); }); }},
        {"a preset", [this]
         { onAnotherThread ([this, text = presetWith ("reversed", 1.0)]
                            { processor->loadPreset ("Reversing", text); }); }},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        startOverdubOverALongLayer();
        requestRecordToggle (0.0f);
        processLive (0.5, 0.0f);
        ASSERT_EQ (layerCount(), 2);

        {
            // A preset pauses playback (it leaves the host's play trigger at its default), and the
            // lockout after a pause refuses takes for a while: the take is asked once that is over.
            const HeldWorker worker (*processor);
            c.reverse();
            processConstant ((int) (2.6 * sampleRate), 0.0f);
            processor->take.requestToggle();
            processConstant ((int) (0.2 * sampleRate), 0.3f);
        }

        processLive (0.5, 0.3f);
        EXPECT_TRUE (processor->buffersReversed.load());
        EXPECT_EQ (processor->take.phase(), Take::Phase::overdub) << "the take asked after the reversal was thrown away";

        requestRecordToggle (0.3f);
        processLive (0.5, 0.0f);
        EXPECT_EQ (layerCount(), 3);
    }();
}

TEST_P (TakeLife, AnOverdubThatFollowsAFirstTakeDuringWhichTheHostReversedIsKept)
{
    // A reversal during a first take waits for the take's end; in Classic recording the overdub
    // that follows at once is the player's too, and starts once the layer is turned.
    recreateProcessor();
    setValue ("clockedBufferLength", 0.0f);
    setValue ("bufferLengthSeconds", 1.0f);
    setChoice ("recordingMode", "Classic recording");
    prepare (GetParam(), 64);
    processSilence (blockSize);
    waitForWorker();

    processor->take.requestToggle();
    processLive (0.5, 0.3f);
    ASSERT_EQ (processor->take.phase(), Take::Phase::firstTake);
    onAnotherThread ([this]
                     { setValue ("reversed", 1.0f); });

    {
        const HeldWorker worker (*processor);
        processConstant ((int) (0.6 * sampleRate), 0.3f);
    }

    processLive (0.3, 0.3f);
    EXPECT_TRUE (processor->buffersReversed.load());
    EXPECT_EQ (layerCount(), 1);
    EXPECT_EQ (processor->take.phase(), Take::Phase::overdub) << "the overdub after the first take was thrown away";
}

TEST_P (TakeLife, AReversalMeetingAnOverdubWhoseStopFadesDecidesAloneWhateverComesFirst)
{
    // The reversal abandons the running overdub whether the next block or the worker comes first:
    // how busy the machine is never decides whether the player keeps a layer.
    for (const auto blockFirst : {true, false})
        for (const auto byPreset : {true, false})
            [&]
        {
            SCOPED_TRACE (blockFirst ? "the block comes first" : "the worker comes first");
            SCOPED_TRACE (byPreset ? "a preset" : "the host");
            startOverdubOverALongLayer();
            stopOverdubLeavingItsFadeToCome();

            {
                const HeldWorker worker (*processor);

                if (byPreset)
                    onAnotherThread ([this, text = presetWith ("reversed", 1.0)]
                                     { processor->loadPreset ("Reversing", text); });
                else
                    onAnotherThread ([this]
                                     { setValue ("reversed", 1.0f); });

                // Longer than the chunk that fades the overdub out.
                if (blockFirst)
                    processConstant ((int) (0.03 * sampleRate), 0.3f);
            }

            processLive (0.5, 0.0f);
            EXPECT_TRUE (processor->buffersReversed.load());
            EXPECT_EQ (layerCount(), 1) << "the overdub was kept";
        }();
}

TEST_P (TakeLife, APreparationLeavesNoLayerWithThePlayersPartSilent)
{
    // The host prepares again (a new block size, a switch to offline rendering) while an overdub
    // runs, and the take is stopped before the first block after it. The preparation makes the
    // record buffer's storage anew: the take it would leave silent is over there and then, and
    // nothing asked afterwards stores it or starts another.
    struct Case
    {
        const char* name;
        std::function<void()> stop;
    };

    const Case cases[] = {
        {"the editor changing the recording mode", [this]
         { onAnotherThread ([this]
                            { setChoice ("recordingMode", "Classic recording"); }); }},
        {"a preset", [&]
         { onAnotherThread ([this, text = presetWith ("recordingMode", 1.0)]
                            { processor->loadPreset ("Classic", text); }); }},
        {"automation delivered with the first call", [this]
         { setValue ("externalRecord", 0.0f); }},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        startOverdubOverALongLayer();

        onAnotherThread ([this]
                         {
            processor->releaseResources();
            processor->setRateAndBufferSizeDetails (sampleRate, 128);
            processor->prepareToPlay (sampleRate, 128); });
        blockSize = 128;
        c.stop();
        processLive (1.0, 0.0f);

        EXPECT_FALSE (processor->take.running()) << "a take runs that no one asked for";
        const QuillMossAudioProcessor::EngineLock lock (*processor);

        for (int i = 0; i < processor->layers.size(); ++i)
        {
            const auto& audio = *processor->layers[i]->currentAudio;
            int silentRun = 0, longest = 0;

            for (int n = 0; n < juce::jmin (audio.getNumSamples(), (int) (0.4 * sampleRate)); ++n)
            {
                silentRun = audio.getSample (0, n) == 0.0f ? silentRun + 1 : 0;
                longest = juce::jmax (longest, silentRun);
            }

            EXPECT_LT (longest, (int) (0.01 * sampleRate)) << "layer " << i << " of " << processor->layers.size() << " is silent where the player played";
        }
    }();
}

TEST_P (TakeLife, SwitchingToAutoRecordingStartsNoTakeFromWhatWasHeardBefore)
{
    // The input level is kept only while Auto recording listens. A phrase played loud before the
    // player switched away is no onset once Auto recording listens again, seconds or minutes
    // later, and no part of a take.
    recreateProcessor();
    setValue ("clockedBufferLength", 0.0f);
    setValue ("bufferLengthSeconds", 1.0f);
    setChoice ("recordingMode", "Auto recording");
    setValue ("thresholdVolume", 0.0f);
    prepare (GetParam(), 128);
    processLive (0.5, 0.3f);
    ASSERT_EQ (processor->take.phase(), Take::Phase::idle);

    setChoice ("recordingMode", "Classic recording");
    setValue ("thresholdVolume", -30.0f);
    processLive (1.0, 0.0f);

    for (const auto quiet : {0.0f, 0.005f})
    {
        SCOPED_TRACE (quiet == 0.0f ? "then silence" : "then a quiet input");
        setChoice ("recordingMode", "Auto recording");
        processLive (0.5, quiet);
        EXPECT_EQ (processor->take.phase(), Take::Phase::idle) << "a take began that no one played";
        setChoice ("recordingMode", "Classic recording");
        processLive (0.1, 0.3f);
    }
}

TEST_P (TakeLife, AnOnsetWhileAStoppedOverdubIsStoredAsksForTheNextTake)
{
    // An overdub stopped early is a layer from the moment it stops, and Auto recording listens:
    // an onset meanwhile asks for the next take as a press of the button does, which starts once
    // the layer is whole, whether the blocks make its rest or the worker does, and however short
    // the onset.
    startOverdubOverALongLayer();

    {
        const HeldWorker worker (*processor);
        setChoice ("recordingMode", "Auto recording");
        ASSERT_TRUE (processor->take.restPending());
        processConstant (5 * blockSize, 0.3f);
        ASSERT_TRUE (processor->take.restPending()) << "the rest was made before the onset ended";
        processSilence ((int) (0.5 * sampleRate));
    }

    processLive (0.2, 0.0f);
    EXPECT_EQ (layerCount(), 2);
    EXPECT_TRUE (processor->take.running()) << "the onset asked for no take";
}

TEST_P (TakeLife, AnOverdubTakesTheOverdubbingModeANewRecordingModeChoseWhateverTheWorkerDid)
{
    // A new recording mode chooses its overdubbing mode (Sustain for Classic recording, Feedback
    // for Auto recording), which the worker then writes through the host. An overdub asked right
    // after the change is made the way the player chose, not the way the worker has got to.
    struct Case
    {
        const char* mode;
        const char* overdubbing;
    };

    for (const auto& c : {Case{"Classic recording", "Sustain"}, Case{"Auto recording", "Feedback"}})
        [&]
    {
        SCOPED_TRACE (c.mode);
        startOverdubOverALongLayer();
        setChoice ("overdubbingMode", "None");
        requestRecordToggle (0.0f);
        processLive (0.5, 0.0f);
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);

        {
            const HeldWorker worker (*processor);
            onAnotherThread ([&]
                             { setChoice ("recordingMode", c.mode); });
            processor->take.requestToggle();
            processConstant (blockSize, 0.0f);
            ASSERT_TRUE (processor->take.running());
            EXPECT_EQ (processor->overdubModeText, c.overdubbing);
        }

        waitForWorker();
        EXPECT_EQ (processor->overdubbingModeParam->getCurrentChoiceName(), c.overdubbing);
    }();
}

TEST_P (TakeLife, ARestoreOrPresetKeepsItsOwnValuesOverTheWorkersWritesAskedBefore)
{
    // A new recording mode asks the worker to write its overdubbing mode through the host. A state
    // restored or a preset loaded before the worker gets to it names an overdubbing mode of its
    // own, which the older write must not replace afterwards.
    for (const auto byPreset : {false, true})
        [&]
    {
        SCOPED_TRACE (byPreset ? "a preset" : "a state restored");
        startOverdubOverALongLayer();
        requestRecordToggle (0.0f);
        processLive (0.5, 0.0f);
        setChoice ("overdubbingMode", "None");
        const auto named = byPreset ? presetWith ("recordingMode", 1.0) : juce::String();
        const auto state = saveState();

        {
            const HeldWorker worker (*processor);
            onAnotherThread ([&]
                             {
                setChoice ("recordingMode", "Classic recording");
                setChoice ("recordingMode", "Auto recording");

                if (byPreset)
                    processor->loadPreset ("None", named);
                else
                    restoreState (state); });
        }

        waitForWorker();
        EXPECT_EQ (processor->overdubbingModeParam->getCurrentChoiceName(), "None");
        processor->take.requestToggle();
        processLive (0.1, 0.0f);
        EXPECT_EQ (processor->overdubModeText, "None");
    }();
}

TEST_P (TakeLife, AStopWhoseTakeAnotherEventEndedFirstStartsNothing)
{
    // The player stops the overdub, and before the next block comes a reversal, a new preparation
    // or the host's reverse ends it another way. The stop was for that take: nothing starts in
    // its place.
    struct Case
    {
        const char* name;
        std::function<void()> end;
    };

    const Case cases[] = {
        {"the host's reverse", [this]
         { onAnotherThread ([this]
                            { setValue ("reversed", 1.0f); }); }},
        {"the editor's reverse button", [this]
         { onAnotherThread ([this]
                            { processor->toggleReversePlayback(); }); }},
        {"the host preparing again", [this]
         { onAnotherThread ([this]
                            { processor->prepareToPlay (sampleRate, blockSize); }); }},
    };

    for (const auto byTrigger : {false, true})
        for (const auto& c : cases)
            [&]
        {
            SCOPED_TRACE (c.name);
            SCOPED_TRACE (byTrigger ? "stopped by the trigger" : "stopped by the button");
            startOverdubOverALongLayer();

            if (byTrigger)
                setValue ("externalRecord", 0.0f);
            else
                processor->take.requestToggle();

            c.end();
            processLive (0.5, 0.3f);
            EXPECT_EQ (processor->take.phase(), Take::Phase::idle) << "a take began that no one asked for";
            EXPECT_EQ (valueOf ("externalRecord"), 0.0f);
        }();
}

TEST_P (TakeLife, TheRecordTriggerReadsBackWhatTheTakeDoes)
{
    // A start that waits for the worker is the player's take to come: the trigger shows it on, as
    // a take going straight into the next keeps it on. A request refused (the lockout after a
    // pause) leaves the trigger off, however it was asked.
    startOverdubOverALongLayer();
    requestRecordToggle (0.0f);
    processLive (0.5, 0.0f);
    ASSERT_EQ (valueOf ("externalRecord"), 0.0f);

    // A reversal waits for the worker, and a take asked after it with it.
    askATakeRightAfterAReversal();

    waitForWorker();
    EXPECT_EQ (valueOf ("externalRecord"), 1.0f) << "a waiting start reads off";
    processLive (0.2, 0.0f);
    ASSERT_TRUE (processor->take.running());

    // Paused, the lockout refuses takes for a while.
    processor->take.requestToggle();
    processor->playPauseToggleRequested = true;
    processLive (0.5, 0.0f);
    ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::paused);

    for (const auto byTrigger : {false, true})
    {
        SCOPED_TRACE (byTrigger ? "asked by the trigger" : "asked by the button");

        if (byTrigger)
            setValue ("externalRecord", 1.0f);
        else
            processor->take.requestToggle();

        processLive (0.1, 0.0f);
        EXPECT_FALSE (processor->take.running());
        EXPECT_EQ (valueOf ("externalRecord"), 0.0f) << "the trigger reads a take that was refused";
    }
}

TEST_P (TakeLife, AStateSavedWhileTheWorkerBringsTheTriggerBackAsksForNothing)
{
    // After a preset (which leaves the session's triggers out) a host saves while a block serves
    // the player's record request and the worker brings the trigger to what the take now does.
    // The save copies the parameters as they were a moment before: it must not write the
    // trigger's old value back over the worker's, which would ask for the opposite of what the
    // player asked. The save is held where it copies the trigger, and the block and the worker
    // run meanwhile, as a busy machine may order them.
    struct Case
    {
        const char* name;
        bool runningBefore, runningAfter;
    };

    const Case cases[] = {
        {"a take the button started", false, true},
        {"a take the button stopped", true, false},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        recreateProcessor();
        prepare (GetParam(), 256);
        setChoice ("recordingMode", "Classic recording");
        processLive (0.1, 0.0f);
        processor->loadPreset ("Any", presetWith ("wetVolume", 50.0));
        waitForWorker();

        // The trigger written by the host, so that the next save has it to copy.
        setValue ("externalRecord", 1.0f);

        if (c.runningBefore)
        {
            processLive (0.5, 0.3f);
            ASSERT_EQ (processor->take.phase(), Take::Phase::firstTake);
        }
        else
        {
            setValue ("externalRecord", 0.0f);
        }

        struct HoldAtTheTrigger : juce::ValueTree::Listener
        {
            void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
            {
                if (held.exchange (true))
                    return;

                reached = true;
                goOn.get_future().wait();
            }

            std::atomic<bool> held{false}, reached{false};
            std::promise<void> goOn;
        } hold;

        auto trigger = processor->valueTreeState.state.getChildWithProperty ("id", "externalRecord");
        trigger.addListener (&hold);

        processor->take.requestToggle();
        std::atomic<bool> saved{false};
        std::thread saver ([&]
                           {
            saveState();
            saved = true; });

        ASSERT_TRUE (waitUntil ([&]
                                { return hold.reached || saved; }));

        processLive (0.3, 0.3f);
        ASSERT_EQ (valueOf ("externalRecord"), c.runningAfter ? 1.0f : 0.0f) << "the worker never brought the trigger to the take";

        hold.held = true;
        hold.goOn.set_value();

        saver.join();
        trigger.removeListener (&hold);
        waitForWorker();

        EXPECT_EQ (processor->take.request(), Take::Request::none) << "the save asked for a take the player never asked for";
        processLive (0.3, 0.3f);
        EXPECT_EQ (processor->take.running(), c.runningAfter);
        EXPECT_EQ (valueOf ("externalRecord"), c.runningAfter ? 1.0f : 0.0f);
    }();
}

TEST_P (TakeLife, TheOverdubbingModeThePlayerLastAskedForStaysWhateverTheWorkerDid)
{
    // A new recording mode chooses its overdubbing mode, which the worker writes through the host
    // later. Before it gets there, the player picks an overdubbing mode (another, or the one the
    // control still shows), or takes the recording mode back: what the player asked last holds,
    // for the host and for the next overdub alike, though it may change nothing a parameter holds.
    struct Case
    {
        const char* name;
        const char* modeBefore;
        std::vector<const char*> modes;
        const char* chosen;
        juce::String overdubbingMode;
    };

    const Case cases[] = {
        {"another overdubbing mode chosen", nullptr, {"Classic recording"}, "None", "None"},
        {"the overdubbing mode the control still shows chosen", "Auto recording", {"Classic recording"}, "Feedback", "Feedback"},
        {"Auto recording taken back", "Auto recording", {"Classic recording", "Auto recording"}, nullptr, "Feedback"},
        {"Classic recording taken back", "Classic recording", {"Auto recording", "Classic recording"}, nullptr, "Sustain"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOverdubOverALongLayer();
        requestRecordToggle (0.0f);
        processLive (0.5, 0.0f);

        if (c.modeBefore != nullptr)
        {
            onAnotherThread ([&]
                             { setChoice ("recordingMode", c.modeBefore); });
            waitForWorker();
        }

        {
            const HeldWorker worker (*processor);
            onAnotherThread ([&]
                             {
                for (auto* mode : c.modes)
                    setChoice ("recordingMode", mode);

                if (c.chosen != nullptr)
                    setChoice ("overdubbingMode", c.chosen); });
            processor->take.requestToggle();
            processConstant (blockSize, 0.0f);
            ASSERT_TRUE (processor->take.running());
            EXPECT_EQ (processor->overdubModeText, c.overdubbingMode) << "the overdub took a mode the engine asked before";
        }

        waitForWorker();
        EXPECT_EQ (processor->overdubbingModeParam->getCurrentChoiceName(), c.overdubbingMode) << "the engine's older choice replaced what the player asked";
    }
}


//==============================================================================
// A start that waits, a lagging display and a late write: what meets a take decides the same
// whichever thread comes first.

namespace
{
/** Holds the edit lock on a thread of its own, as the worker or the editor does for as long as
    long work takes (turning the layers, storing an overdub stopped early), until let go. */
class EditLockHeld
{
public:
    explicit EditLockHeld (QuillMossAudioProcessor& p)
        : holder ([this, &p]
                  {
                      const juce::ScopedLock edit (p.recordBufferLock);
                      holding.set_value();
                      letGo.get_future().wait();
                  })
    {
        holding.get_future().wait();
    }

    ~EditLockHeld() { release(); }

    void release()
    {
        if (!holder.joinable())
            return;

        letGo.set_value();
        holder.join();
    }

private:
    std::promise<void> holding, letGo;
    std::thread holder;
};
} // namespace

TEST_P (TakeLife, WhatEndsATakeEndsAStartThatWaitsForTheTurn)
{
    // Classic recording, a take asked right after a reversal the worker has still to turn: the
    // transport starting (recording follows it) or the button asks it, and the start waits for
    // the turn. What ends a take before the turn ends the start too, as it would have ended the
    // take had the worker turned first: the transport stopping, a pause, a new recording mode.
    struct Ending
    {
        const char* name;
        bool needsTheTransport;
        std::function<void()> meet;
    };

    const Ending endings[] = {
        {"the transport stops", true, [this]
         { playHead.playing = false; }},
        {"the play button pauses", false, [this]
         { processor->playPauseToggleRequested = true; }},
        {"the recording mode changes", false, [this]
         { onAnotherThread ([this]
                            { setChoice ("recordingMode", "Auto recording"); }); }},
    };

    for (const auto byTransport : {true, false})
        for (const auto& ending : endings)
            [&]
        {
            if (ending.needsTheTransport && !byTransport)
                return;

            SCOPED_TRACE (ending.name);
            SCOPED_TRACE (byTransport ? "asked by the transport starting" : "asked by the button");
            playHead.playing = false;
            prepareFresh ("Classic recording");
            restoreLayers ({{0.2f, 0.4f}}, (int) sampleRate);
            processor->playPauseToggleRequested = true;
            processLive (3.0, 0.0f);
            ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::playing);

            {
                const HeldWorker worker (*processor);
                onAnotherThread ([this]
                                 { setValue ("reversed", 1.0f); });

                if (byTransport)
                    playHead.playing = true;
                else
                    processor->take.requestToggle();

                processConstant (blockSize, 0.3f);
                ASSERT_TRUE (processor->take.startPending()) << "the take did not wait for the turn";

                // Silence from here: Auto recording would start a take of its own on a loud input.
                ending.meet();
                processConstant (blockSize, 0.0f);
            }

            processLive (0.5, 0.0f);
            EXPECT_EQ (processor->take.phase(), Take::Phase::idle) << "the start that waited began after what ends a take";
            EXPECT_FALSE (processor->take.startPending());
            EXPECT_EQ (valueOf ("externalRecord"), 0.0f);
            EXPECT_EQ (processor->layers.size(), 1);

            if (ending.needsTheTransport || std::string (ending.name) == "the play button pauses")
            {
                const auto status = processor->playbackStatus.load();
                EXPECT_TRUE (status == PlaybackStatus::pausing || status == PlaybackStatus::paused) << "playback went on after the pause";
            }
        }();
}

TEST_P (TakeLife, ALayerChosenAsATakeEndsOrWhileAStartWaitsIsAppliedOnceItIsOver)
{
    // The player stops an overdub and at once picks another layer, before the worker has brought
    // the record trigger back; or picks one while a start waits. The choice is the player's,
    // whatever the trigger reads meanwhile: once the take is over the engine plays and overdubs
    // the layer the parameter names, and the parameter keeps naming it.
    const auto layerNamed = [] (float value, int count)
    { return juce::jlimit (0, juce::jmax (count - 1, 0), (int) std::nearbyint ((double) (count - 1) * (1.0 - (double) value))); };

    const auto threeLayers = [this]
    {
        prepareFresh ("File import");
        restoreLayers ({{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}}, (int) sampleRate);
        processLive (0.1, 0.0f);
    };

    {
        SCOPED_TRACE ("chosen right after the stop, the trigger still reading on");
        threeLayers();
        processor->take.requestToggle();
        processLive (0.3, 0.3f);
        ASSERT_TRUE (processor->take.running());
        ASSERT_EQ (valueOf ("externalRecord"), 1.0f);

        {
            const HeldWorker worker (*processor);
            processor->take.requestToggle();

            for (int b = 0; b < 50 && processor->take.phase() != Take::Phase::idle; ++b)
                processConstant (blockSize, 0.3f);

            ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
            ASSERT_EQ (processor->layers.size(), 4);
            onAnotherThread ([this]
                             { setValue ("layer", 0.0f); });
            processConstant (blockSize, 0.0f);
        }

        processLive (0.2, 0.0f);
        EXPECT_EQ (valueOf ("layer"), 0.0f);
        EXPECT_EQ (processor->selectedLayer.load(), layerNamed (0.0f, processor->layers.size())) << "the choice was never applied";
    }

    {
        SCOPED_TRACE ("chosen while a start waits for the turn, the trigger reading on");
        threeLayers();

        {
            // The worker shows the waiting start on the trigger, and is then kept from the turn: the
            // test's thread holds the engine lock, which the worker needs next.
            askATakeRightAfterAReversal();
            const QuillMossAudioProcessor::EngineLock engineHeld (*processor);

            ASSERT_TRUE (waitUntil ([this]
                                    { return valueOf ("externalRecord") == 1.0f; }));
            setValue ("layer", 0.5f);
        }

        processLive (0.3, 0.3f);
        ASSERT_TRUE (processor->take.running());
        processor->take.requestToggle();
        processLive (0.3, 0.0f);
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
        EXPECT_EQ (valueOf ("layer"), 0.5f) << "the choice made while the start waited was undone";
        EXPECT_EQ (processor->selectedLayer.load(), layerNamed (valueOf ("layer"), processor->layers.size())) << "the parameter and the engine disagree";
    }

    {
        SCOPED_TRACE ("chosen while an overdub stopped early waits to be stored, with a new mode meeting it");
        threeLayers();
        processor->take.requestToggle();
        processLive (0.3, 0.3f);
        ASSERT_TRUE (processor->take.running());
        processor->take.requestToggle();

        for (int b = 0; b < 50 && processor->take.phase() != Take::Phase::stoppedEarly; ++b)
            processConstant (blockSize, 0.0f);

        ASSERT_EQ (processor->take.phase(), Take::Phase::stoppedEarly);
        onAnotherThread ([this]
                         {
            setValue ("layer", 0.0f);
            setChoice ("recordingMode", "Classic recording"); });

        // The blocks make its rest and store it, as after the stop, and the choice is taken with it.
        processLive (0.3, 0.0f);
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
        EXPECT_EQ (processor->selectedLayer.load(), layerNamed (0.0f, processor->layers.size())) << "the choice was not taken as the take ended";
    }
}

TEST_P (TakeLife, ARestoreWhoseTextIsLostKeepsTheLayerItsLayersChoseWhateverTheWorkerStillHadToWrite)
{
    // A session cut short clears the layers, which asks the worker to have the layer parameter name
    // the newest. A session whose text is lost restores its layers and its chosen layer alone. The
    // write asked before belongs to the layers that went: whether the worker got to it before the
    // second restore or after, the older layer the session chose stays chosen.
    for (const auto workerFirst : {true, false})
        [&]
    {
        SCOPED_TRACE (workerFirst ? "the worker caught up between the restores" : "the worker held until both are in");
        prepareFresh ("File import");
        restoreLayers ({{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}}, (int) sampleRate);
        setValue ("layer", 0.5f);
        processLive (0.1, 0.0f);
        ASSERT_EQ (processor->selectedLayer.load(), 1);
        auto textLost = saveState();
        std::memset (textLost.getData(), 0, (size_t) QuillMossAudioProcessor::stateBinaryOffset);
        setValue ("layer", 1.0f);
        processLive (0.1, 0.0f);
        auto cutShort = saveState();
        cutShort.setSize (100);

        {
            std::optional<HeldWorker> worker (std::in_place, *processor);
            restoreState (cutShort);
            ASSERT_TRUE (processor->layers.isEmpty());

            if (workerFirst)
            {
                worker.reset();
                waitForWorker();
            }

            restoreState (textLost);
        }

        waitForWorker();
        processLive (0.1, 0.0f);
        ASSERT_EQ (processor->layers.size(), 3);
        EXPECT_EQ (processor->selectedLayer.load(), 1) << "a write asked for the layers a restore replaced chose another";
    }();
}

TEST_P (TakeLife, APresetOrRestoreAfterTheReverseButtonHasTheLastWordWhileTheTurnIsMade)
{
    // The reverse button is pressed, and while its turn waits for the edit lock (held by long work:
    // storing an overdub stopped early, measuring a long layer) a preset that plays forwards is
    // loaded, or a session saved forwards is restored. The preset or the session came after the
    // press: it decides the orientation, and the layers are in the orientation the parameter names.
    const auto asymmetricLayer = [this]
    {
        prepareFresh ("File import");
        StateBlockWriter writer;
        const auto length = (int) sampleRate;
        writer.header (2, 1, 0).record (2, length, [length] (int, int i)
                                        { return 0.5f * (float) i / (float) length; });
        restoreState (writer.block);
        waitForWorker();
        processLive (0.1, 0.0f);
    };

    const auto playsForwards = [this] (const char* what)
    {
        SCOPED_TRACE (what);
        EXPECT_EQ (valueOf ("reversed"), 0.0f) << "the button's write came after";
        EXPECT_FALSE (processor->layersAskedReversed.load());
        EXPECT_FALSE (processor->buffersReversed.load());
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_EQ (processor->layers.size(), 1);
        const auto& audio = *processor->layers[0]->currentAudio;
        EXPECT_LT (audio.getSample (0, 10), audio.getSample (0, audio.getNumSamples() - 10)) << "the layer does not play as it was saved";
    };

    {
        SCOPED_TRACE ("a preset");
        asymmetricLayer();
        const auto forwards = presetWith ("reversed", 0.0);
        EditLockHeld longWork (*processor);
        std::thread button ([this]
                            { processor->toggleReversePlayback(); });
        ASSERT_TRUE (waitUntil ([this]
                                { return processor->layersAskedReversed.load(); }));
        onAnotherThread ([&]
                         { processor->loadPreset ("Forwards", forwards); });
        longWork.release();
        button.join();
        waitForWorker();
        processLive (0.1, 0.0f);
        waitForWorker();
        playsForwards ("after the preset");
    }

    {
        SCOPED_TRACE ("a session restored, waiting behind the turn");
        asymmetricLayer();
        const auto session = saveState();
        EditLockHeld longWork (*processor);
        std::thread button ([this]
                            { processor->toggleReversePlayback(); });
        ASSERT_TRUE (waitUntil ([this]
                                { return processor->layersAskedReversed.load(); }));
        std::thread host ([&]
                          { restoreState (session); });
        juce::Thread::sleep (100);
        longWork.release();
        button.join();
        host.join();
        waitForWorker();
        processLive (0.1, 0.0f);
        waitForWorker();
        playsForwards ("after the restore");
    }
}

TEST_P (TakeLife, AHostsWriteOfTheTriggerBesideTheMirrorsIsARequest)
{
    // A reversal abandons an overdub, and the worker brings the record trigger back to off while
    // the host writes it on from a processing thread. The framework's parameter state reads the
    // parameter when told of a write: told of the mirror's after the host's had landed, it finds
    // nothing changed, and told of the host's it finds the same. The host asked for a take while
    // none ran: a take starts, and the trigger reads what the take does.
    startOverdubOverALongLayer();
    waitForWorker();
    ASSERT_EQ (valueOf ("externalRecord"), 1.0f);
    auto& trigger = parameter ("externalRecord");

    struct MirrorHeldAtItsWrite : juce::AudioProcessorParameter::Listener
    {
        explicit MirrorHeldAtItsWrite (juce::RangedAudioParameter& p) : parameter (p) {}

        void parameterValueChanged (int, float value) override
        {
            if (value >= 0.5f || wrote.exchange (true))
                return;

            // The host's write lands now, before anyone is told of the mirror's.
            mirrorWrote.set_value();
            waitUntil ([this]
                       { return parameter.getValue() >= 0.5f; },
                       5000);
        }

        void parameterGestureChanged (int, bool) override {}

        juce::RangedAudioParameter& parameter;
        std::atomic<bool> wrote{false};
        std::promise<void> mirrorWrote;
    } held (trigger);

    std::thread host;

    {
        const HeldWorker worker (*processor);
        onAnotherThread ([this]
                         { setValue ("reversed", 1.0f); });
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
        ASSERT_EQ (valueOf ("externalRecord"), 1.0f);
        trigger.addListener (&held);

        host = std::thread ([&]
                            {
            held.mirrorWrote.get_future().wait();
            trigger.setValueNotifyingHost (1.0f); });
    }

    host.join();
    waitForWorker();
    trigger.removeListener (&held);
    processLive (0.3, 0.3f);

    EXPECT_TRUE (processor->take.running()) << "the host's write asked for nothing";
    EXPECT_EQ (valueOf ("externalRecord") >= 0.5f, processor->take.running() || processor->take.startPending()) << "the trigger reads otherwise than the take does";
}

TEST_P (TakeLife, AnAutoOnsetKeepsThePhraseFromItsPreRollWhateverTheStartWaitsFor)
{
    // Auto recording: a phrase begins right after a reversal, and the take waits for the layers to
    // be turned. What is played while it waits is part of the take: the layer begins with the
    // pre-roll before the onset, however long the turn took.
    struct Case
    {
        const char* name;
        int layerSeconds, layerCount;
        bool holdTheWorker;
    };

#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer slows the turn of five minute-long layers past what Auto keeps while
    // its start waits; here the layers are shorter, for the order of the threads is what is
    // looked at.
    const auto longLayerSeconds = 12;
#else
    const auto longLayerSeconds = 60;
#endif

    const Case cases[] = {
        {"a first take, the worker held back for 100 ms", 2, 0, true},
        {"an overdub over five long layers, nothing held", longLayerSeconds, 5, false},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 2.0f);
        setChoice ("recordingMode", "Auto recording");
        setChoice ("overdubbingMode", "None");
        setValue ("thresholdVolume", -30.0f);
        prepare (GetParam(), 256);
        processLive (0.1, 0.0f);

        if (c.layerCount > 0)
            restoreSilentLayers (c.layerCount, c.layerSeconds);

        processLive (3.0, 0.0f);
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);

        juce::int64 played = 0;

        {
            std::unique_ptr<HeldWorker> worker;

            if (c.holdTheWorker)
                worker = std::make_unique<HeldWorker> (*processor);

            onAnotherThread ([this]
                             { setValue ("reversed", 1.0f); });

            // Blocks at the pace a host plays them.
            const auto heldUntil = juce::Time::getMillisecondCounterHiRes() + 100.0;

            while (c.holdTheWorker ? juce::Time::getMillisecondCounterHiRes() < heldUntil : processor->layersAskedReversed.load() != processor->buffersReversed.load())
            {
                playPhrase (played, blockSize);
                juce::Thread::sleep (juce::roundToInt (1000.0 * blockSize / sampleRate));
            }
        }

        // Past what Auto keeps (the layer's length and two seconds more), the beginning of the
        // phrase is lost by design; say so rather than leave a failure to be read as the fault
        // this test looks for.
        const auto autoKeepsSeconds = 2.0;
        ASSERT_LT ((double) played / sampleRate, autoKeepsSeconds)
            << "the turn took longer than Auto keeps what is played while its start waits";

        for (int b = 0; b < (int) (1.5 * sampleRate) / blockSize; ++b)
        {
            playPhrase (played, blockSize);

            if (b % 8 == 0)
                waitForWorker();
        }

        processor->take.requestToggle();
        processLive (0.5, 0.0f);
        waitForWorker();

        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_GE (processor->layers.size(), 1);
        ASSERT_TRUE (processor->buffersReversed.load());

        // In the order it was played: the reversed layer read from its end.
        const auto onset = phraseOnsetInNewestLayer();
        ASSERT_GE (onset, 0) << "the layer holds nothing of the phrase";
        const auto chunk = (int) (0.02 * sampleRate);
        EXPECT_GE (onset, chunk / 2) << "the layer holds no silence before the phrase: it begins after the phrase's attack";
        EXPECT_LE (onset, chunk + blockSize) << "the layer begins long before the phrase";
    }();
}

TEST_P (TakeLife, ANewRecordingModeKeepsAFirstTakeThatPlaybackDoesNotPlayYet)
{
    // With instant playback off nothing plays the first take while it is recorded, so a new
    // recording mode has nothing to silence: the take runs on, and is stored as a take is, by
    // the button, or by the record trigger a preset writes off. With instant playback on the take
    // is playing, and a new mode clears it with what plays.
    struct Case
    {
        const char* name;
        bool instantPlayback;
        std::function<void()> meet;
        bool kept;
    };

    const Case cases[] = {
        {"the host's new mode, the button stopping the take after", false, [this]
         {
             onAnotherThread ([this]
                              { setChoice ("recordingMode", "Classic recording"); });
             processLive (0.2, 0.3f);
             processor->take.requestToggle();
         },
         true},
        {"a preset of the same mode", false, [this]
         { onAnotherThread ([this, text = presetWith ("recordingMode", 2.0)]
                            { processor->loadPreset ("Same mode", text); }); },
         true},
        {"a preset of another mode", false, [this]
         { onAnotherThread ([this, text = presetWith ("recordingMode", 1.0)]
                            { processor->loadPreset ("Another mode", text); }); },
         true},
        {"the host's new mode while playback plays the take", true, [this]
         { onAnotherThread ([this]
                            { setChoice ("recordingMode", "Classic recording"); }); },
         false},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        recreateProcessor();
        processor->instantPlayback = c.instantPlayback;
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 4.0f);
        setChoice ("recordingMode", "File import");
        prepare (GetParam(), 256);
        processLive (0.1, 0.0f);

        processor->take.requestToggle();
        processLive (0.5, 0.3f);
        ASSERT_EQ (processor->take.phase(), Take::Phase::firstTake);

        c.meet();
        processLive (0.3, 0.0f);
        waitForWorker();

        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);

        if (!c.kept)
        {
            EXPECT_EQ (processor->layers.size(), 0) << "the take playback played outlived the clear";
            return;
        }

        ASSERT_EQ (processor->layers.size(), 1) << "the phrase is in no layer";
        const auto& layer = *processor->layers[0]->currentAudio;
        EXPECT_GT (layer.getRMSLevel (0, 0, juce::jmin (layer.getNumSamples(), (int) (0.5 * sampleRate))), 0.05f) << "the layer holds no phrase";
    }();
}

TEST_P (TakeLife, AnOverdubEndedByAPresetFadesOutAsAStopDoes)
{
    // A preset ends an overdub short of the layer's end as the record button does, its input
    // faded out over the chunk after it, whatever recording mode it brings: cut off, the layer
    // steps from the overdub to the layer beneath at the cut, a click on every pass.
    struct Case
    {
        const char* name;
        std::function<void()> end;
        const char* recordingMode = "File import";
    };

    const Case cases[] = {
        {"the record button", [this]
         { processor->take.requestToggle(); }},
        // In Auto recording a pause ends no take: only the trigger the preset writes off ends it.
        {"an Auto overdub, a preset of Auto recording", [this]
         { onAnotherThread ([this, text = presetWith ("wetVolume", 50.0)]
                            { processor->loadPreset ("Same mode", text); }); },
         "Auto recording"},
        {"a preset of the same mode", [this]
         { onAnotherThread ([this, text = presetWith ("wetVolume", 50.0)]
                            { processor->loadPreset ("Same mode", text); }); }},
        {"a preset of Classic recording, whose pause follows", [this]
         { onAnotherThread ([this, text = presetWith ("recordingMode", 1.0)]
                            { processor->loadPreset ("Classic", text); }); }},
        {"a preset of Auto recording", [this]
         {
             // Its threshold above the input: the input goes on, and starts no take of its own.
             setValue ("thresholdVolume", 0.0f);
             onAnotherThread ([this, text = presetWith ("recordingMode", 0.0)]
                              { processor->loadPreset ("Auto", text); });
         }},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        startOverdubOverALongLayer ("Feedback", 64, c.recordingMode);
        c.end();
        processLive (0.3, 0.3f);

        for (int round = 0; round < 100 && processor->take.phase() != Take::Phase::idle; ++round)
            processLive (0.1, 0.3f);

        waitForWorker();
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
        ASSERT_EQ (processor->layers.size(), 2) << "the overdub was not stored";

        const auto [largestStep, at] = largestStepIn (*processor->layers[0]->currentAudio, processor->layers[0]->currentAudio->getNumSamples());

        // The input is constant and the layer beneath too: a fade's largest step is the
        // overdub's level over the chunk's length, a hundredth or so.
        EXPECT_LT (largestStep, 0.05f) << "the layer steps by " << largestStep << " at sample " << at;
    }();
}

TEST_P (TakeLife, ALayerChosenDuringAnOverdubIsTheLayerSelectedWhenItEnds)
{
    // The choice is kept for the take's end, and names a layer, not a place: the overdub's new
    // layer moves every other one up a place, the most layers kept lets the oldest go, and the
    // parameter is written to name the chosen layer where it now stands.
    const auto layerNamed = [] (float value, int count)
    { return juce::jlimit (0, juce::jmax (count - 1, 0), (int) std::nearbyint ((double) (count - 1) * (1.0 - (double) value))); };

    struct Case
    {
        const char* name;
        int chosen;        // among the four layers as the overdub began, 0 the newest
        int kept;          // the most layers kept
        int layersAfter;
        float levelAfter;  // the first channel's level of the layer selected at the end
    };

    const Case cases[] = {
        {"the second newest", 1, 5, 5, 0.2f},
        {"the oldest", 3, 5, 5, 0.4f},
        {"the second newest, the oldest let go", 1, 4, 4, 0.2f},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        prepareFresh ("File import");
        processor->maximumBufferCount = c.kept;
        restoreLayers ({{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}, {0.4f, 0.4f}}, (int) sampleRate);
        processLive (0.1, 0.0f);
        ASSERT_EQ (processor->selectedLayer.load(), 0);

        processor->take.requestToggle();
        processConstant (blockSize, 0.3f);
        ASSERT_TRUE (processor->take.running());

        const auto value = 1.0f - (float) c.chosen / 3.0f;
        onAnotherThread ([this, value]
                         { setValue ("layer", value); });
        processLive (0.3, 0.3f);

        processor->take.requestToggle();
        processLive (0.3, 0.0f);
        waitForWorker();

        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
        ASSERT_EQ (processor->layers.size(), c.layersAfter);
        const auto selected = processor->selectedLayer.load();
        ASSERT_TRUE (juce::isPositiveAndBelow (selected, processor->layers.size()));
        EXPECT_FLOAT_EQ (processor->layers[selected]->currentAudio->getSample (0, (int) (0.9 * sampleRate)), c.levelAfter)
            << "layer " << selected << " is selected, not the layer chosen";
        EXPECT_EQ (layerNamed (valueOf ("layer"), processor->layers.size()), selected) << "the dial names another layer";
    }();
}

TEST_P (TakeLife, TheHostsLastWriteOfTheRecordTriggerDecidesWhicheverIsHeardFirst)
{
    // The host's interface writes the trigger on and its automation writes it off a moment
    // later, on another thread; the second write's notification may come first (it takes the
    // parameter's listener lock first). The trigger reads off: no take is asked for.
    struct Case
    {
        const char* name;
        bool secondWriteOff;
        bool heardInTheOtherOrder;
        bool takeRuns;
    };

    const Case cases[] = {
        {"on, then off, heard the other way round", true, true, false},
        {"on, then off, heard in order", true, false, false},
        {"on alone", false, false, true},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        prepareFresh ("File import");
        restoreLayers ({{0.1f, 0.1f}}, (int) sampleRate);
        processLive (0.1, 0.0f);
        auto& trigger = static_cast<juce::AudioProcessorParameter&> (parameter ("externalRecord"));
        ASSERT_EQ (trigger.getValue(), 0.0f);

        std::promise<void> landed, secondDone;
        std::thread first ([&]
                           {
            // What setValueNotifyingHost does, with the notification held until the other
            // write has been heard.
            trigger.setValue (1.0f);
            landed.set_value();

            if (c.heardInTheOtherOrder)
                secondDone.get_future().wait();

            trigger.sendValueChangedMessageToListeners (1.0f); });

        landed.get_future().wait();

        if (!c.heardInTheOtherOrder)
            first.join();

        if (c.secondWriteOff)
            onAnotherThread ([&]
                             { trigger.setValueNotifyingHost (0.0f); });

        secondDone.set_value();

        if (first.joinable())
            first.join();

        processLive (0.3, 0.3f);
        waitForWorker();
        EXPECT_EQ (processor->take.running(), c.takeRuns) << "the take follows a write the host overwrote";
        EXPECT_EQ (valueOf ("externalRecord") >= 0.5f, processor->take.running()) << "the trigger reads otherwise than the take";
    }();
}

TEST_P (TakeLife, TheHostsWriteOfTheTriggerDecidesThoughTheMirrorsWriteLandsBeforeItIsHeard)
{
    // A start waits for the worker to turn the layers, and the worker has still to show it on the
    // trigger. The host writes the trigger off: it stops the take asked, which leaves what was
    // played until then, a block, and no take runs after it. The mirror's write of on may land
    // between the host's write and the host's notification of it, which then reads the mirror's
    // value; the host's write still decides, as where the mirror comes after.
    for (const auto mirrorBetween : {true, false})
        [&]
    {
        SCOPED_TRACE (mirrorBetween ? "the mirror's write lands before the host's write is heard" : "the mirror's write lands after");
        prepareFresh ("File import");
        restoreLayers ({{0.2f, 0.4f}}, (int) sampleRate);
        processLive (0.1, 0.0f);
        auto& trigger = static_cast<juce::AudioProcessorParameter&> (parameter ("externalRecord"));

        {
            const HeldWorker worker (*processor);
            onAnotherThread ([this]
                             { setValue ("reversed", 1.0f); });
            processor->take.requestToggle();
            processConstant (blockSize, 0.3f);
            ASSERT_TRUE (processor->take.startPending()) << "the take did not wait for the turn";
            ASSERT_EQ (trigger.getValue(), 0.0f);

            // What setValueNotifyingHost does, with the notification held back.
            trigger.setValue (0.0f);

            if (!mirrorBetween)
                trigger.sendValueChangedMessageToListeners (0.0f);
        }

        waitForWorker();

        if (mirrorBetween)
        {
            ASSERT_EQ (trigger.getValue(), 1.0f) << "the mirror did not show the start";
            trigger.sendValueChangedMessageToListeners (0.0f);
        }

        processLive (1.5, 0.3f);
        waitForWorker();
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_EQ (processor->layers.size(), 2) << "the take stopped is in no layer, or another followed";
        EXPECT_FALSE (processor->take.running());
        EXPECT_EQ (valueOf ("externalRecord"), 0.0f);

        // Past the block played before the stop, the layer holds what it carries of the layer
        // beneath and nothing played: no take went on past the host's write.
        const auto length = processor->bufferLengthSamples.load();
        const auto middleOf = [length] (const Buffer& layer)
        { return layer.currentAudio->getRMSLevel (0, length / 4, length / 2); };
        EXPECT_LE (middleOf (*processor->layers[0]), middleOf (*processor->layers[1]) + 1.0e-3f) << "a take ran on past the host's write";
    }();
}

TEST_P (TakeLife, ATakeWaitingForTheWorkerRunsThroughAPauseAsATakeBegunAtOnceDoes)
{
    // In Auto recording and File import a pause meets no take: a take begun when asked runs
    // through it, is stored when stopped, and leaves playback paused. A take that waits for the
    // worker (here for the layers to be turned, a reversal the host asked first) is that take
    // too: what the worker's pace decides is only when its writing begins, never whether the
    // pause's lockout refuses it or its beginning restarts playback.
    struct Case
    {
        const char* name;
        const char* mode;
        bool byTheTransport;
        bool staysPaused; // in Auto recording what is played above the threshold plays again
    };

    const Case cases[] = {
        {"File import, the play button", "File import", false, true},
        {"File import, the host's transport", "File import", true, true},
        {"Auto recording, the play button", "Auto recording", false, false},
    };

    enum class Worker
    {
        prompt,
        heldPastThePause,
        heldIntoItsFade
    };

    for (const auto& c : cases)
        for (const auto pace : {Worker::prompt, Worker::heldPastThePause, Worker::heldIntoItsFade})
            [&]
        {
            const bool workerHeld = pace != Worker::prompt;
            SCOPED_TRACE (std::string (c.name)
                          + (pace == Worker::prompt ? ", the worker prompt" : pace == Worker::heldPastThePause ? ", the worker held past the pause" : ", the worker held into the pause's fade"));
            recreateProcessor();
            setValue ("clockedBufferLength", 0.0f);
            setValue ("bufferLengthSeconds", 2.0f);
            setValue ("thresholdVolume", -30.0f);
            setValue ("fadeTime", 0.05f);
            setChoice ("recordingMode", c.mode);
            playHead.playing = c.byTheTransport;
            prepare (GetParam(), 256);
            processLive (0.1, 0.0f);
            restoreLayers ({{0.1f, 0.1f}}, (int) (2.0 * sampleRate));
            processor->playPauseToggleRequested = true;
            processLive (0.2, 0.0f);
            ASSERT_TRUE (playsOrStarts (processor->playbackStatus.load()));

            {
                std::unique_ptr<HeldWorker> worker;

                if (workerHeld)
                    worker = std::make_unique<HeldWorker> (*processor);

                onAnotherThread ([this]
                                 { setValue ("reversed", 1.0f); });

                if (!workerHeld)
                    waitForWorker();

                // The phrase, or the button with it.
                if (std::string (c.mode) == "File import")
                    processor->take.requestToggle();

                processConstant (blockSize, 0.3f);
                ASSERT_TRUE (processor->take.startPending() || processor->take.running());

                if (c.byTheTransport)
                    playHead.playing = false;
                else
                    processor->playPauseToggleRequested = true;

                if (pace == Worker::heldIntoItsFade)
                {
                    processConstant (blockSize, 0.3f);
                    ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::pausing);
                }
                else
                {
                    // Past the pause's fade: the lockout after it runs.
                    for (int b = 0; b < (int) (0.3 * sampleRate) / blockSize; ++b)
                        processConstant (blockSize, 0.3f);

                    ASSERT_GT (processor->recordLockoutSamples, 0);
                }
            }

            processLive (0.5, 0.3f);
            EXPECT_TRUE (processor->take.running()) << "the take asked is not running";

            if (c.staysPaused)
                EXPECT_FALSE (playsOrStarts (processor->playbackStatus.load())) << "playback plays again though paused";

            processor->take.requestToggle();
            processLive (0.3, 0.0f);
            waitForWorker();

            const QuillMossAudioProcessor::EngineLock lock (*processor);
            ASSERT_EQ (processor->layers.size(), 2) << "what was played is in no layer";

            if (c.staysPaused)
                EXPECT_FALSE (playsOrStarts (processor->playbackStatus.load())) << "the take's end started playback the pause stopped";
        }();
}

TEST_P (TakeLife, WhatAutoKeptForAStartCalledOffGoesWithIt)
{
    // An Auto start waits for the turn while the phrase is played, and a switch to File import
    // calls it off. Back in Auto recording, a take the host asks for in the first block (its
    // automation writing the mode and the trigger together) is played in silence: it holds
    // silence, not the phrase kept for the start that went.
    prepareFresh ("Auto recording");
    setValue ("thresholdVolume", -30.0f);
    setChoice ("overdubbingMode", "Sustain");
    restoreLayers ({{0.0f, 0.0f}}, (int) sampleRate);
    processLive (0.1, 0.0f);

    {
        const HeldWorker worker (*processor);
        onAnotherThread ([this]
                         { setValue ("reversed", 1.0f); });

        for (int b = 0; b < 8; ++b)
            processConstant (blockSize, 0.3f);

        ASSERT_TRUE (processor->take.startPending()) << "the phrase's start does not wait for the turn";
        onAnotherThread ([this]
                         { setChoice ("recordingMode", "File import"); });
        processConstant (blockSize, 0.0f);
        ASSERT_FALSE (processor->take.startPending());
    }

    processLive (0.2, 0.0f);
    onAnotherThread ([this]
                     {
        setChoice ("recordingMode", "Auto recording");
        setValue ("externalRecord", 1.0f); });
    processLive (0.5, 0.0f);
    ASSERT_TRUE (processor->take.running());
    processor->take.requestToggle();
    processLive (0.3, 0.0f);
    waitForWorker();

    // An overdub of silence over silence leaves no layer, or a silent one.
    const QuillMossAudioProcessor::EngineLock lock (*processor);
    ASSERT_EQ (processor->take.count().ended, 1);

    for (auto* layer : processor->layers)
        EXPECT_LT (layer->currentAudio->getMagnitude (0, layer->currentAudio->getNumSamples()), 1.0e-4f)
            << "the take holds a phrase played before it was asked";
}

QUILLMOSS_AT_BOTH_RATES (TakeLife);

TEST_P (TakeLife, AFirstTakeStoppedEarlyFadesItsEndOutAsAFullOneDoes)
{
    // A first take stopped short of its buffer's end is stored as long as it ran, its last chunk
    // unwritten. A first take that fills its buffer fades its last 10 ms out and loops on
    // without a step; one stopped early fades out the same way, or the loop would step from the
    // last sample written to the first, faded in from silence, on every pass.
    prepareFresh ("File import");
    processor->take.requestToggle();
    processLive (0.4, 0.3f);
    ASSERT_EQ (processor->take.phase(), Take::Phase::firstTake);
    processor->take.requestToggle();
    processLive (0.1, 0.0f);
    waitForWorker();

    const QuillMossAudioProcessor::EngineLock lock (*processor);
    ASSERT_EQ (processor->layers.size(), 1);
    const auto& layer = *processor->layers[0]->currentAudio;
    const auto length = processor->bufferLengthSamples.load();
    ASSERT_LT (length, (int) sampleRate) << "the take was not stopped early";

    // The input is constant: a fade's largest step is the take's level over the fade's length.
    const auto wrap = std::abs (layer.getSample (0, 0) - layer.getSample (0, length - 1));
    EXPECT_LT (wrap, 0.05f) << "the loop steps from " << layer.getSample (0, length - 1) << " at its end to " << layer.getSample (0, 0) << " at its start";
}

TEST_P (TakeLife, AnOverdubStoppedByABlockOfSeveralChunksFadesOutOnce)
{
    // Prepared for blocks longer than two chunks of 20 ms, a host block may complete more than
    // one chunk after a stop: each chunk written while the overdub stops fades its input out, and
    // a Sustain overdub's ducking ramps back towards full from the level it ducked to, so that
    // the second chunk begins at full level again right after the first faded to silence.
    for (const auto* mode : {"Feedback", "Sustain"})
    {
        SCOPED_TRACE (mode);
        startOverdubOverALongLayer (mode, 4096);
        const auto chunk = processor->recordChunkBuffer.getNumSamples();
        processor->take.requestToggle();
        processConstant (3 * chunk, 0.3f);

        for (int round = 0; round < 100 && processor->take.phase() != Take::Phase::idle; ++round)
            processLive (0.1, 0.3f);

        waitForWorker();
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_EQ (processor->layers.size(), 2) << "the overdub was not stored";

        const auto [largestStep, at] = largestStepIn (*processor->layers[0]->currentAudio, processor->bufferLengthSamples.load());

        // As with a stop in short blocks: the input and the layer beneath are constant, and a
        // fade's largest step is the overdub's level over the chunk's length.
        EXPECT_LT (largestStep, 0.05f) << "the layer steps by " << largestStep << " at sample " << at << ", " << at % chunk << " into a chunk";
    }
}

TEST_P (TakeLife, ALayerChosenRightAfterAnOverdubEndsIsTheOneTheNextOverdubTakes)
{
    // An overdub stored asks the worker to write the layer parameter to the newest. The player
    // who turns the dial to an older layer before the worker gets to that write chose after it:
    // the next overdub is of the layer chosen, whatever the worker's pace.
    prepareFresh ("File import");
    restoreLayers ({{0.2f, 0.2f}, {0.1f, 0.1f}}, (int) sampleRate);
    processLive (0.1, 0.0f);
    processor->take.requestToggle();
    processLive (0.3, 0.3f);
    ASSERT_TRUE (processor->take.running());

    {
        const HeldWorker worker (*processor);
        stopTheOverdubUntilStored();
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
        ASSERT_EQ (layerCount(), 3);
        onAnotherThread ([this]
                         { setValue ("layer", 0.0f); });
        processConstant (blockSize, 0.0f);
        ASSERT_EQ (processor->selectedLayer.load(), 2) << "the choice of the oldest layer was not taken at once";
    }

    waitForWorker();
    processConstant (blockSize, 0.0f);
    EXPECT_EQ (valueOf ("layer"), 0.0f) << "the worker's write of the newest landed over the player's later choice";
    EXPECT_EQ (processor->selectedLayer.load(), 2) << "the next overdub takes another layer than the one the player chose";
}

TEST_P (TakeLife, AStateWhoseLayersAreRefusedNamesTheLayerTheEngineTakesWhateverTheWorkerStillHadToWrite)
{
    // A layer chosen during an overdub is selected once it is stored, and the worker is asked to
    // write the layer parameter to name it where it now stands. A state whose layers are refused
    // (its audio part damaged) still brings its layer parameter, which names the newest: the
    // engine takes the newest whether or not the worker had written the parameter yet. Before
    // that write the parameter still reads the newest, the state's write of it changes nothing,
    // and the engine went on overdubbing the older layer the dial no longer showed.
    prepareFresh ("File import");
    restoreLayers ({{0.2f, 0.2f}}, (int) sampleRate);
    processLive (0.1, 0.0f);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    ASSERT_EQ (valueOf ("layer"), 1.0f);
    const int noLayerCount = -1;
    state.copyFrom (&noLayerCount, QuillMossAudioProcessor::stateBinaryOffset + 4, sizeof (noLayerCount));

    onAnotherThread ([this]
                     { setValue ("layer", 0.5f); });
    processConstant (blockSize, 0.0f);
    processor->take.requestToggle();
    processLive (0.3, 0.3f);
    ASSERT_TRUE (processor->take.running());
    onAnotherThread ([this]
                     { setValue ("layer", 1.0f); });

    {
        const HeldWorker worker (*processor);
        stopTheOverdubUntilStored();
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
        ASSERT_EQ (layerCount(), 2);
        ASSERT_EQ (processor->selectedLayer.load(), 1) << "the layer chosen during the overdub was not selected";

        onAnotherThread ([this, &state]
                         { processor->setStateInformation (state.getData(), (int) state.getSize()); });
    }

    waitForWorker();
    processLive (0.1, 0.0f);
    ASSERT_EQ (layerCount(), 2) << "the state's layers were not refused";
    EXPECT_EQ (valueOf ("layer"), 1.0f);
    EXPECT_EQ (processor->selectedLayer.load(), 0) << "the engine takes another layer than the one the restored parameter names";
}

TEST_P (TakeLife, AClassicPassWaitingForItsStorageKeepsWhatIsPlayedMeanwhile)
{
    // A Classic overdub goes from one pass straight into the next. Where the worker is late with
    // the next pass's storage, that pass waits; a phrase played in the meantime belongs to it, as
    // it does with a prompt worker, and the layer the pass leaves begins with it.
    for (const bool held : {false, true})
    {
        SCOPED_TRACE (held ? "the worker late with the next pass's storage" : "the worker prompt");
        prepareFresh ("Classic recording", 64);
        setChoice ("overdubbingMode", "Feedback");
        setValue ("fixedFeedbackOverdubDepth", 50.0f);
        restoreLayers ({{0.2f, 0.4f}}, (int) sampleRate);
        processLive (0.1, 0.0f);

        std::optional<HeldWorker> worker;

        if (held)
            worker.emplace (*processor);

        processor->take.requestToggle();

        // The pass runs in silence to its end, and leaves no layer; the phrase comes in the first
        // block after it.
        for (int b = 0; b < 2 * (int) sampleRate / blockSize && processor->take.count().ended == 0; ++b)
        {
            processConstant (blockSize, 0.0f);

            if (!held)
                waitForWorker();
        }

        ASSERT_EQ (processor->take.count().ended, 1) << "the first pass never reached its end";
        ASSERT_EQ (processor->take.startPending(), held);

        const auto phrase = (int) (0.2 * sampleRate);

        for (int done = 0; done < phrase; done += blockSize)
        {
            processConstant (blockSize, 0.3f);

            if (!held)
                waitForWorker();
        }

        worker.reset();
        processLive (0.3, 0.0f);
        ASSERT_TRUE (processor->take.running()) << "the next pass never began";
        processor->take.requestToggle();
        processLive (0.8, 0.0f);
        waitForWorker();

        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_FALSE (processor->take.running());

        // A pass in which nothing is played leaves no layer: the phrase's pass is the only one.
        ASSERT_EQ (processor->layers.size(), 2) << "the phrase played while the pass waited is in no layer";

        // The phrase, past the first chunk's fade-in, above the layer carried beneath it, which
        // is all the pass holds where silence was played.
        const auto& layer = *processor->layers[0]->currentAudio;
        const auto from = processor->recordChunkBuffer.getNumSamples() + blockSize;
        const auto withThePhrase = layer.getRMSLevel (0, from, phrase - from - blockSize);
        const auto carriedAlone = layer.getRMSLevel (0, phrase + (int) (0.1 * sampleRate), (int) (0.2 * sampleRate));
        EXPECT_GT (withThePhrase, carriedAlone + 0.1f) << "the phrase played while the pass waited is in no layer";
    }
}

TEST_P (TakeLife, AnAutoTakeAskedAsAutoRecordingBeginsToListenBeginsWithoutAStep)
{
    // A phrase already playing when the player turns Auto recording on crosses the threshold in
    // the first block heard. What the level window held before is no take's first samples: the
    // pre-roll reaches back no further than the window has listened, and the take fades in from
    // there, rather than from 20 ms of silence into the phrase at full level.
    for (const auto* before : {"File import", "Classic recording"})
    {
        SCOPED_TRACE (before);
        prepareFresh (before, 64);
        setValue ("thresholdVolume", -30.0f);
        processLive (0.1, 0.3f);
        onAnotherThread ([this]
                         { setChoice ("recordingMode", "Auto recording"); });
        processLive (0.4, 0.3f);
        ASSERT_TRUE (processor->take.running()) << "the phrase asked for no take";
        processor->take.requestToggle();
        processLive (0.3, 0.0f);
        waitForWorker();

        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_EQ (processor->layers.size(), 1);
        const auto [step, at] = largestStepIn (*processor->layers[0]->currentAudio, processor->bufferLengthSamples.load());
        EXPECT_LT (step, 0.05f) << "the take steps by " << step << " at sample " << at;
    }
}

TEST_P (TakeLife, AnOfflineExportStartsATakeAskedAfterAReversalWhereItWasPlayed)
{
    // A host exporting offline delivers blocks back to back, far faster than the worker turns long
    // layers. A take asked right after a reversal (an Auto phrase, or the record button followed
    // by a phrase) begins in the block it was asked in, in the new orientation, and the layer
    // holds the phrase where it was played: as in real time with the worker given time to turn,
    // and never by how fast the machine is.
    struct Case
    {
        const char* name;
        const char* mode;
        bool offline;
    };

    const Case cases[] = {
        {"Auto recording, an offline export", "Auto recording", true},
        {"Classic recording, an offline export", "Classic recording", true},
        {"Auto recording, in real time with the worker given time", "Auto recording", false},
        {"Classic recording, in real time with the worker given time", "Classic recording", false},
    };

    // Layers long enough that turning them takes the worker real time, in which a render with
    // nothing to wait for would run through seconds of blocks.
    const auto layerSeconds = 60;

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        const bool classic = std::string (c.mode) == "Classic recording";
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 2.0f);
        setChoice ("recordingMode", c.mode);
        setChoice ("overdubbingMode", "None");
        setValue ("thresholdVolume", -30.0f);
        prepare (GetParam(), 256);
        processLive (0.1, 0.0f);
        restoreSilentLayers (2, layerSeconds);
        processLive (3.0, 0.0f);
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);

        processor->setNonRealtime (c.offline);
        const auto startsHeldBefore = processor->take.count().startsHeld;
        onAnotherThread ([this]
                         { setValue ("reversed", 1.0f); });

        if (!c.offline)
            waitForWorker();

        // Classic: the button in the first block, the phrase a little later. Auto: the phrase
        // from the first block on, its onset the start.
        const auto phraseStart = classic ? 16 * blockSize : 0;

        if (classic)
        {
            processor->take.requestToggle();
            processSilence (blockSize);
            EXPECT_TRUE (processor->take.running()) << "the take did not begin in the block the button asked for it";
            processSilence (phraseStart - blockSize);
        }

        juce::int64 played = 0;
        playPhrase (played, (int) (1.5 * sampleRate));
        EXPECT_TRUE (processor->take.running()) << "no take runs while the phrase plays";

        // Stopped once the phrase has left the input level, so that Auto hears no onset for
        // another take.
        processSilence ((int) (0.25 * sampleRate));
        processor->take.requestToggle();
        processSilence ((int) (0.5 * sampleRate));
        waitForWorker();

        const QuillMossAudioProcessor::EngineLock lock (*processor);
        EXPECT_EQ (processor->take.count().startsHeld, startsHeldBefore) << "the take's start waited for the worker";
        ASSERT_EQ (processor->layers.size(), 3) << "what was played is in no layer";
        ASSERT_TRUE (processor->buffersReversed.load());

        // Auto: the take begins with the pre-roll before the onset. Classic: at the button, the
        // phrase where it came after it.
        const auto onset = phraseOnsetInNewestLayer();
        const auto chunk = (int) (0.02 * sampleRate);
        ASSERT_GE (onset, 0) << "the layer holds nothing of the phrase";

        if (classic)
        {
            EXPECT_GE (onset, phraseStart) << "the phrase is earlier in the layer than it was played: the take began late";
            EXPECT_LE (onset, phraseStart + chunk) << "the phrase is later in the layer than it was played";
        }
        else
        {
            EXPECT_GE (onset, chunk / 2) << "the layer holds no silence before the phrase: it begins after the phrase's attack";
            EXPECT_LE (onset, chunk + blockSize) << "the layer begins long before the phrase";
        }
    }();
}

TEST_P (TakeLife, AnOverdubStoppedEarlyGoesWithTheLayersItWasPlayedOver)
{
    // An overdub stopped early is a layer of the loop it was played over, its rest still being
    // made. When the layers go (a clear's fade ending, a clear while paused, a file landing in
    // their place) it goes with them, whether its rest was made by then or not, and leaves
    // nothing behind: no layer of the loop the player cleared or replaced, and no take of it that
    // carries what the player asks right after past what refuses it then (the lockout after a
    // clear, a file that is played and not recorded over). The player asks at once: the button in
    // the first block after the layers went, or in Auto recording the phrase played on through
    // the clear.
    enum class Goes
    {
        clearFadingOut,
        clearWhilePaused,
        fileLanding
    };

    struct Case
    {
        const char* name;
        const char* mode;
        Goes goes;
        bool restMadeFirst;
    };

    const Case cases[] = {
        {"the clear button's fade ending, the rest still to make", "File import", Goes::clearFadingOut, false},
        {"the clear button's fade ending, the rest made first", "File import", Goes::clearFadingOut, true},
        {"a clear while paused, the rest still to make", "Auto recording", Goes::clearWhilePaused, false},
        {"a clear while paused, the rest made first", "Auto recording", Goes::clearWhilePaused, true},
        {"a file landing, the worker prompt: the rest still to make", "File import", Goes::fileLanding, false},
        {"a file landing, the worker held while the blocks make the rest", "File import", Goes::fileLanding, true},
    };

    // A file below zero throughout, where everything the player recorded is above it.
    const auto file = home.getFolder().getChildFile ("replacement.wav");

    {
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), GetParam(), 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        const auto audio = Signals::constant (2, (int) GetParam(), -0.25f);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        startOverdubOverALongLayer ("Feedback", 64, c.mode);

        // Fades far shorter than the blocks take to make the rest of a ten-second layer.
        setValue ("fadeTime", 0.01f);

        if (c.goes == Goes::clearWhilePaused)
        {
            // A pause in Auto recording meets no take: the overdub runs on through it.
            processor->playPauseToggleRequested = true;
            processLive (0.1, 0.3f);
            ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::paused);
            ASSERT_TRUE (processor->take.running());
        }

        stopOverdubEarly();
        ASSERT_TRUE (processor->take.restPending());

        const auto restStillToMake = [this]
        {
            const auto head = processor->recordPosition;
            return (processor->buffersReversed.load() ? head : processor->bufferLengthSamples.load() - head) - processor->take.restMade();
        };

        const auto makeTheRest = [this]
        {
            for (int b = 0; b < 1000 && processor->take.phase() != Take::Phase::idle; ++b)
                processConstant (blockSize, 0.0f);

            ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
            ASSERT_EQ (layerCount(), 2) << "the overdub stopped early was not stored";
        };

        if (c.restMadeFirst && c.goes != Goes::fileLanding)
            makeTheRest();

        switch (c.goes)
        {
            case Goes::clearFadingOut:
                processor->clearRequested = true;

                for (int b = 0, madeByABlock = 0; b < 1000 && processor->playbackStatus.load() != PlaybackStatus::cleared; ++b)
                {
                    // The block the fade ends in makes no more of the rest than those before.
                    const auto made = processor->take.restMade();

                    if (!c.restMadeFirst)
                    {
                        ASSERT_GT (restStillToMake(), 2 * madeByABlock) << "the blocks could make the rest before the fade ends";
                    }

                    processConstant (blockSize, 0.0f);
                    madeByABlock = juce::jmax (madeByABlock, processor->take.restMade() - made);
                }

                ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::cleared);
                processor->take.requestToggle();
                break;

            case Goes::clearWhilePaused:
                // The phrase goes on, loud enough to be an onset, in the block that clears.
                setValue ("thresholdVolume", -30.0f);
                processor->clearRequested = true;
                processConstant (blockSize, 0.3f);
                ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::cleared);
                break;

            case Goes::fileLanding:
                if (c.restMadeFirst)
                {
                    const HeldWorker worker (*processor);
                    processor->loadFile (file, false);
                    makeTheRest();
                }
                else
                {
                    // No block comes until the file is in.
                    processor->loadFile (file, false);
                }

                waitForWorker();
                ASSERT_EQ (processor->bufferContent.load(), BufferContent::loadedFile);
                processor->take.requestToggle();
                break;
        }

        // A second press, still within the lockout, would stop a take had one begun: what it
        // recorded would then be a layer.
        processLive (1.0, c.goes == Goes::clearWhilePaused ? 0.3f : 0.0f);
        processor->take.requestToggle();
        processLive (0.5, 0.0f);
        waitForWorker();

        {
            const QuillMossAudioProcessor::EngineLock lock (*processor);

            if (c.goes == Goes::fileLanding)
            {
                ASSERT_EQ (layerCount(), 1) << "a layer of the loop the file replaced plays";
                EXPECT_EQ (processor->selectedLayer.load(), 0);
                const auto& layer = *processor->layers[0]->currentAudio;
                EXPECT_LE (layer.findMinMax (0, 0, layer.getNumSamples()).getEnd(), 0.0f) << "the layer holds more than the file";
            }
            else
            {
                EXPECT_EQ (layerCount(), 0) << "a layer plays after the clear";
                EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::cleared);
            }
        }

        EXPECT_EQ (valueOf ("externalRecord"), 0.0f);

        // A loaded file is played, not recorded over; the cleared loop takes a first take once
        // the lockout is over.
        if (c.goes != Goes::fileLanding)
        {
            EXPECT_TRUE (aRecordRequestStartsATake());
        }
    }();
}

TEST_P (TakeLife, ATakeRunsOnThroughAReleaseAfterWhichTheHostGoesOnWithBlocks)
{
    // Some hosts call releaseResources() while playing (a device switch, a bounce) and go on
    // with blocks, prepared or not. The release frees nothing a take writes: the take running
    // runs on, and stopped it is the layer of all that was played, before the release and after.
    enum class Running
    {
        firstTake,
        overdub,
        overdubWhoseStopFades
    };

    struct Case
    {
        const char* name;
        Running running;
        int layersAfter;
    };

    const Case cases[] = {
        {"a first take", Running::firstTake, 1},
        {"an overdub", Running::overdub, 2},
        {"an overdub whose stop fades", Running::overdubWhoseStopFades, 2},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);

        if (c.running == Running::firstTake)
        {
            prepareFresh ("File import", 64);
            processor->take.requestToggle();
            processLive (0.3, 0.3f);
            ASSERT_EQ (processor->take.phase(), Take::Phase::firstTake);
        }
        else
        {
            startOverdubOverALongLayer();

            if (c.running == Running::overdubWhoseStopFades)
                stopOverdubLeavingItsFadeToCome();
        }

        const auto headAtTheRelease = processor->recordPosition + processor->take.chunkFill();
        onAnotherThread ([this]
                         { processor->releaseResources(); });

        // Louder than before the release, to be told apart in the layer.
        processLive (0.3, 0.5f);

        // The host's automation stops the take as the player would.
        if (c.running != Running::overdubWhoseStopFades)
            setValue ("externalRecord", 0.0f);

        for (int round = 0; round < 100 && processor->take.phase() != Take::Phase::idle; ++round)
            processLive (0.1, 0.0f);

        waitForWorker();
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
        ASSERT_EQ (layerCount(), c.layersAfter) << "the take is in no layer";
        EXPECT_EQ (processor->selectedLayer.load(), 0) << "the take's layer is not the one played";

        const auto& layer = *processor->layers[0]->currentAudio;
        const auto before = (int) (0.25 * sampleRate);
        const auto after = headAtTheRelease + (int) (0.15 * sampleRate);
        const auto beneath = c.running == Running::firstTake ? 0.0f : 0.1f; // the old layer at the feedback depth

        EXPECT_GT (std::abs (layer.getSample (0, before) - beneath), 0.01f) << "what was played before the release is lost";

        if (c.running != Running::overdubWhoseStopFades)
        {
            ASSERT_LT (after, processor->bufferLengthSamples.load());
            EXPECT_GT (std::abs (layer.getSample (0, after) - beneath), 0.01f) << "what was played after the release is lost";
            EXPECT_GT (std::abs (layer.getSample (0, after)), std::abs (layer.getSample (0, before))) << "the layer holds the input before the release where it was played after";
        }
    }();
}

TEST_P (TakeLife, ATakeAskedDuringThePauseLockoutIsRefusedWhateverTheOverdubBeforeItStillWrites)
{
    // In File import an overdub runs on through a pause, after which a take is refused for a
    // moment (the lockout). The player stops the overdub short of the layer's end and presses
    // again at once, while the blocks still make the overdub's rest: the press is refused as it
    // is once that rest is made, rather than begun as a take that waited, by how soon the rest
    // was done.
    for (const bool pressWhileTheRestIsMade : {false, true})
    {
        SCOPED_TRACE (pressWhileTheRestIsMade ? "pressed while the rest is made" : "pressed once the overdub is stored");
        startOverdubOverALongLayer();
        processor->playPauseToggleRequested = true;

        for (int b = 0; b < 4 * (int) sampleRate / blockSize && processor->recordLockoutSamples == 0; ++b)
            processConstant (blockSize, 0.3f);

        ASSERT_GT (processor->recordLockoutSamples, 0) << "the pause never ended";
        ASSERT_TRUE (processor->take.running()) << "the pause ended the overdub";
        stopOverdubEarly();

        if (!pressWhileTheRestIsMade)
        {
            for (int b = 0; b < 200 && processor->take.phase() != Take::Phase::idle; ++b)
                processConstant (blockSize, 0.3f);

            ASSERT_EQ (processor->take.phase(), Take::Phase::idle) << "the overdub's rest was never made";
        }

        ASSERT_GT (processor->recordLockoutSamples, 0) << "the lockout ran out before the press";
        processor->take.requestToggle();
        processLive (0.2, 0.3f);

        const QuillMossAudioProcessor::EngineLock lock (*processor);
        EXPECT_EQ (processor->take.count().begun, 1) << "a take asked during the lockout began";
        EXPECT_EQ (processor->take.phase(), Take::Phase::idle);
        EXPECT_EQ (layerCount(), 2);
    }
}

TEST_P (TakeLife, AnOverdubStoppedEarlyOutlivesAStateWhoseLayersAreRefused)
{
    // A state whose layer part is damaged is refused, and the layers played stay: an overdub the
    // player stopped short of the layer's end, its rest still being made, is one of them and is
    // stored, not thrown away with the state.
    startOverdubOverALongLayer();
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const int noLayerCount = -1;
    state.copyFrom (&noLayerCount, QuillMossAudioProcessor::stateBinaryOffset + 4, sizeof (noLayerCount));

    stopOverdubEarly();
    ASSERT_EQ (processor->take.phase(), Take::Phase::stoppedEarly);
    onAnotherThread ([this, &state]
                     { processor->setStateInformation (state.getData(), (int) state.getSize()); });

    for (int b = 0; b < 2000 && processor->take.phase() != Take::Phase::idle; ++b)
        processConstant (blockSize, 0.0f);

    waitForWorker();
    processLive (0.1, 0.0f);

    const QuillMossAudioProcessor::EngineLock lock (*processor);
    EXPECT_EQ (processor->take.count().abandoned, 0) << "the overdub stopped early went with the refused state";
    ASSERT_EQ (layerCount(), 2) << "the overdub stopped early is in no layer";

    // The overdub played 0.3 over the layer's 0.2: its start holds more than the layer beneath.
    const auto& newest = *processor->layers[0]->currentAudio;
    EXPECT_GT (newest.getRMSLevel (0, (int) (0.1 * sampleRate), (int) (0.2 * sampleRate)), 0.25f);
}

TEST_P (TakeLife, ATakeThatWaitedCatchesUpAndHoldsWhatWritingAllItKeptAtOnceLeaves)
{
    // A take that waits for the worker keeps what is played meanwhile and begins with it. Written
    // in the block that begins the take, seconds of it cost more than a short block lasts: the
    // take writes it over the blocks that follow instead, catchUpPace block lengths a block
    // besides the block's own. Whatever meets the take while it is still behind, the layers hold
    // what they hold where all of it is written in the block that begins the take: each case runs
    // twice, once with a pace that does that, and the layers are compared sample for sample.
    enum class Ending
    {
        stop,
        pause,
        preset,
        recordingMode,
        clear,
        layersEnd
    };

    struct Case
    {
        const char* name;
        const char* recordingMode;
        bool overdub, reversed;
        double layerSeconds;
        Ending ending;
        bool whileBehind;
    };

    const Case cases[] = {
        {"a first take stopped while behind", "File import", false, false, 4.0, Ending::stop, true},
        {"a first take, reversed, stopped once caught up", "File import", false, true, 4.0, Ending::stop, false},
        {"an Auto first take stopped while behind", "Auto recording", false, false, 4.0, Ending::stop, true},
        {"an overdub whose stop fades it while behind", "File import", true, false, 4.0, Ending::stop, true},
        {"an overdub, reversed, whose stop fades it while behind", "File import", true, true, 4.0, Ending::stop, true},
        {"an overdub stopped once caught up", "File import", true, false, 4.0, Ending::stop, false},
        {"a Classic first take paused while behind", "Classic recording", false, false, 4.0, Ending::pause, true},
        {"a Classic overdub paused while behind", "Classic recording", true, false, 4.0, Ending::pause, true},
        {"an overdub a preset fades out while behind", "File import", true, false, 4.0, Ending::preset, true},
        {"an overdub, reversed, stored by a new recording mode while behind", "File import", true, true, 4.0, Ending::recordingMode, true},
        {"an overdub cleared while behind, and a take asked at once after", "File import", true, false, 4.0, Ending::clear, true},
        {"a Classic pass whose end comes while behind", "Classic recording", true, false, 1.55, Ending::layersEnd, true},
        {"a Classic pass, reversed, whose end comes while behind", "Classic recording", true, true, 1.55, Ending::layersEnd, true},
        {"a Classic pass whose end lies within what was kept", "Classic recording", true, false, 1.0, Ending::layersEnd, true},
        {"a first take whose buffer ends within what was kept", "File import", false, true, 1.0, Ending::layersEnd, true},
    };

    const auto keptSeconds = 1.5;

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        LayerSamples layersOf[2];

        for (const bool atOnce : {true, false})
        {
            SCOPED_TRACE (atOnce ? "all that was kept written as the take begins" : "caught up with over the blocks after");
            recreateProcessor();
            setValue ("clockedBufferLength", 0.0f);
            setValue ("bufferLengthSeconds", (float) c.layerSeconds);
            setChoice ("recordingMode", c.recordingMode);
            setChoice ("overdubbingMode", "Feedback");
            setValue ("fixedFeedbackOverdubDepth", 50.0f);
            setValue ("thresholdVolume", -30.0f);
            setValue ("reversed", c.reversed ? 0.0f : 1.0f);
            prepare (GetParam(), 64);

            const auto pace = processor->catchUpPace;

            if (atOnce)
                processor->catchUpPace = 1 << 20;

            processLive (0.1, 0.0f);

            if (c.overdub)
                restoreLayers ({{0.2f, 0.4f}}, (int) (c.layerSeconds * sampleRate));

            processLive (0.5, 0.0f);
            ASSERT_EQ (processor->take.phase(), Take::Phase::idle);

            // A tone whose level moves, the same sample for sample in both runs: a stretch written
            // out of its place, twice or not at all shows. Unless it is held back, the worker has
            // caught up after every block, so that what it makes is there for the same block in
            // both runs.
            juce::int64 played = 0;
            juce::AudioBuffer<float> block (channels(), blockSize);
            bool workerHeld = false;

            const auto playTone = [&] (int blocks)
            {
                for (int b = 0; b < blocks; ++b, played += blockSize)
                {
                    for (int ch = 0; ch < channels(); ++ch)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            const auto n = (double) (played + i);
                            block.setSample (ch, i, 0.3f * (float) (std::sin (0.031 * n + ch) * (0.6 + 0.4 * std::sin (6.0 * n / sampleRate))));
                        }

                    process (block);

                    if (!workerHeld)
                        waitForWorker();
                }
            };

            // The take asked (in Auto recording, by the tone's onset) right after a reversal, the
            // worker held back: it waits for the turn, and what is played meanwhile is kept.
            {
                const HeldWorker worker (*processor);
                workerHeld = true;
                onAnotherThread ([this, &c]
                                 { setValue ("reversed", c.reversed ? 1.0f : 0.0f); });

                if (juce::String (c.recordingMode) != "Auto recording")
                    processor->take.requestToggle();

                playTone ((int) (keptSeconds * sampleRate) / blockSize);
                workerHeld = false;
                ASSERT_TRUE (processor->take.startPending());
            }

            waitForWorker();

            // Until what ends the take: a few blocks after it begins while it is behind, a few
            // after it has caught up otherwise, or the layer's end.
            const auto keptBlocks = (int) (keptSeconds * sampleRate) / blockSize;
            const auto caughtUpBlocks = keptBlocks / pace + 2;
            const auto blocksBefore = c.ending == Ending::layersEnd ? 4 * keptBlocks : c.whileBehind ? 3 : caughtUpBlocks + 3;
            auto behindAtTheEnd = 0;

            for (int b = 0; b < blocksBefore; ++b)
            {
                const auto behind = processor->keptInputBehindTheTake();
                const auto ended = processor->take.count().ended;
                playTone (1);

                if (processor->take.count().ended != ended)
                {
                    behindAtTheEnd = b == 0 ? -1 : behind;
                    break;
                }

                // Each block writes its own input and catchUpPace block lengths of what was kept.
                if (!atOnce && b > 0 && behind > 0 && processor->keptInputBehindTheTake() > 0)
                {
                    ASSERT_EQ (processor->keptInputBehindTheTake(), behind - pace * blockSize);
                }

                if (!atOnce && b == 0 && c.ending != Ending::layersEnd)
                {
                    ASSERT_GE (processor->keptInputBehindTheTake(), keptBlocks * blockSize / 2) << "the take did not begin with what was kept";
                }
            }

            ASSERT_TRUE (processor->take.running() || c.ending == Ending::layersEnd);

            if (!atOnce && c.ending == Ending::layersEnd)
            {
                EXPECT_NE (behindAtTheEnd, 0) << "the layer's end came neither while the take was behind nor as it began";
            }
            else if (!atOnce)
            {
                EXPECT_EQ (processor->keptInputBehindTheTake() > 0, c.whileBehind);
            }

            switch (c.ending)
            {
                case Ending::stop: processor->take.requestToggle(); break;
                case Ending::pause: processor->playPauseToggleRequested = true; break;
                case Ending::preset:
                {
                    const auto preset = presetWith ("wetVolume", 50.0);
                    onAnotherThread ([this, &preset]
                                     { processor->loadPreset ("Any", preset); });
                    break;
                }
                case Ending::recordingMode:
                    onAnotherThread ([this]
                                     { setChoice ("recordingMode", "Classic recording"); });
                    break;
                case Ending::clear: processor->clearRequested = true; break;
                case Ending::layersEnd: break;
            }

            // The fade a stop asks for falls on the tone played after it.
            playTone ((int) (0.05 * sampleRate) / blockSize);

            if (c.ending != Ending::layersEnd)
            {
                EXPECT_EQ (processor->keptInputBehindTheTake(), 0) << "the take is behind after what ended it";
            }

            if (c.ending == Ending::clear)
            {
                // The take abandoned leaves nothing to the next one, begun at once.
                for (int b = 0; b < 50 && processor->playbackStatus.load() != PlaybackStatus::cleared; ++b)
                    processLive (0.1, 0.0f);

                ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::cleared);
                processor->recordLockoutSamples = 0;
                processor->take.requestToggle();
                playTone (2 * keptBlocks / 3);
                ASSERT_TRUE (processor->take.running()) << "the take asked after the clear did not begin";
                processor->take.requestToggle();
            }
            else if (c.ending == Ending::layersEnd)
            {
                // A Classic overdub goes on into its next pass, from what was played next.
                playTone ((int) (0.3 * sampleRate) / blockSize);

                if (processor->take.shownTaking())
                    processor->take.requestToggle();
            }

            processLive (1.5, 0.0f);

            // An Auto take the tone after the stop began, in both runs.
            if (processor->take.shownTaking())
            {
                processor->take.requestToggle();
                processLive (1.5, 0.0f);
            }

            waitForWorker();

            const QuillMossAudioProcessor::EngineLock lock (*processor);
            ASSERT_FALSE (processor->take.holdsRecordBuffer()) << "the take was never stored";
            ASSERT_GE (layerCount(), 1);

            layersOf[atOnce ? 0 : 1] = samplesOfTheLayers();
        }

        expectTheSameLayers (layersOf[0], layersOf[1], "written at once", "caught up with");
    }();
}

TEST_P (TakeLife, AnOverdubMetByAStateOfAnotherRecordingModeGoesWithoutLeavingACutLayer)
{
    // A state whose layer part is refused still brings its parameters, a recording mode among
    // them. An overdub running when it comes goes, as with any state: the new mode must not
    // store it first, cut where it stood, as a layer that clicks on every pass.
    prepareFresh ("Classic recording");
    restoreLayers ({{0.2f, 0.2f}}, (int) sampleRate);
    processLive (0.1, 0.0f);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const int noLayerCount = -1;
    state.copyFrom (&noLayerCount, QuillMossAudioProcessor::stateBinaryOffset + 4, sizeof (noLayerCount));

    onAnotherThread ([this]
                     { setChoice ("recordingMode", "File import"); });
    processLive (0.1, 0.0f);
    processor->take.requestToggle();
    processLive (0.3, 0.3f);
    ASSERT_TRUE (processor->take.running());

    onAnotherThread ([this, &state]
                     { processor->setStateInformation (state.getData(), (int) state.getSize()); });
    processLive (0.2, 0.3f);
    waitForWorker();

    const QuillMossAudioProcessor::EngineLock lock (*processor);
    EXPECT_EQ (processor->take.count().ended, 0) << "the overdub was stored by the state's recording mode";
    EXPECT_EQ (layerCount(), 1);
    EXPECT_EQ (processor->take.count().abandoned, 1);
}

TEST_P (TakeLife, AnOverdubANewModeStopsWhilePlaybackIsPausedResumesPlaybackAtOneMomentWhateverTheWorker)
{
    // An overdub made while playback is paused starts playback again once it is stored. A new
    // recording mode stops it short of the layer's end: when the worker gets round to anything is
    // no moment the player chose, and playback resumes with the same samples whether the worker
    // is prompt or busy for the whole stretch.
    struct Heard
    {
        std::vector<float> output, layer;
        int resumedAtBlock = -1;
    };

    const auto run = [this] (bool workerBusy)
    {
        Heard heard;
        prepareOneLayerToOverdub (10.0);
        processLive (0.2, 0.0f);

        // A session saved paused comes back paused, and the player overdubs. Without instant
        // playback the overdub leaves playback paused while it runs.
        processor->instantPlayback = false;
        EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::paused);

        processor->take.requestToggle();
        processLive (0.5, 0.3f);
        EXPECT_EQ (processor->take.status(), RecordingStatus::overdubbing);
        EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::paused);

        // The loopers' spans are drawn at random: alike in both runs from here on.
        processor->looperRandom.setSeed (1);
        std::optional<HeldWorker> worker;

        if (workerBusy)
            worker.emplace (*processor);

        onAnotherThread ([this]
                         { setChoice ("recordingMode", "Classic recording"); });

        if (!workerBusy)
            waitForWorker();

        for (int b = 0; b < (int) (0.5 * sampleRate) / blockSize; ++b)
        {
            const auto out = processSilence (blockSize);

            if (heard.resumedAtBlock < 0 && processor->playbackStatus.load() != PlaybackStatus::paused)
                heard.resumedAtBlock = b;

            for (int c = 0; c < out.getNumChannels(); ++c)
                heard.output.insert (heard.output.end(), out.getReadPointer (c), out.getReadPointer (c) + out.getNumSamples());
        }

        {
            const QuillMossAudioProcessor::EngineLock lock (*processor);
            const auto& audio = *processor->layers[0]->currentAudio;
            heard.layer.assign (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
        }

        return heard;
    };

    const auto prompt = run (false);
    const auto busy = run (true);

    ASSERT_GE (prompt.resumedAtBlock, 0) << "playback never resumed after the overdub";
    EXPECT_EQ (busy.resumedAtBlock, prompt.resumedAtBlock) << "playback resumed at another block with the worker busy";

    ASSERT_EQ (busy.output.size(), prompt.output.size());
    auto firstDifference = -1;

    for (size_t i = 0; i < prompt.output.size() && firstDifference < 0; ++i)
        if (std::abs (prompt.output[i] - busy.output[i]) > 1.0e-6f)
            firstDifference = (int) i;

    EXPECT_EQ (firstDifference, -1) << "the output parts at sample " << firstDifference;
}

TEST_P (TakeLife, AnOverdubThatWaitedCarriesTheLayerBeneathAsTheDepthReadWhenItWasAsked)
{
    // The overdub asked right after a reversal waits for the turn. The depth turned meanwhile is
    // for the overdub after it: whether this one began at once or waited, the layer beneath is
    // carried at the depth the dial showed when the player asked.
    for (const bool workerBusy : {false, true})
    {
        SCOPED_TRACE (workerBusy ? "the worker busy" : "the worker prompt");
        prepareOneLayerToOverdub (4.0);

        {
            std::optional<HeldWorker> worker;
            reverseWithTheWorker (worker, workerBusy);

            processor->take.requestToggle();
            processSilence (blockSize);
            ASSERT_EQ (processor->take.startPending(), workerBusy);

            onAnotherThread ([this]
                             { setValue ("fixedFeedbackOverdubDepth", 90.0f); });
            processSilence (blockSize);
        }

        // Played on the right channel only: the left holds what is carried over.
        const auto playRight = [this] (double seconds)
        {
            process (Signals::generated (2, (int) (seconds * sampleRate), [] (int channel, int)
                                         { return channel == 1 ? 0.1f : 0.0f; }));
            waitForWorker();
        };

        waitForWorker();
        playRight (0.5);
        ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);
        processor->take.requestToggle();
        playRight (0.2);
        processLive (0.5, 0.0f);

        const QuillMossAudioProcessor::EngineLock lock (*processor);
        ASSERT_EQ (layerCount(), 2);
        const auto& layer = *processor->layers[0]->currentAudio;
        const auto range = layer.findMinMax (0, 0, layer.getNumSamples());
        EXPECT_NEAR (range.getStart(), 0.1f, 1.0e-6f);
        EXPECT_NEAR (range.getEnd(), 0.1f, 1.0e-6f);
    }
}

TEST_P (TakeLife, AnOverdubStoppedEarlyIsStoredByTheBlocksWhateverTurnTheWorkerStillHadToLookAt)
{
    // The host turned the layers and back while the worker was busy: there is nothing to turn
    // when it gets round to it. An overdub stopped early meanwhile is stored as the blocks make
    // its rest, at the same block whether the worker came before or after.
    std::vector<int> storedAtBlock;

    for (const bool workerBusy : {false, true})
    {
        SCOPED_TRACE (workerBusy ? "the worker busy" : "the worker prompt");
        prepareOneLayerToOverdub (10.0);

        {
            std::optional<HeldWorker> worker;

            if (workerBusy)
                worker.emplace (*processor);

            onAnotherThread ([this]
                             {
                setValue ("reversed", 1.0f);
                setValue ("reversed", 0.0f); });

            if (!workerBusy)
                waitForWorker();

            processor->take.requestToggle();

            for (int b = 0; b < (int) (0.3 * sampleRate) / blockSize; ++b)
                processConstant (blockSize, 0.3f);

            ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);
            processor->take.requestToggle();
            processConstant (blockSize, 0.3f);
            ASSERT_EQ (processor->take.phase(), Take::Phase::stoppedEarly);
        }

        waitForWorker();
        auto stored = -1;

        for (int b = 0; b < 1000 && stored < 0; ++b)
        {
            if (layerCount() == 2)
                stored = b;
            else
                processSilence (blockSize);
        }

        ASSERT_GE (stored, 0) << "the overdub was never stored";
        storedAtBlock.push_back (stored);
    }

    EXPECT_EQ (storedAtBlock[1], storedAtBlock[0]) << "stored at another block with the worker busy";
}

TEST_P (TakeLife, WhatATakeThatWaitedKeptBeyondItsLayersEndIsTheTakeThatFollows)
{
    // The worker is busy for longer than a layer lasts while the player plays on. Begun at once,
    // the take would have reached its layer's end while the player still played, and what came
    // after would have begun the next take: the next Auto take, from its onset, or the next
    // Classic pass. Kept for a take that waited, it does the same: the layers hold the same
    // samples as where the worker was prompt. So does a take that waited for longer than a few
    // seconds, within its layer's length. The depth turned late in the wait is turned after the
    // next take began, as it was played: that take carries the layer beneath as the one before.
    struct Case
    {
        const char* name;
        const char* recordingMode;
        bool overdub;
        double layerSeconds, keptSeconds;
        bool depthTurnedLate = false;
    };

    const Case cases[] = {
        {"an Auto overdub", "Auto recording", true, 1.0, 1.5},
        {"an Auto first take", "Auto recording", false, 1.0, 1.5},
        {"a Classic pass", "Classic recording", true, 1.0, 1.5},
        {"a take asked by the button, waiting for three seconds", "File import", true, 4.0, 3.0},
        {"an Auto overdub, the depth turned late in the wait", "Auto recording", true, 1.0, 1.5, true},
        {"a Classic pass, the depth turned late in the wait", "Classic recording", true, 1.0, 1.5, true},
        {"Classic passes a tenth as long as the wait", "Classic recording", true, 0.1, 1.5},
        {"Auto overdubs a tenth as long as the wait", "Auto recording", true, 0.1, 1.5},
        {"Auto takes a tenth as long as the wait, the first among them", "Auto recording", false, 0.1, 1.5},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        LayerSamples layersOf[2];

        for (const bool workerBusy : {false, true})
        {
            SCOPED_TRACE (workerBusy ? "the worker busy" : "the worker prompt");
            prepareFeedbackOverdubs (c.recordingMode, c.layerSeconds);

            if (c.overdub)
                restoreLayers ({{0.2f, 0.4f}}, (int) (c.layerSeconds * sampleRate));

            processLive (0.5, 0.0f);
            ASSERT_EQ (processor->take.phase(), Take::Phase::idle);

            // A tone whose level moves, the same in both runs; with the worker free it has caught
            // up after every block, as a host playing live finds it.
            juce::int64 played = 0;
            bool workerHeld = false;

            const auto play = [&] (double seconds, float level)
            { playMovingTone (played, seconds, level, workerHeld); };

            // The take asked right after a reversal: with the worker held back it waits for the
            // turn for longer than its layer lasts.
            {
                std::optional<HeldWorker> worker;
                workerHeld = workerBusy;
                reverseWithTheWorker (worker, workerBusy);

                if (juce::String (c.recordingMode) != "Auto recording")
                    processor->take.requestToggle();

                play (c.keptSeconds - 0.1, 0.3f);

                if (c.depthTurnedLate)
                    onAnotherThread ([this]
                                     { setValue ("fixedFeedbackOverdubDepth", 90.0f); });

                play (0.1, 0.3f);
                workerHeld = false;
                ASSERT_EQ (processor->take.startPending(), workerBusy);
            }

            waitForWorker();
            play (1.2, 0.3f);

            if (processor->take.shownTaking() && juce::String (c.recordingMode) != "Auto recording")
                processor->take.requestToggle();

            play (c.layerSeconds + 1.5, 0.0f);
            waitForWorker();

            const QuillMossAudioProcessor::EngineLock lock (*processor);
            ASSERT_FALSE (processor->take.holdsRecordBuffer()) << "a take was never stored";

            layersOf[workerBusy ? 1 : 0] = samplesOfTheLayers();
        }

        expectTheSameLayers (layersOf[0], layersOf[1], "with the worker prompt", "with the worker busy");
    }();
}

TEST_P (TakeLife, TakesShorterThanTheWorkersDelayPlayedOneAfterAnotherLeaveTheLayersAPromptWorkerDoes)
{
    // Layers a tenth of a second long (shorter than a first take can be), a tone played on for a
    // second while the worker is busy making each next take's storage or turning the layers.
    // Takes follow one another, each from the block after the one before ended (the next Classic
    // pass, the next Auto onset): with the worker prompt each finds its storage made, with it busy
    // each waits and begins with what was kept for it. Either way the layers hold the same
    // samples, also where the blocks after the wait come back to back, as an export delivers
    // them, and the takes catching up follow one another faster than the worker makes storage,
    // and where the worker is busy again as they do, before it made any storage ahead.
    struct Case
    {
        const char* name;
        const char* recordingMode;
        bool reversed, backToBack = false, busyAgain = false;
    };

    const Case cases[] = {
        {"Classic passes", "Classic recording", false},
        {"Auto overdubs", "Auto recording", false},
        {"Classic passes, the layers turned as the first is asked", "Classic recording", true},
        {"Auto overdubs, the layers turned as the tone begins", "Auto recording", true},
        {"Classic passes, the blocks after the wait back to back", "Classic recording", false, true},
        {"Auto overdubs, the blocks after the wait back to back", "Auto recording", false, true},
        {"Classic passes, the worker busy again as they catch up", "Classic recording", true, false, true},
    };

    const auto layerSeconds = 0.1;

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        const bool classic = juce::String (c.recordingMode) == "Classic recording";
        LayerSamples layersOf[2];

        for (const bool workerBusy : {false, true})
        {
            SCOPED_TRACE (workerBusy ? "the worker busy" : "the worker prompt");
            prepareFeedbackOverdubs (c.recordingMode, layerSeconds);
            restoreLayers ({{0.2f, 0.4f}}, (int) (layerSeconds * sampleRate));

            processLive (0.5, 0.0f);
            ASSERT_EQ (processor->take.phase(), Take::Phase::idle);

            juce::int64 played = 0;
            bool workerHeld = false;

            const auto play = [&] (double seconds, float level)
            { playMovingTone (played, seconds, level, workerHeld); };

            // A take before, the worker prompt: what it leaves made for the takes after it is.
            if (!c.busyAgain)
            {
                if (classic)
                    processor->take.requestToggle();

                play (0.25, 0.3f);

                if (classic && processor->take.shownTaking())
                    processor->take.requestToggle();

                play (0.5, 0.0f);
            }

            {
                std::optional<HeldWorker> worker;
                workerHeld = workerBusy;

                if (c.reversed)
                    reverseWithTheWorker (worker, workerBusy);
                else if (workerBusy)
                    worker.emplace (*processor);

                if (classic)
                    processor->take.requestToggle();

                play (1.0, 0.3f);
            }

            {
                std::optional<HeldWorker> worker;

                if (workerBusy && c.busyAgain)
                {
                    waitForWorker();
                    worker.emplace (*processor);
                }

                workerHeld = workerBusy && (c.backToBack || c.busyAgain);
                play (0.5, 0.3f);
                workerHeld = false;
            }

            waitForWorker();

            // Caught up before the stop, which then meets the last of them, as with a prompt worker.
            if (c.busyAgain)
                play (0.5, 0.3f);

            if (processor->take.shownTaking() && classic)
                processor->take.requestToggle();

            play (layerSeconds + 1.5, 0.0f);
            waitForWorker();

            const QuillMossAudioProcessor::EngineLock lock (*processor);
            ASSERT_FALSE (processor->take.holdsRecordBuffer()) << "a take was never stored";
            EXPECT_GT (processor->take.count().ended, 10) << "fewer takes ended than the tone lasted layers";

            layersOf[workerBusy ? 1 : 0] = samplesOfTheLayers();
        }

        expectTheSameLayers (layersOf[0], layersOf[1], "with the worker prompt", "with the worker busy");
    }();
}

TEST_P (TakeLife, AStopMeetingATakeThatWaitsForTheWorkerStoresTheTakeItIs)
{
    // The player asks for a take, plays a phrase and stops, all while the worker still turns the
    // layers or makes the take's storage. The take was asked: the stop meets it as the take it
    // is, and the layer it leaves holds the phrase up to the stop, faded out as a stop fades an
    // overdub, as with the worker prompt; nothing is let go.
    struct Case
    {
        const char* name;
        const char* recordingMode;
        bool firstTake;
    };

    const Case cases[] = {
        {"an overdub in File import, after a reversal", "File import", false},
        {"a Classic overdub, after a reversal", "Classic recording", false},
        {"a first take in File import, its storage being made", "File import", true},
        {"a Classic first take, its storage being made", "Classic recording", true},
    };

    for (const auto& c : cases)
        [&]
    {
        SCOPED_TRACE (c.name);
        LayerSamples layersOf[2];

        for (const bool workerBusy : {false, true})
        {
            SCOPED_TRACE (workerBusy ? "the worker busy" : "the worker prompt");
            prepareFeedbackOverdubs (c.recordingMode, 1.0);

            if (!c.firstTake)
                restoreLayers ({{0.2f, 0.4f}}, (int) sampleRate);

            processLive (0.5, 0.0f);
            ASSERT_EQ (processor->take.phase(), Take::Phase::idle);

            juce::int64 played = 0;
            bool workerHeld = false;

            const auto play = [&] (double seconds, float level)
            { playMovingTone (played, seconds, level, workerHeld); };

            {
                std::optional<HeldWorker> worker;
                workerHeld = workerBusy;

                if (c.firstTake)
                {
                    // A new length: the first take's storage is made anew before it begins.
                    if (workerBusy)
                        worker.emplace (*processor);

                    onAnotherThread ([this]
                                     { setValue ("bufferLengthSeconds", 2.0f); });

                    if (!workerBusy)
                        waitForWorker();
                }
                else
                {
                    reverseWithTheWorker (worker, workerBusy);
                }

                processor->take.requestToggle();
                play (0.3, 0.3f);
                ASSERT_EQ (processor->take.startPending(), workerBusy);
                processor->take.requestToggle();
                play (0.2, 0.3f);
                workerHeld = false;
            }

            waitForWorker();
            play (2.5, 0.0f);
            waitForWorker();

            const QuillMossAudioProcessor::EngineLock lock (*processor);
            ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
            layersOf[workerBusy ? 1 : 0] = samplesOfTheLayers();
            ASSERT_EQ (layersOf[workerBusy ? 1 : 0].size(), c.firstTake ? 1u : 2u) << "the take stopped is in no layer";
        }

        expectTheSameLayers (layersOf[0], layersOf[1], "with the worker prompt", "with the worker busy");
    }();
}

TEST_P (TakeLife, AnOverdubOfAnOlderLayerThatWhatAWaitedTakeKeptBeginsLetsTheNewerOnesGoInItsOwnBlock)
{
    // Auto recording, three layers. The player chooses the oldest while a take, an overdub of
    // the newest, runs or waits for the worker for longer than its layer lasts. Once that take is
    // over the choice is taken, and the phrase played on begins the next take, an overdub of the
    // layer chosen, which lets the newer layers go by the end of the block it begins in, whether
    // that take begins on the block's input or, after a wait, on what was kept: no save, looper
    // or dial finds them between two blocks once it runs.
    for (const auto layerSeconds : {1.0, 0.1, 0.03})
    {
    for (const bool workerBusy : {false, true})
    {
        SCOPED_TRACE (workerBusy ? "the worker busy" : "the worker prompt");
        SCOPED_TRACE (layerSeconds);
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", (float) layerSeconds);
        setChoice ("recordingMode", "Auto recording");
        setChoice ("overdubbingMode", "Feedback");
        setValue ("fixedFeedbackOverdubDepth", 50.0f);
        setValue ("thresholdVolume", -30.0f);
        prepare (GetParam(), 64);
        processLive (0.1, 0.0f);
        restoreLayers ({{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}}, (int) (layerSeconds * sampleRate));
        processLive (0.5, 0.0f);
        ASSERT_EQ (processor->layers.size(), 3);
        const auto* chosen = processor->layers.getLast();

        juce::int64 played = 0;
        juce::AudioBuffer<float> block (channels(), blockSize);
        bool workerHeld = false;
        int blocksWithTheNewerLayersLeft = 0, blocksOverdubbingTheChoice = 0;

        const auto play = [&] (double seconds)
        {
            for (int b = 0; b < (int) (seconds * sampleRate) / blockSize; ++b, played += blockSize)
            {
                for (int ch = 0; ch < channels(); ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample (ch, i, 0.3f * (float) std::sin (0.031 * (double) (played + i) + ch));

                process (block);

                if (!workerHeld)
                    waitForWorker();

                // As a save or the next block finds the engine between two blocks.
                const QuillMossAudioProcessor::EngineLock lock (*processor);
                const auto at = processor->layers.indexOf (const_cast<Buffer*> (chosen));

                if (processor->take.phase() == Take::Phase::overdub && at >= 0 && processor->selectedLayer.load() == at)
                    ++(at == 0 ? blocksOverdubbingTheChoice : blocksWithTheNewerLayersLeft);
            }
        };

        {
            std::optional<HeldWorker> worker;
            workerHeld = workerBusy;
            reverseWithTheWorker (worker, workerBusy);

            play (0.3 * layerSeconds);
            onAnotherThread ([this]
                             { setValue ("layer", 0.0f); });
            play (1.2 * layerSeconds);
            workerHeld = false;
            ASSERT_EQ (processor->take.startPending(), workerBusy);
        }

        waitForWorker();
        play (1.0);

        EXPECT_GT (blocksOverdubbingTheChoice, 0) << "no overdub of the layer chosen followed";
        EXPECT_EQ (blocksWithTheNewerLayersLeft, 0) << "an overdub of the layer chosen ran with the newer layers still there";
    }
    }
}

TEST_P (TakeLife, AStopMeetingAClassicPassStillBehindEndsThePassesWhereverWhatWasKeptReaches)
{
    // Classic recording: a pass waited for the worker for more than two layers' length while the
    // player played on. It begins behind, goes through its end into the next pass, still behind;
    // the player stops. Writing what was kept first reaches that pass's end too: with a prompt
    // worker the stop would have met the pass after it, and no pass runs on once it is over.
    for (const bool workerBusy : {false, true})
    {
        SCOPED_TRACE (workerBusy ? "the worker busy" : "the worker prompt");
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 1.0f);
        setChoice ("recordingMode", "Classic recording");
        setChoice ("overdubbingMode", "Feedback");
        prepare (GetParam(), 64);
        processLive (0.1, 0.0f);
        restoreLayers ({{0.2f, 0.4f}}, (int) sampleRate);
        processLive (0.5, 0.0f);

        // A pass that the reversal abandons leaves the storage made for the next pass: the pass
        // after the one that waits begins at once.
        processor->take.requestToggle();
        processLive (0.2, 0.3f);
        ASSERT_TRUE (processor->take.running());

        {
            std::optional<HeldWorker> worker;

            if (workerBusy)
                worker.emplace (*processor);

            onAnotherThread ([this]
                             { setValue ("reversed", 1.0f); });
            processConstant (blockSize, 0.3f);
            ASSERT_FALSE (processor->take.running());

            if (!workerBusy)
                waitForWorker();

            processor->take.requestToggle();

            for (int b = 0; b < (int) (2.5 * sampleRate) / blockSize; ++b)
            {
                processConstant (blockSize, 0.3f);

                if (!workerBusy)
                    waitForWorker();
            }

            ASSERT_EQ (processor->take.startPending(), workerBusy);
        }

        waitForWorker();
        processConstant (blockSize, 0.3f);
        ASSERT_TRUE (processor->take.running());

        if (workerBusy)
        {
            ASSERT_GT (processor->keptInputBehindTheTake(), (int) sampleRate) << "the pass has caught up, or is not the one after the pass that waited";
        }

        processor->take.requestToggle();
        processLive (2.5, 0.3f);

        EXPECT_FALSE (processor->take.shownTaking()) << "a pass runs on after the stop";
        EXPECT_FALSE (processor->take.running()) << "a pass runs on after the stop";
    }
}
