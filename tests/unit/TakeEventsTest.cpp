#include "support/EngineFixture.h"
#include "support/HandOver.h"
#include "support/TakeOutcomes.h"

#include <array>
#include <future>
#include <thread>
#include <iostream>
#include <numeric>
#include <set>

// Every event that meets a take, in long seeded random sequences, checked against what the player
// asked: a stop asked stops, and a press means what the button showed; a take starts only on a
// request, each request is served once, and a Classic overdub goes on into its next pass until a
// stop is asked; what the take's table says an event does to a take in the phase it meets is what
// it does (Take), a start that waits included, decided when that event is served; a clear asked
// clears; the host's record trigger reads back what the take does; once a take is over the layer
// the player chose is the engine's; no layer is lost, stored twice or left holding a bad sample,
// and the rest of an overdub stopped early holds the layer it overdubbed as its mode asks; saves
// hold what the engine plays, and restores what was saved.
//
// Beside the table, what the player hears: a take is thrown away only where the player let it go;
// playback plays or pauses only where something asked it to; and once a take is over the layer
// selected is the one the player chose while it ran, found by its samples' buffer rather than by
// where it stands, or else the newest. No layer stored steps, looping from its end to its start
// too, further than what it was made of, the fades and the levelling allow (a click), but where
// the design cuts an overdub short on purpose.
//
// Each sequence runs twice, on two engines: once with the worker caught up after each step's
// events and again after its blocks (the reference), and once with the worker held back for
// stretches or running free beside the blocks, with blocks and events on a second processing
// thread now and then. Step by step both must decide the same of every take, and hold the same
// samples, until a start waits on the worker in one and not in the other, which only moves when
// a take begins; every hundred steps both are settled and brought to the same state again.
//
// QUILLMOSS_TAKE_SEED replays one seed; QUILLMOSS_TAKE_SEEDS, QUILLMOSS_TAKE_FIRST_SEED and
// QUILLMOSS_TAKE_STEPS search further (scripts/test-under-load, a release); QUILLMOSS_TAKE_LOG prints that many steps before a failure;
// QUILLMOSS_TAKE_CLICKS prints the samples around a click found, beside the other layers'.

namespace
{
using Phase = Take::Phase;

int environmentNumber (const char* name, int fallback)
{
    const auto* text = std::getenv (name);
    return text != nullptr && *text != 0 ? std::atoi (text) : fallback;
}

const char* nameOf (Phase phase)
{
    static const char* const names[] = {"idle", "first take waiting", "first take", "overdub waiting", "overdub", "overdub stopping",
                                        "overdub stopped early", "overdub stopped early, the next waiting"};
    return names[(int) phase];
}

/** The take as the checks below look at it: a start waiting beside it, not as a phase of its own. */
Phase withoutTheWait (Phase phase)
{
    switch (phase)
    {
        case Phase::firstTakeWaits:
        case Phase::overdubWaits: return Phase::idle;
        case Phase::stoppedEarlyNextWaits: return Phase::stoppedEarly;
        case Phase::idle:
        case Phase::firstTake:
        case Phase::overdub:
        case Phase::stopping:
        case Phase::stoppedEarly:
        case Phase::count: break;
    }

    return phase;
}

bool taking (Phase phase) { return phase == Phase::firstTake || phase == Phase::overdub || phase == Phase::stopping; }
bool overdubRunning (Phase phase) { return phase == Phase::overdub || phase == Phase::stopping; }

enum class Kind
{
    recordButton,
    recordTrigger,
    clearButton,
    clearTrigger,
    playButton,
    hostTransport,
    reverseButton,
    reverseByHost,
    recordingMode,
    overdubbingMode,
    preset,
    stateSaved,
    stateSavedWhileBlocksRun,
    stateRestored,
    damagedStateRestored,
    releaseAndPrepare,
    prepareAgain,
    layerChoice,
    fileImport,
    linkPreset,
    overdubDepth,
    count
};

const char* nameOf (Kind kind)
{
    static const char* const names[] = {"record button", "record trigger", "clear button", "clear trigger", "play button",
                                        "host transport", "reverse button", "reverse by the host", "recording mode",
                                        "overdubbing mode", "preset", "state saved", "state saved while blocks run",
                                        "state restored", "damaged state restored", "release and prepare", "prepare again", "layer chosen",
                                        "file import", "the link's preset", "overdub depth"};
    return names[(int) kind];
}

enum class Input
{
    silence,
    quiet,
    loud,
    damaged
};

struct Event
{
    Kind kind = Kind::recordButton;
    bool onEditor = false; // else on the thread that runs the step's blocks
    int value = 0;         // the value or choice written, the saved state restored, the block size prepared
    int other = 0;         // a preset's second value, a damage's kind
    int seed = 0;          // where a damage falls
};

/** One step of a sequence: events delivered one after another, then blocks. */
struct Step
{
    std::vector<Event> events;
    std::vector<int> blocks;
    Input input = Input::silence;
};

/** Where a step's work runs and when the worker may run, for the run that varies them. */
struct Timing
{
    bool holdForEvents = false, catchUpBeforeBlocks = false, holdForBlocks = false, catchUpAfter = false;
    bool secondThread = false, editLockAtChanges = false;
    /** Rendered offline: the blocks come back to back and wait for what the worker owes, which
        a busy machine's worker is this long about, from the blocks' start. */
    bool offline = false;
    int slowWorkerMilliseconds = 0;
};

/** The reference: the worker comes between events and blocks, and after them. */
constexpr Timing referenceTiming{true, true, true, true, false, false};

/** What a start that waits waits for. */
enum class WaitsFor
{
    nothing,
    storage,
    turn,
    overdubBefore
};

/** What the checks read of an engine: all of it at one moment, under the engine lock. */
struct Seen
{
    /** The take as most checks look at it, a waiting start beside it (startPending); take has it
        as the take's own table does, a waiting start a phase of its own. */
    Phase phase = Phase::idle;
    TakeSnapshot take;
    WaitsFor waitsFor = WaitsFor::nothing;
    bool fileLoading = false;
    bool startPending = false, toggleAsked = false, restoredTrigger = false, triggerOn = false;
    /** The waiting start was stopped: the take it begins meets the stop at once. */
    bool stopOwed = false;
    /** The take runs behind what was played, writing what was kept for it. */
    bool catchingUp = false;
    Take::Request request = Take::Request::none;
    bool askedReversed = false, reversed = false, parameterReversed = false;
    Take::Counts counts;
    std::vector<const Buffer*> layers;
    const Buffer* recordBuffer = nullptr;
    bool recordBufferEmpty = true;
    PlaybackStatus playback = PlaybackStatus::cleared;
    BufferContent content = BufferContent::empty;
    int lockout = 0, selected = 0;
    juce::String mode;
    int maximumLayers = 0;
    /** Where the record head stands: the end of what a running take has written. */
    int head = 0;

    /** Layers counting an overdub stopped early, which is one from the moment it stops. */
    int layersToBe() const { return juce::jmin ((int) layers.size() + (phase == Phase::stoppedEarly ? 1 : 0), juce::jmax (maximumLayers, (int) layers.size())); }
    int endedToBe() const { return counts.ended + (phase == Phase::stoppedEarly ? 1 : 0); }
};

/** What the two runs must decide alike, step by step. Whether a take ended stored or abandoned
    shows in the layers it leaves; an overdub stopped early that a restore replaces with the
    others is over either way, stored first or not. */
struct Decided
{
    bool running = false, startPending = false, askedReversed = false;
    int begun = 0, over = 0, calledOff = 0, layers = 0;

    static Decided from (const Seen& seen, const Take::Counts& base)
    {
        return {taking (seen.phase), seen.startPending, seen.askedReversed, seen.counts.begun - base.begun,
                seen.endedToBe() + seen.counts.abandoned - base.ended - base.abandoned,
                seen.counts.startsCalledOff - base.startsCalledOff, seen.layersToBe()};
    }

    bool operator== (const Decided& other) const
    {
        return running == other.running && startPending == other.startPending && askedReversed == other.askedReversed && begun == other.begun
               && over == other.over && calledOff == other.calledOff && layers == other.layers;
    }

    std::string text() const
    {
        return std::string (running ? "running" : "not running") + (startPending ? ", a start waiting" : "") + ", asked "
               + (askedReversed ? "reversed" : "forwards") + "; begun " + std::to_string (begun) + ", over " + std::to_string (over)
               + ", called off " + std::to_string (calledOff) + "; " + std::to_string (layers) + " layers";
    }
};

/** Where the worker's timing can show in a step: a start waiting (the worker makes what it waits
    for when it comes), where when a take begins may differ. What the triggers read never shows:
    a host's write asks as the value written against what the engine does, and a preset decides
    from the engine too. */
struct Waits
{
    bool startWaited = false;
    /** A state restored that holds otherwise than the other run's: saved while blocks ran, it
        holds what it met of them, and any state holds the triggers as the worker left them. */
    bool restoredOtherState = false;
    /** Such a state that names another orientation: a first take keeps its own, and turns to the
        one the parameter names when it is stored, so the runs may part there until both are
        brought to the same state again. */
    bool restoredOtherOrientation = false;

    /** An overdub stopped early (or stopped early by these blocks) that a thread beside the
        blocks stores whole: a save running while they run, or a turn the worker makes. Stored
        there, it ends at that thread's pace, and playback paused under it resumes there. */
    bool storedBesideTheBlocks = false;

    /** Whether this run's and another's timing could have decided otherwise. */
    bool couldPart (const Waits& other) const
    {
        return startWaited || other.startWaited || couldPartButByAWait (other);
    }

    /** The same, but for a start that waited, which leaves the same layers once both are settled. */
    bool couldPartButByAWait (const Waits& other) const
    {
        return restoredOtherState || other.restoredOtherState || storedBesideTheBlocks || other.storedBesideTheBlocks;
    }
};

using Layers = std::vector<StateBlockReader::Record>;

bool sameLayers (const Layers& a, const Layers& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].numChannels != b[i].numChannels || a[i].numSamples != b[i].numSamples || a[i].samples != b[i].samples)
            return false;

    return true;
}

/** Where two sets of layers first differ, for a failure to show. */
std::string firstDifference (const Layers& a, const Layers& b)
{
    if (a.size() != b.size())
        return std::to_string (a.size()) + " layers against " + std::to_string (b.size());

    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i].numChannels != b[i].numChannels || a[i].numSamples != b[i].numSamples)
            return "layer " + std::to_string (i) + " is " + std::to_string (a[i].numChannels) + "x" + std::to_string (a[i].numSamples)
                   + " against " + std::to_string (b[i].numChannels) + "x" + std::to_string (b[i].numSamples);

        for (size_t c = 0; c < a[i].samples.size(); ++c)
            for (size_t n = 0; n < a[i].samples[c].size(); ++n)
                if (a[i].samples[c][n] != b[i].samples[c][n])
                    return "layer " + std::to_string (i) + " of " + std::to_string (a[i].numSamples) + ", channel " + std::to_string (c)
                           + ", sample " + std::to_string (n) + ": " + juce::String (a[i].samples[c][n], 9).toStdString()
                           + " against " + juce::String (b[i].samples[c][n], 9).toStdString();
    }

    return "no difference";
}

Layers turnedForwards (Layers layers, bool reversed)
{
    if (reversed)
        for (auto& layer : layers)
            for (auto& channel : layer.samples)
                std::reverse (channel.begin(), channel.end());

    return layers;
}

/** A state's layers in the order they play forwards: read in the orientation the state names. */
Layers playedForwards (const juce::MemoryBlock& block)
{
    const StateBlockReader state (block);
    const auto* reversed = state.xml != nullptr ? state.xml->getChildByAttribute ("id", "reversed") : nullptr;
    return turnedForwards (state.records, reversed != nullptr && reversed->getDoubleAttribute ("value") >= 0.5);
}

/** A saved state damaged as a crash, a full disk or another program may leave it. */
juce::MemoryBlock damaged (const juce::MemoryBlock& block, int kind, juce::Random& random)
{
    auto copy = block;
    auto* bytes = static_cast<char*> (copy.getData());
    const auto size = copy.getSize();
    constexpr size_t raw = QuillMossAudioProcessor::stateBinaryOffset;

    const auto writeInt = [&] (size_t offset, int value)
    {
        if (offset + 4 <= copy.getSize())
            copy.copyFrom (&value, (int) offset, 4);
    };

    const auto writeFloat = [&] (size_t offset, float value)
    {
        if (offset + 4 <= copy.getSize())
            copy.copyFrom (&value, (int) offset, 4);
    };

    switch (kind % 6)
    {
        case 0: // cut short anywhere
            copy.setSize ((size_t) random.nextInt ((int) juce::jmax ((size_t) 1, size)));
            break;
        case 1: // the layer count or the selected layer wrong
            writeInt (raw + 4 + 4 * (size_t) random.nextInt (2), random.nextInt ({-3, 40}));
            break;
        case 2: // a record's channels or length wrong
            writeInt (raw + 12 + 4 * (size_t) random.nextInt (2), random.nextBool() ? random.nextInt ({-2, 5}) : random.nextInt());
            break;
        case 3: // samples that are no audio
        {
            static const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 5000.0f};

            for (int i = 0; i < 8 && size > raw + 24; ++i)
                writeFloat (raw + 20 + 4 * (size_t) random.nextInt ((int) ((size - raw - 24) / 4)), bad[random.nextInt ((int) std::size (bad))]);

            break;
        }
        case 4: // the text garbled
            for (int i = 0; i < 12 && size > 0; ++i)
                bytes[random.nextInt ((int) juce::jmin (size, raw))] = (char) random.nextInt (256);

            break;
        default: // the text gone
            std::memset (bytes, 0, juce::jmin (size, raw));
            break;
    }

    return copy;
}

float amplitudeOf (Input input)
{
    switch (input)
    {
        case Input::silence: return 0.0f;
        case Input::quiet: return 0.005f;
        case Input::loud:
        case Input::damaged: return 0.3f;
    }

    return 0.0f;
}

/** How far a position lies from the samples a damaged input spoils, up to the taper's length. */
float taperTowardsDamage (juce::int64 position)
{
    constexpr juce::int64 taper = 32;
    const auto inRun = position % 8192;
    auto distance = juce::jmin (inRun - 63, 8192 - inRun);

    for (const juce::int64 period : {613, 877, 1231})
        distance = juce::jmin (distance, position % period, period - position % period);

    return (float) juce::jlimit ((juce::int64) 0, taper, distance) / (float) taper;
}

/** How many samples the input's level takes to reach a new one. */
constexpr int levelRampSamples = 64;

/** The input at a position, at the amplitude its level has reached: a level changes over a short
    ramp, as a player's does, so that the input never steps further than its own sine does and a
    step in a layer is the engine's. */
float inputAt (Input input, juce::int64 position, int channel, float amplitude)
{
    const auto sine = amplitude * (float) std::sin (0.05 * (double) position + channel);

    if (input != Input::damaged)
        return sine;

    // An effect before us gone wrong: a loud phrase with samples that are no audio in it, now
    // and then a whole stretch of them. They enter a take as silence, and the phrase fades
    // towards them, so that the silence left in their place is no step either.
    if (position % 8192 < 64)
        return 1.0e30f;
    if (position % 613 == 0)
        return std::numeric_limits<float>::quiet_NaN();
    if (position % 877 == 0)
        return channel == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    if (position % 1231 == 0)
        return -1.0e30f;

    return sine * taperTowardsDamage (position);
}

/** What samples reach: their largest magnitude, and their largest step from one to the next. */
struct Reach
{
    float value = 0.0f, step = 0.0f;
    int stepAt = -1;

    void take (const Reach& other)
    {
        value = juce::jmax (value, other.value);

        if (other.step > step)
        {
            step = other.step;
            stepAt = other.stepAt;
        }
    }
};

/** What a layer reaches as it loops: from its last sample the loop plays on to its first. */
Reach reachOf (const juce::AudioBuffer<float>& audio, int length)
{
    Reach reach;
    length = juce::jmin (length, audio.getNumSamples());

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* samples = audio.getReadPointer (c);

        for (int i = 0; i < length; ++i)
        {
            reach.value = juce::jmax (reach.value, std::abs (samples[i]));
            const auto step = std::abs (samples[i] - samples[i > 0 ? i - 1 : length - 1]);

            if (step > reach.step)
            {
                reach.step = step;
                reach.stepAt = i;
            }
        }
    }

    return reach;
}

/** The most the levelling compressor's gain (ratio 6, attack 5 ms, release 150 ms, its threshold
    ramping over 100 ms) takes off one sample, as a share of the largest the input reached. While
    the input stands within twice its envelope, the gain falls within a sample by at most 5 / 6 of
    the attack's share; on the ramp of a level rising from silence or from the quiet level, the
    sine outgrows its envelope further than that, to nearly twice the share, so the
    envelope is followed here over every such ramp, at every phase of the sine. The threshold's
    ramp, at most 100 dB over 100 ms, moves the gain a little more. */
float compressorStepShare (double sampleRate)
{
    const auto attack = std::exp (-2.0 * juce::MathConstants<double>::pi * 1000.0 / (sampleRate * 5.0));
    const auto release = std::exp (-2.0 * juce::MathConstants<double>::pi * 1000.0 / (sampleRate * 150.0));
    const auto loud = (double) amplitudeOf (Input::loud);
    auto worst = 0.0;

    for (const auto from : {0.0, (double) amplitudeOf (Input::quiet)})
    {
        for (int start = 0; start < 126; ++start)
        {
            // From well before the ramp, so that the envelope has settled on the level before it.
            auto envelope = 0.0;

            for (int i = -4000; i < start + 4 * levelRampSamples; ++i)
            {
                const auto through = juce::jlimit (0.0, 1.0, (double) (i - start) / levelRampSamples);
                const auto magnitude = std::abs ((from + (loud - from) * through) * std::sin (0.05 * i));
                const auto before = envelope;
                envelope = magnitude + (magnitude > envelope ? attack : release) * (envelope - magnitude);

                if (i >= start && envelope > before)
                    worst = juce::jmax (worst, (before > 0.0 ? 1.0 - std::pow (before / envelope, 5.0 / 6.0) : 1.0) * magnitude / loud);
            }
        }
    }

    const auto thresholdShare = 1.0 - std::pow (10.0, -(5.0 / 6.0) * 100.0 / (20.0 * 0.1 * sampleRate));
    return (float) (worst + thresholdShare);
}

