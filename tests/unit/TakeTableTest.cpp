#include "support/EngineFixture.h"
#include "support/TakeOutcomes.h"
#include "support/WaitUntil.h"

#include <thread>

// Every event meets every phase of a take as the take's own table says (Take::outcomeOf). The
// cases are made from the table: each phase is reached through the real processor (a waiting
// start once for each thing it waits for), the event delivered as a host or a player delivers it,
// and the outcome looked at. Each case runs twice: once with the worker held back until the
// outcome has been looked at, which shows what the event decided by itself, and once with the
// worker caught up right after the event. Both runs are then settled the same way and must have
// come to the same: what an event does to a take never waits on the worker.

namespace
{
using Phase = Take::Phase;
using Event = Take::Event;
using Outcome = Take::Outcome;

/** What a waiting start waits for, where the phase has one of its own making. */
enum class Wait
{
    none,
    storage,
    turn
};

struct Reached
{
    Phase phase;
    Wait wait;
};

using TakeOutcomes::nameOf;

/** Every phase of the table, a waiting start once for the storage and once for the turn. */
std::vector<Reached> everyPlaceToReach()
{
    std::vector<Reached> setups;

    for (int p = 0; p < (int) Phase::count; ++p)
    {
        const auto phase = (Phase) p;

        if (phase == Phase::firstTakeWaits || phase == Phase::overdubWaits)
        {
            setups.push_back ({phase, Wait::storage});
            setups.push_back ({phase, Wait::turn});
        }
        else
        {
            setups.push_back ({phase, Wait::none});
        }
    }

    return setups;
}

bool recordsNothingYet (Phase phase) { return phase == Phase::firstTakeWaits || phase == Phase::firstTake; }

/** Why each cell of the take's table holds its outcome, one line each: the step of recording,
    playback or a parameter's reaction it follows, or what the player would hear otherwise. Two
    phases have no step of their own there, and follow the steps as though the worker had been
    quick: a start that waits is the take already begun, and an overdub stopped early is the layer
    its stop stores at once. */
namespace Why
{
const char* const noTake = "no take runs or waits: there is nothing for the event to end or keep";
const char* const started = "nothing runs: a take is asked, and begins, or waits for what it needs";
const char* const alreadyTaking = "a take runs or is on its way, as the button and the trigger show: a start is refused while one runs";
const char* const startRefusedWhileFading = "a start is refused while an overdub's stop fades it out";
const char* const nextWaitsForTheStopped = "the overdub stopped early is a layer already, as its stop stores it: the next take begins on it once the worker has made it whole";
const char* const nextAlreadyWaits = "the next take already waits for the overdub stopped early";
const char* const takenBack = "a take asked and not begun is taken back: nothing was played into it to keep";
const char* const stopStoresTheFirstTake = "a stop ends a first take and stores it, shortened to where it stands";
const char* const stopFades = "a stop of an overdub fades its input out over its last chunk, so the layer does not click where the take ends";
const char* const stopAskedAgain = "the stop is asked already, and its fade runs on";
const char* const stoppedTakesNoInput = "the overdub is stopped and takes no input; its rest is being made";
const char* const nextTakenBack = "the take asked next goes; the overdub stopped before it stays, a layer";
const char* const pauseStores = "in Classic recording a pause, or the transport stopping, ends the take and stores it at once while playback fades out";
const char* const pauseTakesBack = "in Classic recording a pause ends the take the transport drives, and a take not begun with it";
const char* const fadeNotCut = "a fade already asked is not cut short: stored at once mid-fade, the layer would click on every pass where the fade was to smooth it";
const char* const clearRefusesAStart = "a start is refused while a clear fades the loop out: the start goes";
const char* const clearAbandons = "a clear's fade abandons a running take: what it recorded goes with the loop";
const char* const clearTakesTheLayerLater = "the overdub stopped early is a layer already, and goes with the others when the fade ends";
const char* const clearedCallsOff = "the layers are gone and a start is locked out after a clear: the start goes";
const char* const clearedAbandons = "the layers go, and the take with what it was made of";
const char* const clearedTakesTheLayer = "the overdub stopped early is a layer already, and goes with the others";
const char* const turnRefused = "the layers do not turn under a first take, running or asked: the turn is asked again when it ends";
const char* const turnDropsTheAskedOverdub = "a turn drops an overdub asked and sets the trigger back off";
const char* const turnAbandons = "a turn abandons a running overdub, written the old way round";
const char* const turnTakesTheLayer = "the overdub stopped early is a layer already, turned with the others: made whole first, so it turns whole";
const char* const turnTakesTheLayerAndDrops = "the overdub stopped early is a layer, made whole and turned with the others; the overdub asked after it is dropped";
const char* const modeLeavesTheStart = "a new mode meets only a take that records: the first take asked begins, in the new mode";
const char* const modeClears = "a new mode clears playback while a first take it plays runs, and the take with it";
const char* const modeLeavesTheUnplayed = "a new mode clears a first take only where playback plays it: playback cleared plays none yet, and the take runs on";
const char* const modeStores = "a new mode stores a running overdub at once, its rest the layer beneath";
const char* const modeTakesTheLayer = "the overdub stopped early is a layer already, whose rest the blocks make as after a stop: stored by the worker, playback paused under it would resume at the worker's pace";
const char* const modeTakesTheLayerAndTakesBack = "the overdub stopped early stays, its rest made by the blocks; the overdub asked after it, had it begun, would be stored by the mode with nothing in it";
const char* const overdubbingModeWaits = "an overdub keeps the overdubbing mode it began with; a new one is for the next take";
const char* const layerApplied = "nothing runs: the layer chosen is selected at once";
const char* const layerDeferred = "a choice made while a take runs or is asked is taken when it is over: ignored, with the take's end selecting the newest, the dial would name a layer the loop does not play";
const char* const engineWriteApplied = "nothing runs: the engine's own write names the layer it selected, and the engine takes it";
const char* const engineWriteChoosesNothing = "the engine's own write names a place among layers the take changes: put off, it chooses nothing, and the parameter is brought to name the layer the take's end selects";
const char* const presetFadesFirst = "the overdub fades out as the trigger the preset writes off asks, before a new recording mode among its values could store it at once, a click on every pass";
const char* const presetValuesFirst = "the preset's values meet the take first: its recording mode and orientation, then its triggers";
const char* const presetStoresTheFirstTake = "the preset writes the record trigger off, a stop: the first take is stored";
const char* const presetTakesBack = "the preset writes the record trigger off, a stop: a take asked and not begun goes";
const char* const presetFades = "the preset writes the record trigger off, a stop: the overdub's input fades out over its last chunk";
const char* const presetStopAskedAgain = "the trigger the preset writes off asks the stop already asked, and its fade runs on";
const char* const presetLeavesTheLayer = "the overdub stopped early takes no input; the trigger written off asks nothing of it";
const char* const restoreCallsOff = "a restore replaces the session the start was asked in: the start goes, the trigger as the state has it";
const char* const restoreAbandons = "a restore replaces the session the take was made in: stopped as the restored trigger goes off, it would be stored among another session's layers, so nothing of it is kept";
const char* const restoreReplacesTheLayer = "the overdub stopped early is a layer already, and the restored layers replace it with the others";
const char* const refusedRestoreAbandons = "the restored values end the session the take was made in: stopped as the trigger goes off, it would be stored under another session's settings, so nothing of it is kept";
const char* const refusedRestoreKeepsTheLayer = "the layers stay, and the overdub stopped early is one of them";
const char* const saveReads = "a save reads the engine and changes no take";
const char* const saveTakesTheLayer = "a state holds every layer, and the overdub stopped early is one: made whole before it is written";
const char* const releaseTakesTheLayer = "the host stops the blocks that would make its rest: made whole now, it stays the layer the player stopped";
const char* const releaseLeaves = "a release frees nothing a take uses, and ends none";
const char* const preparationCallsOff = "the first block after a preparation abandons a take and refuses a start: the start goes";
const char* const preparationAbandons = "the first block after a preparation abandons a running take: its buffers are made anew";
const char* const preparationTakesTheLayer = "layers outlive a preparation, and the overdub stopped early is one: made whole before the buffers are made anew";
const char* const preparationTakesTheLayerAndCallsOff = "the overdub stopped early is made whole, a layer that outlives the preparation; the start asked after it goes";
const char* const badInputIsSilence = "samples that are no audio enter the take as silence, and it runs on";

// clang-format off
const char* const table[(int) Event::count][(int) Phase::count] = {
    // idle    first take waits        first take                overdub waits              overdub                 stopping                  stopped early             stopped early, next waits
    { started, alreadyTaking,          alreadyTaking,            alreadyTaking,             alreadyTaking,          startRefusedWhileFading,  nextWaitsForTheStopped,   nextAlreadyWaits },                    // start asked
    { noTake,  takenBack,              stopStoresTheFirstTake,   takenBack,                 stopFades,              stopAskedAgain,           stoppedTakesNoInput,      nextTakenBack },                       // stop asked
    { started, alreadyTaking,          alreadyTaking,            alreadyTaking,             alreadyTaking,          startRefusedWhileFading,  nextWaitsForTheStopped,   nextAlreadyWaits },                    // onset
    { noTake,  pauseTakesBack,         pauseStores,              pauseTakesBack,            pauseStores,            fadeNotCut,               stoppedTakesNoInput,      pauseTakesBack },                      // transport stop
    { noTake,  clearRefusesAStart,     clearAbandons,            clearRefusesAStart,        clearAbandons,          clearAbandons,            clearTakesTheLayerLater,  clearRefusesAStart },                  // clearing
    { noTake,  clearedCallsOff,        clearedAbandons,          clearedCallsOff,           clearedAbandons,        clearedAbandons,          clearedTakesTheLayer,     clearedTakesTheLayer },                // cleared
    { noTake,  turnRefused,            turnRefused,              turnDropsTheAskedOverdub,  turnAbandons,           turnAbandons,             turnTakesTheLayer,        turnTakesTheLayerAndDrops },           // reversal
    { noTake,  modeLeavesTheStart,     modeClears,               takenBack,                 modeStores,             fadeNotCut,               modeTakesTheLayer,        modeTakesTheLayerAndTakesBack },       // recording mode
    { noTake,  modeLeavesTheStart,     modeLeavesTheUnplayed,    takenBack,                 modeStores,             fadeNotCut,               modeTakesTheLayer,        modeTakesTheLayerAndTakesBack },       // mode, unplayed
    { noTake,  overdubbingModeWaits,   overdubbingModeWaits,     overdubbingModeWaits,      overdubbingModeWaits,   overdubbingModeWaits,     overdubbingModeWaits,     overdubbingModeWaits },                // overdubbing mode
    { layerApplied, layerDeferred,     layerDeferred,            layerDeferred,             layerDeferred,          layerDeferred,            layerDeferred,            layerDeferred },                       // layer chosen
    { engineWriteApplied, engineWriteChoosesNothing, engineWriteChoosesNothing, engineWriteChoosesNothing, engineWriteChoosesNothing, engineWriteChoosesNothing, engineWriteChoosesNothing, engineWriteChoosesNothing }, // layer written
    { noTake,  presetValuesFirst,      presetValuesFirst,        presetValuesFirst,         presetFadesFirst,       presetValuesFirst,        presetValuesFirst,        presetValuesFirst },                   // preset arrives
    { noTake,  presetTakesBack,        presetStoresTheFirstTake, presetTakesBack,           presetFades,            presetStopAskedAgain,     presetLeavesTheLayer,     presetTakesBack },                     // preset
    { noTake,  restoreCallsOff,        restoreAbandons,          restoreCallsOff,           restoreAbandons,        restoreAbandons,          restoreReplacesTheLayer,  restoreReplacesTheLayer },             // restored
    { noTake,  restoreCallsOff,        refusedRestoreAbandons,   restoreCallsOff,           refusedRestoreAbandons, refusedRestoreAbandons,   refusedRestoreKeepsTheLayer, restoreCallsOff },                  // restore refused
    { saveReads, saveReads,            saveReads,                saveReads,                 saveReads,              saveReads,                saveTakesTheLayer,        saveTakesTheLayer },                   // saved
    { releaseLeaves, releaseLeaves,    releaseLeaves,            releaseLeaves,             releaseLeaves,          releaseLeaves,            releaseTakesTheLayer,     releaseTakesTheLayer },                // released
    { noTake,  preparationCallsOff,    preparationAbandons,      preparationCallsOff,       preparationAbandons,    preparationAbandons,      preparationTakesTheLayer, preparationTakesTheLayerAndCallsOff }, // prepared again
    { noTake,  badInputIsSilence,      badInputIsSilence,        badInputIsSilence,         badInputIsSilence,      badInputIsSilence,        badInputIsSilence,        badInputIsSilence },                   // bad input
};
// clang-format on
} // namespace Why

/** The events a host delivers on the processing thread, served by the block that follows. */
bool servedByABlock (Event event)
{
    return event == Event::startAsked || event == Event::stopAsked || event == Event::onset || event == Event::transportStop
           || event == Event::clearing || event == Event::badInput;
}

} // namespace

