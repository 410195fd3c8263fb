#include "support/EngineFixture.h"
#include "support/WaitUntil.h"

#include <array>
#include <condition_variable>
#include <iostream>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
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

    /** An overdub running over one long layer, taken on request in 64-sample blocks. */
    void startOverdubOverALongLayer()
    {
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 10.0f);
        setChoice ("recordingMode", "File import");
        setChoice ("overdubbingMode", "Feedback");
        setValue ("fixedFeedbackOverdubDepth", 50.0f);
        setValue ("fadeTime", 0.1f);
        prepare (GetParam(), 64);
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

QUILLMOSS_AT_BOTH_RATES (TakeLife);

//==============================================================================
// Every event that meets a take, in long seeded random sequences, against a small model of what
// each may do to the layers. QUILLMOSS_TAKE_SEED replays one seed; QUILLMOSS_TAKE_SEEDS and
// QUILLMOSS_TAKE_STEPS ask for a longer search (scripts/test-under-load, a release).

namespace
{
/** A thread of the host's or the editor's: runs what it is handed, one thing at a time. */
class HandOver
{
public:
    HandOver()
        : thread ([this]
                  { serve(); })
    {
    }

    ~HandOver()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }

        changed.notify_all();
        thread.join();
    }

    /** Hands work over and returns at once; finish() waits for it. */
    void start (std::function<void()> work)
    {
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [this]
                          { return !busy; });
            pending = std::move (work);
            busy = true;
        }

        changed.notify_all();
    }

    void finish()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this]
                      { return !busy; });
    }

    void run (std::function<void()> work)
    {
        start (std::move (work));
        finish();
    }

    bool finishesWithin (int milliseconds)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (milliseconds), [this]
                                 { return !busy; });
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            changed.wait (lock, [this]
                          { return quit || pending != nullptr; });

            if (pending == nullptr)
                return;

            auto work = std::move (pending);
            pending = nullptr;
            lock.unlock();
            work();
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending;
    bool busy = false, quit = false;
    std::thread thread;
};

using Phase = Take::Phase;

const char* nameOf (Phase phase)
{
    static const char* const names[] = {"idle", "first take", "overdub", "overdub stopping", "overdub stopped early, its rest being made"};
    return names[(int) phase];
}

Phase phaseOf (const QuillMossAudioProcessor& p)
{
    return p.take.phase();
}

bool allFinite (const juce::AudioBuffer<float>& audio, int length)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < juce::jmin (length, audio.getNumSamples()); ++i)
            if (!std::isfinite (audio.getSample (c, i)))
                return false;

    return true;
}

int environmentNumber (const char* name, int fallback)
{
    const auto* text = std::getenv (name);
    return text != nullptr && *text != 0 ? std::atoi (text) : fallback;
}
} // namespace

class TakeEvents : public TakeLife
{
protected:
    enum Event
    {
        recordButton,
        recordTrigger,
        clearButton,
        clearTrigger,
        playButton,
        hostTransport,
        reverseButton,
        reverseByHost,
        recordingModeChange,
        overdubbingModeChange,
        preset,
        stateSaved,
        stateSavedWhileBlocksRun,
        stateRestored,
        releaseAndPrepare,
        numEvents
    };

    static const char* nameOf (Event event)
    {
        static const char* const names[] = {"record button", "record trigger", "clear button", "clear trigger", "play button",
                                            "host transport", "reverse button", "reverse by the host", "recording mode",
                                            "overdubbing mode", "preset", "state saved", "state saved while blocks run",
                                            "state restored", "release and prepare"};
        return names[event];
    }

    /** What the checks read of the engine, between steps. */
    struct Seen
    {
        Phase phase = Phase::idle;
        std::vector<const Buffer*> layers;
        const Buffer* recordBuffer = nullptr;
        bool recordBufferEmpty = true;
        PlaybackStatus playback = PlaybackStatus::cleared;
    };

    Seen see()
    {
        Seen seen;
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        seen.phase = phaseOf (*processor);

        for (auto* layer : processor->layers)
            seen.layers.push_back (layer);

        seen.recordBuffer = processor->recordBuffer.get();
        seen.recordBufferEmpty = seen.recordBuffer == nullptr || seen.recordBuffer->isEmpty;
        seen.playback = processor->playbackStatus.load();
        return seen;
    }