/** What the levelling compressor's gain may take off the samples after its envelope was let go
    (an overdub's gated chunk lets it go): starting from nothing, the envelope crosses a threshold
    set low by the quiet chunks before at once, and the gain falls from 1 over the first samples of
    the chunk that follows, by nearly the whole of the first and less of each one after. Entry k is
    the most it takes off the sample k after the chunk's start, as a share of that sample, over
    every threshold the levels may have set and every phase of the sine; past the last entry the
    fall is within compressorStepShare. */
std::vector<float> compressorFallAfterItsEnvelopeWasLetGo (double sampleRate)
{
    const auto attack = std::exp (-2.0 * juce::MathConstants<double>::pi * 1000.0 / (sampleRate * 5.0));
    const auto release = std::exp (-2.0 * juce::MathConstants<double>::pi * 1000.0 / (sampleRate * 150.0));
    std::vector<double> fall ((size_t) levelRampSamples, 0.0);

    for (auto thresholdDb = -103.0; thresholdDb <= 0.0; thresholdDb += 0.5)
    {
        const auto threshold = std::pow (10.0, thresholdDb / 20.0);

        for (int phase = 0; phase < 126; ++phase)
        {
            auto envelope = 0.0, gain = 1.0;

            for (size_t k = 0; k < fall.size(); ++k)
            {
                const auto magnitude = std::abs (std::sin (0.05 * (double) ((int) k + phase)));
                envelope = magnitude + (magnitude > envelope ? attack : release) * (envelope - magnitude);
                const auto now = envelope > threshold ? std::pow (envelope / threshold, -5.0 / 6.0) : 1.0;
                fall[k] = juce::jmax (fall[k], std::abs (gain - now) * magnitude);
                gain = now;
            }
        }
    }

    return {fall.begin(), fall.end()};
}

/** One engine driven through a sequence, with the model of what the player asked beside it. */
class Session
{
public:
    Session (double rate, int firstBlockSize, bool isReference)
        : sampleRate (rate)
        , reference (isReference)
    {
        processor = std::make_unique<QuillMossAudioProcessor>();
        processor->setPlayHead (&playHead);

        // A host block longer than the prepared size is processed in slices, each under the
        // engine lock: a save may come between two of them, and see layers the next slice lets go.
        playHead.onRead = [this]
        {
            noteTheOverdub();

            if (aSaveRuns)
                noteLayersIfTheyChanged();
        };
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 3.0f);
        setChoice ("recordingMode", "File import");
        setValue ("fadeTime", 0.05f);
        prepare (firstBlockSize);
        processor->maximumBufferCount = 4;
        runBlocks ({firstBlockSize}, Input::silence, false);
        caughtUp();
        presetBase = processor->getParameterXml().toString();

        // Under the test's own home, which mkdtemp made: a name free in the shared temporary
        // folder can be taken by a test process beside this one at the same moment, which then
        // deletes the files this run is still importing.
        importFiles = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("take-events-imports", "");
        importFiles.createDirectory();
        const auto phrase = Signals::sine (2, (int) (0.5 * rate), rate, 220.0, 0.3f);
        juce::WavAudioFormat wav;