class TakeTable : public EngineRateTest
{
protected:
    static constexpr int block = 64;
    static constexpr double layerSeconds = 4.0;

    using Snapshot = TakeSnapshot;

    Snapshot look() { return TakeSnapshot::of (*processor); }

    static void onAnotherThread (std::function<void()> work)
    {
        std::thread other (std::move (work));
        other.join();
    }

    void blocks (int count, float value)
    {
        for (int b = 0; b < count; ++b)
            processConstant (block, value);
    }

    /** The mode an event is delivered in: the transport's events in Classic recording, where
        recording follows the transport; the onset in Auto recording; the rest where no input and
        no transport starts a take of its own. */
    static const char* modeFor (Event event)
    {
        if (event == Event::startAsked || event == Event::transportStop)
            return "Classic recording";

        if (event == Event::onset)
            return "Auto recording";

        return "File import";
    }

    void press()
    {
        processor->take.requestToggle();
        processConstant (block, 0.0f);
    }

    /** Asks for a take as the mode asks for one where nothing runs: the transport starting in
        Classic recording (which leaves the transport playing, to be stopped), the button
        elsewhere. */
    void askForATake (Event event)
    {
        if (std::string (modeFor (event)) == "Classic recording" && !playHead.playing)
        {
            playHead.playing = true;
            processConstant (block, 0.0f);
        }
        else
        {
            press();
        }
    }

