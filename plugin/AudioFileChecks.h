#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** False for a file whose header announces more samples than its data holds: a file cut short, or
    a damaged header, which could otherwise have a file of a few bytes decoded into minutes or
    hours of silence. An uncompressed file is measured by its size; FLAC and Ogg Vorbis streams
    are counted frame by frame without decoding them; an MP3 file is held to the most samples its
    size could carry. The reader's stream is left where it was. */
bool holdsAnnouncedSamples (juce::AudioFormatReader& reader);
