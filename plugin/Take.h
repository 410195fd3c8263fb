#pragma once

#include "plugin/EngineStatus.h"

#include <atomic>

/** The life of a take, from the request that starts it to the layer it leaves or its abandonment:
    the only keeper of what that life is made of, and the one place that decides what each event
    does to it. A call site reports its event (meet) and carries out the outcome; none looks at
    the phase to choose a move, and none asks the host's record trigger, which only mirrors the
    take a moment behind.

        idle ---------------------------------> first take ----------------> (stored) idle
        idle ---> first take waits ---(served)---^
        idle ---------------------------------> overdub ---fade---> stopping -----> (stored) idle
        idle ---> overdub waits ------(served)---^   overdub, stopping ---stopped early---> stopped early
        stopped early ---wait---> stopped early, next waits ---(stored)---> overdub waits
        stopped early ---(its rest made)---> (stored) idle

    A start waits for the record buffer's storage or for the layers to be turned as a reversal
    asked (first take waits, overdub waits), or for the overdub stopped early before it to be
    stored (stopped early, next waits). An overdub stopped early takes no input: it is the layer it
    will be, whose rest (the source layer where no input was written) is still being made.

    A start that waits is a phase of its own, not yet the take it will be, because until the
    storage is there, or the layers are turned, nothing of the take is written: what is played
    meanwhile is only kept (for a wait as long as the take and heldInputSeconds more), and
    written once it begins; what was kept beyond the take's end begins the take that follows, as
    the blocks that brought it would have begun it. What would end a running take (a stop, a
    Classic pause, a new mode) calls that start off, with what was kept, where it would have
    stored the take. Offline, blocks wait for the worker instead, so there a start waits only on
    what a block itself brings about.

    What each event does, by phase:

                          idle    first    first    overdub  overdub  stopping  stopped  stopped early,
                                  waits    take     waits                       early    next waits
        start asked       start   -        -        -        -        -         wait     -
        stop asked        -       callOff  store    callOff  fade     -         -        callOff
        onset             start   -        -        -        -        -         wait     -
        transport stop    -       callOff  store    callOff  store    -         -        callOff
        clearing          -       callOff  abandon  callOff  abandon  abandon   -        callOff
        cleared           -       callOff  abandon  callOff  abandon  abandon   abandon  abandon
        reversal          -       refuse   refuse   callOff  abandon  abandon   whole    whole+callOff
        recording mode    -       -        clear    callOff  store    -         -        callOff
        mode, unplayed    -       -        -        callOff  store    -         -        callOff
        overdubbing mode  -       -        -        -        -        -         -        -
        layer chosen      apply   defer    defer    defer    defer    defer     defer    defer
        layer written     apply   defer    defer    defer    defer    defer     defer    defer
        preset arrives    -       -        -        -        fade     -         -        -
        preset            -       callOff  store    callOff  fade     -         -        callOff
        restored          -       callOff  abandon  callOff  abandon  abandon   abandon  abandon
        restore refused   -       callOff  abandon  callOff  abandon  abandon   -        callOff
        saved             -       -        -        -        -        -         whole    whole
        released          -       -        -        -        -        -         whole    whole
        prepared again    -       callOff  abandon  callOff  abandon  abandon   whole    whole+callOff
        bad input         -       -        -        -        -        -         -        -

    The events: start asked, the record button or the host's trigger written on, or the transport
    starting in Classic recording while recording follows it; stop asked, the button or the
    trigger written off; onset, Auto recording hearing its threshold crossed; transport stop, in
    Classic recording a pause (the play button or trigger) or the transport stopping while
    recording follows it; clearing, a clear's fade beginning; cleared, the layers going (a clear's
    fade ending, a clear while paused, a file import landing); reversal, from the host, the
    button, a preset or the link's preset; recording mode, a new one while playback plays or
    starts, and mode, unplayed, one while playback is cleared, which plays no first take yet;
    layer chosen, the player's or a state's write of the layer parameter; layer written, the
    engine's own, which names a place among the layers as they were when it asked for it: put off
    while a take runs or waits, it chooses nothing then, and the parameter is brought to name the
    layer the take's end leaves selected; preset arrives,
    a preset about to give the parameters its values, which an overdub meets
    first, so that it ends as a stop ends it whatever the values do; preset, once its values are in, its recording mode and
    reversal having met the take first (its record and play triggers go off); restored, a state
    whose layers replace the engine's; restore refused, one whose layer part is refused; bad
    input, samples that are no audio, which enter the take as silence. Play, a pause in Auto
    recording or File import and the hold time running out meet no take.

    The outcomes: start, a take begins, or waits for what it needs; wait, the next take waits for
    the overdub stopped early to be stored; fade, the overdub's next chunk fades its input out and
    ends it, kept; store, the take ends now and is kept (an overdub short of the layer's end stops
    early); clear, playback is cleared, and the take with all that is recorded; abandon, the take
    ends and nothing of it is kept, a start waiting with it; callOff, the start waiting goes, an
    overdub stopped early stays (its rest made by the blocks, as after a stop); whole, the overdub
    stopped early is stored whole now, off the audio thread, and a start waiting for it stays;
    refuse, the take keeps its orientation and the reversal is asked again when it ends; apply,
    defer, the layer chosen is taken now, or once the take is over, as the layer parameter then
    reads. A take that began after waiting writes what was played while it waited over the blocks
    that follow; a fade or a store first writes what it has still to write of it.

    The moves run on the audio thread inside a block, or on another thread holding the engine
    lock; the listener hears of every change the host's trigger and the editor should show.
    Requests (the record button, the host's trigger) come from any thread: a block serves them. */
