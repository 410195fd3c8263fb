/*
 * Writes audio files into a temporary home folder, hands them to a processor and checks the layer
 * and status fields that the worker thread leaves behind. Loading is asynchronous: loadFile queues
 * the file, so a test waits for the worker before it reads layers. A processor has to be prepared
 * before loadFile does anything, hence the prepare after each recreateProcessor that an import
 * follows. Tests of refusal first restore a recorded layer with known samples and then look for it
 * unchanged. Tests of what happens during an import hold one of the processor's locks, which stops
 * the worker at a known point until the scope ends.
 */
#include "support/EngineFixture.h"
#include "support/WaitUntil.h"

#include <ogg/ogg.h>
#include <sys/resource.h>

#include <numeric>

// Loading an audio file as the only layer: every registered format, fitted to the output channels
// and the host rate, levelled and oriented like the layers; and every file that cannot be loaded
// refused without losing what was there.

namespace
{
// Chooses the writer and file extension of a fixture, and through isLossless how closely the
// loaded layer must match its source.
enum class Codec
{
    wav,
    aiff,
    flac,
    ogg,
    mp3
};

const char* extensionOf (Codec codec)
{
    switch (codec)
    {
        case Codec::wav: return ".wav";
        case Codec::aiff: return ".aiff";
        case Codec::flac: return ".flac";
        case Codec::ogg: return ".ogg";
        case Codec::mp3: return ".mp3";
    }

    // Reached only with a value outside the enumerators. Leaving out a default lets the compiler
    // warn when a new codec has no case here.
    return "";
}

// Decides whether decoded samples are compared with the source one by one. For Ogg and MP3 the
// pitch check has to do, since their samples differ from what was written.
bool isLossless (Codec codec) { return codec == Codec::wav || codec == Codec::aiff || codec == Codec::flac; }

/** A two-tone test signal: 440 Hz on the left, 660 Hz on the right. */
juce::AudioBuffer<float> twoTones (int channels, int length, double rate, float amplitude = 0.4f)
{
    // Channel 0 gets 440 Hz and any other channel 660 Hz, so a mono file holds just the lower tone
    // and a three-channel file has the upper one twice.
    return Signals::generated (channels, length, [=] (int c, int i)
                               { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * (c == 0 ? 440.0 : 660.0) * i / rate); });
}

// Measures pitch by counting sign changes and scaling them to a second. In a 24000-sample layer at
// 48 kHz the window is 12000 samples, so 440 Hz gives about 220 crossings, and 220 * 48000 / 12000
// = 880. One crossing more or less at the window's edges shifts that by 4, which the callers'
// tolerances absorb. The audio needs at least two samples, or the window is empty and the division
// is by zero.
float zeroCrossingsPerSecond (const juce::AudioBuffer<float>& audio, int channel, double rate)
{
    // Over the middle half, clear of a lossy decoder's leading delay.
    const auto start = audio.getNumSamples() / 4;
    const auto length = audio.getNumSamples() / 2;
    int crossings = 0;

    // Starts one past the window's first sample because each step looks back at i - 1. A sample of
    // exactly zero counts as positive, so passing through zero is one crossing and not two.
    for (int i = start + 1; i < start + length; ++i)
        if ((audio.getSample (channel, i - 1) < 0.0f) != (audio.getSample (channel, i) < 0.0f))
            ++crossings;

    return (float) (crossings * rate / length);
}

// Compares over the shorter of the two lengths, so a difference in length goes unnoticed here and
// has to be checked separately, as expectLoaded does.
float largestDifference (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB)
{
    float largest = 0.0f;

    for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
        largest = juce::jmax (largest, std::abs (a.getSample (channelA, i) - b.getSample (channelB, i)));

    return largest;
}