    /** A fresh instance in the phase, the worker held back from the moment it matters; returns
        the state saved before the phase was reached, for the restore to bring back. */
    juce::MemoryBlock reach (Reached setup, Event event)
    {
        worker.reset();
        playHead.playing = false;
        recreateProcessor();
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", (float) layerSeconds);
        setChoice ("recordingMode", modeFor (event));
        setValue ("thresholdVolume", -30.0f);
        setValue ("fadeTime", 0.05f);

        // A new mode meets a first take as playback plays it or does not: instant playback on
        // or off.
        processor->instantPlayback = event != Event::recordingModeUnplayed;
        prepare (GetParam(), block);
        processSilence ((int) (0.05 * sampleRate));
        waitForWorker();

        if (!recordsNothingYet (setup.phase))
        {
            const auto length = (int) (layerSeconds * sampleRate);
            restoreLayers ({{0.1f, 0.1f}, {0.2f, 0.2f}}, length);
            processor->playPauseToggleRequested = true;
            processSilence ((int) (0.2 * sampleRate));
            waitForWorker();
        }

        const auto saved = saveState();

        // A take with input in it, stopped where the fade and the rest take a few blocks more.
        const auto runATake = [&]
        {
            askForATake (event);
            blocks ((int) (0.2 * sampleRate) / block, 0.3f);
            blocks ((int) (0.05 * sampleRate) / block, 0.0f);
        };

        const auto stopEarly = [&]
        {
            runATake();
            press();

            for (int b = 0; b < 200 && processor->take.running(); ++b)
                processConstant (block, 0.0f);
        };

        switch (setup.phase)
        {
            case Phase::idle:
                holdTheWorker();
                break;

            case Phase::firstTakeWaits:
            case Phase::overdubWaits:
                if (setup.wait == Wait::storage && setup.phase == Phase::overdubWaits)
                {
                    // The overdub before is stored with no spare made for it: the next waits for
                    // the record buffer's storage.
                    holdTheWorker();
                    press();
                    blocks ((int) (0.2 * sampleRate) / block, 0.3f);
                    blocks ((int) (0.05 * sampleRate) / block, 0.0f);
                    press();

                    for (int b = 0; b < 400 && !processor->take.canBegin(); ++b)
                        processConstant (block, 0.0f);
                }
                else
                {
                    holdTheWorker();

                    if (setup.wait == Wait::storage)
                        setValue ("bufferLengthSeconds", (float) layerSeconds - 1.0f);
                    else
                        onAnotherThread ([this]
                                         { setValue ("reversed", 1.0f); });
                }

                askForATake (event);
                break;

            case Phase::firstTake:
            case Phase::overdub:
                runATake();
                holdTheWorker();
                break;

            case Phase::stopping:
                runATake();

                // The stop's own block leaves room in the chunk for one more before its fade.
                while (processor->take.chunkFill() + 3 * block >= processor->recordChunkBuffer.getNumSamples())
                    processConstant (block, 0.0f);

                holdTheWorker();
                press();
                break;

            case Phase::stoppedEarly:
                stopEarly();
                holdTheWorker();
                break;

            case Phase::stoppedEarlyNextWaits:
                stopEarly();
                holdTheWorker();
                press();
                break;

            case Phase::count: break;
        }

        return saved;
    }

