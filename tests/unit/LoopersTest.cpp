/*
 * Drives the whole processor block by block and then looks into its list of loopers. A test sets
 * parameters, restores a layer from a state block, waits for the worker to put it in place, and
 * raises a play request that the next processed block picks up. Pitch, gain and place are taken
 * when a looper is made, so tests that change them restart playback to get a fresh set. Old and
 * new loopers can share an index while one fades out, which is why lookups skip those that are
 * finishing.
 */
#include "sequencer/PitchShifterMidiModule.h"
#include "support/EngineFixture.h"

#include <set>

// The loopers: how many sound and how loud, where they sit, how they move, how their pitch is
// set, how they hand over to their successors, and what the wet path makes of them.

class Loopers : public EngineRateTest
{
protected:
    // The parameter is the sample rate. Drift is off so that spans can be predicted, and the tests
    // that want it turn it up. The closing silent block runs the processor once with these
    // settings. The mono test calls this again on a new processor.
    void SetUp() override
    {
        setValue ("fadeTime", 0.05f);
        setValue ("drift", 0.0f);
        setChoice ("recordingMode", "File import");
        prepare (GetParam());
        processSilence (blockSize);
    }

    /** A stereo layer put in place through a state block whose text is all zeros (the parameters
        stay as they are); playback is then paused. */
    void giveALayer (
        int length, std::function<float (int, int)> valueAt = [] (int, int i)
                    { return 0.5f * (float) std::sin (0.05 * i); })
    {
        // The second number of the header is how many records follow. The worker must be done
        // before playback starts, or the loopers would be placed without this layer.
        restoreState (StateBlockWriter().header (2, 1, 0).record (2, length, valueAt).block);
        waitForWorker();
    }

    /** Pauses, lets the paused loopers play out, and plays again: a fresh set of seven. */
    void restartPlayback()
    {
        processor->updatePlaybackStatus (PlaybackStatus::paused, false);

        // The limit of 400 blocks keeps a looper that never leaves from hanging the test.
        for (int i = 0; i < 400 && !processor->loopers.isEmpty(); ++i)
            processSilence (blockSize);

        processor->recordLockoutSamples = 0;
        startPlaying();
    }

    /** The looper size the placement used: the span less its crossfade. */
    static int placedSize (const Looper& looper) { return looper.totalLength - looper.crossfadeSamples; }

    // The request is a toggle, so this must be called while paused; during playback the same flag
    // pauses. A failed ASSERT here leaves just this helper, and the calling test goes on.
    void startPlaying()
    {
        processor->playPauseToggleRequested = true;
        processSilence (blockSize);
        ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::starting);
    }

    /** The sounding (not finishing) looper with an index, if there is one. */
    Looper* current (int looperIndex)
    {
        // During a handover two loopers have the same index, and skipping the finishing one gives
        // the successor. The pointer refers to an entry of the processor's own list, so fetch it
        // again after a restart or a handover.
        for (auto* looper : processor->loopers)
            if (looper->looperIndex == looperIndex && !looper->finishing)
                return looper;

        return nullptr;
    }

    int count (int looperIndex)
    {
        int n = 0;

        // Finishing loopers count too, so a handover shows as 2 until the predecessor is gone.
        for (auto* looper : processor->loopers)
            n += looper->looperIndex == looperIndex ? 1 : 0;

        return n;
    }
};

