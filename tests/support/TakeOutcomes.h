#pragma once

#include "plugin/PluginProcessor.h"

#include <string>

/** The take and what surrounds it at one moment, read under the engine lock: what the checks of
    an event's outcome compare before and after it. */
struct TakeSnapshot
{
    Take::Phase phase = Take::Phase::idle;
    Take::Counts counts;
    bool asked = false, shownTaking = false, triggerOn = false;
    int layers = 0, selected = 0;
    BufferContent content = BufferContent::empty;
    bool askedReversed = false, reversed = false;
    float layerParameter = 1.0f, reversedParameter = 0.0f;

    static TakeSnapshot of (QuillMossAudioProcessor& p)
    {
        TakeSnapshot s;
        const QuillMossAudioProcessor::EngineLock lock (p);
        s.phase = p.take.phase();
        s.counts = p.take.count();
        s.asked = p.take.toggleRequested();
        s.shownTaking = p.take.shownTaking();
        s.triggerOn = p.externalRecordParam->get();
        s.layers = p.layers.size();
        s.selected = p.selectedLayer;
        s.content = p.bufferContent;
        s.askedReversed = p.layersAskedReversed;
        s.reversed = p.buffersReversed;
        auto& layer = *p.valueTreeState.getParameter (p.layerId);
        s.layerParameter = layer.convertFrom0to1 (layer.getValue());
        s.reversedParameter = p.reversedParam->get() ? 1.0f : 0.0f;
        return s;
    }
};

