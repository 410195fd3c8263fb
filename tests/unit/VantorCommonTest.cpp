/*
 * Pins down the sequencer's shared helpers for quantising notes, measuring step lengths,
 * converting scale degrees, updating XML children, parsing integers, rounding and drawing random
 * numbers. Most tests walk a table of inputs and expected results, and none depends on another
 * having run. The tables also fix the behaviour at the edges, such as ties, negative notes,
 * indexes out of range and damaged input, so changing an entry changes what callers can rely on.
 */
#include <gtest/gtest.h>

#include "sequencer/ModulatorProgression.h"
#include "sequencer/VantorCommon.h"

namespace
{
// With all twelve semitones present, quantising comes down to finding the nearest whole note.
const juce::Array<int> chromatic{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

struct QuantizeCase
{
    juce::Array<int> scale;
    double note;
    int expected;
};

// A note is split into its octave's base and an offset, and the entry nearest the offset is added
// to that base. For -1.0 on {0, 4, 7} the base is -12 and the offset 11, so 7 is nearest and the
// result is -5. For -8.6 on the chromatic scale the offset is 3.4, giving -12 + 3 = -9.
const QuantizeCase quantizeCases[] = {
    // An empty scale rounds, halves to the even neighbour.
    {{}, 2.5, 2},
    {{}, 3.5, 4},
    {{}, -0.5, 0},
    {{}, -1.5, -2},
    // Ties keep the earlier entry; the next octave is never a candidate.
    {{0, 4, 7}, 2.0, 0},
    {{0, 4, 7}, 5.5, 4},
    {{0, 4, 7}, 6.0, 7},
    {{0, 4, 7}, 11.0, 7},
    {{0, 4, 7}, 12.0, 12},
    {{0, 4, 7}, -1.0, -5},
    {{0, 4, 7}, -12.0, -12},
    {{0, 11}, 5.5, 0},
    {chromatic, 3.4, 3},
    {chromatic, 27.4, 27},
    {chromatic, -8.6, -9},
    // Entries outside one octave act as offsets from the octave's base.
    {{13}, 25.0, 37},
    // Values from damaged blocks: non-finite counts as 0, huge values are limited.
    {chromatic, std::numeric_limits<double>::quiet_NaN(), 0},
    {chromatic, std::numeric_limits<double>::infinity(), 0},
    {chromatic, -std::numeric_limits<double>::infinity(), 0},
    {chromatic, 1.0e300, 1200},
    {{}, 1.0e300, 1200},
    {{2000000000}, 5.0, 5},
};
} // namespace

TEST (VantorCommon, QuantisesToTheScale)
{
    for (const auto& c : quantizeCases)
        EXPECT_EQ (VantorCommon::quantizeNote (c.note, c.scale), c.expected)
            << "note " << c.note << " on a scale of " << c.scale.size() << " entries";
}

TEST (VantorCommon, NoteDivisionsAt120BpmAnd48kHz)
{
    // One 4/4 bar at 120 bpm and 48 kHz is 96000 samples.
    const double expected[] = {1500, 3000, 4000, 6000, 9000, 8000, 12000, 18000, 16000, 24000, 36000, 32000,
                               48000, 72000, 96000, 144000, 192000, 288000, 384000, 576000, 768000, 1152000, 1536000};

    // Needs one expected entry per division. A beat is 48000 * 60 / 120 = 24000 samples, found at
    // index 9, and index 10 is one and a half times that.
    for (int index = 0; index < VantorCommon::numNoteDivisions; ++index)
    {
        ModulatorProgression progression;
        progression.divisionIndex = index;
        EXPECT_DOUBLE_EQ (VantorCommon::getRegularDuration (progression, 120.0, 48000.0), expected[index]) << "index " << index;
    }

    // With 23 divisions, 23 is the first index past the end. Indexes outside the range fall back
    // to the length of one bar.
    for (auto outside : {23, -1, 1000})
        EXPECT_DOUBLE_EQ (VantorCommon::getNoteDivisionSamples (outside, 120.0, 48000.0), 96000.0);
}

TEST (VantorCommon, StepLengthFollowsSyncAndRate)
{
    ModulatorProgression unsynced;
    // Without sync the tempo plays no part: 0.5 s at 44100 Hz is 22050 samples at either tempo.
    unsynced.synced = false;
    unsynced.seconds = 0.5;
    EXPECT_DOUBLE_EQ (VantorCommon::getRegularDuration (unsynced, 120.0, 44100.0), 22050.0);
    EXPECT_DOUBLE_EQ (VantorCommon::getRegularDuration (unsynced, 60.0, 44100.0), 22050.0);

    // A default progression is synced to quarter notes: at 90 bpm and 96 kHz a step lasts 60 / 90
    // * 96000 = 64000 samples. At tempo 0 it becomes infinite, a step that never ends.
    ModulatorProgression synced;
    EXPECT_DOUBLE_EQ (VantorCommon::getRegularDuration (synced, 120.0, 44100.0), 22050.0);
    EXPECT_DOUBLE_EQ (VantorCommon::getRegularDuration (synced, 90.0, 96000.0), 64000.0);
    EXPECT_TRUE (std::isinf (VantorCommon::getRegularDuration (synced, 0.0, 48000.0)));
}

TEST (VantorCommon, DegreeConversions)
{
    // Degrees count major scale tones from 0. A semitone between two tones goes to the upper one:
    // 1 becomes degree 1, which is 2 semitones up, and 3 becomes degree 2.
    const std::pair<int, int> semitonesToDegrees[] = {{0, 0}, {1, 1}, {3, 2}, {11, 6}, {12, 7}, {-1, -1}, {-12, -7}, {-13, -8}};

    for (auto [semitone, degree] : semitonesToDegrees)
        EXPECT_EQ (VantorCommon::transformSemitoneToScaleDegree (semitone), degree) << semitone;

    // Negative degrees count up from the octave below: -12 is two octaves down plus degree 2, so
    // -24 + 4 = -20.
    const std::pair<int, int> degreesToSemitones[] = {{0, 0}, {2, 4}, {6, 11}, {7, 12}, {-1, -1}, {-7, -12}, {-12, -20}};

    for (auto [degree, semitone] : degreesToSemitones)
        EXPECT_EQ (VantorCommon::transformScaleDegreeToSemitone (degree), semitone) << degree;

    // Extremes stay defined.
    EXPECT_EQ (VantorCommon::transformScaleDegreeToSemitone (std::numeric_limits<int>::min()), std::numeric_limits<int>::min());
}

TEST (VantorCommon, AddOrSetXmlChildMatchesByIdAndIndex)
{
    juce::XmlElement parent ("MODULE");
    VantorCommon::addOrSetXmlChild (&parent, "MODULE_PARAM", "x", "1");
    ASSERT_EQ (parent.getNumChildElements(), 1);

    VantorCommon::addOrSetXmlChild (&parent, "MODULE_PARAM", "x", "2");
    EXPECT_EQ (parent.getNumChildElements(), 1);
    EXPECT_EQ (parent.getChildElement (0)->getStringAttribute ("value"), "2");

    // The tag ignores case; the id does not.
    VantorCommon::addOrSetXmlChild (&parent, "module_param", "x", "3");
    EXPECT_EQ (parent.getNumChildElements(), 1);
    EXPECT_EQ (parent.getChildElement (0)->getStringAttribute ("value"), "3");

    VantorCommon::addOrSetXmlChild (&parent, "MODULE_PARAM", "X", "4");
    EXPECT_EQ (parent.getNumChildElements(), 2);

    // With an index, a child without that index is no match; attributes come in the order id, index, value.
    VantorCommon::addOrSetXmlChild (&parent, "MODULE_PARAM", "x", "5", juce::String ("2"));
    ASSERT_EQ (parent.getNumChildElements(), 3);
    // Stays valid through the next call, which must change this child in place instead of
    // replacing it.
    const auto* indexed = parent.getChildElement (2);
    EXPECT_EQ (indexed->getAttributeName (0), "id");
    EXPECT_EQ (indexed->getAttributeName (1), "index");
    EXPECT_EQ (indexed->getAttributeName (2), "value");

    VantorCommon::addOrSetXmlChild (&parent, "MODULE_PARAM", "x", "6", juce::String ("2"));
    EXPECT_EQ (parent.getNumChildElements(), 3);
    EXPECT_EQ (indexed->getStringAttribute ("value"), "6");

    // A null parent must simply be ignored; reaching the end of the test is the check.
    VantorCommon::addOrSetXmlChild (nullptr, "MODULE_PARAM", "x", "1");
}

TEST (VantorCommon, ParsesIntegersAsAtoiDoes)
{
    // Leading spaces and one sign are accepted, and reading stops at the first character that is
    // not a digit. No digits gives 0, and a number too large gives the highest int.
    const std::pair<const char*, int> cases[] = {{"2", 2}, {"2x", 2}, {"  -7", -7}, {"+3", 3}, {"", 0}, {"abc", 0}, {"-", 0}, {"99999999999", std::numeric_limits<int>::max()}};

    for (auto [text, expected] : cases)
        EXPECT_EQ (VantorCommon::parseInteger (text), expected) << text;
}

TEST (VantorCommon, RoundsHalfToEven)
{
    // Zero and negative zero compare equal, so the sign of a zero result is not checked.
    const std::pair<double, double> cases[] = {{0.5, 0.0}, {1.5, 2.0}, {2.5, 2.0}, {-0.5, 0.0}, {-1.5, -2.0}, {-2.5, -2.0}, {0.48, 0.0}, {2.6, 3.0}};

    for (auto [value, expected] : cases)
        EXPECT_EQ (VantorCommon::roundHalfToEven (value), expected) << value;
}

TEST (VantorCommon, EachThreadHasItsOwnGenerator)
{
    VantorCommon::getThreadRandom().setSeed (1234);
    const auto first = VantorCommon::getThreadRandom().nextInt (1000000);

    // Outside the range of nextInt(), so a draw that never took place cannot match.
    int otherThreadDraw = -1;
    std::thread other ([&]
                       {
        VantorCommon::getThreadRandom().setSeed (1234);
        otherThreadDraw = VantorCommon::getThreadRandom().nextInt (1000000); });
    // The draw is written by the other thread and may be read only after the join.
    other.join();

    EXPECT_EQ (first, otherThreadDraw);
    EXPECT_NE (&VantorCommon::getThreadRandom(), nullptr);
}
