/*
 * Drives the limiter with event lists and compares what comes out, event by event. A settings
 * block picks how notes outside the range are treated: moved by octaves (1), dropped (2), held to
 * the nearest bound (3) or left as they are (4). The module remembers what it sent for each
 * limited note on, so later note offs and aftertouch can be sent to the same note, and that memory
 * carries over from one run to the next within a test.
 */
#include <gtest/gtest.h>

#include "sequencer/LimiterMidiModule.h"
#include "support/MidiEvents.h"
#include "support/WireBytes.h"

namespace
{
using Events = std::vector<MidiEvent>;

struct LimiterModuleTest : ::testing::Test
{
    Events run (const Events& input, int numSamples = 512) { return processEvents (module, input, numSamples); }

    // Goes through the serialized form, three 32-bit integers in this order, so nothing corrects
    // the bounds on the way in: they may be inverted or far outside the MIDI range.
    void configure (int mode, int bottom, int top)
    {
        module.deserializeAndUpdateSettings (WireBytes().int32 (mode).int32 (bottom).int32 (top).block());
    }

    PlaybackInfo info;
    LimiterMidiModule module{info, {}};
};
} // namespace

TEST_F (LimiterModuleTest, BlockHoldsTheModeAndTheRange)
{
    EXPECT_EQ (toVector (module.serializeData()), WireBytes().int32 (1).int32 (24).int32 (60).bytes);

    configure (3, 70, 10);
    EXPECT_EQ (toVector (module.serializeData()), WireBytes().int32 (3).int32 (70).int32 (10).bytes);

    // A mode that is missing or out of range stays; the bounds are read anyway, missing ones as 0.
    module.deserializeAndUpdateSettings (WireBytes().int32 (9).int32 (40).block());
    EXPECT_EQ (toVector (module.serializeData()), WireBytes().int32 (3).int32 (40).int32 (0).bytes);
    module.deserializeAndUpdateSettings (WireBytes().raw ({2, 0}).block());
    EXPECT_EQ (toVector (module.serializeData()), WireBytes().int32 (3).int32 (0).int32 (0).bytes);
}

TEST_F (LimiterModuleTest, TargetsByMode)
{
    struct Case
    {
        int mode, bottom, top, note, target;
    };

    // Mode 1 moves by whole octaves to the first note inside the range: 127 goes down six octaves
    // to 55, as five would give 67, still above 60. When no octave fits, the bound on the note's
    // own side is used: 67 would land on 55, below 60..64, so it becomes 64. The far-off case
    // takes 83333333 octaves down from 5.
    const Case cases[] = {
        {1, 24, 60, 72, 60}, {1, 24, 60, 61, 49}, {1, 24, 60, 12, 24}, {1, 24, 60, 23, 35}, {1, 24, 60, 127, 55}, {1, 60, 64, 67, 64}, // its octave below lies under the range
        {1, 60, 64, 50, 62},
        {1, 60, 64, 53, 60}, // its octave above lies over the range
        {1, 70, 50, 60, 50}, // an inverted range: top for a note above it...
        {1, 70, 50, 40, 70}, // ... bottom for any other
        {3, 24, 60, 100, 60},
        {3, 24, 60, 10, 24},
        {3, 70, 50, 60, 70},
        {3, 70, 50, 80, 50},
        {4, 24, 60, 100, 100},
        {2, 24, 60, 100, 100},
        {1, -1000000000, -999999990, 5, -999999991}, // far-off bounds from a block
    };

    for (const auto& c : cases)
    {
        configure (c.mode, c.bottom, c.top);
        EXPECT_EQ (module.getTargetNote (c.note), c.target) << c.mode << " " << c.bottom << ".." << c.top << " " << c.note;
    }
}