    /** The layers' audio as the state block holds it. */
    static std::vector<StateBlockReader::Record> layersIn (const juce::MemoryBlock& block)
    {
        return StateBlockReader (block).records;
    }

    std::vector<StateBlockReader::Record> layersInTheEngine()
    {
        std::vector<StateBlockReader::Record> records;
        const QuillMossAudioProcessor::EngineLock lock (*processor);

        for (auto* layer : processor->layers)
        {
            StateBlockReader::Record record;
            const auto& audio = *layer->currentAudio;
            record.numChannels = audio.getNumChannels();
            record.numSamples = processor->bufferLengthSamples.load();

            for (int c = 0; c < audio.getNumChannels(); ++c)
                record.samples.emplace_back (audio.getReadPointer (c), audio.getReadPointer (c) + juce::jmin (record.numSamples, audio.getNumSamples()));

            records.push_back (std::move (record));
        }

        return records;
    }

    /** The layers in the order they play forwards: a state's read in the orientation it names. */
    static std::vector<StateBlockReader::Record> playedForwards (const juce::MemoryBlock& block)
    {
        const StateBlockReader state (block);
        const auto* reversed = state.xml != nullptr ? state.xml->getChildByAttribute ("id", "reversed") : nullptr;
        return turnedForwards (state.records, reversed != nullptr && reversed->getDoubleAttribute ("value") >= 0.5);
    }

    std::vector<StateBlockReader::Record> playedForwardsInTheEngine()
    {
        return turnedForwards (layersInTheEngine(), processor->buffersReversed.load());
    }

    static std::vector<StateBlockReader::Record> turnedForwards (std::vector<StateBlockReader::Record> records, bool reversed)
    {
        if (reversed)
            for (auto& record : records)
                for (auto& channel : record.samples)
                    std::reverse (channel.begin(), channel.end());

        return records;
    }

    /** Where two sets of layers first differ, for a failure to show. */
    static std::string firstDifference (const std::vector<StateBlockReader::Record>& a, const std::vector<StateBlockReader::Record>& b)
    {
        if (a.size() != b.size())
            return std::to_string (a.size()) + " layers against " + std::to_string (b.size());

        for (size_t i = 0; i < a.size(); ++i)
        {
            if (a[i].numChannels != b[i].numChannels || a[i].numSamples != b[i].numSamples)
                return "layer " + std::to_string (i) + " is " + std::to_string (a[i].numChannels) + "x" + std::to_string (a[i].numSamples)
                       + " against " + std::to_string (b[i].numChannels) + "x" + std::to_string (b[i].numSamples);

            for (size_t c = 0; c < a[i].samples.size(); ++c)
                for (size_t n = 0; n < a[i].samples[c].size(); ++n)
                    if (a[i].samples[c][n] != b[i].samples[c][n])
                        return "layer " + std::to_string (i) + " of " + std::to_string (a[i].numSamples) + ", channel " + std::to_string (c)
                               + ", sample " + std::to_string (n) + ": " + juce::String (a[i].samples[c][n], 9).toStdString()
                               + " against " + juce::String (b[i].samples[c][n], 9).toStdString();
        }

        return "no difference";
    }

