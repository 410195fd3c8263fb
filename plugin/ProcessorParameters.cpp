/*
 * Defines the plugin's host parameters in one table and connects the processor's members to them.
 * createParameterLayout holds one row per parameter, createParameter turns each row into the JUCE
 * parameter object of its kind, and the resulting layout carries them in table order.
 * lookUpParameters later asks the value tree state for the same ids and stores pointers in
 * processor members, so it can only run once the state holds these parameters. The ids are the
 * sole link between the two halves, and the kind in a row has to suit the type of the member
 * looked up for it.
 */
#include "plugin/MetaParameter.h"
#include "plugin/PluginProcessor.h"

namespace
{
// Selects the parameter class createParameter builds and with it the row fields that count:
// choices are read for a choice alone, the range for floating and integer alone.
enum class Kind
{
    floating,
    choice,
    boolean,
    integer
};

/** One host parameter. For a choice the default is the index, for a bool 0 or 1; the range
    serves floats and the int. */
struct ParameterRow
{
    // Only a reference: the string has to outlive the row. The ParameterID made from it holds its
    // own copy, so the table may go once the layout is built.
    const juce::String& id;
    const char* name;
    Kind kind;
    juce::NormalisableRange<float> range;
    // In the parameter's own units, not normalised to 0..1: -30 in a range from -60 to 0 means
    // -30.
    float defaultValue;
    bool automatable;
    // The position of a text is the value that states and presets store, so inserting or
    // reordering texts changes what saved indices select.
    juce::StringArray choices;
};

// A skew below 1 gives the lower values more of the control's travel. With 1 to 60 and skew 0.5,
// the normalised position 0.5 becomes 0.5 squared, 0.25, and so 1 + 0.25 x 59 = 15.75 rather than
// 30.5. The final false makes the skew work from the start of the range instead of symmetrically
// around its centre.
juce::NormalisableRange<float> range (float start, float end, float interval, float skew = 1.0f)
{
    return {start, end, interval, skew, false};
}

// Index i of the result is text n - 1 - i of the source, so an index of a parameter built from it,
// its default included, counts from the far end of the original list.
juce::StringArray reversed (const juce::StringArray& texts)
{
    juce::StringArray result;

    // The decrement happens in the test: three texts are visited as 2, 1, 0, and an empty list
    // ends at once with an empty result.
    for (int i = texts.size(); --i >= 0;)
        result.add (texts[i]);

    return result;
}

// The caller owns the new parameter until it hands it to the layout.
std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterRow& row)
{
    // The 1 is JUCE's version hint, the same for each row; Audio Unit hosts depend on it for
    // parameter ordering between releases.
    const juce::ParameterID id{row.id, 1};

    switch (row.kind)
    {
        case Kind::floating:
            return std::make_unique<MetaParameter<juce::AudioParameterFloat>> (
                id, row.name, row.range, row.defaultValue,
                juce::AudioParameterFloatAttributes().withAutomatable (row.automatable));

        case Kind::choice:
            // The cast drops any fraction, so the default of a choice row should be a whole index
            // within its choices.
            return std::make_unique<MetaParameter<juce::AudioParameterChoice>> (
                id, row.name, row.choices, (int) row.defaultValue,
                juce::AudioParameterChoiceAttributes().withAutomatable (row.automatable));

        case Kind::boolean:
            return std::make_unique<MetaParameter<juce::AudioParameterBool>> (
                id, row.name, row.defaultValue >= 0.5f,
                juce::AudioParameterBoolAttributes().withAutomatable (row.automatable));

        case Kind::integer:
            // Only the ends of the range are used, here -24 and 24; the interval is ignored
            // because an integer parameter steps by one anyway.
            return std::make_unique<MetaParameter<juce::AudioParameterInt>> (
                id, row.name, (int) row.range.start, (int) row.range.end, (int) row.defaultValue,
                juce::AudioParameterIntAttributes().withAutomatable (row.automatable));
    }

    // Each Kind returns above, so this is reached only by a value outside the enum. Without a
    // default label the compiler can warn when a new Kind has no case.
    jassertfalse;
    return {};
}
} // namespace

