#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

// What the audio thread spends on the one block that stores a long take stopped early: 59 s
// recorded into a 60 s buffer at 48 kHz in 128-sample blocks, then a record request. The time
// reported per iteration is that block alone; "worst_ms" is the slowest of them, which is what a
// host's deadline meets.

namespace
{
constexpr double takeRate = 48000.0;
constexpr int smallBlock = 128;

const bool takesOffline = setenv ("QUILLMOSS_UPDATE_URL", "", 1) == 0;

void setTakeParameter (QuillMossAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Takes on request only, into a buffer of the given length, overdubs in Feedback, at takeRate. */
void prepareForRequestedTakes (QuillMossAudioProcessor& processor, float bufferSeconds, int blockLength)
{
    setTakeParameter (processor, "clockedBufferLength", 0.0f);
    setTakeParameter (processor, "bufferLengthSeconds", bufferSeconds);
    setTakeParameter (processor, "recordingMode", 2.0f);   // takes start on request only
    setTakeParameter (processor, "overdubbingMode", 0.0f); // Feedback
    processor.setRateAndBufferSizeDetails (takeRate, blockLength);
    processor.prepareToPlay (takeRate, blockLength);
}

/** One block of a steady tone through the processor, going on from where the last one ended. */
void processToneBlock (QuillMossAudioProcessor& processor, juce::AudioBuffer<float>& block, int& phase)
{
    juce::MidiBuffer midi;

    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, 0.3f * (float) std::sin (0.031 * (phase + i)));

    phase += block.getNumSamples();
    processor.processBlock (block, midi);
}

void storeLongTakeStoppedEarly (benchmark::State& state, bool reversed)
{
    auto processor = std::make_unique<QuillMossAudioProcessor>();
    setTakeParameter (*processor, "clockedBufferLength", 0.0f);
    setTakeParameter (*processor, "bufferLengthSeconds", 60.0f);
    setTakeParameter (*processor, "recordingMode", 2.0f); // takes start on request only
    setTakeParameter (*processor, "reversed", reversed ? 1.0f : 0.0f);
    processor->setRateAndBufferSizeDetails (takeRate, smallBlock);
    processor->prepareToPlay (takeRate, smallBlock);

    juce::AudioBuffer<float> block (2, smallBlock);
    int phase = 0;
    double worst = 0.0;

    const auto nextBlock = [&]
    { processToneBlock (*processor, block, phase); };

    for (auto _ : state)
    {
        // A fresh record buffer and a block to end the wait for the first one, unmeasured.
        processor->clearCurrentFile();
        processor->resizingThread->waitUntilIdle (20000);
        nextBlock();
        processor->resizingThread->waitUntilIdle (20000);
        processor->recordLockoutSamples = 0;
        processor->take.requestToggle();

        for (int b = 0; b < (int) (59.0 * takeRate) / smallBlock; ++b)
            nextBlock();

        processor->resizingThread->waitUntilIdle (20000);

        if (processor->take.status() != RecordingStatus::recording)
        {
            state.SkipWithError ("the take did not run");
            break;
        }

        processor->take.requestToggle();
        const auto start = std::chrono::steady_clock::now();
        nextBlock();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

        state.SetIterationTime (elapsed.count());
        worst = juce::jmax (worst, elapsed.count());
    }

    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["block_budget_ms"] = 1000.0 * smallBlock / takeRate;
}
} // namespace

static void blockStoringALongTakeStoppedEarly (benchmark::State& state)
{
    storeLongTakeStoppedEarly (state, false);
}
BENCHMARK (blockStoringALongTakeStoppedEarly)->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);

static void blockStoringALongReversedTakeStoppedEarly (benchmark::State& state)
{
    storeLongTakeStoppedEarly (state, true);
}
BENCHMARK (blockStoringALongReversedTakeStoppedEarly)->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);

namespace
{
/** A Feedback overdub of a 60 s layer at 48 kHz in 64-sample blocks, to be stopped early. */
struct LongOverdub
{
    static constexpr int blockLength = 64;

    LongOverdub()
    {
        prepareForRequestedTakes (*processor, 60.0f, blockLength);

        // The layer: a whole first take, unmeasured.
        nextBlock();
        processor->resizingThread->waitUntilIdle (20000);
        processor->take.requestToggle();

        for (int b = 0; b < (int) (60.5 * takeRate) / blockLength; ++b)
            nextBlock();

        processor->resizingThread->waitUntilIdle (20000);
    }

    void nextBlock() { processToneBlock (*processor, block, phase); }

    /** A second of overdub, unmeasured; false when none runs. */
    bool overdubForASecond()
    {
        processor->recordLockoutSamples = 0;
        processor->take.requestToggle();

        for (int b = 0; b < (int) takeRate / blockLength; ++b)
        {
            nextBlock();

            if (b == 0)
                processor->resizingThread->waitUntilIdle (20000);
        }

        return processor->take.status() == RecordingStatus::overdubbing;
    }

