/*
 * Checks the plug-in's parameters against one hand-written table, whose rows stand in the order in
 * which the host sees them. The first test walks the processor's parameter list and the table side
 * by side, so a row's position counts as much as its contents. The later tests look parameters up
 * by ID to check normalised defaults, snapping, the pointers that the processor keeps, and the
 * choice texts. A new parameter therefore needs a row at its place in the table and an entry in
 * one of the two pointer lists, whose sizes must add up to the table's.
 */
#include "support/ProcessorFixture.h"

#include <cmath>

namespace
{
// The parameter classes that a row can expect. kindOf turns a live parameter into the same enum,
// so the two can be compared directly.
enum class Kind
{
    floating,
    choice,
    boolean,
    integer
};

// The expected attributes of one parameter. Rows are filled by position, so the fields must keep
// the order of the table's columns.
struct Row
{
    // A pointer to member rather than a string: applied to the live processor, it shows that the
    // processor's own ID constant holds the same text as the id column.
    const juce::String QuillMossAudioProcessor::*idMember;
    const char* id;
    const char* name;
    Kind kind;
    // Start and end are compared for each kind, but interval and skew for floating rows alone; in
    // the other rows those two columns are just filled in.
    float start, end, interval, skew;
    float defaultValue; // index for a choice, 0/1 for a bool
    bool automatable;
    // Read for choice rows alone and left empty elsewhere. The order matters, since a choice
    // parameter stores an index into this list.
    std::vector<const char*> choices;
};

// Sixteen texts, so the indices run from 0 to 15, matching the 0 to 15 range of
// bufferLengthSynced; its default 7 is "Two bars". The list has to be defined above the table,
// because objects at namespace scope in one source file are initialised in order of definition and
// the table copies it.
const std::vector<const char*> syncedLengths{
    "One beat (quarter note)", "Two beats (half note)", "Three beats (dotted half note)",
    "One bar (whole note)", "Five beats", "Six beats", "Seven beats", "Two bars", "Three bars",
    "Four bars", "Five bars", "Six bars", "Seven bars", "Eight bars", "Twelve bars", "Sixteen bars"};

// The choices of lfoSyncedSpeed: the shared sixteen plus one at the end. Appending leaves the
// earlier indices alone, so 9 is "Four bars" in both lists and the new text gets index 16.
std::vector<const char*> withThirtyTwoBars()
{
    // Works on a copy, so the buffer size row keeps its sixteen texts.
    auto texts = syncedLengths;
    texts.push_back ("Thirty two bars");
    return texts;
}

using P = QuillMossAudioProcessor;

// clang-format off
    const std::vector<Row> table {
        { &P::thresholdVolumeId,           "thresholdVolume",           "Threshold (db)",             Kind::floating, -60, 0, 1, 1,        -30,   true,  {} },
        { &P::dryVolumeId,                 "dryVolume",                 "Dry volume",                 Kind::floating, 0, 100, 1, 1,        100,   true,  {} },
        { &P::wetVolumeId,                 "wetVolume",                 "Wet volume",                 Kind::floating, 0, 100, 1, 1,        100,   true,  {} },
        { &P::recordingModeId,             "recordingMode",             "Audio source",               Kind::choice,   0, 2, 1, 1,          0,     false, { "Auto recording", "Classic recording", "File import" } },
        { &P::bufferLengthSecondsId,       "bufferLengthSeconds",       "Buffer size",                Kind::floating, 1, 60, 0.01f, 0.5f,  10,    true,  {} },
        { &P::bufferLengthSyncedId,        "bufferLengthSynced",        "Buffer size (synced)",       Kind::choice,   0, 15, 1, 1,         7,     true,  syncedLengths },
        { &P::clockedBufferLengthId,       "clockedBufferLength",       "Tempo-synced buffer size",   Kind::boolean,  0, 1, 1, 1,          1,     false, {} },
        { &P::layerId,                     "layer",                     "Layer",                      Kind::floating, 0, 1, 0.01f, 1,      1,     true,  {} },
        { &P::holdTimeId,                  "holdTime",                  "Hold time",                  Kind::floating, 0.1f, 60, 0.01f, 1,  60,    true,  {} },
        { &P::overdubbingModeId,           "overdubbingMode",           "Overdub type",               Kind::choice,   0, 2, 1, 1,          0,     false, { "Feedback", "Sustain", "None" } },
        { &P::duckingOverdubDepthId,       "duckingOverdubDepth",       "Sidechain",                  Kind::floating, 0, 100, 1, 1,        50,    true,  {} },
        { &P::fixedFeedbackOverdubDepthId, "fixedFeedbackOverdubDepth", "Feedback",                   Kind::floating, 0, 100, 1, 1,        50,    true,  {} },
        { &P::reversedId,                  "reversed",                  "Reverse",                    Kind::boolean,  0, 1, 1, 1,          0,     true,  {} },
        { &P::looperSizeId,                "looperSize",                "Looper size",                Kind::floating, 0.1f, 100, 0.1f, 0.5f, 10,  true,  {} },
        { &P::looperSizeSyncedId,          "looperSizeSynced",          "Looper size (synced)",       Kind::choice,   0, 14, 1, 1,         9,     true,  { "Sixty-fourth note (1/64 bar)", "Thirty-second note (1/32 bar)", "Triplet sixteenth note (1/24 bar)", "Sixteenth note (1/16 bar)", "Dotted sixteenth note (3/32 bar)", "Triplet eighth note (1/12 bar)", "Eighth note (1/8 bar)", "Dotted eighth note (3/16 bar)", "Triplet quarter note (1/6 bar)", "Quarter note (1/4 bar)", "Dotted quarter note (3/8 bar)", "Triplet half note (1/3 bar)", "Half note (1/2 bar)", "Dotted half note (3/4 bar)", "Whole note (1 bar)" } },
        { &P::clockedLooperSizeId,         "clockedLooperSize",         "Tempo-synced looper size",   Kind::boolean,  0, 1, 1, 1,          0,     false, {} },
        { &P::driftId,                     "drift",                     "Drift",                      Kind::floating, 0, 100, 1, 1,        25,    true,  {} },
        { &P::semitoneId,                  "semitone",                  "Pitch",                      Kind::integer,  -24, 24, 1, 1,       0,     true,  {} },
        { &P::quantizationId,              "quantization",              "Quantization",               Kind::choice,   0, 2, 1, 1,          0,     true,  { "None", "Octaves", "Octaves and fifths" } },
        { &P::looperNumId,                 "looperNum",                 "Looper amount",              Kind::floating, 1, 7, 0.01f, 1,      3,     true,  {} },
        { &P::crossfadeAmountId,           "crossfadeAmount",           "Blur",                       Kind::floating, 1, 100, 1, 1,        40,    true,  {} },
        { &P::randomSkipId,                "randomSkip",                "Random skip",                Kind::floating, 0, 100, 1, 1,        0,     true,  {} },
        { &P::randomVolumeId,              "randomVolume",              "Random volume",              Kind::floating, 0, 100, 1, 1,        0,     true,  {} },
        { &P::randomTypeId,                "randomType",                "Random mode",                Kind::choice,   0, 1, 1, 1,          0,     false, { "Random skip", "Random volume" } },
        { &P::spreadId,                    "spread",                    "Looper spread",              Kind::floating, 1, 100, 1, 1,        50,    true,  {} },
        { &P::wowSpeedId,                  "wowSpeed",                  "Wander speed",               Kind::floating, 0.1f, 100, 0.1f, 1,  50,    true,  {} },
        { &P::lfoUnsyncedSpeedId,          "lfoUnsyncedSpeed",          "Movement time",              Kind::floating, 0.05f, 60, 0.05f, 1, 10,    true,  {} },
        { &P::lfoSyncedSpeedId,            "lfoSyncedSpeed",            "Movement time (synced)",     Kind::choice,   0, 16, 1, 1,         9,     true,  withThirtyTwoBars() },
        { &P::clockedLfoSpeedId,           "clockedLfoSpeed",           "Tempo-synced movement time", Kind::boolean,  0, 1, 1, 1,          1,     false, {} },
        { &P::motionModeId,                "motionMode",                "Movement type",              Kind::choice,   0, 5, 1, 1,          1,     true,  { "Wander", "Forward", "Backward", "Ping-pong", "Mouse click", "External" } },
        { &P::motionStartId,               "motionStart",               "Movement start",             Kind::floating, 0, 99, 1, 1,         0,     true,  {} },
        { &P::motionEndId,                 "motionEnd",                 "Movement end",               Kind::floating, 1, 100, 1, 1,        100,   true,  {} },
        { &P::fadeTimeId,                  "fadeTime",                  "Fade time",                  Kind::floating, 0.01f, 30, 0.01f, 1, 1,     true,  {} },
        { &P::highpassFrequencyId,         "highpassFrequency",         "High-pass freq",             Kind::floating, 50, 2000, 1, 0.5f,   50,    true,  {} },
        { &P::lowpassFrequencyId,          "lowpassFrequency",          "Low-pass freq",              Kind::floating, 500, 15000, 1, 0.5f, 15000, true,  {} },
        { &P::externalMotionId,            "externalMotion",            "EXTERNAL MOTION",            Kind::floating, 0, 1, 0.001f, 1,     0.5f,  true,  {} },
        { &P::externalRecordId,            "externalRecord",            "RECORD",                     Kind::boolean,  0, 1, 1, 1,          0,     true,  {} },
        { &P::externalPlayId,              "externalPlay",              "PLAY",                       Kind::boolean,  0, 1, 1, 1,          0,     true,  {} },
        { &P::externalClearId,             "externalClear",             "CLEAR",                      Kind::boolean,  0, 1, 1, 1,          0,     true,  {} },
    };
// clang-format on

Kind kindOf (juce::AudioProcessorParameter* p)
{
    // The choice, bool and int classes are siblings in JUCE, so at most one of these casts
    // succeeds and their order is free.
    if (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr)
        return Kind::choice;
    if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
        return Kind::boolean;
    if (dynamic_cast<juce::AudioParameterInt*> (p) != nullptr)
        return Kind::integer;
    // The fallback: whatever matches none of the three classes counts as floating, without a cast
    // to the float class.
    return Kind::floating;
}
} // namespace

