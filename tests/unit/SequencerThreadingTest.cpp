#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "sequencer/VantorCommon.h"
#include "sequencer/VantorManager.h"

#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
ModulatorProgression progressionWith (int style)
{
    ModulatorProgression progression;
    progression.style = style;
    progression.synced = false;
    progression.seconds = 0.002;
    return progression;
}

/** Plays the parts of the threads that meet in the sequencer. */
struct SequencerThreads : juce::ValueTree::Listener
{
    SequencerThreads() { vantor.pitchSequencerManager.modulesTree.addListener (this); }
    ~SequencerThreads() override { vantor.pitchSequencerManager.modulesTree.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++noticesDelivered;
    }

    /** Linked audio blocks: each holds the link lock throughout. */
    void runAudioBlocks()
    {
        while (!linkDone || blocks < 200)
        {
            const juce::ScopedLock block (vantor.linkLock);

            for (auto offset : vantor.getUpcomingStepOffsets (256))
                if (offset < 0 || offset > 256)
                    ++faults;

            vantor.increment (128);
            vantor.increment (128);
            vantor.pitchSequencerManager.advanceSpawnedLane (blocks % 7);

            for (int lane = 0; lane < 7; ++lane)
                if (std::abs (vantor.pitchSequencerManager.getPitch (lane)) > 1200)
                    ++faults;

            ++blocks;
        }
    }

    /** Pitch queries outside a block, as a looper spawn from elsewhere makes them. */
    void runPitchQueries()
    {
        while (!linkDone)
            if (std::abs (vantor.pitchSequencerManager.getPitch (3)) > 1200)
                ++faults;
    }

    /** The companion program: module replacements, scales, transport, MIDI. */
    void runLink()
    {
        const int types[] = {3, 5, 6, 7, 4, 2, 1, 3};
        const int styles[] = {REGULAR, MIDI_TRIGGERED, OUTPUT_TRIGGERED, REGULAR};
        auto& random = VantorCommon::getThreadRandom();
        random.setSeed (99);

        for (int update = 0; update < 400; ++update)
        {
            vantor.applyModulatorUpdate (0, 1, types[update % 8], progressionWith (styles[update % 4]), {});

            juce::Array<int> scale;
            for (int i = random.nextInt (8); --i >= 0;)
                scale.add (random.nextInt (14) - 1);

            vantor.pitchSequencerManager.setScale (scale);
            vantor.queueIncomingMidi (juce::MidiMessage::noteOn (1, 40 + update % 24, (juce::uint8) 100), update % 300);
            vantor.setPlaybackStatus (update % 3);
            vantor.pitchSequencerManager.setPlaybackSyncing (update % 3);
            vantor.setSlideTime (0.01 * (update % 10));

            if (update % 50 == 39)
            {
                // The tree path: removing the first child deletes its module. Not on the last
                // update: the notice still due at the end must have a module to go to.
                const juce::ScopedLock sl (vantor.linkLock);
                vantor.pitchSequencerManager.modulesTree.removeChild (0, nullptr);
            }

            // A pause a little longer than the notice delay lets the pending notice run; the next
            // updates then replace the module it was meant for.
            if (update % 100 == 74)
                juce::Thread::sleep (280);
        }

        linkDone = true;
    }

    VantorManager vantor;
    std::atomic<bool> linkDone{false};
    std::atomic<int> blocks{0};
    std::atomic<int> faults{0};
    std::atomic<int> noticesDelivered{0};
};
} // namespace

// The link replaces modules and rewrites the scale while the audio thread steps the clock and asks
// for pitches, and the message thread delivers the modules' deferred state notices. Run it under
// the thread sanitizer to see the locking hold.
TEST (SequencerThreading, LinkChangesDuringAudioBlocks)
{
    juce::ScopedJuceInitialiser_GUI messageThread;
    SequencerThreads threads;
    threads.vantor.pitchSequencerManager.setTempo (120.0);

    std::thread audio (&SequencerThreads::runAudioBlocks, &threads);
    std::thread pitchQueries (&SequencerThreads::runPitchQueries, &threads);
    std::thread link (&SequencerThreads::runLink, &threads);

    while (!threads.linkDone)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    link.join();
    pitchQueries.join();
    audio.join();

    // On a loaded machine the pauses may all pass before the timer runs; the last module's notice
    // is still due.
    for (auto deadline = juce::Time::getMillisecondCounter() + 5000; threads.noticesDelivered == 0 && juce::Time::getMillisecondCounter() < deadline;)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    EXPECT_EQ (threads.faults, 0);
    EXPECT_GE (threads.blocks, 200);
    EXPECT_GT (threads.noticesDelivered, 0);
}
