#include <gtest/gtest.h>

#include "realhost/RealHost.h"

// The engine in the headless host, on the built plug-in: a take recorded from the input ends up
// in the saved state, and the recorded phrase comes back through the loopers afterwards.

namespace
{
constexpr double sampleRate = 48000.0;

class EngineInHost : public testing::TestWithParam<realhost::FormatCase>
{
protected:
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    realhost::HostRun run (juce::StringArray arguments) const
    {
        arguments.insert (0, "--plugin");
        arguments.insert (1, GetParam().location);
        return realhost::runHost (arguments);
    }

    /** A saved state with a two-second, unsynced buffer, loaded before the render. Whether the
        plug-in reads it before it is prepared (VST3) or after (the LV2 host makes a new, prepared
        instance and restores into it), the record buffer has its length by the first block; a
        parameter change would leave that to the worker, which an offline render runs far ahead of. */
    juce::String twoSecondBuffer() const
    {
        const auto path = file ("settings.state").getFullPathName();
        const auto result = run ({"--set", "clockedBufferLength=off", "--set", "bufferLengthSeconds=2", "--save-state", path});
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return path;
    }

    /** Silence, then a loud tone, then silence. */
    static juce::AudioBuffer<float> phrase (double silenceBefore, double toneSeconds, double silenceAfter, double frequency)
    {
        const auto start = (int) (silenceBefore * sampleRate);
        const auto end = start + (int) (toneSeconds * sampleRate);
        juce::AudioBuffer<float> signal (2, end + (int) (silenceAfter * sampleRate));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                signal.setSample (c, i, i >= start && i < end ? 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate) : 0.0f);

        return signal;
    }

    static float rms (const juce::AudioBuffer<float>& buffer, int channel, double from, double to)
    {
        const auto start = (int) (from * sampleRate), end = juce::jmin (buffer.getNumSamples(), (int) (to * sampleRate));
        double sum = 0.0;

        for (int i = start; i < end; ++i)
            sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

        return end > start ? (float) std::sqrt (sum / (end - start)) : 0.0f;
    }

    // Below HOME, which every test process has to itself: ctest runs the cases side by side, and
    // two of them could pick the same free name in the shared temporary folder.
    juce::File folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("quillmoss-engine-host", {}, false);
};

/** The plug-in's own state block inside what the host saved of a VST3: the component state,
    which the wrapper begins with the processor's block. */
juce::MemoryBlock processorStateFromVst3 (const juce::MemoryBlock& saved)
{
    juce::MemoryBlock block;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            block.fromBase64Encoding (component->getAllSubText());

    return block;
}

int readInt (const juce::MemoryBlock& block, size_t offset)
{
    return offset + 4 <= block.getSize() ? (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset) : 0;
}
} // namespace

TEST_P (EngineInHost, ATakeFromTheInputIsInTheSavedState)
{
    if (GetParam().format != HostedPlugin::Format::vst3)
        GTEST_SKIP() << "the state is read from the VST3 wrapper's component state";

    // A two-second buffer, recorded by level from a loud tone half a second in; the tone ends
    // before the buffer is full, so no overdub follows the take.
    realhost::writeWav (file ("in.wav"), phrase (0.5, 1.5, 2.0, 330.0), sampleRate);
    const auto result = run ({"--rate", "48000", "--load-state", twoSecondBuffer(), "--input", file ("in.wav").getFullPathName(),
                              "--output", file ("out.wav").getFullPathName(), "--save-state", file ("saved.state").getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::MemoryBlock saved;
    ASSERT_TRUE (file ("saved.state").loadFileAsData (saved));
    const auto block = processorStateFromVst3 (saved);
    ASSERT_GE (block.getSize(), 4012u);

    EXPECT_EQ (readInt (block, 4000), 2) << "recorded layers";
    ASSERT_EQ (readInt (block, 4004), 1);
    EXPECT_EQ (readInt (block, 4012), 2);
    const auto length = readInt (block, 4016);
    ASSERT_EQ (length, (int) (2 * sampleRate));
    ASSERT_GE (block.getSize(), 4020u + 2u * (size_t) length * 4u);

    // The layer is the input tone: fitted with a 330 Hz sine, little is left over once the
    // levelling at the start of the take is past.
    const auto* samples = reinterpret_cast<const float*> (static_cast<const char*> (block.getData()) + 4020);

    for (int c = 0; c < 2; ++c)
    {
        const auto* channel = samples + (size_t) c * (size_t) length;
        double sine = 0.0, cosine = 0.0, energy = 0.0;
        const auto start = (int) (0.3 * sampleRate), end = (int) (1.3 * sampleRate);

        for (int i = start; i < end; ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * 330.0 * i / sampleRate;
            sine += channel[i] * std::sin (phase);
            cosine += channel[i] * std::cos (phase);
            energy += (double) channel[i] * channel[i];
        }

        const auto fitted = 2.0 * (sine * sine + cosine * cosine) / (end - start);
        EXPECT_GT (energy, 0.0);
        EXPECT_GT (fitted / energy, 0.9) << "channel " << c;
        EXPECT_GT (std::sqrt (energy / (end - start)), 0.1) << "the levelled take keeps its level";
    }
}

TEST_P (EngineInHost, AfterATakeTheLoopersPlayTheRecordedPhraseAndPauseWithTheHost)
{
    // A loud phrase fills a two-second buffer; instant playback plays it on through the silence
    // that follows; the host stops at 6 s, and playback fades out with it.
    realhost::writeWav (file ("in.wav"), phrase (0.2, 1.8, 6.0, 440.0), sampleRate);
    const auto result = run ({"--rate", "48000", "--load-state", twoSecondBuffer(), "--input", file ("in.wav").getFullPathName(),
                              "--output", file ("out.wav").getFullPathName(), "--transport", "playing@0,stopped@288000"});
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto output = realhost::readWav (file ("out.wav"));
    ASSERT_GE (output.getNumSamples(), (int) (8 * sampleRate));

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_GT (rms (output, c, 3.0, 5.5), 0.01f) << "the input is silent here: what sounds is the wet signal";
        EXPECT_LT (rms (output, c, 7.2, 8.3), 1.0e-4f) << "paused with the host";
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, EngineInHost, testing::ValuesIn (realhost::formatsForCommandLine()));