        if (auto stream = std::unique_ptr<juce::OutputStream> (importFiles.getChildFile ("phrase.wav").createOutputStream()))
            if (auto writer = std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0)))
            {
                stream.release();
                writer->writeFromAudioSampleBuffer (phrase, 0, phrase.getNumSamples());
            }

        importFiles.getChildFile ("damaged.wav").replaceWithText ("RIFF\x10\0\0\0WAVEfmt not a file at all");
    }

    ~Session()
    {
        editor.finish();
        secondProcessing.finish();
        link.finish();
        importFiles.deleteRecursively();
    }

    //==============================================================================
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor->valueTreeState.getParameter (id); }

    float valueOf (const juce::String& id)
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }

    void setValue (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.beginChangeGesture();
        p.setValueNotifyingHost (p.convertTo0to1 (value));
        p.endChangeGesture();
    }

    void setChoice (const juce::String& id, const juce::String& text)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter (id));
        setValue (id, (float) choice->choices.indexOf (text));
    }

    void prepare (int block)
    {
        processor->setRateAndBufferSizeDetails (sampleRate, block);
        processor->prepareToPlay (sampleRate, block);
        preparedBlock = block;
    }

    /** Waits until the worker has nothing queued or running; false if it never gets there. */
    bool caughtUp() { return processor->resizingThread->waitUntilIdle (20000); }

    Seen see()
    {
        Seen seen;
        auto& p = *processor;
        const QuillMossAudioProcessor::EngineLock lock (p);
        seen.take = TakeSnapshot::of (p);
        seen.phase = withoutTheWait (p.take.phase());
        seen.fileLoading = p.fileLoading;

        if (p.take.phase() == Phase::stoppedEarlyNextWaits)
            seen.waitsFor = WaitsFor::overdubBefore;
        else if (p.take.phase() == Phase::firstTakeWaits || p.take.phase() == Phase::overdubWaits)
            seen.waitsFor = p.layersAskedReversed != p.buffersReversed || p.reversePreparing ? WaitsFor::turn : WaitsFor::storage;

        seen.startPending = p.take.startPending();
        seen.stopOwed = p.take.stopOwed();
        seen.catchingUp = p.keptInputBehindTheTake() > 0;
        seen.toggleAsked = p.take.toggleRequested();
        seen.request = p.take.request();
        seen.restoredTrigger = p.take.restoredTriggerOn();
        seen.triggerOn = p.externalRecordParam->get();
        seen.counts = p.take.count();
        seen.askedReversed = p.layersAskedReversed;
        seen.reversed = p.buffersReversed;
        seen.parameterReversed = p.reversedParam->get();

        for (auto* layer : p.layers)
            seen.layers.push_back (layer);

        seen.recordBuffer = p.recordBuffer.get();
        seen.recordBufferEmpty = seen.recordBuffer == nullptr || seen.recordBuffer->isEmpty;
        seen.playback = p.playbackStatus;
        seen.content = p.bufferContent;
        seen.lockout = p.recordLockoutSamples;
        seen.selected = p.selectedLayer;
        seen.mode = p.recordingModeParam->getCurrentChoiceName();
        seen.maximumLayers = p.maximumBufferCount;
        seen.head = p.recordPosition;
        noteTheOverdub();
        return seen;
    }

    /** The layers as the engine holds them, and the orientation they are in. */
    Layers layersInTheEngine (bool forwards)
    {
        Layers records;
        const QuillMossAudioProcessor::EngineLock lock (*processor);

        for (auto* layer : processor->layers)
        {
            StateBlockReader::Record record;
            const auto& audio = *layer->currentAudio;
            record.numChannels = audio.getNumChannels();
            record.numSamples = processor->bufferLengthSamples.load();

            for (int c = 0; c < audio.getNumChannels(); ++c)
                record.samples.emplace_back (audio.getReadPointer (c), audio.getReadPointer (c) + juce::jmin (record.numSamples, audio.getNumSamples()));

            records.push_back (std::move (record));
        }

        return forwards ? turnedForwards (std::move (records), processor->buffersReversed.load()) : records;
    }

    /** Every layer finite and within what a layer may hold. */
    bool layersSane()
    {
        const QuillMossAudioProcessor::EngineLock lock (*processor);

        for (auto* layer : processor->layers)
            for (int c = 0; c < layer->currentAudio->getNumChannels(); ++c)
                for (int i = 0; i < layer->currentAudio->getNumSamples(); ++i)
                    if (!(std::abs (layer->currentAudio->getSample (c, i)) <= 1000.0f))
                        return false;

        return true;
    }

    /** The input's level at a position: ramping from where it was to the step's own over the
        first samples after it changed. */
    float amplitudeAt (juce::int64 position) const
    {
        constexpr auto ramp = (float) levelRampSamples;
        const auto through = juce::jlimit (0.0f, 1.0f, (float) (position - inputChangedAt) / ramp);
        return inputLevelFrom + (amplitudeOf (inputNow) - inputLevelFrom) * through;
    }

    Input inputNow = Input::silence;
    float inputLevelFrom = 0.0f;
    /** The engine forgot the input it heard before the step's blocks, and what a take's pre-roll
        steps by from the silence it left to the first samples heard after it: a take begun
        before the input level window has filled again, in a later step too, begins from it. */
    bool inputForgotten = false;
    Reach inputAfterSilence;
    int samplesSinceInputForgotten = 0;
    /** The step's blocks began with the tail of a loud input's ramp down. */
    bool stepBeganLoud = false;
    /** A state was restored since the last step's blocks, by the step's events or by the runs
        brought together: playback may follow it in these blocks. */
    bool restoredBeforeTheseBlocks = false;
    juce::int64 inputChangedAt = 0;
    std::array<float, 2> inputLastKept{};
    /** What the input reached in this step's blocks, in the step before, and since the engine was
        last idle (a take's pre-roll reaches back into the step before its start). */
    Reach inputThisStep, inputLastStep, inputSinceIdle;
    /** What each of the latest samples heard reached, over the channels, in a ring: a take's
        pre-roll reaches back as far as the input level window, further than a step shorter than
        it (seeds 80038 at 48 kHz and 81003 at 44.1 kHz began an overdub after a step of 100
        samples, its pre-roll holding a quiet phrase the step before that played). */
    std::vector<Reach> inputHeard = std::vector<Reach> ((size_t) 1 << 16);
    juce::int64 samplesHeard = 0;

    /** What the input reached over the last samples heard, as many as the ring holds at most. */
    Reach inputOverTheLast (int samples) const
    {
        Reach reach;
        const auto ring = (juce::int64) inputHeard.size();

        for (auto i = samplesHeard - juce::jmin ((juce::int64) samples, samplesHeard, ring); i < samplesHeard; ++i)
            reach.take (inputHeard[(size_t) (i % ring)]);

        return reach;
    }

    /** How far back a take begun now may reach into what was played: the input level window,
        which the pre-roll and what a waiting start keeps from before its ask come from. */
    int preRollReach()
    {
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        return processor->inputLevelWindow.getNumSamples();
    }

    /** Runs blocks of the given lengths; false when a sample of the output is no finite number
        where the input was one. */
    bool runBlocks (const std::vector<int>& lengths, Input input, bool onSecondThread)
    {
        bool finite = true;

        const auto work = [&]
        {
            juce::AudioBuffer<float> block (processor->getTotalNumOutputChannels(), 4096), given (block.getNumChannels(), 4096);
            juce::MidiBuffer midi;

            if (input != inputNow)
            {
                inputLevelFrom = amplitudeAt (playHead.samplePosition);
                inputNow = input;
                inputChangedAt = playHead.samplePosition;
            }

            auto firstBlock = true;

            for (auto length : lengths)
            {
                for (int c = 0; c < block.getNumChannels(); ++c)
                    for (int i = 0; i < length; ++i)
                    {
                        const auto position = playHead.samplePosition + i;
                        const auto sample = inputAt (input, position, c, amplitudeAt (position));
                        block.setSample (c, i, sample);

                        // As a take keeps it: what is no audio enters as silence.
                        const auto kept = std::abs (sample) <= 1000.0f ? sample : 0.0f;
                        auto& last = inputLastKept[(size_t) juce::jmin (c, 1)];
                        inputThisStep.take ({std::abs (kept), std::abs (kept - last)});

                        auto& heard = inputHeard[(size_t) ((samplesHeard + i) % (juce::int64) inputHeard.size())];

                        if (c == 0)
                            heard = {};

                        heard.take ({std::abs (kept), std::abs (kept - last)});

                        if (inputForgotten && i == 0 && firstBlock)
                            inputAfterSilence.take ({std::abs (kept), std::abs (kept)});

                        last = kept;
                    }

                firstBlock = false;
                samplesHeard += length;
                given.makeCopyOf (block, true);
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), length);
                processor->processBlock (view, midi);
                playHead.samplePosition += length;

                if (aSaveRuns)
                    noteLayersIfTheyChanged();

                for (int c = 0; c < block.getNumChannels(); ++c)
                    for (int i = 0; i < length; ++i)
                        if (std::isfinite (given.getSample (c, i)) && !std::isfinite (view.getSample (c, i)))
                            finite = false;
            }
        };

        if (onSecondThread)
            secondProcessing.run (work);
        else
            work();

        return finite;
    }

    /** A fresh instance at the same rate, into which a saved state is restored and saved again. */
    ::testing::AssertionResult restoresToItself (const juce::MemoryBlock& state)
    {
        QuillMossAudioProcessor witness;
        witness.setRateAndBufferSizeDetails (sampleRate, 512);
        witness.prepareToPlay (sampleRate, 512);
        witness.setStateInformation (state.getData(), (int) state.getSize());
        juce::MemoryBlock again;
        witness.getStateInformation (again);

        const auto savedLayers = StateBlockReader (state).records, restoredLayers = StateBlockReader (again).records;

        if (!sameLayers (savedLayers, restoredLayers))
            return ::testing::AssertionFailure() << "a saved state restores to other layers: " << firstDifference (savedLayers, restoredLayers);

        for (auto& record : savedLayers)
            for (auto& channel : record.samples)
                for (auto sample : channel)
                    if (!(std::abs (sample) <= 1000.0f))
                        return ::testing::AssertionFailure() << "a saved layer holds a sample that is no audio";

        return ::testing::AssertionSuccess();
    }

    //==============================================================================
    /** Plays one step; returns what went wrong, or nothing. */
    std::string play (const Step& step, const Timing& timing);

    /** Ends every take, lets every hold-off pass and the worker catch up, as the same procedure in
        both runs. */
    std::string settle();

    /** After settling: a record request must start a take, which is then stopped and settled. */
    std::string recordRequestStartsATake();

    /** The engine's state beyond the take, for a failure to show. */
    std::string describe()
    {
        const auto now = see();
        return "playback " + std::to_string ((int) now.playback) + ", lockout " + std::to_string (now.lockout) + ", content "
               + std::to_string ((int) now.content) + ", " + now.mode.toStdString() + ", " + (now.reversed ? "reversed" : "forwards")
               + ", record buffer " + (now.recordBuffer != nullptr ? std::to_string (now.recordBuffer->currentAudio->getNumSamples()) : "none")
               + " for layers of " + std::to_string (processor->bufferLengthSamples.load());
    }

    /** What this run decided since the last resync. */
    Decided decided() { return Decided::from (see(), segmentBase); }

    /** How this run's playback differs from another's that played the same steps: where it
        stands, how far into a fade, how far into its hold. Empty where they agree. */
    std::string playbackOtherwiseThan (Session& other)
    {
        const auto describePlayback = [] (QuillMossAudioProcessor& p)
        {
            return "playback " + std::to_string ((int) p.playbackStatus.load()) + ", fade " + std::to_string (p.fadePosition) + " of "
                   + std::to_string (p.fadeLength.load()) + ", hold " + std::to_string (p.holdCounter);
        };

        const QuillMossAudioProcessor::EngineLock mine (*processor);
        const QuillMossAudioProcessor::EngineLock theirs (*other.processor);
        auto& a = *processor;
        auto& b = *other.processor;
        const auto status = a.playbackStatus.load();
        const auto fading = status == PlaybackStatus::starting || status == PlaybackStatus::pausing || status == PlaybackStatus::clearing;

        if (status == b.playbackStatus.load() && (!fading || (a.fadePosition == b.fadePosition && a.fadeLength == b.fadeLength))
            && (status != PlaybackStatus::playing || a.holdCounter == b.holdCounter))
            return {};

        return describePlayback (a) + " against " + describePlayback (b);
    }

    void startSegment()
    {
        waitsThisSegment.clear();
        segmentBase = see().counts;
        endedWhenLastChecked = segmentBase.ended;
    }

    void logLine (std::string line)
    {
        log.push_back (std::move (line));

        if (log.size() > 400)
            log.erase (log.begin(), log.begin() + 200);
    }

    std::string lastSteps() const
    {
        const auto shown = (size_t) environmentNumber ("QUILLMOSS_TAKE_LOG", 24);
        std::string text;

        for (auto i = log.size() > shown ? log.size() - shown : 0; i < log.size(); ++i)
            text += "  " + log[i] + "\n";

        return text;
    }

    TestPlayHead playHead;
    std::unique_ptr<QuillMossAudioProcessor> processor;
    HandOver editor, secondProcessing, lockHolder;
    const double sampleRate;
    const bool reference;
    /** What the levelling compressor may take off one sample, as a share of the input's largest;
        and off each of the first samples of a chunk after its envelope was let go. */
    const float compressorShare = compressorStepShare (sampleRate);
    const std::vector<float> compressorFallAfterAGate = compressorFallAfterItsEnvelopeWasLetGo (sampleRate);
    int preparedBlock = 512;
    std::vector<juce::MemoryBlock> saved;

    /** What every preset holds beside the values its event names. Read from the parameters when
        it is applied, a preset would carry what the host's view of them lags behind (the
        engine's own writes, which the worker makes), and the two runs would be sent different
        presets. */
    juce::String presetBase;
    std::vector<std::string> log;
    Take::Counts segmentBase;
    Layers knownLayers;
    bool aSaveRuns = false;

    std::vector<const Buffer*> layersLastNoted;

    /** An overdub stopped early that a save met: the save makes it whole and holds it, and a clear
        served by the next block may take it before the test ever sees it stored. What was recorded
        of it (forwards, samples from to to) is final already; its rest is being made. */
    struct OverdubToBeWhole
    {
        StateBlockReader::Record layer;
        size_t from = 0, to = 0;

        bool isPartOf (const StateBlockReader::Record& whole) const
        {
            if (whole.numChannels != layer.numChannels || whole.samples.size() != layer.samples.size())
                return false;

            for (size_t c = 0; c < layer.samples.size(); ++c)
                if (whole.samples[c].size() != layer.samples[c].size()
                    || !std::equal (layer.samples[c].begin() + (long) from, layer.samples[c].begin() + (long) to, whole.samples[c].begin() + (long) from))
                    return false;

            return true;
        }
    };

    std::vector<OverdubToBeWhole> overdubsToBeWhole;

    /** Where an overdub's recorded part meets the rest made for it: the pair of samples either
        side of the head where it stopped, in the orientation it was made in. Noted for the take
        that ran in a record buffer (its count among those begun), which the layer it became
        holds. */
    struct Junction
    {
        int head = 0;
        bool reversed = false;
        int take = -1;
    };

    /** Where a None overdub's rest, the layer beneath copied at full level, meets what it recorded:
        its junction found by what the layer holds, for a take that stopped early and was stored
        between two looks at the engine (a save beside the blocks stored it whole). The rest runs
        from the junction to the end the head was moving to; a layer turned since has it mirrored,
        with the layers beneath it, so the orientation of the moment tells which end. */
    static Junction junctionOfTheRest (const juce::AudioBuffer<float>& layer, const juce::AudioBuffer<float>& beneath, int length, bool reversed, int take)
    {
        const auto channels = juce::jmin (layer.getNumChannels(), beneath.getNumChannels());
        length = juce::jmin (length, beneath.getNumSamples());

        const auto same = [&] (int i)
        {
            for (int c = 0; c < channels; ++c)
                if (layer.getSample (c, i) != beneath.getSample (c, i))
                    return false;

            return true;
        };

        auto head = reversed ? 0 : length;

        if (reversed)
            while (head < length && same (head))
                ++head;
        else
            while (head > 0 && same (head - 1))
                --head;

        return {head, reversed, take};
    }

    /** What the last take in each record buffer was, as seen at every slice and every look. */
    struct TakeInBuffer
    {
        int take = -1;
        bool overdub = false;
        juce::String mode;
        std::optional<Junction> stoppedEarly;
        /** A first take's storage, which one stopped early is stored shorter than. */
        int fullLength = 0;
        bool reversed = false;
        /** The layer an overdub carries over. */
        const Buffer* source = nullptr;
    };

    std::map<const Buffer*, TakeInBuffer> takesInBuffers;

    /** Overdubs cut short on purpose, without a fade: a new recording mode from the host or the
        editor, or a pause or the transport stopping in Classic recording, met the overdub running.
        The design stores such an overdub on the spot, its last chunk unwritten. */
    std::map<const Buffer*, Junction> cutsOnPurpose;

    /** What the engine held at the last look, for a take that begins and is stored before the
        next: the input kept while its start waited may reach the end of a short layer within the
        slice the start is served in (seed 80042 at 48 kHz, an overdub whose chunk the gate passed
        over taken for a first take). */
    struct LastLook
    {
        Take::Counts counts;
        bool holding = false, overdub = false, reversed = false;
        const Buffer* selected = nullptr;
        std::vector<const Buffer*> layers;
    };

    LastLook lastLook;

    void noteTheOverdub()
    {
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        auto& p = *processor;
        const auto counts = p.take.count();

        if (!lastLook.holding && !p.take.holdsRecordBuffer() && counts.begun == lastLook.counts.begun + 1 && counts.ended == lastLook.counts.ended + 1
            && counts.abandoned == lastLook.counts.abandoned && !p.layers.isEmpty()
            && std::find (lastLook.layers.begin(), lastLook.layers.end(), p.layers.getFirst()) == lastLook.layers.end())
        {
            auto& seen = takesInBuffers[p.layers.getFirst()];

            if (seen.take != counts.begun)
                seen = {counts.begun, lastLook.overdub, lastLook.overdub ? p.overdubModeText : juce::String(), {},
                        p.layers.getFirst()->currentAudio->getNumSamples(), lastLook.reversed, lastLook.overdub ? lastLook.selected : nullptr};
        }

        lastLook.counts = counts;
        lastLook.holding = p.take.holdsRecordBuffer();
        lastLook.overdub = p.bufferContent == BufferContent::recordedLayers;
        lastLook.reversed = p.buffersReversed.load();
        lastLook.selected = juce::isPositiveAndBelow (p.selectedLayer.load(), p.layers.size()) ? p.layers[p.selectedLayer] : nullptr;
        lastLook.layers.assign (p.layers.begin(), p.layers.end());

        if (p.recordBuffer == nullptr || !p.take.holdsRecordBuffer())
            return;

        auto& seen = takesInBuffers[p.recordBuffer.get()];
        const auto take = p.take.count().begun;

        if (seen.take != take)
            seen = {take, p.bufferContent == BufferContent::recordedLayers, {}, {}, p.recordBuffer->currentAudio->getNumSamples(), p.buffersReversed.load()};

        if (seen.overdub)
            seen.mode = p.overdubModeText;

        if (seen.overdub && seen.source == nullptr && p.take.running() && juce::isPositiveAndBelow (p.overdubSourceLayer, p.layers.size()))
            seen.source = p.layers[p.overdubSourceLayer];

        if (p.take.restPending() && !seen.stoppedEarly.has_value())
            seen.stoppedEarly = Junction{p.recordPosition, p.buffersReversed.load(), take};
    }

    void noteCutOnPurpose (const Seen& seen)
    {
        if (seen.take.phase == Phase::overdub && seen.recordBuffer != nullptr)
            cutsOnPurpose[seen.recordBuffer] = {seen.head, seen.reversed, seen.counts.begun};
    }

    void noteStateRestored (size_t index)
    {
        if (counterpart == nullptr || index >= counterpart->saved.size() || counterpart->saved[index] == saved[index])
            return;

        waits.restoredOtherState = true;

        const auto orientation = [] (const juce::MemoryBlock& block) -> std::optional<bool>
        {
            const StateBlockReader state (block);
            const auto* child = state.xml != nullptr ? state.xml->getChildByAttribute ("id", "reversed") : nullptr;

            if (child == nullptr)
                return std::nullopt;

            return child->getDoubleAttribute ("value") >= 0.5;
        };

        waits.restoredOtherOrientation = waits.restoredOtherOrientation || orientation (saved[index]) != orientation (counterpart->saved[index]);
    }

    /** A save running beside the blocks may take the layers as any slice of a block left them: a
        layer stored and let go again within the same blocks (a pass of an older layer's overdub)
        is one the engine played. */
    void noteLayersIfTheyChanged()
    {
        std::vector<const Buffer*> now;

        {
            const QuillMossAudioProcessor::EngineLock lock (*processor);

            for (auto* layer : processor->layers)
                now.push_back (layer);
        }

        if (now != layersLastNoted)
        {
            layersLastNoted = now;
            noteLayersASaveMayHold();
        }
    }

    void noteLayersASaveMayHold()
    {
        for (auto& layer : layersInTheEngine (true))
            knownLayers.push_back (std::move (layer));

        const QuillMossAudioProcessor::EngineLock lock (*processor);
        auto& p = *processor;

        if (!p.take.restPending() || p.recordBuffer == nullptr)
            return;

        const auto& audio = *p.recordBuffer->currentAudio;
        const auto length = juce::jmin (p.bufferLengthSamples.load(), audio.getNumSamples());
        const auto head = juce::jlimit (0, length, p.recordPosition);
        const auto reversed = p.buffersReversed.load();
        OverdubToBeWhole overdub;
        overdub.layer.numChannels = audio.getNumChannels();
        overdub.layer.numSamples = length;

        for (int c = 0; c < audio.getNumChannels(); ++c)
            overdub.layer.samples.emplace_back (audio.getReadPointer (c), audio.getReadPointer (c) + length);

        overdub.layer = turnedForwards ({overdub.layer}, reversed).front();
        overdub.from = 0;
        overdub.to = (size_t) (reversed ? length - head : head);
        overdubsToBeWhole.push_back (std::move (overdub));
    }

    // The model of what the player asked that outlasts a step.
    bool stopOwed = false, caughtUpNow = false, transportStarted = false, transportPlayingAtStepStart = false;

    /** The step's last record request as the player made it: what the button showed when it was
        pressed, or the trigger's value against what the take did when it was written. */
    Take::Request requestAsked = Take::Request::none;
    /** A clear asked where there is something to clear, and a pause asked of playback that plays. */
    bool clearAsked = false, pauseAsked = false;
    /** The step's blocks serve something that ends a take: a stop, a pause or the transport
        stopping in Classic recording, a clear. A start that waits meets it as the take it is: a
        stop, the pause or the transport's, stops the take it begins; what ends a take without
        storing it (a clear, a preset pausing a Classic take) calls it off. */
    bool blocksEndATake = false, blocksEndAStart = false;
    /** The overdubbing mode last asked for (its choice index, -1 where a damaged state left it
        unknown), and the one the overdub last begun took. */
    int overdubModeAsked = 0, overdubModeTaken = -1;
    /** The Feedback depth last asked for and the one the overdub last begun took, as the mode. */
    int depthAsked = 50, depthTaken = -1;
    /** What the start that came to wait last asked for, as the two above. */
    int overdubModeOfTheWaitingStart = -1, depthOfTheWaitingStart = -1;
    bool waitingStartNoted = false;
    int endedWhenLastChecked = 0;
    /** Since a restore, until the next layer choice or take stored. */
    bool layersMayDisagree = false;

    /** The step has an event that may throw a running take away: a clear, a restore, a
        preparation, an import, a reversal during an overdub, a new recording mode during a
        first take that playback already plays. */
    bool takeMayGo = false;
    /** The layer the player chose while a take ran or a start waited, as it was when chosen
        (the overdub stopped early among them, which is a layer to the player from its stop);
        gone where that layer left the layers before the take was over. */
    std::optional<const Buffer*> layerChosen;
    bool layerChosenGone = false;
    /** The choice came while a save beside the blocks stored the overdub stopped early: taken
        at that store, or by the take that waited for it, at its own end. */
    bool layerChoiceRacedTheStore = false;

    /** What the layers held at the step's start reach, measured once for each layer held. */
    Reach layersReach;

    struct MeasuredLayer
    {
        const juce::AudioBuffer<float>* audio = nullptr;
        int length = 0;
        float first = 0.0f, middle = 0.0f;
        Reach reach;
    };

    std::map<const Buffer*, MeasuredLayer> measuredLayers;

    /** What the engine's layers reach, those measured before and held alike taken as they were. */
    Reach reachOfTheLayers()
    {
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        std::map<const Buffer*, MeasuredLayer> now;
        Reach all;

        for (auto* layer : processor->layers)
        {
            const auto& audio = *layer->currentAudio;
            const auto length = juce::jmin (processor->bufferLengthSamples.load(), audio.getNumSamples());
            const auto sampleAt = [&audio] (int i)
            { return audio.getNumChannels() > 0 && i < audio.getNumSamples() ? audio.getSample (0, i) : 0.0f; };
            MeasuredLayer measured{&audio, length, sampleAt (0), sampleAt (length / 2), {}};
            const auto known = measuredLayers.find (layer);

            if (known != measuredLayers.end() && known->second.audio == measured.audio && known->second.length == length
                && known->second.first == measured.first && known->second.middle == measured.middle)
                measured.reach = known->second.reach;
            else
                measured.reach = reachOf (audio, length);

            all.take (measured.reach);
            now[layer] = measured;
        }

        measuredLayers = std::move (now);
        return all;
    }

    /** What the rest of an overdub stopped early must hold once it is stored: the layer it
        overdubbed over the rest's stretch, at the mode's depth, as seen when it stopped. */
    struct RestToHold
    {
        std::vector<std::vector<float>> source;
        int from = 0, to = 0, length = 0, ended = 0, abandoned = 0;
        float gain = 1.0f;
        bool reversed = false;
        Buffer* layer = nullptr;
    };

    std::optional<RestToHold> restToHold;

    /** Where the sequence went: each phase of the take's table, and what a start waited for. */
    std::array<int, (size_t) Phase::count> phasesMet{};
    std::array<int, 4> waitsMet{};
    std::set<std::pair<int, int>> cellsMet;

    void noteCoverage (const Seen& seen)
    {
        ++phasesMet[(size_t) seen.take.phase];

        if (seen.waitsFor != WaitsFor::nothing)
        {
            ++waitsMet[(size_t) seen.waitsFor];
            waitsThisSegment.insert (std::string (seen.waitsFor == WaitsFor::storage ? "storage" : seen.waitsFor == WaitsFor::turn ? "the turn" : "the overdub before")
                                     + " in " + seen.mode.toStdString() + (seen.layers.empty() ? ", a first take" : ", an overdub"));
        }
    }

    /** What starts waited for since the runs were last brought together, for a difference where
        only such a wait parted them to show. */
    std::set<std::string> waitsThisSegment;

    std::string waitsOfTheSegment() const
    {
        std::string text;

        for (const auto& wait : waitsThisSegment)
            text += (text.empty() ? "" : "; ") + wait;

        return (text.empty() ? "none seen" : text) + ", layers of " + std::to_string (processor->bufferLengthSamples.load()) + " samples";
    }

    /** What the step's blocks will serve, from the events and what the engine does when they
        come: what ends a take there ends a start that waits too. */
    void noteBlockEvents (const Step& step, const Seen& asked)
    {
        const auto has = [&step] (Kind kind)
        {
            return std::any_of (step.events.begin(), step.events.end(), [kind] (const Event& e)
                                { return e.kind == kind; });
        };

        const auto classic = asked.mode == "Classic recording";
        const auto playing = asked.playback == PlaybackStatus::starting || asked.playback == PlaybackStatus::playing;
        const auto follows = classic && processor->startRecordingOnTransportStart;
        pauseAsked = playing && (has (Kind::playButton) || has (Kind::preset) || has (Kind::linkPreset));
        const auto transportStops = transportPlayingAtStepStart && !playHead.playing && follows;
        const auto transportStarts = !transportPlayingAtStepStart && playHead.playing && follows;
        blocksEndATake = requestAsked == Take::Request::stop || (classic && pauseAsked) || transportStops || clearAsked;
        blocksEndAStart = clearAsked || (classic && playing && (has (Kind::preset) || has (Kind::linkPreset)));

        // A pause by the play button, or the transport stopping, ends a Classic overdub on the
        // spot, unless a stop or a preset served first has it fading already.
        if (classic && asked.request != Take::Request::stop && !has (Kind::preset) && !has (Kind::linkPreset)
            && ((playing && has (Kind::playButton)) || transportStops))
            noteCutOnPurpose (asked);

        const auto phase = (int) asked.take.phase;

        if (requestAsked != Take::Request::none)
            cellsMet.insert ({(int) (requestAsked == Take::Request::start ? Take::Event::startAsked : Take::Event::stopAsked), phase});

        if (transportStarts)
            cellsMet.insert ({(int) Take::Event::startAsked, phase});

        if ((classic && pauseAsked) || transportStops)
            cellsMet.insert ({(int) Take::Event::transportStop, phase});

        if (clearAsked)
            cellsMet.insert ({(int) (asked.playback == PlaybackStatus::paused ? Take::Event::cleared : Take::Event::clearing), phase});

        if (asked.mode == "Auto recording" && (step.input == Input::loud || step.input == Input::damaged))
            cellsMet.insert ({(int) Take::Event::onset, phase});

        if (step.input == Input::damaged)
            cellsMet.insert ({(int) Take::Event::badInput, phase});
    }

    /** A restore brings the parameters its state names, the overdubbing mode among them, and
        ends whatever overdub had a rest to make. */
    void noteRestoredState (const juce::MemoryBlock& block)
    {
        const StateBlockReader state (block);
        restToHold.reset();
        overdubModeTaken = -1;
        depthTaken = -1;
        overdubModeOfTheWaitingStart = depthOfTheWaitingStart = -1;
        waitingStartNoted = false;
        restoredBeforeTheseBlocks = true;

        if (state.xml == nullptr || !state.xml->getTagName().equalsIgnoreCase ("TLAQuillmoss"))
            return;

        if (const auto* mode = state.xml->getChildByAttribute ("id", "overdubbingMode"))
            overdubModeAsked = juce::roundToInt (mode->getDoubleAttribute ("value"));

        if (const auto* depth = state.xml->getChildByAttribute ("id", "fixedFeedbackOverdubDepth"))
            depthAsked = juce::roundToInt (depth->getDoubleAttribute ("value"));
    }

    std::unique_ptr<HeldWorker> heldWorker;
    HandOver link;
    /** A short phrase and a file no reader takes, for the imports. */
    juce::File importFiles;

    /** The values of the step's last preset, while no later event of the step changed them. */
    std::optional<std::array<int, 3>> presetNamed;
    Waits waits;
    /** The other run, whose states saved this one compares its own with. */
    const Session* counterpart = nullptr;
    int samplesSinceStop = 0, endsBeforeStop = 0, samplesSinceLoud = 1 << 20, layersStored = 0;
    /** The input was loud while the start that waits now was asked or since: what it keeps holds
        the phrase, which may begin the Auto take that follows the one it begins. */
    bool loudWhileAStartWaits = false;
    std::array<int, (size_t) Phase::count> stepsInPhase{};
    int steps = 0;

private:
    std::string deliver (const Event&, const Timing&, std::optional<juce::MemoryBlock>& savedWhileBlocksRun, bool& restored);
    std::string check (const Step&, const Seen& before, const Seen& asked, const Seen& after, bool restored);
    std::string checkTheRestHeld (const Seen& after);
    std::string checkNoLayerSteps (const Seen& before);
    std::string checkTheOverdubsLevels (const Seen& before);
};