/** Fixtures are written at test time: by the framework's own writers, MP3 by lame. */
juce::File writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, Codec codec, int bits = 16)
{
    // MP3 takes a detour: the audio is written as a 16-bit WAV file by a recursive call and lame
    // encodes that. The bits argument has no effect on this path.
    if (codec == Codec::mp3)
    {
        // Turns "tones2.mp3" into "tones2.source.wav", which keeps the intermediate file apart
        // from a "tones2.wav" fixture in the same folder.
        const auto source = file.withFileExtension (".source.wav");
        writeAudioFile (source, audio, rate, Codec::wav);

        juce::StringArray command{"lame", "--quiet", "-b", "192"};

        if (audio.getNumChannels() == 1)
            command.addArray ({"-m", "m"});

        command.addArray ({source.getFullPathName(), file.getFullPathName()});

        juce::ChildProcess lame;
        EXPECT_TRUE (lame.start (command)) << "lame is installed by scripts/setup";
        lame.waitForProcessToFinish (60000);
        EXPECT_TRUE (file.existsAsFile());
        return file;
    }

    std::unique_ptr<juce::AudioFormat> format;

    switch (codec)
    {
        case Codec::wav: format = std::make_unique<juce::WavAudioFormat>(); break;
        case Codec::aiff: format = std::make_unique<juce::AiffAudioFormat>(); break;
        case Codec::flac: format = std::make_unique<juce::FlacAudioFormat>(); break;
        case Codec::ogg: format = std::make_unique<juce::OggVorbisAudioFormat>(); break;
        // Returned from above; the case is here to complete the switch, so format is set for each
        // codec that gets this far.
        case Codec::mp3: break;
    }

    // A JUCE file output stream opens an existing file at its end. Without the delete, a name used
    // again, such as "rate.wav" in the resampling test, would keep the old audio in front of the
    // new.
    file.deleteFile();
    auto stream = file.createOutputStream();
    // An index into the format's own list of quality options: the ninth entry for Ogg, the first
    // for the others.
    const auto quality = codec == Codec::ogg ? 8 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
    EXPECT_NE (writer, nullptr) << file.getFileName();

    if (writer != nullptr)
    {
        // A writer that was created owns the stream and deletes it, so the unique_ptr has to let
        // go here to avoid a second delete. When creation fails, ownership stays with the
        // unique_ptr. The writer completes the file when it is destroyed on return, before the
        // caller gets to read it.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    return file;
}

void truncateFile (const juce::File& file, juce::int64 size)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    // The minimum makes this a cut in one direction: a size beyond the end leaves the file as it
    // was, where growing the block would append undefined bytes.
    data.setSize ((size_t) juce::jmin ((juce::int64) data.getSize(), size));
    file.replaceWithData (data.getData(), data.getSize());
}
} // namespace

// Runs the tests on a processor prepared at 48 kHz and reads its members directly, with helpers
// that keep the order of queueing, waiting and checking in one place.
class FileImport : public EngineTest
{
protected:
    void SetUp() override { prepare (48000.0); }

    juce::File fixture (const juce::String& name) const { return home.getFolder().getChildFile (name); }

    // Queues the file and blocks until the worker is done with it, so what follows sees either the
    // finished import or the refusal. Not usable while the test holds a lock the import needs.
    void import (const juce::File& file)
    {
        processor->loadFile (file, false);
        waitForWorker();
    }

    int layerCount() { return processor->layers.size(); }

    // Dereferences without a check, so assert the layer count first. The reference points into the
    // processor and must not be kept across recreateProcessor or another import.
    const juce::AudioBuffer<float>& layer (int index = 0) { return *processor->layers[index]->currentAudio; }

    juce::String recordingMode() { return processor->recordingModeParam->getCurrentChoiceName(); }

    // Checks the whole state a successful import leaves. Call it before processing another block,
    // since the playback status is expected just as the import set it. A failed ASSERT leaves this
    // helper but not the calling test.
    void expectLoaded (int length)
    {
        ASSERT_EQ (layerCount(), 1);
        EXPECT_EQ (processor->bufferContent.load(), BufferContent::loadedFile);
        EXPECT_EQ (processor->bufferLengthSamples.load(), length);
        EXPECT_EQ (layer().getNumSamples(), length);
        EXPECT_EQ (layer().getNumChannels(), channels());
        EXPECT_EQ (recordingMode(), "File import");
        EXPECT_FALSE (processor->fileLoading.load());
        EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::starting);
    }

    /** A recorded stereo layer put in place through the state block, to show what a refused
        file leaves alone. */
    void restoreRecordedLayer (int length)
    {
        // The two sides hold constants of opposite sign, so one sample from each is enough to tell
        // later that this layer is still there and its channels are in place.
        StateBlockWriter writer;
        writer.header ((int) BufferContent::recordedLayers, 1, 0);
        writer.record (2, length, [] (int c, int)
                       { return c == 0 ? 0.25f : -0.25f; });
        restoreState (writer.block);
        waitForWorker();
        ASSERT_EQ (layerCount(), 1);
    }

    /** One import in a processor of its own, for results to compare with. */
    juce::AudioBuffer<float> importedElsewhere (const juce::File& file)
    {
        // The other processor keeps its default parameters, so the file comes out forwards. It
        // takes the same path through decoding and levelling as the import under test, which is
        // why callers can compare samples for exact equality.
        QuillMossAudioProcessor other;
        other.setRateAndBufferSizeDetails (sampleRate, blockSize);
        // Has to come before loadFile: the worker thread does not exist until the processor is
        // prepared.
        other.prepareToPlay (sampleRate, blockSize);
        other.loadFile (file, false);
        EXPECT_TRUE (other.resizingThread->waitUntilIdle (10000));
        EXPECT_EQ (other.layers.size(), 1);
        // Returned as a copy, because the layer is destroyed together with the local processor.
        return other.layers.isEmpty() ? juce::AudioBuffer<float>() : *other.layers[0]->currentAudio;
    }
};

