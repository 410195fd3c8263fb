#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

// What a block costs while idle and while recording, and what saving and restoring five stereo
// layers of 60 s at 48 kHz cost next to a plain copy of the same bytes.

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Benchmarks never ask the maker's web service.
const bool offline = setenv ("QUILLMOSS_UPDATE_URL", "", 1) == 0;

void setParameter (QuillMossAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

std::unique_ptr<QuillMossAudioProcessor> makeProcessor()
{
    auto processor = std::make_unique<QuillMossAudioProcessor>();
    setParameter (*processor, "clockedBufferLength", 0.0f);
    setParameter (*processor, "bufferLengthSeconds", 60.0f);
    setParameter (*processor, "recordingMode", 2.0f); // takes start on request only
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

void fillWithTone (juce::AudioBuffer<float>& block, int& phase)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, 0.3f * (float) std::sin (0.031 * (phase + i)));

    phase += block.getNumSamples();
}

/** Five stereo layers of 60 s at 48 kHz, as a host would hand them back. */
juce::MemoryBlock fiveLongLayers()
{
    const int length = (int) (60.0 * sampleRate);
    juce::MemoryBlock block (4000, true);
    const auto appendInt = [&block] (int value)
    { block.append (&value, 4); };

    appendInt (2);
    appendInt (5);
    appendInt (0);

    std::vector<float> channel ((size_t) length);

    for (size_t i = 0; i < channel.size(); ++i)
        channel[i] = 0.25f * (float) std::sin (0.001 * (double) i);

    for (int layer = 0; layer < 5; ++layer)
    {
        appendInt (2);
        appendInt (length);

        for (int c = 0; c < 2; ++c)
            block.append (channel.data(), channel.size() * sizeof (float));
    }

    return block;
}
} // namespace

static void blockWhileIdle (benchmark::State& state)
{
    auto processor = makeProcessor();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    block.clear();

    for (auto _ : state)
    {
        processor->processBlock (block, midi);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (blockWhileIdle);

static void blockWhileRecording (benchmark::State& state)
{
    auto processor = makeProcessor();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int phase = 0;

    for (auto _ : state)
    {
        if (processor->recordingStatus != RecordingStatus::recording)
        {
            // A new take on an empty record buffer, set up outside the measurement.
            state.PauseTiming();
            processor->clearCurrentFile();
            processor->resizingThread->waitUntilIdle (10000);
            processor->recordToggleRequested = true;
            fillWithTone (block, phase);
            processor->processBlock (block, midi);
            state.ResumeTiming();
        }

        fillWithTone (block, phase);
        processor->processBlock (block, midi);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (blockWhileRecording);

static void saveFiveLongLayers (benchmark::State& state)
{
    auto processor = makeProcessor();
    const auto saved = fiveLongLayers();
    processor->setStateInformation (saved.getData(), (int) saved.getSize());

    for (auto _ : state)
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) saved.getSize());
}
BENCHMARK (saveFiveLongLayers)->Unit (benchmark::kMillisecond);

static void restoreFiveLongLayers (benchmark::State& state)
{
    auto processor = makeProcessor();
    const auto saved = fiveLongLayers();

    for (auto _ : state)
    {
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        benchmark::ClobberMemory();
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) saved.getSize());
}
BENCHMARK (restoreFiveLongLayers)->Unit (benchmark::kMillisecond);

/** The floor both are measured against: the same bytes copied once into fresh memory. */
static void plainCopyOfTheSameBytes (benchmark::State& state)
{
    const auto saved = fiveLongLayers();

    for (auto _ : state)
    {
        juce::MemoryBlock block;
        block.setSize (saved.getSize(), false);
        std::memcpy (block.getData(), saved.getData(), saved.getSize());
        benchmark::DoNotOptimize (block.getData());
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) saved.getSize());
}
BENCHMARK (plainCopyOfTheSameBytes)->Unit (benchmark::kMillisecond);