    void holdTheWorker()
    {
        if (worker == nullptr)
            worker = std::make_unique<HeldWorker> (*processor);
    }

    void letTheWorkerGo()
    {
        worker.reset();
        waitForWorker();
    }

    /** A preset arrives and then gives its values: one load delivers both, and what the first
        did not decide the second does. */
    static Outcome outcomeOfDelivering (Event event, Phase phase) { return Take::outcomeOf (eventDeciding (event, phase), phase); }

    /** The event of the two a preset load delivers that decides. */
    static Event eventDeciding (Event event, Phase phase)
    {
        if (event != Event::presetArrives && event != Event::preset)
            return event;

        return Take::outcomeOf (Event::presetArrives, phase) != Outcome::none ? Event::presetArrives : Event::preset;
    }

    /** A clear is asked only while something is recorded: the trigger written on while a first
        take is to make the first layer asks for nothing, and meets no take. */
    static bool refusedThere (Event event, Phase phase) { return event == Event::clearing && recordsNothingYet (phase); }

    /** Delivers the event as a host or a player does; a clear landing as an import is the worker's
        own job, which runs while the take waits or runs and no block comes. */
    void deliver (Event event, const juce::MemoryBlock& saved)
    {
        switch (event)
        {
            case Event::startAsked:
                if (!playHead.playing)
                    playHead.playing = true;
                else
                    onAnotherThread ([this]
                                     { setValue ("externalRecord", 1.0f); });
                break;

            case Event::stopAsked:
                onAnotherThread ([this]
                                 { setValue ("externalRecord", 0.0f); });
                break;

            case Event::onset:
                break;

            case Event::transportStop:
            {
                const auto status = processor->playbackStatus.load();

                if (status == PlaybackStatus::starting || status == PlaybackStatus::playing)
                    processor->playPauseToggleRequested = true;
                else
                    playHead.playing = false;

                break;
            }

            case Event::clearing:
                onAnotherThread ([this]
                                 { setValue ("externalClear", 1.0f); });
                break;

            case Event::cleared:
            {
                const auto file = home.getFolder().getChildFile ("dropped.wav");
                writeAFile (file);
                const bool held = worker != nullptr;
                worker.reset();
                processor->loadFile (file, false);
                ASSERT_TRUE (waitUntil ([this]
                                        { return processor->bufferContent.load() == BufferContent::loadedFile && !processor->fileLoading; }))
                    << "the file never landed";

                if (held)
                    holdTheWorker();

                break;
            }

            case Event::reversal:
                onAnotherThread ([this]
                                 { setValue ("reversed", valueOf ("reversed") >= 0.5f ? 0.0f : 1.0f); });
                break;

            case Event::recordingMode:
            case Event::recordingModeUnplayed:
                onAnotherThread ([this]
                                 { setChoice ("recordingMode", "Classic recording"); });
                break;

            case Event::overdubbingMode:
                onAnotherThread ([this]
                                 { setChoice ("overdubbingMode", "None"); });
                break;

            case Event::layerChosen:
                onAnotherThread ([this]
                                 { setValue ("layer", 0.0f); });
                break;

            case Event::layerWritten:
                // The engine's own write, made on another thread as the worker makes it.
                onAnotherThread ([this]
                                 {
                    processor->queueParameterChange (processor->layerParam, 0.0f);
                    processor->makePendingHostWrites(); });
                break;

            case Event::presetArrives:
            case Event::preset:
                onAnotherThread ([this, text = presetWith ("wetVolume", 50.0)]
                                 { processor->loadPreset ("Table", text); });
                break;

            case Event::restored:
                onAnotherThread ([this, &saved]
                                 { restoreState (saved); });
                break;

            case Event::restoreRefused:
            {
                // The session's text, with a layer part no restore takes.
                auto damaged = saved;
                const int count = 99;
                damaged.copyFrom (&count, QuillMossAudioProcessor::stateBinaryOffset + 4, 4);
                onAnotherThread ([this, damaged]
                                 { restoreState (damaged); });
                break;
            }

            case Event::saved:
                onAnotherThread ([this]
                                 { saveState(); });
                break;

            case Event::released:
                onAnotherThread ([this]
                                 { processor->releaseResources(); });
                break;

            case Event::prepared:
                onAnotherThread ([this]
                                 { processor->prepareToPlay (sampleRate, block); });
                break;

            case Event::badInput:
            case Event::count: break;
        }

        if (!servedByABlock (event))
            return;

        if (event == Event::badInput)
        {
            juce::AudioBuffer<float> damagedInput (channels(), block);

            for (int c = 0; c < channels(); ++c)
                for (int i = 0; i < block; ++i)
                    damagedInput.setSample (c, i, i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : i % 3 == 1 ? 1.0e30f : -std::numeric_limits<float>::infinity());

            process (damagedInput);
        }
        else
        {
            processConstant (block, event == Event::onset ? 0.3f : 0.0f);
        }
    }

