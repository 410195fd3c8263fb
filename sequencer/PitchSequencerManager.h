#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "sequencer/MidiModule.h"

#include <optional>

/** Owns the pitch sequencer's module chain and settings.

    The chain and the settings are configured through two value trees (settings "PitchSequencerManager",
    modules "MidiModules"), which the manager listens to; only the chain's first module drives the
    loopers' pitch.

    Locking: every change to the chain, to the scale or to a module comes in under the link lock (the
    lock of VantorManager, handed in at construction), then stateLock, then chainLock, then a module's
    own lock. The tree listeners and the deferred notices take the link lock themselves, so a change
    from any thread is kept out of an audio block that holds it. All locks are recursive. */
class PitchSequencerManager : public juce::ValueTree::Listener,
                              private juce::Timer
{
public:
    enum SequencerType
    {
        PITCH_SHIFTER = 1,
        MIDI_CONTROLLER = 2,
        STEP_SEQUENCER = 3,
        TURING_MACHINE = 4,
        RANDOMIZER = 5,
        SQUARES = 6,
        BROWNIAN = 7,
        PROBABILITY = 8,
        CHORD = 9,
        CHANNELS = 10,
        RHYTHM = 11,
        LIMITER = 12,
        TIMING = 13
    };

    struct ModuleEntry
    {
        int type = 0;
        std::unique_ptr<MidiModule> module;
        int moduleId = 0;
    };

    /** MIDI received over the link and not yet consumed, kept in time-stamp order. Time stamps are
        samples from the start of the next stretch the clock advances by. The queue holds at most
        `capacity` events in storage reserved ahead, so neither a flood from the link nor consuming
        events ever allocates or frees. */
    class IncomingMidi
    {
    public:
        static constexpr size_t capacity = 1024;

        IncomingMidi();

        /** Queues a channel message (up to three bytes; longer messages never step a lane and are
            dropped). Events with equal time stamps keep their arrival order. When the queue is full
            the soonest events are kept: a new event takes the place of the latest one, or is
            dropped when none is later. */
        void add (const juce::MidiMessage& message, double timeStamp);
        void clear() noexcept { events.clear(); }
        int getNumEvents() const noexcept { return (int) events.size(); }
        double getTimeStamp (int index) const { return events[(size_t) index].timeStamp; }
        juce::MidiMessage getMessage (int index) const;

        /** Hands every event due within numSamples to apply, in time order, removes them and ages
            the rest by numSamples. */
        template<typename Apply>
        void takeDue (int numSamples, Apply&& apply)
        {
            size_t due = 0;

            while (due < events.size() && events[due].timeStamp < (double) numSamples)
                apply (getMessage ((int) due++));

            events.erase (events.begin(), events.begin() + (std::ptrdiff_t) due);

            if (numSamples != 0)
                for (auto& event : events)
                    event.timeStamp -= numSamples;
        }

    private:
        struct Event
        {
            double timeStamp = 0.0;
            juce::uint8 data[3]{};
            juce::uint8 size = 0;
        };

        std::vector<Event> events;
    };

    /** A manager that honours its own link lock; for use outside VantorManager. */
    PitchSequencerManager();

    /** A manager that takes linkLock before its own locks whenever something changes. */
    explicit PitchSequencerManager (juce::CriticalSection& linkLock);

    ~PitchSequencerManager() override;

    //==============================================================================
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;

    //==============================================================================
    /** A new module of the class a type names, with a state callback bound to moduleId; none for a
        type outside 1..13. */
    std::unique_ptr<MidiModule> createModuleForType (int type, int moduleId);

    /** The pitch offset in semitones for looper lane + 1; 0 with an empty chain. Audio thread. */
    int getPitch (int lane);

    /** A looper with index lane + 1 spawned: an OUTPUT_TRIGGERED first module that plays steps
        that lane. Audio thread. */
    void advanceSpawnedLane (int lane);

    /** Starts the sequence; a paused module continues from its position. */
    void playSequence (bool = false);

    /** Pauses the sequence: every module keeps its position. */
    void pauseSequence();

    /** Sets the scale to the given pitch classes: values outside 0..11 are dropped, an empty result
        becomes {0}, the list is sorted. Mirrors the result into the settings tree. Duplicates
        stay, but only the first maximumScaleLength pitch classes are kept: every looper's pitch
        is looked up in this list on the audio thread. */
    void setScale (const juce::Array<int>& pitches);
    static constexpr int maximumScaleLength = 128;

    /** 0 ignores the host transport, 1 plays and pauses with it, 2 plays and stops with it; any
        other value changes nothing. Mirrors the value into the settings tree. */
    bool setPlaybackSyncing (int syncType);

    /** The host tempo and sample rate the modules' step lengths follow. Values that are not finite
        and positive are ignored. Audio thread (tempo) and prepare time (rate). */
    void setTempo (double bpm);
    void setSampleRate (double sampleRate);

    /** Announces a module's state 250 ms after the last call for it, on the message thread. The
        notice finds the module by its id when it runs, so a module replaced meanwhile is never
        touched: its successor under the same id is announced instead. */
    void deferStateNotice (int moduleId, const juce::String& description);

    /** The module that drives the loopers, or none. Valid while the caller holds the link lock. */
    MidiModule* getFirstModule() const noexcept;

    ModuleEntry* findEntry (int moduleId) const noexcept;

    /** The link lock this manager honours. */
    juce::CriticalSection& getLinkLock() const noexcept { return linkLock; }

    //==============================================================================
    // Property names of the two trees.
    static inline const juce::Identifier octaveProperty{"Octave"};
    static inline const juce::Identifier rootNoteProperty{"RootNote"};
    static inline const juce::Identifier quantizedPitchesProperty{"QuantizedPitches"};
    static inline const juce::Identifier scaleOptionProperty{"ScaleOption"};
    static inline const juce::Identifier sequenceLengthProperty{"SequenceLength"};
    static inline const juce::Identifier sequenceLengthTypeProperty{"SequenceLengthType"};
    static inline const juce::Identifier slideTimeProperty{"SlideTime"};
    static inline const juce::Identifier looperReverseProperty{"LooperReverse"};
    static inline const juce::Identifier playbackSyncingProperty{"PlaybackSyncing"};
    static inline const juce::Identifier playbackNoteControlActiveProperty{"PlaybackNoteControlActive"};
    static inline const juce::Identifier playbackNoteControlStartNoteProperty{"PlaybackNoteControlStartNote"};
    static inline const juce::Identifier playbackNoteControlStopNoteProperty{"PlaybackNoteControlStopNote"};
    static inline const juce::Identifier playbackNoteControlLatchingProperty{"PlaybackNoteControlLatching"};
    static inline const juce::Identifier playbackNoteControlCcControlProperty{"PlaybackNoteControlCcControl"};
    static inline const juce::Identifier playbackNoteControlPauseOnStopProperty{"PlaybackNoteControlPauseOnStop"};
    static inline const juce::Identifier moduleIdProperty{"ModuleId"};
    static inline const juce::Identifier moduleDataProperty{"ModuleData"};
    static inline const juce::Identifier moduleChildType{"MidiModule"};

    static constexpr int moduleDataTypeIndex = 0;
    static constexpr int moduleDataStateIndex = 1;

    //==============================================================================
    PlaybackInfo playbackInfo;
    juce::UndoManager* undoManager = nullptr; // never assigned: no change to the trees is undoable
    juce::ValueTree stateTree{"PitchSequencerManager"};
    juce::ValueTree modulesTree{"MidiModules"};

    /** How the sequence follows the host transport while linked; written by the link, read per block. */
    std::atomic<int> playbackSyncing{1};

    // Playback note-control settings: stored from the settings tree, read by nothing yet.
    bool playbackNoteControlActive = false;
    std::optional<int> playbackNoteControlStartNote;
    std::optional<int> playbackNoteControlStopNote;
    bool playbackNoteControlLatching = true;
    std::optional<int> playbackNoteControlCcControl;
    bool playbackNoteControlPauseOnStop = false;

    IncomingMidi incomingMidi; // guarded by the link lock

    juce::OwnedArray<ModuleEntry> modules; // changed under stateLock and chainLock, inside the link lock

    /** Counts the chain's changes: an entry added or removed, or a module put in an entry's place.
        Changed with `modules`, under the same locks. */
    juce::uint64 chainGeneration = 0;

    int sequencePositionSamples = 0;
    std::atomic<bool> sequenceRunning{false};
    double slideTimeSeconds = 0.0;
    std::array<int, MidiModule::numLanes> looperReverse{};

    juce::CriticalSection stateLock;
    juce::CriticalSection chainLock;

private:
    struct PendingNotice
    {
        int moduleId = 0;
        juce::String description;
    };

    void timerCallback() override;
    void writeModuleState (int moduleId, const juce::String& stateText);
    void applySettingsProperty (const juce::Identifier& property, const juce::var& value);
    void applyModuleData (juce::ValueTree& child);

    juce::CriticalSection ownLinkLock;
    juce::CriticalSection& linkLock;
    std::vector<PendingNotice> pendingNotices; // guarded by the link lock
    double noticeDueTime = 0.0;                // guarded by the link lock
    static constexpr int noticeDelayMs = 250;

    JUCE_DECLARE_NON_COPYABLE (PitchSequencerManager)
};
