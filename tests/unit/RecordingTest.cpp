#include "support/EngineFixture.h"

#include <complex>
#include <optional>
#include <thread>

// Takes: how they start (input level, record request, host transport), how long they are, what
// an overdub makes of the layer under it, and how the layers are kept.

class Recording : public EngineRateTest
{
protected:
    void SetUp() override
    {
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 1.0f);
    }

    int layerCount() { return processor->layers.size(); }

    const juce::AudioBuffer<float>& layerAudio (int index) { return *processor->layers[index]->currentAudio; }

    /** Runs a constant input in bursts of a few blocks, letting the worker catch up after each, as
        it would while a host plays in real time. */
    void processLive (double seconds, float value)
    {
        const auto total = (int) (seconds * sampleRate);

        for (int done = 0; done < total; done += 8 * blockSize)
        {
            processConstant (juce::jmin (8 * blockSize, total - done), value);
            waitForWorker();
        }
    }

    /** Quiet, then the input jumps to a steady level in the middle of a block and stays there
        for longer than a take; that block's level starts an Auto take. Returns where in the
        block the jump is. */
    int processAnOnset()
    {
        const int onset = 200;
        processSilence (10 * blockSize);
        process (Signals::generated (2, (int) (1.2 * sampleRate), [onset] (int, int i)
                                     { return i < onset ? 0.0f : 0.5f; }));
        waitForWorker();
        return onset;
    }

    /** The take begins with the silence before its onset, at most the 20 ms pre-roll of it, and
        then holds the sound, whole, for 40 ms and more. */
    void expectTakeBeginsAtItsOnset (const juce::AudioBuffer<float>& take, const std::string& what)
    {
        const auto chunk = processor->recordChunkBuffer.getNumSamples();
        int lead = 0;

        while (lead < take.getNumSamples() && take.getSample (0, lead) == 0.0f)
            ++lead;

        EXPECT_GT (lead, 1) << what << ": the take begins after the onset";
        EXPECT_LE (lead, chunk) << what;

        for (int c = 0; c < take.getNumChannels(); ++c)
            for (int i = lead; i < juce::jmin (lead + 2 * chunk, take.getNumSamples()); ++i)
                ASSERT_GT (std::abs (take.getSample (c, i)), 0.0f) << what << ", channel " << c << ", sample " << i;
    }

    /** A new processor in one orientation whose takes start on request, ready for one. */
    void prepareInOrientation (bool reverse)
    {
        recreateProcessor();
        SetUp();
        setChoice ("recordingMode", "File import");
        setValue ("reversed", reverse ? 1.0f : 0.0f);
        prepare (GetParam());
        processSilence (blockSize);
        waitForWorker();
    }

    /** A copy of what the running take holds. Made under the engine lock, as the engine's own
        readers do: the worker writes to the pages ahead of the take's head meanwhile, leaving
        their samples as they are. */
    juce::AudioBuffer<float> copyOfTheTake()
    {
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        juce::AudioBuffer<float> copy;
        copy.makeCopyOf (*processor->recordBuffer->currentAudio);
        return copy;
    }

    /** The take as a stop now stores it: its last 10 ms faded out towards where its head stands,
        written upwards forwards and downwards reversed. */
    juce::AudioBuffer<float> copyOfTheTakeAsAStopStoresIt (bool reverse)
    {
        auto copy = copyOfTheTake();
        const auto head = processor->recordPosition;
        const auto fade = (int) (sampleRate / 100.0);

        for (int c = 0; c < copy.getNumChannels(); ++c)
            for (int i = 0; i < fade; ++i)
            {
                const auto index = reverse ? head + i : head - fade + i;

                if (juce::isPositiveAndBelow (index, copy.getNumSamples()))
                    copy.setSample (c, index, copy.getSample (c, index) * (reverse ? (float) i / (float) fade : 1.0f - (float) i / (float) fade));
            }

        return copy;
    }

    /** A take of a sine, started on request, for some seconds. */
    void recordSineTake (bool reverse, double seconds)
    {
        prepareInOrientation (reverse);
        requestRecordToggle (0.3f);
        process (Signals::sine (2, (int) (seconds * sampleRate), sampleRate, 110.0, 0.3f));
    }

    /** The level profile of a stored layer as measured afresh from its audio: each of the equal
        segments' RMS, the mean of both channels'. */
    std::vector<float> measuredProfile (int index)
    {
        const auto& audio = layerAudio (index);
        const auto segments = processor->volumeSegmentCount;
        const auto segmentLength = audio.getNumSamples() / segments;
        std::vector<float> profile;

        for (int j = 0; j < segments; ++j)
            profile.push_back ((Signals::rms (audio, 0, j * segmentLength, segmentLength)
                                + Signals::rms (audio, 1, j * segmentLength, segmentLength))
                               / 2.0f);

        return profile;
    }

    void expectProfileMatchesAudio (int index, const std::string& what)
    {
        const auto& stored = processor->layers[index]->segmentVolumes;
        const auto measured = measuredProfile (index);
        ASSERT_EQ (stored.size(), (int) measured.size()) << what;

        for (size_t j = 0; j < measured.size(); ++j)
        {
            EXPECT_GT (measured[j], 0.0f) << what << ", segment " << j;
            EXPECT_NEAR (stored[(int) j], measured[j], 1.0e-4f * measured[j]) << what << ", segment " << j;
        }
    }
};

TEST_P (Recording, AutoRecordingStartsOnlyWhenTheLevelPassesTheThreshold)
{
    struct Case
    {
        float thresholdDb, level;
        bool starts;
    };

    const Case cases[] = {
        {-30.0f, 0.031622777f * 0.999f, false},
        {-30.0f, 0.031622777f * 1.001f, true},
        {-30.0f, 0.5f, true},
        {-12.0f, 0.2f, false},
        {-12.0f, 0.26f, true},
        {-60.0f, 0.0011f, true},
        {0.0f, 0.99f, false},
    };

    for (const auto& c : cases)
    {
        recreateProcessor();
        SetUp();
        setValue ("thresholdVolume", c.thresholdDb);
        prepare (GetParam());

        processConstant (4 * blockSize, c.level);

        EXPECT_EQ (processor->take.status() == RecordingStatus::recording, c.starts)
            << c.thresholdDb << " dB, level " << c.level;
        EXPECT_NEAR (processor->inputLevel.load(), c.level, 1.0e-6f);
    }
}

TEST_P (Recording, TheInputLevelIsTheRmsOfTheLatestWindowWhateverCameBefore)
{
    // Loud noise, then noise 100 dB quieter, digital silence, a quiet tone and loud noise again,
    // the channels apart, in blocks of one size or of sizes that keep changing: after every
    // block the level is that of the window's samples alone, as if summed afresh, however loud
    // what left the window was.
    const auto length = (int) (3.0 * GetParam());
    juce::Random random (11);
    const auto input = Signals::generated (2, length, [&] (int c, int i)
                                           {
        const auto t = (double) i / GetParam();
        const auto noise = 2.0f * random.nextFloat() - 1.0f;
        const auto gain = c == 0 ? 1.0f : 0.5f;

        if (t < 0.5) return gain * 0.9f * noise;
        if (t < 1.0) return gain * 1.0e-5f * noise;
        if (t < 1.3) return 0.0f;
        if (t < 2.0) return gain * 1.0e-3f * (float) std::sin (0.05 * i);
        if (t < 2.5) return gain * 0.7f * noise;
        return gain * 3.0e-6f * noise; });

    const std::vector<int> sizes[] = {{64}, {512}, {64, 17, 512, 200, 1, 333}};

    for (const auto& sizeCycle : sizes)
    {
        recreateProcessor();
        SetUp();
        setValue ("thresholdVolume", 0.0f);
        prepare (GetParam());
        const auto window = processor->inputLevelWindow.getNumSamples();
        juce::MidiBuffer midi;
        int checked = 0;

        for (int start = 0, b = 0; start < length; ++b)
        {
            const auto size = juce::jmin (sizeCycle[(size_t) b % sizeCycle.size()], length - start);
            juce::AudioBuffer<float> block (2, size);

            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, start, size);

            processor->processBlock (block, midi);
            start += size;

            double expected = 0.0;

            for (int c = 0; c < 2; ++c)
            {
                double sum = 0.0;

                for (int i = juce::jmax (0, start - window); i < start; ++i)
                {
                    const float square = input.getSample (c, i) * input.getSample (c, i);
                    sum += square;
                }

                expected = juce::jmax (expected, std::sqrt (sum / window));
            }

            const auto level = (double) processor->inputLevel.load();
            ASSERT_NEAR (level, expected, 3.0e-7 * expected) << "block sizes from " << sizeCycle.front() << ", up to sample " << start;
            ++checked;
        }

        EXPECT_GT (checked, length / 512);
    }
}

