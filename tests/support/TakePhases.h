#pragma once

#include "plugin/PluginProcessor.h"

/** Puts the processor's take in a phase through the take's own moves, for a look drawn for that
    phase: no block runs, so nothing records into it. */
inline void putTakeIn (QuillMossAudioProcessor& p, Take::Phase phase)
{
    const QuillMossAudioProcessor::EngineLock lock (p);
    p.take.abandon();

    switch (phase)
    {
        case Take::Phase::firstTake: p.take.beginFirstTake(); break;
        case Take::Phase::overdub: p.take.beginOverdub(); break;
        case Take::Phase::stopping:
            p.take.beginOverdub();
            p.take.askToStop();
            break;
        case Take::Phase::stoppedEarly:
            p.take.beginOverdub();
            p.take.stopEarly();
            break;
        case Take::Phase::firstTakeWaits: p.take.holdStart (true); break;
        case Take::Phase::overdubWaits: p.take.holdStart (false); break;
        case Take::Phase::stoppedEarlyNextWaits:
            p.take.beginOverdub();
            p.take.stopEarly();
            p.take.holdStart (false);
            break;
        case Take::Phase::idle:
        case Take::Phase::count: break;
    }
}

/** The same for the recording status the editor shows: a running take of that kind. */
inline void putTakeIn (QuillMossAudioProcessor& p, RecordingStatus status)
{
    putTakeIn (p, status == RecordingStatus::recording     ? Take::Phase::firstTake
                  : status == RecordingStatus::overdubbing ? Take::Phase::overdub
                                                           : Take::Phase::idle);
}
