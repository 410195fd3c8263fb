#include "bench/HeaviestSettings.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

#if QUILLMOSS_HAVE_CALLGRIND
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

// What one block costs in the engine's typical cases, next to "the floor": the framework's own
// chorus, reverb, two state-variable filters, gain, a Linkwitz-Riley split summed back and a
// compressor in series at fixed settings, which is what a wet chain costs with nothing around it.
// Every case runs in the same process, in interleaved rounds, so that a machine busy with other
// work slows them all alike and the ratios stay meaningful.
//
//   quillmoss_cost [--block-size n] [blocks per case]       time and page faults per block, the table
//   quillmoss_cost [--block-size n] --callgrind <case> <n>  n blocks of one case, collection on only
//                                           around them (run under valgrind --tool=callgrind --collect-atstart=no)

namespace
{
constexpr double sampleRate = 48000.0;
int blockSize = 512;
constexpr int warmUpBlocks = 400;
constexpr float silence = -1000.0f; // dB: digital silence in

/** The cases in the order of the table: the reference first; then nothing recorded, with digital
    silence in and with -60 dBFS noise in (below the default threshold); one layer playing at
    default settings; seven loopers a fifth up with blur 100 and both filters in use, playing, and
    the same while an overdub records; then a fresh instance's first take, started by the input
    level ("Auto recording", the default), at default and at the heaviest settings (where the
    loopers play the take as it records); and a file imported again and again into fresh memory
    while the engine plays; -12 dBFS noise in where not said. */
constexpr const char* caseNames[] = {"reference",         "idle-silence",     "idle-listening",     "default-playback",  "heaviest-playback",
                                     "heaviest-overdub",  "default-recording", "heaviest-recording", "default-import"};

/** Minor page faults the calling thread has taken so far: each is the system mapping a page at
    its first touch, tens of microseconds that no instruction count shows. */
long minorPageFaults()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

void setParameter (QuillMossAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** One second of stereo noise with the given peak, read round block by block. */
class NoiseSource
{
public:
    explicit NoiseSource (float peak)
        : noise (2, (int) sampleRate)
    {
        juce::Random random (7);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (c, i, peak * (2.0f * random.nextFloat() - 1.0f));
    }

    void fill (juce::AudioBuffer<float>& block)
    {
        if (position + block.getNumSamples() > noise.getNumSamples())
            position = 0;

        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, 0, noise, c, position, block.getNumSamples());

        position += block.getNumSamples();
    }

private:
    juce::AudioBuffer<float> noise;
    int position = 0;
};

/** A state block without parameters holding one stereo layer of ten seconds. */
juce::MemoryBlock stateWithOneLayer()
{
    const int length = (int) (10.0 * sampleRate);
    juce::MemoryBlock block (4000, true);
    const auto appendInt = [&block] (int value)
    { block.append (&value, 4); };

    appendInt (2);
    appendInt (1);
    appendInt (0);
    appendInt (2);
    appendInt (length);

    juce::Random random (3);
    std::vector<float> channel ((size_t) length);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < length; ++i)
            channel[(size_t) i] = 0.3f * (float) std::sin (0.013 * i + c) + 0.05f * (random.nextFloat() - 0.5f);

        block.append (channel.data(), channel.size() * sizeof (float));
    }

    return block;
}

/** The file the import case imports. */
juce::File importedFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("import.wav");
}

/** One case: what happens before each block (not measured) and the block itself. */
struct Case
{
    std::string name;
    std::function<void (juce::AudioBuffer<float>&)> before;
    std::function<void (juce::AudioBuffer<float>&)> block;
    std::vector<double> microseconds;
    long pageFaults = 0, worstBlockPageFaults = 0;
};

