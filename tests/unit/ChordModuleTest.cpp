/*
 * Feeds timed MIDI events through the chord module and compares the whole output in order. The
 * module keeps its settings and held chords between calls to run, so a note-on in one call can be
 * ended in the next. PlaybackInfo supplies the scale. Most tests write the harmonies directly
 * through setHarmonies, while others load them from a serialized block or set them through
 * parameter destinations.
 */
#include <gtest/gtest.h>

#include "sequencer/ChordMidiModule.h"
#include "support/MidiEvents.h"
#include "support/WireBytes.h"

namespace
{
using Events = std::vector<MidiEvent>;

const juce::Array<int> cMajor{0, 2, 4, 5, 7, 9, 11};

struct ChordModuleTest : ::testing::Test
{
    Events run (const Events& input, int numSamples = 512) { return processEvents (module, input, numSamples); }

    // Resets every slot first, so the default harmonies don't linger behind a shorter list. The
    // list must fit into module.harmonies, as k is not checked.
    void setHarmonies (std::initializer_list<ChordMidiModule::Harmony> harmonies)
    {
        size_t k = 0;
        for (auto& harmony : module.harmonies)
            harmony = {};
        for (const auto& harmony : harmonies)
            module.harmonies[k++] = harmony;
    }

    // Has to stand before the module, which is constructed from it. Tests change it later and the
    // module follows.
    PlaybackInfo info;
    ChordMidiModule module{info, {}};
};
} // namespace

TEST_F (ChordModuleTest, BlockHoldsFiveHarmoniesWithoutPadding)
{
    const auto defaults = WireBytes().int32 (2).boolean (true).int32 (4).boolean (true).int32 (0).boolean (false).int32 (0).boolean (false).int32 (0).boolean (false);
    EXPECT_EQ (toVector (module.serializeData()), defaults.bytes);

    // Four bytes of interval and one flag byte make five per harmony, 25 in all. An interval of
    // 1000 is loaded as it is, without limiting.
    const auto block = WireBytes().int32 (-14).byte (7).int32 (9).byte (0).int32 (0).byte (1).int32 (1000).byte (1).int32 (-3).byte (0);
    module.deserializeAndUpdateSettings (block.block());
    EXPECT_EQ (module.harmonies[0].interval, -14);
    EXPECT_TRUE (module.harmonies[0].enabled); // any non-zero byte
    EXPECT_EQ (module.harmonies[3].interval, 1000);
    EXPECT_EQ (module.serializeData().getSize(), 25u);
}

TEST_F (ChordModuleTest, ShortBlocksDisableTheMissingHarmoniesAndLongOnesAreCut)
{
    const auto full = WireBytes().int32 (1).byte (1).int32 (2).byte (1).int32 (3).byte (1).int32 (4).byte (1).int32 (5).byte (1);

    // Each field is there or not: an interval needs its four bytes, a flag its one.
    for (size_t size : {0, 4, 5, 7, 10, 24, 25})
    {
        // With 7 bytes the first harmony is whole, but the second has two of its interval's four
        // bytes and becomes 0 and off. With 24 the last interval arrives without its flag.
        module.deserializeAndUpdateSettings (WireBytes (full).truncate (size).block());

        for (size_t k = 0; k < 5; ++k)
        {
            EXPECT_EQ (module.harmonies[k].interval, 5 * k + 4 <= size ? (int) k + 1 : 0) << size << " " << k;
            EXPECT_EQ (module.harmonies[k].enabled, 5 * k + 5 <= size) << size << " " << k;
        }
    }

    module.deserializeAndUpdateSettings (WireBytes (full).raw ({9, 9, 9, 9}).block());
    EXPECT_EQ (toVector (module.serializeData()), full.bytes);
}

TEST_F (ChordModuleTest, HarmoniesFollowTheScale)
{
    // On the chromatic scale a third of 3.5 semitones falls to the lower tone.
    EXPECT_EQ (run ({noteOn (10, 2, 60, 90)}), (Events{noteOn (10, 2, 60, 90), noteOn (10, 2, 63, 90), noteOn (10, 2, 67, 90)}));

    info.quantizedPitches = cMajor;
    EXPECT_EQ (run ({noteOn (0, 1, 60), noteOn (1, 1, 62)}),
               (Events{noteOn (0, 1, 60), noteOn (0, 1, 64), noteOn (0, 1, 67), noteOn (1, 1, 62), noteOn (1, 1, 65), noteOn (1, 1, 69)}));

    // Degrees below the note and beyond the octave.
    setHarmonies ({{-2, true}, {7, true}, {9, true}});
    // Two steps down from C lead to A, 57; seven make an octave, 72; nine reach 76. Harmonies come
    // out in slot order, not by pitch.
    EXPECT_EQ (run ({noteOn (0, 1, 60)}), (Events{noteOn (0, 1, 60), noteOn (0, 1, 57), noteOn (0, 1, 72), noteOn (0, 1, 76)}));
}

TEST_F (ChordModuleTest, EqualHarmoniesSoundOnceAndAUnisonRepeatsTheNote)
{
    setHarmonies ({{0, true}, {2, true}, {2, true}, {5, false}});
    EXPECT_EQ (run ({noteOn (0, 1, 60)}), (Events{noteOn (0, 1, 60), noteOn (0, 1, 60), noteOn (0, 1, 63)}));
    EXPECT_EQ (run ({noteOff (5, 1, 60)}), (Events{noteOff (5, 1, 60), noteOff (5, 1, 60), noteOff (5, 1, 63)}));
}

