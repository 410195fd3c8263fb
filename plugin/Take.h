#pragma once

#include "plugin/EngineStatus.h"

#include <atomic>

/** The life of a take, from the request that starts it to the layer it leaves or its abandonment,
    and the only keeper of what that life is made of. Everything that starts, stops, ends, stores
    or abandons a take goes through the moves below; each says what it sets and what it clears,
    and nothing else writes them. Ending a take is one move for every way of ending it, so no way
    can leave part of a take behind for the next one to trip over.

        idle ---beginFirstTake---> firstTake ---------------------------------> (stored) idle
        idle ---beginOverdub-----> overdub ---askToStop---> stopping
                                   overdub, stopping ---stopEarly---> restPending ---> (stored) idle
        any ---abandon---> idle (nothing stored)

    A first take and an overdub take input; so does an overdub whose stop was asked, until the
    chunk that fades its input out is written. An overdub stopped early takes none: it is the
    layer it will be, whose rest (the source layer where no input was written) is still being
    made, and the host's trigger and the editor show it stopped.

    The moves run on the audio thread inside a block, or on another thread holding the engine
    lock; the listener hears of every change the host's trigger and the editor should show.
    Requests (the record toggle, the host's trigger, a start waiting to be served) come from any
    thread: a block serves them. */
class Take
{
public:
    enum class Phase
    {
        idle,
        firstTake,
        overdub,
        stopping,
        restPending
    };

    /** What the block's end does with the take. */
    enum class Due
    {
        nothing,
        /** Store it: a first take filled its buffer, an overdub wrote the chunk that ends it, or
            an overdub stopped early has its rest made. */
        store,
        /** An overdub's head reached the end of the layer: store it, and in Classic recording go
            straight into the next overdub. */
        storeAtEnd
    };

    struct Listener
    {
        virtual ~Listener() = default;

        /** The take shows otherwise than before: the host's record trigger and the editor are to
            follow it. Called with the engine lock held, on the audio thread among others. */
        virtual void takeShowsOtherwise() = 0;
    };

    explicit Take (Listener& l) : listener (l) {}

    //==============================================================================
    // What any thread may read.
    Phase phase() const noexcept { return currentPhase.load(); }

    RecordingStatus status() const noexcept
    {
        switch (phase())
        {
            case Phase::firstTake: return RecordingStatus::recording;
            case Phase::overdub:
            case Phase::stopping:
            case Phase::restPending: return RecordingStatus::overdubbing;
            case Phase::idle: break;
        }

        return RecordingStatus::notRecording;
    }

    /** A take runs and takes input. */
    bool running() const noexcept
    {
        const auto p = phase();
        return p == Phase::firstTake || p == Phase::overdub || p == Phase::stopping;
    }

    bool stopping() const noexcept { return phase() == Phase::stopping; }
    bool restPending() const noexcept { return phase() == Phase::restPending; }
    bool startPending() const noexcept { return startWaiting.load(); }
    bool pausedDuringIt() const noexcept { return paused.load(); }

    //==============================================================================
    // What the take's writing keeps: the audio thread's, or the engine lock's.
    Due due() const noexcept { return pendingEnd; }
    int chunkFill() const noexcept { return fill; }
    int restMade() const noexcept { return rest; }

    void tookIntoChunk (int samples) noexcept { fill += samples; }
    void chunkWritten() noexcept { fill = 0; }

    //==============================================================================
    // The moves.

    /** idle -> firstTake. Clears the chunk, the due end, the pause and a waiting start. */
    void beginFirstTake() noexcept { begin (Phase::firstTake); }

    /** idle -> overdub. Clears the same, and the rest. */
    void beginOverdub() noexcept { begin (Phase::overdub); }

    /** overdub -> stopping: the next chunk written fades the input out and ends the overdub. */
    void askToStop() noexcept
    {
        if (phase() == Phase::overdub)
            currentPhase = Phase::stopping;
    }

    /** overdub or stopping -> restPending: no more input; the rest is made from the head on.
        Clears the due end and the rest made so far. */
    void stopEarly() noexcept
    {
        if (phase() != Phase::overdub && phase() != Phase::stopping)
            return;

        currentPhase = Phase::restPending;
        pendingEnd = Due::nothing;
        rest = 0;
        listener.takeShowsOtherwise();
    }

    /** restPending: samples of the rest made. */
    void addRest (int samples) noexcept { rest += samples; }

    /** Asks the block's end to store the take; a reached end is never forgotten for a plain one.
        An overdub whose stop was asked that reaches the layer's end is only stored: the player
        asked for no further pass, however close to the loop point the stop came. */
    void markDue (Due end) noexcept
    {
        if (end == Due::storeAtEnd && phase() == Phase::stopping)
            end = Due::store;

        if (phase() != Phase::idle && (int) end > (int) pendingEnd)
            pendingEnd = end;
    }

    /** any -> idle, the take stored as a layer (or, for an overdub that wrote nothing, left as
        none). Clears everything but a waiting start, which asks for the next take. */
    void endStored() noexcept
    {
        if (phase() != Phase::idle)
            ++counts.ended;

        end();
    }