TEST_P (Recording, ABadSampleInTheInputNeverDeafensAutoRecording)
{
    // One sample from an effect earlier in the chain that is not a number, infinite, or so large
    // that its square is: the level leaves it out, and a phrase played right after it starts a
    // take at once. Blocks far shorter than the level's window keep a running sum, which such a
    // sample must not turn into something that is no sum of the window's squares any more.
    const float badValues[] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1.0e30f};
    constexpr int smallBlock = 64;

    for (const auto bad : badValues)
        [&]
    {
        recreateProcessor();
        SetUp();
        setChoice ("recordingMode", "Auto recording");
        setValue ("thresholdVolume", -30.0f);
        prepare (GetParam(), smallBlock);
        processSilence (20 * smallBlock);
        waitForWorker();

        // Some quiet, the bad sample in both channels, 5 ms of quiet, then the phrase.
        const auto badAt = 10 * smallBlock + 7;
        const auto phraseAt = badAt + (int) (0.005 * sampleRate);
        const auto length = phraseAt + (int) (0.5 * sampleRate);
        const auto input = Signals::generated (2, length, [&] (int, int i)
                                               { return i == badAt ? bad : (i < phraseAt ? 1.0e-4f : 0.3f); });

        const auto window = processor->inputLevelWindow.getNumSamples();
        juce::MidiBuffer midi;
        int takeStartedAt = -1;

        for (int start = 0; start < length; start += smallBlock)
        {
            const auto size = juce::jmin (smallBlock, length - start);
            juce::AudioBuffer<float> block (2, size);

            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, start, size);

            processor->processBlock (block, midi);

            if (takeStartedAt < 0 && processor->take.status() != RecordingStatus::notRecording)
                takeStartedAt = start + size;

            // The level of the window's samples whose squares are numbers, as summed afresh.
            const auto end = start + size;
            double sum = 0.0;

            for (int i = juce::jmax (0, end - window); i < end; ++i)
            {
                const float square = input.getSample (0, i) * input.getSample (0, i);

                if (std::isfinite (square))
                    sum += square;
            }

            const auto expected = std::sqrt (sum / window);
            ASSERT_NEAR ((double) processor->inputLevel.load(), expected, 1.0e-6 * expected + 1.0e-9)
                << "bad sample " << bad << ", up to sample " << end;
        }

        ASSERT_GE (takeStartedAt, 0) << "bad sample " << bad << ": the phrase started no take";
        EXPECT_LE (takeStartedAt - phraseAt, 2 * smallBlock) << "bad sample " << bad;
    }();
}

TEST_P (Recording, AFirstTakeFillsTheBufferAndBecomesTheOnlyLayer)
{
    prepare (GetParam());
    const auto length = (int) sampleRate;
    const auto loudPart = (int) (0.3 * sampleRate);

    // Loud for a moment, so the level starts a take, then quiet until the buffer is full.
    const auto tone = Signals::sine (2, (int) (1.5 * sampleRate), sampleRate, 220.0, 0.5f);
    process (Signals::generated (2, tone.getNumSamples(), [&] (int c, int i)
                                 { return i < loudPart ? tone.getSample (c, i) : 0.0f; }));
    waitForWorker();

    ASSERT_EQ (layerCount(), 1);
    EXPECT_EQ (processor->bufferContent.load(), BufferContent::recordedLayers);
    EXPECT_EQ (processor->bufferLengthSamples.load(), length);
    EXPECT_EQ (layerAudio (0).getNumSamples(), length);
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_GT (Signals::rms (layerAudio (0), 0, loudPart / 4, loudPart / 2), 0.1f);
    EXPECT_EQ (Signals::rms (layerAudio (0), 0, loudPart + 2 * blockSize, length - loudPart - 3 * blockSize), 0.0f);
    EXPECT_EQ (valueOf ("externalRecord"), 0.0f) << "the record trigger follows the take";
}

TEST_P (Recording, TakeLengthFollowsTheSyncedChoiceAtTheHostTempo)
{
    struct Case
    {
        const char* choice;
        std::optional<double> bpm;
        double bars;
    };

    const Case cases[] = {
        {"One beat (quarter note)", 120.0, 0.25},
        {"Five beats", std::nullopt, 1.25},
        {"One bar (whole note)", 90.0, 1.0},
        {"Two bars", 140.0, 2.0},
        {"Three beats (dotted half note)", 100.0, 0.75},
    };

    for (const auto& c : cases)
    {
        recreateProcessor();
        setValue ("clockedBufferLength", 1.0f);
        setChoice ("bufferLengthSynced", c.choice);
        playHead.bpm = c.bpm;
        prepare (GetParam());

        // The first block brings the host's tempo; the record buffer follows it on the worker.
        processSilence (blockSize);
        waitForWorker();

        const auto bar = (int) (60.0 / c.bpm.value_or (120.0) * 4.0 * sampleRate);
        const auto expected = c.bars == 1.0 ? bar : (int) (bar * c.bars * 4.0 * 0.25);
        EXPECT_EQ (processor->recordBuffer->currentAudio->getNumSamples(), expected) << c.choice;
    }
}

TEST_P (Recording, ATakeStartsWithItsPhraseWhileTheTempoMovesAndFromAFreshInstancesFirstBlock)
{
    struct Case
    {
        const char* name;
        double bpm, bpmPerBlock;
        int phraseBlock;
    };

    const Case cases[] = {
        {"an accelerando", 100.0, 0.01, 20},
        {"a ritardando", 140.0, -0.01, 20},
        {"a fresh instance at 50 bpm", 50.0, 0.0, 0},
        {"a fresh instance at 90 bpm", 90.0, 0.0, 0},
        {"a fresh instance at 137.5 bpm", 137.5, 0.0, 0},
        {"a fresh instance at 200 bpm", 200.0, 0.0, 0},
    };

    for (const auto& c : cases)
    {
        // Online the worker keeps up with every block; offline it never gets a turn.
        for (const bool offline : {false, true})
        {
            const auto what = std::string (c.name) + (offline ? ", offline" : ", online");

            // The default settings: Auto recording, a buffer of two bars at the host's tempo.
            recreateProcessor();
            playHead.bpm = c.bpm;
            prepare (GetParam());
            std::optional<HeldWorker> held;

            if (offline)
                held.emplace (*processor);

            const int onset = 200;
            const auto phrase = Signals::generated (2, (int) (0.2 * sampleRate), [&] (int, int i)
                                                    { return i < onset ? 0.0f : 0.4f * (float) std::sin (0.05 * (i - onset)); });

            for (int b = 0; b * blockSize < c.phraseBlock * blockSize + phrase.getNumSamples(); ++b)
            {
                playHead.bpm = c.bpm + b * c.bpmPerBlock;
                const auto start = (b - c.phraseBlock) * blockSize;

                process (Signals::generated (2, blockSize, [&] (int channel, int i)
                                             { return start + i >= 0 && start + i < phrase.getNumSamples() ? phrase.getSample (channel, start + i) : 0.0f; }));

                if (b == c.phraseBlock)
                {
                    EXPECT_EQ (processor->take.status(), RecordingStatus::recording) << what << ": the phrase began in this block";
                    const auto bar = (int) (60.0 / *playHead.bpm * 4.0 * sampleRate);
                    EXPECT_EQ (processor->bufferLengthSamples.load(), 2 * bar) << what << ": two bars at this block's tempo";
                }

                if (!offline)
                    waitForWorker();
            }

            if (processor->take.status() == RecordingStatus::recording)
                expectTakeBeginsAtItsOnset (*processor->recordBuffer->currentAudio, what);
        }
    }
}

