/*
 * Sets parameters on a processor and checks the values the engine works out from them. Results
 * arrive at different times: some as soon as the parameter is set, some after a processed block,
 * some once the worker has caught up, so the processSilence and waitForWorker calls belong to what
 * is tested. Later tests load whole states and presets and check that reactions to single
 * parameters leave the loaded values alone. The final two add a companion pipe and a restore on
 * its own thread, with NotificationHold stopping a load halfway so that the two overlap in a known
 * order.
 */
#include "support/EngineFixture.h"
#include "support/HubPipe.h"
#include "support/ThreadWaits.h"
#include "support/WaitUntil.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

// What the engine derives from its parameters: pitch snapping, synced lengths, the selected
// layer, the movement range, filter and blur targets, the wander pace, the hold, and the
// requests the host's trigger parameters raise.

namespace
{
// A sample's value tells its channel and position: index 2999 on channel 1 gives 1.2999. Channels
// stay apart up to 10000 samples; in a longer layer, such as the 441000 samples of the movement
// test, channel 0 runs into the values of channel 1.
float rampValue (int channel, int index) { return (float) index / 10000.0f + (float) channel; }

/** Keeps the first thread that notifies a change of the parameter inside that notification
    until the test lets it go, as a slow listener of the host would. */
class NotificationHold : private juce::AudioProcessorValueTreeState::Listener
{
public:
    // Registers with the state right away, so the hold has to be built before the change it is
    // meant to catch. It takes whichever thread notifies the parameter first, not a particular
    // one.
    NotificationHold (juce::AudioProcessorValueTreeState& s, const juce::String& id)
        : state (s)
        , parameterId (id)
    {
        state.addParameterListener (parameterId, this);
    }

    ~NotificationHold() override
    {
        // Releasing comes before unregistering because a thread parked in parameterChanged waits
        // without a time limit and would otherwise stay there. A release that was already made
        // does no harm, since at most one thread ever waits.
        release();
        state.removeParameterListener (parameterId, this);
    }

    // Gives up after 30 seconds and returns false. The event resets itself when a wait succeeds,
    // so a second call after a successful one would run into the timeout.
    bool waitUntilHeld() { return held.wait (30000); }
    // The signal is kept until a wait uses it up, so a release made before the notification comes
    // lets that notification pass without stopping.
    void release() { released.signal(); }
    // Zero until a notification has been caught; read it after waitUntilHeld has returned true.
    int heldThread() const { return thread; }

private:
    void parameterChanged (const juce::String&, float) override
    {
        // The exchange lets exactly one notification through to the wait below. Later ones return
        // at once, even while the first is still held, which the overlap test needs because both
        // of its loads write the same parameters.
        if (taken.exchange (true))
            return;

        // The id is stored before the signal so that a test woken by waitUntilHeld finds it in
        // place.
        thread = ThreadWaits::currentThreadId();
        held.signal();
        released.wait (-1);
    }

    juce::AudioProcessorValueTreeState& state;
    const juce::String parameterId;
    std::atomic<bool> taken{false};
    std::atomic<int> thread{0};
    juce::WaitableEvent held, released;
};

WireBytes presetMessage (const juce::String& name, const juce::String& xml)
{
    // The field order is the wire format: the message code, then the preset's name, then its
    // parameter XML, both texts as UTF-8.
    return WireBytes().int32 (VantorMessage::preset).text (name.toRawUTF8()).text (xml.toRawUTF8());
}
} // namespace

class ParameterReactions : public EngineTest
{
protected:
    /** The parameters in preset form at their defaults, but for the values given. */
    juce::String parameterText (const std::map<juce::String, float>& values)
    {
        // A deep copy, so the edits below don't reach the defaults that later calls start from.
        auto xml = defaultParameters;

        // Each id has to be one the default XML contains, as getChildByAttribute gives null for an
        // unknown one.
        for (const auto& [id, value] : values)
            xml.getChildByAttribute ("id", id)->setAttribute ("value", value);

        return xml.toString();
    }

    /** Opens the companion program's end of the link; returns the link's reader thread, which
        a first preset shows. */
    int openLink (HubPipe& hub)
    {
        // The pipe's name is empty until the engine has set up its end, so opening waits for it.
        // On failure the result is 0, which callers check before they go on.
        if (!waitUntil ([this]
                        { return processor->communicationManager.ipcManager.getPipeName().isNotEmpty(); }) ||
            !hub.open (processor->communicationManager.ipcManager.getPipeName()))
        {
            ADD_FAILURE() << "no link";
            return 0;
        }

        // Parameter listeners are called on the thread that sets the value, so the thread caught
        // in this notification is the one applying the preset.
        NotificationHold firstPreset (processor->valueTreeState, processor->wetVolumeId);
        hub.sendApplication (presetMessage ("First", parameterText ({{"wetVolume", 90.0f}})));
        EXPECT_TRUE (firstPreset.waitUntilHeld());
        const auto reader = firstPreset.heldThread();
        // The release has to come before the round trip: until then the reader sits in the
        // notification and can't handle further traffic.
        firstPreset.release();
        hub.roundTrip();
        return reader;
    }

