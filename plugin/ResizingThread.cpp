#include "plugin/ResizingThread.h"

ResizingThread::ResizingThread()
    : juce::Thread ("Buffer resizing thread")
{
}

ResizingThread::~ResizingThread()
{
    // The owner has stopped the thread; whatever is still waiting is dropped without running.
    const juce::ScopedLock sl (queueLock);
    moveInboxIntoQueues();

    for (int i = allocationQueue.size(); --i >= 0;)
        allocationQueue.remove (i);

    for (int i = loadQueue.size(); --i >= 0;)
        loadQueue.remove (i);

    for (int i = parameterQueue.size(); --i >= 0;)
        parameterQueue.remove (i);

    allocationQueue.clear();
    loadQueue.clear();
    parameterQueue.clear();
    resizePending = 0;
    entriesOutstanding = 0;
}

void ResizingThread::wake() noexcept
{
    // Whoever finds no wake-up asked for since the last pass began signals it; the others know
    // that pass is still to come, and that it will see what they queued before asking.
    if (!wakeRequested.exchange (true, std::memory_order_acq_rel))
        notify();
}

void ResizingThread::submit (InboxEntry& entry)
{
    ++entriesOutstanding;

    if (!overflowing.load() && inbox.tryPush (entry))
    {
        wake();
        return;
    }

    // Only a worker held up for long gets here, and never from the audio thread, which asks for
    // coalesced jobs alone: the entry waits in memory of its own rather than being lost. Until the
    // worker takes the overflow, later entries join it, so that they keep their order.
    const juce::ScopedLock sl (overflowLock);
    overflowing = true;
    overflow.push_back (std::move (entry));
    wake();
}

bool ResizingThread::askFor (std::array<CoalescedJob, coalescedJobSlots>& jobs, int slot, Job& job)
{
    jassert (juce::isPositiveAndBelow (slot, coalescedJobSlots));

    if (!juce::isPositiveAndBelow (slot, coalescedJobSlots))
        return false;

    auto& entry = jobs[(size_t) slot];
    auto expected = (int) CoalescedJob::idle;

    // Already wanted, or another thread is filling it in: that job runs, reading the state then.
    if (!entry.state.compare_exchange_strong (expected, CoalescedJob::filling, std::memory_order_acquire))
        return false;

    ++entriesOutstanding;
    entry.job = std::move (job);
    entry.state.store (CoalescedJob::wanted, std::memory_order_release);
    wake();
    return true;
}

void ResizingThread::allocateBuffersOnce (int slot, Job job)
{
    // Counted before the job can be seen, so that no take starts between the two.
    ++resizePending;

    if (!askFor (coalescedAllocations, slot, job))
        --resizePending;
}

void ResizingThread::changeParameterOnce (int slot, Job job)
{
    askFor (coalescedParameterJobs, slot, job);
}

int ResizingThread::runWanted (std::array<CoalescedJob, coalescedJobSlots>& jobs, int limit)
{
    int ran = 0;

    for (auto& entry : jobs)
    {
        if (ran == limit)
            break;

        if (entry.state.load (std::memory_order_acquire) != CoalescedJob::wanted)
            continue;

        // Idle again before it runs: a request made while it runs is for a state it may not see.
        Job job (std::move (entry.job));
        entry.job = nullptr;
        entry.state.store (CoalescedJob::idle, std::memory_order_release);

        if (job)
            job();

        --entriesOutstanding;
        ++ran;
    }

    return ran;
}

void ResizingThread::allocateBuffers (int numChannels, int numSamples, Job job)
{
    ++resizePending;

    InboxEntry entry;
    entry.kind = EntryKind::allocation;
    entry.numChannels = numChannels;
    entry.numSamples = numSamples;
    entry.job = std::move (job);
    submit (entry);
}

void ResizingThread::changeParameter (Job job)
{
    InboxEntry entry;
    entry.kind = EntryKind::parameter;
    entry.job = std::move (job);
    submit (entry);
}