    /** The slowest of the blocks run while the condition holds. */
    template <typename Condition>
    double slowestBlockWhile (Condition&& condition, int& blocks)
    {
        double slowest = 0.0;
        blocks = 0;

        while (condition())
        {
            const auto start = std::chrono::steady_clock::now();
            nextBlock();
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            slowest = juce::jmax (slowest, elapsed.count());
            ++blocks;
        }

        return slowest;
    }

    /** Blocks until the take has ended and is stored, unmeasured, and the worker has caught up. */
    void finishTake()
    {
        int blocks = 0;
        slowestBlockWhile ([this]
                           { return processor->take.status() != RecordingStatus::notRecording; },
                           blocks);
        processor->resizingThread->waitUntilIdle (20000);
    }

    std::unique_ptr<QuillMossAudioProcessor> processor = std::make_unique<QuillMossAudioProcessor>();
    juce::AudioBuffer<float> block{2, blockLength};
    int phase = 0;
};
} // namespace

// What the audio thread spends on the blocks that store a long overdub stopped early, stopped
// after 1 s. The time reported per iteration is the slowest block from the stop request until
// the overdub is stored; "blocks" is how many blocks that took.
static void blockStoringALongOverdubStoppedEarly (benchmark::State& state)
{
    LongOverdub overdub;
    auto& processor = overdub.processor;
    double worst = 0.0;
    int blocksToStore = 0;

    for (auto _ : state)
    {
        const auto layersBefore = processor->layers.size();

        if (!overdub.overdubForASecond())
        {
            state.SkipWithError ("the overdub did not run");
            break;
        }

        processor->take.requestToggle();
        const auto slowest = overdub.slowestBlockWhile ([&]
                                                        { return processor->layers.size() == layersBefore && processor->take.status() != RecordingStatus::notRecording; },
                                                        blocksToStore);

        state.SetIterationTime (slowest);
        worst = juce::jmax (worst, slowest);
        processor->resizingThread->waitUntilIdle (20000);
    }

    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["blocks"] = blocksToStore;
    state.counters["block_budget_ms"] = 1000.0 * LongOverdub::blockLength / takeRate;
}
BENCHMARK (blockStoringALongOverdubStoppedEarly)->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);

// What the audio thread spends while another thread stores a long overdub stopped early: the
// same overdub, stopped by a record request, and the host saving its state right after that
// block while the blocks go on. The save makes the overdub's rest first, a block's worth at a
// time under the engine lock. The time reported per iteration is the slowest block from the
// block after the stop until the save has returned; "save_ms" is the slowest save.
static void blockWhileAStateSaveStoresALongOverdubStoppedEarly (benchmark::State& state)
{
    LongOverdub overdub;
    auto& processor = overdub.processor;
    processor->maximumBufferCount = 2; // the save copies as much every iteration
    double worst = 0.0, slowestSave = 0.0;

    for (auto _ : state)
    {
        if (!overdub.overdubForASecond())
        {
            state.SkipWithError ("the overdub did not run");
            break;
        }

        processor->take.requestToggle();
        overdub.nextBlock();

        std::atomic<bool> saved{false};
        double saveSeconds = 0.0;
        std::thread host ([&]
                          {
            const auto start = std::chrono::steady_clock::now();
            juce::MemoryBlock saveBlock;
            processor->getStateInformation (saveBlock);
            saveSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            saved = true; });

        int blocks = 0;
        const auto slowest = overdub.slowestBlockWhile ([&]
                                                        { return !saved; },
                                                        blocks);
        host.join();

        state.SetIterationTime (slowest);
        worst = juce::jmax (worst, slowest);
        slowestSave = juce::jmax (slowestSave, saveSeconds);

        // The overdub is stored whatever the save found.
        overdub.finishTake();
    }

    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["save_ms"] = slowestSave * 1000.0;
    state.counters["block_budget_ms"] = 1000.0 * LongOverdub::blockLength / takeRate;
}
BENCHMARK (blockWhileAStateSaveStoresALongOverdubStoppedEarly)->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);