TEST_F (FileImport, EveryFormatLoadsMonoAndStereoFilesIntoBothChannels)
{
    const Codec codecs[] = {Codec::wav, Codec::aiff, Codec::flac, Codec::ogg, Codec::mp3};
    const auto length = 24000;

    for (auto codec : codecs)
    {
        for (int fileChannels : {1, 2})
        {
            SCOPED_TRACE (juce::String (extensionOf (codec)) + ", " + juce::String (fileChannels) + " channel(s)");
            const auto source = twoTones (fileChannels, length, sampleRate);
            const auto file = writeAudioFile (fixture ("tones" + juce::String (fileChannels) + extensionOf (codec)), source, sampleRate, codec);

            // A new processor for each round, so that a layer left by the previous codec cannot
            // pass for this one.
            recreateProcessor();
            prepare (sampleRate);
            import (file);

            ASSERT_EQ (layerCount(), 1);

            // The MP3 decoder adds the encoder's delay and pads to whole frames.
            if (codec == Codec::mp3)
            {
                // An MP3 frame holds 1152 samples here, so 24000 samples need at least 21 frames.
                // The upper bound allows four frames on top of the source: 24000 + 4608 = 28608.
                EXPECT_GE (processor->bufferLengthSamples.load(), length);
                EXPECT_LE (processor->bufferLengthSamples.load(), length + 4 * 1152);
            }
            else
            {
                expectLoaded (length);
            }

            EXPECT_EQ (processor->bufferContent.load(), BufferContent::loadedFile);
            EXPECT_EQ (recordingMode(), "File import");

            if (fileChannels == 1)
            {
                EXPECT_EQ (largestDifference (layer(), 0, layer(), 1), 0.0f) << "a mono file plays on both sides alike";
            }

            // Each side keeps its own tone: 440 Hz crosses zero 880 times a second, 660 Hz 1320.
            EXPECT_NEAR (zeroCrossingsPerSecond (layer(), 0, sampleRate), 880.0f, 30.0f);
            EXPECT_NEAR (zeroCrossingsPerSecond (layer(), 1, sampleRate), fileChannels == 1 ? 880.0f : 1320.0f, 30.0f);

            // A steady tone stays below the levelling threshold: a lossless file arrives as written.
            if (isLossless (codec))
            {
                // Both sides of a mono import are held against the file's single channel. The
                // tolerance of 0.01 is far above the rounding of 16-bit samples, about 0.00003.
                for (int c = 0; c < 2; ++c)
                    EXPECT_LT (largestDifference (layer(), c, source, fileChannels == 1 ? 0 : c), 0.01f) << "channel " << c;
            }
        }
    }
}

TEST_F (FileImport, AStereoFileInAMonoProcessorBecomesTheMeanOfItsChannels)
{
    // SetUp has already prepared a stereo processor; the mono layout is set on a new one before
    // its first prepare.
    recreateProcessor();
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor->setBusesLayout (mono));
    prepare (sampleRate);

    // Same tone, different levels on each side: the mean is the tone at their average level.
    const auto source = Signals::generated (2, 9600, [this] (int c, int i)
                                            { return (c == 0 ? 0.6f : 0.2f) * (float) std::sin (juce::MathConstants<double>::twoPi * 300.0 * i / sampleRate); });
    import (writeAudioFile (fixture ("sides.wav"), source, sampleRate, Codec::wav, 24));

    expectLoaded (9600);
    ASSERT_EQ (layer().getNumChannels(), 1);

    // The mean has an amplitude of 0.4, where the left channel alone would give 0.6 and a plain
    // sum 0.8. A 300 Hz period is 160 samples, which shares no factor with the step of 97, so the
    // checked samples fall on many different phases.
    for (int i = 0; i < 9600; i += 97)
        EXPECT_NEAR (layer().getSample (0, i), 0.5f * (source.getSample (0, i) + source.getSample (1, i)), 0.005f) << i;
}