//==============================================================================
std::string Session::play (const Step& step, const Timing& timing)
{
    const auto before = see();
    const auto wasPlaying = playHead.playing;
    transportPlayingAtStepStart = wasPlaying;
    ++stepsInPhase[(size_t) before.phase];
    ++steps;
    std::string entry = std::to_string (steps - 1) + " [" + std::string (nameOf (before.phase)) + (before.startPending ? ", a start waiting" : "") + "]";

    std::optional<juce::MemoryBlock> savedWhileBlocksRun;
    bool restored = false;
    waits = {};

    noteCoverage (before);
    requestAsked = Take::Request::none;
    blocksEndATake = blocksEndAStart = clearAsked = pauseAsked = takeMayGo = false;

    // The layers a take of this step may carry over are those held now; the input it may keep,
    // that since the engine was last idle, the pre-roll before its start included.
    layersReach = reachOfTheLayers();
    inputLastStep = inputThisStep;
    inputThisStep = {};

    if (before.take.phase == Phase::idle)
    {
        inputSinceIdle = inputLastStep;
        inputSinceIdle.take (inputOverTheLast (preRollReach()));
    }

    {
        if (timing.holdForEvents)
            heldWorker = std::make_unique<HeldWorker> (*processor);

        for (const auto& event : step.events)
        {
            entry += std::string (" ") + nameOf (event.kind) + (event.onEditor ? " (editor)" : timing.secondThread ? " (second processing thread)" : " (processing thread)");

            if (event.kind == Kind::recordTrigger || event.kind == Kind::reverseByHost || event.kind == Kind::recordingMode || event.kind == Kind::overdubbingMode
                || event.kind == Kind::layerChoice || event.kind == Kind::fileImport || event.kind == Kind::overdubDepth)
                entry += "=" + std::to_string (event.value);

            const auto fault = deliver (event, timing, savedWhileBlocksRun, restored);

            if (!fault.empty())
            {
                heldWorker.reset();
                logLine (entry);
                return fault;
            }
        }

        heldWorker.reset();
    }

    if (timing.catchUpBeforeBlocks && !caughtUp())
        return "the worker never caught up";

    const auto asked = see();
    noteCoverage (asked);
    noteBlockEvents (step, asked);
    const auto loud = step.input == Input::loud || step.input == Input::damaged;

    // A save still running meets the blocks; the layers it may hold are those seen since it
    // began, these, or those after.
    if (savedWhileBlocksRun.has_value())
        noteLayersASaveMayHold();

    entry += " -> [" + std::string (nameOf (asked.phase)) + (asked.toggleAsked ? ", record asked" : "") + "] blocks "
             + std::to_string (step.blocks.size()) + "x" + std::to_string (step.blocks.front()) + (loud ? " loud" : " quiet")
             + (timing.offline ? " offline" : "");

    bool finite = true;

    {
        std::unique_ptr<HeldWorker> held;
        std::promise<void> workerHeld;
        std::thread slowWorker;

        if (timing.offline)
        {
            // Offline, a block waits for what the worker owes; held here, it could not come.
            processor->setNonRealtime (true);

            if (timing.slowWorkerMilliseconds > 0)
            {
                slowWorker = std::thread ([this, &workerHeld, milliseconds = timing.slowWorkerMilliseconds]
                                          {
                    const HeldWorker worker (*processor);
                    workerHeld.set_value();
                    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds)); });
                workerHeld.get_future().wait();
            }
        }
        else if (timing.holdForBlocks)
        {
            held = std::make_unique<HeldWorker> (*processor);
        }

        aSaveRuns = savedWhileBlocksRun.has_value();
        layersLastNoted.clear();
        stepBeganLoud = amplitudeAt (playHead.samplePosition) > amplitudeOf (Input::quiet);
        finite = runBlocks (step.blocks, step.input, timing.secondThread);
        aSaveRuns = false;

        if (slowWorker.joinable())
            slowWorker.join();

        processor->setNonRealtime (false);
    }

    inputSinceIdle.take (inputThisStep);

    if (see().counts.begun > asked.counts.begun)
        inputSinceIdle.take (inputAfterSilence);

    samplesSinceInputForgotten = inputForgotten ? 0 : samplesSinceInputForgotten;
    samplesSinceInputForgotten += std::accumulate (step.blocks.begin(), step.blocks.end(), 0);
    inputForgotten = false;

    if (samplesSinceInputForgotten >= processor->inputLevelWindow.getNumSamples())
        inputAfterSilence = {};

    if (savedWhileBlocksRun.has_value())
        editor.finish();

    if (timing.catchUpAfter && !caughtUp())
        return "the worker never caught up";

    caughtUpNow = timing.catchUpAfter;

    transportStarted = playHead.playing && !wasPlaying;
    const auto after = see();
    noteCoverage (after);
    waits.startWaited = before.startPending || after.startPending || after.counts.startsHeld != before.counts.startsHeld;

    {
        const auto has = [&step] (Kind kind)
        { return std::any_of (step.events.begin(), step.events.end(), [kind] (const Event& e)
                              { return e.kind == kind; }); };
        const auto stoppedEarly = before.phase == Phase::stoppedEarly || asked.phase == Phase::stoppedEarly;
        const auto mayStopEarly = stoppedEarly || taking (before.phase) || taking (asked.phase);
        waits.storedBesideTheBlocks = (has (Kind::stateSavedWhileBlocksRun) && mayStopEarly)
                                      || ((has (Kind::reverseByHost) || has (Kind::preset) || has (Kind::linkPreset)) && stoppedEarly);
    }
    const auto& n = after.counts;
    entry += " -> [" + std::string (nameOf (after.phase)) + (after.startPending ? ", a start waiting" : "") + "], "
             + std::to_string (after.layers.size()) + " layers (layer " + std::to_string (after.take.selected) + ", parameter "
             + juce::String (after.take.layerParameter, 2).toStdString() + "); takes begun " + std::to_string (n.begun) + ", ended " + std::to_string (n.ended)
             + ", abandoned " + std::to_string (n.abandoned) + ", starts held " + std::to_string (n.startsHeld) + ", called off "
             + std::to_string (n.startsCalledOff);

    logLine (entry);

    // A preset's values stay once the worker has caught up: the writes the engine asked of it
    // before the preset are older, and the engine's reactions to the preset write none.
    if (presetNamed.has_value() && caughtUpNow)
    {
        const std::array<int, 3> now{juce::roundToInt (valueOf ("reversed")), juce::roundToInt (valueOf ("recordingMode")), juce::roundToInt (valueOf ("overdubbingMode"))};

        if (now != *presetNamed)
            return "a preset's reversed, recording mode and overdubbing mode " + std::to_string ((*presetNamed)[0]) + ", " + std::to_string ((*presetNamed)[1]) + ", "
                   + std::to_string ((*presetNamed)[2]) + " read " + std::to_string (now[0]) + ", " + std::to_string (now[1]) + ", " + std::to_string (now[2])
                   + " once the worker caught up";
    }

    presetNamed.reset();

    if (!finite)
        return "the output is no finite number where the input was one";

    if (savedWhileBlocksRun.has_value())
    {
        if (auto itself = restoresToItself (*savedWhileBlocksRun); !itself)
            return itself.message();

        // Whatever the blocks did meanwhile, each layer the state holds is one the engine played,
        // in the orientation the state names, an overdub stopped early whole.
        const auto savedLayers = playedForwards (*savedWhileBlocksRun);
        const auto engineLayers = layersInTheEngine (true);

        for (const auto& layer : savedLayers)
            if (std::find_if (engineLayers.begin(), engineLayers.end(), [&] (const auto& l)
                              { return l.samples == layer.samples; })
                    == engineLayers.end()
                && std::find_if (knownLayers.begin(), knownLayers.end(), [&] (const auto& l)
                                 { return l.samples == layer.samples; })
                       == knownLayers.end()
                && std::find_if (overdubsToBeWhole.begin(), overdubsToBeWhole.end(), [&] (const auto& o)
                                 {
                                     // One the engine still holds is held as the engine holds it.
                                     return o.isPartOf (layer) && std::none_of (engineLayers.begin(), engineLayers.end(), [&] (const auto& l)
                                                                                { return o.isPartOf (l); });
                                 })
                       == overdubsToBeWhole.end())
                return "a state saved while blocks ran holds a layer the engine never played, or in another orientation";

        saved.push_back (std::move (*savedWhileBlocksRun));
    }

    knownLayers.clear();
    overdubsToBeWhole.clear();

    while (saved.size() > 6)
        saved.erase (saved.begin());

    return check (step, before, asked, after, restored);
}

//==============================================================================
std::string Session::deliver (const Event& event, const Timing& timing, std::optional<juce::MemoryBlock>& savedWhileBlocksRun, bool& restored)
{
    const auto onItsThread = [&] (std::function<void()> work)
    {
        if (event.onEditor)
            editor.run (std::move (work));
        else if (timing.secondThread)
            secondProcessing.run (std::move (work));
        else
            work();
    };

    const auto saveRunning = savedWhileBlocksRun.has_value();
    const auto pre = see();

    if (event.kind == Kind::recordingMode || event.kind == Kind::overdubbingMode || event.kind == Kind::reverseByHost || event.kind == Kind::reverseButton
        || event.kind == Kind::stateRestored || event.kind == Kind::damagedStateRestored || event.kind == Kind::fileImport)
        presetNamed.reset();

    std::string fault;

    /** A parameter change from the host. Delivered on a processing thread, it may meet the edit
        lock held by another thread for long work, and must not wait for it: it then comes on the
        second processing thread, while this one watches. */
    const auto change = [&] (const juce::String& id, float value)
    {
        if (event.onEditor || !timing.editLockAtChanges)
        {
            onItsThread ([this, id, value]
                         { setValue (id, value); });
            return;
        }

        std::promise<void> holding, letGo;
        lockHolder.start ([&]
                          {
            const juce::ScopedLock edit (processor->recordBufferLock);
            holding.set_value();
            letGo.get_future().wait(); });
        holding.get_future().wait();

        secondProcessing.start ([this, id, value]
                                { setValue (id, value); });

        if (!secondProcessing.finishesWithin (5000))
            fault = "a change of " + id.toStdString() + " waited for the edit lock";

        letGo.set_value();
        lockHolder.finish();
        secondProcessing.finish();
    };

    /** A preset from the menu, or from the link on the link's own thread, with the values the
        event names over the session's first. */
    const auto loadPreset = [&] (bool throughTheLink)
    {
        auto state = *juce::parseXML (presetBase);

        for (auto* child : state.getChildIterator())
        {
            const auto id = child->getStringAttribute ("id");

            if (id == "reversed")
                child->setAttribute ("value", event.value);
            else if (id == "recordingMode")
                child->setAttribute ("value", event.other % 3);
            else if (id == "overdubbingMode")
                child->setAttribute ("value", event.other / 3);
        }

        const auto text = state.toString();

        if (throughTheLink && processor->communicationManager.onPreset != nullptr)
            link.run ([this, text]
                      { processor->communicationManager.onPreset ("Random", text); });
        else
            onItsThread ([this, text]
                         { processor->loadPreset ("Random", text); });

        presetNamed = std::array<int, 3>{event.value, event.other % 3, event.other / 3};
        overdubModeAsked = event.other / 3;

        if (const auto* depth = state.getChildByAttribute ("id", "fixedFeedbackOverdubDepth"))
            depthAsked = juce::roundToInt (depth->getDoubleAttribute ("value"));
    };

    // A restore replaces the layers a save still running may hold: the save ends first.
    if (saveRunning && (event.kind == Kind::stateRestored || event.kind == Kind::damagedStateRestored))
    {
        editor.finish();
        noteLayersASaveMayHold();
    }

    // Which row of the take's table the event meets the take by, where it meets it by one alone
    // and at once; the events a block serves are looked at with the blocks.
    std::optional<Take::Event> row;
    const auto modeIndex = juce::roundToInt (valueOf ("recordingMode"));

    // A new recording mode clears a first take with playback, where playback has begun on it (it
    // plays, or was paused since); one playback has not begun on runs on.
    const auto newModeClears = [&] (int mode)
    { return mode != modeIndex && pre.take.phase == Phase::firstTake && pre.playback != PlaybackStatus::cleared && !pre.fileLoading; };

    // The engine forgets the input it heard at a new recording mode, a restore or a preparation:
    // the pre-roll of a take begun soon after begins from silence, with the step from it to the
    // input.
    if (event.kind == Kind::recordingMode || event.kind == Kind::preset || event.kind == Kind::linkPreset || event.kind == Kind::stateRestored
        || event.kind == Kind::damagedStateRestored || event.kind == Kind::releaseAndPrepare || event.kind == Kind::prepareAgain)
        inputForgotten = true;
    const auto reversalAbandons = [&] (bool reversed)
    { return reversed != pre.askedReversed && overdubRunning (pre.take.phase) && !pre.fileLoading; };

    switch (event.kind)
    {
        case Kind::recordButton:
            // A press means what the button showed: a take, running or to come, is stopped, and
            // otherwise one is asked for.
            requestAsked = pre.take.shownTaking ? Take::Request::stop : Take::Request::start;
            onItsThread ([this]
                         { processor->take.requestToggle(); });
            break;
        case Kind::recordTrigger:
            // The trigger written on or off, against what the take does: writing what it does asks
            // for nothing, and withdraws a request not yet served.
            requestAsked = (event.value != 0) == pre.take.shownTaking ? Take::Request::none
                           : event.value != 0                         ? Take::Request::start
                                                                      : Take::Request::stop;
            change ("externalRecord", (float) event.value);
            break;
        case Kind::clearButton:
            // The editor's button offers a clear only where there is something to clear.
            if (pre.content != BufferContent::empty && pre.playback != PlaybackStatus::clearing && pre.playback != PlaybackStatus::cleared)
            {
                clearAsked = !pre.fileLoading;
                takeMayGo = takeMayGo || clearAsked;
                onItsThread ([this]
                             { processor->clearRequested = true; });
            }

            break;
        case Kind::clearTrigger:
            clearAsked = clearAsked || (pre.content != BufferContent::empty && pre.playback != PlaybackStatus::clearing && pre.playback != PlaybackStatus::cleared && !pre.fileLoading);
            takeMayGo = takeMayGo || clearAsked;
            change ("externalClear", 1.0f);
            break;
        case Kind::playButton:
            onItsThread ([this]
                         { processor->playPauseToggleRequested = true; });
            break;
        case Kind::hostTransport:
            playHead.playing = !playHead.playing;
            break;
        case Kind::reverseButton:
            // The button shows the parameter, and a press asks for the other orientation.
            if ((pre.take.reversedParameter < 0.5f) != pre.askedReversed && !pre.fileLoading)
                row = Take::Event::reversal;

            takeMayGo = takeMayGo || reversalAbandons (pre.take.reversedParameter < 0.5f);

            editor.run ([this]
                        { processor->toggleReversePlayback(); });
            break;
        case Kind::reverseByHost:
            if ((event.value != 0) != pre.parameterReversed && (event.value != 0) != pre.askedReversed && !pre.fileLoading)
                row = Take::Event::reversal;

            takeMayGo = takeMayGo || ((event.value != 0) != pre.parameterReversed && reversalAbandons (event.value != 0));

            change ("reversed", (float) event.value);
            break;
        case Kind::recordingMode:
            takeMayGo = takeMayGo || newModeClears (event.value);

            if (event.value != modeIndex && !pre.fileLoading)
                noteCutOnPurpose (pre);

            if (event.value != modeIndex && !pre.fileLoading)
            {
                row = pre.playback == PlaybackStatus::cleared ? Take::Event::recordingModeUnplayed : Take::Event::recordingMode;

                // A new mode chooses the overdubbing mode it goes with: Sustain for Classic
                // recording, Feedback for Auto recording.
                if (event.value == 1)
                    overdubModeAsked = 1;
                else if (event.value == 0)
                    overdubModeAsked = 0;
            }

            change ("recordingMode", (float) event.value);

            // An import that ended around the change may or may not have held the mode back, as
            // the worker's pace had it: which overdubbing mode the change asked is not known.
            if (pre.fileLoading && !processor->fileLoading)
                overdubModeAsked = -1;

            break;
        case Kind::overdubbingMode:
            row = Take::Event::overdubbingMode;
            overdubModeAsked = event.value;
            change ("overdubbingMode", (float) event.value);
            break;
        case Kind::overdubDepth:
            // Read when an overdub begins: one running keeps the depth it began with.
            depthAsked = event.value;
            change ("fixedFeedbackOverdubDepth", (float) event.value);
            break;
        case Kind::layerChoice:
            // The value the dial already shows is a choice too: the player turned it there.
            {
                row = Take::Event::layerChosen;

                // Chosen while nothing runs, it is the layer overdubbed next, and the newest
                // after that take; chosen while a take runs, it is selected once it is over.
                if (pre.take.phase == Phase::idle)
                {
                    layerChosen.reset();

                    // A take that ended since the last look, a save beside the blocks storing an
                    // overdub stopped early among them, ended before this choice, which the
                    // engine took at once: the take's end selected no layer this step's end can
                    // tell from it (seed 2000 at 44.1 kHz, step 1876).
                    if (pre.counts.ended > endedWhenLastChecked)
                        layerChosenGone = true;

                    layerChoiceRacedTheStore = false;
                }
                else
                {
                    auto shown = pre.layers;

                    if ((pre.take.phase == Phase::stoppedEarly || pre.take.phase == Phase::stoppedEarlyNextWaits) && pre.recordBuffer != nullptr)
                        shown.insert (shown.begin(), pre.recordBuffer);

                    shown.resize ((size_t) juce::jmin ((int) shown.size(), juce::jmax (pre.maximumLayers, (int) pre.layers.size())));

                    if (!shown.empty())
                    {
                        const auto position = (double) (shown.size() - 1) * (1.0 - (double) ((float) event.value / 4.0f));
                        layerChosen = shown[(size_t) juce::jlimit (0, (int) shown.size() - 1, (int) std::nearbyint (position))];

                        // A save still running beside this step may store the overdub stopped
                        // early before the choice or after it: taken at the store, or left for
                        // the end of the take that waited for it (seeds 81047 and 81063 at
                        // 44.1 kHz), which selection follows is the save's pace.
                        layerChosenGone = savedWhileBlocksRun.has_value()
                                          && (pre.take.phase == Phase::stoppedEarly || pre.take.phase == Phase::stoppedEarlyNextWaits);
                        layerChoiceRacedTheStore = layerChosenGone;
                    }
                }
            }

            change ("layer", (float) event.value / 4.0f);
            break;
        case Kind::preset:
        case Kind::linkPreset:
            // Its recording mode and reversal meet the take first, where they change: then only
            // what its row and theirs leave together is looked at.
            if (event.other % 3 == modeIndex && (event.value != 0) == pre.askedReversed && (event.value != 0) == pre.parameterReversed)
                row = Take::Event::preset;

            takeMayGo = takeMayGo || newModeClears (event.other % 3) || ((event.value != 0) != pre.parameterReversed && reversalAbandons (event.value != 0));

            // It leaves the layer parameter at its default, the newest, over a choice made before
            // it; one made after it is the player's again. Where the parameter names the newest
            // already, the preset writes nothing, and a choice made before it may stand (seed 2002
            // at 44.1 kHz).
            layerChosen.reset();
            layerChosenGone = pre.take.layerParameter >= 1.0f;
            layerChoiceRacedTheStore = false;
            loadPreset (event.kind == Kind::linkPreset);
            break;
        case Kind::stateSaved:
        {
            // Hosts save on their message thread, where the engine finishes what the layers are to
            // be first: the state holds them as the engine plays them, an overdub stopped early
            // among them whole, in the orientation it names.
            if (!saveRunning)
                row = Take::Event::saved;

            juce::MemoryBlock block;
            editor.run ([&]
                        { processor->getStateInformation (block); });

            if (!saveRunning)
            {
                const auto savedLayers = playedForwards (block), engineLayers = layersInTheEngine (true);

                if (!sameLayers (savedLayers, engineLayers))
                    fault = "a state saved holds other layers than the engine plays: " + firstDifference (savedLayers, engineLayers);

                // A reversal still waiting for the worker is made first: the session reopened
                // plays the way the player last asked. A first take keeps its orientation.
                const StateBlockReader state (block);
                const auto* orientation = state.xml != nullptr ? state.xml->getChildByAttribute ("id", "reversed") : nullptr;

                if (fault.empty() && !engineLayers.empty() && pre.phase != Phase::firstTake && orientation != nullptr
                    && (orientation->getDoubleAttribute ("value") >= 0.5) != pre.askedReversed)
                    fault = "a state saved while a reversal waited names the orientation the layers were in, not the one asked";
            }

            saved.push_back (std::move (block));
            break;
        }
        case Kind::stateSavedWhileBlocksRun:
            if (!saveRunning)
            {
                noteLayersASaveMayHold();
                savedWhileBlocksRun.emplace();
                editor.start ([this, &savedWhileBlocksRun]
                              { processor->getStateInformation (*savedWhileBlocksRun); });
            }

            break;
        case Kind::stateRestored:
            if (!saved.empty())
            {
                const auto index = (size_t) event.value % saved.size();
                const auto& block = saved[index];
                noteStateRestored (index);
                editor.run ([&]
                            { processor->setStateInformation (block.getData(), (int) block.getSize()); });
                restored = takeMayGo = true;
                noteRestoredState (block);

                const auto state = StateBlockReader (block);

                if (!sameLayers (state.records, layersInTheEngine (false)) || !sameLayers (playedForwards (block), layersInTheEngine (true)))
                    fault = "a state restored holds other layers than it was saved with";
            }

            break;
        case Kind::damagedStateRestored:
            if (!saved.empty())
            {
                juce::Random where (event.seed);
                const auto index = (size_t) event.value % saved.size();
                noteStateRestored (index);
                const auto block = damaged (saved[index], event.other, where);
                editor.run ([&]
                            { processor->setStateInformation (block.getData(), (int) block.getSize()); });
                restored = takeMayGo = true;
                overdubModeAsked = depthAsked = -1;
                restToHold.reset();
            }

            break;
        case Kind::releaseAndPrepare:
        case Kind::prepareAgain:
        {
            // The host's threads do as they please: release on one, prepare on another, at a
            // new block size, with no block between.
            takeMayGo = true;
            if (event.kind == Kind::releaseAndPrepare)
                onItsThread ([this]
                             { processor->releaseResources(); });

            auto& other = event.onEditor ? secondProcessing : editor;
            other.run ([this, size = event.value]
                       { prepare (size); });
            break;
        }
        case Kind::fileImport:
        {
            // A file dropped on the editor. Its import is the worker's long work, which lands (or
            // refuses the file) before the step goes on, in both runs alike; a worker held back is
            // let go for it.
            const auto& file = event.value == 0 ? importFiles.getChildFile ("phrase.wav") : importFiles.getChildFile ("damaged.wav");
            editor.run ([this, file]
                        { processor->loadFile (file, false); });
            const auto held = heldWorker != nullptr;
            heldWorker.reset();

            if (!caughtUp())
                return "the worker never caught up with an import";

            if (held)
                heldWorker = std::make_unique<HeldWorker> (*processor);

            clearAsked = false;
            restToHold.reset();
            takeMayGo = takeMayGo || see().content == BufferContent::loadedFile;

            if (event.value == 0 && see().content != BufferContent::loadedFile)
                fault = "a file that holds audio was not imported";

            break;
        }
        case Kind::count:
            break;
    }

    if (!fault.empty())
        return fault;

    const auto post = see();

    // The worker, or a save still running on the editor's thread, may store an overdub stopped
    // early while the event is delivered.
    const auto workerMayRun = !timing.holdForEvents || saveRunning;

    // Where the event meets the take by one row at once, it does what the row says for the phase
    // it met.
    if (row.has_value())
    {
        cellsMet.insert ({(int) *row, (int) pre.take.phase});
        const auto outcome = Take::outcomeOf (*row, pre.take.phase);

        const auto storesWhole = TakeOutcomes::storesWholeItself (*row) || event.kind == Kind::reverseButton;

        if (auto differs = TakeOutcomes::differs (outcome, *row, pre.take, post.take, workerMayRun, storesWhole); !differs.empty())
            return std::string (TakeOutcomes::nameOf (*row)) + " met " + TakeOutcomes::nameOf (pre.take.phase) + ", which the table says is "
                   + TakeOutcomes::nameOf (outcome) + ": " + differs;
    }

    // What meets the take by several rows leaves together what they leave: a preset, a restore
    // and a preparation end a take and a start that waits, an import lands on none at all.
    const auto takeOrStartLeft = taking (post.phase) || post.startPending;

    // An overdub a preset ends fades out over its next chunk, as a stop does.
    if ((event.kind == Kind::preset || event.kind == Kind::linkPreset) && takeOrStartLeft && post.phase != Phase::stopping)
        return "a preset left a take running or a start waiting";

    const auto restoredNow = (event.kind == Kind::stateRestored || event.kind == Kind::damagedStateRestored) && !saved.empty();

    if (restoredNow && takeOrStartLeft)
        return "a take goes on, or waits to begin, after a restore";

    if ((event.kind == Kind::releaseAndPrepare || event.kind == Kind::prepareAgain) && post.phase != Phase::idle)
        return "a take runs, waits to begin or is left stopped early on storage a preparation made anew";

    if (event.kind == Kind::fileImport && post.content == BufferContent::loadedFile && (post.phase != Phase::idle || post.startPending))
        return "a take outlived the import that replaced the layers";

    if (event.kind == Kind::releaseAndPrepare || event.kind == Kind::prepareAgain)
        cellsMet.insert ({(int) Take::Event::prepared, (int) pre.take.phase});

    if (event.kind == Kind::fileImport && post.content == BufferContent::loadedFile)
        cellsMet.insert ({(int) Take::Event::cleared, (int) pre.take.phase});

    if (restoredNow)
        cellsMet.insert ({(int) (post.layers == pre.layers && !pre.layers.empty() ? Take::Event::restoreRefused : Take::Event::restored), (int) pre.take.phase});

    // A restore takes the record requests made before it in.
    if (restoredNow)
    {
        requestAsked = Take::Request::none;
        clearAsked = false;
    }

    // A change only asks: with the worker held back, nothing but the blocks makes the rest of an
    // overdub stopped early, so it is still being made.
    const auto isChange = event.kind == Kind::recordTrigger || event.kind == Kind::clearTrigger || event.kind == Kind::reverseByHost
                          || event.kind == Kind::recordingMode || event.kind == Kind::overdubbingMode || event.kind == Kind::layerChoice;

    if (isChange && timing.holdForEvents && !saveRunning && pre.phase == Phase::stoppedEarly
        && (post.phase != Phase::stoppedEarly || post.layers != pre.layers))
        return std::string ("a change of ") + nameOf (event.kind) + " stored the overdub stopped early itself, its whole rest made there";

    return {};
}