/** The framework's effects in series, nothing else. */
struct ReferenceChain
{
    ReferenceChain()
    {
        const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32) blockSize, 2};

        chorus.setRate (0.5f);
        chorus.setDepth (0.1f);
        chorus.setCentreDelay (1.0f);
        chorus.setFeedback (0.05f);
        chorus.setMix (0.25f);

        juce::dsp::Reverb::Parameters parameters;
        parameters.roomSize = 0.9f;
        parameters.damping = 0.1f;
        parameters.wetLevel = 0.5f;
        parameters.dryLevel = 0.5f;
        parameters.width = 0.75f;
        reverb.setParameters (parameters);

        highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        highPass.setCutoffFrequency (200.0f);
        lowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        lowPass.setCutoffFrequency (5000.0f);
        gain.setGainLinear (0.5f);

        splitHigh.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
        splitLow.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
        splitHigh.setCutoffFrequency (200.0f);
        splitLow.setCutoffFrequency (200.0f);

        compressor.setThreshold (-0.3f);
        compressor.setRatio (1000.0f);
        compressor.setAttack (0.1f);
        compressor.setRelease (10.0f);

        chorus.prepare (spec);
        reverb.prepare (spec);
        highPass.prepare (spec);
        lowPass.prepare (spec);
        gain.prepare (spec);
        splitHigh.prepare (spec);
        splitLow.prepare (spec);
        compressor.prepare (spec);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        auto block = juce::dsp::AudioBlock<float> (buffer);
        const juce::dsp::ProcessContextReplacing<float> context (block);

        chorus.process (context);
        reverb.process (context);
        highPass.process (context);
        lowPass.process (context);
        gain.process (context);

        for (int c = 0; c < 2; ++c)
            low.copyFrom (c, 0, buffer, c, 0, blockSize);

        auto lowBlock = juce::dsp::AudioBlock<float> (low);
        splitHigh.process (context);
        splitLow.process (juce::dsp::ProcessContextReplacing<float> (lowBlock));

        for (int c = 0; c < 2; ++c)
            buffer.addFrom (c, 0, low, c, 0, blockSize);

        compressor.process (context);
    }

    juce::dsp::Chorus<float> chorus;
    juce::dsp::Reverb reverb;
    juce::dsp::StateVariableTPTFilter<float> highPass, lowPass;
    juce::dsp::Gain<float> gain;
    juce::dsp::LinkwitzRileyFilter<float> splitHigh, splitLow;
    juce::dsp::Compressor<float> compressor;
    juce::AudioBuffer<float> low{2, blockSize};
};

/** The engine as a host runs it, in one of the benchmark's cases. */
struct Engine
{
    enum class Setting
    {
        defaults,     // nothing recorded, every parameter at its default
        playing,      // one layer playing at default settings; takes start on request only
        heaviest,     // seven loopers a fifth up, blur 100, both filters in use
        heaviestTake, // as heaviest, with an overdub running
        firstTake,    // nothing recorded, every parameter at its default: the level starts a take
        heaviestFirstTake, // as heaviest, nothing recorded: the level starts a take
        importing,    // file import, a file loading now and then
    };

    Engine (Setting s, float inputPeak)
        : setting (s)
    {
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);

        if (setting == Setting::firstTake || setting == Setting::heaviestFirstTake)
        {
            if (setting == Setting::heaviestFirstTake)
                applyHeaviestSettings (*processor);

            // Ready as a host leaves a new instance: prepared, blocks of silence running, the
            // worker done with what preparing asked of it. The take starts with the next sound.
            processor->prepareToPlay (sampleRate, blockSize);
            juce::AudioBuffer<float> buffer (2, blockSize);

            for (int b = 0; b < 50; ++b)
            {
                buffer.clear();
                run (buffer);
            }

            processor->resizingThread->waitUntilIdle (10000);
            juce::Thread::sleep (30);
            return;
        }

        if (setting == Setting::importing)
        {
            // Playing the first import when the measurement starts.
            setParameter (*processor, "recordingMode", 2.0f);
            processor->prepareToPlay (sampleRate, blockSize);
            processor->loadFile (importedFile(), false);
            processor->resizingThread->waitUntilIdle (60000);
            juce::AudioBuffer<float> buffer (2, blockSize);
            NoiseSource noise (inputPeak);

            for (int b = 0; b < warmUpBlocks; ++b)
            {
                noise.fill (buffer);
                run (buffer);
            }

            return;
        }

        if (setting != Setting::defaults)
        {
            setParameter (*processor, "clockedBufferLength", 0.0f);
            setParameter (*processor, "recordingMode", 2.0f);
        }

        if (setting == Setting::heaviest || setting == Setting::heaviestTake)
            applyHeaviestSettings (*processor);

        processor->prepareToPlay (sampleRate, blockSize);

        if (setting != Setting::defaults)
        {
            const auto state = stateWithOneLayer();
            processor->setStateInformation (state.getData(), (int) state.getSize());
            processor->playPauseToggleRequested = true;
        }

        juce::AudioBuffer<float> buffer (2, blockSize);
        NoiseSource noise (inputPeak);

        // Into the steady state on the case's own input: fades done, the loopers handing over.
        for (int b = 0; b < warmUpBlocks; ++b)
        {
            noise.fill (buffer);
            run (buffer);
        }