TEST_F (LimiterModuleTest, NotesInsideThePassAndOutsideAreRemembered)
{
    // Both bounds belong to the range, so 24 and 60 pass unchanged while 72 and 12 are moved onto
    // them.
    EXPECT_EQ (run ({noteOn (0, 2, 24), noteOn (1, 2, 40), noteOn (2, 2, 60), noteOn (3, 2, 72, 90), noteOn (4, 5, 12, 80)}),
               (Events{noteOn (0, 2, 24), noteOn (1, 2, 40), noteOn (2, 2, 60), noteOn (3, 2, 60, 90), noteOn (4, 5, 24, 80)}));

    // Ended with the notes that were sent, whatever their channel; aftertouch follows them.
    EXPECT_EQ (run ({aftertouch (0, 9, 72, 30), noteOff (1, 9, 72), noteOff (2, 2, 40), noteOff (3, 1, 12)}),
               (Events{aftertouch (0, 2, 60, 30), noteOff (1, 2, 60), noteOff (2, 2, 40), noteOff (3, 5, 24)}));
    EXPECT_EQ (module.limitedNotes.countOccupied(), 0);
}

TEST_F (LimiterModuleTest, RepeatedNotesEndOldestFirst)
{
    run ({noteOn (0, 1, 80)});
    // The settings change between the two note ons, so the same key is sent first as 80 - 24 = 56
    // and then as 70. Each note off must use the note stored at its note on, not one worked out
    // from the present settings.
    configure (3, 24, 70);
    run ({noteOn (0, 1, 80)}, 512);

    EXPECT_EQ (run ({noteOff (0, 1, 80), noteOff (1, 1, 80)}), (Events{noteOff (0, 1, 56), noteOff (1, 1, 70)}));
}

TEST_F (LimiterModuleTest, DroppedNotesStillSendTheirNoteOff)
{
    configure (2, 24, 60);
    // Only the note on is held back; aftertouch and the note off pass with their own note number.
    EXPECT_EQ (run ({noteOn (0, 1, 100), aftertouch (1, 1, 100, 5)}), (Events{aftertouch (1, 1, 100, 5)}));
    EXPECT_EQ (run ({noteOff (0, 1, 100)}), (Events{noteOff (0, 1, 100)}));
}

TEST_F (LimiterModuleTest, LeftNotesAreRememberedAndOtherMessagesGo)
{
    configure (4, 24, 60);
    // Even an unchanged note takes a place in the table. The controller and the pitch wheel
    // message (0xe0) are not passed on.
    EXPECT_EQ (run ({noteOn (0, 1, 100), controller (1, 1, 7, 1), {2, 0xe0, 0, 64}}), (Events{noteOn (0, 1, 100)}));
    EXPECT_EQ (module.limitedNotes.countOccupied(), 1);
}

TEST_F (LimiterModuleTest, ATwentySixthNoteIsSentButItsNoteOffPassesAsItIs)
{
    Events input;
    // Notes 70 to 95 all lie above the default top of 60. The table is full after 25, so note 95
    // has no entry to rewrite its note off from.
    for (int k = 0; k < 26; ++k)
        input.push_back (noteOn (k, 1, 70 + k));

    EXPECT_EQ (run (input).size(), 26u);
    EXPECT_EQ (run ({noteOff (0, 1, 95)}), (Events{noteOff (0, 1, 95)}));
}

TEST_F (LimiterModuleTest, DestinationsSetTheBoundsAsNoteNumbers)
{
    const auto destinations = module.getParameterDestinations (true);
    ASSERT_EQ (destinations.size(), 2);
    EXPECT_EQ (destinations[0], (MidiModule::Destination{0, "Range bottom"}));
    EXPECT_EQ (destinations[1], (MidiModule::Destination{1, "Range top"}));

    module.applyParameterChange (0, 0.0f, MidiModule::anyProduct);
    module.applyParameterChange (1, 1.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.rangeBottom, 0);
    EXPECT_EQ (module.rangeTop, 127);

    // Values scale to 0..127 and round: 0.5 gives 63.5, stored as 64. Anything above 1 ends at
    // 127.
    module.applyParameterChange (0, 0.5f, MidiModule::anyProduct);
    module.applyParameterChange (1, 7.0f, MidiModule::anyProduct);
    EXPECT_EQ (module.rangeBottom, 64);
    EXPECT_EQ (module.rangeTop, 127);
    EXPECT_TRUE (module.settingsChanged);

    module.settingsChanged = false;
    // There is no third destination, so the change must not raise the flag either.
    module.applyParameterChange (2, 0.5f, MidiModule::anyProduct);
    EXPECT_FALSE (module.settingsChanged);
}