TEST_F (FileImport, AFileAtAnotherRateIsResampledToTheHostRate)
{
    // The expected length is fileLength * 48000 / fileRate: 11025 samples at 22050 Hz last half a
    // second and become 24000.
    struct Case
    {
        double fileRate;
        int fileLength;
        int layerLength;
    };

    const Case cases[] = {
        {44100.0, 44100, 48000},
        {96000.0, 96000, 48000},
        {22050.0, 11025, 24000},
        {8000.0, 4000, 24000},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileRate);
        recreateProcessor();
        prepare (48000.0);
        import (writeAudioFile (fixture ("rate.wav"), twoTones (2, c.fileLength, c.fileRate), c.fileRate, Codec::wav));

        expectLoaded (c.layerLength);

        // The tones keep their pitch at the host rate.
        EXPECT_NEAR (zeroCrossingsPerSecond (layer(), 0, 48000.0), 880.0f, 10.0f);
        // Catches a file that was copied without resampling: 44100 Hz audio read at 48000 Hz would
        // turn the left channel's 880 crossings into about 958.
        EXPECT_NEAR (zeroCrossingsPerSecond (layer(), 1, 48000.0), 1320.0f, 10.0f);
    }
}

TEST_F (FileImport, AFileLongerThanTheLongestBufferLoadsWhole)
{
    const auto length = 61 * 48000;
    import (writeAudioFile (fixture ("long.wav"), twoTones (1, length, sampleRate), sampleRate, Codec::wav));

    expectLoaded (length);
    // Guards the premise of the test. Should the parameter's range ever reach 61 seconds, the file
    // above would no longer be longer than the longest buffer.
    EXPECT_GT (length, (int) (parameter ("bufferLengthSeconds").getNormalisableRange().end * sampleRate));
}

TEST_F (FileImport, ASilentFileStaysSilent)
{
    import (writeAudioFile (fixture ("silence.flac"), Signals::constant (2, 4800, 0.0f), sampleRate, Codec::flac));

    expectLoaded (4800);

    // Exactly zero, not nearly: levelling must neither scale silence up nor add anything to it.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (layer().getMagnitude (c, 0, 4800), 0.0f);
}

TEST_F (FileImport, ALoudFileIsLevelledDown)
{
    // Quiet for most of the file, then loud: the loud part lies far above the file's own level
    // and is brought down, the quiet part is left alone.
    const auto source = Signals::generated (2, 48000, [this] (int, int i)
                                            { return (i < 40000 ? 0.01f : 0.9f) * (float) std::sin (juce::MathConstants<double>::twoPi * 200.0 * i / sampleRate); });
    import (writeAudioFile (fixture ("burst.wav"), source, sampleRate, Codec::wav, 24));

    expectLoaded (48000);
    // The narrow band around 0.01 shows that the quiet part was neither raised nor lowered along
    // with the loud one.
    EXPECT_NEAR (layer().getMagnitude (0, 0, 40000), 0.01f, 0.0005f);
    // Measured from 2000 samples, about 42 ms, after the burst begins at 40000, so the test says
    // nothing about the onset itself. Untouched, the burst would peak at 0.9.
    EXPECT_LT (layer().getMagnitude (0, 42000, 6000), 0.5f);
}

TEST_F (FileImport, WhileTheLayersPlayReversedTheFileIsLoadedBackwards)
{
    const auto file = writeAudioFile (fixture ("forward.wav"), twoTones (2, 12000, sampleRate), sampleRate, Codec::wav);
    const auto forward = importedElsewhere (file);

    recreateProcessor();
    setValue ("reversed", 1.0f);
    prepare (sampleRate);
    ASSERT_TRUE (processor->buffersReversed.load());
    import (file);

    expectLoaded (12000);
    // currentAudio points at whichever orientation is playing, so here it has to be the layer's
    // reversed buffer.
    EXPECT_EQ (processor->layers[0]->currentAudio, processor->layers[0]->reversedAudio.get());

    // Sample i must equal sample 11999 - i of the forward import. Reversing only moves samples, so
    // no tolerance is needed.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 12000; ++i)
            ASSERT_EQ (layer().getSample (c, i), forward.getSample (c, 11999 - i)) << c << ", " << i;
}