// What a parameter change costs the processing thread that delivers it. Hosts deliver automation
// at the top of whichever process call is free, on a thread that may not have run the last block.
// Measured with the same long overdub just stopped early, its rest still to make: the time per
// iteration is the change's own call, on a thread of its own that then runs the next block.
// Argument 0 changes the recording mode, 1 turns the layers around.
static void changeDeliveredOnAnotherProcessingThread (benchmark::State& state)
{
    LongOverdub overdub;
    auto& processor = overdub.processor;
    processor->maximumBufferCount = 2;
    auto* parameter = processor->valueTreeState.getParameter (state.range (0) == 0 ? "recordingMode" : "reversed");
    double worst = 0.0;

    for (auto _ : state)
    {
        if (!overdub.overdubForASecond())
        {
            state.SkipWithError ("the overdub did not run");
            break;
        }

        processor->take.requestToggle();
        int blocks = 0;
        overdub.slowestBlockWhile ([&]
                                   { return processor->take.running(); },
                                   blocks);

        // Between "File import" and "Classic recording", where takes start on request alone; the
        // layers forwards or reversed.
        const auto target = parameter->getValue() >= 0.5f ? 0.0f : 1.0f;
        double seconds = 0.0;
        std::thread processing ([&]
                                {
            const auto start = std::chrono::steady_clock::now();
            parameter->setValueNotifyingHost (target);
            seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            overdub.nextBlock(); });
        processing.join();

        state.SetIterationTime (seconds);
        worst = juce::jmax (worst, seconds);

        overdub.finishTake();
    }

    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["block_budget_ms"] = 1000.0 * LongOverdub::blockLength / takeRate;
}
BENCHMARK (changeDeliveredOnAnotherProcessingThread)->Arg (0)->Arg (1)->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);

// What the block that begins an Auto take costs where the take waited for the layers to be turned,
// with what was played meanwhile kept for it: the take begins with the kept input, of which that
// block writes a bounded stretch (blocksAfterAWaitOfTwoSeconds measures the blocks after it). The
// argument is how long the take waited, in milliseconds; a wait longer than the input kept lets
// the take begin as any other does.
static void blockBeginningAnAutoTakeThatWaited (benchmark::State& state)
{
    juce::AudioBuffer<float> block (2, smallBlock);
    double worst = 0.0;

    for (auto _ : state)
    {
        // A fresh instance each time, listening in Auto recording with nothing recorded.
        auto processor = std::make_unique<QuillMossAudioProcessor>();
        setTakeParameter (*processor, "clockedBufferLength", 0.0f);
        setTakeParameter (*processor, "bufferLengthSeconds", 10.0f);
        setTakeParameter (*processor, "recordingMode", 0.0f); // Auto recording
        setTakeParameter (*processor, "thresholdVolume", -30.0f);
        processor->setRateAndBufferSizeDetails (takeRate, smallBlock);
        processor->prepareToPlay (takeRate, smallBlock);
        int phase = 0;
        block.clear();
        juce::MidiBuffer midi;

        for (int b = 0; b < (int) (0.5 * takeRate) / smallBlock; ++b)
            processor->processBlock (block, midi);

        processor->resizingThread->waitUntilIdle (20000);

        {
            // The worker held back while the phrase is played right after a reversal.
            const juce::ScopedLock held (processor->resizingThread->queueLock);
            std::thread host ([&]
                              { setTakeParameter (*processor, "reversed", 1.0f); });
            host.join();

            for (int b = 0; b < (int) (state.range (0) * takeRate / 1000.0) / smallBlock; ++b)
                processToneBlock (*processor, block, phase);
        }

        processor->resizingThread->waitUntilIdle (20000);

        if (!processor->take.startPending())
        {
            state.SkipWithError ("the take did not wait for the turn");
            break;
        }

        const auto start = std::chrono::steady_clock::now();
        processToneBlock (*processor, block, phase);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

        if (!processor->take.running())
        {
            state.SkipWithError ("the take did not begin");
            break;
        }

        state.SetIterationTime (elapsed.count());
        worst = juce::jmax (worst, elapsed.count());
    }

    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["block_budget_ms"] = 1000.0 * smallBlock / takeRate;
}
BENCHMARK (blockBeginningAnAutoTakeThatWaited)->Arg (100)->Arg (500)->Arg (1000)->Arg (1900)->Arg (3000)->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);

