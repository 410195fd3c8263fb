#pragma once

#include "plugin/BoundedQueue.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

/** One queued file import: the worker opens a reader for the file and hands it to the callback. */
struct LoadFileRequest
{
    bool isLocalFile = true;
    juce::URL url;
    juce::File file;
    juce::AudioFormatManager* formatManager = nullptr; // not owned
    std::function<void (juce::AudioFormatReader*)> callback;
    bool deleteFileAfterLoading = false;
};

/** The processor's single background worker. Buffer reallocations, parameter changes that must
    reach the host, and file imports are queued here from every thread of the plug-in and served
    in passes: each pass runs at most one entry of each queue, in the order allocation,
    parameter, load, while holding queueLock. While entries are left, or hasOngoingWork says so,
    the next pass follows 10 ms later; otherwise the worker sleeps until something wakes it, so
    that an instance with nothing to do costs its host no wake-ups. Every way in wakes it.

    Submitting never waits for a pass: entries go into a lock-free inbox that the worker empties
    into its queues at the start of the next pass. Should the inbox be full (a worker held up by
    a long import), other threads add to an overflow list instead, which allocates.

    The audio thread submits only jobs that matter once: asked for again before it has run, such
    a job is not queued a second time, so however long the worker is held up they take a fixed
    number of slots, and asking never allocates, waits or fails. Their bodies read the engine's
    state when they run, so a request that arrives meanwhile loses nothing. */
class ResizingThread : public juce::Thread
{
public:
    /** A queued piece of work. Its captures live inside it, so handing one over allocates nothing. */
    using Job = juce::dsp::FixedSizeFunction<96, void()>;

    struct AllocationRequest
    {
        int numChannels = 0; // kept with the request; the worker does not read it
        int numSamples = 0;  // kept with the request; the worker does not read it
        Job job;
    };

    ResizingThread();
    ~ResizingThread() override;

    /** Queues an allocation job; resizePending counts it from now until it has run. */
    void allocateBuffers (int numChannels, int numSamples, Job job);

    /** Queues a parameter job. */
    void changeParameter (Job job);

    /** Queues a file import; the worker deletes the request once it has served it. */
    void addLoadRequest (std::unique_ptr<LoadFileRequest> request);

    /** The slots of the jobs that matter once; a caller names each of its kinds by one. */
    static constexpr int coalescedJobSlots = 12;

    /** Asks for an allocation job that matters once. While one asked for in the same slot has not
        started, this one is dropped; resizePending counts the job from now until it has run. */
    void allocateBuffersOnce (int slot, Job job);

    /** Asks for a parameter job that matters once, in the same way. */
    void changeParameterOnce (int slot, Job job);

    /** Asks for a pass soon, for work that comes by no queue (memory the audio thread let go of,
        a stock it drew on). Safe on the audio thread: it allocates nothing, and at most once per
        pass it signals an event, whose lock the worker holds only for a moment. */
    void wake() noexcept;

    /** Asked after every pass, on the worker: while it returns true the worker keeps its 10 ms
        pace with nothing queued, for work the pass does on its own while it lasts. */
    std::function<bool()> hasOngoingWork;

    /** Waits until nothing is queued or running, for at most timeoutMs. Returns false on time-out. */
    bool waitUntilIdle (int timeoutMs);

    void run() override;

    /** Runs at the start of every pass, before the queues are served, with queueLock held. The
        processor frees memory the audio thread has let go of here. */
    std::function<void()> onPass;

    /** Allocation requests queued and not yet run (written by any thread, read by the audio thread):
        a recording start is deferred while it is above zero. */
    std::atomic<int> resizePending{0};

    /** Held by the worker for a whole pass, jobs included. Submitters never take it. */
    juce::CriticalSection queueLock;

    // Worker only, under queueLock.
    juce::OwnedArray<AllocationRequest> allocationQueue;
    juce::OwnedArray<LoadFileRequest> loadQueue;
    juce::OwnedArray<Job> parameterQueue;

private:
    enum class EntryKind
    {
        none,
        allocation,
        parameter,
        load
    };

    struct InboxEntry
    {
        EntryKind kind = EntryKind::none;
        int numChannels = 0;
        int numSamples = 0;
        Job job;
        LoadFileRequest* loadRequest = nullptr; // owned while queued
    };

    /** One job that matters once. Its state goes idle -> filling (one asker writes the job) ->
        wanted (the worker may take it) -> idle again as the worker takes the job out to run it. */
    struct CoalescedJob
    {
        enum State
        {
            idle,
            filling,
            wanted
        };

        std::atomic<int> state{idle};
        Job job;
    };

    void submit (InboxEntry& entry);
    bool askFor (std::array<CoalescedJob, coalescedJobSlots>& jobs, int slot, Job& job);
    int runWanted (std::array<CoalescedJob, coalescedJobSlots>& jobs, int limit = coalescedJobSlots);
    void moveInboxIntoQueues();
    void runPass();
    void serveLoadRequest (LoadFileRequest&);

    BoundedQueue<InboxEntry, 1024> inbox;
    juce::CriticalSection overflowLock;
    std::vector<InboxEntry> overflow;     // under overflowLock
    std::atomic<bool> overflowing{false}; // the overflow holds entries the worker has not taken
    std::array<CoalescedJob, coalescedJobSlots> coalescedAllocations;
    std::array<CoalescedJob, coalescedJobSlots> coalescedParameterJobs;
    std::atomic<int> entriesOutstanding{0}; // submitted and not yet served or discarded
    std::atomic<bool> passRunning{false};
    juce::WaitableEvent passEnded;
    std::atomic<bool> wakeRequested{false}; // the thread's event is signalled for a pass to come

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizingThread)
};
