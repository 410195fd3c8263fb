/*
 * Checks two modules whose lane pitches hold until something sets them. The pitch shifter takes
 * seven offsets from a settings block or a parameter change, while the controller module derives
 * each pitch as the distance of an incoming note from a reference note. A second module filled by
 * hand supplies the serialized blocks, so writing and reading are checked together.
 */
#include <gtest/gtest.h>

#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/PitchShifterMidiModule.h"

TEST (PitchShifterModule, EachLaneKeepsItsOffset)
{
    PlaybackInfo info;
    PitchShifterMidiModule module (info, {});

    PitchShifterMidiModule source (info, {});
    source.data.pitches = {-12, -5, 0, 3, 7, 12, 19};
    module.deserializeAndUpdateSettings (source.serializeData());

    for (int step = 0; step < 3; ++step)
    {
        // Each lane is read, then advanced, so a pitch that moved with the step would fail on the
        // second pass.
        for (int lane = 0; lane < 7; ++lane)
        {
            EXPECT_EQ (module.getPitch (lane), source.data.pitches[(size_t) lane]);
            module.advance (lane);
        }
    }

    // Lanes run from 0 to 6, and an index past them answers 0.
    EXPECT_EQ (module.getPitchInternal (7), 0.0);

    // State blocks carry nothing for it.
    PitchShifterMidiModule other (info, {});
    module.deserializeAndUpdateState (other.serializeData());
    EXPECT_EQ (module.data.pitches, source.data.pitches);

    EXPECT_TRUE (module.isProgressionStylePermitted (STATIC));
    EXPECT_FALSE (module.isProgressionStylePermitted (REGULAR));
    EXPECT_EQ (module.getParameterDestinations (false).size(), 7);
    EXPECT_EQ (module.getParameterDestinations (true)[6].second, "Pitch 7");

    // The product sets the span: a full value of 1.0 gives 12 in the narrow range and 24
    // otherwise.
    module.applyParameterChange (2, 1.0f, MidiModule::narrowRangeProduct);
    EXPECT_EQ (module.data.pitches[2], 12);
    module.applyParameterChange (2, 1.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.data.pitches[2], 24);
}

TEST (MidiControllerModule, NotesSetTheLanesTheirChannelsAllow)
{
    PlaybackInfo info;
    MidiControllerMidiModule module (info, {});
    EXPECT_EQ (module.progression.style, MIDI_TRIGGERED);
    EXPECT_EQ (module.progression.channelFilters, (std::array<int, 7>{}));

    // A filter of 0 admits every channel, so channel 5 reaches all lanes. The reference note
    // starts at 36, hence 48 - 36 = 12.
    module.applyMidiMessage (juce::MidiMessage::noteOn (5, 48, (juce::uint8) 90));
    for (int lane = 0; lane < 7; ++lane)
        EXPECT_EQ (module.getPitch (lane), 12);

    // A note on with velocity 0 counts as a note off, and neither moves a pitch.
    module.applyMidiMessage (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 0));
    module.applyMidiMessage (juce::MidiMessage::noteOff (1, 40));
    EXPECT_EQ (module.getPitch (0), 12);

    // Lane 3 now takes channel 2 alone: note 36 on channel 1 leaves it at 12 and sets lane 2 to 0.
    module.progression.channelFilters[3] = 2;
    module.applyMidiMessage (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 90));
    EXPECT_EQ (module.getPitch (3), 12);
    EXPECT_EQ (module.getPitch (2), 0);

    const auto flags = module.applyMidiMessage (juce::MidiMessage::noteOn (2, 38, (juce::uint8) 90));
    EXPECT_TRUE (flags[3]);
    EXPECT_EQ (module.getPitch (3), 2);

    // A restart keeps the last notes.
    module.restartClock();
    EXPECT_EQ (module.getPitch (3), 2);
}

TEST (MidiControllerModule, ReferenceNoteMustBeAMidiNote)
{
    PlaybackInfo info;
    MidiControllerMidiModule module (info, {});
    MidiControllerMidiModule source (info, {});

    source.data.referenceNote = 200;
    module.deserializeAndUpdateSettings (source.serializeData());
    EXPECT_EQ (module.data.referenceNote, 36);

    source.data.referenceNote = 60;
    source.data.pitches = {1, 2, 3, 4, 5, 6, 7};
    module.deserializeAndUpdateSettings (source.serializeData());
    EXPECT_EQ (module.data.referenceNote, 60);
    EXPECT_EQ (module.data.pitches, (std::array<int, 7>{})); // pitches are state

    module.deserializeAndUpdateState (source.serializeData());
    EXPECT_EQ (module.data.pitches, source.data.pitches);

    module.applyMidiMessage (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 90));
    EXPECT_EQ (module.getPitch (0), 12);
}