TEST_F (ChordModuleTest, NoteOffsAndAftertouchReachTheHarmonies)
{
    // Started on channel 1, but touched and ended on channel 4 below: the chord is found by note
    // number alone, and its events take the incoming channel. The second note-off finds no chord
    // left and passes alone.
    run ({noteOn (0, 1, 60)});

    // The harmony note-offs carry the incoming note-off's velocity; a controller adds nothing.
    EXPECT_EQ (run ({aftertouch (3, 4, 60, 77), controller (4, 1, 7, 1), noteOff (5, 4, 60, 64), noteOff (6, 1, 60)}),
               (Events{aftertouch (3, 4, 60, 77), aftertouch (3, 4, 63, 77), aftertouch (3, 4, 67, 77), controller (4, 1, 7, 1),
                       noteOff (5, 4, 60, 64), noteOff (5, 4, 63, 64), noteOff (5, 4, 67, 64), noteOff (6, 1, 60)}));

    // A note-on of velocity 0 ends the harmonies with velocity 0.
    run ({noteOn (0, 1, 50)});
    EXPECT_EQ (run ({{7, 0x90, 50, 0}}), (Events{{7, 0x90, 50, 0}, noteOff (7, 1, 53), noteOff (7, 1, 57)}));
}

TEST_F (ChordModuleTest, WithoutHarmoniesANoteStillTakesASlot)
{
    setHarmonies ({});
    EXPECT_EQ (run ({noteOn (0, 1, 60)}), (Events{noteOn (0, 1, 60)}));
    EXPECT_EQ (module.chordNotes.countOccupied(), 1);
    run ({noteOff (0, 1, 60)});
    EXPECT_EQ (module.chordNotes.countOccupied(), 0);
}

// Chords are remembered in 25 slots. Notes 30 to 55 all sound with their octave, but 55 comes when
// the slots are full, so its note-off passes alone; 54 still ends its 66.
TEST_F (ChordModuleTest, ATwentySixthHeldNoteIsNeverEnded)
{
    setHarmonies ({{7, true}});
    Events input;
    for (int k = 0; k < 26; ++k)
        input.push_back (noteOn (k, 1, 30 + k));

    EXPECT_EQ (run (input).size(), 52u);
    EXPECT_EQ (run ({noteOff (0, 1, 55)}), (Events{noteOff (0, 1, 55)}));
    EXPECT_EQ (run ({noteOff (0, 1, 54)}), (Events{noteOff (0, 1, 54), noteOff (0, 1, 66)}));
}

TEST_F (ChordModuleTest, HarmoniesOutsideTheMidiRangeFoldIntoIt)
{
    // Fourteen steps are two octaves: 110 + 24 = 134, whose low seven bits are 6. The note-off has
    // to reach that same 6.
    setHarmonies ({{14, true}});
    EXPECT_EQ (run ({noteOn (0, 1, 110)}), (Events{noteOn (0, 1, 110), noteOn (0, 1, (110 + 24) & 0x7f)}));
    EXPECT_EQ (run ({noteOff (1, 1, 110)}), (Events{noteOff (1, 1, 110), noteOff (1, 1, (110 + 24) & 0x7f)}));
}

TEST_F (ChordModuleTest, OnlyTheWindowIsTouchedAndAnEmptyBufferStaysEmpty)
{
    EXPECT_EQ (run ({}), Events{});
    // The window ends before sample 20, so the notes at 5 and 20 pass without harmonies.
    EXPECT_EQ (processEvents (module, {noteOn (5, 1, 60), noteOn (15, 1, 62), noteOn (20, 1, 64)}, 10, 0, 10),
               (Events{noteOn (5, 1, 60), noteOn (15, 1, 62), noteOn (15, 1, 65), noteOn (15, 1, 69), noteOn (20, 1, 64)}));
}

TEST_F (ChordModuleTest, DestinationsSetIntervalsAcrossTwoOctaves)
{
    const auto destinations = module.getParameterDestinations (false);
    ASSERT_EQ (destinations.size(), 5);
    EXPECT_EQ (destinations[4], (MidiModule::Destination{4, "Harmony 5"}));

    struct Case
    {
        int destination;
        float value;
        ChordMidiModule::Harmony expected;
    };

    // Values from 0 to 1 spread over -14 to 14: 0.75 * 28 - 14 = 7. The middle gives 0, which
    // switches the harmony off instead of sounding a unison.
    for (auto c : {Case{0, 0.0f, {-14, true}}, Case{1, 0.5f, {0, false}}, Case{2, 1.0f, {14, true}}, Case{4, 0.75f, {7, true}}})
    {
        module.settingsChanged = false;
        module.applyParameterChange (c.destination, c.value, MidiModule::anyProduct);
        EXPECT_EQ (module.harmonies[(size_t) c.destination].interval, c.expected.interval) << c.value;
        EXPECT_EQ (module.harmonies[(size_t) c.destination].enabled, c.expected.enabled) << c.value;
        EXPECT_TRUE (module.settingsChanged);
    }

    module.settingsChanged = false;
    module.applyParameterChange (5, 0.0f, MidiModule::anyProduct);
    EXPECT_FALSE (module.settingsChanged);
}