class Take
{
public:
    enum class Phase
    {
        idle,
        firstTakeWaits,
        firstTake,
        overdubWaits,
        overdub,
        stopping,
        stoppedEarly,
        stoppedEarlyNextWaits,
        count
    };

    enum class Event
    {
        startAsked,
        stopAsked,
        onset,
        transportStop,
        clearing,
        cleared,
        reversal,
        recordingMode,
        recordingModeUnplayed,
        overdubbingMode,
        layerChosen,
        layerWritten,
        presetArrives,
        preset,
        restored,
        restoreRefused,
        saved,
        released,
        prepared,
        badInput,
        count
    };

    enum class Outcome
    {
        none,
        start,
        wait,
        fade,
        store,
        clear,
        abandon,
        callOff,
        whole,
        wholeAndCallOff,
        refuse,
        apply,
        defer,
        stopOnceBegun
    };

    /** The table above. */
    static Outcome outcomeOf (Event event, Phase phase) noexcept
    {
        using O = Outcome;
        constexpr auto _ = O::none;
        constexpr auto offAndWhole = O::wholeAndCallOff;
        constexpr auto stopBegun = O::stopOnceBegun;

        // clang-format off
        static constexpr Outcome table[(int) Event::count][(int) Phase::count] = {
            //  idle       first      first       overdub    overdub     stopping    stopped     stopped early,
            //             waits      take        waits                              early       next waits
            {   O::start,  _,         _,          _,         _,          _,          O::wait,    _           }, // start asked
            {   _,         stopBegun, O::store,   stopBegun, O::fade,    _,          _,          O::callOff  }, // stop asked
            {   O::start,  _,         _,          _,         _,          _,          O::wait,    _           }, // onset
            {   _,         stopBegun, O::store,   stopBegun, O::store,   _,          _,          O::callOff  }, // transport stop
            {   _,         O::callOff,O::abandon, O::callOff,O::abandon, O::abandon, _,          O::callOff  }, // clearing
            {   _,         O::callOff,O::abandon, O::callOff,O::abandon, O::abandon, O::abandon, O::abandon  }, // cleared
            {   _,         O::refuse, O::refuse,  O::callOff,O::abandon, O::abandon, O::whole,   offAndWhole }, // reversal
            {   _,         _,         O::clear,   O::callOff,O::store,   _,          _,          O::callOff  }, // recording mode
            {   _,         _,         _,          O::callOff,O::store,   _,          _,          O::callOff  }, // mode, unplayed
            {   _,         _,         _,          _,         _,          _,          _,          _           }, // overdubbing mode
            {   O::apply,  O::defer,  O::defer,   O::defer,  O::defer,   O::defer,   O::defer,   O::defer    }, // layer chosen
            {   O::apply,  O::defer,  O::defer,   O::defer,  O::defer,   O::defer,   O::defer,   O::defer    }, // layer written
            {   _,         _,         _,          _,         O::fade,    _,          _,          _           }, // preset arrives
            {   _,         O::callOff,O::store,   O::callOff,O::fade,    _,          _,          O::callOff  }, // preset
            {   _,         O::callOff,O::abandon, O::callOff,O::abandon, O::abandon, O::abandon, O::abandon  }, // restored
            {   _,         O::callOff,O::abandon, O::callOff,O::abandon, O::abandon, _,          O::callOff  }, // restore refused
            {   _,         _,         _,          _,         _,          _,          O::whole,   O::whole    }, // saved
            {   _,         _,         _,          _,         _,          _,          O::whole,   O::whole    }, // released
            {   _,         O::callOff,O::abandon, O::callOff,O::abandon, O::abandon, O::whole,   offAndWhole }, // prepared again
            {   _,         _,         _,          _,         _,          _,          _,          _           }, // bad input
        };
        // clang-format on

        if (event == Event::count || phase == Phase::count)
            return O::none;

        return table[(int) event][(int) phase];
    }