TEST_P (Recording, ASyncedTakeIsStoredAsRecordedAndThenGetsStorageOfItsOwnLength)
{
    for (bool reverse : {false, true})
    {
        const std::string what = reverse ? "reversed" : "forward";
        prepareInOrientation (reverse);
        setValue ("clockedBufferLength", 1.0f);
        setChoice ("bufferLengthSynced", "One bar (whole note)");
        processor->timerCallback();
        playHead.bpm = 100.0;
        processSilence (blockSize);
        waitForWorker();

        // A bar at 100 bpm, recorded into storage kept for far slower tempos.
        const auto bar = (int) (60.0 / 100.0 * 4.0 * sampleRate);
        juce::AudioBuffer<float> stored;

        {
            // Looked at while the worker is held: once it runs, it replaces the layer's audio and
            // frees the storage the take was recorded into.
            const HeldWorker held (*processor);
            requestRecordToggle (0.3f);
            process (Signals::sine (2, bar + 4 * blockSize, sampleRate, 110.0, 0.3f));

            ASSERT_EQ (layerCount(), 1) << what;
            EXPECT_EQ (processor->bufferLengthSamples.load(), bar) << what;
            EXPECT_TRUE (processor->layers[0]->refersToTakeStorage (layerAudio (0))) << what << ": stored where it was recorded";
            // A copy of what the layer holds now (copying by construction would refer to the same storage).
            stored.makeCopyOf (layerAudio (0));
        }

        ASSERT_EQ (stored.getNumSamples(), bar) << what;
        EXPECT_GT (Signals::rms (stored, 0, bar / 4, bar / 2), 0.1f) << what;

        waitForWorker();
        processSilence (blockSize);
        waitForWorker();

        const auto& layer = *processor->layers[0];
        EXPECT_EQ (layer.takeStorage.getNumSamples(), 0) << what << ": the storage kept for the take is given back";
        ASSERT_EQ (layer.currentAudio->getNumSamples(), bar) << what;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < bar; i += 7)
                ASSERT_EQ (layer.currentAudio->getSample (c, i), stored.getSample (c, i)) << what << ", sample " << i;
    }
}

TEST_P (Recording, ARecordRequestStartsATakeAndASecondOneStoresItShortened)
{
    setChoice ("recordingMode", "File import");
    prepare (GetParam());
    processSilence (blockSize);
    waitForWorker();

    requestRecordToggle (0.3f);
    EXPECT_EQ (processor->take.status(), RecordingStatus::recording);

    processConstant ((int) (0.3 * sampleRate), 0.3f);
    const auto written = processor->recordPosition;
    requestRecordToggle (0.3f);

    // The worker gives the shortened take storage of its own length, replacing the layer's audio.
    waitForWorker();
    ASSERT_EQ (layerCount(), 1);
    EXPECT_EQ (processor->bufferLengthSamples.load(), written);
    EXPECT_EQ (layerAudio (0).getNumSamples(), written);
    EXPECT_EQ (written % processor->recordChunkBuffer.getNumSamples(), 0) << "takes are written in whole chunks";
}

TEST_P (Recording, ATakeStoppedAtOnceKeepsFiftyMilliseconds)
{
    setChoice ("recordingMode", "File import");
    prepare (GetParam(), 128);
    processSilence (blockSize);
    waitForWorker();

    requestRecordToggle (0.5f);
    processConstant (3 * blockSize, 0.5f);
    requestRecordToggle (0.5f);

    ASSERT_EQ (layerCount(), 1);
    EXPECT_EQ (processor->bufferLengthSamples.load(), (int) (0.05 * sampleRate));
}

TEST_P (Recording, ClassicRecordingFollowsTheHostTransport)
{
    setChoice ("recordingMode", "Classic recording");
    prepare (GetParam());
    processSilence (blockSize);
    waitForWorker();

    playHead.playing = true;
    processConstant (blockSize, 0.2f);
    EXPECT_EQ (processor->take.status(), RecordingStatus::recording);

    processConstant ((int) (0.2 * sampleRate), 0.2f);
    playHead.playing = false;
    processConstant (blockSize, 0.2f);
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_EQ (layerCount(), 1);

    // Without the setting the transport starts nothing.
    processor->startRecordingOnTransportStart = false;
    processConstant ((int) (3 * sampleRate), 0.0f);
    playHead.playing = true;
    processConstant (blockSize, 0.2f);
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
}

TEST_P (Recording, InClassicRecordingAFullTakeGoesStraightIntoAnOverdub)
{
    setChoice ("recordingMode", "Classic recording");
    prepare (GetParam());
    processSilence (blockSize);
    waitForWorker();

    requestRecordToggle (0.2f);
    waitForWorker(); // as the worker would in the second the take lasts
    processConstant ((int) (1.2 * sampleRate), 0.2f);

    EXPECT_EQ (layerCount(), 1);
    EXPECT_EQ (processor->take.status(), RecordingStatus::overdubbing);
    waitForWorker();
    EXPECT_EQ (valueOf ("externalRecord"), 1.0f) << "the record trigger stays on throughout";
}

TEST_P (Recording, AnAutoTakeBeginsWithTheTwentyMillisecondsBeforeTheThreshold)
{
    prepare (GetParam());
    const auto onset = processAnOnset();

    ASSERT_EQ (layerCount(), 1);
    const auto chunk = processor->recordChunkBuffer.getNumSamples();
    const auto firstSound = chunk - (blockSize - onset);

    EXPECT_EQ (layerAudio (0).getSample (0, firstSound - 1), 0.0f);
    EXPECT_GT (layerAudio (0).getSample (0, firstSound), 0.0f);
    EXPECT_GT (layerAudio (0).getSample (0, chunk), 0.0f);
}

TEST_P (Recording, AnAutoTakeHoldsItsOnsetWhateverTheBlockSize)
{
    // Offline renders use long blocks: the onset may lie far more than the 20 ms before the end
    // of the block whose level starts the take.
    for (const int size : {512, 1024, 2048, 4096})
    {
        for (const bool overdub : {false, true})
        {
            const auto what = std::to_string (size) + (overdub ? "-sample blocks, overdub" : "-sample blocks, first take");
            recreateProcessor();
            SetUp();
            setChoice ("overdubbingMode", "None");
            prepare (GetParam(), size);
            processSilence (blockSize);

            if (overdub)
                restoreLayers ({{0.2f, 0.2f}}, (int) sampleRate);

            processAnOnset();
            ASSERT_EQ (layerCount(), overdub ? 2 : 1) << what;
            expectTakeBeginsAtItsOnset (layerAudio (0), what);
        }
    }
}

