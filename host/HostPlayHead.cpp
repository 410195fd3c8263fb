/*
 * Keeps two sample clocks: the count of rendered samples, which decides when transport changes
 * fall due, and the song position, which advances only while playing. For each block the caller
 * asks samplesBeforeNextChange() for a length, calls beginBlock() to apply due changes, and calls
 * endBlock() with the length rendered. getPosition() derives seconds, beats and bars from the song
 * position on demand.
 */
#include "host/HostPlayHead.h"

#include <algorithm>

void HostPlayHead::reset (double rate, Settings newSettings)
{
    sampleRate = rate;
    settings = std::move (newSettings);
    // Changes may be given in any order, but the nextChange cursor needs them ascending. Stability
    // matters for equal positions: the one listed last is applied last and wins.
    std::stable_sort (settings.changes.begin(), settings.changes.end(), [] (const auto& a, const auto& b)
                      { return a.renderedSample < b.renderedSample; });
    renderedSamples = 0;
    songPosition = settings.songPosition;
    playing = settings.playing;
    nextChange = 0;
}

bool HostPlayHead::parseChanges (const juce::String& text, std::vector<TransportChange>& result)
{
    result.clear();

    for (auto item : juce::StringArray::fromTokens (text, ",", {}))
    {
        item = item.trim();
        const auto state = item.upToFirstOccurrenceOf ("@", false, false).trim().toLowerCase();
        const auto position = item.fromFirstOccurrenceOf ("@", false, false).trim();

        // An empty item, as in "play@0,,stop@9", fails here, and so does a sign or a second "@".
        // On failure the result keeps the items parsed so far.
        if (!item.contains ("@") || position.isEmpty() || !position.containsOnly ("0123456789"))
            return false;

        TransportChange change;
        change.renderedSample = position.getLargeIntValue();

        if (state == "playing" || state == "play")
            change.playing = true;
        else if (state == "stopped" || state == "stop")
            change.playing = false;
        else
            return false;

        result.push_back (change);
    }

    return !result.empty();
}

int HostPlayHead::samplesBeforeNextChange (int limit) const
{
    for (auto i = nextChange; i < settings.changes.size(); ++i)
    {
        const auto distance = settings.changes[i].renderedSample - renderedSamples;

        // Changes already due are passed over, since beginBlock() applies them before the coming
        // block.
        if (distance > 0)
            return (int) std::min ((juce::int64) limit, distance);
    }

    return limit;
}

void HostPlayHead::beginBlock()
{
    while (nextChange < settings.changes.size() && settings.changes[nextChange].renderedSample <= renderedSamples)
        playing = settings.changes[nextChange++].playing;
}

void HostPlayHead::endBlock (int numSamples)
{
    renderedSamples += numSamples;

    if (playing)
        songPosition += numSamples;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    const auto seconds = (double) songPosition / sampleRate;
    const auto quarterNotes = seconds * settings.bpm / 60.0;
    // In quarter notes: 6/8 gives 6 * 4 / 8 = 3. At 120 bpm in 4/4, 2.5 s is 5 quarter notes, so
    // bar 1, which starts at 4.
    const auto quarterNotesPerBar = settings.numerator * 4.0 / settings.denominator;
    const auto bars = std::floor (quarterNotes / quarterNotesPerBar);

    PositionInfo info;
    info.setTimeInSamples (songPosition);
    info.setTimeInSeconds (seconds);
    info.setBpm (settings.bpm);
    info.setTimeSignature (TimeSignature{settings.numerator, settings.denominator});
    info.setPpqPosition (quarterNotes);
    info.setPpqPositionOfLastBarStart (bars * quarterNotesPerBar);
    info.setBarCount ((juce::int64) bars);
    info.setIsPlaying (playing);
    info.setIsRecording (false);
    info.setIsLooping (false);
    return info;
}
