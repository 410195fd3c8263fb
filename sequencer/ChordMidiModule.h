#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/NoteProcessing.h"

/** Adds up to five harmony notes to every incoming note-on. Each harmony is an interval in scale
    degrees, quantised to the current scale, so one setting gives a major or a minor chord as the
    scale says. The incoming notes stay; the module only adds. Never steps; pitch offset 0. */
class ChordMidiModule : public MidiModule
{
public:
    static constexpr int numHarmonies = 5;

    struct Harmony
    {
        int interval = 0; // scale degrees
        bool enabled = false;
    };

    /** The harmony notes sent for one held note-on. */
    struct ChordNotes
    {
        int inputNote = 0;
        std::array<int, numHarmonies> notes{};
        int numNotes = 0;
    };

    ChordMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~ChordMidiModule() override = default;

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

    std::array<Harmony, numHarmonies> harmonies;
    NoteProcessing::NoteTable<ChordNotes> chordNotes;
};