TEST_P (Recording, AReversedTakeIsTheForwardTakeTurnedAround)
{
    std::vector<float> forward, reversed;

    for (bool reverse : {false, true})
    {
        prepareInOrientation (reverse);

        requestRecordToggle (0.0f);
        process (Signals::generated (2, (int) (1.2 * sampleRate), [this] (int, int i)
                                     { return 0.5f * (float) std::sin (0.01 * i) * (float) (i + 1) / (float) sampleRate; }));

        ASSERT_EQ (layerCount(), 1);
        const auto& audio = layerAudio (0);
        EXPECT_EQ (processor->buffersReversed.load(), reverse);
        EXPECT_EQ (processor->layers[0]->currentAudio, reverse ? processor->layers[0]->reversedAudio.get() : processor->layers[0]->forwardAudio.get());
        (reverse ? reversed : forward).assign (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
    }

    // The head starts one sample below the end, so the reversed take sits one sample lower.
    ASSERT_EQ (forward.size(), reversed.size());
    const auto length = (int) forward.size();
    const auto chunk = (int) (0.02 * GetParam());

    for (int j = chunk; j < length - 2 * chunk; j += 97)
        ASSERT_NEAR (reversed[(size_t) (length - 2 - j)], forward[(size_t) j], 1.0e-6f) << j;
}

TEST_P (Recording, OverdubTypesCarryTheOldLayerOverByTheirDepth)
{
    struct Case
    {
        const char* type;
        float depth;
        float writtenGain, restGain;
    };

    // The new input comes on the right channel only, so the left channel shows what is left of
    // the old layer. Its chunk level is (0 + 0.1) / 2 = 0.05; Sidechain at 100 ducks by 1 - 10 x 0.05.
    const Case cases[] = {
        {"Feedback", 50.0f, 0.5f, 0.5f},
        {"Feedback", 0.0f, 0.0f, 0.0f},
        {"Feedback", 100.0f, 1.0f, 1.0f},
        {"Sustain", 100.0f, 0.5f, 1.0f},
        {"Sustain", 0.0f, 0.95f, 1.0f},
        {"None", 50.0f, 0.0f, 1.0f},
    };

    for (const auto& c : cases)
    {
        recreateProcessor();
        SetUp();
        setChoice ("recordingMode", "File import");
        setChoice ("overdubbingMode", c.type);
        setValue ("fixedFeedbackOverdubDepth", c.depth);
        setValue ("duckingOverdubDepth", c.depth);
        prepare (GetParam());
        processSilence (blockSize);
        restoreLayers ({{0.2f, 0.2f}}, (int) sampleRate);

        const auto rightOnly = [] (int channel, int)
        { return channel == 1 ? 0.1f : 0.0f; };
        processor->take.requestToggle();
        process (Signals::generated (2, (int) (0.5 * sampleRate), rightOnly));
        processor->take.requestToggle();
        process (Signals::generated (2, 4 * blockSize, rightOnly));

        ASSERT_EQ (layerCount(), 2) << c.type << " " << c.depth;
        const auto& layer = layerAudio (0);
        EXPECT_NEAR (layer.getSample (0, (int) (0.25 * sampleRate)), 0.2f * c.writtenGain, 1.0e-6f) << c.type << " " << c.depth;
        EXPECT_NEAR (layer.getSample (0, (int) (0.9 * sampleRate)), 0.2f * c.restGain, 1.0e-6f) << c.type << " " << c.depth;
        EXPECT_EQ (processor->selectedLayer.load(), 0);
    }
}

TEST_P (Recording, AReversedOverdubCarriesTheOldLayerOverEverySampleOfIt)
{
    // The reversed head starts one sample below the layer's end, where no chunk ever reaches: that
    // sample is carried over as every other is, rather than left as whatever the record buffer's
    // storage held before (silence when the worker made it anew, an old take's audio when it was
    // used before).
    for (bool reverse : {false, true})
        for (const auto depth : {50.0f, 100.0f})
        {
            prepareInOrientation (reverse);
            setChoice ("overdubbingMode", "Feedback");
            setValue ("fixedFeedbackOverdubDepth", depth);
            const auto length = (int) sampleRate;
            restoreLayers ({{0.2f, 0.2f}}, length);
            ASSERT_EQ (processor->buffersReversed.load(), reverse);

            // The input comes on the right channel only: the left shows what is carried over.
            processor->take.requestToggle();
            process (Signals::generated (2, (int) (1.5 * sampleRate), [] (int channel, int)
                                         { return channel == 1 ? 0.1f : 0.0f; }));

            ASSERT_EQ (layerCount(), 2) << reverse << " " << depth;
            const auto& layer = layerAudio (0);
            ASSERT_EQ (layer.getNumSamples(), length);

            for (int i = 0; i < length; ++i)
                ASSERT_NEAR (layer.getSample (0, i), 0.2f * depth / 100.0f, 1.0e-6f) << (reverse ? "reversed" : "forwards") << ", depth " << depth << ", sample " << i;
        }
}

TEST_P (Recording, AnOverdubStoppedEarlyIsStoredWholeAndATakeAskedForMeanwhileFollows)
{
    struct Case
    {
        const char* name;
        bool reverse, classic, byModeChange = false;
    };

    const Case cases[] = {
        {"forwards, stopped by request", false, false},
        {"reversed, stopped by request", true, false},
        {"Classic recording, the host stops and starts again at once", false, true},
        {"forwards, stopped by the editor changing the recording mode", false, false, true},
        {"reversed, stopped by the editor changing the recording mode", true, false, true},
    };

    for (const auto& c : cases)
    {
        prepareInOrientation (c.reverse);
        setChoice ("recordingMode", c.classic ? "Classic recording" : "File import");
        waitForWorker();
        setChoice ("overdubbingMode", "Feedback");
        setValue ("fixedFeedbackOverdubDepth", 50.0f);
        const auto length = (int) (10.0 * sampleRate);
        restoreLayers ({{0.2f, 0.4f}}, length);

        playHead.playing = c.classic;
        if (!c.classic)
            processor->take.requestToggle();

        processLive (1.0, 0.3f);
        ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing) << c.name;
        const auto head = processor->recordPosition;
        const auto chunk = processor->recordChunkBuffer.getNumSamples();

        if (c.byModeChange)
        {
            // The change stops the overdub; the blocks make its rest and store it, as after a
            // stop, however prompt the worker is: when it is stored is the blocks' pace alone.
            std::thread editor ([this]
                                { setChoice ("recordingMode", "Auto recording"); });
            editor.join();
            waitForWorker();
            EXPECT_EQ (processor->take.phase(), Take::Phase::stoppedEarly) << c.name;
            EXPECT_EQ (layerCount(), 1) << c.name;
        }
        else if (c.classic)
        {
            playHead.playing = false;
            processConstant (blockSize, 0.3f);
            playHead.playing = true;
        }
        else
        {
            processor->take.requestToggle();
        }

        // Played into Auto recording, the block would start the next overdub at once.
        processConstant (blockSize, c.byModeChange ? 0.0f : 0.3f);
        processSilence ((int) (0.1 * sampleRate));

        ASSERT_EQ (layerCount(), 2) << c.name;
        EXPECT_EQ (processor->take.status(), c.classic ? RecordingStatus::overdubbing : RecordingStatus::notRecording) << c.name;

        // What was played, then the old layer at the feedback depth, to either end.
        const auto& layer = layerAudio (0);
        const auto recorded = (int) (c.reverse ? length - 0.5 * sampleRate : 0.5 * sampleRate);
        EXPECT_GT (std::abs (layer.getSample (0, recorded) - 0.1f), 0.01f) << c.name;

        const auto restStart = c.reverse ? 0 : head + 2 * chunk;
        const auto restEnd = c.reverse ? head - 2 * chunk : length;

        for (int i = restStart; i < restEnd; i += 97)
        {
            ASSERT_EQ (layer.getSample (0, i), 0.1f) << c.name << ", sample " << i;
            ASSERT_EQ (layer.getSample (1, i), 0.2f) << c.name << ", sample " << i;
        }
    }
}

