#include "sequencer/VantorCommon.h"
#include "sequencer/ModulatorProgression.h"

namespace VantorCommon
{
double getNoteDivisionSamples (int divisionIndex, double bpm, double sampleRate)
{
    // Always four beats, whatever the host's time signature.
    const auto bar = ((60.0 / bpm) * 4.0) * sampleRate;

    if (divisionIndex < 0 || divisionIndex >= numNoteDivisions)
        return bar;

    const auto& division = noteDivisions[divisionIndex];

    switch (division.form)
    {
        case NoteDivision::barTimes:
            return bar * division.value;
        case NoteDivision::tripleBarTimes:
            return (bar * 3.0) * division.value;
        case NoteDivision::barDividedBy:
            return bar / division.value;
    }

    return bar;
}

double getRegularDuration (const ModulatorProgression& progression, double bpm, double sampleRate)
{
    if (!progression.synced)
        return sampleRate * progression.seconds;

    return getNoteDivisionSamples (progression.divisionIndex, bpm, sampleRate);
}

int quantizeNote (double note, const juce::Array<int>& scale)
{
    if (!std::isfinite (note))
        note = 0.0;

    note = juce::jlimit (-maximumPitchMagnitude, maximumPitchMagnitude, note);

    if (scale.isEmpty())
        return (int) roundHalfToEven (note);

    // Octave split by whole steps of 12; the limit above keeps this to at most a hundred turns.
    auto remainder = note;
    juce::int64 octaves = 0;

    if (remainder < 0.0)
    {
        while (remainder < 0.0)
        {
            remainder += 12.0;
            --octaves;
        }
    }
    else
    {
        while (remainder >= 12.0)
        {
            remainder -= 12.0;
            ++octaves;
        }
    }

    // Equal distances keep the earlier entry; the next octave's entries are not candidates.
    auto candidate = (juce::int64) remainder;
    auto bestDistance = 1000000.0;

    for (auto entry : scale)
    {
        const auto distance = std::abs (remainder - (double) entry);

        if (bestDistance > distance)
            candidate = entry;

        bestDistance = juce::jmin (bestDistance, distance);
    }

    return saturateToInt (candidate + 12 * octaves);
}

void addOrSetXmlChild (juce::XmlElement* parent, const juce::String& tag, const juce::String& id,
                       const juce::String& value, const std::optional<juce::String>& index)
{
    if (parent == nullptr)
        return;

    for (auto* child : parent->getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase (tag))
            continue;

        if (child->getStringAttribute (XML_ID_ATTR) != id)
            continue;

        if (index.has_value() && child->getStringAttribute (XML_INDEX_ATTR) != *index)
            continue;

        child->setAttribute (XML_VALUE_ATTR, value);
        return;
    }

    auto* child = parent->createNewChildElement (tag);
    child->setAttribute (XML_ID_ATTR, id);

    if (index.has_value())
        child->setAttribute (XML_INDEX_ATTR, *index);

    child->setAttribute (XML_VALUE_ATTR, value);
}

int transformSemitoneToScaleDegree (int semitone)
{
    static constexpr int semitoneToScaleDegree[12] = {0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6};
    return saturateToInt (floorDivide (semitone, 12) * 7 + semitoneToScaleDegree[floorModulo (semitone, 12)]);
}

int transformScaleDegreeToSemitone (int degree)
{
    static constexpr int intervals[7] = {0, 2, 4, 5, 7, 9, 11};
    return saturateToInt (floorDivide (degree, 7) * 12 + intervals[floorModulo (degree, 7)]);
}

double roundHalfToEven (double value)
{
    if (!std::isfinite (value))
        return value;

    const auto lower = std::floor (value);
    const auto difference = value - lower;

    if (difference < 0.5)
        return lower;

    if (difference > 0.5)
        return lower + 1.0;

    return std::fmod (lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

int parseInteger (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    auto negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    juce::int64 value = 0;

    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        value = juce::jmin<juce::int64> (value * 10 + (c - '0'), (juce::int64) std::numeric_limits<int>::max() + 1);

    return saturateToInt (negative ? -value : value);
}

juce::Random& getThreadRandom()
{
    // juce::Random's default constructor seeds itself randomly. In the plug-in, loaded with
    // dlopen, a thread_local of the default model lives in a block the C library allocates on a
    // thread's first access: the audio thread's first draw would allocate. With initial-exec the
    // block is part of every thread's static storage, made when the thread is.
    [[gnu::tls_model ("initial-exec")]] thread_local juce::Random random;
    return random;
}
} // namespace VantorCommon