    void writeAFile (const juce::File& file)
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        const auto file16 = Signals::sine (2, (int) sampleRate / 2, sampleRate, 220.0, 0.3f);
        writer->writeFromAudioSampleBuffer (file16, 0, file16.getNumSamples());
    }

    /** What the table says of the outcome, looked at with the worker held since the event. */
    static std::string differs (Outcome outcome, Reached setup, Event event, const Snapshot& before, const Snapshot& after)
    {
        return TakeOutcomes::differs (refusedThere (event, setup.phase) ? Outcome::none : outcome, event, before, after, false,
                                      TakeOutcomes::storesWholeItself (event));
    }

    /** Settles the engine the same way in both runs: the worker caught up, a start that waits
        served, a take that runs stopped, until nothing runs or waits. */
    Snapshot settle()
    {
        letTheWorkerGo();

        for (int round = 0; round < 40; ++round)
        {
            waitForWorker();
            blocks (16, 0.0f);
            waitForWorker();
            const auto now = look();

            if (processor->take.running() && !processor->take.stopping())
                processor->take.requestToggle();
            else if (now.phase == Phase::idle && !now.asked)
                break;
        }

        blocks (16, 0.0f);
        waitForWorker();
        return look();
    }

    std::unique_ptr<HeldWorker> worker;
};