    /** Whether the source sets the overdub type and the synced looper size parks the drift. */
    void expectReactionsWork (const char* what)
    {
        // Starting from a third source makes both sources in the loop a real change, whatever
        // state the caller left behind.
        setChoice ("recordingMode", "File import");

        for (const auto& [source, overdub] : {std::pair ("Classic recording", 1.0f), std::pair ("Auto recording", 0.0f)})
        {
            // None is 2, a value neither source picks, so the 1 or 0 expected below must have been
            // written by the reaction and not left over.
            setChoice ("overdubbingMode", "None");
            setChoice ("recordingMode", source);
            waitForWorker();
            EXPECT_EQ (valueOf ("overdubbingMode"), overdub) << what << ": " << source;
        }

        setValue ("drift", 40.0f);
        setValue ("clockedLooperSize", 1.0f);
        waitForWorker();
        EXPECT_EQ (valueOf ("drift"), 0.0f) << what;
    }

    // Read once when the test object is built, before a test body sets anything, so it keeps the
    // defaults even after parameters change or the processor is recreated. The processor must
    // therefore already exist when the base class has been constructed.
    const juce::XmlElement defaultParameters{processor->getParameterXml()};

    // Replaces the engine's layers with known audio through a state restore. Record i has i added
    // to the ramp, so sample 5 of channel 1 reads 1.0005 in the first record and 3.0005 in the
    // third. The closing wait lets work the restore hands to the worker finish before a test looks
    // at the layers.
    void restoreLayers (int count, int length)
    {
        StateBlockWriter writer;
        writer.xmlText ("<TLAQuillmoss/>").header (2, count, 0);

        for (int i = 0; i < count; ++i)
            writer.record (2, length, [i] (int c, int s)
                           { return rampValue (c, s) + (float) i; });

        restoreState (writer.block);
        waitForWorker();
    }
};

TEST_F (ParameterReactions, SemitonesSnapToTheQuantization)
{
    struct Case
    {
        const char* quantization;
        int semitone, expected;
    };

    // Each value goes to the nearest allowed step: 9 is two away from 7 and three from 12, so it
    // becomes 7, while 10 becomes 12. A tie goes towards zero, as 6 to 0 and 18 to 12. Negative
    // pitches mirror the positive ones, so the fifth below is -7 and -5 moves to it.
    const Case cases[] = {
        {"Octaves", 6, 0},
        {"Octaves", 7, 12},
        {"Octaves", 18, 12},
        {"Octaves", 19, 24},
        {"Octaves", -6, 0},
        {"Octaves", -7, -12},
        {"Octaves", -19, -24},
        {"Octaves and fifths", 4, 0},
        {"Octaves and fifths", 5, 7},
        {"Octaves and fifths", 9, 7},
        {"Octaves and fifths", 10, 12},
        {"Octaves and fifths", 16, 12},
        {"Octaves and fifths", 17, 19},
        {"Octaves and fifths", 21, 19},
        {"Octaves and fifths", 22, 24},
        {"Octaves and fifths", -5, -7},
        {"Octaves and fifths", -17, -19},
        {"Octaves and fifths", -22, -24},
        {"None", 13, 13},
        {"None", -24, -24},
    };

    for (const auto& c : cases)
    {
        setChoice ("quantization", c.quantization);
        EXPECT_EQ (processor->quantizeSemitone (c.semitone), c.expected) << c.quantization << " " << c.semitone;
    }
}

TEST_F (ParameterReactions, ThePitchRatioFollowsAtTheNextBlock)
{
    prepare (48000.0);
    processSilence (blockSize);

    struct Case
    {
        const char* quantization;
        int semitone;
        double ratio;
    };

    // The ratio is two to the power of the quantized semitones over twelve. Seven semitones stay
    // 1.498307 under None but become 12 and so 2.0 under Octaves; -6 becomes -7 and gives the
    // reciprocal. EXPECT_DOUBLE_EQ allows a few units in the last place, so the fifth has to be
    // this six-decimal figure and not the full-precision power.
    const Case cases[] = {{"None", 7, 1.498307}, {"Octaves", 7, 2.0}, {"None", -12, 0.5}, {"Octaves and fifths", -6, 1.0 / 1.498307}, {"None", 24, 4.0}};

    for (const auto& c : cases)
    {
        setChoice ("quantization", c.quantization);
        setValue ("semitone", (float) c.semitone);
        // Setting the parameter just marks the update as due; the next block computes the ratio
        // and clears the mark.
        EXPECT_TRUE (processor->pitchUpdatePending.load());

        processSilence (blockSize);
        EXPECT_FALSE (processor->pitchUpdatePending.load());
        EXPECT_DOUBLE_EQ (processor->playbackRatio.load(), c.ratio) << c.quantization << " " << c.semitone;
    }
}