using ParameterTable = ProcessorTest;

TEST_F (ParameterTable, HostSeesTheParametersInTableOrderWithTheirAttributes)
{
    auto& parameters = processor.getParameters();
    // Stops the test on a different count, since after an added or missing parameter the rows
    // would be matched with the wrong neighbours and each later one would fail.
    ASSERT_EQ (parameters.size(), (int) table.size());

    int automatable = 0;

    for (size_t i = 0; i < table.size(); ++i)
    {
        auto& row = table[i];
        // Adds the row's ID to each failure message in this pass, because the expectations
        // themselves do not say which row they belong to.
        SCOPED_TRACE (row.id);
        // The range and the conversion from 0 to 1 belong to RangedAudioParameter, not to the base
        // class that the list holds.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterID(), row.id);
        // Together with the line above this ties three things to one text: the registered
        // parameter, the processor's member and the table.
        EXPECT_EQ (processor.*row.idMember, row.id);
        // The argument is a maximum length. At 100 it is longer than each name in the table, so no
        // name is cut short before the comparison.
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (kindOf (p), row.kind);
        EXPECT_EQ (p->isAutomatable(), row.automatable);
        EXPECT_TRUE (p->isMetaParameter());
        EXPECT_TRUE (p->getLabel().isEmpty());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_FALSE (p->isOrientationInverted());
        // Counts the table's flags, not the parameters' answers; the line with isAutomatable has
        // already compared the two.
        automatable += row.automatable ? 1 : 0;

        auto& range = p->getNormalisableRange();
        // For a choice the range runs over the indices: the three texts of recordingMode give 0 to
        // 2.
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);

        if (row.kind == Kind::floating)
        {
            EXPECT_FLOAT_EQ (range.interval, row.interval);
            EXPECT_FLOAT_EQ (range.skew, row.skew);
            EXPECT_FALSE (range.symmetricSkew);
        }

        // A fresh instance sits at the default.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue, 1.0e-5f * std::max (1.0f, std::abs (row.defaultValue)));
        // Both sides are normalised, so they can be compared exactly. The check above goes through
        // the range conversion and allows an error that grows with the default: 0.15 for 15000,
        // but 0.00001 for a default of 0.
        EXPECT_EQ (p->getValue(), p->getDefaultValue());

        if (row.kind == Kind::choice)
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
            // The counts must agree before the loop below uses the table's indices on the
            // parameter's own list.
            ASSERT_EQ (choice->choices.size(), (int) row.choices.size());

            for (size_t c = 0; c < row.choices.size(); ++c)
                EXPECT_EQ (choice->choices[(int) c], row.choices[c]);

            // The current index, not the default one, so this also shows that a fresh processor
            // has the expected text selected.
            EXPECT_EQ (choice->getIndex(), (int) row.defaultValue);
        }
    }

    // Of the 39 rows, six are not automatable: recordingMode, clockedBufferLength,
    // overdubbingMode, clockedLooperSize, randomType and clockedLfoSpeed. The fixed number catches
    // a flag that was changed in the processor and the table alike.
    EXPECT_EQ (automatable, 33);
}

