#pragma once

#include "plugin/PluginProcessor.h"

#include <array>
#include <cstddef>
#include <cstdint>

/** The one processor a fuzz target feeds its inputs to, prepared once the way a host prepares it
    (48 kHz, blocks of 512), in a temporary HOME, with the update check off and the link to the
    companion program closed.

    The thread that calls the fuzz target plays the host's message thread: it restores states,
    applies presets and imports files. Blocks are processed on a thread of their own, the host's
    audio thread, so that the engine sees the two threads a host gives it. */
class FuzzedProcessor
{
public:
    /** The processor of this fuzz process, made and prepared on the first call. */
    static FuzzedProcessor& get();

    /** Back to a fresh instance's parameters and settings, no layers and the worker idle, so that
        each input starts from the same place. */
    void startInput();

    /** Processes a few blocks of a quiet tone on an audio thread, then settles. */
    void processBlocks (int count);

    /** Waits until the worker has run everything queued and serves the messages posted to the
        message thread meanwhile. Aborts when the worker does not come to rest: that is a hang. */
    void settle();

    /** The host's round trip of the state: saved, restored and saved again. The parameters, the
        settings and the layers must come back exactly as they were; aborts if they do not. */
    void checkStateRecall();

    QuillMossAudioProcessor& processor;

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    /** The first byte of an import input picks the file's extension, and with it the format that
        reads it; the rest is the file. */
    static constexpr std::array<const char*, 5> importExtensions{".wav", ".aiff", ".flac", ".ogg", ".mp3"};

    /** The folder files written for an import go into, inside the temporary HOME. */
    juce::File getScratchFolder() const;

    /** A state block of this processor's parameters with layers of the given sizes (channels and
        samples each, newest first) of a tone, saved at layerRate. */
    juce::MemoryBlock makeStateWithLayers (BufferContent content, double layerRate, std::initializer_list<std::pair<int, int>> channelsAndSamples);

    /** The parameters and settings a state recalls, as text to compare and to show. */
    juce::String describeParametersAndSettings();

    /** The layers a state recalls: their sizes and a hash of their samples. */
    juce::String describeLayers();

private:
    explicit FuzzedProcessor (QuillMossAudioProcessor&);

    /** Everything a state must bring back. */
    juce::String describeWhatAStateRecalls() { return describeParametersAndSettings() + describeLayers(); }

    juce::MemoryBlock freshState;
    juce::AudioBuffer<float> block{2, blockSize};
    juce::int64 playedSamples = 0;
};
