#pragma once

#include <juce_core/juce_core.h>

#include <optional>

struct ModulatorProgression;

/** Names, tables and small functions shared by every part of the pitch sequencer. */
namespace VantorCommon
{
// Inline so that each constant exists once in the whole program, however many files include it.
inline const juce::String moduleChildElementName{"MODULE"};
inline const juce::String XML_ID_ATTR{"id"};
inline const juce::String XML_VALUE_ATTR{"value"};
inline const juce::String XML_INDEX_ATTR{"index"};
inline const juce::String psmChildElementName{"PSM"};

// Key names of the sequencer's saved settings, kept for the companion program's vocabulary.
inline const juce::String saveStateVersionNumber{"saveStateVersionNumber"};
inline const juce::String saveStateConnectedToClient{"saveStateConnectedToClient"};
inline const juce::String saveStateConnectedClientId{"saveStateConnectedClientId"};
inline const juce::String saveStateConnectedClientType{"saveStateConnectedClientType"};
inline const juce::String saveStatePlaybackSyncing{"saveStatePlaybackSyncing"};
inline const juce::String saveStateRootNote{"saveStateRootNote"};
inline const juce::String saveStateOctave{"saveStateOctave"};
inline const juce::String saveStateActiveLooperOrOutputCount{"saveStateActiveLooperOrOutputCount"};
inline const juce::String saveStateSequenceLengthBars{"saveStateSequenceLengthBars"};
inline const juce::String saveStateSequencerLengthType{"saveStateSequencerLengthType"};
inline const juce::String saveStateScaleOption{"saveStateScaleOption"};
inline const juce::String saveStateScaleHasBeenSet{"saveStateScaleHasBeenSet"};
inline const juce::String saveStateQuantizedPitch{"saveStateQuantizedPitch"};
inline const juce::String saveStateSlideTimeSeconds{"saveStateSlideTimeSeconds"};
inline const juce::String saveStateLooperReverse{"saveStateLooperReverse"};
inline const juce::String saveStateModuleType{"saveStateModuleType"};
inline const juce::String saveStatePlaybackNoteControlActive{"saveStatePlaybackNoteControlActive"};
inline const juce::String saveStateStartPlaybackNote{"saveStateStartPlaybackNote"};
inline const juce::String saveStateStopPlaybackNote{"saveStateStopPlaybackNote"};
inline const juce::String saveStateLatchingNotePlayback{"saveStateLatchingNotePlayback"};
inline const juce::String saveStateCcControlPlaybackNote{"saveStateCcControlPlaybackNote"};
inline const juce::String saveStatePlaybackNotePauseOnStop{"saveStatePlaybackNotePauseOnStop"};

/** How one note division is formed from the bar length; the form fixes the rounding. */
struct NoteDivision
{
    enum Form
    {
        barTimes,       // bar * value
        tripleBarTimes, // (bar * 3) * value
        barDividedBy    // bar / value
    };

    Form form;
    double value;
};

constexpr int numNoteDivisions = 23;
constexpr int quarterNoteDivision = 9;

/** The synced step lengths, as fractions of a 4/4 bar, by division index. */
constexpr NoteDivision noteDivisions[numNoteDivisions] = {
    {NoteDivision::barTimes, 0.015625},      // 1/64
    {NoteDivision::barTimes, 0.03125},       // 1/32
    {NoteDivision::barDividedBy, 24.0},      // 1/24
    {NoteDivision::barTimes, 0.0625},        // 1/16
    {NoteDivision::tripleBarTimes, 0.03125}, // 3/32
    {NoteDivision::barDividedBy, 12.0},      // 1/12
    {NoteDivision::barTimes, 0.125},         // 1/8
    {NoteDivision::tripleBarTimes, 0.0625},  // 3/16
    {NoteDivision::barDividedBy, 6.0},       // 1/6
    {NoteDivision::barTimes, 0.25},          // 1/4
    {NoteDivision::tripleBarTimes, 0.125},   // 3/8
    {NoteDivision::barDividedBy, 3.0},       // 1/3
    {NoteDivision::barTimes, 0.5},           // 1/2
    {NoteDivision::tripleBarTimes, 0.25},    // 3/4
    {NoteDivision::barTimes, 1.0},           // 1
    {NoteDivision::barTimes, 1.5},           // 1.5
    {NoteDivision::barTimes, 2.0},           // 2
    {NoteDivision::barTimes, 3.0},           // 3
    {NoteDivision::barTimes, 4.0},           // 4
    {NoteDivision::barTimes, 6.0},           // 6
    {NoteDivision::barTimes, 8.0},           // 8
    {NoteDivision::barTimes, 12.0},          // 12
    {NoteDivision::barTimes, 16.0},          // 16
};

/** Length in samples of the note division at the given index; an index outside the table gives one bar. */
double getNoteDivisionSamples (int divisionIndex, double bpm, double sampleRate);

/** Length in samples of one progression step. */
double getRegularDuration (const ModulatorProgression& progression, double bpm, double sampleRate);

/** Values handed to the quantiser are limited to this many semitones either way: a value from
    a damaged block or an absurd setting must not keep the audio thread busy. */
constexpr double maximumPitchMagnitude = 1200.0;

/** Moves a fractional semitone value to the nearest scale entry within its octave. A non-finite
    value counts as 0. The scale is taken by reference so that the audio thread copies nothing. */
int quantizeNote (double note, const juce::Array<int>& scale);

void addOrSetXmlChild (juce::XmlElement* parent, const juce::String& tag, const juce::String& id,
                       const juce::String& value, const std::optional<juce::String>& index = std::nullopt);

int transformSemitoneToScaleDegree (int semitone);
int transformScaleDegreeToSemitone (int degree);

/** Rounds to the nearest integer with ties to the even neighbour, independent of the FPU's mode. */
double roundHalfToEven (double value);

/** The integer value of a text as atoi reads it: leading white space, an optional sign, then
    digits up to the first other character; no digits reads as 0. Saturates instead of overflowing. */
int parseInteger (const juce::String& text);

/** The random generator of the calling thread, seeded randomly on its first use there. Each
    thread has its own, so threads never share a generator's state. */
juce::Random& getThreadRandom();

/** Floor division and its non-negative remainder, for a positive divisor. */
inline juce::int64 floorDivide (juce::int64 value, juce::int64 divisor) noexcept
{
    const auto quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

inline int floorModulo (juce::int64 value, juce::int64 divisor) noexcept
{
    return (int) (value - floorDivide (value, divisor) * divisor);
}

/** A real truncated toward zero and limited to the int range; NaN gives 0. */
inline int truncateToInt (double value) noexcept
{
    if (std::isnan (value))
        return 0;

    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), value);
}

/** A scale-degree interval in semitones: 12 per seven degrees, and half-tone values inside the
    octave that leave the choice of the scale tone to the quantiser. */
inline double degreesToSemitones (juce::int64 degree) noexcept
{
    static constexpr double degreeSemitones[7] = {0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5};
    return 12.0 * (double) floorDivide (degree, 7) + degreeSemitones[floorModulo (degree, 7)];
}

/** Limits a wide integer to the int range. */
inline int saturateToInt (juce::int64 value) noexcept
{
    return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}
} // namespace VantorCommon