TEST_P (Recording, AnOverdubStoppedEarlyIsALayerToWhateverComesWhileItsRestIsMade)
{
    // Once stopped, an overdub is the layer it will be: the blocks make its rest (the old layer
    // under what was played) a stretch at a time, and whatever meets it meanwhile sees that
    // layer, whole, not the overdub it was. Each case meets it before any block has made a
    // sample of its rest, then looks at the engine and at a state the host saves.
    enum class Stop
    {
        byRequest,
        byTheEditorChangingTheMode
    };

    struct Case
    {
        const char* name;
        Stop stop;
        bool reverse;
        std::function<void()> meet;
        std::function<void()> afterwards = [] {};
    };

    // The host's, the editor's and the link's threads, where no block runs.
    const auto onAnotherThread = [] (std::function<void()> work)
    {
        std::thread other (std::move (work));
        other.join();
    };

    const Case cases[] = {
        {"the editor's reverse button", Stop::byRequest, false, [&]
         { onAnotherThread ([this]
                            { processor->toggleReversePlayback(); }); }},
        {"the host automating reverse", Stop::byRequest, false, [&]
         {
             setValue ("reversed", 1.0f);
             waitForWorker();
         }},
        {"the editor changing the recording mode", Stop::byTheEditorChangingTheMode, false, [] {}},
        {"the editor changing the recording mode once it stopped, no block after", Stop::byRequest, false, [&]
         {
             // Left to the blocks, as after the stop: a host that stops them saves it whole.
             onAnotherThread ([this]
                              { setChoice ("recordingMode", "Classic recording"); });
             waitForWorker();
             EXPECT_EQ (processor->take.phase(), Take::Phase::stoppedEarly);
         }},
        {"the editor changing the recording mode, reversed", Stop::byTheEditorChangingTheMode, true, [] {}},
        {"a state saved by the host", Stop::byRequest, false, [] {}},
        {"a state saved by the host, reversed", Stop::byRequest, true, [] {}},
        {"the host releasing resources", Stop::byRequest, false, [&]
         { onAnotherThread ([this]
                            { processor->releaseResources(); }); }},
        {"the host preparing again, reversed", Stop::byRequest, true, [&]
         { onAnotherThread ([this]
                            { processor->prepareToPlay (sampleRate, blockSize); }); }},
        {"a preset that reverses, loaded over the link", Stop::byRequest, false, [&]
         { onAnotherThread ([this, text = presetWith ("reversed", 1.0)]
                            { processor->loadPreset ("Reversing", text); }); }},
        {"a clear, while it fades", Stop::byRequest, false, [&]
         {
             processor->clearRequested = true;
             processSilence ((int) (0.2 * sampleRate));
             EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::clearing);
         },
         [&]
         {
             // ... and once it has faded, nothing is left, the stopped overdub included.
             processSilence ((int) (2.5 * sampleRate));
             EXPECT_EQ (layerCount(), 0);
             EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
         }},
        {"a record request, which asks for the next overdub over it", Stop::byRequest, false, [&]
         {
             processor->take.requestToggle();

             const auto nextOverdubRuns = [this]
             { return layerCount() == 2 && processor->take.status() == RecordingStatus::overdubbing; };

             for (int b = 0; b < 200 && !nextOverdubRuns(); ++b)
             {
                 processConstant (blockSize, 0.3f);
                 waitForWorker();
             }

             EXPECT_TRUE (nextOverdubRuns()) << "the request for the next overdub was lost";
             EXPECT_EQ (processor->overdubSourceLayer, 0);
         }},
    };

    // Each case on its own: one that fails leaves the others to be tried.
    for (const auto& c : cases)
        [&]
    {
        prepareInOrientation (c.reverse);
        setValue ("fadeTime", 2.0f);
        setChoice ("overdubbingMode", "Feedback");
        setValue ("fixedFeedbackOverdubDepth", 50.0f);
        const auto length = (int) (10.0 * sampleRate);
        restoreLayers ({{0.2f, 0.4f}}, length);

        processor->take.requestToggle();
        processLive (1.0, 0.3f);
        ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing) << c.name;
        const auto head = processor->recordPosition;
        const auto chunk = processor->recordChunkBuffer.getNumSamples();

        if (c.stop == Stop::byRequest)
        {
            processor->take.requestToggle();
            processConstant (blockSize, 0.3f);
        }
        else
        {
            onAnotherThread ([this]
                             { setChoice ("recordingMode", "Classic recording"); });
        }

        c.meet();

        juce::MemoryBlock saved;
        onAnotherThread ([this, &saved]
                         { processor->getStateInformation (saved); });

        // What was played, then the old layer at the feedback depth, to the end the head was
        // moving to; read in the orientation the overdub was recorded in, whichever way the
        // layer plays now.
        const auto expectWhole = [&] (const std::function<float (int, int)>& sampleAt, const std::string& where)
        {
            const auto recorded = (int) (c.reverse ? length - 0.5 * sampleRate : 0.5 * sampleRate);
            EXPECT_GT (std::abs (sampleAt (0, recorded) - 0.1f), 0.01f) << c.name << ", " << where;

            const auto restStart = c.reverse ? 0 : head + 2 * chunk;
            const auto restEnd = c.reverse ? head - 2 * chunk : length;

            for (int i = restStart; i < restEnd; i += 97)
            {
                ASSERT_EQ (sampleAt (0, i), 0.1f) << c.name << ", " << where << ", sample " << i;
                ASSERT_EQ (sampleAt (1, i), 0.2f) << c.name << ", " << where << ", sample " << i;
            }
        };

        {
            const StateBlockReader state (saved);
            ASSERT_EQ (state.layerCount, 2) << c.name << ": the state saved then";
            ASSERT_EQ (state.records[0].numSamples, length) << c.name;
            const auto* reversedParam = state.xml != nullptr ? state.xml->getChildByAttribute ("id", "reversed") : nullptr;
            const bool savedReversed = reversedParam != nullptr && reversedParam->getDoubleAttribute ("value") >= 0.5;

            expectWhole ([&] (int channel, int i)
                         { return state.records[0].samples[(size_t) channel][(size_t) (savedReversed != c.reverse ? length - 1 - i : i)]; },
                         "the state saved then");
        }

        {
            ASSERT_EQ (layerCount(), 2) << c.name << ": the engine";
            const auto& layer = *processor->layers[0];
            const auto& recordedWay = c.reverse ? *layer.reversedAudio : *layer.forwardAudio;
            ASSERT_EQ (recordedWay.getNumSamples(), length) << c.name;

            expectWhole ([&] (int channel, int i)
                         { return recordedWay.getSample (channel, i); },
                         "the engine");
        }

        c.afterwards();
    }();
}

