#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/NoteProcessing.h"

/** Moves incoming notes later in time: a swing that delays the notes of every second swing unit,
    a random humanising delay, or a per-step delay from a sequence of up to 16 steps. A delayed
    note keeps its length. Steps only in its step-delay mode; pitch offset 0. */
class TimingMidiModule : public MidiModule
{
public:
    enum Mode
    {
        swingMode = 1,
        humanizeMode = 2,
        stepDelayMode = 3
    };

    static constexpr int numSteps = 16;

    /** One event of a call, in the order the call walks them. */
    struct TimingChangeEvent
    {
        enum Kind
        {
            inputMessage = 0,
            progressionTick = 1,
            delayedNoteOn = 2,
            delayedNoteOff = 3
        };

        int offset = 0;
        int kind = inputMessage;
        juce::MidiMessage message; // the input message, for kind 0
        int slot = -1;             // the delayedNotes slot, for kinds 2 and 3
    };

    /** A note whose note-on, or note-off, waits for its delay. */
    struct DelayedNote
    {
        ActiveNote note;
        juce::uint64 start = 0; // absolute sample of the incoming note-on
        int delay = 0;          // samples
        bool noteOffReceived = false;
        std::optional<int> noteOffDelay; // samples from start to the delayed note-off
        bool noteOnSent = false;
    };

    TimingMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~TimingMidiModule() override = default;

    void process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool releaseAtEnd) override;
    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override;
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock&) override {}
    juce::Array<int> getAcceptedModuleTypes() override { return {MODIFY}; }
    juce::Array<Destination> getParameterDestinations (bool full) override;
    void applyParameterChange (int destination, float value, DestinationProduct product) override;
    double getPitchInternal (int) override { return 0.0; }
    void advance (int lane) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    /** Stores a delayed note in the first empty slot; -1 when every slot is taken. */
    int addHeldNote (const ActiveNote& note, juce::uint64 start, int delay);

    /** Ends the sounding delayed copies of the message's note shortly before offset (never before
        windowStart); true when one had to end at offset itself, so that the new note-on moves on. */
    bool killHeldNoteIfNecessary (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int offset, int windowStart = 0);

    /** Samples of one swing unit at the current tempo. */
    double getSwingUnit() const;

    int mode = swingMode;
    int swingDivision = 2; // 1 an eighth, 2 a sixteenth, 3 a thirty-second of a bar
    int swingPhase = 0;
    double swingPosition = 0.0;
    double swingAmount = 0.0;
    int humanizeMs = 25;
    std::array<int, numSteps> stepDelaysMs{};
    int length = 8;
    int step = 0;
    std::vector<TimingChangeEvent> pendingEvents;
    NoteProcessing::NoteTable<DelayedNote> delayedNotes;
    juce::Random random{1}; // this module's own, seeded randomly at construction

private:
    void advanceClocks (int samples);
    int toSamples (juce::int64 milliseconds) const;
    void insertPending (const TimingChangeEvent& event, size_t after);
    void handleInput (const juce::MidiMessage& message, int offset, juce::uint64 blockStartSample, int startSample, int endSample, size_t index);
};