namespace
{
/** The calling thread's own processor time: what a block costs, whatever else the machine runs. */
double threadSeconds()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

/** The longest a take waits with what is played meanwhile kept for it. */
constexpr double keptSeconds = 2.0;

struct SlowestBlocks
{
    /** The slowest block in the first quarter of a second from the worker's return on, where the
        take begins and writes what it kept, and the slowest in the rest of the second, where it
        runs as any take does; in the thread's own time, and in wall time. */
    double first = 0.0, rest = 0.0, firstWall = 0.0;
    juce::String fault;
};

/** A take asked right after a reversal (a first take, or an overdub of a 10 s layer), with the
    worker held for as long as what is played meanwhile is kept and then let go, or else with the
    turn made before the take is asked: the slowest blocks over the next second. */
SlowestBlocks blocksAfterATakeThatWaited (int blockLength, bool overdub, bool waited)
{
    auto processor = std::make_unique<QuillMossAudioProcessor>();
    prepareForRequestedTakes (*processor, 10.0f, blockLength);

    juce::AudioBuffer<float> block (2, blockLength);
    int phase = 0;
    const auto nextBlock = [&]
    { processToneBlock (*processor, block, phase); };

    nextBlock();
    processor->resizingThread->waitUntilIdle (20000);
    SlowestBlocks slowest;

    if (overdub)
    {
        processor->take.requestToggle();

        for (int b = 0; b < (int) (10.5 * takeRate) / blockLength; ++b)
            nextBlock();

        processor->resizingThread->waitUntilIdle (20000);

        if (processor->layers.size() != 1 || processor->take.running())
        {
            slowest.fault = "the layer to overdub was not stored";
            return slowest;
        }
    }

    if (waited)
    {
        const juce::ScopedLock held (processor->resizingThread->queueLock);
        std::thread host ([&]
                          { setTakeParameter (*processor, "reversed", 1.0f); });
        host.join();
        processor->recordLockoutSamples = 0;
        processor->take.requestToggle();

        for (int b = 0; b < (int) (keptSeconds * takeRate) / blockLength; ++b)
            nextBlock();
    }
    else
    {
        setTakeParameter (*processor, "reversed", 1.0f);
        processor->resizingThread->waitUntilIdle (20000);
        nextBlock();
        processor->recordLockoutSamples = 0;
        processor->take.requestToggle();
    }

    processor->resizingThread->waitUntilIdle (20000);

    if (processor->take.startPending() != waited)
    {
        slowest.fault = waited ? "the take did not wait for the turn" : "the take waited";
        return slowest;
    }

    // At the pace a host plays them, so that the worker maps the storage ahead of the take's head
    // as it does while a host plays.
    const auto blockDuration = std::chrono::duration<double> (blockLength / takeRate);
    const auto firstBlocks = (int) (0.25 * takeRate) / blockLength;
    auto due = std::chrono::steady_clock::now();

    for (int b = 0; b < (int) takeRate / blockLength; ++b)
    {
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
        std::this_thread::sleep_until (due);

        const auto wallStart = std::chrono::steady_clock::now();
        const auto threadStart = threadSeconds();
        nextBlock();
        const auto spent = threadSeconds() - threadStart;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;

        if (b < firstBlocks)
        {
            slowest.first = juce::jmax (slowest.first, spent);
            slowest.firstWall = juce::jmax (slowest.firstWall, wall.count());
        }
        else
        {
            slowest.rest = juce::jmax (slowest.rest, spent);
        }
    }

    if (!processor->take.running())
        slowest.fault = "the take did not begin";

    return slowest;
}
} // namespace

// What the blocks cost once the worker returns to a take that waited for it two seconds, as long
// as what is played meanwhile is kept: the take begins with what was kept, and writes it.
// Arguments: the block length (32 or 64 samples at 48 kHz); 0 for a first take, 1 for an overdub
// of a 10 s layer; 1 for a take that waited, 0 for one asked once the turn was made, which begins
// at once with nothing kept, for comparison. The time per iteration is the thread time of the
// slowest block in the first quarter of a second (from the worker's return on, or from the ask);
// "worst_pct" is the slowest of those over all iterations as a share of the block's duration,
// "worst_wall_pct" the same in wall time (which the machine's other work inflates), and
// "rest_worst_pct" the slowest block of the rest of the second, where the take runs as any take
// does.
static void blocksAfterAWaitOfTwoSeconds (benchmark::State& state)
{
    const auto blockLength = (int) state.range (0);
    SlowestBlocks worst;

    for (auto _ : state)
    {
        const auto slowest = blocksAfterATakeThatWaited (blockLength, state.range (1) != 0, state.range (2) != 0);

        if (slowest.fault.isNotEmpty())
        {
            state.SkipWithError (slowest.fault.toRawUTF8());
            break;
        }

        state.SetIterationTime (slowest.first);
        worst.first = juce::jmax (worst.first, slowest.first);
        worst.firstWall = juce::jmax (worst.firstWall, slowest.firstWall);
        worst.rest = juce::jmax (worst.rest, slowest.rest);
    }

    const auto blockSeconds = blockLength / takeRate;
    state.counters["worst_pct"] = 100.0 * worst.first / blockSeconds;
    state.counters["worst_wall_pct"] = 100.0 * worst.firstWall / blockSeconds;
    state.counters["rest_worst_pct"] = 100.0 * worst.rest / blockSeconds;
    state.counters["block_budget_ms"] = 1000.0 * blockSeconds;
}
BENCHMARK (blocksAfterAWaitOfTwoSeconds)->ArgsProduct ({{32, 64}, {0, 1}, {1, 0}})->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);