TEST_F (ParameterReactions, SyncedBufferLengthsAndMovementTimesAreWholeSamplesOfTheBar)
{
    prepare (48000.0);
    processSilence (blockSize);

    // A beat is 24000 samples here, half a second at 48 kHz, and a bar is four beats or 96000.
    // Twelve bars are therefore 12 times 96000, or 1152000.
    const std::pair<const char*, int> bufferLengths[] = {
        {"One beat (quarter note)", 24000},
        {"Three beats (dotted half note)", 72000},
        {"Five beats", 120000},
        {"Seven beats", 168000},
        {"Two bars", 192000},
        {"Twelve bars", 1152000},
        {"Sixteen bars", 1536000},
    };

    for (auto [choice, expected] : bufferLengths)
    {
        setChoice ("bufferLengthSynced", choice);
        EXPECT_EQ (processor->calculateBufferSizeSamples(), expected) << choice;
    }

    // With the sync off the length comes from the seconds: 2.5 times 48000 is 120000. The synced
    // choice set last no longer counts.
    setValue ("clockedBufferLength", 0.0f);
    setValue ("bufferLengthSeconds", 2.5f);
    EXPECT_EQ (processor->calculateBufferSizeSamples(), 120000);

    const std::pair<const char*, int> movementTimes[] = {{"Four bars", 384000}, {"Thirty two bars", 3072000}, {"Six beats", 144000}};

    for (auto [choice, expected] : movementTimes)
    {
        setChoice ("lfoSyncedSpeed", choice);
        EXPECT_EQ (processor->motionPeriod.load(), expected) << choice;
    }

    // Despite its name, lfoUnsyncedSpeed acts as a period in seconds: 2.5 gives 120000 samples.
    // The period is up to date right after the edit, without a block in between.
    setValue ("clockedLfoSpeed", 0.0f);
    setValue ("lfoUnsyncedSpeed", 2.5f);
    EXPECT_EQ (processor->motionPeriod.load(), 120000);
}

TEST_F (ParameterReactions, LooperSizesFollowTheBarThePitchAndTheLayer)
{
    prepare (48000.0);
    processSilence (blockSize);
    setValue ("clockedLooperSize", 1.0f);

    // Each size is the fraction of the 96000-sample bar given in its name, so 3/16 of a bar is
    // 18000 and 1/24 is 4000. The layer length of 1000000 passed below is larger than any of them,
    // which keeps the cap out of these cases.
    const std::pair<const char*, int> sizes[] = {
        {"Whole note (1 bar)", 96000},
        {"Dotted half note (3/4 bar)", 72000},
        {"Half note (1/2 bar)", 48000},
        {"Triplet half note (1/3 bar)", 32000},
        {"Dotted quarter note (3/8 bar)", 36000},
        {"Quarter note (1/4 bar)", 24000},
        {"Triplet quarter note (1/6 bar)", 16000},
        {"Dotted eighth note (3/16 bar)", 18000},
        {"Eighth note (1/8 bar)", 12000},
        {"Triplet eighth note (1/12 bar)", 8000},
        {"Dotted sixteenth note (3/32 bar)", 9000},
        {"Sixteenth note (1/16 bar)", 6000},
        {"Triplet sixteenth note (1/24 bar)", 4000},
        {"Thirty-second note (1/32 bar)", 3000},
        {"Sixty-fourth note (1/64 bar)", 1500},
    };

    for (auto [choice, expected] : sizes)
    {
        setChoice ("looperSizeSynced", choice);
        EXPECT_EQ (processor->calculateLooperSizeSamples (1.0, 1000000), expected) << choice;
    }

    setChoice ("looperSizeSynced", "Triplet eighth note (1/12 bar)");
    // The first argument is the playback ratio and the second the layer's length. At ratio 2 the
    // 8000 samples of a twelfth of a bar become 16000, and a 5000-sample layer cuts that to 5000.
    EXPECT_EQ (processor->calculateLooperSizeSamples (2.0, 1000000), 16000) << "twice as fast reads twice as much";
    EXPECT_EQ (processor->calculateLooperSizeSamples (2.0, 5000), 5000) << "never more than the layer";

    // Unsynced, the size is a share of the layer, a tenth at the setting in force here, and the
    // ratio no longer scales it: 441000 gives 44100 at both 1.0 and 4.0.
    setValue ("clockedLooperSize", 0.0f);
    EXPECT_EQ (processor->calculateLooperSizeSamples (1.0, 441000), 44100) << "10 % of the layer";
    EXPECT_EQ (processor->calculateLooperSizeSamples (4.0, 441000), 44100) << "the pitch does not matter unsynced";
}

TEST_F (ParameterReactions, TheLayerParameterSelectsALayerNewestFirst)
{
    prepare (48000.0);
    processSilence (blockSize);
    restoreLayers (3, 2000);

    // The parameter runs against the index: 1.0 picks index 0 and 0.0 the last one, 2. With three
    // layers 0.75 still belongs to index 0 and 0.25 to index 2, while 0.5 and 0.6 share the middle
    // one.
    const std::pair<float, int> cases[] = {{1.0f, 0}, {0.0f, 2}, {0.75f, 0}, {0.25f, 2}, {0.5f, 1}, {0.6f, 1}};

    for (auto [layer, expected] : cases)
    {
        setValue ("layer", layer);
        EXPECT_EQ (processor->selectedLayer.load(), expected) << layer;
    }

    // While a take runs the selection stays.
    setChoice ("recordingMode", "File import");
    requestRecordToggle (0.2f);
    // The last case above left index 1, so the selection has already moved to 0 by the time the
    // take runs. If this edit were followed it would select index 2.
    setValue ("layer", 0.0f);
    EXPECT_EQ (processor->selectedLayer.load(), 0);
}