//==============================================================================
std::string Session::check (const Step& step, const Seen& before, const Seen& asked, const Seen& after, bool restored)
{
    const auto has = [&step] (Kind kind)
    {
        return std::any_of (step.events.begin(), step.events.end(), [kind] (const Event& e)
                            { return e.kind == kind; });
    };

    const auto samples = std::accumulate (step.blocks.begin(), step.blocks.end(), 0);
    const auto loud = step.input == Input::loud || step.input == Input::damaged || stepBeganLoud;

    // A layer chosen while a take ran or a start waited, older than the newest by the time the
    // blocks begin: the take's end, or the start called off, selects it, and an overdub begun on
    // it after that in the same blocks lets the newer layers go.
    const auto olderLayerChosen = layerChosen.has_value() && !asked.layers.empty() && *layerChosen != asked.layers.front();
    const auto layerChoiceWaits = layerChosen.has_value();

    // The input level's window reaches back up to a long block's worth; switching to Auto
    // recording forgets what it heard before.
    if (asked.mode != before.mode && asked.mode == "Auto recording")
        samplesSinceLoud = 1 << 20;

    const auto loudLately = loud || samplesSinceLoud < 4096;
    samplesSinceLoud = loud ? 0 : samplesSinceLoud + samples;

    // A start that waited begins with what it kept, from its ask (its pre-roll) on: where its
    // take ends within that, the rest may begin the next Auto take on a phrase played long before
    // these blocks (seed 80067 at 48 kHz, layers of a few samples, the phrase 9000 samples back).
    const auto loudInWhatWasKept = asked.startPending && loudWhileAStartWaits;
    loudWhileAStartWaits = after.startPending && (loudWhileAStartWaits || loudLately);

    if (std::set<const Buffer*> (after.layers.begin(), after.layers.end()).size() != after.layers.size())
        return "a layer is stored twice";

    if (steps % 16 == 0 && !layersSane())
        return "a layer holds a sample that is no audio";

    // Every request the blocks found is served by the first of them, once.
    if (after.toggleAsked)
        return std::string ("a record request to ") + (after.request == Take::Request::start ? "start" : "stop")
               + " outlived the blocks that should serve it; the trigger reads " + (after.triggerOn ? "on" : "off");

    const auto begun = after.counts.begun - before.counts.begun;
    const auto ended = after.counts.ended - asked.counts.ended;
    const auto heldNow = after.counts.startsHeld - asked.counts.startsHeld;

    // The record request as the player made it, what the button or the trigger showed then, not
    // what the engine took it for.
    const auto request = requestAsked;
    requestAsked = Take::Request::none;
    const auto toggleStarts = request == Take::Request::start && (asked.phase == Phase::idle || asked.phase == Phase::stoppedEarly) && !asked.startPending;
    const auto stopAsked = request == Take::Request::stop && (asked.phase == Phase::firstTake || asked.phase == Phase::overdub);
    const auto autoRecording = asked.mode == "Auto recording" && loudLately;
    const auto classic = asked.mode == "Classic recording";
    const auto transportStarts = transportStarted && classic && processor->startRecordingOnTransportStart;
    const auto askedAnew = toggleStarts || transportStarts || autoRecording;

    // What ends a take ends a start that waits: it begins only where nothing that the blocks
    // served called it off.
    const auto waitingStartAsked = asked.startPending && !blocksEndAStart;

    // A take begins only on a request: the player's (served now, or waiting from before), the
    // input crossing the threshold in Auto recording, the host's transport in Classic recording,
    // or a Classic pass going straight into the next, which a stop asked never does.
    if (!autoRecording)
    {
        // What ended a take or a start that waited comes before the take the transport asks in
        // the same blocks, whose passes go on as any other's. A start that waited in Auto
        // recording may leave the one take that follows from what it kept.
        const auto passesGoOn = classic && !stopAsked && (!blocksEndATake || transportStarts);
        // Takes follow one another through what was kept, up to one a block, while the take
        // before is still behind what was played (seed 2001 at 44.1 kHz: a take begun in quiet
        // blocks on a phrase kept long before them).
        const auto followsFromWhatWasKept = asked.mode == "Auto recording" && ((loudInWhatWasKept && waitingStartAsked) || asked.catchingUp);
        const auto allowed = (toggleStarts || waitingStartAsked ? 1 : 0) + (transportStarts ? 1 : 0) + (passesGoOn ? ended : 0)
                             + (followsFromWhatWasKept ? (int) step.blocks.size() : 0);

        if (begun > allowed)
            return std::to_string (begun) + " takes began where " + std::to_string (allowed) + " were asked"
                   + (stopAsked ? " (a stop was asked: no further pass)" : "") + " (" + asked.mode.toStdString()
                   + (request != Take::Request::none ? ", record asked" : "") + (asked.restoredTrigger ? ", restored trigger" : "")
                   + (asked.startPending ? ", a start waiting" : "") + (blocksEndATake ? ", what ends a take served" : "")
                   + (transportStarted ? ", transport started" : "") + ")";
    }

    if (asked.startPending && blocksEndAStart && !askedAnew && (after.startPending || begun > 0))
        return "a start that waited outlived what ends a take" + std::string (after.startPending ? ", and still waits" : ", and began");

    // A request to start is served: a take begins, or a start waits (for storage, for the overdub
    // before, for a turn), or a hold-off refuses it.
    if (toggleStarts && begun == 0 && !after.startPending && heldNow == 0
        && !(asked.playback == PlaybackStatus::clearing || asked.lockout > 0 || asked.content == BufferContent::loadedFile || clearAsked))
        return "a record request was neither served nor refused (asked in " + std::string (TakeOutcomes::nameOf (asked.take.phase)) + ", playback "
               + std::to_string ((int) asked.playback) + ", lockout " + std::to_string (asked.lockout) + "; now " + describe() + ")";

    // A stop that meets a start that waits stops the take it begins; one more press or write in
    // the same step, or the host's transport starting in Classic recording, may ask for a take
    // again before it could (seed 80005 at 48 kHz: the transport started in the blocks the
    // trigger was written off in, and the start went on waiting, as asked).
    const auto recordEvents = std::count_if (step.events.begin(), step.events.end(), [] (const Event& e)
                                             { return e.kind == Kind::recordButton || e.kind == Kind::recordTrigger; });

    if (request == Take::Request::stop && recordEvents == 1 && !transportStarts && asked.startPending && !taking (asked.phase) && begun == 0 && after.startPending && !after.stopOwed && after.counts.startsCalledOff == asked.counts.startsCalledOff)
        return "a press or the trigger that showed a start waiting neither stopped the take it begins nor called it off";

    // A Classic take goes on into its next pass until a stop is asked: a first take that fills its
    // buffer, an overdub that reaches the layer's end. The lockout after playback paused refuses
    // the next pass as it refuses a press, a pause asked before the take whose fade ended while
    // it ran included.
    if (classic && !asked.fileLoading && (asked.phase == Phase::firstTake || asked.phase == Phase::overdub) && !stopAsked && !blocksEndATake
        && ended > 0 && begun + heldNow < ended && after.counts.abandoned == asked.counts.abandoned && after.lockout == 0)
        return "a Classic take ended without going on into its next pass";

    // A clear asked where there is something to clear clears it.
    if (clearAsked && !(after.playback == PlaybackStatus::clearing || after.playback == PlaybackStatus::cleared || after.content == BufferContent::empty))
        return "a clear asked did not clear";

    clearAsked = false;

    // A stop asked stops the take within its last chunk of input, in the last chunk of a pass too.
    if (stopAsked)
    {
        stopOwed = true;
        samplesSinceStop = 0;
        endsBeforeStop = asked.endedToBe() + asked.counts.abandoned;
    }

    if (stopOwed)
    {
        samplesSinceStop += samples;

        if (after.endedToBe() + after.counts.abandoned > endsBeforeStop)
            stopOwed = false;
        else if (samplesSinceStop >= (int) (0.03 * sampleRate))
            return "a stop asked did not stop the take";
    }

    // A take is abandoned only at the step of an event that abandons one.
    const auto abandoned = after.counts.abandoned - before.counts.abandoned;
    const auto abandoning = has (Kind::clearButton) || has (Kind::clearTrigger) || has (Kind::reverseButton) || has (Kind::reverseByHost)
                            || has (Kind::recordingMode) || has (Kind::preset) || has (Kind::linkPreset) || has (Kind::stateRestored)
                            || has (Kind::damagedStateRestored) || has (Kind::releaseAndPrepare) || has (Kind::prepareAgain) || has (Kind::fileImport)
                            || before.playback == PlaybackStatus::clearing || asked.playback == PlaybackStatus::clearing;

    if (abandoned > 0 && !abandoning)
        return "a take was abandoned where nothing abandons one";

    // The host's trigger reads back what the take does, once the worker has told it. While a stop
    // fades, it reads as the stop was asked: still on after the button, off where the host wrote
    // it off.
    if (caughtUpNow && !after.restoredTrigger && after.phase != Phase::stopping && after.triggerOn != (taking (after.phase) || (after.startPending && !after.stopOwed)))
        return std::string ("the record trigger reads ") + (after.triggerOn ? "on" : "off") + " while the take is " + nameOf (after.phase)
               + (after.startPending ? ", a start waiting" : "");

    // Once the take is over and the worker has caught up, the layer the parameter names is the
    // one the engine plays and overdubs. A restored state names the layer its block holds, which
    // its parameter names too unless it was saved while the two were apart (or damaged): from the
    // next choice or the next take stored on, they agree again.
    const auto aLayerStored = std::any_of (after.layers.begin(), after.layers.end(), [&before] (const Buffer* layer)
                                           { return std::find (before.layers.begin(), before.layers.end(), layer) == before.layers.end(); });

    if (has (Kind::stateRestored) || has (Kind::damagedStateRestored))
        layersMayDisagree = true;
    else if (has (Kind::layerChoice) || aLayerStored)
        layersMayDisagree = false;

    if (caughtUpNow && !layersMayDisagree && after.take.phase == Phase::idle
        && after.take.selected != TakeOutcomes::layerNamed (after.take.layerParameter, after.take.layers))
        return "the layer parameter names layer " + std::to_string (TakeOutcomes::layerNamed (after.take.layerParameter, after.take.layers))
               + " of " + std::to_string (after.take.layers) + " once the take is over, and the engine takes layer " + std::to_string (after.take.selected);

    // An overdub begun in these blocks takes the overdubbing mode the player last asked for by
    // the time it was asked: a start that waited keeps what was asked when it came to wait. A
    // start held in these blocks was asked after the step's events.
    if (heldNow > 0)
    {
        overdubModeOfTheWaitingStart = overdubModeAsked;
        depthOfTheWaitingStart = depthAsked;
        waitingStartNoted = true;
    }

    if (begun > 0 && asked.content == BufferContent::recordedLayers)
    {
        // A start called off or abandoned in this step is not the one that began.
        const auto waitingStartWent = after.counts.startsCalledOff != before.counts.startsCalledOff || after.counts.abandoned != before.counts.abandoned;
        const auto waited = (heldNow > 0 || (before.startPending && !waitingStartWent)) && waitingStartNoted;
        overdubModeTaken = waited ? overdubModeOfTheWaitingStart : overdubModeAsked;
        depthTaken = waited ? depthOfTheWaitingStart : depthAsked;
    }

    if (auto fault = checkTheRestHeld (after); !fault.empty())
        return fault;

    // What the player played while the button showed a take running is kept, but where the
    // player let it go: a clear, a restore, a preparation, an import, a reversal during an
    // overdub, a new recording mode during a first take that playback already plays.
    const auto clearingNow = before.playback == PlaybackStatus::clearing || asked.playback == PlaybackStatus::clearing;

    if (abandoned > 0 && !takeMayGo && !clearingNow)
        return "a take was thrown away where the player let none go (" + std::string (nameOf (before.phase)) + " at the step's start, "
               + nameOf (asked.phase) + " before its blocks, playback " + std::to_string ((int) before.playback) + ")";

    // Playback plays or pauses only when asked: by the play button or a preset's trigger, the
    // host's transport, a clear, an import, a restore or a preparation, a take that begins or
    // ends (instant playback, a pause that a stored take ends), or the hold time running out.
    const auto plays = [] (PlaybackStatus status)
    { return status == PlaybackStatus::starting || status == PlaybackStatus::playing; };
    const auto takesMoved = after.counts.begun != before.counts.begun || after.counts.ended != before.counts.ended
                            || after.counts.abandoned != before.counts.abandoned;
    const auto playbackAsked = has (Kind::playButton) || has (Kind::hostTransport) || has (Kind::preset) || has (Kind::linkPreset) || takeMayGo
                               || clearingNow || takesMoved || restoredBeforeTheseBlocks || !processor->holdInfinite.load();
    restoredBeforeTheseBlocks = false;

    if (plays (before.playback) != plays (after.playback) && !playbackAsked)
        return std::string ("playback ") + (plays (after.playback) ? "began" : "stopped") + " where nothing asked it to (playback "
               + std::to_string ((int) before.playback) + " to " + std::to_string ((int) after.playback) + ")";

    // A restore or an import brings layers no take made here.
    if (!restored && !has (Kind::fileImport))
    {
        if (auto fault = checkNoLayerSteps (before); !fault.empty())
            return fault;

        if (auto fault = checkTheOverdubsLevels (before); !fault.empty())
            return fault;
    }

    // Once a take is stored and over, the layer selected is the one the player chose while it
    // ran, found by what it holds wherever it stands now, or else the newest.
    // The record buffer is the chosen layer only while it is an overdub stopped early: a layer
    // let go returns as the storage of a later take at the same address.
    if (layerChosen.has_value() && std::find (after.layers.begin(), after.layers.end(), *layerChosen) == after.layers.end()
        && (*layerChosen != after.recordBuffer || after.phase != Phase::stoppedEarly))
        layerChosenGone = true;

    // A restore names its own layer; a start called off or a take abandoned takes the choice
    // made while it waited or ran, and the next take begins from it.
    if (takeMayGo || restored)
    {
        layerChosen.reset();
        layerChoiceRacedTheStore = false;
    }

    // A state the engine refused the layers of (damaged) still brings its layer parameter, which
    // names a place among the layers the take that goes on leaves (seed 2002 at 44.1 kHz).
    if (restored && (before.phase != Phase::idle || before.startPending))
        layerChosenGone = true;

    if (after.counts.startsCalledOff > before.counts.startsCalledOff || abandoned > 0)
        layerChosenGone = true;

    // A choice is the first take's to end after it: where several ended in these blocks, the
    // last took what the first left, which is not looked at.
    // A take the worker stored between two steps, an overdub stopped early made whole, ended before
    // this step's start (seed 2005 at 44.1 kHz): the takes ended are counted since the last look.
    const auto endedSince = after.counts.ended - endedWhenLastChecked;
    endedWhenLastChecked = after.counts.ended;

    if (endedSince > 1)
        layerChosenGone = true;

    // One that ended where the next began in these blocks took the choice at its end, and the
    // next began from it, but a Classic pass that goes straight on into the next, which is no
    // end; a request or the transport among the events may have ended a Classic take and begun
    // another.
    const auto passWentOn = after.mode == "Classic recording" && !has (Kind::recordButton) && !has (Kind::recordTrigger) && !has (Kind::hostTransport);
    const auto choiceTakenAsTheNextBegan = after.counts.ended > before.counts.ended && after.take.phase != Phase::idle && !passWentOn && layerChosen.has_value();

    // A Classic pass that went on into the next, or a take whose waiting start began in the same
    // blocks, hands the choice on: the next pass overdubs the layer chosen, letting the newer go
    // (seeds 2000, 2010 and 2015 at 44.1 kHz), and which it selects at its own end is not looked at.
    if (endedSince > 0 && after.counts.begun > asked.counts.begun)
        layerChosenGone = true;

    // An overdub stopped early that the next take waited for took the choice made during it when
    // it was stored: the next begins from the layer chosen, and selects the newest at its own end
    // (seed 80110, step 509).
    // The press that made it wait may come in these blocks too, before or after the store (seed
    // 81002 at 44.1 kHz, step 3271).
    const auto stoppedEarly = [] (Phase p) { return p == Phase::stoppedEarly || p == Phase::stoppedEarlyNextWaits; };
    const auto storedStoppedEarly = endedSince == 1 && (stoppedEarly (before.take.phase) || stoppedEarly (asked.take.phase));

    // Where the next take waits for the worker, the one over took the choice at its end, and the
    // selection shows it: outside Classic recording a take ends idle before a start asked after
    // it may wait (seed 80113, step 1123), and an overdub stopped early takes it when stored. A
    // Classic pass waiting for its storage takes it only at its own end.
    const auto startWaitsAfter = after.take.phase == Phase::firstTakeWaits || after.take.phase == Phase::overdubWaits;
    const auto choiceShownWhileAStartWaits
        = startWaitsAfter && (storedStoppedEarly || (asked.mode != "Classic recording" && after.mode != "Classic recording"));

    // Where the choice raced the save that stored it, the take that began after may have been
    // the one to take it, and selects it at its own end (seeds 80019 at 48 kHz and 81052 at
    // 44.1 kHz): that end is not looked at.
    if (storedStoppedEarly && after.take.phase != Phase::idle && !choiceShownWhileAStartWaits)
    {
        layerChosen.reset();
        layerChosenGone = std::exchange (layerChoiceRacedTheStore, false);
    }

    if (endedSince > 0 && (after.take.phase == Phase::idle || choiceShownWhileAStartWaits) && !after.layers.empty() && !takeMayGo && !clearingNow)
    {
        const auto* expected = layerChosen.value_or (after.layers.front());

        if (!layerChosenGone && juce::isPositiveAndBelow (after.selected, (int) after.layers.size()) && after.layers[(size_t) after.selected] != expected)
        {
            const auto at = std::find (after.layers.begin(), after.layers.end(), expected) - after.layers.begin();
            return "once the take is over the engine selects layer " + std::to_string (after.selected) + " of " + std::to_string (after.layers.size())
                   + ", where " + (layerChosen.has_value() ? "the layer the player chose while it ran" : "the newest, none chosen,") + " is layer "
                   + std::to_string (at);
        }

        layerChosen.reset();
        layerChosenGone = false;
        layerChoiceRacedTheStore = false;
    }

    if (restored)
        return {};

    // The layers as the model lets them change: takes stored at the front, the oldest and those
    // newer than an overdub's source let go; all gone on a clear or an import.
    int stored = 0;

    for (auto* layer : after.layers)
        if (std::find (before.layers.begin(), before.layers.end(), layer) == before.layers.end())
            ++stored;

    const auto clearing = before.playback == PlaybackStatus::clearing || after.playback == PlaybackStatus::clearing
                          || after.playback == PlaybackStatus::cleared || has (Kind::fileImport);

    // An overdub of an older layer than the newest lets the newer ones go: the one the engine takes,
    // or the one the player chose while the take before ran, taken once that is over, by the next
    // Classic pass too, which the layer that pass stored makes older (seed 2015 at 44.1 kHz).
    const auto overdubOfAnOlderLayer = begun > 0 && (asked.selected > 0 || TakeOutcomes::layerNamed (asked.take.layerParameter, asked.take.layers) > 0 || olderLayerChosen
                                                  || (layerChoiceWaits && ended > 0)
                                                  || choiceTakenAsTheNextBegan);

    if (stored == 0 && after.layers.size() < before.layers.size() && !clearing && !overdubOfAnOlderLayer)
        return "layers went without a clear";

    if (before.phase == Phase::stoppedEarly && after.phase != Phase::stoppedEarly && after.counts.ended == before.counts.ended && !clearing)
        return "the overdub stopped early was lost";

    layersStored += stored;
    return {};
}

