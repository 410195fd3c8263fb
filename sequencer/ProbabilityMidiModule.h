#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/NoteProcessing.h"

/** Lets each incoming note-on through with the probability of the current step of a sequence of
    up to eight steps; the note's note-off and aftertouch follow the same decision. Its steps
    advance with the clock or with incoming notes; it gives every looper the pitch offset 0. */
class ProbabilityMidiModule : public MidiModule
{
public:
    static constexpr int maximumLength = 8;

    /** What became of one held note-on. */
    struct NoteDecision
    {
        int noteNumber = 0;
        bool passed = false;
    };

    ProbabilityMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~ProbabilityMidiModule() override = default;

    void process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool releaseAtEnd) override;
    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return style == REGULAR || style == MIDI_TRIGGERED; }
    int getSequenceLength() override { return length; }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock&) override {}
    juce::Array<int> getAcceptedModuleTypes() override { return {MODIFY}; }
    juce::Array<Destination> getParameterDestinations (bool full) override;
    void applyParameterChange (int destination, float value, DestinationProduct product) override;
    double getPitchInternal (int) override { return 0.0; }
    void advance (int lane) override;
    void resetSequence() override { position = 0; }
    std::unique_ptr<MidiModule> getInstance() override;

    std::array<double, maximumLength> probabilities;
    int length = 1;   // steps in use; a block's length above 8 is taken as 8
    int position = 0; // running state, never in the block
    NoteProcessing::NoteTable<NoteDecision> noteDecisions;
    juce::Random random{1}; // this module's own, seeded randomly at construction
};
