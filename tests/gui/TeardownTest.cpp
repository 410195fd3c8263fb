#include "gui/EditorTestSupport.h"

#include "support/WaitUntil.h"

#include <thread>

// Hosts destroy the plug-in on a thread of their own while the message thread runs its timers
// (JUCE's LV2 client always does). Nothing that runs there may meet a half-destroyed processor.

namespace
{
/** Runs destroy on a host thread while this, the message thread, goes on handling messages. */
void destroyOnAHostThread (std::function<void()> destroy)
{
    std::atomic<bool> done{false};
    std::thread host ([&]
                      {
        destroy();
        done = true; });

    while (!done)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    host.join();
    gui::pumpMessages();
}

juce::File writePhrase (const juce::File& folder)
{
    const auto file = folder.getChildFile ("phrase.wav");
    auto stream = file.createOutputStream();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));

    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (Signals::sine (2, 48000, 48000.0, 220.0, 0.5f), 0, 48000);
    }

    return file;
}

/** Stays in the parameter state's write-back on the message thread until the host thread has
    destroyed the processor, or a while has passed. */
struct SlowStateListener : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
    {
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread() || entered.exchange (true))
            return;

        waitUntil ([this]
                   { return destroyed.load(); },
                   3000);
        destroyedMeanwhile = destroyed.load();
    }

    std::atomic<bool> entered{false}, destroyed{false}, destroyedMeanwhile{false};
};
} // namespace

TEST (Teardown, WaitsForTheParameterStateWritingBackOnTheMessageThread)
{
    TemporaryHome home;
    auto processor = std::make_unique<QuillMossAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);
    gui::feedAudio (*processor, 2);

    SlowStateListener listener;
    auto state = processor->valueTreeState.state; // outlives the processor
    state.addListener (&listener);

    // The parameter state writes this change into its tree from its timer, on this thread.
    auto* drift = processor->valueTreeState.getParameter (processor->driftId);
    drift->setValueNotifyingHost (drift->convertTo0to1 (61.0f));

    destroyOnAHostThread ([&]
                          {
        ASSERT_TRUE (waitUntil ([&] { return listener.entered.load(); }, 10000));
        processor.reset();
        listener.destroyed = true; });

    state.removeListener (&listener);
    EXPECT_TRUE (listener.entered.load());
    EXPECT_FALSE (listener.destroyedMeanwhile.load()) << "the processor went while its parameter state was still at work";
}

TEST (Teardown, DestroyingOnAHostThreadWhileEverythingRunsNeverCrashes)
{
    TemporaryHome home;
    const auto phrase = writePhrase (home.getFolder());

    for (int round = 0; round < 12; ++round)
    {
        auto processor = std::make_unique<QuillMossAudioProcessor>();
        processor->prepareToPlay (48000.0, 512);
        gui::feedAudio (*processor, 4);

        // The editor's timers ran and it is gone, as hosts close it before they destroy.
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            for (int i = 0; i < 20; ++i)
                gui::pumpMessages();
        }

        // The buffer-length timer, the parameter state's write-back, the worker and an import.
        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (!ranged->getParameterID().startsWith ("external") && ranged->getParameterID() != processor->recordingModeId)
                    ranged->setValueNotifyingHost (juce::Random::getSystemRandom().nextFloat());

        processor->loadFile (phrase, false);
        gui::feedAudio (*processor, 2);
        juce::Thread::sleep (round * 9 % 110);
        gui::pumpMessages();

        destroyOnAHostThread ([&]
                              { processor.reset(); });
        EXPECT_TRUE (processor == nullptr);
    }
}

TEST (Teardown, DestroyingOnAHostThreadThatTheMessageThreadWaitsForTakesNoSeconds)
{
    // Some hosts remove a plug-in on a worker thread and have their GUI thread, the message
    // thread here, wait for that worker: the message thread then handles nothing until the
    // instance has gone, so nothing can be running there, and waiting for it only stalls the host.
    TemporaryHome home;

    for (int round = 0; round < 3; ++round)
    {
        auto processor = std::make_unique<QuillMossAudioProcessor>();
        processor->prepareToPlay (48000.0, 512);
        gui::feedAudio (*processor, 4);
        gui::pumpMessages();

        const auto started = juce::Time::getMillisecondCounterHiRes();
        std::thread host ([&]
                          { processor.reset(); });
        host.join();
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;

        // Seconds here are the stall a host sees; a busy machine adds little to the teardown.
        EXPECT_LT (tookMs, 2000.0) << "round " << round;
        gui::pumpMessages();
    }
}

TEST (Teardown, NeverGoesOnWhileTheMessageThreadIsInsideOurCallback)
{
    // The processor's timer takes the engine lock. A host thread (or the link's) holding that
    // lock is preempted on a busy machine just as the host destroys the instance on a thread of
    // its own: the message thread sleeps inside our callback, waiting for the lock, and the
    // teardown must wait for it however long it sleeps, or the callback runs on in a destroyed
    // instance once it gets the lock.
    TemporaryHome home;

    // The instance lives in storage of the test's own, so that if the teardown does go on, the
    // late callback finds the memory still there and the test reports it rather than crashing.
    alignas (QuillMossAudioProcessor) static unsigned char storage[sizeof (QuillMossAudioProcessor)];
    auto* processor = new (storage) QuillMossAudioProcessor();
    processor->prepareToPlay (48000.0, 512);
    // With a layer the late callback has nothing to make, so it only reads and clears flags.
    const auto layer = StateBlockWriter().xmlText ("<TLAQuillmoss/>").header (2, 1, 0).record (2, 4800, [] (int, int)
                                                                                             { return 0.1f; });
    processor->setStateInformation (layer.block.getData(), (int) layer.block.getSize());
    gui::feedAudio (*processor, 4);
    gui::pumpMessages();

    std::atomic<bool> holding{false}, stalled{false}, destroyed{false}, wentOnWhileHeld{false};
    std::atomic<double> lastPump{juce::Time::getMillisecondCounterHiRes()};

    // The buffer-length edit starts the timer, which waits out a burst of edits on this thread.
    auto* length = processor->valueTreeState.getParameter (processor->bufferLengthSecondsId);
    length->setValueNotifyingHost (length->convertTo0to1 (7.0f));

    std::thread holder ([&]
                        {
        {
            const QuillMossAudioProcessor::EngineLock lock (*processor);
            holding = true;

            // The first thing the teardown does once the message thread is parked, or given up on,
            // is to mark the instance unprepared; what follows (the link's and the worker's ends,
            // the sequencer's) may itself wait for this lock.
            waitUntil ([&] { return ! processor->prepared.load(); }, 1500);
            wentOnWhileHeld = ! processor->prepared.load();
        }

        holding = false; });

    std::thread host ([&]
                      {
        // Destroyed once the message thread has been inside the timer's callback for a while.
        stalled = waitUntil ([&] { return holding.load() && juce::Time::getMillisecondCounterHiRes() - lastPump.load() > 150.0; }, 10000);
        processor->~QuillMossAudioProcessor();
        destroyed = true; });

    while (!destroyed)
    {
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

        lastPump = juce::Time::getMillisecondCounterHiRes();
    }

    host.join();
    holder.join();
    gui::pumpMessages();

    EXPECT_TRUE (stalled.load()) << "the timer's callback never waited for the lock";
    EXPECT_FALSE (wentOnWhileHeld.load()) << "the teardown went on while the message thread waited inside the timer's callback";
}