TEST_F (ParameterTable, NormalisedDefaults)
{
    // The positions from 0 to 1 that a host stores. An unskewed range gives (default - start) /
    // (end - start), so thresholdVolume is (-30 + 60) / 60 = 0.5. A skew of 0.5 takes the square
    // root of that: bufferLengthSeconds is the root of (10 - 1) / (60 - 1), about 0.39. A choice
    // divides its index by the last index, so motionMode is 1 / 5 = 0.2. Changing a range, a skew
    // or the number of choices moves these values even when the default stays.
    const std::pair<const char*, double> cases[] = {
        {"thresholdVolume", 0.5},
        {"bufferLengthSeconds", std::sqrt (9.0 / 59.0)},
        {"looperSize", std::sqrt (9.9 / 99.9)},
        {"highpassFrequency", 0.0},
        {"lowpassFrequency", 1.0},
        {"semitone", 0.5},
        {"bufferLengthSynced", 7.0 / 15.0},
        {"looperSizeSynced", 9.0 / 14.0},
        {"lfoSyncedSpeed", 9.0 / 16.0},
        {"motionMode", 0.2},
        {"holdTime", 1.0},
    };

    for (auto& [id, normalised] : cases)
        EXPECT_NEAR (parameter (id).getDefaultValue(), normalised, 1.0e-4) << id;
}

