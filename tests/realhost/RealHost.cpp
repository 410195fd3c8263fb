/*
 * Supplies what tests of the built plug-in in a real host share. Paths come from a text file
 * beside the test executable; the format tables pair them with a format and a location, and
 * runHost() takes the host binary from the same file. Its captured output can go to
 * parseParameterList(), whose rows can be held against expectedParameters and hostParameterId().
 * The audio helpers make a repeatable signal and carry buffers to and from WAV files.
 */
#include "realhost/RealHost.h"

namespace realhost
{
// The array size is part of the declared type: a surplus row fails to compile, but a missing one
// leaves a last entry with null pointers, so change the count in the header together with the
// rows.
const std::array<ExpectedParameter, 39> expectedParameters{{
    {"thresholdVolume", "Threshold (db)", true},
    {"dryVolume", "Dry volume", true},
    {"wetVolume", "Wet volume", true},
    {"recordingMode", "Audio source", false},
    {"bufferLengthSeconds", "Buffer size", true},
    {"bufferLengthSynced", "Buffer size (synced)", true},
    {"clockedBufferLength", "Tempo-synced buffer size", false},
    {"layer", "Layer", true},
    {"holdTime", "Hold time", true},
    {"overdubbingMode", "Overdub type", false},
    {"duckingOverdubDepth", "Sidechain", true},
    {"fixedFeedbackOverdubDepth", "Feedback", true},
    {"reversed", "Reverse", true},
    {"looperSize", "Looper size", true},
    {"looperSizeSynced", "Looper size (synced)", true},
    {"clockedLooperSize", "Tempo-synced looper size", false},
    {"drift", "Drift", true},
    {"semitone", "Pitch", true},
    {"quantization", "Quantization", true},
    {"looperNum", "Looper amount", true},
    {"crossfadeAmount", "Blur", true},
    {"randomSkip", "Random skip", true},
    {"randomVolume", "Random volume", true},
    {"randomType", "Random mode", false},
    {"spread", "Looper spread", true},
    {"wowSpeed", "Wander speed", true},
    {"lfoUnsyncedSpeed", "Movement time", true},
    {"lfoSyncedSpeed", "Movement time (synced)", true},
    {"clockedLfoSpeed", "Tempo-synced movement time", false},
    {"motionMode", "Movement type", true},
    {"motionStart", "Movement start", true},
    {"motionEnd", "Movement end", true},
    {"fadeTime", "Fade time", true},
    {"highpassFrequency", "High-pass freq", true},
    {"lowpassFrequency", "Low-pass freq", true},
    {"externalMotion", "EXTERNAL MOTION", true},
    {"externalRecord", "RECORD", true},
    {"externalPlay", "PLAY", true},
    {"externalClear", "CLEAR", true},
}};

juce::String hostParameterId (HostedPlugin::Format format, const juce::String& id)
{
    // LV2 keeps the string itself. For VST3 the mask clears the top bit of the 32-bit hash, so the
    // decimal text never has a sign: a hash of -1 becomes 2147483647.
    if (format == HostedPlugin::Format::lv2)
        return id;

    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}

static juce::File buildLocation (const char* key)
{
    // Loaded once, on the first call, and kept for the life of the process. The path follows the
    // executable, so the working directory does not matter.
    static const auto locations = juce::StringArray::fromLines (juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                                                    .getSiblingFile ("realhost-locations.txt")
                                                                    .loadFileAsString());

    // Splits at the first equals sign alone, so a path may contain more of them: "vst3=/a/b=c"
    // yields the key vst3 and the path /a/b=c.
    for (const auto& line : locations)
        if (line.upToFirstOccurrenceOf ("=", false, false) == key)
            return line.fromFirstOccurrenceOf ("=", false, false);

    // Reached when the file is absent or lacks the key. Where jassert is compiled out, the caller
    // gets an empty File.
    jassertfalse;
    return {};
}

juce::File vst3Bundle() { return buildLocation ("vst3"); }
juce::File lv2Bundle() { return buildLocation ("lv2"); }
juce::File hostBinary() { return buildLocation ("host"); }

std::array<FormatCase, 2> formatsByBundle()
{
    return {{{"VST3", HostedPlugin::Format::vst3, vst3Bundle().getFullPathName()},
             {"LV2", HostedPlugin::Format::lv2, lv2Bundle().getFullPathName()}}};
}

// The URI resolves because main() points LV2_PATH at the folder that holds lv2Bundle().
std::array<FormatCase, 2> formatsForCommandLine()
{
    return {{{"VST3", HostedPlugin::Format::vst3, vst3Bundle().getFullPathName()},
             {"LV2", HostedPlugin::Format::lv2, QUILLMOSS_LV2_URI}}};
}

juce::AudioBuffer<float> makeQuietSignal (int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> signal (2, numSamples);
    // The fixed seed repeats the same noise on each run. Both channels draw in turn from this one
    // generator, so their noise differs; the peak stays within 0.015 + 0.004 = 0.019, about -34.4
    // dBFS.
    juce::Random random (1234);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) i / sampleRate;
        signal.setSample (0, i, (float) (0.015 * std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * t)) + 0.004f * (random.nextFloat() * 2.0f - 1.0f));
        signal.setSample (1, i, (float) (0.015 * std::sin (2.0 * juce::MathConstants<double>::pi * 663.0 * t)) + 0.004f * (random.nextFloat() * 2.0f - 1.0f));
    }

    return signal;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // JUCE opens an existing file for writing at its end, so an old file has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the released stream and completes the WAV header when it is destroyed
    // on return. At 32 bits JUCE stores floats, so samples are not rounded to integers.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), sampleRate,
                                                                          (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    jassert (writer != nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The flag makes JUCE delete the stream if no reader can be made; such a file comes back as an
    // empty buffer.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

HostRun runHost (const juce::StringArray& arguments)
{
    juce::StringArray command{hostBinary().getFullPathName()};
    command.addArray (arguments);

    HostRun run;
    juce::ChildProcess process;

    // If the host cannot be started, the result keeps exit code -1 and empty output.
    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    // Reading until the output ends comes before waiting: a child blocked on a full pipe would
    // never exit.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

std::vector<juce::StringArray> parseParameterList (const juce::String& output)
{
    std::vector<juce::StringArray> rows;

    // Host log lines can be mixed in with the table, so lines without a tab are dropped, as are
    // those starting with #. Two tabs in a row still yield an empty column, which keeps later
    // column indexes in place.
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.isNotEmpty() && !line.startsWith ("#") && line.containsChar ('\t'))
            rows.push_back (juce::StringArray::fromTokens (line, "\t", {}));

    return rows;
}
} // namespace realhost
