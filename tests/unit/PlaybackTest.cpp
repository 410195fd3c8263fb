#include "support/EngineFixture.h"
#include "support/WaitUntil.h"

#include <set>

// The loopers' transport: play, pause and clear with their fades, the hold time, the lockout
// against recording, and playback following the host's transport.

class Playback : public EngineRateTest
{
protected:
    void SetUp() override
    {
        setValue ("fadeTime", 0.1f);
        prepare (GetParam());
        processSilence (blockSize);
    }

    /** One stereo layer of a tone, in place through a state block without parameters (its text
        is all zeros, so the parameters stay); playback is then paused. */
    void giveALayer (double seconds = 2.0)
    {
        const auto length = (int) (seconds * sampleRate);
        restoreState (StateBlockWriter()
                          .header (2, 1, 0)
                          .record (2, length, [] (int, int i)
                                   { return 0.5f * (float) std::sin (0.05 * i); })
                          .block);
        waitForWorker();
        ASSERT_EQ (processor->playbackStatus.load(), PlaybackStatus::paused);
    }

    PlaybackStatus status() { return processor->playbackStatus.load(); }

    /** The request, one block, and the trigger mirror it sets on the worker: on a loaded machine
        the mirror's echo would otherwise land at some later block. */
    void togglePlay()
    {
        processor->playPauseToggleRequested = true;
        processSilence (blockSize);
        waitForWorker();
    }

    int fadeLength() const { return processor->fadeLength.load(); }
};

TEST_P (Playback, PlayFadesInThenPlaysAndPauseFadesOut)
{
    giveALayer();
    setValue ("dryVolume", 0.0f);

    togglePlay();
    EXPECT_EQ (status(), PlaybackStatus::starting);
    EXPECT_EQ (fadeLength(), (int) juce::jmax (0.01 * sampleRate, (double) processor->fadeTimeValue->load() * sampleRate));
    EXPECT_EQ (processor->loopers.size(), 7) << "a play request spawns all seven loopers";

    // The wet signal rises along the fade.
    const auto rising = processSilence (fadeLength() + 2 * blockSize);
    EXPECT_EQ (status(), PlaybackStatus::playing);
    const auto early = Signals::rms (rising, 0, blockSize, blockSize);
    const auto late = Signals::rms (rising, 0, rising.getNumSamples() - blockSize, blockSize);
    EXPECT_GT (late, early);
    EXPECT_GT (late, 0.01f);

    togglePlay();
    EXPECT_EQ (status(), PlaybackStatus::pausing);
    processSilence (fadeLength() + blockSize);
    EXPECT_EQ (status(), PlaybackStatus::paused);

    for (auto* looper : processor->loopers)
        EXPECT_TRUE (looper->finishing) << "paused loopers play out without successors";

    waitForWorker();
    EXPECT_EQ (valueOf ("externalPlay"), 0.0f);
}

TEST_P (Playback, AFadeTimeBelowTenMillisecondsStillFadesOverTenMilliseconds)
{
    setValue ("fadeTime", 0.001f);
    giveALayer();
    togglePlay();
    EXPECT_EQ (fadeLength(), (int) (0.01 * sampleRate));
}

TEST_P (Playback, PlayDuringAPauseFadeContinuesFromTheLevelReached)
{
    giveALayer();
    togglePlay();
    processSilence (fadeLength() + blockSize);
    ASSERT_EQ (status(), PlaybackStatus::playing);

    togglePlay();
    const auto partway = (int) (0.3 * fadeLength()) / blockSize * blockSize;
    processSilence (juce::jmax (0, partway - blockSize));
    const auto position = processor->fadePosition.load();
    const auto length = fadeLength();

    togglePlay();
    EXPECT_EQ (status(), PlaybackStatus::starting);
    EXPECT_EQ (fadeLength(), length) << "the fade keeps its length";
    EXPECT_EQ (processor->fadePosition.load(), length - position + blockSize);

    // A new set of seven sounds now; the set that was fading out plays out its spans, all but its
    // silent loopers, which give their slots back. A looper of the old set that was handing over
    // when the set was told to finish finishes beside its successor: both sound in the crossfade.
    int fresh = 0, freshSounding = 0;
    std::set<int> finishingPlaces;

    for (auto* looper : processor->loopers)
    {
        if (looper->finishing)
        {
            finishingPlaces.insert (looper->looperIndex);
            EXPECT_EQ (looper->muted, 0);
        }
        else
        {
            ++fresh;
            freshSounding += looper->muted == 0 ? 1 : 0;
        }
    }

    EXPECT_EQ (fresh, 7);
    EXPECT_GT (freshSounding, 0);
    EXPECT_EQ ((int) finishingPlaces.size(), freshSounding);
}