TEST_P (Loopers, TheLooperAmountFadesTheOuterLoopersIn)
{
    struct Case
    {
        float amount;
        std::array<float, 7> gains;
    };

    // Loopers 2 and 3, 4 and 5, and 6 and 7 form pairs that reach 0.8, 0.6 and 0.4. The even one
    // rises evenly over two steps of the amount: looper 4 at 4.5 has (4.5 - 3) / 2 * 0.6 = 0.45.
    // The odd one is still at 0 in the cases below its own number.
    const Case cases[] = {
        {1.0f, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {2.0f, {1.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {2.5f, {1.0f, 0.6f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {3.0f, {1.0f, 0.8f, 0.8f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {4.5f, {1.0f, 0.8f, 0.8f, 0.45f, 0.0f, 0.0f, 0.0f}},
        {6.0f, {1.0f, 0.8f, 0.8f, 0.6f, 0.6f, 0.2f, 0.0f}},
        {7.0f, {1.0f, 0.8f, 0.8f, 0.6f, 0.6f, 0.4f, 0.4f}},
    };

    giveALayer ((int) (2 * sampleRate));

    for (const auto& c : cases)
    {
        setValue ("looperNum", c.amount);
        // A looper's gain is set when it is made, so each amount needs a new set.
        restartPlayback();

        for (int index = 1; index <= 7; ++index)
        {
            auto* looper = current (index);
            // A gain of 0 doesn't remove a looper: all seven exist at every amount, and the silent
            // ones are marked as muted.
            ASSERT_NE (looper, nullptr) << index;
            EXPECT_NEAR (looper->gain, c.gains[(size_t) index - 1], 1.0e-6f) << c.amount << " looper " << index;
            EXPECT_EQ (looper->muted, c.gains[(size_t) index - 1] == 0.0f ? 1 : 0) << c.amount << " looper " << index;
        }
    }
}

TEST_P (Loopers, TheWetGainComesDownWithTheLooperAmount)
{
    // At full volume these come to about 0.707, 0.527 and 0.439, and half the volume halves them.
    const std::pair<float, float> cases[] = {{1.0f, std::sqrt (1.0f / 2.0f)}, {3.0f, std::sqrt (1.0f / 3.6f)}, {7.0f, std::sqrt (1.0f / 5.2f)}};

    for (auto [amount, gain] : cases)
    {
        setValue ("looperNum", amount);
        setValue ("wetVolume", 100.0f);
        processSilence (blockSize);
        // The index counts from zero and follows the order of the stages in the wet chain, so it
        // must change if a stage is put in before this one.
        EXPECT_NEAR (processor->wetChain.get<4>().getGainLinear(), gain, 1.0e-6f) << amount;

        setValue ("wetVolume", 50.0f);
        processSilence (blockSize);
        EXPECT_NEAR (processor->wetChain.get<4>().getGainLinear(), 0.5f * gain, 1.0e-6f) << amount;
    }

    setValue ("wetVolume", 0.0f);
    processSilence (blockSize);
    // Volume 0 must give exactly 0, with no tolerance, so that nothing of the wet path leaks
    // through.
    EXPECT_EQ (processor->wetChain.get<4>().getGainLinear(), 0.0f);
}

TEST_P (Loopers, WithoutDriftTheSpansFollowTheMovementPositionAndTheFan)
{
    const auto length = (int) (4 * sampleRate);
    setChoice ("motionMode", "Mouse click");
    setValue ("looperNum", 3.0f);
    processor->mouseClickPosition = 0.5;
    giveALayer (length);

    for (float spread : {1.0f, 50.0f, 100.0f})
    {
        setValue ("spread", spread);
        restartPlayback();

        auto* first = current (1);
        auto* left = current (2);
        auto* right = current (3);
        ASSERT_TRUE (first != nullptr && left != nullptr && right != nullptr);

        for (auto* looper : {first, left, right})
        {
            // The raw values are those before drift, so with drift at 0 the final start and length
            // must equal them.
            EXPECT_EQ (looper->startSample, looper->rawStart);
            EXPECT_EQ (looper->lengthSamples, looper->totalLength);
        }

        // Looper 1 is centred on the position; the fan opens evenly around it with the spread.
        const auto size = placedSize (*first);
        // The span is the size plus its crossfade, so half of each added to the start gives the
        // middle. Halving whole numbers can cost a sample, hence the tolerance of 1.
        EXPECT_NEAR (first->startSample + size / 2 + first->crossfadeSamples / 2, length / 2, 1);
        EXPECT_NEAR (first->rawStart - left->rawStart, right->rawStart - first->rawStart, 1);
        EXPECT_GT (right->rawStart, first->rawStart);

        // At full spread the outer loopers start 5 % of the layer away from looper 1. For a layer
        // of 192000 samples that is about 9600, at spread 50 about 4800 and at spread 1 about 96.
        const auto half = (int) (0.1f * 0.5f * (float) length);
        EXPECT_NEAR (right->rawStart - first->rawStart, spread / 100.0f * (float) half, 1.0f) << spread;
    }
}

TEST_P (Loopers, AMouseClickIsFollowedEvenOutsideTheMovementRange)
{
    const auto length = (int) (4 * sampleRate);
    setChoice ("motionMode", "Mouse click");
    setValue ("motionStart", 50.0f);
    setValue ("motionEnd", 60.0f);
    // The click at 20 % lies outside the range of 50 to 60 %. The expected centre is 0.2 of the
    // layer, so the position is neither mapped into the range nor clamped to it.
    processor->mouseClickPosition = 0.2;
    giveALayer (length);
    startPlaying();

    auto* first = current (1);
    ASSERT_NE (first, nullptr);
    EXPECT_NEAR (first->startSample + placedSize (*first) / 2 + first->crossfadeSamples / 2, (int) (0.2 * length), 1);
}

TEST_P (Loopers, ShortBlurAndShortLayersKeepTheirLimits)
{
    // Blur 1 on a looper of 100 samples still crossfades over 10 ms, and the span grows to twice that.
    setValue ("crossfadeAmount", 1.0f);
    // The size is a percentage of the layer: 0.1 % of 100000 is 100 samples.
    setValue ("looperSize", 0.1f);
    giveALayer (100000);
    startPlaying();

    const auto tenMilliseconds = (int) (0.01 * sampleRate);
    auto* first = current (1);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->crossfadeSamples, tenMilliseconds);
    // Two crossfades of grown size plus the crossfade itself make three: at 48 kHz, 480 samples
    // and a span of 1440.
    EXPECT_EQ (first->totalLength, 3 * tenMilliseconds);

    // A layer shorter than the looper size: the span is the whole layer. Its state block carries
    // no parameters, so the play trigger as the worker last mirrored it decides whether the
    // restore resumes playback: playback is paused, and the mirror of that has landed.
    processor->updatePlaybackStatus (PlaybackStatus::paused, false);
    waitForWorker();
    setValue ("looperSize", 80.0f);
    setValue ("crossfadeAmount", 40.0f);
    giveALayer (3000);
    restartPlayback();

    first = current (1);
    ASSERT_NE (first, nullptr);
    // A size of 80 % is 2400 samples, and its 40 % crossfade adds 960. The sum of 3360 is more
    // than the layer holds, so the span is cut to 3000.
    EXPECT_EQ (first->totalLength, 3000);
    EXPECT_EQ (first->startSample, 0);
    // The length is one less than the layer, because start plus length has to stay below the
    // layer's length, the same bound the drift test checks.
    EXPECT_EQ (first->lengthSamples, 2999);
}

TEST_P (Loopers, MovementTypesGiveTheirPositions)
{
    setValue ("motionStart", 20.0f);
    setValue ("motionEnd", 60.0f);
    const double start = processor->motionRangeStart, end = processor->motionRangeEnd;
    // The movement types give a fraction from 0 to 1, which is then laid over the range between
    // motion start and end.
    const auto mapped = [&] (double a)
    { return start + (end - start) * a; };

    processor->motionPeriod = 1000;

    struct Case
    {
        const char* mode;
        int counter;
        double expected;
    };

    // Over a period of 1000, a count of 250 is a quarter of the way. Ping-pong covers the whole
    // range in each half: 250 gives 0.5, 500 the far end, and 750 is half way back.
    const Case cases[] = {
        {"Forward", 250, mapped (0.25)},
        {"Backward", 250, mapped (0.75)},
        {"Ping-pong", 250, mapped (0.5)},
        {"Ping-pong", 500, mapped (1.0)},
        {"Ping-pong", 750, mapped (0.5)},
        {"Ping-pong", 0, mapped (0.0)},
    };

    for (const auto& c : cases)
    {
        setChoice ("motionMode", c.mode);
        // The expected fractions hold only for a period of 1000, so it is set after the mode
        // change, together with the counter.
        processor->motionPeriod = 1000;
        processor->motionCounter = c.counter;
        EXPECT_NEAR (processor->getMotionPosition(), c.expected, 1.0e-9) << c.mode << " " << c.counter;
    }

    setChoice ("motionMode", "Wander");
    processor->wanderPosition = 0.3;
    EXPECT_NEAR (processor->getMotionPosition(), mapped (0.3), 1.0e-9);

    setChoice ("motionMode", "External");
    setValue ("externalMotion", 0.75f);
    // The value passes through a float parameter, so the tolerance is wider than for the positions
    // set directly as doubles.
    EXPECT_NEAR (processor->getMotionPosition(), mapped (0.75), 1.0e-6);

    setChoice ("motionMode", "Mouse click");
    processor->mouseClickPosition = 0.9;
    // A click is taken as it is: 0.9 comes back unchanged although the range ends at 60 %.
    EXPECT_DOUBLE_EQ (processor->getMotionPosition(), 0.9);
}

TEST_P (Loopers, TheMovementLfoRunsOncePerPeriodAndTheWanderWalks)
{
    setValue ("clockedLfoSpeed", 0.0f);
    setValue ("lfoUnsyncedSpeed", 1.0f);
    // One cycle a second makes the period as many samples as the sample rate.
    EXPECT_EQ (processor->motionPeriod.load(), (int) sampleRate);

    processor->motionCounter = 0;
    processSilence (blockSize * 10);
    // The counter wraps at the period, so the expected value is a remainder. Another full period
    // must then bring it back to the same count.
    EXPECT_EQ (processor->motionCounter.load(), blockSize * 10 % (int) sampleRate);
    processSilence ((int) sampleRate);
    EXPECT_EQ (processor->motionCounter.load(), blockSize * 10 % (int) sampleRate) << "one whole period later";

    // The wander takes one step of 0.01 each interval, staying within 0 and 1.
    setValue ("wowSpeed", 100.0f);
    const auto before = processor->wanderPosition.load();
    processSilence (blockSize);
    const auto steps = std::abs (processor->wanderPosition.load() - before) / 0.01;
    // Steps up and down can cancel, so this is an upper limit. The extra 1 allows for an interval
    // that was almost over when the block began.
    EXPECT_LE (steps, blockSize / processor->wanderInterval.load() + 1);
    processSilence ((int) sampleRate);
    // The margin of 0.01 is one step, since a walk standing at an edge may go one step beyond it.
    EXPECT_GE (processor->wanderPosition.load(), -0.01);
    EXPECT_LE (processor->wanderPosition.load(), 1.01);
}

TEST_P (Loopers, DriftMovesAndStretchesEachSpan)
{
    setValue ("drift", 100.0f);
    setValue ("looperNum", 7.0f);
    giveALayer ((int) (8 * sampleRate));

    std::set<int> starts, lengths;

    // Four rounds of seven loopers give about 28 draws, enough to ask for more than ten different
    // starts and lengths below.
    for (int round = 0; round < 4; ++round)
    {
        restartPlayback();

        for (auto* looper : processor->loopers)
        {
            starts.insert (looper->startSample);
            lengths.insert (looper->lengthSamples);
            // Drift may shorten a span to two crossfades, enough for a fade-in and a fade-out, or
            // to the whole span if that is already shorter. It may at most double it.
            EXPECT_GE (looper->lengthSamples, juce::jmin (2 * looper->crossfadeSamples, looper->totalLength));
            EXPECT_LE (looper->lengthSamples, 2 * looper->totalLength);
            EXPECT_LT (looper->startSample + looper->lengthSamples, processor->bufferLengthSamples.load());
        }
    }

    EXPECT_GT (lengths.size(), 10u);
    EXPECT_GT (starts.size(), 10u);
}

TEST_P (Loopers, RandomSkipAtOneHundredLeavesExactlyTheDryPath)
{
    setChoice ("randomType", "Random skip");
    setValue ("randomSkip", 100.0f);
    setValue ("crossfadeAmount", 100.0f);
    giveALayer ((int) (2 * sampleRate));
    startPlaying();

    for (auto* looper : processor->loopers)
        EXPECT_EQ (looper->muted, 1);

    // The input lasts longer than the layer of two seconds, so the first loopers end within it and
    // their successors have to be skipped too.
    const auto input = Signals::sine (2, (int) (3 * sampleRate), sampleRate, 220.0, 0.4f);
    const auto output = process (input);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i)) << c << ":" << i;

    // The match would mean little if playback had stopped, so the processor must still be playing.
    EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::playing);
}

TEST_P (Loopers, RandomVolumeScalesEachGainByARandomFactor)
{
    setChoice ("randomType", "Random volume");
    setValue ("randomVolume", 100.0f);
    setValue ("looperNum", 7.0f);
    giveALayer ((int) (2 * sampleRate));
    std::set<float> gains;

    for (int round = 0; round < 3; ++round)
    {
        restartPlayback();

        auto* first = current (1);
        ASSERT_NE (first, nullptr);
        // The random factor lowers looper 1 from its full gain of 1 but must not silence it, which
        // would also mute it.
        EXPECT_GT (first->gain, 0.0f);
        EXPECT_LE (first->gain, 1.0f);
        gains.insert (first->gain);
        EXPECT_EQ (first->muted, 0);
    }

    // One repeated value is allowed, but three equal gains would mean that nothing is random.
    EXPECT_GT (gains.size(), 1u);
}

TEST_P (Loopers, NewLoopersTakeThePitchOfTheParameterAndOldOnesKeepTheirs)
{
    giveALayer ((int) (4 * sampleRate));
    startPlaying();
    auto* old = current (1);
    ASSERT_NE (old, nullptr);
    EXPECT_DOUBLE_EQ (old->playbackRatio, 1.0);

    // With octave quantization, 7 semitones go to the nearest octave, 12, which is a ratio of 2.
    setChoice ("quantization", "Octaves");
    setValue ("semitone", 7.0f);
    processSilence (blockSize);
    EXPECT_DOUBLE_EQ (old->playbackRatio, 1.0) << "a looper keeps the pitch it was made with";

    // A pause and a play request one block apart bring a new set while the old loopers may still
    // be fading out.
    processor->playPauseToggleRequested = true;
    processSilence (blockSize);
    processor->playPauseToggleRequested = true;
    processSilence (blockSize);

    auto* fresh = current (1);
    ASSERT_NE (fresh, nullptr);
    EXPECT_DOUBLE_EQ (fresh->playbackRatio, 2.0);
    // Reading at twice the speed uses up the span in half the output samples.
    EXPECT_EQ (fresh->outputLength, (int) (fresh->lengthSamples / 2.0));
}

TEST_P (Loopers, ALooperHandsOverWhereItsFadeOutBeginsAndFadesToSilence)
{
    setValue ("looperSize", 10.0f);
    setValue ("crossfadeAmount", 10.0f);
    setValue ("looperNum", 1.0f);
    giveALayer (100000, [] (int, int)
                { return 0.25f; });
    startPlaying();

    auto* looper = current (1);
    ASSERT_NE (looper, nullptr);
    // A size of 10 % of 100000 is 10000 samples, and 10 % of that is the crossfade of 1000.
    // Together they make a span of 11000 whose fade-out begins at 10000.
    ASSERT_EQ (looper->crossfadeSamples, 1000);
    ASSERT_EQ (looper->lengthSamples, 11000);
    const auto fadeStart = looper->lengthSamples - looper->crossfadeSamples;

    for (int block = 0; block < 40 && count (1) == 1; ++block)
    {
        // The head must be taken before the block, since the handover point inside the block is
        // counted from there.
        const auto headBefore = looper->readPosition - looper->startSample;
        processSilence (blockSize);

        if (count (1) > 1)
        {
            auto* successor = current (1);
            ASSERT_NE (successor, nullptr);
            EXPECT_TRUE (looper->finishing);
            // With a head at 9728 before a block of 512, the fade-out begins 272 samples in, so
            // the successor has played 240 samples when the block ends.
            const auto offset = juce::jlimit (0, blockSize - 1, (int) (fadeStart - headBefore));
            EXPECT_EQ (successor->outputPosition, blockSize - offset) << "it sounds from where the fade-out begins";

            const auto head = looper->readPosition - looper->startSample;
            // In the same example the head ends at 10240, 240 samples into the fade of 1000, which
            // leaves a gain of 0.76.
            EXPECT_NEAR (looper->lastGain, juce::jlimit (0.0, 1.0, 1.0 - (head - fadeStart) / 1000.0), 1.0e-3);
        }
        else
        {
            // Without a successor, the head may be past the fade point by less than one block, or
            // the handover came late.
            EXPECT_LT (looper->readPosition - looper->startSample, fadeStart + blockSize);
        }
    }

    ASSERT_EQ (count (1), 2);

    // The predecessor fades out over its last crossfade and goes.
    processSilence (4 * blockSize);
    EXPECT_EQ (count (1), 1);
}

TEST_P (Loopers, MutedLoopersMoveOnAndAreReplaced)
{
    setValue ("looperNum", 1.0f);
    // A size of 1 % keeps the spans far shorter than the 0.2 seconds processed below, so the muted
    // looper must be replaced in that time.
    setValue ("looperSize", 1.0f);
    giveALayer ((int) sampleRate);
    startPlaying();

    auto* muted = current (4);
    ASSERT_NE (muted, nullptr);
    ASSERT_EQ (muted->muted, 1);
    const auto startPosition = muted->readPosition;

    processSilence (blockSize);
    // A muted looper reads no audio, yet its head moves by one sample for each output sample at a
    // ratio of 1, which keeps its timing.
    EXPECT_DOUBLE_EQ (muted->readPosition, startPosition + blockSize);

    processSilence ((int) (0.2 * sampleRate));
    auto* replacement = current (4);
    ASSERT_NE (replacement, nullptr);
    EXPECT_NE (replacement->startSample + replacement->outputPosition, muted->startSample + muted->outputPosition);
    // The count includes finishing loopers, so a muted looper that stayed behind after its
    // replacement would show here.
    EXPECT_EQ (count (4), 1);
}

TEST_P (Loopers, BelowTwoHundredHertzTheWetSignalIsMono)
{
    // A low tone and a high tone on the left channel of the layer only; the output is wet only.
    const auto low = 60.0, high = 3000.0;
    setValue ("dryVolume", 0.0f);
    setValue ("looperNum", 1.0f);
    setValue ("looperSize", 50.0f);
    // The highpass sits below the 60 Hz tone, so the low tone gets through to be measured.
    setValue ("highpassFrequency", 50.0f);
    // The right channel of the layer is silent, so whatever low tone comes out on the right was
    // carried over from the left.
    giveALayer ((int) (4 * sampleRate), [&] (int c, int i)
                { return c == 0 ? 0.3f * (float) (std::sin (juce::MathConstants<double>::twoPi * low * i / sampleRate) + std::sin (juce::MathConstants<double>::twoPi * high * i / sampleRate)) : 0.0f; });
    startPlaying();
    // The first half second is thrown away so that the measurement is free of the start of
    // playback and the filters settling.
    processSilence ((int) (0.5 * sampleRate));
    const auto output = processSilence ((int) (0.5 * sampleRate));

    const auto level = [&] (int channel, double frequency)
    {
        // Goertzel over the whole stretch.
        const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
        double s1 = 0.0, s2 = 0.0;

        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const auto s = output.getSample (channel, i) + 2.0 * std::cos (w) * s1 - s2;
            // The older value must be saved before s1 is overwritten, because the next step needs
            // the last two. After the loop these two alone give the strength of the one frequency.
            s2 = s1;
            s1 = s;
        }

        return std::sqrt (s1 * s1 + s2 * s2 - 2.0 * std::cos (w) * s1 * s2) / output.getNumSamples();
    };

    EXPECT_GT (level (0, high), 10.0 * level (1, high)) << "the high band keeps its side";
    EXPECT_NEAR (level (1, low), level (0, low) - 0.0, 0.2 * level (0, low)) << "the low band is the same on both sides";
    // Two silent channels would also be equal, so the low tone has to be present as well.
    EXPECT_GT (level (1, low), 0.001);
}

TEST_P (Loopers, AMonoProcessorAddsTheWholeWetBand)
{
    recreateProcessor();
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // The mono layout is set on the new processor before SetUp prepares it, so everything is
    // prepared for one channel.
    ASSERT_TRUE (processor->setBusesLayout (mono));
    SetUp();
    ASSERT_EQ (channels(), 1);

    setValue ("dryVolume", 0.0f);
    giveALayer ((int) (2 * sampleRate));
    startPlaying();
    processSilence ((int) (0.3 * sampleRate));
    const auto output = processSilence ((int) (0.3 * sampleRate));

    // With the dry signal off and silence as input, this level can only come from the wet path.
    EXPECT_GT (Signals::rms (output, 0), 0.01f);
    EXPECT_EQ (processor->loopers.size() >= 7, true);
}

TEST_P (Loopers, WithTheLinkUpTheFirstModuleSetsPitchAndDirection)
{
    giveALayer ((int) (4 * sampleRate));

    // Each looper an octave up, looper 1 read backwards: heard only while the link is up.
    PlaybackInfo info;
    PitchShifterMidiModule settings (info, {});
    // Twelve semitones are an octave, a ratio of 2. The update and the reverse modes are sent
    // while the link is down, so the first checks show that they are kept but not used.
    settings.data.pitches = {12, 12, 12, 12, 12, 12, 12};
    ModulatorProgression progression;
    progression.style = STATIC;
    processor->vantorManager.applyModulatorUpdate (0, 1, PitchSequencerManager::PITCH_SHIFTER, progression, settings.serializeData());
    processor->vantorManager.setLooperReverseModes ({2, 0, 0, 0, 0, 0, 0});

    startPlaying();
    EXPECT_DOUBLE_EQ (current (1)->playbackRatio, 1.0) << "the link is down";
    EXPECT_EQ (current (1)->reverseMode, 0);

    processor->communicationManager.ipcManager.clientConnected = true;
    // The ratio and direction are checked on a set made after the link came up.
    restartPlayback();

    auto* first = current (1);
    ASSERT_NE (first, nullptr);
    EXPECT_DOUBLE_EQ (first->playbackRatio, 2.0);
    EXPECT_EQ (first->reverseMode, 2);
    const auto head = first->readPosition;
    processSilence (blockSize);
    EXPECT_LT (first->readPosition, head) << "read backwards";

    // The link goes down: every looper is back to the pitch parameter at once, and reads forwards.
    processor->communicationManager.ipcManager.clientConnected = false;
    processSilence (blockSize);
    // Reading the next value also advances the smoother by a step. It must be exactly 1.0 already,
    // so losing the link doesn't glide.
    EXPECT_DOUBLE_EQ (first->ratioSmoothers[0].getNextValue(), 1.0);
    const auto afterLink = first->readPosition;
    processSilence (blockSize);
    EXPECT_GT (first->readPosition, afterLink);
}

TEST_P (Loopers, WhileLinkedANewPitchGlidesOverTheSlideTime)
{
    giveALayer ((int) (4 * sampleRate));

    PlaybackInfo info;
    PitchShifterMidiModule settings (info, {});
    ModulatorProgression progression;
    progression.style = STATIC;
    auto setPitch = [&] (int semitones)
    {
        settings.data.pitches.fill (semitones);
        processor->vantorManager.applyModulatorUpdate (0, 1, PitchSequencerManager::PITCH_SHIFTER, progression, settings.serializeData());
    };

    // The loopers start in unison while linked, which gives the later glide a known start at a
    // ratio of 1.0.
    setPitch (0);
    processor->communicationManager.ipcManager.clientConnected = true;
    startPlaying();
    processSilence (blockSize);

    // The glide time comes while the loopers play, as the companion program sends it.
    processor->vantorManager.setSlideTime (0.5);
    processor->vantorManager.pitchSequencerManager.setScale ({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    setPitch (12);
    auto ratioOf = [&] (int looperIndex)
    {
        auto* looper = current (looperIndex);
        // A missing looper gives 0.0, which fails the comparison instead of crashing the test.
        return looper == nullptr ? 0.0 : looper->ratioSmoothers[0].currentValue;
    };
    auto sounding = [&]
    {
        std::vector<int> indices;

        for (int i = 1; i <= 7; ++i)
            if (auto* looper = current (i); looper != nullptr && looper->gain > 0.0f)
                indices.push_back (i);

        return indices;
    };

    // Half way through the glide every sounding looper is half way up, successors included (a
    // silent looper reads nothing, so its glide waits until it sounds).
    processSilence ((int) (0.25 * sampleRate));

    // Without a sounding looper the loops below would check nothing and still pass.
    ASSERT_FALSE (sounding().empty());

    for (auto i : sounding())
        EXPECT_NEAR (ratioOf (i), 1.5, 0.02) << "looper " << i;

    // Together that makes 0.55 seconds, just past the slide of 0.5, so the target must be reached
    // exactly.
    processSilence ((int) (0.3 * sampleRate));

    for (auto i : sounding())
        EXPECT_DOUBLE_EQ (ratioOf (i), 2.0) << "looper " << i;
}

TEST_P (Loopers, EveryStartGetsAFullSetHoweverOftenPlaybackRestartsWithinASpan)
{
    // Spans of a whole ten-second layer: no looper of an earlier set reaches its end while the
    // test restarts playback twenty times.
    setValue ("looperSize", 100.0f);
    setValue ("looperNum", 7.0f);
    giveALayer ((int) (10 * sampleRate));

    const auto runUntil = [&] (PlaybackStatus status)
    {
        // The status changes while blocks are processed, so blocks are run until it appears. After
        // 100 the wait gives up and returns false.
        for (int i = 0; i < 100 && processor->playbackStatus.load() != status; ++i)
            processSilence (blockSize);

        return processor->playbackStatus.load() == status;
    };

    struct Case
    {
        const char* name;
        std::function<void()> restart;
    };

    // The first two ways restart while the old set may still be fading out, and the third waits
    // until it is gone, so both crowded and empty lists are tried.
    const Case cases[] = {
        {"the host stops and starts again a block later", [&]
         {
             playHead.playing = false;
             processSilence (blockSize);
             playHead.playing = true;
             processSilence (blockSize);
         }},
        {"a pause request and a play request a block apart", [&]
         {
             processor->playPauseToggleRequested = true;
             processSilence (blockSize);
             processor->playPauseToggleRequested = true;
             processSilence (blockSize);
         }},
        {"a pause played out, then play", [&]
         {
             processor->playPauseToggleRequested = true;
             ASSERT_TRUE (runUntil (PlaybackStatus::paused));
             EXPECT_TRUE (processor->loopers.isEmpty()) << "paused loopers are silent and give their slots back";
             processor->recordLockoutSamples = 0;
             processor->playPauseToggleRequested = true;
             processSilence (blockSize);
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The case before left the host stopped, so each one starts it again and waits for steady
        // playback before it counts restarts.
        playHead.playing = true;
        processSilence (blockSize);
        processor->updatePlaybackStatus (PlaybackStatus::starting, false);
        ASSERT_TRUE (runUntil (PlaybackStatus::playing));

        // Twenty restarts ask for 140 loopers in all, so a set that kept its slots would sooner or
        // later leave a new one incomplete.
        for (int restart = 0; restart < 20; ++restart)
        {
            c.restart();
            ASSERT_TRUE (runUntil (PlaybackStatus::playing)) << "restart " << restart;

            for (int index = 1; index <= 7; ++index)
                ASSERT_NE (current (index), nullptr) << "restart " << restart << ", looper " << index;
        }

        // Stopping must also empty the list, so that the next case begins without leftovers.
        playHead.playing = false;
        ASSERT_TRUE (runUntil (PlaybackStatus::paused));
        ASSERT_TRUE (processor->loopers.isEmpty());
    }
}

TEST_P (Loopers, WhileLinkedALayerChangeKeepsTheSequencersPitch)
{
    // Two layers, each looper an octave up from the sequencer, gliding over half a second.
    restoreState (StateBlockWriter()
                      .header (2, 2, 0)
                      .record (2, (int) (4 * sampleRate), [] (int, int i)
                               { return 0.5f * (float) std::sin (0.05 * i); })
                      .record (2, (int) (4 * sampleRate), [] (int, int i)
                               { return 0.5f * (float) std::sin (0.03 * i); })
                      .block);
    waitForWorker();

    PlaybackInfo info;
    PitchShifterMidiModule settings (info, {});
    settings.data.pitches.fill (12);
    ModulatorProgression progression;
    progression.style = STATIC;
    processor->vantorManager.applyModulatorUpdate (0, 1, PitchSequencerManager::PITCH_SHIFTER, progression, settings.serializeData());
    // The slow slide makes a mistake visible: a looper that fell back to the parameter's pitch
    // would need half a second to return to 2.0 and be caught by the checks.
    processor->vantorManager.setSlideTime (0.5);
    processor->communicationManager.ipcManager.clientConnected = true;

    startPlaying();
    processSilence (blockSize);

    const auto expectSequencerPitch = [&] (const char* when)
    {
        for (int index = 1; index <= 7; ++index)
        {
            auto* looper = current (index);
            ASSERT_NE (looper, nullptr) << when << ", looper " << index;

            for (const auto& smoother : looper->ratioSmoothers)
            {
                EXPECT_DOUBLE_EQ (smoother.currentValue, 2.0) << when << ", looper " << index;
                // The target is checked as well as the value, since a looper still at 2.0 but
                // aimed elsewhere would drift off in later blocks.
                EXPECT_DOUBLE_EQ (smoother.target, 2.0) << when << ", looper " << index;
            }
        }
    };

    expectSequencerPitch ("before the layer changes");

    for (auto layer : {0.0f, 1.0f, 0.0f})
    {
        setValue ("layer", layer);
        // This check comes before a block is processed, so it catches a pitch changed by the
        // parameter move itself; the one after the block catches a change made while processing.
        expectSequencerPitch ("right after the layer parameter moved");
        processSilence (blockSize);
        expectSequencerPitch ("a block later");
    }

    // The pitch parameter still rules once the link is gone.
    processor->communicationManager.ipcManager.clientConnected = false;
    processSilence (blockSize);
    // The semitone parameter was not touched, so its pitch is a ratio of 1.0, and one block is
    // enough to get there despite the slide time.
    EXPECT_DOUBLE_EQ (current (1)->ratioSmoothers[0].currentValue, 1.0);
}

// Tests written with TEST_P run only once they are given parameters, which here are the sample
// rates that SetUp passes to prepare.
QUILLMOSS_AT_BOTH_RATES (Loopers);