TEST_P (TakeTable, EveryEventMeetsEveryPhaseAsTheTableSays)
{
    for (int e = 0; e < (int) Event::count; ++e)
        for (const auto setup : everyPlaceToReach())
            [&]
        {
            const auto event = (Event) e;
            const auto outcome = outcomeOfDelivering (event, setup.phase);
            const auto* why = Why::table[(int) eventDeciding (event, setup.phase)][(int) setup.phase];
            ASSERT_NE (why, nullptr) << nameOf (event) << " meets " << nameOf (setup.phase) << ": no line says why";
            SCOPED_TRACE (std::string (nameOf (event)) + " meets " + nameOf (setup.phase)
                          + (setup.wait == Wait::storage ? " for its storage" : setup.wait == Wait::turn ? " for the turn" : "") + ": "
                          + nameOf (outcome) + ", as " + why);

            struct Run
            {
                Snapshot before, settled;
            };

            std::array<Run, 2> runs;

            for (const auto held : {true, false})
            {
                SCOPED_TRACE (held ? "the worker held back" : "the worker caught up after the event");
                auto& run = runs[held ? 0 : 1];
                const auto saved = reach (setup, event);
                run.before = look();
                ASSERT_EQ (run.before.phase, setup.phase) << "the phase was not reached";

                if (held)
                {
                    deliver (event, saved);
                    const auto after = look();
                    EXPECT_FALSE (after.asked) << "a request outlived the block that serves it";
                    EXPECT_EQ (differs (outcome, setup, event, run.before, after), "");
                }
                else
                {
                    // The event decides where the worker has caught up before the block that
                    // serves it, as where it has not.
                    if (servedByABlock (event))
                    {
                        letTheWorkerGo();
                        deliver (event, saved);
                    }
                    else
                    {
                        deliver (event, saved);
                        letTheWorkerGo();
                    }
                }

                run.settled = settle();

                // Once the take is over, the layer and the orientation the parameters name are the
                // engine's, and the trigger reads what the take does.
                const auto& s = run.settled;
                EXPECT_EQ (s.selected, TakeOutcomes::layerNamed (s.layerParameter, s.layers)) << "the layer parameter and the engine disagree";
                EXPECT_EQ (s.reversed, s.reversedParameter >= 0.5f) << "the reversed parameter and the layers disagree";
                EXPECT_EQ (s.triggerOn, s.shownTaking) << "the record trigger reads otherwise than the take";
            }

            // Both runs came to the same.
            const auto changes = [] (const Run& run)
            {
                const auto& a = run.before.counts;
                const auto& b = run.settled.counts;
                return std::to_string (b.begun - a.begun) + " begun, " + std::to_string (b.ended - a.ended) + " ended, "
                       + std::to_string (b.abandoned - a.abandoned) + " abandoned, " + std::to_string (b.startsCalledOff - a.startsCalledOff)
                       + " called off; " + std::to_string (run.settled.layers) + " layers, layer " + std::to_string (run.settled.selected)
                       + (run.settled.reversed ? ", reversed" : ", forwards");
            };

            EXPECT_EQ (changes (runs[0]), changes (runs[1])) << "the worker's timing decided";
        }();

    worker.reset();
}

QUILLMOSS_AT_BOTH_RATES (TakeTable);
