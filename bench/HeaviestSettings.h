#pragma once

#include "plugin/PluginProcessor.h"

/** Playback at its heaviest: seven loopers a fifth up, blur 100 (reverb and chorus), both filters
    in use, a short transport fade. */
inline void applyHeaviestSettings (QuillMossAudioProcessor& processor)
{
    const auto set = [&processor] (const char* id, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    set ("looperNum", 7.0f);
    set ("semitone", 7.0f);
    set ("crossfadeAmount", 100.0f);
    set ("highpassFrequency", 200.0f);
    set ("lowpassFrequency", 5000.0f);
    set ("fadeTime", 0.01f);
}
