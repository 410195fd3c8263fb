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

void ResizingThread::submit (InboxEntry& entry)
{
    ++entriesOutstanding;

    // The inbox holds far more than arrives between two passes; should it ever be full, the
    // submitter yields until the worker has made room rather than lose the entry.
    for (int attempt = 0; !inbox.tryPush (entry); ++attempt)
    {
        if (attempt > 100000)
        {
            jassertfalse;
            --entriesOutstanding;

            if (entry.kind == EntryKind::allocation)
                --resizePending;

            delete entry.loadRequest;
            return;
        }

        juce::Thread::yield();
    }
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
    InboxEntry entry;

    while (inbox.tryPop (entry))
    {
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

    if (!allocationQueue.isEmpty())
    {
        std::unique_ptr<AllocationRequest> request (allocationQueue.removeAndReturn (0));

        if (request->job)
            request->job();

        request.reset();
        --resizePending;
        --entriesOutstanding;
    }

    if (!parameterQueue.isEmpty())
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
        passRunning = true;
        runPass();
        passRunning = false;
        passEnded.signal();

        // A plain sleep: a stop request does not cut it short.
        juce::Thread::sleep (10);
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
