#include <gtest/gtest.h>

#include "sequencer/VantorCommon.h"
#include "sequencer/VantorManager.h"

#include <thread>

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
} // namespace

// The link replaces modules and rewrites the scale while the audio thread steps the clock and asks
// for pitches. Run under the thread sanitizer to see the locking hold.
TEST (SequencerThreading, LinkChangesDuringAudioBlocks)
{
    VantorManager vantor;
    vantor.pitchSequencerManager.setTempo (120.0);
    std::atomic<bool> linkDone{false};
    std::atomic<int> blocks{0};
    std::atomic<int> pitchOutOfRange{0};

    std::thread audio ([&]
                       {
        while (! linkDone || blocks < 200)
        {
            // A linked block holds the link lock throughout.
            const juce::ScopedLock block (vantor.linkLock);

            for (auto offset : vantor.getUpcomingStepOffsets (256))
                if (offset < 0 || offset > 256)
                    ++pitchOutOfRange;

            vantor.increment (128);
            vantor.increment (128);
            vantor.pitchSequencerManager.advanceSpawnedLane (blocks % 7);

            for (int lane = 0; lane < 7; ++lane)
                if (std::abs (vantor.pitchSequencerManager.getPitch (lane)) > 1200)
                    ++pitchOutOfRange;

            ++blocks;
        } });

    std::thread pitchQueries ([&]
                              {
        // A looper spawn outside a block takes the lock inside the call.
        while (! linkDone)
            if (std::abs (vantor.pitchSequencerManager.getPitch (3)) > 1200)
                ++pitchOutOfRange; });

    std::thread link ([&]
                      {
        const int types[] = { 3, 5, 6, 7, 4, 2, 1, 3 };
        const int styles[] = { REGULAR, MIDI_TRIGGERED, OUTPUT_TRIGGERED, REGULAR };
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

            if (update % 50 == 49)
            {
                // The tree path: removing the first child deletes its module.
                const juce::ScopedLock sl (vantor.linkLock);
                vantor.pitchSequencerManager.modulesTree.removeChild (0, nullptr);
            }
        }

        linkDone = true; });

    link.join();
    pitchQueries.join();
    audio.join();

    EXPECT_EQ (pitchOutOfRange, 0);
    EXPECT_GE (blocks, 200);
}