// The defaults also serve later: giveParametersTheirState writes them for parameters a preset or
// state leaves out. Stock presets store ids as text with plain values and choice indices, so a
// changed id, range or choice order here alters what they load.
juce::AudioProcessorValueTreeState::ParameterLayout QuillMossAudioProcessor::createParameterLayout()
{
    constexpr auto no = false;
    constexpr auto yes = true;

    // In creation order, which is the host's parameter order.
    const ParameterRow rows[] = {
        // clang-format off
        //  ID                           display name                   kind             range                                 default  automatable  choices
        { thresholdVolumeId,           "Threshold (db)",               Kind::floating, range (-60.0f, 0.0f, 1.0f),             -30.0f,   yes, {} },
        { dryVolumeId,                 "Dry volume",                   Kind::floating, range (0.0f, 100.0f, 1.0f),             100.0f,   yes, {} },
        { wetVolumeId,                 "Wet volume",                   Kind::floating, range (0.0f, 100.0f, 1.0f),             100.0f,   yes, {} },
        { recordingModeId,             "Audio source",                 Kind::choice,   {},                                     0.0f,     no,  { autoRecordingText, classicRecordingText, fileImportText } },
        { bufferLengthSecondsId,       "Buffer size",                  Kind::floating, range (1.0f, 60.0f, 0.01f, 0.5f),       10.0f,    yes, {} },
        { bufferLengthSyncedId,        "Buffer size (synced)",         Kind::choice,   {},                                     7.0f,     yes, bufferLengthTexts },
        { clockedBufferLengthId,       "Tempo-synced buffer size",     Kind::boolean,  {},                                     1.0f,     no,  {} },
        { layerId,                     "Layer",                        Kind::floating, range (0.0f, 1.0f, 0.01f),              1.0f,     yes, {} },
        { holdTimeId,                  "Hold time",                    Kind::floating, range (0.1f, 60.0f, 0.01f),             60.0f,    yes, {} },
        { overdubbingModeId,           "Overdub type",                 Kind::choice,   {},                                     0.0f,     no,  { feedbackText, sustainText, noOverdubText } },
        { duckingOverdubDepthId,       "Sidechain",                    Kind::floating, range (0.0f, 100.0f, 1.0f),             50.0f,    yes, {} },
        { fixedFeedbackOverdubDepthId, "Feedback",                     Kind::floating, range (0.0f, 100.0f, 1.0f),             50.0f,    yes, {} },
        { reversedId,                  "Reverse",                      Kind::boolean,  {},                                     0.0f,     yes, {} },
        { looperSizeId,                "Looper size",                  Kind::floating, looperSizeRange,                        10.0f,    yes, {} },
        { looperSizeSyncedId,          "Looper size (synced)",         Kind::choice,   {},                                     9.0f,     yes, reversed (looperSizeTexts) },
        { clockedLooperSizeId,         "Tempo-synced looper size",     Kind::boolean,  {},                                     0.0f,     no,  {} },
        { driftId,                     "Drift",                        Kind::floating, range (0.0f, 100.0f, 1.0f),             25.0f,    yes, {} },
        { semitoneId,                  "Pitch",                        Kind::integer,  range (-24.0f, 24.0f, 1.0f),            0.0f,     yes, {} },
        { quantizationId,              "Quantization",                 Kind::choice,   {},                                     0.0f,     yes, { noQuantizationText, octavesText, octavesAndFifthsText } },
        { looperNumId,                 "Looper amount",                Kind::floating, range (1.0f, 7.0f, 0.01f),              3.0f,     yes, {} },
        { crossfadeAmountId,           "Blur",                         Kind::floating, range (1.0f, 100.0f, 1.0f),             40.0f,    yes, {} },
        { randomSkipId,                "Random skip",                  Kind::floating, range (0.0f, 100.0f, 1.0f),             0.0f,     yes, {} },
        { randomVolumeId,              "Random volume",                Kind::floating, range (0.0f, 100.0f, 1.0f),             0.0f,     yes, {} },
        { randomTypeId,                "Random mode",                  Kind::choice,   {},                                     0.0f,     no,  { randomSkipText, randomVolumeText } },
        { spreadId,                    "Looper spread",                Kind::floating, range (1.0f, 100.0f, 1.0f),             50.0f,    yes, {} },
        { wowSpeedId,                  "Wander speed",                 Kind::floating, range (0.1f, 100.0f, 0.1f),             50.0f,    yes, {} },
        { lfoUnsyncedSpeedId,          "Movement time",                Kind::floating, range (0.05f, 60.0f, 0.05f),            10.0f,    yes, {} },
        { lfoSyncedSpeedId,            "Movement time (synced)",       Kind::choice,   {},                                     9.0f,     yes, lfoSpeedTexts },
        { clockedLfoSpeedId,           "Tempo-synced movement time",   Kind::boolean,  {},                                     1.0f,     no,  {} },
        { motionModeId,                "Movement type",                Kind::choice,   {},                                     1.0f,     yes, { wanderText, forwardText, backwardText, pingPongText, mouseClickText, externalText } },
        { motionStartId,               "Movement start",               Kind::floating, range (0.0f, 99.0f, 1.0f),              0.0f,     yes, {} },
        { motionEndId,                 "Movement end",                 Kind::floating, range (1.0f, 100.0f, 1.0f),             100.0f,   yes, {} },
        { fadeTimeId,                  "Fade time",                    Kind::floating, range (0.01f, 30.0f, 0.01f),            1.0f,     yes, {} },
        { highpassFrequencyId,         "High-pass freq",               Kind::floating, range (50.0f, 2000.0f, 1.0f, 0.5f),     50.0f,    yes, {} },
        { lowpassFrequencyId,          "Low-pass freq",                Kind::floating, range (500.0f, lowpassCeiling, 1.0f, 0.5f), lowpassCeiling, yes, {} },
        { externalMotionId,            "EXTERNAL MOTION",              Kind::floating, range (0.0f, 1.0f, 0.001f),             0.5f,     yes, {} },
        { externalRecordId,            "RECORD",                       Kind::boolean,  {},                                     0.0f,     yes, {} },
        { externalPlayId,              "PLAY",                         Kind::boolean,  {},                                     0.0f,     yes, {} },
        { externalClearId,             "CLEAR",                        Kind::boolean,  {},                                     0.0f,     yes, {} },
        // clang-format on
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Adding in table order fixes each parameter's index, which restoreLayers uses to find the
    // layer's entry in hostWrites.
    for (auto& row : rows)
        layout.add (createParameter (row));

    return layout;
}

namespace
{
// Gives the atomic the state keeps up to date with the parameter's plain, unnormalised value. The
// state owns it, and an unknown id gives null. For an atomic float member this overload wins over
// the template below, being the non-template match.
void lookUp (juce::AudioProcessorValueTreeState& state, const juce::String& id, std::atomic<float>*& value)
{
    value = state.getRawParameterValue (id);
}

// Deduces the parameter class from the member passed in. The cast gives null both for an unknown
// id and for a parameter of another class, so changing a row's Kind means changing the member's
// type too.
template<typename ParameterType>
void lookUp (juce::AudioProcessorValueTreeState& state, const juce::String& id, ParameterType*& parameter)
{
    parameter = dynamic_cast<ParameterType*> (state.getParameter (id));
}
} // namespace

// Methods such as applyStateXml and restoreLayers use these pointers without a null check, so this
// has to run before any state is restored. Replacing the state later changes the parameters'
// values, not the objects, and the pointers stay valid.
void QuillMossAudioProcessor::lookUpParameters()
{
    auto& s = valueTreeState;

    // The restore reads the three triggers through these pointers after the state's values are in,
    // to learn which of them it brought switched on.
    lookUp (s, externalRecordId, externalRecordParam);
    lookUp (s, externalPlayId, externalPlayParam);
    lookUp (s, externalClearId, externalClearParam);
    lookUp (s, recordingModeId, recordingModeParam);
    lookUp (s, overdubbingModeId, overdubbingModeParam);
    lookUp (s, duckingOverdubDepthId, duckingOverdubDepthValue);
    lookUp (s, fixedFeedbackOverdubDepthId, fixedFeedbackOverdubDepthValue);
    lookUp (s, thresholdVolumeId, thresholdVolumeValue);
    lookUp (s, holdTimeId, holdTimeValue);
    lookUp (s, fadeTimeId, fadeTimeValue);
    lookUp (s, clockedBufferLengthId, clockedBufferLengthParam);
    lookUp (s, bufferLengthSecondsId, bufferLengthSecondsValue);
    lookUp (s, bufferLengthSyncedId, bufferLengthSyncedParam);
    lookUp (s, layerId, layerValue);
    // The same id is looked up for a second member because a raw value cannot tell its parameter's
    // index, which restoreLayers needs to withdraw a pending write of the layer.
    lookUp (s, layerId, layerParam);
    lookUp (s, motionModeId, motionModeParam);
    lookUp (s, wowSpeedId, wowSpeedValue);
    lookUp (s, clockedLfoSpeedId, clockedLfoSpeedParam);
    lookUp (s, lfoUnsyncedSpeedId, lfoUnsyncedSpeedValue);
    lookUp (s, lfoSyncedSpeedId, lfoSyncedSpeedParam);
    lookUp (s, clockedLooperSizeId, clockedLooperSizeParam);
    lookUp (s, motionStartId, motionStartValue);
    lookUp (s, motionEndId, motionEndValue);
    lookUp (s, externalMotionId, externalMotionValue);
    lookUp (s, looperSizeId, looperSizeValue);
    lookUp (s, looperSizeSyncedId, looperSizeSyncedParam);
    lookUp (s, crossfadeAmountId, crossfadeAmountValue);
    lookUp (s, looperNumId, looperNumValue);
    lookUp (s, spreadId, spreadValue);
    lookUp (s, randomTypeId, randomTypeParam);
    lookUp (s, randomSkipId, randomSkipValue);
    lookUp (s, randomVolumeId, randomVolumeValue);
    lookUp (s, driftId, driftValue);
    lookUp (s, semitoneId, semitoneParam);
    // restoreLayers takes the orientation of restored samples from this parameter, not from the
    // layers being replaced.
    lookUp (s, reversedId, reversedParam);
    lookUp (s, highpassFrequencyId, highpassFrequencyValue);
    lookUp (s, lowpassFrequencyId, lowpassFrequencyValue);
    lookUp (s, quantizationId, quantizationParam);
    lookUp (s, dryVolumeId, dryVolumeValue);
    lookUp (s, wetVolumeId, wetVolumeValue);
}