    /** any -> idle, nothing stored: a clear, a reversal, a restore or a new preparation took the
        take's ground away. Clears the same. */
    void abandon() noexcept
    {
        if (phase() != Phase::idle)
            ++counts.abandoned;

        end();
    }

    //==============================================================================
    // Requests, from any thread; a block serves them.

    /** What a request asks, as the player meant it when it was made. */
    enum class Request
    {
        none,
        start,
        stop
    };

    /** The editor's record button or the link: a press asks to stop while a take runs or a start
        waits to begin, and to start otherwise, as the button showed when it was pressed. Served
        later, a stop whose take has ended meanwhile (a clear, a reversal, a new preparation) asks
        for nothing, rather than for a take no one wanted. */
    void requestToggle() noexcept { asked = running() || startPending() ? Request::stop : Request::start; }
    bool toggleRequested() const noexcept { return asked.load() != Request::none; }
    Request request() const noexcept { return asked.load(); }

    /** The block takes the request in. */
    Request takeRequest() noexcept { return asked.exchange (Request::none); }

    /** The host's trigger written on or off: compared with what the engine does (a start waiting
        counts as a take), so that writing back what was asked before a block came withdraws it. */
    void askThroughTrigger (bool on) noexcept
    {
        const bool taking = running() || startPending();
        asked = on == taking ? Request::none : on ? Request::start : Request::stop;
    }

    /** A start that must wait (for the record buffer, for the overdub before to be stored, or
        for the layers to be turned as a reversal asked): the block starts it once nothing holds
        it back. The trigger shows it asked for meanwhile, as a take that goes straight into the
        next one keeps it on throughout. */
    void holdStart() noexcept
    {
        ++counts.startsHeld;

        if (!startWaiting.exchange (true))
            listener.takeShowsOtherwise();
    }

    /** Takes a waiting start in to serve it; true when one waited. */
    bool takeWaitingStart() noexcept { return startWaiting.exchange (false); }

    /** Calls a waiting start off: the last request asked otherwise, or an event that ends a take
        met it before it could begin, as it would have met the take. The trigger follows. */
    void callOffWaitingStart() noexcept
    {
        if (!takeWaitingStart())
            return;

        ++counts.startsCalledOff;
        listener.takeShowsOtherwise();
    }

    /** Playback paused while the take ran: its end leaves playback as it is. */
    void notePaused() noexcept
    {
        if (phase() != Phase::idle)
            paused = true;
    }

    /** A restored state's record trigger was on: the host reads back what it set until the next
        block, which ends the take the state recorded. */
    void markRestoredTriggerOn() noexcept { restoredTrigger = true; }
    bool restoredTriggerOn() const noexcept { return restoredTrigger.load(); }

    /** The block takes the restored trigger in: a request raised with it is no request. */
    bool takeRestoredTrigger() noexcept
    {
        if (!restoredTrigger.exchange (false))
            return false;

        asked = Request::none;
        return true;
    }

    //==============================================================================
    /** How many takes began, ended (stored, or nothing to store) and were abandoned, how often a
        start was held back (a waiting one again by each block that finds it still held) and how
        many waiting starts were called off, since the take was made: what a reader that looks now
        and then cannot tell from the phase alone, such as a take that began and ended between two
        looks. */
    struct Counts
    {
        int begun = 0, ended = 0, abandoned = 0, startsHeld = 0, startsCalledOff = 0;
    };

    Counts count() const noexcept
    {
        return {counts.begun.load(), counts.ended.load(), counts.abandoned.load(), counts.startsHeld.load(), counts.startsCalledOff.load()};
    }

private:
    void begin (Phase next) noexcept
    {
        if (phase() != Phase::idle)
            return;

        ++counts.begun;

        fill = 0;
        rest = 0;
        pendingEnd = Due::nothing;
        paused = false;
        startWaiting = false;
        currentPhase = next;
        listener.takeShowsOtherwise();
    }

    void end() noexcept
    {
        fill = 0;
        rest = 0;
        pendingEnd = Due::nothing;
        paused = false;
        currentPhase = Phase::idle;
        listener.takeShowsOtherwise();
    }

    Listener& listener;
    std::atomic<Phase> currentPhase{Phase::idle}; // the moves
    Due pendingEnd = Due::nothing;                // the moves, and the writing: audio, or the engine lock
    int fill = 0;                                 // the writing: samples waiting in the chunk
    int rest = 0;                                 // samples of an overdub's rest made so far
    std::atomic<bool> paused{false};              // the moves; updatePlaybackStatus under the engine lock
    std::atomic<bool> startWaiting{false};        // any thread asks; the moves and the block clear it
    std::atomic<Request> asked{Request::none};    // any thread; the block takes it
    std::atomic<bool> restoredTrigger{false};     // the state reader; the block takes it

    struct
    {
        std::atomic<int> begun{0}, ended{0}, abandoned{0}, startsHeld{0}, startsCalledOff{0};
    } counts; // the moves and requests that count
};