TEST_F (ParameterReactions, TheMovementRangeKeepsTheLooperFanInsideTheLayer)
{
    prepare (44100.0);
    processSilence (blockSize);

    // No parameter has changed yet, so the update is called directly; the same holds after the
    // restore below. The later edits bring the range up to date by themselves.
    processor->motionStartEndUpdated();
    EXPECT_DOUBLE_EQ (processor->motionRangeStart.load(), 0.0) << "nothing recorded";
    EXPECT_DOUBLE_EQ (processor->motionRangeEnd.load(), 1.0);

    restoreLayers (1, 441000);
    processor->motionStartEndUpdated();
    EXPECT_NEAR (processor->motionRangeStart.load(), 0.1, 1.0e-9);
    EXPECT_NEAR (processor->motionRangeEnd.load(), 0.9, 1.0e-9);

    // Start and end are percentages of the inner range, not of the layer. With a tenth kept free
    // at either side, 50 gives 0.1 + 0.8 * 0.5 = 0.5 and 75 gives 0.7.
    setValue ("motionStart", 50.0f);
    setValue ("motionEnd", 75.0f);
    EXPECT_NEAR (processor->motionRangeStart.load(), 0.1 + 0.8 * 0.5, 1.0e-9);
    EXPECT_NEAR (processor->motionRangeEnd.load(), 0.1 + 0.8 * 0.75, 1.0e-9);

    // In this mode the margins go away, so 0 and 100 percent reach the very ends of the layer.
    setChoice ("motionMode", "Mouse click");
    setValue ("motionStart", 0.0f);
    setValue ("motionEnd", 100.0f);
    EXPECT_DOUBLE_EQ (processor->motionRangeStart.load(), 0.0);
    EXPECT_DOUBLE_EQ (processor->motionRangeEnd.load(), 1.0);
}

TEST_F (ParameterReactions, TheLowPassTargetStaysBelowNyquistAndFollowsAPitchDown)
{
    struct Case
    {
        double rate;
        float lowpass;
        int semitone;
        float expected;
    };

    // An octave down halves 15000 to 7500, while an octave up leaves it alone. At a rate of 22050
    // the limit is 0.499 of the rate, 11002.95, just under the Nyquist frequency of 11025. The
    // last case shows that a low setting isn't simply scaled by the ratio, as a quarter of 3000
    // would be 750.
    const Case cases[] = {
        {44100.0, 15000.0f, -12, 7500.0f},
        {44100.0, 15000.0f, 0, 15000.0f},
        {44100.0, 15000.0f, 12, 15000.0f},
        {22050.0, 15000.0f, 0, 11002.95f},
        {48000.0, 3000.0f, -24, 3000.0f},
    };

    for (const auto& c : cases)
    {
        // A new processor for each case keeps the smoother's earlier target out of the check. The
        // parameters are set before prepare, so prepare alone has to produce the target; no block
        // is run.
        recreateProcessor();
        setValue ("lowpassFrequency", c.lowpass);
        setValue ("semitone", (float) c.semitone);
        prepare (c.rate);

        EXPECT_NEAR (processor->lowpassSmoother.getTargetValue(), c.expected, 0.01f) << c.rate << " " << c.semitone;
    }
}

TEST_F (ParameterReactions, BlurTurnsIntoReverbAndChorus)
{
    prepare (48000.0);
    processSilence (blockSize);

    struct Case
    {
        float blur, wet, room;
    };

    // Up to a blur of 50 the reverb is dry and the room stays at 0.1. Halfway from there to 100,
    // at 75, both have covered 0.7071 of their way, the square root of one half: 0.85 * 0.7071 =
    // 0.60104 and 0.1 + 0.9 * 0.7071 = 0.73640.
    const Case cases[] = {{100.0f, 0.85f, 1.0f}, {75.0f, 0.60104f, 0.73640f}, {50.0f, 0.0f, 0.1f}, {40.0f, 0.0f, 0.1f}, {1.0f, 0.0f, 0.1f}};

    for (const auto& c : cases)
    {
        setValue ("crossfadeAmount", c.blur);
        processSilence (blockSize);

        EXPECT_NEAR (processor->reverbWetSmoother.getTargetValue(), c.wet, 1.0e-4) << c.blur;
        EXPECT_NEAR (processor->wetChain.get<1>().getParameters().roomSize, c.room, 1.0e-4f) << c.blur;
    }
}

TEST_F (ParameterReactions, WanderPaceHoldAndTailLengthFollowTheirParameters)
{
    prepare (44100.0);
    processSilence (blockSize);

    // The interval shrinks as the speed rises, from 8918 near the bottom of the range to 4 at 100,
    // and the fall isn't linear.
    const std::pair<float, int> paces[] = {{50.0f, 1121}, {100.0f, 4}, {0.1f, 8918}};

    for (auto [speed, interval] : paces)
    {
        setValue ("wowSpeed", speed);
        EXPECT_EQ (processor->wanderInterval.load(), interval) << speed;
    }

    // The hold time hasn't been touched yet, so this is the default: a hold without end, and with
    // it an infinite tail.
    EXPECT_TRUE (processor->holdInfinite.load());
    EXPECT_EQ (processor->getTailLengthSeconds(), std::numeric_limits<double>::infinity());

    setValue ("holdTime", 59.99f);
    EXPECT_FALSE (processor->holdInfinite.load());
    // The expected count is about 2645559 samples. The tolerance covers 59.99 being stored as a
    // float and the rounding to whole samples.
    EXPECT_NEAR ((double) processor->holdSamples.load(), 59.99 * 44100.0, 2.0);

    recreateProcessor();
    setValue ("clockedBufferLength", 0.0f);
    setValue ("bufferLengthSeconds", 10.0f);
    setValue ("holdTime", 2.0f);
    setValue ("fadeTime", 1.0f);
    prepare (48000.0);
    // The 10, 2 and 1 seconds set above add up to 13, so the expected tail holds one second beyond
    // their plain sum.
    EXPECT_NEAR (processor->getTailLengthSeconds(), 14.0, 1.0e-6);
}