        processor->resizingThread->waitUntilIdle (10000);
    }

    void run (juce::AudioBuffer<float>& buffer) { processor->processBlock (buffer, midi); }

    /** Keeps an overdub running, starting a new one outside the measurement when the last ended. */
    void keepOverdubbing (NoiseSource& noise)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int attempt = 0; attempt < 100 && processor->take.status() != RecordingStatus::overdubbing; ++attempt)
        {
            processor->resizingThread->waitUntilIdle (10000);

            if (processor->take.status() == RecordingStatus::notRecording && !processor->take.toggleRequested())
                processor->take.requestToggle();

            noise.fill (buffer);
            run (buffer);
        }
    }

    /** Whether the first take this engine was made for has ended. */
    bool takeEnded() const
    {
        return processor->bufferContent != BufferContent::empty && processor->take.status() != RecordingStatus::recording;
    }

    Setting setting;
    std::unique_ptr<QuillMossAudioProcessor> processor = std::make_unique<QuillMossAudioProcessor>();
    juce::MidiBuffer midi;
};

/** Every case of the table, each with its own processor and input. */
struct Cases
{
    /** All cases, or only the one named. */
    explicit Cases (const std::string& only = {})
        : only (only)
    {
        add (caseNames[0], -12.0f, [this] (auto& b)
             { reference.process (b); });
        addEngine (caseNames[1], Engine::Setting::defaults, silence);
        addEngine (caseNames[2], Engine::Setting::defaults, -60.0f);
        addEngine (caseNames[3], Engine::Setting::playing, -12.0f);
        addEngine (caseNames[4], Engine::Setting::heaviest, -12.0f);
        addEngine (caseNames[5], Engine::Setting::heaviestTake, -12.0f);
        addFirstTakes (caseNames[6], Engine::Setting::firstTake);
        addFirstTakes (caseNames[7], Engine::Setting::heaviestFirstTake);
        addImports (caseNames[8]);
    }

    void add (const std::string& name, float levelDb, std::function<void (juce::AudioBuffer<float>&)> block,
              std::function<void()> beforeEach = {})
    {
        if (!only.empty() && name != only)
            return;

        auto noise = levelDb > silence ? std::make_shared<NoiseSource> (juce::Decibels::decibelsToGain (levelDb)) : nullptr;
        all.push_back ({name, [noise, beforeEach] (juce::AudioBuffer<float>& b)
                        {
                            if (beforeEach)
                                beforeEach();

                            if (noise != nullptr)
                                noise->fill (b);
                            else
                                b.clear();
                        },
                        std::move (block),
                        {}});
    }

    void addEngine (const std::string& name, Engine::Setting setting, float levelDb)
    {
        if (!only.empty() && name != only)
            return;

        const auto peak = levelDb > silence ? juce::Decibels::decibelsToGain (levelDb) : 0.0f;
        auto engine = std::make_shared<Engine> (setting, peak);
        engines.push_back (engine);
        std::function<void()> beforeEach;

        if (setting == Engine::Setting::heaviestTake)
        {
            auto takeNoise = std::make_shared<NoiseSource> (peak);
            beforeEach = [engine, takeNoise]
            { engine->keepOverdubbing (*takeNoise); };
        }

        add (
            name, levelDb, [engine] (auto& b)
            { engine->run (b); },
            beforeEach);
    }

    /** First takes of fresh instances, one after another: each take writes into storage that no
        take wrote before, as a new instance's first take does. */
    void addFirstTakes (const std::string& name, Engine::Setting setting)
    {
        if (!only.empty() && name != only)
            return;

        auto engine = std::make_shared<std::shared_ptr<Engine>> (std::make_shared<Engine> (setting, 0.0f));
        add (
            name, -12.0f, [engine] (auto& b)
            { (*engine)->run (b); },
            [engine, setting]
            {
                if ((*engine)->takeEnded())
                    *engine = std::make_shared<Engine> (setting, 0.0f);
            });
    }

    /** A ten-second file imported again every few hundred blocks while the engine plays what it
        imported last: the import decodes into fresh memory that the audio thread then reads. */
    void addImports (const std::string& name)
    {
        if (!only.empty() && name != only)
            return;

        const auto file = importedFile();
        {
            const auto state = stateWithOneLayer();
            juce::AudioBuffer<float> audio (2, (int) (10.0 * sampleRate));

            for (int c = 0; c < 2; ++c)
                std::memcpy (audio.getWritePointer (c), (const char*) state.getData() + 4020 + (size_t) c * (size_t) audio.getNumSamples() * 4,
                             sizeof (float) * (size_t) audio.getNumSamples());

            file.deleteFile();
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), sampleRate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }

