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
    juce::MidiBuffer midi;
    int phase = 0;
    double worst = 0.0;

    const auto nextBlock = [&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < smallBlock; ++i)
                block.setSample (c, i, 0.3f * (float) std::sin (0.031 * (phase + i)));

        phase += smallBlock;
        processor->processBlock (block, midi);
    };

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