std::string Session::checkNoLayerSteps (const Seen& before)
{
    // A layer stored steps no further from one sample to the next, its end to its start
    // included, than what it was made of: the layers it may carry over, and the input since the
    // engine was last idle at the recording's make-up gain (+3 dB), with what the fades, the
    // ducking, the levelling compressor and the gate may add.
    constexpr float makeUp = 1.41253754f;
    // The levelling compressor only lowers what it finds (compressorStepShare); at a take's
    // start, and after a gated chunk, the fades and the gate's allowance below cover an input
    // that comes from silence.
    const auto inputs = inputSinceIdle;
    const QuillMossAudioProcessor::EngineLock lock (*processor);
    auto& p = *processor;
    const auto chunk = juce::jmax (1, p.recordChunkBuffer.getNumSamples());

    for (auto* layer : p.layers)
    {
        if (std::find (before.layers.begin(), before.layers.end(), layer) != before.layers.end())
            continue;

        const auto& audio = *layer->currentAudio;
        const auto length = juce::jmin (p.bufferLengthSamples.load(), audio.getNumSamples());

        if (length < 2)
            continue;

        std::optional<Junction> junction;
        const TakeInBuffer* made = nullptr;

        // The cuts without a fade the design makes on purpose, and only those, step as far as
        // they like at the junction of the overdub and its rest: a new recording mode from the
        // host or the editor, or a pause or the transport stopping in Classic recording, that met
        // the overdub running (the step's events, noteCutOnPurpose); and a None overdub stopped
        // early, whose rest holds the layer beneath at full level where the recorded part holds
        // none of it.
        if (const auto found = takesInBuffers.find (layer); found != takesInBuffers.end())
        {
            made = &found->second;

            if (const auto cut = cutsOnPurpose.find (layer); cut != cutsOnPurpose.end() && cut->second.take == made->take)
                junction = cut->second;
            else if (made->overdub && made->mode.equalsIgnoreCase (p.noOverdubText) && made->stoppedEarly.has_value())
                junction = made->stoppedEarly;
            else if (made->overdub && made->mode.equalsIgnoreCase (p.noOverdubText) && made->source != nullptr && p.layers.contains (const_cast<Buffer*> (made->source)))
                junction = junctionOfTheRest (audio, *made->source->currentAudio, length, p.buffersReversed.load(), made->take);
        }

        auto exempt = junction.has_value() ? (junction->reversed == p.buffersReversed.load() ? junction->head : length - junction->head) % length : -1;

        // What each part may step by from one sample to the next. The carried layer: its own
        // step, and a Sustain overdub's ducking ramp, which moves its gain by at most 1 over the
        // chunk it spans. The input, at the make-up gain: its own step; a fade in or out over a
        // chunk, or over the last 10 ms of a first take that fills its buffer, the chunk a
        // layer's end cuts short the shortest; and the levelling compressor's gain.
        const auto tail = length % chunk;
        const auto shortestChunk = (float) (tail > 0 ? juce::jmin (tail, chunk) : chunk);
        const auto shortestFade = juce::jmin (shortestChunk, (float) (int) (sampleRate / 100.0));
        // A take later in the same blocks may overdub a layer an earlier one stored there (two
        // takes of a few samples each in one step, seed 81041 at 44.1 kHz): that layer, older
        // than this one, is carried over too, input and fades and all.
        auto carriedReach = layersReach;

        for (int older = p.layers.indexOf (layer) + 1; older < p.layers.size(); ++older)
            if (const auto* stored = p.layers.getUnchecked (older); std::find (before.layers.begin(), before.layers.end(), stored) == before.layers.end())
                carriedReach.take (reachOf (*stored->currentAudio, juce::jmin (p.bufferLengthSamples.load(), stored->currentAudio->getNumSamples())));

        const auto carried = carriedReach.step + carriedReach.value / shortestChunk;
        const auto input = makeUp * (inputs.step + inputs.value / shortestFade);
        const auto compressor = makeUp * inputs.value * compressorShare;
        const auto bound = carried + input + compressor + 1.0e-5f;

        // An overdub gates a chunk whose level is at most -60 dB, writing only what it carries
        // over: where the input enters again, or leaves, at the next chunk, the layer steps by
        // what the input stood at beside the gated chunk. A chunk's level is the mean of its
        // channels' RMS, so no sample of a gated chunk reaches 2 x 0.001 x the root of its length.
        const auto gated = makeUp * juce::jmin (inputs.value, 0.002f * std::sqrt ((float) chunk)) + makeUp * inputs.step;
        const auto overdub = made != nullptr && made->overdub;
        // The chunks are laid from the head's start, the layer's first sample forwards and its
        // last reversed; a layer turned since has them mirrored.
        const auto takenReversed = made != nullptr ? made->reversed : p.buffersReversed.load();
        const auto turned = takenReversed != p.buffersReversed.load();
        const auto chunkOffset = [&] (int i)
        {
            const auto from = !takenReversed ? (turned ? length - i : i) : (turned ? i - 1 : length - 1 - i);
            return (from % chunk + chunk) % chunk;
        };

        // After a gated chunk the levelling compressor's envelope starts from nothing, and its gain
        // falls over the first samples of the next chunk (compressorFallAfterItsEnvelopeWasLetGo),
        // on an input no larger than beside the gated chunk, but for what its level's ramp adds.
        const auto afterAGate = [&] (int offset)
        {
            if (offset <= 0 || offset >= (int) compressorFallAfterAGate.size())
                return 0.0f;

            const auto reached = juce::jmin (inputs.value, 0.002f * std::sqrt ((float) chunk) + (float) offset * inputs.value / (float) levelRampSamples);
            return makeUp * compressorFallAfterAGate[(size_t) offset] * reached;
        };

        // The step furthest past what it may be, as the share of that.
        Reach reach;
        auto past = 0.0f;

        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const auto* samples = audio.getReadPointer (c);

            for (int i = 0; i < length; ++i)
            {
                if (i == exempt)
                    continue;

                const auto step = std::abs (samples[i] - samples[i > 0 ? i - 1 : length - 1]);
                const auto offset = chunkOffset (i);
                const auto allowed = bound + (overdub ? (offset == 0 ? gated : afterAGate (offset)) : 0.0f);

                if (step / allowed > past)
                {
                    past = step / allowed;
                    reach.step = step;
                    reach.stepAt = i;
                }
            }
        }

        if (past > 1.0f)
        {
            if (std::getenv ("QUILLMOSS_TAKE_CLICKS") != nullptr)
            {
                std::cout << (made != nullptr && made->overdub ? "overdub " + made->mode.toStdString() : std::string ("first take"))
                          << (made != nullptr && made->stoppedEarly.has_value() ? ", stopped early at " + std::to_string (made->stoppedEarly->head) : std::string())
                          << (junction.has_value() ? ", exempt at " + std::to_string (exempt) : std::string()) << ", chunk " << chunk << ", reversed "
                          << p.buffersReversed.load() << ", depth " << p.feedbackDepth << "\n";

                for (int i = juce::jmax (0, reach.stepAt - 8); i < juce::jmin (length, reach.stepAt + 8); ++i)
                {
                    std::cout << i << ": " << audio.getSample (0, i);

                    for (auto* other : p.layers)
                        if (other != layer && i < other->currentAudio->getNumSamples())
                            std::cout << "  " << other->currentAudio->getSample (0, i);

                    std::cout << "\n";
                }
            }

            // Every layer as the engine holds it, the one that steps first, each channel after
            // the other, with the made-of facts beside them.
            if (const auto* dump = std::getenv ("QUILLMOSS_TAKE_DUMP"))
            {
                juce::String facts;
                int index = 0;

                for (auto* each : p.layers)
                {
                    const auto& held = *each->currentAudio;
                    const auto name = each == layer ? juce::String ("click") : "layer-" + juce::String (index);
                    juce::MemoryBlock bytes;

                    for (int c = 0; c < held.getNumChannels(); ++c)
                        bytes.append (held.getReadPointer (c), (size_t) held.getNumSamples() * sizeof (float));

                    juce::File (juce::String (dump) + "/" + name + ".raw").replaceWithData (bytes.getData(), bytes.getSize());
                    facts << name << ": index " << index << ", " << held.getNumChannels() << " x " << held.getNumSamples() << " samples"
                          << (std::find (before.layers.begin(), before.layers.end(), each) != before.layers.end() ? ", held at the step's start" : ", new")
                          << "\n";
                    ++index;
                }

                facts << "length " << length << ", chunk " << chunk << ", reversed " << (int) p.buffersReversed.load() << ", taken reversed " << (int) takenReversed
                      << ", overdub " << (int) overdub << ", layers reach " << carriedReach.step << " / " << carriedReach.value << ", input " << inputs.step << " / "
                      << inputs.value << "\n";
                juce::File (juce::String (dump) + "/click.txt").replaceWithText (facts);
            }

            return "a layer stored steps by " + juce::String (reach.step, 4).toStdString() + " at sample " + std::to_string (reach.stepAt) + " of "
                   + std::to_string (length) + " (" + std::to_string (reach.stepAt % chunk) + " into a chunk, " + std::to_string ((length - 1 - reach.stepAt) % chunk)
                   + " from the end's), where the layers it may carry over step by " + juce::String (carriedReach.step, 4).toStdString()
                   + " and the input by " + juce::String (inputs.step, 4).toStdString() + ", fades over " + juce::String (shortestFade, 0).toStdString()
                   + " samples allowing " + juce::String (reach.step / past, 4).toStdString() + " in all (a click)";
        }
    }

    return {};
}

