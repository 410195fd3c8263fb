#pragma once

#include "plugin/BoundedQueue.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <functional>
#include <memory>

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
    parameter, load, while holding queueLock, then sleeps 10 ms.

    Submitting never waits for a pass and never allocates: entries go into a lock-free inbox
    that the worker empties into its queues at the start of the next pass. The audio thread can
    therefore queue work even while a pass imports a long file. */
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

    void submit (InboxEntry& entry);
    void moveInboxIntoQueues();
    void runPass();
    void serveLoadRequest (LoadFileRequest&);

    BoundedQueue<InboxEntry, 1024> inbox;
    std::atomic<int> entriesOutstanding{0}; // submitted and not yet served or discarded
    std::atomic<bool> passRunning{false};
    juce::WaitableEvent passEnded;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizingThread)
};
