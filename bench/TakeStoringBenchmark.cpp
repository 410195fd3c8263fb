#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

// What the audio thread spends on the one block that stores a long take stopped early: 59 s
// recorded into a 60 s buffer at 48 kHz in 128-sample blocks, then a record request. The time
// reported per iteration is that block alone; "worst_ms" is the slowest of them, which is what a
// host's deadline meets.

namespace
{
constexpr double takeRate = 48000.0;
constexpr int smallBlock = 128;

const bool takesOffline = setenv ("QUILLMOSS_UPDATE_URL", "", 1) == 0;

void setTakeParameter (QuillMossAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** One block of a steady tone through the processor, going on from where the last one ended. */
void processToneBlock (QuillMossAudioProcessor& processor, juce::AudioBuffer<float>& block, int& phase)
{
    juce::MidiBuffer midi;

    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, 0.3f * (float) std::sin (0.031 * (phase + i)));

    phase += block.getNumSamples();
    processor.processBlock (block, midi);
}

void storeLongTakeStoppedEarly (benchmark::State& state, bool reversed)
{
    auto processor = std::make_unique<QuillMossAudioProcessor>();
    setTakeParameter (*processor, "clockedBufferLength", 0.0f);
    setTakeParameter (*processor, "bufferLengthSeconds", 60.0f);
    setTakeParameter (*processor, "recordingMode", 2.0f); // takes start on request only
    setTakeParameter (*processor, "reversed", reversed ? 1.0f : 0.0f);
    processor->setRateAndBufferSizeDetails (takeRate, smallBlock);
    processor->prepareToPlay (takeRate, smallBlock);

    juce::AudioBuffer<float> block (2, smallBlock);
    int phase = 0;
    double worst = 0.0;

    const auto nextBlock = [&]
    { processToneBlock (*processor, block, phase); };

    for (auto _ : state)
    {
        // A fresh record buffer and a block to end the wait for the first one, unmeasured.
        processor->clearCurrentFile();
        processor->resizingThread->waitUntilIdle (20000);
        nextBlock();
        processor->resizingThread->waitUntilIdle (20000);
        processor->recordLockoutSamples = 0;
        processor->recordToggleRequested = true;

        for (int b = 0; b < (int) (59.0 * takeRate) / smallBlock; ++b)
            nextBlock();

        processor->resizingThread->waitUntilIdle (20000);

        if (processor->recordingStatus != RecordingStatus::recording)
        {
            state.SkipWithError ("the take did not run");
            break;
        }

        processor->recordToggleRequested = true;
        const auto start = std::chrono::steady_clock::now();
        nextBlock();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

        state.SetIterationTime (elapsed.count());
        worst = juce::jmax (worst, elapsed.count());
    }

    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["block_budget_ms"] = 1000.0 * smallBlock / takeRate;
}
} // namespace

static void blockStoringALongTakeStoppedEarly (benchmark::State& state)
{
    storeLongTakeStoppedEarly (state, false);
}
BENCHMARK (blockStoringALongTakeStoppedEarly)->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);

static void blockStoringALongReversedTakeStoppedEarly (benchmark::State& state)
{
    storeLongTakeStoppedEarly (state, true);
}
BENCHMARK (blockStoringALongReversedTakeStoppedEarly)->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);

// What the audio thread spends on the blocks that store a long overdub stopped early: a Feedback
// overdub of a 60 s layer at 48 kHz in 64-sample blocks, stopped after 1 s. The time reported per
// iteration is the slowest block from the stop request until the overdub is stored; "blocks" is
// how many blocks that took.
static void blockStoringALongOverdubStoppedEarly (benchmark::State& state)
{
    constexpr int tinyBlock = 64;
    auto processor = std::make_unique<QuillMossAudioProcessor>();
    setTakeParameter (*processor, "clockedBufferLength", 0.0f);
    setTakeParameter (*processor, "bufferLengthSeconds", 60.0f);
    setTakeParameter (*processor, "recordingMode", 2.0f); // takes start on request only
    setTakeParameter (*processor, "overdubbingMode", 0.0f); // Feedback
    processor->setRateAndBufferSizeDetails (takeRate, tinyBlock);
    processor->prepareToPlay (takeRate, tinyBlock);

    juce::AudioBuffer<float> block (2, tinyBlock);
    int phase = 0;

    const auto nextBlock = [&]
    { processToneBlock (*processor, block, phase); };

    // The layer: a whole first take, unmeasured.
    nextBlock();
    processor->resizingThread->waitUntilIdle (20000);
    processor->recordToggleRequested = true;

    for (int b = 0; b < (int) (60.5 * takeRate) / tinyBlock; ++b)
        nextBlock();

    processor->resizingThread->waitUntilIdle (20000);
    double worst = 0.0;
    int blocksToStore = 0;

    for (auto _ : state)
    {
        const auto layersBefore = processor->layers.size();
        processor->recordLockoutSamples = 0;
        processor->recordToggleRequested = true;

        for (int b = 0; b < (int) takeRate / tinyBlock; ++b)
        {
            nextBlock();

            if (b == 0)
                processor->resizingThread->waitUntilIdle (20000);
        }

        if (processor->recordingStatus != RecordingStatus::overdubbing)
        {
            state.SkipWithError ("the overdub did not run");
            break;
        }

        processor->recordToggleRequested = true;
        double slowest = 0.0;
        blocksToStore = 0;

        while (processor->layers.size() == layersBefore && processor->recordingStatus != RecordingStatus::notRecording)
        {
            const auto start = std::chrono::steady_clock::now();
            nextBlock();
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            slowest = juce::jmax (slowest, elapsed.count());
            ++blocksToStore;
        }

        state.SetIterationTime (slowest);
        worst = juce::jmax (worst, slowest);
        processor->resizingThread->waitUntilIdle (20000);
    }

    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["blocks"] = blocksToStore;
    state.counters["block_budget_ms"] = 1000.0 * tinyBlock / takeRate;
}
BENCHMARK (blockStoringALongOverdubStoppedEarly)->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);