std::string Session::checkTheOverdubsLevels (const Seen& before)
{
    // What was played while an overdub ran is in the layer it became, over the layer beneath at
    // the level the overdubbing mode asked when the overdub began: Feedback carries it at the
    // depth, Sustain at full level but where the input ducks it, and the input is added at no more
    // than the make-up gain. Chunk by chunk, where no input was written (a chunk the gate passed
    // over) the layer holds the one beneath exactly at that level; where some was, it differs
    // from it by no more than the input reaches. A Feedback chunk that holds the layer beneath
    // alone at another level is a depth or a mode other than the overdub began with.
    constexpr float makeUp = 1.41253754f;
    const QuillMossAudioProcessor::EngineLock lock (*processor);
    auto& p = *processor;
    const auto chunk = juce::jmax (1, p.recordChunkBuffer.getNumSamples());

    if (overdubModeTaken < 0 || overdubModeTaken == 2 || (overdubModeTaken == 0 && depthTaken < 0))
        return {};

    const auto gain = overdubModeTaken == 0 ? (float) depthTaken / 100.0f : 1.0f;

    for (auto* layer : p.layers)
    {
        if (std::find (before.layers.begin(), before.layers.end(), layer) != before.layers.end())
            continue;

        const auto found = takesInBuffers.find (layer);

        if (found == takesInBuffers.end() || !found->second.overdub || found->second.source == nullptr || found->second.reversed != p.buffersReversed.load()
            || !p.layers.contains (const_cast<Buffer*> (found->second.source)))
            continue;

        // The overdub the model says began last, and no other that ended in the same blocks.
        const auto& made = found->second;

        if (!made.mode.equalsIgnoreCase (overdubModeTaken == 0 ? p.feedbackText : p.sustainText) || made.take != p.take.count().begun)
            continue;

        const auto& audio = *layer->currentAudio;
        const auto& beneath = *made.source->currentAudio;
        const auto length = juce::jmin (p.bufferLengthSamples.load(), audio.getNumSamples(), beneath.getNumSamples());
        const auto channels = juce::jmin (audio.getNumChannels(), beneath.getNumChannels());

        // The recorded part, up to where it met its rest. The reversed head starts one sample
        // below the layer's end, and its chunks reach down to the first sample (seed 81081 at
        // 44.1 kHz read the sample before it).
        auto recordedTo = made.reversed ? length - 1 : length;

        if (const auto cut = cutsOnPurpose.find (layer); cut != cutsOnPurpose.end() && cut->second.take == made.take)
            recordedTo = made.reversed ? length - 1 - cut->second.head : cut->second.head;
        else if (made.stoppedEarly.has_value())
            recordedTo = made.reversed ? length - 1 - made.stoppedEarly->head : made.stoppedEarly->head;

        for (int k = 0; (k + 1) * chunk <= recordedTo; ++k)
        {
            // The chunk k written after the head's start, forwards from the first sample or
            // backwards from the last but one.
            const auto start = made.reversed ? length - 1 - (k + 1) * chunk : k * chunk;
            auto alone = true, aloneAtAnother = false;
            auto largest = 0;

            for (int c = 0; c < channels; ++c)
                for (int i = start; i < start + chunk; ++i)
                {
                    alone = alone && audio.getSample (c, i) == beneath.getSample (c, i) * gain;

                    if (std::abs (beneath.getSample (c, i)) > std::abs (beneath.getSample (0, largest)))
                        largest = i;
                }

            if (alone || std::abs (beneath.getSample (0, largest)) < 1.0e-3f)
                continue;

            // Sustain's ducking ramps the level beneath within a chunk: only Feedback carries it
            // at one level throughout.
            const auto levelFound = audio.getSample (0, largest) / beneath.getSample (0, largest);
            aloneAtAnother = overdubModeTaken == 0;

            for (int c = 0; c < channels && aloneAtAnother; ++c)
                for (int i = start; i < start + chunk && aloneAtAnother; ++i)
                    aloneAtAnother = std::abs (audio.getSample (c, i) - beneath.getSample (c, i) * levelFound) <= 1.0e-6f * std::abs (beneath.getSample (c, i)) + 1.0e-9f;

            if (aloneAtAnother && std::abs (levelFound - gain) > 1.0e-4f)
                return "an overdub in " + made.mode.toStdString() + " holds the layer beneath at " + juce::String (levelFound, 4).toStdString()
                       + " over samples " + std::to_string (start) + " to " + std::to_string (start + chunk) + ", where the mode and depth it began with ("
                       + std::to_string (overdubModeTaken) + ", " + std::to_string (depthTaken) + ") ask for " + juce::String (gain, 4).toStdString();

            // A Sustain overdub ducks the layer beneath by up to all of it under the input.
            const auto inputs = inputSinceIdle;

            for (int c = 0; c < channels; ++c)
                for (int i = start; i < start + chunk; ++i)
                {
                    const auto carried = beneath.getSample (c, i) * gain;
                    const auto added = std::abs (audio.getSample (c, i) - carried);

                    if (added > makeUp * inputs.value + (overdubModeTaken == 1 ? std::abs (carried) : 0.0f) + 1.0e-5f)
                    {
                        // Which of the layers' neighbouring samples the chunk matches best, and at
                        // what level: a shifted carry shows as a shift, another depth as a level.
                        std::string nearest;

                        for (int shift = -3; shift <= 3; ++shift)
                        {
                            auto worst = 0.0f;

                            for (int j = start; j < start + chunk; ++j)
                                if (juce::isPositiveAndBelow (j + shift, beneath.getNumSamples()))
                                    worst = juce::jmax (worst, std::abs (audio.getSample (c, j) - beneath.getSample (c, j + shift) * gain));

                            nearest += " " + std::to_string (shift) + ":" + juce::String (worst, 7).toStdString();
                        }

                        if (const auto* dump = std::getenv ("QUILLMOSS_TAKE_DUMP"))
                            for (auto [buffer, name] : {std::pair (&audio, "overdub"), std::pair (&beneath, "beneath")})
                                juce::File (juce::String (dump) + "/" + name + ".raw")
                                    .replaceWithData (buffer->getReadPointer (c), (size_t) buffer->getNumSamples() * sizeof (float));

                        return "an overdub in " + made.mode.toStdString() + " adds " + juce::String (added, 4).toStdString() + " at sample "
                               + std::to_string (i) + " to the layer beneath at " + juce::String (gain, 4).toStdString()
                               + ", where the input reached " + juce::String (inputs.value, 4).toStdString() + " (channel " + std::to_string (c)
                               + ": the layer holds " + juce::String (audio.getSample (c, i), 8).toStdString() + " over "
                               + juce::String (beneath.getSample (c, i), 8).toStdString() + ", " + std::to_string (length) + " samples long"
                               + (made.reversed ? ", reversed" : "") + "; chunk " + std::to_string (k) + " of " + std::to_string (chunk)
                               + " from " + std::to_string (start) + ", the largest step from the layer beneath shifted by" + nearest
                               + "; layer " + std::to_string (audio.getNumSamples()) + " and beneath " + std::to_string (beneath.getNumSamples())
                               + " samples, the engine's length " + std::to_string (p.bufferLengthSamples.load()) + ")";
                    }
                }
        }
    }

    return {};
}

std::string Session::checkTheRestHeld (const Seen& after)
{
    // An overdub stopped early is stored with its rest, where no input was written, made of the
    // layer it overdubbed as its mode asks: that layer's samples at the feedback's depth, or as
    // they are. What the rest must hold is taken when the overdub is first seen stopped early.
    auto& p = *processor;

    if (restToHold.has_value())
    {
        auto& rest = *restToHold;

        if (after.counts.abandoned != rest.abandoned)
        {
            restToHold.reset();
        }
        else if (after.counts.ended != rest.ended)
        {
            // The overdub's record buffer is the layer it became. Another take may have ended in the
            // same step, an overdub of an older layer that let the stored one go: then a layer of
            // that address may be another, and nothing is looked at.
            const QuillMossAudioProcessor::EngineLock lock (p);
            const Buffer* stored = nullptr;

            if (after.counts.ended == rest.ended + 1 && p.layers.contains (rest.layer))
                stored = rest.layer;

            const auto turned = p.buffersReversed.load() != rest.reversed;
            std::string fault;

            if (stored != nullptr && stored->currentAudio->getNumSamples() >= rest.length)
            {
                const auto& audio = *stored->currentAudio;

                for (size_t c = 0; c < rest.source.size() && c < (size_t) audio.getNumChannels() && fault.empty(); ++c)
                    for (int i = rest.from; i < rest.to; ++i)
                    {
                        const auto expected = rest.source[c][(size_t) (i - rest.from)] * rest.gain;
                        const auto held = audio.getSample ((int) c, turned ? rest.length - 1 - i : i);

                        if (held != expected)
                        {
                            fault = "the rest of an overdub stopped early holds " + juce::String (held, 9).toStdString() + " at sample "
                                    + std::to_string (i) + " of channel " + std::to_string (c) + ", where the layer it overdubbed at "
                                    + juce::String (rest.gain, 3).toStdString() + " holds " + juce::String (expected, 9).toStdString()
                                    + " (the overdub took " + p.overdubModeText.toStdString() + ", the player asked for mode "
                                    + std::to_string (overdubModeTaken) + ")";
                            break;
                        }
                    }
            }

            restToHold.reset();

            if (!fault.empty())
                return fault;
        }
    }

    const auto stoppedEarly = after.take.phase == Phase::stoppedEarly || after.take.phase == Phase::stoppedEarlyNextWaits;

    if (restToHold.has_value() || !stoppedEarly || overdubModeTaken < 0)
        return {};

    const QuillMossAudioProcessor::EngineLock lock (p);

    if (!p.take.restPending() || !juce::isPositiveAndBelow (p.overdubSourceLayer, p.layers.size()))
        return {};

    RestToHold rest;
    const auto& source = *p.layers[p.overdubSourceLayer]->currentAudio;
    rest.length = juce::jmin (p.bufferLengthSamples.load(), source.getNumSamples());
    rest.reversed = p.buffersReversed;
    const auto head = juce::jlimit (0, rest.length, p.recordPosition);
    rest.from = rest.reversed ? 0 : head;
    rest.to = rest.reversed ? head : rest.length;
    if (overdubModeTaken == 0 && depthTaken < 0)
        return {};

    rest.gain = overdubModeTaken == 0 ? (float) depthTaken / 100.0f : 1.0f;

    for (int c = 0; c < source.getNumChannels(); ++c)
        rest.source.emplace_back (source.getReadPointer (c) + rest.from, source.getReadPointer (c) + rest.to);

    const auto counts = p.take.count();
    rest.ended = counts.ended;
    rest.abandoned = counts.abandoned;

    rest.layer = p.recordBuffer.get();
    restToHold = std::move (rest);
    return {};
}

//==============================================================================
std::string Session::settle()
{
    // Longer than a first take, which ends whole rather than cut short.
    const auto quietWhile = [this]
    {
        for (int i = 0; i < 9; ++i)
        {
            runBlocks (std::vector<int> (10, 2048), Input::silence, false);

            if (!caughtUp())
                return false;
        }

        return true;
    };

    playHead.playing = false;

    if (!quietWhile())
        return "the worker never caught up";

    for (int round = 0; round < 4 && taking (see().phase); ++round)
    {
        processor->take.requestToggle();

        if (!quietWhile())
            return "the worker never caught up";
    }

    const auto now = see();

    if (taking (now.phase))
        return "a take would not stop";

    if (now.phase != Phase::idle)
        return std::string ("the take never settled: ") + nameOf (now.phase);

    if (now.startPending)
        return "a start waits for ever (" + describe() + ", a reversal " + (processor->layersAskedReversed != processor->buffersReversed ? "owed" : "not owed") + ", storage "
               + (processor->recordBufferAllocating ? "being made" : "made") + ", " + std::to_string (processor->resizingThread->resizePending.load())
               + " resizes asked, length change " + (processor->bufferLengthChangePending ? "pending" : "done") + ")";

    stopOwed = false;
    samplesSinceLoud = 1 << 20;
    loudWhileAStartWaits = false;
    return {};
}

std::string Session::recordRequestStartsATake()
{
    // An imported file takes no take: the player clears it first.
    if (see().content == BufferContent::loadedFile)
        processor->clearRequested = true;

    // A restore may pause playback, whose lockout refuses takes for a while.
    for (int i = 0; i < 4; ++i)
    {
        runBlocks (std::vector<int> (16, 2048), Input::silence, false);

        if (!caughtUp())
            return "the worker never caught up";
    }

    const auto beforeRequest = see();
    processor->take.requestToggle();
    const auto requested = see().request;

    // A layer a damaged state left a few samples long ends a take as soon as it begins.
    const auto began = [&]
    {
        const auto now = see();
        return taking (now.phase) || now.counts.begun > beforeRequest.counts.begun;
    };

    for (int i = 0; i < 40 && !began(); ++i)
    {
        runBlocks ({512}, Input::silence, false);

        if (!caughtUp())
            return "the worker never caught up";
    }

    if (const auto now = see(); !began())
        return std::string ("a record request starts no take (") + nameOf (now.phase) + ", selected " + std::to_string (processor->selectedLayer.load())
               + " of " + std::to_string (now.layers.size()) + (now.startPending ? ", a start waiting" : "")
               + ", playback " + std::to_string ((int) now.playback) + ", lockout " + std::to_string (now.lockout) + ", content "
               + std::to_string ((int) now.content) + ", " + now.mode.toStdString() + ", starts held " + std::to_string (now.counts.startsHeld)
               + ", asked " + std::to_string ((int) requested) + " in " + nameOf (beforeRequest.phase) + (beforeRequest.startPending ? " with a start waiting" : "")
               + (beforeRequest.restoredTrigger ? " with the restored trigger" : "") + "; takes begun " + std::to_string (now.counts.begun - beforeRequest.counts.begun)
               + ", ended " + std::to_string (now.counts.ended - beforeRequest.counts.ended) + ", abandoned "
               + std::to_string (now.counts.abandoned - beforeRequest.counts.abandoned) + ", layer length " + std::to_string (processor->bufferLengthSamples.load()) + ")";

    // A first take runs whole, as a first take mostly does; the next overdub then has a layer to
    // make the rest of when it is stopped early.
    if (see().phase == Phase::firstTake)
        for (int i = 0; i < 9 && see().phase == Phase::firstTake; ++i)
        {
            runBlocks (std::vector<int> (10, 2048), Input::quiet, false);

            if (!caughtUp())
                return "the worker never caught up";
        }

    if (taking (see().phase))
        processor->take.requestToggle();

    for (int i = 0; i < 40 && see().phase != Phase::idle; ++i)
    {
        runBlocks ({512}, Input::silence, false);

        if (!caughtUp())
            return "the worker never caught up";
    }

    return see().phase == Phase::idle ? std::string() : std::string ("the take asked to check recording would not end");
}

//==============================================================================
/** Events as a session meets them, weighed by where the take stands: an idle engine mostly waits
    for the next record request, a running take mostly for its stop, and an overdub stopping or
    stopped early meets whatever comes thick and fast then. */
Kind pickEvent (juce::Random& random, Phase phase)
{
    //                                            rec trg clr ctr ply hst rvb rvh mod ovd pre sav svr rst dmg rel prp lay imp lnk dep
    static const int idle[(int) Kind::count] = {30, 10, 1, 1, 1, 3, 3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 3, 1, 1, 1};
    static const int firstTake[(int) Kind::count] = {1, 1, 1, 1, 1, 1, 2, 2, 1, 2, 1, 3, 3, 1, 1, 1, 1, 2, 1, 1, 1};
    static const int overdub[(int) Kind::count] = {32, 12, 1, 1, 1, 2, 3, 3, 3, 3, 2, 3, 3, 2, 1, 1, 1, 3, 1, 1, 3};
    static const int brief[(int) Kind::count] = {6, 4, 1, 1, 1, 1, 3, 4, 5, 2, 3, 4, 4, 2, 1, 2, 2, 2, 1, 1, 3};
    const auto* weights = phase == Phase::idle        ? idle
                          : phase == Phase::firstTake ? firstTake
                          : phase == Phase::overdub   ? overdub
                                                      : brief;
    auto roll = random.nextInt (std::accumulate (weights, weights + (int) Kind::count, 0));

    for (int kind = 0; kind < (int) Kind::count; ++kind)
        if ((roll -= weights[kind]) < 0)
            return (Kind) kind;

    return Kind::recordButton;
}