TEST_F (ParameterReactions, ASyncedLooperSizeParksTheDrift)
{
    prepare (48000.0);
    processSilence (blockSize);
    setValue ("drift", 40.0f);

    setValue ("clockedLooperSize", 1.0f);
    waitForWorker();
    EXPECT_EQ (valueOf ("drift"), 0.0f);
    // The drift is kept as a fraction, so 40 percent is saved as 0.4. Unsyncing turns it back into
    // 40 below.
    EXPECT_FLOAT_EQ (processor->savedDrift.load(), 0.4f);

    setValue ("clockedLooperSize", 0.0f);
    waitForWorker();
    EXPECT_EQ (valueOf ("drift"), 40.0f);
}

TEST_F (ParameterReactions, ABurstOfBufferLengthEditsReallocatesOnce)
{
    setValue ("clockedBufferLength", 0.0f);
    prepare (48000.0);
    processSilence (blockSize);
    // Letting the worker finish what prepare started means the resize count checked below comes
    // from the two edits alone.
    waitForWorker();

    setValue ("bufferLengthSeconds", 3.0f);
    setValue ("bufferLengthSeconds", 4.0f);
    EXPECT_TRUE (processor->isTimerRunning());
    EXPECT_TRUE (processor->bufferLengthChangePending.load());
    EXPECT_EQ (processor->resizingThread->resizePending.load(), 0) << "nothing is reallocated before the timer";

    // Calling the callback directly stands for the timer running out, so the test needn't wait for
    // it. It stops the timer, clears the mark and passes one resize on to the worker.
    processor->timerCallback();
    EXPECT_FALSE (processor->isTimerRunning());
    EXPECT_FALSE (processor->bufferLengthChangePending.load());
    // Either 0 or 1 is right here, since the worker may already have picked the request up.
    EXPECT_LE (processor->resizingThread->resizePending.load(), 1);

    waitForWorker();
    // The last edit wins: 4 seconds at 48 kHz make 192000 samples, and the 3 seconds set before it
    // leave no trace.
    EXPECT_EQ (processor->recordBuffer->currentAudio->getNumSamples(), 4 * 48000);
}

TEST_F (ParameterReactions, TheTriggerParametersRaiseRequestsOnlyWhenTheyDisagree)
{
    prepare (48000.0);
    processSilence (blockSize);
    restoreLayers (1, 2000);

    struct Case
    {
        const char* id;
        PlaybackStatus status;
        bool requested;
    };

    // A request arises where the trigger and the playback status differ: play while paused, or
    // clear while playing. Play also stays quiet when playback is cleared or being cleared.
    const Case cases[] = {
        {"externalPlay", PlaybackStatus::paused, true},
        {"externalPlay", PlaybackStatus::playing, false},
        {"externalPlay", PlaybackStatus::cleared, false},
        {"externalPlay", PlaybackStatus::clearing, false},
        {"externalClear", PlaybackStatus::playing, true},
        {"externalClear", PlaybackStatus::cleared, false},
        {"externalRecord", PlaybackStatus::paused, true},
    };

    for (const auto& c : cases)
    {
        processor->playbackStatus = c.status;
        processor->playPauseToggleRequested = false;
        processor->clearRequested = false;
        processor->take.takeRequest();

        // Writing 0 first makes the later 1 a real change. That first write may raise a request of
        // its own, so the flags are dropped again and the take's pending request is used up before
        // the write that counts.
        setValue (c.id, 0.0f);
        processor->playPauseToggleRequested = false;
        processor->clearRequested = false;
        processor->take.takeRequest();
        setValue (c.id, 1.0f);

        const bool raised = processor->playPauseToggleRequested || processor->clearRequested || processor->take.toggleRequested();
        EXPECT_EQ (raised, c.requested) << c.id << " " << (int) c.status;
    }

    // Turning the clear trigger off, or writing it off again, never asks for a clear.
    for (auto status : {PlaybackStatus::playing, PlaybackStatus::starting, PlaybackStatus::paused})
    {
        processor->playbackStatus = status;
        setValue ("externalClear", 1.0f);
        // Switching the trigger on may ask for a clear, so the flag is reset here and the check
        // below judges the write of 0 alone.
        processor->clearRequested = false;
        setValue ("externalClear", 0.0f);
        EXPECT_FALSE (processor->clearRequested.load()) << (int) status;
    }
}

