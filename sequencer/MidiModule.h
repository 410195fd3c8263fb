#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include "sequencer/ModulatorProgression.h"
#include "sequencer/PlaybackInfo.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class MidiModule;

/** One note a module has sent, with the incoming note that caused it. */
struct ActiveNote
{
    ActiveNote() = default;
    explicit ActiveNote (const juce::MidiMessage& message);

    int inputNote = 0;
    juce::uint64 inputStartSample = 0;
    int inputChannel = 0;
    juce::uint8 inputVelocity = 0;
    int outputNote = 0;
    juce::uint64 outputStartSample = 0;
    int outputChannel = 0;
    juce::uint8 outputVelocity = 0;
    double relativeGate = 1.0;
    int noteId = 0;
};

/** One voice of an ADDING module: a private copy of the module started by an incoming note. */
struct AddingVoice
{
    bool active = false;
    int triggerNote = 0;
    int triggerChannel = 0;
    juce::uint8 triggerVelocity = 0;
    std::unique_ptr<MidiModule> module;
};

/** Abstract base of every pitch-sequencer module.

    A module has seven lanes; lane k gives the pitch offset of the looper with index k + 1. The base
    owns what all modules share: the common settings, the progression clock and the pitch calculation,
    the module state document, and the fields of the MIDI note path.

    Threads: the clock, the pitch queries and the MIDI triggers run on the audio thread; settings and
    module replacement arrive on the link thread. Both sides hold VantorManager::linkLock while they
    touch a module, so the fields below need no lock of their own unless noted. */
class MidiModule : private juce::Timer
{
public:
    enum MidiModuleType
    {
        GENERATE = 1,
        MODIFY = 2,
        ADDING = 3
    };

    enum ModifyMode
    {
        SEMITONE_OFFSETS = 0,
        SCALE_DEGREE_OFFSETS = 1
    };

    enum PlayState
    {
        PLAYING = 0,
        STOPPED = 1,
        PAUSE_REQUESTED = 2,
        STOP_REQUESTED = 3
    };

    enum GateLengthType
    {
        RELATIVE_LENGTH = 1,
        SECONDS_LENGTH = 2,
        SYNCED_LENGTH = 3,
        UNTIL_NOTE_OFF = 4,
        UNTIL_NEXT_TRIGGER = 5
    };

    /** Which product's modulation asks for a parameter change; 1 asks for the narrow pitch ranges. */
    enum DestinationProduct
    {
        anyProduct = 0,
        narrowRangeProduct = 1
    };

    /** One entry of a window's event list on the note path. */
    struct ChangeEvent
    {
        int sampleOffset = 0;
        bool isProgressionTick = false;
        juce::MidiMessage message;
    };

    static constexpr int numLanes = 7;

    /** One flag per lane: true when that lane took a trigger. */
    using LaneFlags = std::array<bool, numLanes>;
    using StateCallback = std::function<void (juce::String stateText, juce::String description)>;
    using Destination = std::pair<int, juce::String>;

    MidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged, ModulatorProgressionStyle defaultStyle);
    ~MidiModule() override;

    //==============================================================================
    // Virtual operations, in the order every module class knows them by.

    /** Declares the deferred change held in pendingDescription, then stops the timer. */
    void timerCallback() override;

    virtual void setModuleType (MidiModuleType type, bool markReset, bool quiet);
    virtual void setModifyMode (ModifyMode mode, bool markReset, bool quiet);

    /** The MIDI note path: rewrites the events of buffer from startSample up to, not including,
        startSample + numSamples, in the audio block that begins at the absolute sample
        blockStartSample. The pitch sequencer drives the loopers through getPitch and never runs
        it; ADDING modules run it on their voices. Allocates nothing in steady use. */
    virtual void process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool releaseAtEnd);

    /** Steps the lanes that a note-on triggers under MIDI_TRIGGERED. Allocates nothing. */
    virtual LaneFlags applyMidiMessage (const juce::MidiMessage& message);

    virtual double getRelativeGateLength() { return 1.0; }
    virtual double getRelativeVelocity() { return 1.0; }
    virtual bool isProgressionStylePermitted (ModulatorProgressionStyle style) = 0;
    virtual int getSequenceLength() { return 0; }
    virtual void setStageEnabled (int /*stage*/, bool /*enabled*/) {}
    virtual bool getCurrentStageEnabled() { return true; }
    virtual juce::MemoryBlock serializeData() = 0;
    virtual void deserializeAndUpdateSettings (const juce::MemoryBlock& block) = 0;
    virtual void deserializeAndUpdateState (const juce::MemoryBlock& block) = 0;
    virtual juce::Array<int> getAcceptedModuleTypes() = 0;
    virtual juce::Array<Destination> getParameterDestinations (bool /*full*/) { return {}; }
    virtual void applyParameterChange (int /*destination*/, float /*value*/, DestinationProduct /*product*/) {}
    virtual bool hasFixedModifyMode() { return false; }
    virtual int getFirstPitch() { return 0; }
    virtual double getPitchInternal (int lane) = 0;
    virtual void advance (int lane) = 0;
    virtual void resetSequence() = 0;
    virtual std::unique_ptr<MidiModule> getInstance() = 0;
    virtual double getStageDuration();

    /** Gives an ADDING voice made by getInstance this module's settings. The modules that run
        voices copy their fields, so that a voice starts on the audio thread without a block. */
    virtual void copySettingsTo (MidiModule& voice) { voice.deserializeAndUpdateSettings (serializeData()); }

    //==============================================================================
    // Module state document.

    /** Rebuilds the sixteen entries of the cached document from the current fields. */
    void updateXmlState();

    /** Rebuilds the document and hands its text and the description to the change callback. */
    void declareStateChanged (const juce::String& description);

    /** The cached document as text, without rebuilding it. */
    juce::String getState() const;

    /** Applies a module state document; text that does not parse changes nothing. */
    void loadState (const juce::String& text);

    //==============================================================================
    // Progression clock and pitch.

    /** Advances the REGULAR clock by numSamples; true when the module is on a step. */
    bool increment (int numSamples, bool fromManager);

    /** The sorted offsets within the next numSamples samples at which a step starts. The list
        belongs to the module and the next call refills it; it never grows past its reserved size. */
    const std::vector<int>& getUpcomingRegularProgressionEvents (int numSamples);

    /** The quantised note of a lane. */
    int getPitch (int lane);

    /** Lane 0's value as an interval above note, quantised. */
    int transposePitch (int note);

    void pause();
    void stop();

    /** The clock restart: lanes back to their start, clock fields to their start values. */
    void restartClock();

    /** The step length the clock runs on: getStageDuration(), with steps shorter than a
        millisecond lengthened to one so that a block never holds more than a bounded number of
        steps. Zero, negative or non-finite lengths stay as they are and stop the clock. */
    double getClockStepLength();

    //==============================================================================
    // The note path's building blocks; every one runs with the module's lock held.

    /** Fills changeEvents with the incoming events of the window and, while the REGULAR clock runs,
        a progression tick at each step start the events do not already occupy; sorted by offset.
        Everything lies inside the window: an event at its end belongs to the next window, and a
        step that starts within its last sample is acted on at the next window's start. */
    void getMixedChangeEvents (juce::MidiBuffer& buffer, int numSamples, int startSample);

    /** How much of the window, from its start, holds no more incoming events than the change list
        takes along with the steps; all of it when everything fits. */
    int getWindowPartThatFits (const juce::MidiBuffer& buffer, int numSamples, int startSample) const;

    /** Ends the generated notes whose gate runs out before the window's end. */
    void endGeneratedNotes (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample);

    /** Generates the note of the current step. */
    void createNoteOn (juce::MidiBuffer& buffer, int offset, juce::uint64 blockStartSample);

    /** Records a note as sounding and writes its note-on; with alsoInput the incoming note too. */
    void createNoteOnInternal (juce::MidiBuffer& buffer, ActiveNote note, int offset, bool alsoInput);

    /** Writes a note-off; the lists stay as they are. */
    void createNoteOff (juce::MidiBuffer& buffer, int offset, int channel, int note);

    /** Ends sounding note number index and returns it. */
    ActiveNote createNoteOff (juce::MidiBuffer& buffer, int offset, int index);

    /** Queues the passed-through incoming notes for release. */
    void killAllowedNotes();

    /** The MIDI channel of generated notes: the output channel setting rounded, 0 for none. */
    int getOutputChannel() const;

    /** Where a note is ended when all sounding notes end at once inside a window: one sample after
        its start when it began in this block, else 16 samples before the window's end; always
        inside the window. */
    static int getReleaseOffset (const ActiveNote& note, juce::uint64 blockStartSample, int startSample, int numSamples);

    /** The gate length of a generated note before its own factor, in samples; none (infinite) for
        the gate types that wait for a note-off or a trigger. */
    double getGateBaseLength();

    //==============================================================================
    int openNoteCount = 0;
    std::vector<int> upcomingProgressionEvents;
    PlaybackInfo& playbackInfo;
    ModulatorProgression progression;
    PlayState playState = STOPPED;
    MidiModuleType moduleType = GENERATE;
    bool keepOriginalNotes = true;
    bool resetOnMidi = false;
    GateLengthType gateLengthType = RELATIVE_LENGTH;
    double gateRelativeLength = 1.0;
    double gateSecondsLength = 1.0;
    int gateSyncedLength = 9;
    double velocity = 0.8;
    ModifyMode modifyMode = SCALE_DEGREE_OFFSETS;
    bool addingKeepOriginalNote = true;
    bool addingTransposed = true;
    bool addingPolyphonic = true;
    bool addingGated = false;
    double addingProbability = 1.0;
    juce::MidiBuffer workBuffer;
    juce::MidiBuffer windowBuffer; // where the note path assembles the caller's buffer anew
    bool firstTriggerPending = true;
    double samplePosition = 0.0;
    bool onStep = true;
    std::vector<ActiveNote> soundingNotes;
    std::vector<ActiveNote> notesToRelease;
    std::vector<juce::MidiMessage> heldInputNotes;
    bool transposeActive = false;
    int transposeRoot = 0;
    bool channelOverrideActive = false;
    int channelOverride = 0;
    bool velocityOverrideActive = false;
    int velocityOverride = 100;
    int maxSteps = -1;
    juce::uint64 stepCount = 0;
    juce::OwnedArray<AddingVoice> voices;
    int currentVoiceIndex = 0; // the ADDING voice whose position the module reports: the one the latest note started
    std::vector<ChangeEvent> changeEvents;
    bool settingsChanged = false; // set by parameter changes and state loads; read by the companion's modulation

    /** Guards the play state, the clock and the note path against changes from outside. Recursive. */
    juce::CriticalSection lock;

    juce::XmlElement stateXml;
    StateCallback onStateChanged;
    juce::String pendingDescription;

    //==============================================================================
    // Keys of the module state document, in the order the writer appends them.
    static inline const juce::String moduleParamTag{"MODULE_PARAM"};
    static inline const juce::String keyModuleType{"saveStateModuleType"};
    static inline const juce::String keyKeepOriginalNotes{"saveStateGenerateModeKeepOriginalNotes"};
    static inline const juce::String keyResetOnMidi{"saveStateGenerateModeResetOnMidi"};
    static inline const juce::String keyGateLengthType{"saveStateGenerateModeGateLengthType"};
    static inline const juce::String keyGateRelativeLength{"saveStateGenerateModeGateLengthRelativeLength"};
    static inline const juce::String keyGateSecondsLength{"saveStateGenerateModeGateLengthSecondsLength"};
    static inline const juce::String keyGateSyncedLength{"saveStateGenerateModeGateLengthSyncedLength"};
    static inline const juce::String keyVelocity{"saveStateGenerateModeVelocity"};
    static inline const juce::String keyModifyMode{"saveStateModifyModeTransposeType"};
    static inline const juce::String keyAddingKeepOriginalNote{"saveStateAddingModeKeepOriginalNote"};
    static inline const juce::String keyAddingTransposed{"saveStateAddingModeTranposed"};
    static inline const juce::String keyAddingPolyphonic{"saveStateAddingModePolyphonic"};
    static inline const juce::String keyAddingGated{"saveStateAddingModeGated"};
    static inline const juce::String keyAddingProbability{"saveStateAddingModeProbability"};
    static inline const juce::String keyProgression{"saveStateProgression"};
    static inline const juce::String keySerializedModuleData{"saveStateSerializedModuleData"};

    /** Capacity of the step offsets list: the most steps a block can hold at the shortest step. */
    static constexpr size_t maximumStepOffsets = 1024;

    /** Room the note path reserves ahead, so that it does not allocate while it runs: sounding
        and held notes (the oldest give way when a list is full), the events of one window, and
        the bytes of the work buffer. */
    static constexpr size_t noteListCapacity = 128;
    static constexpr size_t changeEventCapacity = 512;
    static constexpr int workBufferBytes = 4096;

    /** Voices an ADDING module keeps ready; the note path never makes more. */
    static constexpr int numAddingVoices = 10;

