#include "support/EngineFixture.h"

// An instance whose wet path has nothing to play sleeps: the loopers and the effects stop working
// until a looper sounds again; the output compressor rests while nothing reaches its threshold.
// What the host hears must not change: each case runs one processor that may sleep and rest and
// one that always runs its whole chain, block by block on the same input, and compares what they
// give.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockLength = 512;
constexpr float belowAudibility = 1.0e-6f; // -120 dBFS

void setOn (QuillMossAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

class WetPathSleep : public ::testing::Test
{
protected:
    WetPathSleep()
    {
        fullChain->wetPathMaySleep = false;
        fullChain->outputCompressorMayRest = false;

        for (auto* p : both())
        {
            setOn (*p, "recordingMode", 2.0f); // takes start on request only
            setOn (*p, "fadeTime", 0.05f);
            p->setRateAndBufferSizeDetails (rate, blockLength);
            p->prepareToPlay (rate, blockLength);
        }
    }

    std::array<QuillMossAudioProcessor*, 2> both() { return {sleeper.get(), fullChain.get()}; }

    void set (const juce::String& id, float value)
    {
        for (auto* p : both())
            setOn (*p, id, value);
    }

    /** The same stereo layer in both, through a state block that leaves the parameters alone. */
    void giveBothALayer()
    {
        const auto state = StateBlockWriter().header (2, 1, 0).record (2, (int) rate * 2, [] (int c, int i)
                                                                       { return 0.4f * (float) std::sin (0.021 * i + c); })
                               .block;

        for (auto* p : both())
        {
            p->setStateInformation (state.getData(), (int) state.getSize());
            p->resizingThread->waitUntilIdle (10000);
            p->motionRandom.setSeed (11);
            p->looperRandom.setSeed (12);
        }
    }

    void togglePlayback()
    {
        for (auto* p : both())
            p->playPauseToggleRequested = true;
    }

    /** Runs blocks of the given input through both; returns the largest difference between them
        and notes whether the sleeper slept and whether its wet path sounded. */
    float run (int blocks, const std::function<float (int, int)>& input)
    {
        float largest = 0.0f;
        juce::AudioBuffer<float> a (2, blockLength), b (2, blockLength);
        juce::MidiBuffer midi;

        for (int k = 0; k < blocks; ++k, sample += blockLength)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockLength; ++i)
                    a.setSample (c, i, input (c, sample + i));

            b.makeCopyOf (a);
            sleeper->processBlock (a, midi);
            fullChain->processBlock (b, midi);

            slept = slept || sleeper->wetPathAsleep;
            rested = rested || sleeper->outputCompressorResting;
            wetSounded = wetSounded || !sleeper->wetBuffer.hasBeenCleared();

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockLength; ++i)
                    largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        }

        return largest;
    }

    static float quietNoise (int c, int i)
    {
        // -60 dBFS, the same in both processors, different on each side.
        return 0.001f * (float) std::sin (12.9898 * i + 78.233 * c) * (float) std::cos (4.1414 * i);
    }

    TemporaryHome home;
    std::unique_ptr<QuillMossAudioProcessor> sleeper = std::make_unique<QuillMossAudioProcessor>();
    std::unique_ptr<QuillMossAudioProcessor> fullChain = std::make_unique<QuillMossAudioProcessor>();
    int sample = 0;
    bool slept = false;
    bool rested = false;
    bool wetSounded = false;
};

TEST_F (WetPathSleep, NothingRecordedSleepsAtOnceAndSoundsLikeTheFullChain)
{
    EXPECT_LT (run (200, quietNoise), belowAudibility);
    EXPECT_TRUE (slept);
    EXPECT_TRUE (sleeper->wetPathAsleep);
}

TEST_F (WetPathSleep, AReverbTailRingsOutBeforeTheWetPathSleeps)
{
    // Reverb and chorus in the mix. (From a blur of about 80 up, the framework's reverb settles
    // into a limit cycle of its own rounding between -120 and -105 dBFS and never falls below
    // audibility as this counts it: such an instance stays awake and runs its whole chain.)
    set ("crossfadeAmount", 60.0f);
    set ("looperNum", 3.0f);
    giveBothALayer();
    togglePlayback();

    EXPECT_LT (run (200, quietNoise), belowAudibility);
    EXPECT_TRUE (wetSounded);
    EXPECT_FALSE (sleeper->wetPathAsleep);

    // Paused, the loopers play out in silence and the tail decays; only then the wet path sleeps,
    // and what it leaves out is below audibility.
    togglePlayback();
    slept = false;
    float largest = 0.0f;

    for (int seconds = 0; seconds < 120 && !slept; ++seconds)
        largest = std::max (largest, run ((int) rate / blockLength, quietNoise));

    EXPECT_LT (largest, belowAudibility);
    EXPECT_TRUE (slept);
    EXPECT_TRUE (sleeper->loopers.isEmpty());
    EXPECT_LT (run (200, quietNoise), belowAudibility);
}