    static bool sameLayers (const std::vector<StateBlockReader::Record>& a, const std::vector<StateBlockReader::Record>& b)
    {
        if (a.size() != b.size())
            return false;

        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].numChannels != b[i].numChannels || a[i].numSamples != b[i].numSamples || a[i].samples != b[i].samples)
                return false;

        return true;
    }

    /** A fresh instance at the same rate, into which a saved state is restored and saved again. */
    ::testing::AssertionResult restoresToTheSameLayers (const juce::MemoryBlock& saved)
    {
        QuillMossAudioProcessor witness;
        witness.setRateAndBufferSizeDetails (sampleRate, 512);
        witness.prepareToPlay (sampleRate, 512);
        witness.setStateInformation (saved.getData(), (int) saved.getSize());
        juce::MemoryBlock again;
        witness.getStateInformation (again);

        if (!sameLayers (layersIn (saved), layersIn (again)))
            return ::testing::AssertionFailure() << "a saved state restores to other layers: " << firstDifference (layersIn (saved), layersIn (again));

        for (auto& record : layersIn (saved))
            for (auto& channel : record.samples)
                for (auto sample : channel)
                    if (!std::isfinite (sample))
                        return ::testing::AssertionFailure() << "a saved layer holds a sample that is not finite";

        return ::testing::AssertionSuccess();
    }

    /** Blocks of the given lengths on a processing thread; false when the output is not finite. */
    bool runBlocks (HandOver* thread, const std::vector<int>& lengths, float input)
    {
        bool finite = true;

        const auto work = [&]
        {
            juce::AudioBuffer<float> block (channels(), 4096);
            juce::MidiBuffer midi;

            for (auto length : lengths)
            {
                for (int c = 0; c < block.getNumChannels(); ++c)
                    for (int i = 0; i < length; ++i)
                        block.setSample (c, i, input * (float) std::sin (0.05 * (double) (playHead.samplePosition + i)));

                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), length);
                processor->processBlock (view, midi);
                playHead.samplePosition += length;
                finite = finite && allFinite (view, length);
            }
        };

        if (thread != nullptr)
            thread->run (work);
        else
            work();

        return finite;
    }

    void setUpEngine (int preparedBlock)
    {
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 2.0f);
        setChoice ("recordingMode", "File import");
        setValue ("fadeTime", 0.05f);
        prepare (GetParam(), preparedBlock);
        processor->maximumBufferCount = 4;
        processSilence (blockSize);
        waitForWorker();
    }

    /** Ends whatever take runs, settles every request and hold-off, then asks for a take: one
        must start. */
    ::testing::AssertionResult settledRequestStartsATake()
    {
        const auto settle = [this]
        {
            for (int i = 0; i < 6; ++i)
            {
                processConstant (10 * 2048, 0.0f);
                waitForWorker();
            }
        };

        playHead.playing = false;
        settle();

        for (int round = 0; round < 4 && processor->take.running(); ++round)
        {
            processor->take.requestToggle();
            settle();
        }

        if (processor->take.running())
            return ::testing::AssertionFailure() << "a take would not stop";

        if (phaseOf (*processor) != Phase::idle)
            return ::testing::AssertionFailure() << "the take never settled: " << ::nameOf (phaseOf (*processor));

        processor->take.requestToggle();

        for (int i = 0; i < 40 && !processor->take.running(); ++i)
        {
            processConstant (512, 0.0f);
            waitForWorker();
        }

        if (processor->take.running())
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "a record request starts no take (" << ::nameOf (phaseOf (*processor)) << ")";
    }

    /** Events drawn as often as a session meets them, record requests most. */
    static Event pickEvent (juce::Random& random)
    {
        static const int weights[numEvents] = {16, 4, 1, 1, 1, 2, 3, 3, 3, 2, 2, 3, 2, 2, 2};
        auto roll = random.nextInt (std::accumulate (std::begin (weights), std::end (weights), 0));

        for (int event = 0; event < numEvents; ++event)
            if ((roll -= weights[event]) < 0)
                return (Event) event;

        return recordButton;
    }

    /** Whether parameter changes meet the edit lock held by another thread now and then. */
    const bool editLockHeldAtChanges = environmentNumber ("QUILLMOSS_TAKE_EDIT_LOCK", 1) != 0;

    /** Runs one seed; returns an empty text, or what went wrong and the steps that led there. */
    std::string runSequence (juce::int64 seed, int steps);
};