TEST_F (ParameterTable, ValuesBetweenLegalValuesSnapToTheNearest)
{
    // Steps are counted from the start of the range. For thresholdVolume, -12.4 lies 47.6 steps of
    // 1 above -60, which rounds to 48 and gives -12. For looperNum, 2.996 lies 199.6 steps of 0.01
    // above 1, which rounds to 200 and gives 3. The dryVolume case lies beyond the range and ends
    // at its upper limit, 100.
    const struct
    {
        const char* id;
        float set, expected;
    } cases[] = {
        {"bufferLengthSeconds", 10.004f, 10.0f},
        {"looperNum", 2.996f, 3.0f},
        {"externalMotion", 0.5004f, 0.5f},
        {"thresholdVolume", -12.4f, -12.0f},
        {"semitone", 6.6f, 7.0f},
        {"dryVolume", 250.0f, 100.0f},
    };

    for (auto& c : cases)
    {
        setValue (c.id, c.set);
        EXPECT_NEAR (valueOf (c.id), c.expected, 1.0e-4f) << c.id;
        // The raw atomic holds the value in the parameter's own units, not normalised, and has to
        // show the snapped value too, since the processor's Value members point at these atomics.
        EXPECT_NEAR (processor.valueTreeState.getRawParameterValue (c.id)->load(), c.expected, 1.0e-4f) << c.id;
    }
}