        auto engine = std::make_shared<Engine> (Engine::Setting::importing, juce::Decibels::decibelsToGain (-12.0f));
        engines.push_back (engine);
        auto blocks = std::make_shared<int> (0);
        const auto importEvery = (int) (4.0 * sampleRate) / blockSize;

        add (
            name, -12.0f, [engine] (auto& b)
            { engine->run (b); },
            [engine, blocks, importEvery, file]
            {
                if ((*blocks)++ % importEvery == 0 && !engine->processor->fileLoading)
                    engine->processor->loadFile (file, false);
            });
    }

    Case* find (const std::string& name)
    {
        for (auto& c : all)
            if (c.name == name)
                return &c;

        return nullptr;
    }

    std::string only;
    ReferenceChain reference;
    std::vector<std::shared_ptr<Engine>> engines;
    std::vector<Case> all;
};

double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::max (0.0, std::ceil (p * (double) values.size()) - 1.0);
    return values[std::min (index, values.size() - 1)];
}

int measure (int blocksPerCase)
{
    Cases cases;
    juce::AudioBuffer<float> buffer (2, blockSize);
    constexpr int blocksPerRound = 50;

    // Each round starts with a block that is not counted: it finds the caches full of the case
    // before, which would put one block in fifty, most of the 99th percentile, at the switch.
    for (int done = 0; done < blocksPerCase; done += blocksPerRound)
        for (auto& c : cases.all)
            for (int b = -1; b < blocksPerRound; ++b)
            {
                c.before (buffer);
                const auto faultsBefore = minorPageFaults();
                const auto start = std::chrono::steady_clock::now();
                c.block (buffer);
                const auto end = std::chrono::steady_clock::now();
                const auto faults = minorPageFaults() - faultsBefore;

                if (b >= 0)
                {
                    c.microseconds.push_back (std::chrono::duration<double, std::micro> (end - start).count());
                    c.pageFaults += faults;
                    c.worstBlockPageFaults = std::max (c.worstBlockPageFaults, faults);
                }
            }

    const auto referenceMedian = percentile (cases.all.front().microseconds, 0.5);

    std::printf ("%d blocks of %d stereo samples at %.0f Hz per case\n\n", blocksPerCase, blockSize, sampleRate);
    std::printf ("| case | median us | mean us | p99 us | p99 / median | x reference | page faults per block | most in a block |\n"
                 "|---|---|---|---|---|---|---|---|\n");

    for (auto& c : cases.all)
    {
        const auto median = percentile (c.microseconds, 0.5);
        const auto p99 = percentile (c.microseconds, 0.99);
        double sum = 0.0;

        for (auto t : c.microseconds)
            sum += t;

        std::printf ("| %s | %.2f | %.2f | %.2f | %.2f | %.3f | %.3f | %ld |\n", c.name.c_str(), median, sum / (double) c.microseconds.size(), p99,
                     p99 / median, median / referenceMedian, (double) c.pageFaults / (double) c.microseconds.size(), c.worstBlockPageFaults);
    }

    return 0;
}

int countUnderCallgrind (const std::string& name, int blocks)
{
    Cases cases (name);
    auto* c = cases.find (name);

    if (c == nullptr)
    {
        std::fprintf (stderr, "no case named \"%s\"\n", name.c_str());
        return 1;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int b = 0; b < blocks; ++b)
    {
        c->before (buffer);
        CALLGRIND_TOGGLE_COLLECT;
        c->block (buffer);
        CALLGRIND_TOGGLE_COLLECT;
    }

    std::printf ("%s: %d blocks\n", name.c_str(), blocks);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // The benchmark never asks the maker's web service, and keeps its settings file apart.
    setenv ("QUILLMOSS_UPDATE_URL", "", 1);
    const auto home = juce::File::createTempFile ("quillmoss-cost-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // Large blocks straight from the system, as a new instance in a long-running host gets them,
    // rather than memory that an instance made earlier in this process touched and gave back.
    mallopt (M_MMAP_THRESHOLD, 256 * 1024);

    const juce::ScopedJuceInitialiser_GUI juce;
    int result = 0;

    if (argc >= 3 && std::string (argv[1]) == "--block-size")
    {
        blockSize = std::max (1, std::atoi (argv[2]));
        argc -= 2;
        argv += 2;
    }

    if (argc >= 4 && std::string (argv[1]) == "--callgrind")
        result = countUnderCallgrind (argv[2], std::atoi (argv[3]));
    else if (argc >= 2 && std::string (argv[1]) == "--cases")
        for (const auto* name : caseNames)
            std::printf ("%s\n", name);
    else
        result = measure (argc >= 2 ? std::max (50, std::atoi (argv[1])) : 3000);

    home.deleteRecursively();
    return result;
}