void ResizingThread::addLoadRequest (std::unique_ptr<LoadFileRequest> request)
{
    InboxEntry entry;
    entry.kind = EntryKind::load;
    entry.loadRequest = request.release();
    submit (entry);
}

void ResizingThread::moveInboxIntoQueues()
{
    std::vector<InboxEntry> overflowed;
    InboxEntry entry;
    bool inboxEmptied = false;

    // The inbox first: while the overflow holds anything, nothing newer goes into the inbox.
    for (size_t next = 0;;)
    {
        if (!inboxEmptied && !inbox.tryPop (entry))
        {
            inboxEmptied = true;
            const juce::ScopedLock sl (overflowLock);
            std::swap (overflowed, overflow);
            overflowing = false;
        }

        if (inboxEmptied)
        {
            if (next == overflowed.size())
                break;

            entry = std::move (overflowed[next++]);
        }

        switch (entry.kind)
        {
            case EntryKind::allocation:
            {
                auto* request = new AllocationRequest();
                request->numChannels = entry.numChannels;
                request->numSamples = entry.numSamples;
                request->job = std::move (entry.job);
                allocationQueue.add (request);
                break;
            }

            case EntryKind::parameter:
                parameterQueue.add (new Job (std::move (entry.job)));
                break;

            case EntryKind::load:
                loadQueue.add (entry.loadRequest);
                entry.loadRequest = nullptr;
                break;

            case EntryKind::none:
                break;
        }
    }
}

void ResizingThread::runPass()
{
    const juce::ScopedLock sl (queueLock);

    // Entries submitted during this pass (its own jobs' included) wait for the next one.
    moveInboxIntoQueues();

    if (onPass)
        onPass();

    resizePending -= runWanted (coalescedAllocations);

    if (!allocationQueue.isEmpty())
    {
        std::unique_ptr<AllocationRequest> request (allocationQueue.removeAndReturn (0));

        if (request->job)
            request->job();

        request.reset();
        --resizePending;
        --entriesOutstanding;
    }

    // Parameter jobs keep their pace of one per pass: each write reaches the host as a message,
    // and a host drains those between blocks.
    if (runWanted (coalescedParameterJobs, 1) == 0 && !parameterQueue.isEmpty())
    {
        std::unique_ptr<Job> job (parameterQueue.removeAndReturn (0));

        if (*job)
            (*job)();

        job.reset();
        --entriesOutstanding;
    }

    if (!loadQueue.isEmpty())
    {
        std::unique_ptr<LoadFileRequest> request (loadQueue.removeAndReturn (0));
        serveLoadRequest (*request);
        request.reset();
        --entriesOutstanding;
    }
}

void ResizingThread::serveLoadRequest (LoadFileRequest& request)
{
    if (request.file == juce::File() || !request.file.existsAsFile())
        return;

    std::unique_ptr<juce::AudioFormatReader> reader;

    if (request.formatManager != nullptr)
        reader.reset (request.formatManager->createReaderFor (request.file));

    if (request.callback)
        request.callback (reader.get());
}

void ResizingThread::run()
{
    while (!threadShouldExit())
    {
        // Taken before the pass looks at anything, so that a wake-up asked for from here on
        // brings another pass.
        wakeRequested.exchange (false, std::memory_order_acq_rel);

        passRunning = true;
        runPass();
        passRunning = false;
        passEnded.signal();

        if (threadShouldExit())
            break;

        // Work left keeps the pace of one entry per queue every 10 ms, which a plain sleep keeps
        // whatever arrives meanwhile. With none the worker sleeps until woken; a stop request
        // wakes it too.
        if (entriesOutstanding.load() > 0 || (hasOngoingWork && hasOngoingWork()))
            juce::Thread::sleep (10);
        else
            wait (-1);
    }
}

bool ResizingThread::waitUntilIdle (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (entriesOutstanding.load() == 0 && !passRunning.load())
            return true;

        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0)
            return false;

        passEnded.wait (juce::jmin (20, (int) left + 1));
    }
}