TEST_P (Playback, ClearFadesOutAndEmptiesEverything)
{
    giveALayer();
    togglePlay();
    processSilence (fadeLength() + blockSize);

    setValue ("externalClear", 1.0f);
    processSilence (blockSize);
    EXPECT_EQ (status(), PlaybackStatus::clearing);
    EXPECT_EQ (processor->layers.size(), 1) << "the content goes at the end of the fade";

    processSilence (fadeLength() + blockSize);
    EXPECT_EQ (status(), PlaybackStatus::cleared);
    EXPECT_TRUE (processor->layers.isEmpty());
    EXPECT_TRUE (processor->loopers.isEmpty());
    EXPECT_EQ (processor->bufferContent.load(), BufferContent::empty);

    waitForWorker();
    waitForWorker();
    EXPECT_EQ (valueOf ("externalClear"), 0.0f);
    EXPECT_EQ (valueOf ("layer"), 1.0f);
}

TEST_P (Playback, AClearWhilePausedClearsAtOnce)
{
    giveALayer();
    processor->clearRequested = true;
    processSilence (blockSize);

    EXPECT_EQ (status(), PlaybackStatus::cleared);
    EXPECT_TRUE (processor->layers.isEmpty());
}

TEST_P (Playback, TheHoldTimePausesPlaybackUnlessItIsInfinite)
{
    struct Case
    {
        float holdTime;
        bool pauses;
    };

    for (const auto& c : {Case{0.5f, true}, Case{60.0f, false}})
    {
        setValue ("holdTime", c.holdTime);
        giveALayer();
        togglePlay();
        processSilence (fadeLength() + (int) (0.45 * sampleRate));
        EXPECT_EQ (status(), PlaybackStatus::playing) << c.holdTime;

        processSilence ((int) (0.2 * sampleRate));
        EXPECT_EQ (status() == PlaybackStatus::pausing || status() == PlaybackStatus::paused, c.pauses) << c.holdTime;
    }
}

TEST_P (Playback, PausingOrClearingLocksRecordingOutForTwoAndAHalfSeconds)
{
    setChoice ("recordingMode", "File import");
    waitForWorker();
    giveALayer();
    togglePlay();
    processSilence (fadeLength() + blockSize);
    togglePlay();
    processSilence (fadeLength() + blockSize);
    ASSERT_EQ (status(), PlaybackStatus::paused);

    requestRecordToggle (0.3f);
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);

    processSilence ((int) (2.5 * sampleRate));
    requestRecordToggle (0.3f);
    EXPECT_EQ (processor->take.status(), RecordingStatus::overdubbing);

    // Starting playback lifts the lockout at once.
    requestRecordToggle (0.3f);
    processSilence (8 * blockSize);
    ASSERT_EQ (processor->take.status(), RecordingStatus::notRecording);
    waitForWorker();
    processSilence (fadeLength() + blockSize);

    if (status() != PlaybackStatus::paused)
    {
        processor->playbackStatus = PlaybackStatus::playing;
        togglePlay();
        processSilence (fadeLength() + blockSize);
    }

    ASSERT_EQ (status(), PlaybackStatus::paused);
    ASSERT_GT (processor->recordLockoutSamples, 0);
    togglePlay();
    EXPECT_EQ (processor->recordLockoutSamples, 0);

    // The overdub was stopped before the worker had made the next record buffer: the request
    // starts the take once it has.
    requestRecordToggle (0.3f);
    waitForWorker();
    processConstant (blockSize, 0.3f);
    EXPECT_EQ (processor->take.status(), RecordingStatus::overdubbing);
}