protected:
    /** Style check shared by the modules that step in every style but STATIC, and only REGULAR
        while they are ADDING. */
    bool isSteppingStylePermitted (ModulatorProgressionStyle style) const;

    /** The parameter destinations several pitch sources share: 0 "Note length", 1 "Velocity",
        2 "Sequence speed" and, when listBranching is set, 3 "Branching probability". */
    void addSharedDestinations (juce::Array<Destination>& destinations, bool full, bool listBranching) const;

    /** Applies one of the shared destinations; false when the index is not one of them. */
    bool applySharedParameterChange (int destination, float value, bool handleBranching);

    /** round(x) of parameter changes: formed in single precision, half added, truncated. */
    static int roundParameter (float product) noexcept { return (int) (product + 0.5f); }

    /** A semitone pitch from a normalised value: -12..12 for the narrow product, else -24..24. */
    static int pitchFromParameter (float value, DestinationProduct product) noexcept;

    /** Makes the ADDING voices ready, up to numAddingVoices. */
    void prepareVoices();

    /** Under UNTIL_NEXT_TRIGGER, ends the first sounding note shortly before a trigger at position;
        returns where the trigger's own note goes, one sample on when the two would coincide. */
    int endNoteBeforeTrigger (int position, juce::uint64 blockStartSample, int startSample, int numSamples);

    /** Ends every sounding note at offset. */
    void endSoundingNotes (juce::MidiBuffer& buffer, int offset);

    /** Adds a progression tick at each step start within numSamples from fromPosition to the sorted
        change list, leaving out the one at fromPosition itself when afterTheFirst is set. */
    void addProgressionTicks (int fromPosition, int numSamples, bool afterTheFirst);

    /** resetOnMidi: the incoming note-on at change event eventIndex restarts the sequence. The
        sounding notes end there; the caller plays the restarted step. */
    void restartAtTrigger (size_t eventIndex, int windowEnd);

    /** Runs processPart (numSamples, startSample, releaseAtEnd) over the window in parts that each
        fit the change list, as if the host had split the block: a window of more events than the
        list has room for never makes it grow on the audio thread. */
    template<typename PartFunction>
    void forEachWindowPart (const juce::MidiBuffer& buffer, int numSamples, int startSample, bool releaseAtEnd, PartFunction&& processPart)
    {
        for (;;)
        {
            const auto part = getWindowPartThatFits (buffer, numSamples, startSample);

            if (part >= numSamples)
            {
                processPart (numSamples, startSample, releaseAtEnd);
                return;
            }

            processPart (part, startSample, false);
            startSample += part;
            numSamples -= part;
        }
    }

    /** Ends every sounding note at its release offset. */
    void releaseSoundingNotes (juce::MidiBuffer& buffer, juce::uint64 blockStartSample, int startSample, int numSamples);

    /** Serves a pause or stop request: ends the sounding notes at offset, restarts the clock for
        a stop, and leaves the module stopped. */
    void servePlayStateRequest (juce::MidiBuffer& buffer, int offset);

    /** The end of every call of the note path: keeps or removes the incoming events of the window,
        adds what workBuffer holds for it, sends the pending releases and, with releaseAtEnd, ends
        the generated notes. */
    void completeWindow (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool releaseAtEnd);

private:
    /** A pause or stop request, for the module and, while ADDING, every voice. */
    void requestPlayState (PlayState requested);

    // The parts of process, by module type.
    void processGenerateOrModify (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample);
    void processAdding (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample);
    void actOnStep (int position, juce::uint64 blockStartSample);
    void handleModifyMessage (const juce::MidiMessage& message, int position, juce::uint64 blockStartSample);
    void handleTriggeredGenerateMessage (const juce::MidiMessage& message, int position, juce::uint64 blockStartSample, int startSample, int numSamples);
    void startVoice (const juce::MidiMessage& message, bool& passInput);
    void runVoices (int upTo, int& previous, juce::uint64 blockStartSample);

    /** Keeps an incoming note-on that stays in the output, dropping the oldest when the list is full. */
    void holdInputNote (const juce::MidiMessage& message);
    void releaseHeldInputNote (int noteNumber, int channel);

    JUCE_DECLARE_NON_COPYABLE (MidiModule)
};