namespace TakeOutcomes
{
inline const char* nameOf (Take::Phase phase)
{
    static const char* const names[] = {"idle", "first take waits", "first take", "overdub waits", "overdub", "stopping", "stopped early",
                                        "stopped early, next waits"};
    return names[(int) phase];
}

inline const char* nameOf (Take::Event event)
{
    static const char* const names[] = {"start asked", "stop asked", "onset", "transport stop", "clearing", "cleared", "reversal",
                                        "recording mode", "recording mode, unplayed", "overdubbing mode", "layer chosen", "layer written", "preset arrives", "preset", "restored", "restore refused",
                                        "saved", "released", "prepared again", "bad input"};
    return names[(int) event];
}

inline const char* nameOf (Take::Outcome outcome)
{
    static const char* const names[] = {"none", "start", "wait", "fade", "store", "clear", "abandon", "call off", "whole",
                                        "whole and call off", "refuse", "apply", "defer", "stop once begun"};
    return names[(int) outcome];
}

/** The layer the layer parameter names among the layers there are, as the engine takes it. */
inline int layerNamed (float value, int count)
{
    return juce::jlimit (0, juce::jmax (count - 1, 0), (int) std::nearbyint ((double) (count - 1) * (1.0 - (double) value)));
}

/** Where the event's long part (storing an overdub stopped early whole) is its caller's own, done
    before the event returns, rather than the worker's. */
inline bool storesWholeItself (Take::Event event)
{
    return event == Take::Event::saved || event == Take::Event::released || event == Take::Event::prepared;
}

/** How the outcome the table gives for an event in a phase shows, from what was seen before the
    event and right after it (and, for an event a block serves, that block): empty when it shows
    as the table says. With workerMayRun the worker (or a save running beside the event) may have
    stored an overdub stopped early meanwhile; storesWhole says the event's thread stores such an
    overdub itself before it returns (a save, a release, a preparation, the reverse button, which
    turns the layers on its own thread). Blocks may have moved on only as far as a stop's fade
    ending. */
inline std::string differs (Take::Outcome outcome, Take::Event event, const TakeSnapshot& before, const TakeSnapshot& after, bool workerMayRun,
                            bool storesWhole)
{
    using Phase = Take::Phase;
    using Outcome = Take::Outcome;

    const auto d = [&] (int Take::Counts::*count)
    { return after.counts.*count - before.counts.*count; };
    const auto p = before.phase;
    const auto now = std::string (" (") + nameOf (p) + " -> " + nameOf (after.phase) + ", begun " + std::to_string (d (&Take::Counts::begun))
                     + ", ended " + std::to_string (d (&Take::Counts::ended)) + ", abandoned " + std::to_string (d (&Take::Counts::abandoned))
                     + ", called off " + std::to_string (d (&Take::Counts::startsCalledOff)) + ", layers " + std::to_string (before.layers)
                     + " -> " + std::to_string (after.layers) + ")";
    const auto fail = [&now] (const std::string& what)
    { return what + now; };
    const auto abandonedOrCalledOff = d (&Take::Counts::abandoned) + d (&Take::Counts::startsCalledOff);
    const auto stoppedEarly = p == Phase::stoppedEarly || p == Phase::stoppedEarlyNextWaits;

    // An overdub stopped early that the worker stored meanwhile: its waiting start, if any, is
    // the next take's.
    const auto storedByTheWorker = workerMayRun && stoppedEarly && d (&Take::Counts::ended) == 1 && d (&Take::Counts::abandoned) == 0;
    const auto afterTheWorker = storedByTheWorker ? (p == Phase::stoppedEarlyNextWaits ? Phase::overdubWaits : Phase::idle) : p;

    switch (outcome)
    {
        case Outcome::none:
        case Outcome::refuse:
        case Outcome::defer:
            // A stop's fade may end in a block the event needed.
            if (after.phase != afterTheWorker && !(p == Phase::stopping && after.phase == Phase::idle && d (&Take::Counts::ended) == 1))
                return fail ("the take moved on");

            if (abandonedOrCalledOff != 0 || d (&Take::Counts::begun) != 0)
                return fail ("a take or a start was ended or begun");

            // A turn owed from before may be made meanwhile (the reverse button turns the layers on
            // its own thread): only towards the orientation asked before.
            if (outcome == Outcome::refuse
                && (after.askedReversed != before.askedReversed || (after.reversed != before.reversed && after.reversed != before.askedReversed)))
                return fail ("the take's orientation was turned");

            // Taken once the take is over, which the worker may have made it meanwhile.
            if (outcome == Outcome::defer && after.selected != before.selected
                && !(storedByTheWorker && after.phase == Phase::idle && after.selected == layerNamed (after.layerParameter, after.layers)))
                return fail ("the layer chosen was taken while the take runs or waits");

            return {};

        case Outcome::start:
            if (d (&Take::Counts::begun) != 1 || !after.shownTaking)
                return fail ("no take began");

            return {};

        case Outcome::wait:
            if (after.phase != Phase::stoppedEarlyNextWaits)
                return fail ("the next take does not wait for the overdub stopped early");

            return {};

        case Outcome::fade:
            if (after.phase != Phase::stopping)
                return fail ("the overdub does not fade out");

            return {};

        case Outcome::store:
            if (abandonedOrCalledOff != 0)
                return fail ("the take was abandoned, not kept");

            if (p == Phase::firstTake ? (after.phase != Phase::idle || d (&Take::Counts::ended) != 1 || after.layers != before.layers + 1)
                                      : (after.phase != Phase::stoppedEarly && !(after.phase == Phase::idle && d (&Take::Counts::ended) == 1)))
                return fail ("the take was not stored");

            return {};

        case Outcome::clear:
            if (after.phase != Phase::idle || d (&Take::Counts::abandoned) != 1 || after.content != BufferContent::empty || after.layers != 0)
                return fail ("the first take and what is recorded were not cleared");

            return {};

        case Outcome::abandon:
            if (after.phase != Phase::idle || d (&Take::Counts::abandoned) != 1 || d (&Take::Counts::ended) != 0)
                return fail ("the take was not abandoned");

            if (p == Phase::stoppedEarlyNextWaits && d (&Take::Counts::startsCalledOff) != 1)
                return fail ("the waiting start outlived the take it waited for");

            return {};

        case Outcome::callOff:
            if (after.phase != (p == Phase::stoppedEarlyNextWaits ? (storedByTheWorker ? Phase::idle : Phase::stoppedEarly) : Phase::idle)
                || d (&Take::Counts::startsCalledOff) != 1 || d (&Take::Counts::abandoned) != 0 || d (&Take::Counts::begun) != 0)
                return fail ("the waiting start was not called off, or more went with it");

            return {};

        case Outcome::whole:
        case Outcome::wholeAndCallOff:
        {
            const auto calledOff = outcome == Outcome::wholeAndCallOff;

            if (d (&Take::Counts::abandoned) != 0 || d (&Take::Counts::startsCalledOff) != (calledOff ? 1 : 0))
                return fail (calledOff ? "the waiting start was not called off, or the overdub stopped early was abandoned"
                                       : "the overdub stopped early or the start waiting for it went");

            // Stored there and then where the caller may do long work; by the worker for the
            // others, which may not have got to it yet.
            const auto storedNow = (calledOff || p == Phase::stoppedEarly ? Phase::idle : Phase::overdubWaits);
            const auto stored = after.phase == storedNow && d (&Take::Counts::ended) == 1 && after.layers >= before.layers;
            const auto leftToTheWorker = after.phase == (calledOff ? Phase::stoppedEarly : p) && d (&Take::Counts::ended) == 0;

            if (storesWhole ? !stored : !(leftToTheWorker || (workerMayRun && stored)))
                return fail (storesWhole ? "the overdub stopped early was not stored whole" : "the overdub stopped early was not left to be stored whole");

            return {};
        }

        case Outcome::stopOnceBegun:
            // The start still waits, shown stopped; where the worker may have made what it waited
            // for meanwhile, the take began and met the stop.
            if (after.phase == p && abandonedOrCalledOff == 0 && d (&Take::Counts::begun) == 0)
                return after.shownTaking ? fail ("the stopped start still shows as taking") : std::string();

            if (workerMayRun && d (&Take::Counts::begun) == 1 && abandonedOrCalledOff == 0 && (after.phase == Phase::idle || after.phase == Phase::stopping || after.phase == Phase::stoppedEarly))
                return {};

            return fail ("the stop was not kept for the take the waiting start begins");

        case Outcome::apply:
            if (after.selected != layerNamed (after.layerParameter, after.layers))
                return fail ("the layer chosen was not taken");

            return {};
    }

    return {};
}
} // namespace TakeOutcomes