TEST_F (FileImport, TheLooperSizeBecomesFivePercentUnlessItIsTempoSynced)
{
    const auto file = writeAudioFile (fixture ("short.wav"), twoTones (2, 4800, sampleRate), sampleRate, Codec::wav);

    // A value well away from 5, so that the change made by the import shows.
    setValue ("looperSize", 20.0f);
    import (file);
    EXPECT_NEAR (valueOf ("looperSize"), 5.0f, 0.05f);

    recreateProcessor();
    prepare (sampleRate);
    setValue ("clockedLooperSize", 1.0f);
    setValue ("looperSize", 20.0f);
    import (file);
    // Without this check a refused import would also leave the looper size at 20 and pass the
    // test.
    ASSERT_EQ (layerCount(), 1);
    EXPECT_NEAR (valueOf ("looperSize"), 20.0f, 0.05f);
}

TEST_F (FileImport, AFileReplacesWhateverWasThereAndEndsARunningTake)
{
    // A layer must be there for the record toggle to begin an overdub, the state asserted below.
    // Its 4800 samples also differ from the replacement's 7200, so the length tells the two apart.
    restoreRecordedLayer (4800);
    processSilence (blockSize);
    requestRecordToggle();
    ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);

    import (writeAudioFile (fixture ("replacement.wav"), twoTones (2, 7200, sampleRate), sampleRate, Codec::wav));

    expectLoaded (7200);
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_EQ (processor->selectedLayer.load(), 0);
    EXPECT_NEAR (zeroCrossingsPerSecond (layer(), 0, sampleRate), 880.0f, 30.0f);
}

TEST_F (FileImport, NoTakeStartsWhileAFileLoads)
{
    const auto file = writeAudioFile (fixture ("pending.wav"), twoTones (2, 4800, sampleRate), sampleRate, Codec::wav);
    processSilence (blockSize);
    ASSERT_EQ (recordingMode(), "Auto recording");

    {
        // The import waits here to switch the recording mode, with its file decoded.
        const juce::ScopedLock holdParameterChanges (processor->parameterChangeLock);
        processor->loadFile (file, false);
        // loadFile returns before the worker has picked up the file, so the test waits for the
        // flag before it feeds in audio.
        ASSERT_TRUE (waitUntil ([this]
                                { return processor->fileLoading.load(); }));

        // Loud enough to start an automatic take at any other time.
        processConstant (4 * blockSize, 0.5f);
        EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
        // An explicit request must be turned down as well as the automatic start tried above.
        processor->take.requestToggle();
        processConstant (blockSize, 0.5f);
        EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    }

    // Has to stay outside the scope: while the test holds the lock the worker cannot finish, and
    // the wait would not succeed.
    waitForWorker();
    expectLoaded (4800);
}

TEST_F (FileImport, AReverseRequestedDuringTheImportIsAppliedAfterIt)
{
    const auto file = writeAudioFile (fixture ("turn.wav"), twoTones (2, 6000, sampleRate), sampleRate, Codec::wav);
    const auto forward = importedElsewhere (file);

    {
        const juce::ScopedLock holdParameterChanges (processor->parameterChangeLock);
        processor->loadFile (file, false);
        ASSERT_TRUE (waitUntil ([this]
                                { return processor->fileLoading.load(); }));
        // Runs on the thread that holds the lock. A juce::CriticalSection can be entered again by
        // its owner, so a parameter change here does not block on it.
        setValue ("reversed", 1.0f);
        EXPECT_FALSE (processor->buffersReversed.load()) << "the layers keep their orientation while the file loads";
    }

    // With the lock released the import completes, and the pending reverse is then applied to the
    // new layer: sample i equals sample 5999 - i of the forward import.
    waitForWorker();
    EXPECT_TRUE (processor->buffersReversed.load());
    ASSERT_EQ (layerCount(), 1);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 6000; i += 7)
            ASSERT_EQ (layer().getSample (c, i), forward.getSample (c, 5999 - i)) << c << ", " << i;
}

TEST_F (FileImport, TwoFilesQueuedInARowAreBothImportedAndTheSecondStays)
{
    const auto first = writeAudioFile (fixture ("first.wav"), twoTones (2, 4800, sampleRate), sampleRate, Codec::wav);
    const auto second = writeAudioFile (fixture ("second.wav"), twoTones (2, 9600, sampleRate), sampleRate, Codec::wav);

    {
        // Both are queued before the worker's next pass.
        const juce::ScopedLock holdPasses (processor->resizingThread->queueLock);
        processor->loadFile (first, false);
        processor->loadFile (second, false);
    }

    waitForWorker();
    // The lengths differ, 4800 and 9600, so this tells which of the two files was imported last.
    expectLoaded (9600);
}