TEST_F (ParameterReactions, TheAudioSourcePicksTheOverdubTypeAndAbandonsAFirstTake)
{
    prepare (48000.0);
    processSilence (blockSize);

    setChoice ("recordingMode", "Classic recording");
    waitForWorker();
    EXPECT_EQ (valueOf ("overdubbingMode"), 1.0f) << "Sustain";

    setChoice ("recordingMode", "Auto recording");
    waitForWorker();
    EXPECT_EQ (valueOf ("overdubbingMode"), 0.0f) << "Feedback";

    // None differs from both values the recording sources write, so finding it unchanged shows
    // that File import writes nothing.
    setChoice ("overdubbingMode", "None");
    setChoice ("recordingMode", "File import");
    waitForWorker();
    EXPECT_EQ (valueOf ("overdubbingMode"), 2.0f) << "left alone";

    // A first take is abandoned, and playback cleared, when the source changes under it.
    setChoice ("recordingMode", "Auto recording");
    waitForWorker();
    // In Auto recording the constant input starts the take without a toggle. The assertion that
    // follows makes sure there is a take to abandon.
    processConstant (2 * blockSize, 0.4f);
    ASSERT_EQ (processor->take.status(), RecordingStatus::recording);

    setChoice ("recordingMode", "Classic recording");
    // There is no wait for the worker here: the take has to be over as soon as the source has
    // changed, and nothing of it may remain as a layer.
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    EXPECT_EQ (processor->playbackStatus.load(), PlaybackStatus::cleared);
    EXPECT_TRUE (processor->layers.isEmpty());
}

TEST_F (ParameterReactions, ReversingBuildsEachCopyOnceAndTwiceGivesBackTheLayers)
{
    prepare (48000.0);
    processSilence (blockSize);
    restoreLayers (2, 3000);

    auto& layer = *processor->layers[0];
    // Copied before the reversal, because segmentVolumes is turned in place together with the
    // audio.
    const std::vector<float> profile (layer.segmentVolumes.begin(), layer.segmentVolumes.end());

    setValue ("reversed", 1.0f);
    waitForWorker();

    ASSERT_TRUE (processor->buffersReversed.load());
    // A layer can hold a forward and a reversed copy, and currentAudio points at the one in use.
    // Reversed, sample 0 of channel 1 is the old sample 2999, or 1.2999.
    EXPECT_EQ (layer.currentAudio, layer.reversedAudio.get());
    EXPECT_EQ (layer.currentAudio->getSample (1, 0), rampValue (1, 2999));
    EXPECT_EQ (layer.currentAudio->getSample (0, 2999), rampValue (0, 0));
    EXPECT_EQ (layer.segmentVolumes[0], profile.back());

    // Remembering the storage address lets the last check see that the second reversal switches
    // back to the existing copy instead of filling a new one.
    const auto* reversedStorage = layer.reversedAudio->getReadPointer (0);

    setValue ("reversed", 0.0f);
    waitForWorker();

    EXPECT_FALSE (processor->buffersReversed.load());
    EXPECT_EQ (layer.currentAudio, layer.forwardAudio.get());
    EXPECT_EQ (layer.currentAudio->getSample (1, 10), rampValue (1, 10));
    EXPECT_EQ (std::vector<float> (layer.segmentVolumes.begin(), layer.segmentVolumes.end()), profile);

    setValue ("reversed", 1.0f);
    waitForWorker();
    EXPECT_EQ (layer.reversedAudio->getReadPointer (0), reversedStorage) << "the reversed copy is built once";
}

TEST_F (ParameterReactions, ReversingAbandonsAnOverdubAndWaitsForAFirstTake)
{
    setChoice ("recordingMode", "File import");
    prepare (48000.0);
    processSilence (blockSize);
    waitForWorker();

    // During a first take the orientation stays; the stored take is turned afterwards.
    requestRecordToggle (0.3f);
    processor->toggleReversePlayback();
    EXPECT_FALSE (processor->buffersReversed.load());

    setValue ("reversed", 1.0f);
    waitForWorker();
    EXPECT_FALSE (processor->buffersReversed.load());

    processConstant (blockSize * 20, 0.3f);
    requestRecordToggle (0.3f);
    // Two waits, because the stored take is turned only after it exists: the first may cover just
    // the storing and the second the turning that follows.
    waitForWorker();
    waitForWorker();
    EXPECT_TRUE (processor->buffersReversed.load()) << "the take is turned to match the parameter";
    ASSERT_EQ (processor->layers.size(), 1);

    // An overdub is abandoned without a layer.
    processSilence (blockSize);
    waitForWorker();
    // A layer exists by now, so the same toggle that began a first take earlier begins an overdub.
    requestRecordToggle (0.3f);
    ASSERT_EQ (processor->take.status(), RecordingStatus::overdubbing);
    processor->toggleReversePlayback();

    EXPECT_FALSE (processor->buffersReversed.load());
    EXPECT_EQ (processor->take.status(), RecordingStatus::notRecording);
    // More input after the abandoned overdub must not add a layer later on.
    processConstant (4 * blockSize, 0.3f);
    EXPECT_EQ (processor->layers.size(), 1);
    waitForWorker();
    // The engine changed direction without the parameter being set, so the parameter has to
    // follow; it does so by way of the worker.
    EXPECT_EQ (valueOf ("reversed"), 0.0f);
}

