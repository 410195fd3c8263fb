#include "support/EngineFixture.h"
#include "support/WaitUntil.h"

#include <thread>

// Every thread that reaches the engine at once: the audio thread running blocks, the host
// automating parameters, saving and restoring the state, and the editor raising requests and
// turning playback around. Run in the thread sanitizer's build it must report nothing; in every
// build it must neither crash nor hang, and the engine must still work afterwards.

class EngineStress : public EngineTest
{
protected:
    /** Runs a body on its own thread until the test says stop. */
    void startThread (std::function<void (juce::Random&)> body)
    {
        threads.emplace_back ([this, body, seed = (juce::int64) threads.size() + 1]
                              {
            juce::Random random (seed);

            while (! stop)
                body (random); });
    }

    void runFor (int milliseconds)
    {
        juce::Thread::sleep (milliseconds);
        stop = true;

        for (auto& thread : threads)
            thread.join();
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

TEST_F (EngineStress, AutomationStateAndRequestsWhileBlocksRun)
{
    setValue ("clockedBufferLength", 0.0f);
    setValue ("bufferLengthSeconds", 1.0f);
    prepare (48000.0, 256);
    processSilence (blockSize);
    waitForWorker();

    std::atomic<int> blocks{0};

    // The audio thread: bursts of sound and silence, the host's transport and tempo changing.
    std::thread audio ([this, &blocks]
                       {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int sample = 0;

        while (! stop)
        {
            const bool loud = (sample / 20000) % 3 != 2;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, loud ? 0.4f * (float) std::sin (0.02 * (sample + i)) : 0.0f);

            processor->processBlock (block, midi);
            sample += blockSize;
            ++blocks;
        } });

    const juce::StringArray automated{"reversed", "recordingMode", "layer", "semitone", "quantization", "bufferLengthSeconds",
                                      "clockedBufferLength", "externalRecord", "externalPlay", "externalClear",
                                      "crossfadeAmount", "lowpassFrequency", "highpassFrequency", "motionMode",
                                      "wowSpeed", "holdTime", "motionStart", "motionEnd", "looperSize",
                                      "clockedLooperSize", "drift", "looperNum", "spread", "lfoSyncedSpeed",
                                      "clockedLfoSpeed", "overdubbingMode", "fadeTime", "dryVolume", "wetVolume"};

    // The host automating parameters.
    startThread ([&] (juce::Random& random)
                 {
        auto* parameter = processor->valueTreeState.getParameter (automated[random.nextInt (automated.size())]);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (random.nextFloat());
        parameter->endChangeGesture();
        juce::Thread::sleep (random.nextInt (3)); });

    // The host saving the state, now and then restoring one.
    std::vector<juce::MemoryBlock> saved;
    startThread ([&] (juce::Random& random)
                 {
        juce::MemoryBlock block;
        processor->getStateInformation (block);

        if (saved.size() < 4)
            saved.push_back (block);

        if (random.nextInt (4) == 0 && ! saved.empty())
        {
            const auto& restored = saved[(size_t) random.nextInt ((int) saved.size())];
            processor->setStateInformation (restored.getData(), (int) restored.getSize());
        }

        juce::Thread::sleep (5 + random.nextInt (20)); });

    // The editor and the settings menu.
    startThread ([&] (juce::Random& random)
                 {
        switch (random.nextInt (9))
        {
            case 0: processor->take.requestToggle(); break;
            case 1: processor->playPauseToggleRequested = true; break;
            case 2: processor->clearRequested = true; break;
            case 3: processor->toggleReversePlayback(); break;
            case 4: processor->maximumBufferCount = 1 + random.nextInt (10); break;
            case 5: processor->timerCallback(); break;
            case 6: processor->mouseClickPosition = random.nextDouble(); break;
            case 7:
            {
                // What the main view reads to draw the transport fade.
                const auto fadeLength = processor->fadeLength.load();
                [[maybe_unused]] const auto progress = fadeLength > 0 ? (double) processor->fadePosition / fadeLength : 0.0;
                break;
            }
            default: processor->calculateAllBufferVolumes (true); break;
        }

        juce::Thread::sleep (1 + random.nextInt (10)); });

    runFor (1500);
    audio.join();

    EXPECT_GT (blocks.load(), 20);

    // Still a working engine: it records, and its state reads back.
    waitForWorker();
    recreateProcessor();
    prepare (48000.0, 256);
    processSilence (blockSize);

    // A mirror job queued by that block may still be on its way (a restored state with the record
    // trigger on is turned off by one): compare states only once the worker has settled.
    waitForWorker();
    restoreState (saved.front());
    waitForWorker();
    const auto block = saveState();
    restoreState (block);
    waitForWorker();
    EXPECT_EQ (saveState(), block);
}

// A first take writes storage that the worker is still preparing ahead of it: run faster than
// real time, the take keeps catching up with the stretch the worker is on. Run in the thread
// sanitizer's build the two must never meet on a sample; in every build the take comes out whole.
TEST_F (EngineStress, FirstTakesRunIntoTheStretchTheWorkerPrepares)
{
    for (bool reverse : {false, true})
    {
        const std::string what = reverse ? "reversed" : "forward";
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 6.0f);
        setChoice ("recordingMode", "File import");
        setValue ("reversed", reverse ? 1.0f : 0.0f);
        prepare (48000.0, 64);
        processSilence (blockSize);
        waitForWorker();

        requestRecordToggle (0.3f);
        processConstant ((int) (6.5 * sampleRate), 0.3f);
        waitForWorker();

        ASSERT_EQ (processor->layers.size(), 1) << what;
        const auto& take = *processor->layers[0]->currentAudio;
        ASSERT_EQ (take.getNumChannels(), 2) << what;

        // Away from the fades at its ends, every sample of the take holds the input, the same in
        // both channels.
        const auto edge = (int) (0.05 * sampleRate);

        for (int i = edge; i < take.getNumSamples() - edge; ++i)
        {
            ASSERT_GT (take.getSample (0, i), 0.0f) << what << ", sample " << i;
            ASSERT_EQ (take.getSample (1, i), take.getSample (0, i)) << what << ", sample " << i;
        }
    }
}