std::string TakeEvents::runSequence (juce::int64 seed, int steps)
{
    juce::Random random (seed);
    static const int preparedBlocks[] = {64, 256, 512};
    static const int blockLengths[] = {32, 64, 100, 128, 256, 333, 512, 1024, 2048};

    setUpEngine (preparedBlocks[random.nextInt (3)]);
    HandOver editor, secondProcessing, lockHolder;
    std::vector<juce::MemoryBlock> saved;
    std::vector<std::string> log;

    // What the worker has yet to do for an event (a reversal) ends takes once it runs.
    bool lossJustifiedByTheWorker = false;
    std::array<int, 5> stepsInPhase{};
    int layersStored = 0;

    const auto failure = [&] (int step, const std::string& what)
    {
        std::string text = "seed " + std::to_string (seed) + " (replay with QUILLMOSS_TAKE_SEED=" + std::to_string (seed)
                           + "), step " + std::to_string (step) + ": " + what + "\nthe last steps:\n";

        const auto shown = (size_t) environmentNumber ("QUILLMOSS_TAKE_LOG", 24);

        for (auto i = log.size() > shown ? log.size() - shown : 0; i < log.size(); ++i)
            text += "  " + log[i] + "\n";

        return text;
    };

    for (int step = 0; step < steps; ++step)
    {
        if (step > 0 && step % 250 == 0)
            if (auto settled = settledRequestStartsATake(); !settled)
                return failure (step, settled.message());

        const auto before = see();
        ++stepsInPhase[(size_t) before.phase];
        std::string entry = std::to_string (step) + " [" + ::nameOf (before.phase) + "]";

        // Where the host delivers this step's events: at the top of the process call on the
        // thread that runs its blocks (the last block's or another processing thread), or on
        // the editor's thread.
        const auto blocksOnSecondThread = random.nextInt (4) == 0;
        HandOver* processing = blocksOnSecondThread ? &secondProcessing : nullptr;
        const auto workerHeld = random.nextInt (8) == 0;
        std::unique_ptr<HeldWorker> heldWorker;

        if (workerHeld)
        {
            heldWorker = std::make_unique<HeldWorker> (*processor);
            entry += " worker held;";
        }

        bool justifiesLoss = lossJustifiedByTheWorker, restored = false;
        std::optional<juce::MemoryBlock> savedWhileBlocksRun;
        // An overdub's stop and its rest last a few blocks at most: events come thick then, and
        // the blocks are short. An idle engine mostly waits for the next request.
        const auto brief = before.phase == Phase::stopping || before.phase == Phase::restPending;
        const auto roll = random.nextInt (20);
        const auto eventCount = brief ? 1 + roll % 2 : roll < 8 ? 0 : roll < 17 ? 1 : 2;

        if (before.phase == Phase::idle && random.nextInt (4) == 0)
            processor->take.requestToggle();

        for (int e = 0; e < eventCount; ++e)
        {
            const auto event = pickEvent (random);
            const auto onEditor = random.nextBool();
            HandOver* thread = onEditor ? &editor : processing;
            entry += std::string (" ") + nameOf (event) + (onEditor ? " (editor)" : blocksOnSecondThread ? " (second processing thread)" : " (processing thread)");

            /** A parameter change: it only asks. With an overdub stopped early it must leave the
                rest to the blocks or the worker, and with the edit lock held elsewhere it must
                not wait for it. */
            const auto change = [&] (const juce::String& id, float value)
            {
                entry += " " + id.toStdString() + "=" + std::to_string (value);
                const auto layersBefore = see().layers;
                const auto stoppedEarly = see().phase == Phase::restPending;
                // Delivered where the blocks run, a change that waited would hold this test up.
                const auto holdEditLock = thread != nullptr && random.nextInt (3) == 0 && editLockHeldAtChanges;
                std::unique_ptr<HeldWorker> held;

                if (stoppedEarly && heldWorker == nullptr)
                    held = std::make_unique<HeldWorker> (*processor);

                std::promise<void> letGo;

                // What the thread still does (a save) would wait for the lock held here.
                if (thread != nullptr)
                    thread->finish();

                if (holdEditLock)
                {
                    std::promise<void> holding;
                    lockHolder.start ([&]
                                      {
                        const juce::ScopedLock edit (processor->recordBufferLock);
                        holding.set_value();
                        letGo.get_future().wait(); });
                    holding.get_future().wait();
                    entry += " (edit lock held elsewhere)";
                }

                if (thread == nullptr)
                {
                    setValue (id, value);
                }
                else
                {
                    thread->start ([this, id, value]
                                   { setValue (id, value); });

                    if (holdEditLock && !thread->finishesWithin (5000))
                    {
                        letGo.set_value();
                        lockHolder.finish();
                        thread->finish();
                        return std::string ("a change of ") + id.toStdString() + " waited for the edit lock";
                    }

                    thread->finish();
                }

                if (holdEditLock)
                {
                    letGo.set_value();
                    lockHolder.finish();
                }

                if (stoppedEarly && (see().phase != Phase::restPending || see().layers != layersBefore))
                    return std::string ("a change of ") + id.toStdString() + " stored the overdub stopped early itself, its whole rest made there";

                return std::string();
            };

            std::string fault;

            switch (event)
            {
                case recordButton:
                    processor->take.requestToggle();
                    break;
                case recordTrigger:
                    fault = change ("externalRecord", random.nextBool() ? 1.0f : 0.0f);
                    break;
                case clearButton:
                    processor->clearRequested = true;
                    justifiesLoss = true;
                    break;
                case clearTrigger:
                    fault = change ("externalClear", 1.0f);
                    justifiesLoss = true;
                    break;
                case playButton:
                    processor->playPauseToggleRequested = true;
                    break;
                case hostTransport:
                    playHead.playing = !playHead.playing;
                    break;
                case reverseButton:
                    editor.run ([this]
                                { processor->toggleReversePlayback(); });
                    justifiesLoss = true;
                    break;
                case reverseByHost:
                    fault = change ("reversed", valueOf ("reversed") >= 0.5f ? 0.0f : 1.0f);
                    justifiesLoss = true;
                    break;
                case recordingModeChange:
                    fault = change ("recordingMode", (float) random.nextInt (3));
                    justifiesLoss = true;
                    break;
                case overdubbingModeChange:
                    fault = change ("overdubbingMode", (float) random.nextInt (3));
                    break;
                case preset:
                {
                    auto state = processor->getParameterXml();

                    for (auto* child : state.getChildIterator())
                    {
                        const auto id = child->getStringAttribute ("id");

                        if (id == "reversed")
                            child->setAttribute ("value", random.nextInt (2));
                        else if (id == "recordingMode" || id == "overdubbingMode")
                            child->setAttribute ("value", random.nextInt (3));
                    }

                    editor.run ([this, text = state.toString()]
                                { processor->loadPreset ("Random", text); });
                    justifiesLoss = true;
                    break;
                }
                case stateSaved:
                {
                    // Saved with no block running and the worker held, the state holds the layers
                    // as the engine plays them now, an overdub stopped early among them, whole.
                    const auto held = heldWorker == nullptr ? std::make_unique<HeldWorker> (*processor) : nullptr;
                    juce::MemoryBlock block;
                    editor.run ([&]
                                { processor->getStateInformation (block); });

                    if (!sameLayers (playedForwards (block), playedForwardsInTheEngine()))
                        fault = "a state saved holds other layers than the engine plays";
                    else if (before.phase == Phase::restPending && see().phase == Phase::restPending)
                        fault = "a state saved without the overdub stopped early";

                    saved.push_back (std::move (block));
                    break;
                }
                case stateSavedWhileBlocksRun:
                    savedWhileBlocksRun.emplace();
                    editor.start ([this, &savedWhileBlocksRun]
                                  { processor->getStateInformation (*savedWhileBlocksRun); });
                    break;
                case stateRestored:
                    if (!saved.empty())
                    {
                        const auto held = heldWorker == nullptr ? std::make_unique<HeldWorker> (*processor) : nullptr;
                        const auto& block = saved[(size_t) random.nextInt ((int) saved.size())];
                        editor.run ([&]
                                    { processor->setStateInformation (block.getData(), (int) block.getSize()); });
                        restored = true;

                        if (!sameLayers (layersIn (block), layersInTheEngine()) || !sameLayers (playedForwards (block), playedForwardsInTheEngine()))
                            fault = "a state restored holds other layers than it was saved with";
                    }

                    break;
                case releaseAndPrepare:
                {
                    const auto newBlock = preparedBlocks[random.nextInt (3)];
                    editor.run ([&]
                                {
                        processor->releaseResources();
                        processor->setRateAndBufferSizeDetails (sampleRate, newBlock);
                        processor->prepareToPlay (sampleRate, newBlock); });
                    justifiesLoss = true;
                    break;
                }
                case numEvents:
                    break;
            }

            if (!fault.empty())
            {
                log.push_back (entry);
                return failure (step, fault);
            }
        }

        std::vector<int> lengths ((size_t) (1 + random.nextInt (4)));

        for (auto& length : lengths)
            length = blockLengths[random.nextInt (brief ? 3 : (int) std::size (blockLengths))];

        // Idle, the engine may sit out the seconds after a pause or a clear: now and then a
        // stretch of a few hundred milliseconds goes by.
        if (before.phase == Phase::idle && random.nextInt (4) == 0)
            lengths.resize (lengths.size() + (size_t) (sampleRate * 0.3) / 2048, 2048);

        static const float inputs[] = {0.0f, 0.005f, 0.3f};
        const auto input = inputs[random.nextInt (3)];
        entry += " blocks " + std::to_string (lengths.size()) + "x" + std::to_string (lengths.front()) + " of " + std::to_string (input);
        const auto finite = runBlocks (processing, lengths, input);

        if (savedWhileBlocksRun.has_value())
            editor.finish();

        heldWorker.reset();

        // The worker keeps a pace of its own while a take runs; most steps go on without it.
        const auto workerCaughtUp = !workerHeld && random.nextInt (8) == 0;
        lossJustifiedByTheWorker = justifiesLoss && !workerCaughtUp;

        if (workerCaughtUp)
            waitForWorker();

        const auto after = see();
        entry += " -> [" + std::string (::nameOf (after.phase)) + "], " + std::to_string (after.layers.size()) + " layers";
        log.push_back (entry);

        if (!finite)
            return failure (step, "the output is not finite");

        if (savedWhileBlocksRun.has_value())
        {
            if (auto same = restoresToTheSameLayers (*savedWhileBlocksRun); !same)
                return failure (step, same.message());

            saved.push_back (std::move (*savedWhileBlocksRun));
        }

        if (saved.size() > 6)
            saved.erase (saved.begin());

        // The layers as the model lets them change: takes stored at the front, the oldest and
        // those newer than an overdub's source let go; all gone on a clear or replaced on a
        // restore. No layer twice, and a take ended without its layer only where something
        // ends takes that way.
        std::set<const Buffer*> distinct (after.layers.begin(), after.layers.end());

        if (distinct.size() != after.layers.size())
            return failure (step, "a layer is stored twice");

        if (restored)
            continue;

        int stored = 0;

        for (auto* layer : after.layers)
            if (std::find (before.layers.begin(), before.layers.end(), layer) == before.layers.end())
                ++stored;

        const auto clearing = before.playback == PlaybackStatus::clearing || after.playback == PlaybackStatus::clearing
                              || after.playback == PlaybackStatus::cleared;

        if (stored == 0 && after.layers.size() < before.layers.size() && !clearing && !justifiesLoss)
            return failure (step, "layers went without a clear");

        layersStored += stored;

        if (before.phase == Phase::restPending && stored == 0 && after.phase != Phase::restPending && !clearing)
            return failure (step, "the overdub stopped early was lost");

        const auto wasTaking = before.phase == Phase::firstTake || before.phase == Phase::overdub || before.phase == Phase::stopping;
        const auto nothingWritten = before.phase != Phase::firstTake && after.recordBuffer == before.recordBuffer && after.recordBufferEmpty;

        if (wasTaking && after.phase == Phase::idle && stored == 0 && !nothingWritten && !clearing && !justifiesLoss)
            return failure (step, "a take ended without its layer");

        if (step % 16 == 0)
        {
            const QuillMossAudioProcessor::EngineLock lock (*processor);

            for (auto* layer : processor->layers)
                if (!allFinite (*layer->currentAudio, layer->currentAudio->getNumSamples()))
                    return failure (step, "a layer holds a sample that is not finite");
        }
    }

    if (auto settled = settledRequestStartsATake(); !settled)
        return failure (steps, settled.message());

    if (std::getenv ("QUILLMOSS_TAKE_LOG") != nullptr)
        std::cout << failure (steps, "the steps") << std::endl;

    // What the sequence met, so that a change that keeps it away from takes shows.
    std::cout << "seed " << seed << ": " << steps << " steps, " << layersStored << " layers stored; steps begun";

    for (size_t phase = 0; phase < stepsInPhase.size(); ++phase)
        std::cout << (phase == 0 ? " " : ", ") << ::nameOf ((Phase) phase) << " " << stepsInPhase[phase];

    std::cout << std::endl;
    return {};
}

TEST_P (TakeEvents, NoSequenceOfEventsLosesALayerOrLeavesRecordingDead)
{
#if defined(__SANITIZE_THREAD__)
    const auto defaultSteps = 500, defaultSeeds = 1;
#else
    const auto defaultSteps = 2000, defaultSeeds = 1;
#endif
    const auto steps = environmentNumber ("QUILLMOSS_TAKE_STEPS", defaultSteps);
    const auto replayed = environmentNumber ("QUILLMOSS_TAKE_SEED", -1);
    const auto seeds = replayed >= 0 ? 1 : environmentNumber ("QUILLMOSS_TAKE_SEEDS", defaultSeeds);

    for (int i = 0; i < seeds; ++i)
    {
        const auto seed = replayed >= 0 ? (juce::int64) replayed : (juce::int64) (GetParam() == 48000.0 ? 1000 : 2000) + i;
        const auto fault = runSequence (seed, steps);

        if (!fault.empty())
        {
            ADD_FAILURE() << fault;
            return;
        }
    }
}

QUILLMOSS_AT_BOTH_RATES (TakeEvents);
