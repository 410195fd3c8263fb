#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/NoteProcessing.h"

/** Keeps incoming notes inside a note range. A note-on inside passes untouched; one outside is
    folded in by octaves, dropped, clamped to the nearer bound or left as it is, and remembered so
    that its note-off ends the note that was sent. Never steps; pitch offset 0. */
class LimiterMidiModule : public MidiModule
{
public:
    enum Mode
    {
        foldMode = 1,
        dropMode = 2,
        clampMode = 3,
        leaveMode = 4
    };

    /** An out-of-range note-on and what was sent for it. */
    struct LimitedNote
    {
        ActiveNote note;
        bool dropped = false;
    };

    LimiterMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~LimiterMidiModule() override = default;

    void process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool releaseAtEnd) override;
    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return style == STATIC; }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock&) override {}
    juce::Array<int> getAcceptedModuleTypes() override { return {ADDING}; }
    juce::Array<Destination> getParameterDestinations (bool full) override;
    void applyParameterChange (int destination, float value, DestinationProduct product) override;
    double getPitchInternal (int) override { return 0.0; }
    void advance (int) override {}
    void resetSequence() override {}
    std::unique_ptr<MidiModule> getInstance() override;

    /** The note sent for an out-of-range note number under the current mode and range. */
    int getTargetNote (int noteNumber) const;

    int mode = foldMode;
    int rangeBottom = 24;
    int rangeTop = 60;
    NoteProcessing::NoteTable<LimitedNote> limitedNotes;
};
