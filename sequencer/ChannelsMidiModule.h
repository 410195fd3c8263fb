#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/NoteProcessing.h"

/** Sends every incoming note on one or more of up to five MIDI channels: a random one, each in
    turn, all at once, or as a rolling history in which the newest note sounds on the first channel
    and each earlier one moves on by a channel. It remembers what it sent for each note, so that
    note-offs and aftertouch reach the same channels. Never steps; pitch offset 0. */
class ChannelsMidiModule : public MidiModule
{
public:
    enum Mode
    {
        randomMode = 1,
        cycleMode = 2,
        allMode = 3,
        shiftMode = 4
    };

    static constexpr int numChannels = 5;

    ChannelsMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~ChannelsMidiModule() override = default;

    void process (juce::MidiBuffer& buffer, int numSamples, juce::uint64 blockStartSample, int startSample, bool releaseAtEnd) override;
    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return style == STATIC; }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock&) override {}
    juce::Array<int> getAcceptedModuleTypes() override { return {MODIFY}; }
    double getPitchInternal (int) override { return 0.0; }
    void advance (int) override {}
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    /** The record of an incoming note-on sent on channels[channelIndex], with its note-on added to
        buffer at offset. */
    ActiveNote generateNewNote (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int offset, int channelIndex, juce::uint64 blockStartSample);

    /** Remembers a note sent on channels[channelIndex] in cycle or random mode. */
    void addDistributedNote (int channelIndex, const ActiveNote& note);

    int mode = cycleMode;
    std::array<int, numChannels> channels{1, 0, 0, 0, 0}; // 0: entry not in use

    std::array<NoteProcessing::NoteTable<ActiveNote>, numChannels> distributedNotes;
    int cyclePosition = 0;
    std::array<NoteProcessing::NoteTable<ActiveNote>, numChannels> allChannelNotes;
    NoteProcessing::NoteTable<ActiveNote, numChannels> shiftNotes;
    bool shiftReleased = false;
    juce::Random random{1}; // this module's own, seeded randomly at construction

private:
    /** The entries of channels in use, in ascending order; their number is returned. */
    int getUsedChannels (std::array<int, numChannels>& used) const;

    void handleNoteOn (const juce::MidiMessageMetadata& metadata, juce::uint64 blockStartSample, int windowStart);
    void handleNoteOff (const NoteProcessing::ChannelEvent& event, int position);
    void handleAftertouch (const juce::MidiMessageMetadata& metadata);
};