// Hosts that load a session on several threads make instances side by side. Each draws the id its
// link goes by; drawn from one generator shared without a lock, two could read the same seed and
// go by one id.
TEST_F (EngineStress, InstancesMadeAtOnceDrawTheirLinkIdsApart)
{
    for (int round = 0; round < 20; ++round)
    {
        std::unique_ptr<QuillMossAudioProcessor> first, second;
        std::thread one ([&]
                         { first = std::make_unique<QuillMossAudioProcessor>(); });
        std::thread other ([&]
                           { second = std::make_unique<QuillMossAudioProcessor>(); });
        one.join();
        other.join();

        EXPECT_NE (first->vantorId.load(), second->vantorId.load()) << "round " << round;
    }
}

// An overdub stopped early has its rest made by the blocks, a stretch at a time; a state saved,
// a reverse, a change of recording mode or a preset meanwhile makes the rest itself, off the audio
// thread, a stretch at a time under the engine lock. Run in the thread sanitizer's build the two
// must never meet on a sample; in every build each stopped overdub ends up a layer.
TEST_F (EngineStress, OverdubsStoppedEarlyMeetWhatStoresThemWhileBlocksRun)
{
    setValue ("clockedBufferLength", 0.0f);
    setValue ("bufferLengthSeconds", 10.0f);
    setChoice ("recordingMode", "File import");
    setChoice ("overdubbingMode", "Feedback");
    prepare (48000.0, 64);
    processSilence (blockSize);
    waitForWorker();
    restoreLayers ({{0.2f, 0.4f}}, (int) (10.0 * sampleRate));
    processor->maximumBufferCount = 2;

    std::atomic<int> blocks{0}, met{0};

    // Blocks at about the pace of a host's, so that a long rest takes many of them to make.
    std::thread audio ([this, &blocks]
                       {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        while (! stop)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, 0.3f * (float) std::sin (0.02 * (blocks * blockSize + i)));

            processor->processBlock (block, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        } });

    // The editor starts an overdub and stops it; as soon as the block has stopped it, the host,
    // the editor or the link meets it while its rest waits to be made.
    startThread ([&] (juce::Random& random)
                 {
        if (processor->take.status() == RecordingStatus::notRecording)
            processor->take.requestToggle();

        juce::Thread::sleep (20 + random.nextInt (40));

        if (processor->take.status() != RecordingStatus::overdubbing || ! processor->take.running())
            return;

        processor->take.requestToggle();

        while (processor->take.running() && ! stop)
            std::this_thread::yield();

        ++met;

        switch (random.nextInt (4))
        {
            case 0:
            {
                juce::MemoryBlock block;
                processor->getStateInformation (block);
                break;
            }
            case 1: processor->toggleReversePlayback(); break;
            case 2:
            {
                auto* mode = dynamic_cast<juce::AudioParameterChoice*> (processor->valueTreeState.getParameter ("recordingMode"));
                const auto target = mode->getCurrentChoiceName() == "File import" ? "Classic recording" : "File import";
                mode->setValueNotifyingHost (mode->convertTo0to1 ((float) mode->choices.indexOf (target)));
                break;
            }
            default:
            {
                // A preset that turns playback around.
                auto preset = processor->getParameterXml();

                for (auto* child : preset.getChildIterator())
                    if (child->getStringAttribute ("id") == "reversed")
                        child->setAttribute ("value", child->getDoubleAttribute ("value") >= 0.5 ? 0.0 : 1.0);

                processor->loadPreset ("Turning", preset.toString());
                break;
            }
        } });

    // However busy the machine, until a few stopped overdubs have been met.
    EXPECT_TRUE (waitUntil ([&]
                            { return met.load() >= 10; },
                            60000));
    runFor (0);
    audio.join();

    waitForWorker();

    // Still a working engine, its layers all of the one length; whatever runs last is stopped
    // and stored.
    for (auto* layer : processor->layers)
        EXPECT_EQ (layer->currentAudio->getNumSamples(), processor->bufferLengthSamples.load());

    setChoice ("recordingMode", "File import");

    for (int round = 0; round < 10 && processor->take.status() != RecordingStatus::notRecording; ++round)
    {
        if (processor->take.running())
            requestRecordToggle (0.3f);

        processSilence ((int) (0.2 * sampleRate));
        waitForWorker();
    }

    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
}