TEST_F (ParameterReactions, AStateOrPresetIsAppliedAsAWholeWithoutReactionsOverwritingIt)
{
    const auto stockText = [this] (const juce::String& name)
    {
        for (const auto& preset : processor->presets.getStockPresets())
            if (preset.name == name)
                return preset.xml;

        ADD_FAILURE() << name;
        return juce::String();
    };

    const auto stateXml = [] (const juce::String& params)
    { return "<TLAQuillmoss>" + params + "</TLAQuillmoss>"; };

    const auto param = [] (const juce::String& id, float value)
    { return "<PARAM id=\"" + id + "\" value=\"" + juce::String (value) + "\"/>"; };

    // The wait matters for the outcome: reactions arrive through the worker, so without it a value
    // could still be overwritten after the check.
    const auto loadPreset = [this] (const juce::String& text)
    {
        processor->loadPreset ("preset", text);
        waitForWorker();
    };

    const auto restoreXml = [this] (const juce::String& text)
    {
        restoreState (StateBlockWriter().xmlText (text).block);
        waitForWorker();
    };

    // The expected values are ones a reaction would spoil. Unsyncing would bring back the parked
    // 70 over the restored 33, syncing would set a loaded drift of 40 to 0, and Classic recording
    // would turn the overdub type from 0 into 1. The lambdas reach the processor when they run, so
    // they act on the one the loop has just recreated.
    const struct
    {
        const char* what;
        std::function<void()> before, apply;
        std::map<juce::String, float> expected;
    } cases[] = {
        {"Init after a synced-size preset",
         [&]
         {
             setValue ("drift", 60.0f);
             loadPreset (stockText ("Sample Flipper"));
         },
         [&]
         { loadPreset (stockText ("Init")); },
         {{"drift", 25.0f}, {"clockedLooperSize", 0.0f}}},
        {"a synced-size preset with a drift of its own",
         [] {},
         [&]
         { loadPreset (stateXml (param ("clockedLooperSize", 1.0f) + param ("drift", 40.0f))); },
         {{"drift", 40.0f}, {"clockedLooperSize", 1.0f}}},
        {"a restore of an unsynced size over a synced one",
         [&]
         {
             setValue ("drift", 70.0f);
             setValue ("clockedLooperSize", 1.0f);
             waitForWorker();
         },
         [&]
         { restoreXml (stateXml (param ("clockedLooperSize", 0.0f) + param ("drift", 33.0f))); },
         {{"drift", 33.0f}, {"clockedLooperSize", 0.0f}}},
        {"a restore of a synced size with a drift of its own",
         [] {},
         [&]
         { restoreXml (stateXml (param ("clockedLooperSize", 1.0f) + param ("drift", 12.0f))); },
         {{"drift", 12.0f}, {"clockedLooperSize", 1.0f}}},
        {"a preset with Classic recording and its own overdub type",
         [] {},
         [&]
         { loadPreset (stateXml (param ("recordingMode", 1.0f) + param ("overdubbingMode", 0.0f))); },
         {{"recordingMode", 1.0f}, {"overdubbingMode", 0.0f}}},
    };

    for (const auto& c : cases)
    {
        recreateProcessor();
        prepare (48000.0);
        processSilence (blockSize);
        waitForWorker();

        c.before();
        c.apply();

        for (const auto& [id, value] : c.expected)
            EXPECT_EQ (valueOf (id), value) << c.what << ": " << id;
    }

    // A change the user makes still parks and brings back the drift.
    setValue ("drift", 40.0f);
    setValue ("clockedLooperSize", 1.0f);
    waitForWorker();
    EXPECT_EQ (valueOf ("drift"), 0.0f);
    setValue ("clockedLooperSize", 0.0f);
    waitForWorker();
    EXPECT_EQ (valueOf ("drift"), 40.0f);
}