TEST_F (ParameterTable, ProcessorHoldsEveryParameterByItsIdMember)
{
    auto& s = processor.valueTreeState;
    // The members have different parameter classes, so their pointers are stored as const void* to
    // fit one array. The IDs are references to the processor's own strings, not copies.
    const std::pair<const juce::String&, const void*> typed[] = {
        {processor.externalRecordId, processor.externalRecordParam},
        {processor.externalPlayId, processor.externalPlayParam},
        {processor.externalClearId, processor.externalClearParam},
        {processor.recordingModeId, processor.recordingModeParam},
        {processor.overdubbingModeId, processor.overdubbingModeParam},
        {processor.clockedBufferLengthId, processor.clockedBufferLengthParam},
        {processor.bufferLengthSyncedId, processor.bufferLengthSyncedParam},
        {processor.motionModeId, processor.motionModeParam},
        {processor.clockedLfoSpeedId, processor.clockedLfoSpeedParam},
        {processor.lfoSyncedSpeedId, processor.lfoSyncedSpeedParam},
        {processor.clockedLooperSizeId, processor.clockedLooperSizeParam},
        {processor.looperSizeSyncedId, processor.looperSizeSyncedParam},
        {processor.randomTypeId, processor.randomTypeParam},
        {processor.semitoneId, processor.semitoneParam},
        {processor.quantizationId, processor.quantizationParam},
        {processor.reversedId, processor.reversedParam},
    };

    // Compares addresses: the member must be the very object registered under that ID, not another
    // with equal contents.
    for (auto& [id, pointer] : typed)
        EXPECT_EQ (pointer, s.getParameter (id)) << id;

    // These parameters are held through the atomics of their values rather than as parameter
    // objects, and so are looked up with getRawParameterValue below.
    const std::pair<const juce::String&, std::atomic<float>*> values[] = {
        {processor.duckingOverdubDepthId, processor.duckingOverdubDepthValue},
        {processor.fixedFeedbackOverdubDepthId, processor.fixedFeedbackOverdubDepthValue},
        {processor.thresholdVolumeId, processor.thresholdVolumeValue},
        {processor.holdTimeId, processor.holdTimeValue},
        {processor.fadeTimeId, processor.fadeTimeValue},
        {processor.layerId, processor.layerValue},
        {processor.bufferLengthSecondsId, processor.bufferLengthSecondsValue},
        {processor.wowSpeedId, processor.wowSpeedValue},
        {processor.lfoUnsyncedSpeedId, processor.lfoUnsyncedSpeedValue},
        {processor.motionStartId, processor.motionStartValue},
        {processor.motionEndId, processor.motionEndValue},
        {processor.externalMotionId, processor.externalMotionValue},
        {processor.looperSizeId, processor.looperSizeValue},
        {processor.crossfadeAmountId, processor.crossfadeAmountValue},
        {processor.randomSkipId, processor.randomSkipValue},
        {processor.randomVolumeId, processor.randomVolumeValue},
        {processor.looperNumId, processor.looperNumValue},
        {processor.spreadId, processor.spreadValue},
        {processor.driftId, processor.driftValue},
        {processor.highpassFrequencyId, processor.highpassFrequencyValue},
        {processor.lowpassFrequencyId, processor.lowpassFrequencyValue},
        {processor.dryVolumeId, processor.dryVolumeValue},
        {processor.wetVolumeId, processor.wetVolumeValue},
    };

    for (auto& [id, value] : values)
    {
        // getRawParameterValue gives null for an unknown ID, so without this check a null member
        // and a wrong ID would compare equal.
        ASSERT_NE (value, nullptr) << id;
        EXPECT_EQ (value, s.getRawParameterValue (id)) << id;
    }

    // Every parameter is reachable through exactly one of the two lists.
    EXPECT_EQ (std::size (typed) + std::size (values), table.size());
}

TEST_F (ParameterTable, ChoicesAreComparedThroughTheMemberOfTheirParameter)
{
    // The quantization default is index 0, "None", a text that also occurs among the choices of
    // overdubbingMode.
    auto current = processor.quantizationParam->getCurrentChoiceName();
    EXPECT_TRUE (current.equalsIgnoreCase (processor.noQuantizationText));
    // The overdub text matches the quantization choice as well. A text therefore does not show
    // which parameter it came from; the member through which it is read has to settle that.
    EXPECT_TRUE (current.equalsIgnoreCase (processor.noOverdubText));

    // This and the next two lines rely on a processor that still has its defaults: index 0 here,
    // and index 1, "Forward", for the movement type.
    EXPECT_EQ (processor.recordingModeParam->getCurrentChoiceName(), processor.autoRecordingText);
    EXPECT_EQ (processor.motionModeParam->getCurrentChoiceName(), processor.forwardText);
    // looperSizeTexts is not indexed like the parameter's choices: the default, "Quarter note (1/4
    // bar)", has index 9 among the choices but is entry 5 here. An index from one list must not be
    // used on the other.
    EXPECT_EQ (processor.looperSizeSyncedParam->getCurrentChoiceName(), processor.looperSizeTexts[5]);
    // Here the whole lists are equal, order included, so an index means the same text in both. The
    // same holds for the buffer lengths below.
    EXPECT_EQ (processor.lfoSyncedSpeedParam->choices, processor.lfoSpeedTexts);
    EXPECT_EQ (processor.bufferLengthSyncedParam->choices, processor.bufferLengthTexts);
}