TEST_P (Playback, PlayingWithNothingRecordedStartsButSpawnsNothing)
{
    togglePlay();
    EXPECT_EQ (status(), PlaybackStatus::cleared) << "cleared ignores play";

    processor->playbackStatus = PlaybackStatus::paused;
    togglePlay();
    EXPECT_EQ (status(), PlaybackStatus::starting);
    EXPECT_TRUE (processor->loopers.isEmpty());
}

TEST_P (Playback, PlaybackFollowsTheHostTransport)
{
    giveALayer();

    playHead.playing = true;
    processSilence (blockSize);
    EXPECT_EQ (status(), PlaybackStatus::starting);
    processSilence (fadeLength() + blockSize);
    ASSERT_EQ (status(), PlaybackStatus::playing);

    // A restart while playing begins a new set in step with the host.
    playHead.playing = false;
    processor->hostPlaying = false;
    playHead.playing = true;
    processSilence (blockSize);
    int fresh = 0;

    for (auto* looper : processor->loopers)
        fresh += looper->finishing ? 0 : 1;

    EXPECT_EQ (status(), PlaybackStatus::playing);
    EXPECT_EQ (fresh, 7);

    playHead.playing = false;
    processSilence (blockSize);
    EXPECT_EQ (status(), PlaybackStatus::pausing);

    // Without the setting the transport leaves playback alone.
    processSilence (fadeLength() + blockSize);
    processor->playPauseOnTransport = false;
    playHead.playing = true;
    processSilence (blockSize);
    EXPECT_EQ (status(), PlaybackStatus::paused);
}

TEST_P (Playback, AMirrorOfTheTransportThatLandsLateTurnsNothingAround)
{
    struct Case
    {
        const char* name;
        std::function<void()> before;
        std::function<void()> mirrored; // the change the worker mirrors to the play trigger
        float mirroredTrigger;
        std::function<void()> meanwhile; // the change that comes before the engine hears the mirror
        bool playsAfter;
    };

    const Case cases[] = {
        {"play pressed again while the pause is mirrored",
         [&]
         {
             togglePlay();
             processSilence (fadeLength() + blockSize);
         },
         [&]
         {
             processor->playPauseToggleRequested = true;
             processSilence (blockSize);
         },
         0.0f,
         [&]
         {
             processor->playPauseToggleRequested = true;
             processSilence (blockSize);
         },
         true},
        {"the host stopping while its start is mirrored",
         [] {},
         [&]
         {
             playHead.playing = true;
             processSilence (blockSize);
         },
         1.0f,
         [&]
         {
             playHead.playing = false;
             processSilence (blockSize);
         },
         false},
    };

    for (const auto& c : cases)
    {
        recreateProcessor();
        playHead.playing = false;
        SetUp();
        giveALayer();
        c.before();
        waitForWorker();

        {
            // The audio thread inside a long block: the engine's reaction to the mirror's write
            // waits for it, having heard the trigger written as the transport stood before.
            const QuillMossAudioProcessor::EngineLock midBlock (*processor);
            c.mirrored();
            ASSERT_TRUE (waitUntil ([&]
                                    { return valueOf ("externalPlay") == c.mirroredTrigger; }))
                << c.name;
            c.meanwhile();
        }

        for (int i = 0; i < 3; ++i)
        {
            waitForWorker();
            processSilence (blockSize);
        }

        const auto playing = status() == PlaybackStatus::starting || status() == PlaybackStatus::playing;
        EXPECT_EQ (playing, c.playsAfter) << c.name;
        EXPECT_EQ (valueOf ("externalPlay"), c.playsAfter ? 1.0f : 0.0f) << c.name;
    }
}

TEST_P (Playback, AFirstTakeWithInstantPlaybackIsHeardWhileItIsRecorded)
{
    setValue ("dryVolume", 0.0f);
    processConstant (blockSize, 0.0f);
    const auto output = process (Signals::sine (2, (int) (0.8 * sampleRate), sampleRate, 330.0, 0.5f));

    EXPECT_EQ (processor->take.status(), RecordingStatus::recording);
    EXPECT_EQ (status(), PlaybackStatus::playing);
    EXPECT_FALSE (processor->loopers.isEmpty());
    EXPECT_GT (Signals::rms (output, 0, output.getNumSamples() - (int) (0.2 * sampleRate)), 0.0f);
}

QUILLMOSS_AT_BOTH_RATES (Playback);
