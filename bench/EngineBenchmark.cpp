#include "bench/HeaviestSettings.h"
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

/** A state block without parameters holding stereo layers, as a host would hand it back. */
juce::MemoryBlock stateBlockWithLayers (int count, double seconds, const std::function<float (int, int)>& valueAt)
{
    const int length = (int) (seconds * sampleRate);
    juce::MemoryBlock block (4000, true);
    const auto appendInt = [&block] (int value)
    { block.append (&value, 4); };

    appendInt (2);
    appendInt (count);
    appendInt (0);

    std::vector<float> channel ((size_t) length);

    for (int layer = 0; layer < count; ++layer)
    {
        appendInt (2);
        appendInt (length);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < length; ++i)
                channel[(size_t) i] = valueAt (c, i);

            block.append (channel.data(), channel.size() * sizeof (float));
        }
    }

    return block;
}

/** Five stereo layers of 60 s at 48 kHz. */
juce::MemoryBlock fiveLongLayers()
{
    return stateBlockWithLayers (5, 60.0, [] (int, int i)
                                 { return 0.25f * (float) std::sin (0.001 * (double) i); });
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
        if (processor->take.status() != RecordingStatus::recording)
        {
            // A new take on an empty record buffer, set up outside the measurement.
            state.PauseTiming();
            processor->clearCurrentFile();
            processor->resizingThread->waitUntilIdle (10000);
            processor->take.requestToggle();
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

//==============================================================================
// Playback at its heaviest: seven loopers a fifth up, blur 100 (reverb and chorus), both filters
// in use. Measured three ways: the whole block; the wet and output path alone (dry gain, wet
// chain, low-band fold, sum, output compressor) on the same block; and a floor that adds to that
// path a plain loop doing the loopers' interpolated reads, crossfade gains and sums, with none of
// the engine's bookkeeping.

namespace
{
std::unique_ptr<QuillMossAudioProcessor> makeHeaviestProcessor (bool playing)
{
    auto processor = makeProcessor();
    applyHeaviestSettings (*processor);

    juce::Random random (3);
    const auto block = stateBlockWithLayers (1, 10.0, [&random] (int c, int i)
                                             { return 0.3f * (float) std::sin (0.013 * i + c) + 0.05f * (random.nextFloat() - 0.5f); });

    processor->setStateInformation (block.getData(), (int) block.getSize());

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int phase = 0;

    if (playing)
        processor->playPauseToggleRequested = true;

    // Into the steady state: the fade done, the loopers handing over.
    for (int b = 0; b < 400; ++b)
    {
        fillWithTone (buffer, phase);
        processor->processBlock (buffer, midi);
    }

    processor->resizingThread->waitUntilIdle (10000);
    return processor;
}

/** Steps 15 and 27 to 29 of a block, on a prepared processor's own DSP objects. */
void runWetAndOutputPath (QuillMossAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& wet, juce::AudioBuffer<float>& low)
{
    auto dry = juce::dsp::AudioBlock<float> (buffer);
    p.dryGain.process (juce::dsp::ProcessContextReplacing<float> (dry));

    auto wetBlock = juce::dsp::AudioBlock<float> (wet);
    p.wetChain.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));

    for (int c = 0; c < 2; ++c)
        low.copyFrom (c, 0, wet, c, 0, blockSize);

    auto lowBlock = juce::dsp::AudioBlock<float> (low);
    p.crossoverHighPass.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));
    p.crossoverLowPass.process (juce::dsp::ProcessContextReplacing<float> (lowBlock));

    for (int i = 0; i < blockSize; ++i)
    {
        const auto mono = (low.getSample (0, i) + low.getSample (1, i)) * 0.5f;
        wet.getWritePointer (0)[i] += mono;
        wet.getWritePointer (1)[i] += mono;
    }

    for (int c = 0; c < 2; ++c)
        buffer.addFrom (c, 0, wet, c, 0, blockSize);

    p.outputCompressor.process (juce::dsp::ProcessContextReplacing<float> (dry));
}

/** A read head with nothing around it: linear interpolation at a fixed speed, a gain ramp. */
struct PlainRead
{
    double position = 0.0;
    float gain = 0.5f;

    void addInto (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& wet, double speed, float endGain)
    {
        const auto length = source.getNumSamples() - 2;
        const auto increment = (endGain - gain) / (float) blockSize;

        for (int c = 0; c < 2; ++c)
        {
            const auto* in = source.getReadPointer (c);
            auto* out = wet.getWritePointer (c);
            auto head = position;
            auto g = gain;

            for (int i = 0; i < blockSize; ++i)
            {
                const auto index = (int) head;
                const auto fraction = (float) (head - index);
                out[i] += (in[index] + fraction * (in[index + 1] - in[index])) * g;
                head += speed;
                g += increment;

                if (head >= length)
                    head -= length;
            }
        }

        position += speed * blockSize;

        if (position >= length)
            position -= length;

        gain = endGain;
    }
};

double averageLoopersSounding (QuillMossAudioProcessor& processor)
{
    int sounding = 0;

    for (auto* looper : processor.loopers)
        sounding += looper->muted == 0 ? 1 : 0;

    return sounding;
}
} // namespace

static void heaviestPlaybackBlock (benchmark::State& state)
{
    auto processor = makeHeaviestProcessor (true);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int phase = 0;
    double loopers = 0.0;

    for (auto _ : state)
    {
        fillWithTone (buffer, phase);
        processor->processBlock (buffer, midi);
        loopers += averageLoopersSounding (*processor);
        benchmark::ClobberMemory();
    }

    state.counters["loopers"] = loopers / (double) state.iterations();
}
BENCHMARK (heaviestPlaybackBlock);

static void wetAndOutputPathAlone (benchmark::State& state)
{
    auto processor = makeHeaviestProcessor (false);
    juce::AudioBuffer<float> buffer (2, blockSize), wet (2, blockSize), low (2, blockSize);
    int phase = 0, wetPhase = 1000;

    for (auto _ : state)
    {
        fillWithTone (buffer, phase);
        fillWithTone (wet, wetPhase);
        runWetAndOutputPath (*processor, buffer, wet, low);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (wetAndOutputPathAlone);

static void floorOfPlainReadsAndTheWetPath (benchmark::State& state)
{
    auto processor = makeHeaviestProcessor (false);
    const auto& source = *processor->layers[0]->currentAudio;
    juce::AudioBuffer<float> buffer (2, blockSize), wet (2, blockSize), low (2, blockSize);
    int phase = 0;

    // As many reads as loopers sound in the engine at these settings (measured by the first
    // benchmark), spread over the layer.
    const auto reads = (int) state.range (0);
    std::vector<PlainRead> heads ((size_t) reads);

    for (size_t r = 0; r < heads.size(); ++r)
        heads[r].position = (double) r * source.getNumSamples() / (double) heads.size();

    for (auto _ : state)
    {
        fillWithTone (buffer, phase);
        wet.clear();

        for (auto& head : heads)
            head.addInto (source, wet, 1.498307, head.gain > 0.6f ? 0.4f : 0.8f);

        runWetAndOutputPath (*processor, buffer, wet, low);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (floorOfPlainReadsAndTheWetPath)->Arg (7)->Arg (11)->Arg (14);
