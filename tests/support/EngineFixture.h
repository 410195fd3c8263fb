#pragma once

#include "plugin/PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

/** A host's play head whose tempo and transport the test sets. */
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    bool reportsPosition = true;
    std::optional<double> bpm;
    bool playing = false;
    juce::int64 samplePosition = 0;

    /** Called as the engine reads the position: at the start of each slice of a host block, on
        the audio thread with the engine lock held, where a thread waiting for that lock sees
        what the slice before left. */
    std::function<void()> onRead;
};

/** Test signals. */
namespace Signals
{
/** A sine of the given peak amplitude on every channel. */
juce::AudioBuffer<float> sine (int channels, int length, double sampleRate, double frequency, float amplitude);

/** The same value in every sample of every channel. */
juce::AudioBuffer<float> constant (int channels, int length, float value);

/** Per-channel values given by a function of the channel and the sample index. */
juce::AudioBuffer<float> generated (int channels, int length, const std::function<float (int, int)>& valueAt);

/** RMS of one channel over a stretch. */
float rms (const juce::AudioBuffer<float>&, int channel, int start = 0, int length = -1);
} // namespace Signals

/** Reads a host state block the way a test wants to look at it. */
struct StateBlockReader
{
    explicit StateBlockReader (const juce::MemoryBlock& block);

    struct Record
    {
        size_t offset = 0; // of the record header
        int numChannels = 0;
        int numSamples = 0;
        std::vector<std::vector<float>> samples;
    };

    size_t size = 0;
    juce::String xmlText;
    std::unique_ptr<juce::XmlElement> xml;
    bool hasRawPart = false;
    int content = 0, layerCount = 0, selectedLayer = 0;
    std::vector<Record> records;
    bool onlyZerosAfterXml = true; // up to byte 4000
};

/** Writes a host state block byte by byte, damaged ones included. */
struct StateBlockWriter
{
    StateBlockWriter& xmlText (const juce::String&);
    StateBlockWriter& header (int content, int layerCount, int selectedLayer);
    StateBlockWriter& record (int numChannels, int numSamples, const std::function<float (int, int)>& valueAt);
    StateBlockWriter& rawInt (int value);
    StateBlockWriter& truncateTo (size_t size);

    juce::MemoryBlock block{(size_t) QuillMossAudioProcessor::stateBinaryOffset, true};
};

/** A processor on real buffers, prepared by the test, with a play head, a worker that tests
    wait on instead of sleeping, and helpers to drive parameters and read the engine's state. */
class EngineTest : public ::testing::Test
{
protected:
    EngineTest();
    ~EngineTest() override;

    void prepare (double rate, int blockSize = 512);

    /** A new processor in place of the old one, not yet prepared. */
    void recreateProcessor();

    /** Runs the input through the processor in blocks of the prepared size; returns the output. */
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input);
    juce::AudioBuffer<float> processSilence (int numSamples);
    juce::AudioBuffer<float> processConstant (int numSamples, float value);

    /** Waits until every queued worker entry has run. */
    void waitForWorker();

    juce::RangedAudioParameter& parameter (const juce::String& id);
    float valueOf (const juce::String& id);
    void setValue (const juce::String& id, float value);
    void setChoice (const juce::String& id, const juce::String& text);

    juce::MemoryBlock saveState();
    void restoreState (const juce::MemoryBlock&);

    /** Stereo layers of a constant value per channel, newest first, put in place through the
        state block; returns once the worker has caught up. */
    void restoreLayers (std::initializer_list<std::pair<float, float>> values, int length);

    /** Raises the record request and runs one block of the given input value. */
    void requestRecordToggle (float inputValue = 0.0f);

    /** The current parameters as a preset text, with one parameter's value changed. */
    juce::String presetWith (const juce::String& id, double value);

    int channels() const { return processor->getTotalNumOutputChannels(); }

    TemporaryHome home;
    TestPlayHead playHead;
    std::unique_ptr<QuillMossAudioProcessor> processor;
    double sampleRate = 48000.0;
    int blockSize = 512;
};

/** The worker held back as a busy machine holds it, or as an offline render outruns it: its next
    pass waits on its queue lock, which the test keeps, while the audio thread goes on. */
struct HeldWorker
{
    explicit HeldWorker (QuillMossAudioProcessor& p)
        : hold (p.resizingThread->queueLock)
    {
    }

    const juce::ScopedLock hold;
};

/** The same tests at 48 kHz and at 44.1 kHz. */
class EngineRateTest : public EngineTest, public ::testing::WithParamInterface<double>
{
};

std::string sampleRateName (const ::testing::TestParamInfo<double>&);

#define QUILLMOSS_AT_BOTH_RATES(suite) INSTANTIATE_TEST_SUITE_P (BothRates, suite, ::testing::Values (48000.0, 44100.0), sampleRateName)