TEST_P (Recording, TheNewestLayersAreKeptNewestFirst)
{
    setChoice ("recordingMode", "File import");
    setChoice ("overdubbingMode", "None");
    prepare (GetParam());
    processor->maximumBufferCount = 3;
    processSilence (blockSize);
    waitForWorker();

    // Each take plays a note of its own, so that a layer tells which overdub it holds whatever
    // the levelling made of the takes' levels and wherever in the layer the overdub landed.
    const double notes[] = {220.0, 277.2, 329.6, 415.3, 523.3};

    for (auto note : notes)
    {
        // The first take sets the layers' length; the overdubs stop before they reach its end.
        const auto seconds = note == notes[0] ? 0.4 : 0.2;
        processor->take.requestToggle();
        process (Signals::sine (2, (int) (seconds * sampleRate), sampleRate, note, 0.4f));
        processor->take.requestToggle();

        // An overdub stopped early is stored once blocks have made its rest in storage the worker
        // prepared: however slow the worker, the next take starts after that.
        for (int b = 0; b < 400 && processor->take.status() != RecordingStatus::notRecording; ++b)
        {
            processSilence (blockSize);
            waitForWorker();
        }

        processSilence (4 * blockSize);
        waitForWorker();
    }

    ASSERT_EQ (layerCount(), 3);

    const auto amplitudeOf = [&] (const juce::AudioBuffer<float>& audio, double frequency)
    {
        std::complex<double> sum;

        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += (double) audio.getSample (0, i) * std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency * i / sampleRate);

        return 2.0 * std::abs (sum) / juce::jmax (1, audio.getNumSamples());
    };

    // Every layer keeps the first take under its overdub; which overdub it holds is the note
    // loudest among theirs.
    const auto loudestNote = [&] (int index)
    {
        const auto& audio = layerAudio (index);
        return *std::max_element (std::begin (notes) + 1, std::end (notes), [&] (double a, double b)
                                  { return amplitudeOf (audio, a) < amplitudeOf (audio, b); });
    };

    // Newest first: the last three takes, the last in front.
    EXPECT_EQ (loudestNote (0), notes[4]);
    EXPECT_EQ (loudestNote (1), notes[3]);
    EXPECT_EQ (loudestNote (2), notes[2]);
    EXPECT_EQ (processor->selectedLayer.load(), 0);
}

TEST_P (Recording, AnOverdubOnAnOlderLayerDiscardsTheNewerOnes)
{
    setChoice ("recordingMode", "File import");
    prepare (GetParam());
    processSilence (blockSize);
    restoreLayers ({{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}, {0.4f, 0.4f}, {0.5f, 0.5f}}, 4800);

    setValue ("layer", 0.5f);
    ASSERT_EQ (processor->selectedLayer.load(), 2);

    requestRecordToggle (0.2f);

    ASSERT_EQ (layerCount(), 3) << "the two newest layers went in the block the overdub started";
    EXPECT_FLOAT_EQ (layerAudio (0).getSample (0, 100), 0.3f);
    EXPECT_FLOAT_EQ (layerAudio (2).getSample (0, 100), 0.5f);
    EXPECT_EQ (processor->selectedLayer.load(), 0);

    processConstant (2 * blockSize, 0.2f);
    requestRecordToggle (0.2f);
    processSilence (4 * blockSize);
    EXPECT_EQ (layerCount(), 4);
    EXPECT_FLOAT_EQ (layerAudio (1).getSample (0, 100), 0.3f);
}

TEST_P (Recording, AnOverdubOnAnOlderLayerThatEndsInTheBlockItBeganKeepsItselfAndDiscardsTheNewerOnes)
{
    // A host block longer than a short layer: the overdub begins, reaches the layer's end and is
    // stored within the one block, before the block's end lets the newer layers go.
    setChoice ("recordingMode", "File import");
    prepare (GetParam(), 4096);
    processSilence (blockSize);
    const auto length = (int) (0.05 * sampleRate);
    restoreLayers ({{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}}, length);
    ASSERT_LT (length, blockSize);

    setValue ("layer", 0.5f);
    ASSERT_EQ (processor->selectedLayer.load(), 1);
    const std::vector<const Buffer*> restored (processor->layers.begin(), processor->layers.end());

    requestRecordToggle (0.2f);
    ASSERT_EQ (processor->take.phase(), Take::Phase::idle) << "the overdub was stored in the block it began";

    ASSERT_EQ (layerCount(), 3);
    EXPECT_EQ (std::find (restored.begin(), restored.end(), processor->layers[0]), restored.end()) << "the newest is the overdub";
    EXPECT_EQ (processor->layers[1], restored[1]) << "the layer overdubbed comes next";
    EXPECT_EQ (processor->layers[2], restored[2]);
    EXPECT_GT (layerAudio (0).getMagnitude (0, 0, length), 0.0f);
    EXPECT_EQ (processor->selectedLayer.load(), 0);
}

TEST_P (Recording, AnOverdubOfSilenceAddsNoLayer)
{
    // Also after an overdub that a reversal abandoned: the record buffer keeps its role, and what
    // the abandoned take wrote into it is not this take's.
    for (bool afterAnAbandonedOverdub : {false, true})
    {
        recreateProcessor();
        SetUp();
        setChoice ("recordingMode", "File import");
        prepare (GetParam());
        processSilence (blockSize);
        restoreLayers ({{0.1f, 0.1f}}, (int) sampleRate);

        if (afterAnAbandonedOverdub)
        {
            requestRecordToggle (0.3f);
            processConstant (8 * blockSize, 0.3f);
            ASSERT_TRUE (processor->take.running());
            setValue ("reversed", 1.0f);
            processSilence (blockSize);
            waitForWorker();
            ASSERT_EQ (processor->take.phase(), Take::Phase::idle);
            ASSERT_TRUE (processor->buffersReversed.load());
            ASSERT_EQ (layerCount(), 1);
        }

        requestRecordToggle (0.0f);
        EXPECT_EQ (processor->take.status(), RecordingStatus::overdubbing);
        processSilence (4 * blockSize);
        requestRecordToggle (0.0f);
        processSilence (4 * blockSize);
        waitForWorker();
        processSilence (4 * blockSize);

        EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
        EXPECT_EQ (layerCount(), 1) << (afterAnAbandonedOverdub ? "after an abandoned overdub" : "");
    }
}

TEST_P (Recording, TheRecordTriggerAndThePlayTriggerMirrorTheTake)
{
    setChoice ("recordingMode", "File import");
    prepare (GetParam());
    processSilence (blockSize);
    waitForWorker();

    requestRecordToggle (0.3f);
    waitForWorker();

    EXPECT_EQ (processor->take.status(), RecordingStatus::recording);
    EXPECT_EQ (valueOf ("externalRecord"), 1.0f);
    EXPECT_EQ (valueOf ("externalPlay"), 1.0f) << "instant playback starts with the take";

    // The host turning the trigger off stops the take; turning it on while one runs asks nothing.
    setValue ("externalRecord", 1.0f);
    EXPECT_FALSE (processor->take.toggleRequested());
    setValue ("externalRecord", 0.0f);
    EXPECT_TRUE (processor->take.toggleRequested());
    processConstant (blockSize, 0.3f);
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_EQ (layerCount(), 1);
}

TEST_P (Recording, TheRecordTriggerShowsAnOverdubStoppedEarlyAsStopped)
{
    // Stopped, the overdub takes no more input while its rest is made: the host's trigger goes
    // off at once, and what the host then writes to it is read as it would be once the overdub
    // is stored. Turning it on asks for the next overdub, turning it off again calls that off.
    setChoice ("recordingMode", "File import");
    setChoice ("overdubbingMode", "Feedback");
    prepare (GetParam());
    processSilence (blockSize);
    waitForWorker();
    restoreLayers ({{0.2f, 0.4f}}, (int) (10.0 * sampleRate));

    const auto stopEarly = [this]
    {
        processor->take.requestToggle();
        processLive (1.0, 0.3f);
        ASSERT_TRUE (processor->take.running());
        ASSERT_EQ (valueOf ("externalRecord"), 1.0f);

        // The block that stops it makes none of its rest; the worker mirrors the stop.
        processor->take.requestToggle();
        processConstant (blockSize, 0.3f);
        waitForWorker();
        ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);
        ASSERT_FALSE (processor->take.running());
    };

    stopEarly();
    EXPECT_EQ (valueOf ("externalRecord"), 0.0f) << "the trigger goes off when the overdub stops";

    // Written off by the host meanwhile: nothing is asked, and the overdub is stored.
    setValue ("externalRecord", 0.0f);
    EXPECT_FALSE (processor->take.toggleRequested());
    processSilence ((int) (0.2 * sampleRate));
    waitForWorker();
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_EQ (layerCount(), 2);

    // Written on, then off again before it is stored: the next overdub is asked for, then called
    // off, and the trigger ends where the host left it.
    stopEarly();
    setValue ("externalRecord", 1.0f);
    EXPECT_TRUE (processor->take.toggleRequested());
    processSilence (blockSize);
    setValue ("externalRecord", 0.0f);
    processSilence ((int) (0.2 * sampleRate));
    waitForWorker();
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_EQ (layerCount(), 3);
    EXPECT_EQ (valueOf ("externalRecord"), 0.0f);

    // Written on alone: the next overdub starts over the stored one, and the trigger stays on.
    stopEarly();
    setValue ("externalRecord", 1.0f);
    processSilence ((int) (0.2 * sampleRate));
    waitForWorker();
    EXPECT_EQ (layerCount(), 4);
    EXPECT_TRUE (processor->take.running());
    EXPECT_EQ (valueOf ("externalRecord"), 1.0f);
}