TEST_F (FileImport, FilesThatCannotBeLoadedAreRefusedAndLoseNothing)
{
    const auto valid = writeAudioFile (fixture ("valid.wav"), twoTones (2, 48000, sampleRate), sampleRate, Codec::wav);
    const auto validAiff = writeAudioFile (fixture ("valid.aiff"), twoTones (2, 48000, sampleRate), sampleRate, Codec::aiff);

    const auto copyOf = [this] (const juce::File& original, const juce::String& name)
    {
        const auto copy = fixture (name);
        original.copyFileTo (copy);
        return copy;
    };

    // Overwrites bytes in place and leaves the file's size alone, so a patched header claims
    // something the data does not back up. The offsets must lie inside the file, as the block is
    // indexed without a check.
    const auto patchBytes = [] (const juce::File& file, int offset, std::initializer_list<juce::uint8> bytes)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        int i = offset;

        for (auto byte : bytes)
            data[(size_t) i++] = (char) byte;

        file.replaceWithData (data.getData(), data.getSize());
        return file;
    };

    const auto notAudio = fixture ("notes.wav");
    notAudio.replaceWithText ("These are my notes, not a recording.");
    const auto empty = fixture ("empty.wav");
    empty.create();

    const auto truncated = copyOf (valid, "truncated.wav");
    // One second of 16-bit stereo is 192000 bytes of samples. This keeps about half, while the
    // header still announces all of it.
    truncateFile (truncated, 96000);
    const auto truncatedAiff = copyOf (validAiff, "truncated.aiff");
    truncateFile (truncatedAiff, 96000);
    const auto cutInHeader = copyOf (valid, "header.wav");
    // A WAV header takes at least 44 bytes before the first sample, so 30 bytes leave no audio at
    // all.
    truncateFile (cutInHeader, 30);

    // The data chunk's size claims two billion bytes.
    const auto hugeClaim = copyOf (valid, "huge.wav");
    juce::MemoryBlock wavData;
    hugeClaim.loadFileAsData (wavData);
    const auto* wavBytes = static_cast<const char*> (wavData.getData());
    const auto dataChunk = (int) (std::search (wavBytes, wavBytes + wavData.getSize(), "data", "data" + 4) - wavBytes);
    // A search that finds nothing returns the end, which makes dataChunk the file's size and fails
    // here before anything is patched.
    ASSERT_LT (dataChunk, (int) wavData.getSize());
    // The size follows the four-byte chunk name in little-endian order: 0x7ffffff0 is 2147483632,
    // still positive as a signed 32-bit number.
    patchBytes (hugeClaim, dataChunk + 4, {0xf0, 0xff, 0xff, 0x7f});

    // A FLAC stream whose header claims 2^36 - 1 samples: far more than any layer may hold.
    const auto hugeFlac = writeAudioFile (fixture ("huge.flac"), twoTones (2, 4800, sampleRate), sampleRate, Codec::flac);
    juce::MemoryBlock flacData;
    hugeFlac.loadFileAsData (flacData);
    ASSERT_EQ (flacData.getSize() > 26 && juce::String (static_cast<const char*> (flacData.getData()), 4) == "fLaC", true);
    // The sample count is 36 bits long: the low half of byte 21 and all of bytes 22 to 25. The
    // high half of byte 21 belongs to the bit depth and is kept by the OR.
    patchBytes (hugeFlac, 21, {(juce::uint8) ((juce::uint8) flacData[21] | 0x0f), 0xff, 0xff, 0xff, 0xff});

    // Found by fuzzing: a compressed file of a few hundred bytes whose header claims minutes,
    // well inside what a layer may hold, was loaded as minutes of silence. A FLAC stream's
    // header, the last page of an Ogg stream and the frame count of an MP3 file's VBR header:
    const auto minutes = (juce::int64) 12000000;
    const auto flacClaim = copyOf (hugeFlac, "minutes.flac");
    // 0x00b71b00 is 12000000, or 250 seconds at 48 kHz. The copy already carries the huge claim,
    // but all 36 bits are written again, and flacData still holds the bytes from before that
    // patch.
    patchBytes (flacClaim, 21, {(juce::uint8) ((juce::uint8) flacData[21] & 0xf0), 0x00, 0xb7, 0x1b, 0x00});

    // Long enough for pages of its own after the first: the reader measures from the first.
    const auto oggClaim = writeAudioFile (fixture ("minutes.ogg"), twoTones (2, 48000, sampleRate), sampleRate, Codec::ogg);
    juce::MemoryBlock oggData;
    oggClaim.loadFileAsData (oggData);
    auto* oggBytes = static_cast<unsigned char*> (oggData.getData());
    // Each Ogg page begins with "OggS", so the last match is the last page. If there is none,
    // lastPage is the file's size and the assertion below fails.
    const auto lastPage = (size_t) (std::find_end (oggBytes, oggBytes + oggData.getSize(), "OggS", "OggS" + 4) - oggBytes);
    ASSERT_LT (lastPage + 27, oggData.getSize());
    ogg_page page;
    page.header = oggBytes + lastPage;
    // Byte 26 gives the number of entries in the segment table that follows the 27 fixed bytes;
    // the entries add up to the length of the body. The page points into oggData, so the edits
    // below change that block directly.
    page.header_len = 27 + page.header[26];
    page.body = page.header + page.header_len;
    page.body_len = std::accumulate (page.header + 27, page.header + page.header_len, 0L);

    for (int b = 0; b < 8; ++b)
        page.header[6 + b] = (unsigned char) (minutes >> (8 * b)); // the granule position

    // The checksum covers the header too. Left as it was, it would no longer match and the page
    // would be dropped as damaged, so its claim would not be put to the test.
    ogg_page_checksum_set (&page);
    oggClaim.replaceWithData (oggData.getData(), oggData.getSize());

    const auto mp3Claim = writeAudioFile (fixture ("minutes.mp3"), twoTones (2, 4800, sampleRate), sampleRate, Codec::mp3);
    juce::MemoryBlock mp3Data;
    mp3Claim.loadFileAsData (mp3Data);
    const auto* mp3Bytes = static_cast<const char*> (mp3Data.getData());
    // lame names this tag "Info" in a file of constant bitrate. Four bytes of flags follow the
    // name and then the frame count, both big-endian, so the lowest flag is in byte 7 and the
    // count starts at byte 8.
    const auto tag = (int) (std::search (mp3Bytes, mp3Bytes + mp3Data.getSize(), "Info", "Info" + 4) - mp3Bytes);
    ASSERT_LT (tag + 12, (int) mp3Data.getSize());
    ASSERT_EQ (mp3Bytes[tag + 7] & 1, 1) << "the tag holds a frame count";
    // 12000000 / 1152 rounds down to 10416 frames, still close to 250 seconds.
    const auto frames = (juce::uint32) (minutes / 1152);
    patchBytes (mp3Claim, tag + 8, {(juce::uint8) (frames >> 24), (juce::uint8) (frames >> 16), (juce::uint8) (frames >> 8), (juce::uint8) frames});

    struct Case
    {
        const char* what;
        juce::File file;
    };

    const Case cases[] = {
        {"three channels", writeAudioFile (fixture ("three.wav"), twoTones (3, 4800, sampleRate), sampleRate, Codec::wav)},
        {"not audio", notAudio},
        {"an empty file", empty},
        {"a file with no samples", writeAudioFile (fixture ("nothing.wav"), juce::AudioBuffer<float> (2, 0), sampleRate, Codec::wav)},
        {"a WAV file cut short", truncated},
        {"an AIFF file cut short", truncatedAiff},
        {"a file cut inside its header", cutInHeader},
        {"a header claiming billions of bytes", hugeClaim},
        {"a header claiming billions of samples", hugeFlac},
        {"a FLAC header claiming minutes", flacClaim},
        {"an Ogg stream whose last page claims minutes", oggClaim},
        {"an MP3 file whose VBR header claims minutes", mp3Claim},
        // Found by fuzzing: 400 samples at 2 Hz would have been stretched into 200 seconds.
        {"a header claiming a rate no recording has", writeAudioFile (fixture ("slow.wav"), twoTones (2, 400, 2.0), 2.0, Codec::wav)},
        {"a missing file", fixture ("missing.wav")},
        {"a folder", home.getFolder()},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        recreateProcessor();
        prepare (sampleRate);
        restoreRecordedLayer (4800);

        import (c.file);

        ASSERT_EQ (layerCount(), 1);
        EXPECT_EQ (processor->bufferContent.load(), BufferContent::recordedLayers);
        EXPECT_EQ (processor->bufferLengthSamples.load(), 4800);
        // The last sample on the left and the first on the right, both as restoreRecordedLayer
        // wrote them.
        EXPECT_EQ (layer().getSample (0, 4799), 0.25f);
        EXPECT_EQ (layer().getSample (1, 0), -0.25f);
        EXPECT_EQ (recordingMode(), "Auto recording");
        // A refusal has to clear the flag as well: while it is set, loadFile queues nothing, and
        // no further file could be loaded.
        EXPECT_FALSE (processor->fileLoading.load());
    }
}