    struct Listener
    {
        virtual ~Listener() = default;

        /** The take shows otherwise than before: the host's record trigger and the editor are to
            follow it. Called with the engine lock held, on the audio thread among others. */
        virtual void takeShowsOtherwise() = 0;
    };

    explicit Take (Listener& l) : listener (l) {}

    //==============================================================================
    /** Decides what the event does to the take in the phase it is in, makes the take's own part
        of it (a waiting start called off or held, a fade asked, the take abandoned, a layer choice
        kept for later) and returns the outcome, whose engine part the caller carries out: start
        or store the take, clear, store an overdub stopped early whole, apply the layer chosen.
        With the engine lock held. */
    Outcome meet (Event event) noexcept
    {
        const auto outcome = outcomeOf (event, phase());

        // Asked again before the take it stopped could begin: the start is the one asked now.
        if (event == Event::startAsked && startPending() && phase() != Phase::stoppedEarlyNextWaits)
            owedStop = -1;

        switch (outcome)
        {
            case Outcome::wait: holdStart (false); break;
            case Outcome::fade: askToStop(); break;
            case Outcome::abandon: abandon(); break;
            case Outcome::callOff:
            case Outcome::wholeAndCallOff: callOffWaitingStart(); break;
            case Outcome::defer: layerChoiceOwed = true; break;
            case Outcome::stopOnceBegun:
            {
                // The first stop is the one the take meets; the engine notes where it came.
                auto none = -1;
                owedStop.compare_exchange_strong (none, (int) event);
                break;
            }
            case Outcome::apply:
                layerChoiceOwed = false;
                layerChoiceDue = false;
                break;
            case Outcome::refuse: orientationOwed = true; break;
            case Outcome::none:
            case Outcome::start:
            case Outcome::store:
            case Outcome::clear:
            case Outcome::whole: break;
        }

        // The layers a choice was made among are gone: the restored state names its own; a preset
        // leaves the layer parameter at the newest, over a choice made before it.
        if (event == Event::restored || event == Event::preset)
        {
            layerChoiceOwed = false;
            layerChoiceDue = false;
        }

        return outcome;
    }

    //==============================================================================
    // What any thread may read: for display, and for the take's own writing.
    Phase phase() const noexcept { return currentPhase.load(); }

