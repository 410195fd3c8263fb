#include "support/EngineFixture.h"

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
            case 0: processor->recordToggleRequested = true; break;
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