TEST_F (FileImport, CompressedFilesCutShortNeverLoadMoreThanTheWholeFile)
{
    for (auto codec : {Codec::flac, Codec::ogg, Codec::mp3})
    {
        SCOPED_TRACE (extensionOf (codec));
        const auto file = writeAudioFile (fixture (juce::String ("cut") + extensionOf (codec)), twoTones (2, 48000, sampleRate), sampleRate, codec);
        truncateFile (file, file.getSize() / 2);

        recreateProcessor();
        prepare (sampleRate);
        import (file);

        EXPECT_FALSE (processor->fileLoading.load());
        // Both outcomes are allowed, a refusal with no layer or one layer with what could be
        // decoded. Just the upper bound is fixed, at 48000 + 4608 = 52608 samples.
        EXPECT_LE (layerCount(), 1);

        if (layerCount() == 1)
        {
            EXPECT_LE (processor->bufferLengthSamples.load(), 48000 + 4 * 1152);
        }
    }
}

TEST_F (FileImport, AFileWhoseMemoryCannotBeHadIsRefusedAndLosesNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes reserve address space of their own";
#endif

    // A FLAC stream claiming 100 million samples: within what a layer may hold, but far more
    // than this process is then allowed to allocate.
    const auto file = writeAudioFile (fixture ("big.flac"), twoTones (2, 4800, sampleRate), sampleRate, Codec::flac);
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    const juce::uint64 claimed = 100000000;
    // 100000000 fits in 32 bits, so the shift gives 0 and the count's top four bits are cleared.
    // The loop then writes the rest with the highest byte first: 05 f5 e1 00.
    data[21] = (char) (((juce::uint8) data[21] & 0xf0) | (juce::uint8) (claimed >> 32));

    for (int i = 0; i < 4; ++i)
        data[(size_t) (22 + i)] = (char) (juce::uint8) (claimed >> (8 * (3 - i)));

    file.replaceWithData (data.getData(), data.getSize());

    restoreRecordedLayer (4800);

    rlimit previous{};
    ASSERT_EQ (getrlimit (RLIMIT_AS, &previous), 0);
    // The first number in statm is the process's total virtual size in pages, the quantity that
    // RLIMIT_AS limits.
    const auto pages = juce::File ("/proc/self/statm").loadFileAsString().getLargeIntValue();
    const auto inUse = (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE);
    rlimit limited = previous;
    // Leaves 256 MiB of room above what is in use. The claimed stereo layer would need 100000000 *
    // 2 * 4 bytes, about 800 MB, so its allocation has to fail while small ones still succeed.
    limited.rlim_cur = inUse + (rlim_t) 256 * 1024 * 1024;

    if (previous.rlim_cur != RLIM_INFINITY && previous.rlim_cur < limited.rlim_cur)
        GTEST_SKIP() << "the address space is limited already";

    ASSERT_EQ (setrlimit (RLIMIT_AS, &limited), 0);
    processor->loadFile (file, false);
    // Kept in a variable and asserted after the old limit is back. An ASSERT here would return
    // with the limit in force and starve the tests that run later in this process.
    const auto idle = processor->resizingThread->waitUntilIdle (10000);
    setrlimit (RLIMIT_AS, &previous);
    ASSERT_TRUE (idle);

    ASSERT_EQ (layerCount(), 1);
    EXPECT_EQ (processor->bufferContent.load(), BufferContent::recordedLayers);
    EXPECT_EQ (layer().getSample (0, 0), 0.25f);
    EXPECT_EQ (recordingMode(), "Auto recording");
    EXPECT_FALSE (processor->fileLoading.load());
}

TEST_F (FileImport, NothingIsQueuedWhileAFileLoadsOrBeforeTheFirstPrepare)
{
    const auto file = writeAudioFile (fixture ("idle.wav"), twoTones (2, 4800, sampleRate), sampleRate, Codec::wav);

    // Set by hand to stand for an import in progress. It is cleared again before the wait, so a
    // request that had been queued after all would now run and show up as a layer.
    processor->fileLoading = true;
    processor->loadFile (file, false);
    processor->openFileChooser();
    processor->fileLoading = false;
    waitForWorker();
    EXPECT_EQ (layerCount(), 0);
    EXPECT_EQ (processor->fileChooser, nullptr);

    recreateProcessor();
    processor->loadFile (file, false);
    EXPECT_EQ (processor->resizingThread, nullptr);
    // Creates the worker. Waiting for it shows that the earlier request was dropped and not kept
    // for the first prepare.
    prepare (sampleRate);
    waitForWorker();
    EXPECT_EQ (layerCount(), 0);
}