TEST_P (Recording, ALateMirrorOfAFinishedTakeStartsNoOtherTake)
{
    setChoice ("recordingMode", "File import");
    prepare (GetParam());
    processSilence (blockSize);
    waitForWorker();

    {
        // A busy host: the worker takes the take's start in, then waits to tell the host while
        // the take ends. Its late word must not read as the host asking for another take.
        const juce::ScopedLock hostBusy (processor->parameterChangeLock);
        requestRecordToggle (0.3f);
        juce::Thread::sleep (100);
        requestRecordToggle (0.3f);
        ASSERT_EQ (processor->take.status(), RecordingStatus::notRecording);
    }

    waitForWorker();
    processConstant (4 * blockSize, 0.3f);
    waitForWorker();
    processConstant (4 * blockSize, 0.3f);

    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_EQ (layerCount(), 1);
    EXPECT_EQ (valueOf ("externalRecord"), 0.0f);
}

TEST_P (Recording, ARequestWhileTheBufferLengthChangesStartsOnceItIsReady)
{
    // The length the edits end on: a new one, which the worker makes a buffer for, or the one they
    // began from, which needs no new buffer at all.
    for (const auto seconds : {2.0f, 1.0f})
    {
        recreateProcessor();
        SetUp();
        setChoice ("recordingMode", "File import");
        prepare (GetParam());
        processSilence (blockSize);
        waitForWorker();

        setValue ("bufferLengthSeconds", 2.0f);
        setValue ("bufferLengthSeconds", seconds);
        requestRecordToggle (0.0f);
        EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording) << seconds;
        EXPECT_TRUE (processor->take.startPending()) << seconds;

        // The message thread's debounce timer, which tests have no message loop to deliver.
        EXPECT_TRUE (processor->isTimerRunning()) << seconds;
        processor->timerCallback();
        waitForWorker();
        processSilence (blockSize);

        EXPECT_EQ (processor->take.status(), RecordingStatus::recording) << seconds;
        EXPECT_EQ (processor->recordBuffer->currentAudio->getNumSamples(), (int) (seconds * sampleRate)) << seconds;
    }
}

TEST_P (Recording, TheLastRequestForATakeThatWaitsForTheBufferWins)
{
    struct Case
    {
        const char* name;
        std::function<void()> requests;
        bool starts;
    };

    const Case cases[] = {
        {"a second press calls the take off",
         [&]
         {
             requestRecordToggle (0.3f);
             requestRecordToggle (0.3f);
         },
         false},
        {"a third press asks for it again",
         [&]
         {
             requestRecordToggle (0.3f);
             requestRecordToggle (0.3f);
             requestRecordToggle (0.3f);
         },
         true},
        {"the host's trigger on, then off",
         [&]
         {
             setValue ("externalRecord", 1.0f);
             processConstant (blockSize, 0.3f);
             setValue ("externalRecord", 0.0f);
             processConstant (blockSize, 0.3f);
         },
         false},
        {"the host's trigger off within one block",
         [&]
         {
             setValue ("externalRecord", 1.0f);
             setValue ("externalRecord", 0.0f);
             processConstant (blockSize, 0.3f);
         },
         false},
        {"the host's trigger on, then a press",
         [&]
         {
             setValue ("externalRecord", 1.0f);
             processConstant (blockSize, 0.3f);
             requestRecordToggle (0.3f);
         },
         false},
    };

    for (const auto& c : cases)
    {
        prepareInOrientation (false);

        // The buffer length is being edited: takes wait for its record buffer.
        setValue ("bufferLengthSeconds", 2.0f);
        c.requests();
        ASSERT_EQ (processor->take.status(), RecordingStatus::notRecording) << c.name;

        processor->timerCallback();
        waitForWorker();
        processConstant (4 * blockSize, 0.3f);
        waitForWorker();
        processConstant (blockSize, 0.3f);

        EXPECT_EQ (processor->take.status() == RecordingStatus::recording, c.starts) << c.name;
        EXPECT_EQ (valueOf ("externalRecord"), c.starts ? 1.0f : 0.0f) << c.name;
    }
}

TEST_P (Recording, AfterAStateIsRestoredIntoAPreparedEngineTheNextTakeNeedsNoWorker)
{
    // A session saved with a two-second buffer, where the engines below have another length.
    setValue ("bufferLengthSeconds", 2.0f);
    const auto session = saveState();

    struct Case
    {
        const char* name;
        std::function<void()> prepareAndRestore;
    };

    const Case cases[] = {
        {"an engine at its defaults, restored before its first block as an LV2 host restores the instance it has just made",
         [&]
         {
             prepare (GetParam());
             restoreState (session);
         }},
        {"an engine with a one-second buffer, restored from the message thread while the audio thread runs",
         [&]
         {
             SetUp();
             prepare (GetParam());
             processSilence (blockSize);
             waitForWorker();
             std::thread messageThread ([&]
                                        { restoreState (session); });
             messageThread.join();
         }},
    };

    for (const auto& c : cases)
    {
        recreateProcessor();
        c.prepareAndRestore();

        // An offline render of a phrase runs far ahead of the worker: silence, then a loud tone
        // longer than the buffer. The take starts with the tone, not once the worker catches up.
        const HeldWorker held (*processor);
        const auto onset = (int) (0.25 * sampleRate), heard = (int) (0.05 * sampleRate);
        const auto phrase = [&] (int, int i)
        { return i < onset ? 0.0f : 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * (i - onset) / sampleRate); };

        process (Signals::generated (2, onset + heard, phrase));
        EXPECT_EQ (processor->take.status(), RecordingStatus::recording) << c.name;

        process (Signals::generated (2, (int) (2.5 * sampleRate) - heard, [&] (int channel, int i)
                                     { return phrase (channel, onset + heard + i); }));
        ASSERT_EQ (layerCount(), 1) << c.name;
        EXPECT_EQ (processor->bufferLengthSamples.load(), (int) (2.0 * sampleRate)) << c.name;
        EXPECT_GT (Signals::rms (layerAudio (0), 0, heard, (int) (1.5 * sampleRate)), 0.1f) << c.name;
    }
}