TEST_F (ParameterReactions, ARestoreAndALinkPresetThatOverlapAreAppliedOneAfterTheOther)
{
    // Each of the two sits inside a parameter notification while the other comes in and waits;
    // both notifications come before the audio source's. Their overdub types are not the ones
    // their audio sources pick, so a reaction to either source that got through would show.
    const std::map<juce::String, float> restored{{"recordingMode", 1.0f}, {"overdubbingMode", 0.0f}, {"dryVolume", 60.0f}, {"crossfadeAmount", 40.0f}};
    // A hold takes the first thread that changes its parameter, so the load that goes first must
    // leave the other's held parameter at the value already in force. The preset's dryVolume of
    // 100 is the default for this reason, and the restore's crossfadeAmount has the same condition
    // to meet. The load that comes second then notifies its own hold.
    const std::map<juce::String, float> preset{{"recordingMode", 0.0f}, {"overdubbingMode", 1.0f}, {"dryVolume", 100.0f}, {"crossfadeAmount", 80.0f}};

    for (const bool restoreFirst : {true, false})
    {
        const auto* what = restoreFirst ? "preset during a restore" : "restore during a preset";
        recreateProcessor();
        prepare (48000.0);
        processSilence (blockSize);
        waitForWorker();

        HubPipe hub;
        const auto readerThread = openLink (hub);
        ASSERT_NE (readerThread, 0) << what;

        NotificationHold restoreHold (processor->valueTreeState, processor->dryVolumeId);
        NotificationHold presetHold (processor->valueTreeState, processor->crossfadeAmountId);
        std::atomic<int> restoreThread{0};
        std::thread restore;

        // Declared after the holds and the thread, so it runs before they are destroyed when an
        // assertion returns early. Both holds must open before the join, or the join could wait
        // for a parked thread, and destroying a joinable std::thread ends the program. The normal
        // path has already joined, hence the check.
        const juce::ScopeGuard letGo{[&]
                                     {
                                         restoreHold.release();
                                         presetHold.release();

                                         if (restore.joinable())
                                             restore.join();
                                     }};

        // Gives both loads the same shape so that one sequence serves either order. The thread is
        // a function because the restore's id isn't known until its thread has started and reads 0
        // until then.
        struct Side
        {
            NotificationHold& hold;
            std::function<void()> start, finish;
            std::function<int()> thread;
        };

        const auto stateBlock = StateBlockWriter().xmlText (parameterText (restored)).block;
        Side restoreSide{restoreHold,
                         [&]
                         { restore = std::thread ([&]
                                                  {
                                                      restoreThread = ThreadWaits::currentThreadId();
                                                      restoreState (stateBlock); }); },
                         [&]
                         { restore.join(); },
                         [&]
                         { return restoreThread.load(); }};
        Side presetSide{presetHold,
                        [&]
                        { hub.sendApplication (presetMessage ("From the companion", parameterText (preset))); },
                        [&]
                        { hub.roundTrip(); },
                        [&]
                        { return readerThread; }};

        auto& first = restoreFirst ? restoreSide : presetSide;
        auto& second = restoreFirst ? presetSide : restoreSide;

        // The first load stops in its notification, and the second starts and is seen waiting.
        // Seeing a nonzero id first rules out a restore thread that hasn't begun yet.
        first.start();
        ASSERT_TRUE (first.hold.waitUntilHeld()) << what;
        second.start();
        ASSERT_TRUE (waitUntil ([&]
                                { return second.thread() != 0 && ThreadWaits::isWaiting (second.thread()); }))
            << what;

        // The first ends while the second sits in its notification, before its audio source.
        first.hold.release();
        ASSERT_TRUE (second.hold.waitUntilHeld()) << what;
        // The first load must be able to finish while the second is still held, so this comes
        // before the second release; the other way round would hide a first load that depends on
        // the second.
        first.finish();
        second.hold.release();
        second.finish();
        waitForWorker();

        // The load that came second decides every value, so the expected set is the preset's when
        // the restore went first.
        for (const auto& [id, value] : restoreFirst ? preset : restored)
            EXPECT_EQ (valueOf (id), value) << what << ": " << id;

        // The name is the preset's in both orders, so a restore that comes later is expected to
        // leave it alone.
        EXPECT_EQ (processor->presets.getCurrentPresetName(), juce::String ("From the companion")) << what;
        expectReactionsWork (what);
    }
}

TEST_F (ParameterReactions, ARestoreThatMovesTheLinkLetsThePresetWaitingForItFinish)
{
    prepare (48000.0);
    processSilence (blockSize);
    waitForWorker();

    HubPipe hub;
    const auto readerThread = openLink (hub);
    ASSERT_NE (readerThread, 0);

    // An id different from the current one is what makes the restore move the link, since the
    // pipe's name contains the id.
    const auto newId = processor->vantorId.load() + 1;
    auto restoredXml = juce::parseXML (parameterText ({{"dryVolume", 60.0f}}));
    restoredXml->setAttribute ("vantorId", newId);
    const auto stateBlock = StateBlockWriter().xmlText (restoredXml->toString()).block;

    NotificationHold restoreHold (processor->valueTreeState, processor->dryVolumeId);
    std::atomic<bool> restored{false};
    std::thread restore ([&]
                         {
                             restoreState (stateBlock);
                             // Set after restoreState has returned, so it stays false while the
                             // restore is stuck anywhere, moving the link included.
                             restored = true; });

    // Nothing else joins this thread, so no check is needed. The release comes first for the early
    // returns, where the restore may still be held.
    const juce::ScopeGuard letGo{[&]
                                 {
                                     restoreHold.release();
                                     restore.join();
                                 }};

    ASSERT_TRUE (restoreHold.waitUntilHeld());
    hub.sendApplication (presetMessage ("From the companion", parameterText ({{"crossfadeAmount", 80.0f}})));
    // The restore is let go only once the reader is waiting, so that moving the link meets a
    // preset still in progress.
    ASSERT_TRUE (waitUntil ([&]
                            { return ThreadWaits::isWaiting (readerThread); }));
    restoreHold.release();

    // Moving the link waits for the reader to finish the preset, which waits for the restore.
    if (!waitUntil ([&]
                    { return restored.load(); }))
    {
        ADD_FAILURE() << "the restore and the link's reader wait for each other";
        // Two threads stuck on each other could never be joined, so returning would hang in the
        // guard above. _Exit skips the guard and all destructors, and as it need not flush the
        // streams, the failure message is flushed first.
        std::fflush (stdout);
        std::_Exit (1);
    }

    EXPECT_EQ (valueOf ("crossfadeAmount"), 80.0f);
    // The preset's text carries the default dryVolume of 100, which replaces the 60 just restored.
    EXPECT_EQ (valueOf ("dryVolume"), 100.0f) << "the preset comes after the restore";
    EXPECT_EQ (processor->presets.getCurrentPresetName(), juce::String ("From the companion"));
    EXPECT_EQ (processor->vantorId.load(), newId);
    // Polled instead of read once, since the link may come up under its new name some time after
    // the restore has returned.
    EXPECT_TRUE (waitUntil ([&]
                            { return processor->communicationManager.ipcManager.getPipeName().startsWith ("torvenlakeaudio_quillmoss_" + juce::String (newId) + "_2_"); }));
    expectReactionsWork ("after the restore");
}
