#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The transport a DAW would show the plug-in: tempo, time signature, a song position
    that moves only while playing, and a playing flag that can change at chosen points
    of the rendered stream.

    Positions of transport changes count rendered samples from the first processed
    block (the host's own clock), not song positions: "stop after 2 s of audio" stays
    meaningful however the song position was set. The renderer cuts its blocks at
    these points, so a change lands on exactly the sample asked for.
*/
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    struct TransportChange
    {
        juce::int64 renderedSample = 0;
        bool playing = true;
    };

    struct Settings
    {
        double bpm = 120.0;
        int numerator = 4;
        int denominator = 4;
        juce::int64 songPosition = 0; // of the first rendered sample
        bool playing = true;          // until the first change
        std::vector<TransportChange> changes;
    };

    /** Starts the transport over; only while nothing is being rendered. */
    void reset (double sampleRate, Settings);

    /** Parses "playing@0,stopped@96000" (also "play"/"stop"); false on a malformed list. */
    static bool parseChanges (const juce::String& text, std::vector<TransportChange>& result);

    /** Samples the renderer may process from now before the transport changes, or
        `limit` when no change comes sooner. */
    int samplesBeforeNextChange (int limit) const;

    /** Called by the rendering thread around every block it hands to the plug-in. */
    void beginBlock();
    void endBlock (int numSamples);

    juce::int64 getRenderedSamples() const { return renderedSamples; }
    juce::int64 getSongPosition() const { return songPosition; }
    bool isPlaying() const { return playing; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    double sampleRate = 48000.0;
    Settings settings;
    juce::int64 renderedSamples = 0;
    juce::int64 songPosition = 0;
    bool playing = true;
    size_t nextChange = 0;
};