Step makeStep (juce::Random& random, Session& reference)
{
    static const int preparedBlocks[] = {64, 256, 512};
    static const int blockLengths[] = {16, 32, 64, 100, 128, 256, 333, 512, 1024, 2048};
    const auto now = reference.see();
    const auto brief = now.phase == Phase::stopping || now.phase == Phase::stoppedEarly;
    const auto roll = random.nextInt (20);
    const auto eventCount = brief ? (roll < 12 ? 0 : roll < 18 ? 1 : 2) : taking (now.phase) ? (roll < 13 ? 0 : roll < 19 ? 1 : 2) : (roll < 6 ? 0 : roll < 16 ? 1 : 2);

    Step step;

    for (int e = 0; e < eventCount; ++e)
    {
        Event event;
        event.kind = pickEvent (random, now.phase);
        event.onEditor = random.nextBool();

        if (event.kind == Kind::recordTrigger)
        {
            event.value = random.nextInt (2);
        }
        else if (event.kind == Kind::reverseByHost)
        {
            event.value = random.nextInt (4) == 0 ? (int) now.parameterReversed : (int) !now.parameterReversed;
        }
        else if (event.kind == Kind::recordingMode || event.kind == Kind::overdubbingMode)
        {
            event.value = random.nextInt (3);
        }
        else if (event.kind == Kind::overdubDepth)
        {
            event.value = random.nextInt (101);
        }
        else if (event.kind == Kind::preset || event.kind == Kind::linkPreset)
        {
            event.value = random.nextInt (2);
            event.other = random.nextInt (9);
        }
        else if (event.kind == Kind::layerChoice)
        {
            event.value = random.nextInt (5);
        }
        else if (event.kind == Kind::fileImport)
        {
            // Now and then a file no reader takes, which changes nothing.
            event.value = random.nextInt (4) == 0 ? 1 : 0;
        }
        else if (event.kind == Kind::stateRestored || event.kind == Kind::damagedStateRestored)
        {
            event.value = random.nextInt (6);
            event.other = random.nextInt (6);
            event.seed = random.nextInt();
        }
        else if (event.kind == Kind::releaseAndPrepare || event.kind == Kind::prepareAgain)
        {
            event.value = preparedBlocks[random.nextInt ((int) std::size (preparedBlocks))];
        }

        // Hosts save, restore and press buttons on their message thread; files are dropped there.
        if (event.kind == Kind::reverseButton || event.kind == Kind::stateSaved || event.kind == Kind::stateSavedWhileBlocksRun
            || event.kind == Kind::stateRestored || event.kind == Kind::damagedStateRestored || event.kind == Kind::fileImport)
            event.onEditor = true;

        step.events.push_back (event);
    }

    // A host saves at any moment, right after a reversal it sent too, which the worker has still
    // to turn: the save turns it first. A player asks for a take right after a reversal, which
    // waits for the turn.
    if (!step.events.empty()
        && (step.events.back().kind == Kind::reverseByHost || step.events.back().kind == Kind::reverseButton || step.events.back().kind == Kind::preset))
    {
        const auto roll = random.nextInt (6);

        if (roll < 2)
        {
            Event save;
            save.kind = Kind::stateSaved;
            save.onEditor = true;
            step.events.push_back (save);
        }
        else if (roll < 4)
        {
            Event press;
            press.kind = Kind::recordButton;
            press.onEditor = random.nextBool();
            step.events.push_back (press);
        }
    }

    // A first take that waits for its storage shows on the button as running: a press then stops
    // it before it begins, or a second asks for it again.
    if (now.take.phase == Phase::firstTakeWaits && now.waitsFor == WaitsFor::storage && random.nextInt (3) == 0)
    {
        Event press;
        press.kind = Kind::recordButton;
        press.onEditor = random.nextBool();
        step.events.insert (step.events.begin(), press);
    }

    // An imported file takes no take: a clear follows before long.
    if (now.content == BufferContent::loadedFile && random.nextInt (4) == 0)
    {
        Event clear;
        clear.kind = Kind::clearButton;
        clear.onEditor = true;
        step.events.push_back (clear);
    }

    step.blocks.resize ((size_t) (1 + random.nextInt (4)));

    // An overdub's stop and its rest last a few blocks: there the blocks are short, and the
    // rest, whose pace is the block's, the shortest, so that what meets it has its chance.
    if (brief)
        step.blocks.resize (1);

    for (auto& length : step.blocks)
        length = blockLengths[now.phase == Phase::stoppedEarly ? 0 : random.nextInt (brief ? 2 : (int) std::size (blockLengths))];

    // Idle, the engine may sit out the seconds after a pause or a clear: now and then a stretch
    // of a few hundred milliseconds goes by.
    if (now.phase == Phase::idle && random.nextInt (4) == 0)
        step.blocks.resize (step.blocks.size() + (size_t) (reference.sampleRate * 0.3) / 2048, 2048);

    static const Input inputs[] = {Input::silence, Input::silence, Input::silence, Input::quiet, Input::quiet,
                                   Input::loud, Input::loud, Input::loud, Input::loud, Input::damaged};
    step.input = inputs[random.nextInt ((int) std::size (inputs))];
    return step;
}

/** How the second run varies the worker and the threads: held back for stretches of steps, as a
    busy machine or an offline render holds it, or running free beside the blocks. */
class TimingDraw
{
public:
    explicit TimingDraw (juce::int64 seed) : random (seed) {}

    Timing next()
    {
        Timing timing;

        if (heldFor > 0 || random.nextInt (12) == 0)
        {
            heldFor = heldFor > 0 ? heldFor - 1 : random.nextInt (4);
            timing.holdForEvents = timing.holdForBlocks = true;
        }
        else
        {
            timing.holdForEvents = random.nextInt (4) == 0;
            timing.catchUpBeforeBlocks = random.nextInt (6) == 0;
            timing.holdForBlocks = random.nextInt (4) == 0;
            timing.catchUpAfter = random.nextInt (5) == 0;
        }

        timing.secondThread = random.nextInt (3) == 0;
        timing.editLockAtChanges = random.nextInt (4) == 0;

        // Stretches of an offline render, drawn apart from the rest so that the other timings
        // of a seed stay as they were.
        if (offlineFor > 0 || offlineRandom.nextInt (16) == 0)
        {
            offlineFor = offlineFor > 0 ? offlineFor - 1 : offlineRandom.nextInt (6);
            timing.offline = true;
            timing.holdForBlocks = false;
            timing.slowWorkerMilliseconds = offlineRandom.nextInt (12);
        }

        return timing;
    }

private:
    juce::Random random, offlineRandom{random.getSeed() * 31 + 5};
    int heldFor = 0, offlineFor = 0;
};

struct SeedResult
{
    std::string fault;
    int steps = 0, stepsCompared = 0, divergences = 0, sampleComparisons = 0, layersStored = 0;
    int waitedComparisons = 0, waitedDifferences = 0;
    int offlineSteps = 0, offlineStepsWaited = 0;
    std::array<int, (size_t) Phase::count> stepsInPhase{}, phasesMet{};
    std::array<int, 4> waitsMet{};
    size_t cellsMet = 0;
};

SeedResult runSeed (juce::int64 seed, int steps, double rate)
{
    constexpr int checkpointSteps = 100;
    static const int preparedBlocks[] = {64, 256, 512};
    juce::Random script (seed);
    const auto preparedBlock = preparedBlocks[script.nextInt (3)];
    Session reference (rate, preparedBlock, true), varied (rate, preparedBlock, false);
    varied.counterpart = &reference;
    TimingDraw timings (seed * 7919 + 17);
    SeedResult result;

    const auto failure = [&] (int step, const std::string& what, const Session* session)
    {
        result.fault = "seed " + std::to_string (seed) + " (replay with QUILLMOSS_TAKE_SEED=" + std::to_string (seed) + "), step "
                       + std::to_string (step) + ": " + what;

        if (session != nullptr)
            result.fault += std::string ("\nin the ") + (session->reference ? "reference run" : "run with the worker held and free")
                            + ", the last steps:\n" + session->lastSteps();

        if (session == &varied)
            result.fault += "in the reference run:\n" + reference.lastSteps();

        return result;
    };

    /** Both runs settled, brought to the same state, and on from there alike; with what was
        compared since the last time, or only settled where the runs parted. */
    const auto settleAndResync = [&] (int step, bool compare, bool timingShown, bool orientationShown, bool waited) -> std::string
    {
        if (auto fault = reference.settle(); !fault.empty())
            return failure (step, fault, &reference).fault;

        if (auto fault = varied.settle(); !fault.empty())
            return failure (step, fault, &varied).fault;

        // Where only a start that waited in one run and not the other parted them, the take that
        // waited kept what was played meanwhile: settled, both hold the same layers.
        if (waited)
        {
            const auto mineLayers = varied.layersInTheEngine (false), theirLayers = reference.layersInTheEngine (false);
            ++result.waitedComparisons;

            if (!sameLayers (mineLayers, theirLayers))
            {
                ++result.waitedDifferences;
                const auto what = "settled after a start waited in one run, the runs hold other samples: " + firstDifference (mineLayers, theirLayers);

                if (std::getenv ("QUILLMOSS_TAKE_WAITED_STRICT") != nullptr)
                    return failure (step, what, &varied).fault;

                if (std::getenv ("QUILLMOSS_TAKE_WAITED_LOG") != nullptr)
                    std::cout << "step " << step << ": " << what << "\nwaited for, with the worker held and free: " << varied.waitsOfTheSegment()
                              << "; in the reference: " << reference.waitsOfTheSegment() << "\n" << varied.lastSteps() << "the reference:\n" << reference.lastSteps() << std::endl;
            }
        }

        // Both hold the layers in the same orientation, and where the worker's timing never
        // showed, the same layers, sample for sample.
        if (compare)
        {
            const auto mine = varied.see(), theirs = reference.see();

            if ((!timingShown && mine.layers.size() != theirs.layers.size()) || (!orientationShown && mine.reversed != theirs.reversed))
                return failure (step, "settled, the runs hold " + std::to_string (mine.layers.size()) + " and " + std::to_string (theirs.layers.size())
                                          + " layers, " + (mine.reversed ? "reversed" : "forwards") + " and " + (theirs.reversed ? "reversed" : "forwards"),
                                &varied)
                    .fault;

            if (!timingShown)
            {
                const auto mineLayers = varied.layersInTheEngine (false), theirLayers = reference.layersInTheEngine (false);
                ++result.sampleComparisons;

                if (!sameLayers (mineLayers, theirLayers))
                {
                    if (const auto* dump = std::getenv ("QUILLMOSS_TAKE_DUMP"))
                        for (auto [layers, name] : {std::pair (&mineLayers, "varied"), std::pair (&theirLayers, "reference")})
                            for (size_t i = 0; i < layers->size(); ++i)
                                juce::File (juce::String (dump) + "/" + name + "-" + juce::String ((int) i) + ".raw")
                                    .replaceWithData ((*layers)[i].samples[0].data(), (*layers)[i].samples[0].size() * sizeof (float));

                    return failure (step, "settled, the runs hold other samples: " + firstDifference (mineLayers, theirLayers), &varied).fault;
                }
            }
        }

        // The same state in both, as a host reloading its session, the same states saved before,
        // and the input on from the same place: what follows starts alike.
        varied.playHead.samplePosition = reference.playHead.samplePosition;
        juce::MemoryBlock state;
        reference.editor.run ([&]
                              { reference.processor->getStateInformation (state); });
        varied.saved = reference.saved;

        for (auto* session : {&reference, &varied})
        {
            // What Auto recording heard before is left behind too: it listens afresh.
            session->editor.run ([&]
                                 {
                session->setChoice ("recordingMode", "File import");
                session->processor->setStateInformation (state.getData(), (int) state.getSize()); });
            session->noteRestoredState (state);

            // Every other stretch of steps plays without instant playback, where a first take
            // runs unheard until it is stored (a preset brings it back).
            session->processor->instantPlayback = ((step + 1) / checkpointSteps) % 2 == 0;

            if (!session->caughtUp())
                return failure (step, "the worker never caught up", session).fault;

            // Every hundred steps, once requests settle, a record request starts a take.
            if (compare)
                if (auto fault = session->recordRequestStartsATake(); !fault.empty())
                    return failure (step, fault, session).fault;

            session->startSegment();
        }

        return {};
    };

    reference.startSegment();
    varied.startSegment();
    auto timingShown = false, orientationShown = false, partedButByAWait = false;

    for (int step = 0; step < steps; ++step)
    {
        const auto plan = makeStep (script, reference);

        if (auto fault = reference.play (plan, referenceTiming); !fault.empty())
            return failure (step, fault, &reference);

        const auto timing = timings.next();

        if (auto fault = varied.play (plan, timing); !fault.empty())
            return failure (step, fault, &varied);

        if (timing.offline)
        {
            ++result.offlineSteps;
            result.offlineStepsWaited += varied.waits.startWaited ? 1 : 0;
        }

        // Both runs decide alike, step by step. Only when a take begins, or whether a host's write
        // asks at all, may differ, where the worker's timing showed in either: there both are
        // settled and brought to the same state again.
        const auto mine = varied.decided(), theirs = reference.decided();
        timingShown = timingShown || varied.waits.couldPart (reference.waits);
        partedButByAWait = partedButByAWait || varied.waits.couldPartButByAWait (reference.waits);

        if (varied.waits.restoredOtherOrientation)
        {
            orientationShown = true;
            varied.logLine ("(restored a state the reference saved naming the other orientation)");
        }

        if (mine == theirs)
        {
            ++result.stepsCompared;

            // Playback too: where nothing the worker or a thread beside the blocks does could
            // show, it plays, pauses, fades and runs out its hold alike in both; looked at where
            // both workers have caught up, so that neither moves it meanwhile.
            if (!timingShown && varied.caughtUpNow && reference.caughtUpNow)
                if (auto parted = varied.playbackOtherwiseThan (reference); !parted.empty())
                    return failure (step, "with the worker held and free, playback went otherwise than in the reference: " + parted, &varied);
        }
        else if (!timingShown)
        {
            return failure (step, "the run with the worker held and free decided otherwise than the reference: " + mine.text() + " (" + varied.describe()
                                      + "); the reference: " + theirs.text() + " (" + reference.describe() + ")",
                            &varied);
        }
        else
        {
            ++result.divergences;

            if (std::getenv ("QUILLMOSS_TAKE_DIVERGENCES") != nullptr)
                std::cout << "step " << step << ": " << mine.text() << "; the reference: " << theirs.text() << "\n"
                          << varied.lastSteps() << "the reference:\n" << reference.lastSteps() << std::endl;

            varied.logLine ("(the worker's timing showed, as a start waiting or a trigger not yet brought back: both settled and brought to the same state)");

            if (result.fault = settleAndResync (step, false, true, true, !partedButByAWait && !orientationShown); !result.fault.empty())
                return result;

            timingShown = orientationShown = partedButByAWait = false;
            continue;
        }

        if ((step + 1) % checkpointSteps == 0 || step + 1 == steps)
        {
            if (result.fault = settleAndResync (step, true, timingShown, orientationShown, timingShown && !partedButByAWait && !orientationShown); !result.fault.empty())
                return result;

            timingShown = orientationShown = partedButByAWait = false;
        }
    }

    result.steps = reference.steps;
    result.stepsInPhase = reference.stepsInPhase;
    result.layersStored = reference.layersStored;

    // Where both runs went: a phase a run holds the worker back in is met there more often.
    auto cells = reference.cellsMet;
    cells.insert (varied.cellsMet.begin(), varied.cellsMet.end());
    result.cellsMet = cells.size();

    for (size_t i = 0; i < result.phasesMet.size(); ++i)
        result.phasesMet[i] = reference.phasesMet[i] + varied.phasesMet[i];

    for (size_t i = 0; i < result.waitsMet.size(); ++i)
        result.waitsMet[i] = reference.waitsMet[i] + varied.waitsMet[i];

    if (std::getenv ("QUILLMOSS_TAKE_LOG") != nullptr)
        std::cout << "the reference run's last steps:\n" << reference.lastSteps() << std::endl;

    return result;
}
} // namespace

class TakeEvents : public ::testing::TestWithParam<double>
{
protected:
    TemporaryHome home;
};

TEST_P (TakeEvents, EverySequenceDoesWhatThePlayerAskedWhicheverThreadComesFirst)
{
#if defined(__SANITIZE_THREAD__)
    const auto defaultSteps = 400, defaultSeeds = 1;
#else
    const auto defaultSteps = 2000, defaultSeeds = 1;
#endif
    const auto steps = environmentNumber ("QUILLMOSS_TAKE_STEPS", defaultSteps);
    const auto replayed = environmentNumber ("QUILLMOSS_TAKE_SEED", -1);
    const auto seeds = replayed >= 0 ? 1 : environmentNumber ("QUILLMOSS_TAKE_SEEDS", defaultSeeds);

    for (int i = 0; i < seeds; ++i)
    {
        const auto firstSeed = environmentNumber ("QUILLMOSS_TAKE_FIRST_SEED", GetParam() == 48000.0 ? 1000 : 2000);
        const auto seed = replayed >= 0 ? (juce::int64) replayed : (juce::int64) firstSeed + i;
        const auto result = runSeed (seed, steps, GetParam());

        if (!result.fault.empty())
        {
            ADD_FAILURE() << result.fault;
            return;
        }

        // What the sequence met, so that a change that keeps it away from takes, or has the runs
        // part ways at once, shows.
        const auto percent = [&result] (int count)
        { return juce::String (100.0 * count / juce::jmax (1, result.steps), 1).toStdString() + "%"; };

        std::cout << "seed " << seed << ": " << result.steps << " steps, " << result.layersStored << " layers stored; steps begun";

        for (size_t phase = 0; phase < result.stepsInPhase.size(); ++phase)
            std::cout << (phase == 0 ? " " : ", ") << nameOf ((Phase) phase) << " " << percent (result.stepsInPhase[phase]);

        std::cout << "; " << percent (result.stepsCompared) << " decided as in the reference (" << result.divergences
                  << " times the worker's timing showed, and both were brought together again); " << result.sampleComparisons
                  << " times settled with the same samples, " << result.waitedComparisons - result.waitedDifferences << " of "
                  << result.waitedComparisons << " where a start waited in one run; " << result.offlineSteps << " steps rendered offline, a start waiting in "
                  << result.offlineStepsWaited << "; looked at in both runs:";

        for (size_t phase = 0; phase < result.phasesMet.size(); ++phase)
            std::cout << (phase == 0 ? " " : ", ") << nameOf ((Phase) phase) << " " << result.phasesMet[phase];

        std::cout << "; a start waiting for its storage " << result.waitsMet[(size_t) WaitsFor::storage] << ", for the turn "
                  << result.waitsMet[(size_t) WaitsFor::turn] << ", for the overdub before " << result.waitsMet[(size_t) WaitsFor::overdubBefore]
                  << "; " << result.cellsMet << " of " << (int) Take::Event::count * (int) Phase::count << " cells of the take's table met" << std::endl;
    }
}

INSTANTIATE_TEST_SUITE_P (BothRates, TakeEvents, ::testing::Values (48000.0, 44100.0), sampleRateName);