TEST_P (Recording, AfterAClearOrAnAudioSourceChangeDuringATakeTheNextTriggerStartsATake)
{
    struct Case
    {
        const char* name;
        const char* mode;
        std::function<void()> abandonTake;
        std::function<void()> trigger;
    };

    const auto loud = 0.3f;

    const Case cases[] = {
        {"an Auto take paused, then cleared; then the level",
         "Auto recording",
         [&]
         {
             processor->playPauseToggleRequested = true;
             processLive (0.1, loud);
             ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::paused);
             processor->clearRequested = true;
             processConstant (blockSize, 0.0f);
         },
         [&]
         { processLive (0.1, loud); }},
        {"the audio source changed during a first take; then a record request",
         "File import",
         [&]
         { setChoice ("recordingMode", "Classic recording"); },
         [&]
         { requestRecordToggle (loud); }},
        {"a clear whose fade ends before the worker mirrors the take's end; then the host's trigger",
         "File import",
         [&]
         {
             const juce::ScopedLock hostBusy (processor->parameterChangeLock);
             processor->clearRequested = true;
             processConstant (2 * blockSize, loud);
             ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::cleared);
         },
         [&]
         {
             setValue ("externalRecord", 1.0f);
             processConstant (blockSize, loud);
         }},
    };

    for (const auto& c : cases)
    {
        recreateProcessor();
        SetUp();
        setChoice ("recordingMode", c.mode);
        setValue ("fadeTime", 0.01f);
        prepare (GetParam());
        processSilence (blockSize);
        waitForWorker();

        // A take runs and the worker has told the host so.
        if (juce::String (c.mode) == "File import")
            requestRecordToggle (loud);

        processLive (0.2, loud);
        ASSERT_EQ (processor->take.status(), RecordingStatus::recording) << c.name;
        ASSERT_EQ (valueOf ("externalRecord"), 1.0f) << c.name;

        c.abandonTake();
        ASSERT_EQ (processor->take.status(), RecordingStatus::notRecording) << c.name;

        // Quiet past the lockout that follows a clear, then the trigger.
        processLive (3.0, 0.0f);
        c.trigger();

        EXPECT_EQ (processor->take.status(), RecordingStatus::recording) << c.name;
        EXPECT_EQ (processor->recordBuffer->currentAudio->getNumSamples(), (int) sampleRate) << c.name;
    }
}

TEST_P (Recording, AnAutoOverdubRecordsItsOnsetOnceWithoutAGap)
{
    setChoice ("overdubbingMode", "None");
    prepare (GetParam());
    processSilence (blockSize);
    restoreLayers ({{0.2f, 0.2f}}, (int) sampleRate);

    // The block with the jump starts the overdub, whose first chunk is the 20 ms before the end
    // of that block.
    const auto onset = processAnOnset();

    ASSERT_EQ (layerCount(), 2);
    const auto& layer = layerAudio (0);
    const auto chunk = processor->recordChunkBuffer.getNumSamples();
    const auto firstSound = chunk - (blockSize - onset);
    const auto firstFortyMs = (int) (0.04 * sampleRate);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < firstSound; ++i)
            ASSERT_EQ (layer.getSample (c, i), 0.0f) << "channel " << c << ", sample " << i;

        for (int i = firstSound; i < firstFortyMs; ++i)
            ASSERT_GT (layer.getSample (c, i), 0.0f) << "channel " << c << ", sample " << i;
    }
}

TEST_P (Recording, AFullTakeMeasuresEverySegmentOfItsLevelProfile)
{
    for (bool reverse : {false, true})
    {
        recordSineTake (reverse, 1.2);
        waitForWorker();

        ASSERT_EQ (layerCount(), 1);
        ASSERT_EQ (processor->buffersReversed.load(), reverse);
        expectProfileMatchesAudio (0, reverse ? "reversed" : "forward");
    }
}

TEST_P (Recording, ATakeStoppedEarlyIsStoredAsItWasRecorded)
{
    for (bool reverse : {false, true})
    {
        const std::string what = reverse ? "reversed" : "forward";
        recordSineTake (reverse, 0.6);

        // What the take holds when it is stopped, its end faded out: the request's block writes
        // nothing more.
        const auto recorded = copyOfTheTakeAsAStopStoresIt (reverse);
        const auto fullLength = recorded.getNumSamples();
        const auto head = processor->recordPosition;
        requestRecordToggle (0.3f);

        ASSERT_EQ (layerCount(), 1) << what;
        const auto length = reverse ? fullLength - head : head;
        const auto offset = reverse ? head : 0;
        ASSERT_EQ (processor->bufferLengthSamples.load(), length) << what;

        // Under the engine lock, as the editor and a state saved look: the worker may be giving
        // the take storage of its own, or measuring its profile, meanwhile.
        const auto expectHoldsTheTake = [&] (const char* when)
        {
            const QuillMossAudioProcessor::EngineLock lock (*processor);
            const auto& layer = layerAudio (0);
            ASSERT_EQ (layer.getNumSamples(), length) << what << when;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (layer.getSample (c, i), recorded.getSample (c, offset + i)) << what << when << ", sample " << i;
        };

        // Seen at once, by the editor or a state saved now: the whole take, and a profile that
        // is either not there yet or complete.
        expectHoldsTheTake (", when stored");

        {
            const QuillMossAudioProcessor::EngineLock lock (*processor);
            const auto profileSize = processor->layers[0]->segmentVolumes.size();
            EXPECT_TRUE (profileSize == 0 || profileSize == processor->volumeSegmentCount) << what << ": " << profileSize;
        }

        const StateBlockReader saved (saveState());
        ASSERT_EQ (saved.records.size(), 1u) << what;
        ASSERT_EQ (saved.records[0].numSamples, length) << what;

        for (int i = 0; i < length; i += 7)
            ASSERT_EQ (saved.records[0].samples[0][(size_t) i], recorded.getSample (0, offset + i)) << what << ", saved sample " << i;

        waitForWorker();
        processSilence (blockSize);
        waitForWorker();
        expectHoldsTheTake (", once the worker is done");
        expectProfileMatchesAudio (0, what);
    }
}

TEST_P (Recording, ATakeStoppedEarlyTurnsAroundAsRecordedWhileAndAfterTheWorkerStoresIt)
{
    for (bool reverse : {false, true})
    {
        const std::string what = reverse ? "reversed" : "forward";
        recordSineTake (reverse, 0.6);

        const auto recorded = copyOfTheTakeAsAStopStoresIt (reverse);
        const auto head = processor->recordPosition;
        const auto length = reverse ? recorded.getNumSamples() - head : head;
        const auto offset = reverse ? head : 0;

        // The layer in the orientation it is played in now: as recorded, or turned around.
        const auto expectLayer = [&] (bool asRecorded, const std::string& when)
        {
            const auto& layer = layerAudio (0);
            ASSERT_EQ (layer.getNumSamples(), length) << what << when;
            ASSERT_EQ (processor->buffersReversed.load(), asRecorded ? reverse : !reverse) << what << when;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (layer.getSample (c, i), recorded.getSample (c, offset + (asRecorded ? i : length - 1 - i)))
                        << what << when << ", sample " << i;
        };

        {
            // The edit lock holds the worker off: the take is played and turned around before the
            // worker has done anything with it.
            const juce::ScopedLock edit (processor->recordBufferLock);
            requestRecordToggle (0.3f);
            processSilence (4 * blockSize);
            ASSERT_EQ (layerCount(), 1) << what;
            expectLayer (true, ", stored");

            processor->toggleReversePlayback();
            processSilence (4 * blockSize);
            expectLayer (false, ", turned around at once");
        }

        waitForWorker();
        processSilence (blockSize);
        waitForWorker();
        expectLayer (false, ", once the worker is done");

        processor->toggleReversePlayback();
        processSilence (blockSize);
        expectLayer (true, ", turned back");

        const StateBlockReader saved (saveState());
        ASSERT_EQ (saved.records.size(), 1u) << what;
        ASSERT_EQ (saved.records[0].numSamples, length) << what;

        for (int i = 0; i < length; i += 7)
            ASSERT_EQ (saved.records[0].samples[1][(size_t) i], layerAudio (0).getSample (1, i)) << what << ", saved sample " << i;
    }
}

QUILLMOSS_AT_BOTH_RATES (Recording);