    RecordingStatus status() const noexcept
    {
        switch (phase())
        {
            case Phase::firstTake: return RecordingStatus::recording;
            case Phase::overdub:
            case Phase::stopping:
            case Phase::stoppedEarly:
            case Phase::stoppedEarlyNextWaits: return RecordingStatus::overdubbing;
            case Phase::idle:
            case Phase::firstTakeWaits:
            case Phase::overdubWaits:
            case Phase::count: break;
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

    /** An overdub stopped early: its rest is being made, and a start may wait for it. */
    bool restPending() const noexcept
    {
        const auto p = phase();
        return p == Phase::stoppedEarly || p == Phase::stoppedEarlyNextWaits;
    }

    /** A start waits, for whatever it waits for. */
    bool startPending() const noexcept
    {
        const auto p = phase();
        return p == Phase::firstTakeWaits || p == Phase::overdubWaits || p == Phase::stoppedEarlyNextWaits;
    }

    /** What the record button and the host's trigger show: a take running, or one to come that
        was not stopped before it could begin. */
    bool shownTaking() const noexcept { return running() || (startPending() && owedStop.load() < 0); }

    /** A stop (or the transport stopping) that met the waiting start: the take is to meet it as it
        begins, once what was played up to it is written. Event::count where none; true once. */
    Event takeOwedStop() noexcept
    {
        const auto event = owedStop.exchange (-1);
        return event < 0 ? Event::count : (Event) event;
    }

    /** Whether the waiting start was stopped before it could begin. */
    bool stopOwed() const noexcept { return owedStop.load() >= 0; }

    /** The record buffer is the take's, written or being made whole: nothing may size it anew. */
    bool holdsRecordBuffer() const noexcept { return running() || restPending(); }

    /** Nothing runs, waits or is being stored: a take may begin. */
    bool canBegin() const noexcept { return phase() == Phase::idle; }

    bool pausedDuringIt() const noexcept { return paused.load(); }

    /** A layer was chosen while the take ran or a start waited: the take's end leaves the layer
        parameter as the player set it. */
    bool layerChoiceWaits() const noexcept { return layerChoiceOwed.load(); }

    /** The take is over and a layer was chosen meanwhile: true once, for the engine to apply it. */
    bool takeOwedLayerChoice() noexcept
    {
        if (phase() != Phase::idle && !layerChoiceDue)
            return false;

        layerChoiceDue = false;
        return layerChoiceOwed.exchange (false);
    }

    /** The take is over, stored or not, and a reversal was refused while it ran or waited: true
        once, for the engine to ask for the orientation the parameter names now. */
    bool takeOwedOrientation() noexcept { return phase() == Phase::idle && orientationOwed.exchange (false); }

    //==============================================================================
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

    // What the take's writing keeps: the audio thread's, or the engine lock's.
    Due due() const noexcept { return pendingEnd; }
    int chunkFill() const noexcept { return fill; }
    int restMade() const noexcept { return rest; }

    void tookIntoChunk (int samples) noexcept { fill += samples; }
    void chunkWritten() noexcept { fill = 0; }

    //==============================================================================
    // The moves.

    /** idle -> firstTake. Clears the chunk, the due end and the pause. */
    void beginFirstTake() noexcept { begin (Phase::firstTake); }

    /** idle -> overdub. Clears the same, and the rest; a pause met while its start waited is
        the take's own, as it would have been had the take begun when asked. */
    void beginOverdub (bool pausedWhileWaiting = false) noexcept
    {
        begin (Phase::overdub);

        if (pausedWhileWaiting && phase() == Phase::overdub)
            paused = true;
    }

    /** overdub -> stopping: the next chunk written fades the input out and ends the overdub. */
    void askToStop() noexcept
    {
        if (phase() == Phase::overdub)
            move (Phase::stopping);
    }

    /** overdub or stopping -> stoppedEarly: no more input; the rest is made from the head on.
        Clears the due end and the rest made so far. */
    void stopEarly() noexcept
    {
        if (phase() != Phase::overdub && phase() != Phase::stopping)
            return;

        pendingEnd = Due::nothing;
        rest = 0;
        move (Phase::stoppedEarly);
    }

    /** stoppedEarly: samples of the rest made. */
    void addRest (int samples) noexcept { rest += samples; }

    /** Asks the block's end to store the take; a reached end is never forgotten for a plain one.
        An overdub whose stop was asked that reaches the layer's end is only stored: the player
        asked for no further pass, however close to the loop point the stop came. */
    /** What ends the take as its end comes ends the passes too: none follows it. */
    void endWithoutAnotherPass() noexcept
    {
        if (pendingEnd == Due::storeAtEnd)
            pendingEnd = Due::store;
    }

    void markDue (Due end) noexcept
    {
        if (end == Due::storeAtEnd && phase() == Phase::stopping)
            end = Due::store;

        if (phase() != Phase::idle && (int) end > (int) pendingEnd)
            pendingEnd = end;
    }

    /** The take stored as a layer (or, for an overdub that wrote nothing, left as none): idle, or,
        where the next take waited for this one, that take's waiting start. */
    void endStored() noexcept
    {
        const auto p = phase();

        if (p == Phase::idle || p == Phase::firstTakeWaits || p == Phase::overdubWaits)
            return;

        ++counts.ended;
        clearWriting();

        // The take a choice was made during is over, though the next waited for it: the next
        // begins from the layer chosen, as it would once this one had left nothing waiting.
        if (p == Phase::stoppedEarlyNextWaits && layerChoiceOwed.load())
            layerChoiceDue = true;

        move (p == Phase::stoppedEarlyNextWaits ? Phase::overdubWaits : Phase::idle);
    }

    /** any -> idle, nothing stored: a clear, a reversal, a restore or a new preparation took the
        take's ground away. A start waiting goes with it. */
    void abandon() noexcept
    {
        const auto p = phase();

        if (p == Phase::idle)
            return;

        if (p != Phase::firstTakeWaits && p != Phase::overdubWaits)
            ++counts.abandoned;

        if (startPending())
            ++counts.startsCalledOff;

        clearWriting();
        owedStop = -1;
        move (Phase::idle);
    }

    /** A start that must wait: for the record buffer's storage or for a turn (from idle), or for
        the overdub stopped early to be stored. The block starts it once nothing holds it back.
        The trigger shows it asked for meanwhile, as a take that goes straight into the next one
        keeps it on throughout. */
    void holdStart (bool firstTake) noexcept
    {
        const auto p = phase();

        if (p != Phase::idle && p != Phase::stoppedEarly)
            return;

        ++counts.startsHeld;

        // A pause met by a start called off before is not this one's.
        if (p == Phase::idle)
            paused = false;

        move (p == Phase::stoppedEarly ? Phase::stoppedEarlyNextWaits : firstTake ? Phase::firstTakeWaits : Phase::overdubWaits);
    }

    /** Takes a waiting start in to serve it, back to idle; true when one waited that nothing but
        the engine's own readiness holds back (not one waiting for an overdub to be stored). */
    bool takeWaitingStart() noexcept
    {
        const auto p = phase();

        if (p != Phase::firstTakeWaits && p != Phase::overdubWaits)
            return false;

        move (Phase::idle);
        return true;
    }

    /** The waiting start goes; an overdub stopped early stays. */
    void callOffWaitingStart() noexcept
    {
        const auto p = phase();

        if (!startPending())
            return;

        ++counts.startsCalledOff;
        owedStop = -1;
        move (p == Phase::stoppedEarlyNextWaits ? Phase::stoppedEarly : Phase::idle);
    }

    /** Playback paused while the take ran: its end leaves playback as it is. */
    void notePaused() noexcept
    {
        if (phase() != Phase::idle)
            paused = true;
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

    /** The editor's record button: a press asks to stop what the button shows (a take running, or
        one to come) and to start otherwise. Served later, a stop whose take has ended meanwhile
        (a clear, a reversal, a new preparation) asks for nothing, rather than for a take no one
        wanted. */
    void requestToggle() noexcept { asked = shownTaking() ? Request::stop : Request::start; }
    bool toggleRequested() const noexcept { return asked.load() != Request::none; }
    Request request() const noexcept { return asked.load(); }

    /** The block takes the request in. */
    Request takeRequest() noexcept { return asked.exchange (Request::none); }

    /** The host's trigger written on or off: the value it holds once written, compared with what
        the engine does (a start waiting counts as a take), so that writing back what was asked
        before a block came withdraws it, and of two writes heard in the other order the last
        decides. What the trigger read before the write plays no part. */
    void askThroughTrigger (bool on) noexcept { asked = on == shownTaking() ? Request::none : on ? Request::start : Request::stop; }

    /** A restored state's record trigger was on: the host reads back what it set until the next
        block, which mirrors the take as the restore left it. The restore's own write of the
        trigger asks nothing; a request made after the restore is the player's. */
    void markRestoredTriggerOn() noexcept { restoredTrigger = true; }
    bool restoredTriggerOn() const noexcept { return restoredTrigger.load(); }

    /** The block takes the restored trigger in. */
    bool takeRestoredTrigger() noexcept { return restoredTrigger.exchange (false); }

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
        clearWriting();
        move (next);
    }

    void clearWriting() noexcept
    {
        fill = 0;
        rest = 0;
        pendingEnd = Due::nothing;
        paused = false;
    }

    void move (Phase next) noexcept
    {
        currentPhase = next;
        listener.takeShowsOtherwise();
    }

    Listener& listener;
    std::atomic<Phase> currentPhase{Phase::idle};  // the moves: audio, or the engine lock
    Due pendingEnd = Due::nothing;                 // the moves, and the writing: audio, or the engine lock
    int fill = 0;                                  // the writing: samples waiting in the chunk
    int rest = 0;                                  // samples of an overdub's rest made so far
    std::atomic<bool> paused{false};               // the moves; updatePlaybackStatus under the engine lock
    std::atomic<bool> layerChoiceOwed{false};      // meet, under the engine lock; the engine takes it
    bool layerChoiceDue = false;                   // the moves: the take it was owed by is over
    std::atomic<bool> orientationOwed{false};      // meet, under the engine lock; the engine takes it
    std::atomic<int> owedStop{-1};                 // meet, under the engine lock; the engine takes it as the take begins
    std::atomic<Request> asked{Request::none};     // any thread; the block takes it
    std::atomic<bool> restoredTrigger{false};      // the state reader; the block takes it

    struct
    {
        std::atomic<int> begun{0}, ended{0}, abandoned{0}, startsHeld{0}, startsCalledOff{0};
    } counts; // the moves and requests that count
};
