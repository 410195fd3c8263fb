#pragma once

#include "sequencer/ModulatorManager.h"
#include "sequencer/PitchSequencerManager.h"

/** Everything the sequencer side of the companion link needs, in one member of the processor: the
    pitch sequencer, four modulator slots, the glide time and per-looper reverse modes the link sets,
    the flag that makes the engine recompute the loopers' pitches, and the link lock.

    The link lock keeps the link's changes out of a running audio block: the engine holds it for
    every block in which it uses the sequencer, and every operation below that changes the sequencer
    takes it first. It is recursive, so the engine may call these operations while holding it. */
class VantorManager
{
public:
    static constexpr int numModulators = 4;
    static constexpr int numLoopers = MidiModule::numLanes;

    VantorManager();
    ~VantorManager();

    //==============================================================================
    // Engine, audio thread.

    /** Advances the first module by a stretch of samples: the REGULAR clock, or the link MIDI due
        within the stretch for MIDI_TRIGGERED. True when a lane stepped. */
    bool increment (int numSamples);

    /** The offsets in the next numSamples at which the first module's clock steps; empty with an
        empty chain. The list stays valid while the caller holds linkLock. */
    const std::vector<int>& getUpcomingStepOffsets (int numSamples);

    /** Stops every module, rewinds it and drops the queued link MIDI. Audio and link threads. */
    void stopSequence();

    //==============================================================================
    // Link thread.

    /** Installs or reconfigures the first module (address 0), or loads a modulator slot (1..4).
        Out-of-range requests change nothing. */
    void applyModulatorUpdate (int address, int linkedModuleType, int stateType,
                               const ModulatorProgression& progression, const juce::MemoryBlock& stateData);

    /** Queues received MIDI for the sequencer, each event stamped with its position in the buffer. */
    void queueIncomingMidi (const juce::MidiBuffer& events);
    void queueIncomingMidi (const juce::MidiMessage& message, double timeStamp);

    /** Each value 0..2 replaces that looper's mode; any other value keeps it. */
    void setLooperReverseModes (const std::array<int, numLoopers>& modes);

    /** A new glide time in seconds; negative counts as 0, a non-finite value is ignored. */
    void setSlideTime (double seconds);

    /** 0 plays, 1 pauses, 2 stops the sequence; any other value does nothing. */
    void setPlaybackStatus (int status);

    /** What the link reports when asked for the sequencer's state (the looper count is the
        processor's to add). */
    struct StateReport
    {
        int moduleType = 0;
        juce::MemoryBlock moduleState;
        std::array<int, numModulators> modulatorKinds{};
        std::array<juce::MemoryBlock, numModulators> modulatorStates;
    };

    StateReport getStateReport();

    //==============================================================================
    // Declared first so that it outlives the sequencer, whose notices and listeners take it.
    juce::CriticalSection linkLock;
    PitchSequencerManager pitchSequencerManager{linkLock};
    std::array<ModulatorManager, numModulators> modulators; // link thread only
    std::array<int, numModulators> modulatorLinkedModuleTypes{1, 1, 1, 1};

    std::atomic<double> slideTime{0.0};                            // written by the link, read by the engine
    std::atomic<bool> slideTimeChanged{true};                      // set by the link, cleared by the engine
    std::atomic<bool> sequencerChanged{true};                      // set by the link, cleared by the engine
    std::array<std::atomic<int>, numLoopers> looperReverseModes{}; // written by the link, read at spawns

    /** Called on the link thread when a new first module is built, before it goes into the chain;
        tests hold a build here to see that the audio thread is not held with it. */
    std::function<void()> onModuleBuilt;

private:
    /** What a module update needs of the chain as it stands, taken briefly under the link lock:
        the settings a replacement inherits from the first module, and the chain's generation to
        see later that the chain is still the one the update was built for. */
    struct ChainSnapshot
    {
        juce::uint64 generation = 0;
        const MidiModule* module = nullptr; // none with an empty chain
        int type = 0;
        int moduleId = 0;
        int chainSize = 0;
        bool running = false;
        int positionSamples = 0;
        ModulatorProgression progression;
        MidiModule::MidiModuleType moduleType = MidiModule::GENERATE;
        MidiModule::ModifyMode modifyMode = MidiModule::SCALE_DEGREE_OFFSETS;
        bool keepOriginalNotes = true;
        bool resetOnMidi = false;
        MidiModule::GateLengthType gateLengthType = MidiModule::RELATIVE_LENGTH;
        double gateRelativeLength = 1.0;
        double gateSecondsLength = 1.0;
        int gateSyncedLength = 9;
        double velocity = 0.8;
        bool addingKeepOriginalNote = true;
        bool addingTransposed = true;
        bool addingGated = false;
        double addingProbability = 1.0;
    };

    ChainSnapshot takeChainSnapshot();
    void updateModuleChain (int stateType, const ModulatorProgression& progression, const juce::MemoryBlock& stateData);

    // Link thread, without the link lock.
    std::unique_ptr<MidiModule> buildFirstModule (int stateType, int moduleId, const ChainSnapshot& snapshot);
    std::unique_ptr<MidiModule> buildReplacement (int stateType, const ChainSnapshot& old);

    /** Puts a built module first in the chain, under the link lock; returns the one it replaced. */
    std::unique_ptr<MidiModule> swapInFirstModule (std::unique_ptr<MidiModule> built, int stateType, int moduleId,
                                                   const juce::String& stateText, const ChainSnapshot& snapshot);

    JUCE_DECLARE_NON_COPYABLE (VantorManager)
};