TEST_F (WetPathSleep, WakingIsSeamless)
{
    // At this blur the chorus is out of the mix, so the effects restarting from silence on waking
    // sound exactly like effects that never stopped.
    set ("crossfadeAmount", 40.0f);
    set ("looperNum", 5.0f);
    set ("highpassFrequency", 300.0f);
    set ("lowpassFrequency", 3000.0f);
    giveBothALayer();
    togglePlayback();
    EXPECT_LT (run (100, quietNoise), belowAudibility);

    togglePlayback();
    EXPECT_LT (run (1500, quietNoise), belowAudibility);
    ASSERT_TRUE (slept);
    ASSERT_TRUE (sleeper->wetPathAsleep);

    // Settings moved while asleep are in place when it wakes.
    set ("wetVolume", 60.0f);
    set ("lowpassFrequency", 8000.0f);
    EXPECT_LT (run (20, quietNoise), belowAudibility);

    togglePlayback();
    wetSounded = false;
    EXPECT_LT (run (300, quietNoise), belowAudibility);
    EXPECT_TRUE (wetSounded);
    EXPECT_FALSE (sleeper->wetPathAsleep);
}

TEST_F (WetPathSleep, DigitalSilenceInAndNothingRecordedGivesTheSameOutput)
{
    const auto silence = [] (int, int)
    { return 0.0f; };
    const auto tone = [] (int c, int i)
    { return 0.02f * (float) std::sin (0.03 * i + c); };
    const auto loud = [] (int c, int i)
    { return 1.2f * (float) std::sin (0.01 * i + c); }; // into the output limiter, below the threshold

    set ("recordingMode", 0.0f); // listening for a take, below its threshold
    set ("thresholdVolume", 0.0f);

    EXPECT_EQ (run (400, silence), 0.0f);
    EXPECT_LT (run (50, tone), belowAudibility);
    EXPECT_EQ (run (400, silence), 0.0f);

    // The dry gain moving while the input is silent, then sound again.
    set ("dryVolume", 50.0f);
    EXPECT_EQ (run (3, silence), 0.0f);
    EXPECT_LT (run (50, tone), belowAudibility);
    EXPECT_LT (run (400, silence), belowAudibility);
    EXPECT_LT (run (50, loud), belowAudibility);
    EXPECT_LT (run (400, silence), belowAudibility);
    EXPECT_LT (run (20, tone), belowAudibility);
    EXPECT_NEAR (sleeper->inputLevel, fullChain->inputLevel, 1.0e-7f);
}

TEST_F (WetPathSleep, TheOutputCompressorRestsBelowItsThresholdAndWakesAsIfItNeverHad)
{
    // Nothing recorded, quiet input: the compressor rests. Then what reaches its threshold wakes
    // it at any point of a block (the dry signal alone, at full volume, is what it gets): short
    // peaks just after resting and long after, a tone hovering at the threshold, a loud stretch
    // whose envelope falls back over several blocks, digital silence. Through all of it the
    // output stays within -120 dBFS of a compressor that always runs. (No take starts: the
    // loopers would play each from places of its own.)

    const auto peaksAt = [] (int everySamples, float height)
    {
        return [everySamples, height] (int c, int i)
        {
            const auto quiet = quietNoise (c, i);
            const auto phase = i % everySamples;
            return phase >= 300 && phase < 330 ? height * (float) std::sin (0.2 * i + c) : quiet;
        };
    };

    EXPECT_LT (run (100, quietNoise), belowAudibility);
    EXPECT_TRUE (rested);
    EXPECT_TRUE (sleeper->outputCompressorResting);

    const std::function<float (int, int)> inputs[] = {
        peaksAt (1537, 1.5f),
        peaksAt (48000, 3.0f),
        [] (int c, int i)
        { return 0.97f * (float) std::sin (0.013 * i + c); },
        [] (int c, int i)
        { return (i / 4000) % 2 == 0 ? 2.0f * (float) std::sin (0.02 * i + c) : quietNoise (c, i); },
        [] (int, int)
        { return 0.0f; },
        peaksAt (700, 1.1f),
    };

    for (const auto& input : inputs)
    {
        rested = false;
        EXPECT_LT (run (300, input), belowAudibility);
        EXPECT_LT (run (50, quietNoise), belowAudibility);
        EXPECT_TRUE (rested);
    }
}
