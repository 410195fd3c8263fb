#include "plugin/PluginProcessor.h"

#if JUCE_LINUX || JUCE_MAC
#include <sys/mman.h>
#endif

// Where the engine's sample memory comes from and where it goes. The audio thread never asks the
// system for memory or gives it back: empty record buffers wait ready in a small stock, storage
// is allocated by worker jobs and switched in under the engine lock, and whatever the engine lets
// go of is freed by the worker, under the edit lock, so that no other thread is still reading it.

Buffer* QuillMossAudioProcessor::takeEmptyBuffer()
{
    Buffer* buffer = nullptr;

    if (emptyBuffers.tryPop (buffer))
    {
        --emptyBufferCount;
        wakeWorker(); // to make up the stock
    }
    else if (isAudioThread())
    {
        wakeWorker();
        return nullptr; // the stock ran out while the worker fell behind: it makes one later
    }
    else
    {
        buffer = new Buffer();
    }

    buffer->orient (buffersReversed);
    return buffer;
}

void QuillMossAudioProcessor::retireBuffer (Buffer* buffer)
{
    if (buffer == nullptr)
        return;

    if (!retiredBuffers.tryPush (buffer))
    {
        // Far more than the worker ever has to catch up with; only a worker that never runs gets
        // here, and then nobody else can be reading the buffer either.
        jassertfalse;
        delete buffer;
    }

    wakeWorker();
}

void QuillMossAudioProcessor::wakeWorker() noexcept
{
    if (resizingThread != nullptr)
        resizingThread->wake();
}

void QuillMossAudioProcessor::serviceWorkerPass()
{
    {
        const juce::ScopedLock edit (recordBufferLock);
        Buffer* buffer = nullptr;

        while (retiredBuffers.tryPop (buffer))
            delete buffer;
    }

    while (emptyBufferCount < emptyBufferStock)
    {
        auto* buffer = new Buffer();

        if (!emptyBuffers.tryPush (buffer))
        {
            delete buffer;
            break;
        }

        ++emptyBufferCount;
    }
}

void QuillMossAudioProcessor::releaseEngineStorage()
{
    Buffer* buffer = nullptr;

    while (retiredBuffers.tryPop (buffer))
        delete buffer;

    while (emptyBuffers.tryPop (buffer))
        delete buffer;

    emptyBufferCount = 0;

    for (auto& spare : readySpares)
        spare.reset();

    readySpareCount = 0;
}

std::unique_ptr<Buffer>& QuillMossAudioProcessor::bufferInSlot (BufferSlot slot)
{
    return slot == BufferSlot::record ? recordBuffer : spareRecordBuffer;
}

void QuillMossAudioProcessor::queueStorageForSlot (BufferSlot slot, bool marking)
{
    if (resizingThread == nullptr)
        return;

    // The input kept for a start that waits covers the takes this storage is for, and the ready
    // spares the takes that follow within it.
    queueKeptInputStorage();
    queueReadySpares();

    const auto channels = getTotalNumOutputChannels();
    const auto length = storageLengthForSlot (slot);

    if (auto* target = bufferInSlot (slot).get())
        if (target->storage().getNumChannels() == channels && target->storage().getNumSamples() == length)
            return;

    // The size is taken when the job runs: asked for again meanwhile, the job is not queued twice.
    resizingThread->allocateBuffersOnce (slot == BufferSlot::record ? recordStorageJob : spareStorageJob, [this, slot, marking]
                                         {
        int numChannels = 0, numSamples = 0;

        {
            const EngineLock lock (*this);
            numChannels = getTotalNumOutputChannels();
            numSamples = storageLengthForSlot (slot);
        }

        allocateRecordBufferStorage (slot, numChannels, numSamples, marking); });
}

int QuillMossAudioProcessor::readySparesWanted (int length) const
{
    if (length <= 0)
        return 0;

    // What is kept for a start reaches heldInputSeconds past its take's end, so as many takes
    // may follow it within that; the spare is the first of them.
    const auto held = (juce::int64) (heldInputSeconds * currentSampleRate.load());
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) readySpares.size(), (held + length - 1) / length - 1);
}

void QuillMossAudioProcessor::queueReadySpares()
{
    queueMirrorJob (readySparesJob, [this]
                    { makeReadySpares(); });
}

void QuillMossAudioProcessor::makeReadySpares()
{
    for (;;)
    {
        std::vector<std::unique_ptr<Buffer>> unfit;
        int channels = 0, length = 0;
        bool enough = false;

        {
            const EngineLock lock (*this);
            channels = getTotalNumOutputChannels();
            length = storageLengthForSlot (BufferSlot::spare);
            auto kept = 0;

            // Those made for another length or channel count go; the rest close up.
            for (int i = 0; i < readySpareCount; ++i)
            {
                auto& spare = readySpares[(size_t) i];

                if (spare->storage().getNumSamples() == length && spare->storage().getNumChannels() == channels)
                    readySpares[(size_t) kept++] = std::move (spare);
                else
                    unfit.push_back (std::move (spare));
            }

            readySpareCount = kept;
            enough = kept >= readySparesWanted (length);
        }

        // Never handed to the audio thread or read by anyone else: freed here, outside the lock.
        unfit.clear();

        if (enough || channels <= 0)
            return;

        auto made = std::make_unique<Buffer>();
        juce::AudioBuffer<float> storage, released;
        makeSilentStorage (storage, channels, length, true);
        made->replaceStorage (storage, released);

        const EngineLock lock (*this);

        if (length != storageLengthForSlot (BufferSlot::spare) || channels != getTotalNumOutputChannels() || readySpareCount >= juce::jmin ((int) readySpares.size(), readySparesWanted (length)))
            continue;

        // Made forwards; in the layers' orientation its storage is the audio current there.
        if (buffersReversed)
        {
            std::swap (made->forwardAudio, made->reversedAudio);
            made->orient (true);
        }

        readySpares[(size_t) readySpareCount++] = std::move (made);
    }
}

bool QuillMossAudioProcessor::storageMadeForTheNextTake() const
{
    const auto length = storageLengthForSlot (BufferSlot::spare);
    const auto fits = [length] (const Buffer* buffer)
    { return buffer != nullptr && buffer->currentAudio->getNumSamples() == length && buffer->currentAudio->getNumChannels() > 0; };

    return fits (spareRecordBuffer.get()) || (readySpareCount > 0 && fits (readySpares[(size_t) readySpareCount - 1].get()));
}

void QuillMossAudioProcessor::takeReadySpare()
{
    if (spareRecordBuffer != nullptr)
        return;

    const auto length = storageLengthForSlot (BufferSlot::spare);
    const auto channels = getTotalNumOutputChannels();

    while (readySpareCount > 0 && spareRecordBuffer == nullptr)
    {
        auto spare = std::move (readySpares[(size_t) --readySpareCount]);

        if (spare->storage().getNumSamples() == length && spare->storage().getNumChannels() == channels)
            spareRecordBuffer = std::move (spare);
        else
            retireBuffer (spare.release());
    }

    queueReadySpares();
}

int QuillMossAudioProcessor::keptInputCapacityWanted() const
{
    const auto longestTake = (juce::int64) juce::jmax (reservedRecordSamples(), bufferLengthSamples.load());
    const auto wanted = longestTake + (juce::int64) (heldInputSeconds * currentSampleRate.load());
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) std::numeric_limits<int>::max() / 2, wanted);
}

void QuillMossAudioProcessor::queueKeptInputStorage()
{
    if (resizingThread == nullptr)
        return;

    resizingThread->changeParameterOnce (keptInputStorageJob, [this]
                                         {
        int channels = 0, samples = 0;

        {
            const EngineLock lock (*this);
            channels = heldInput.getNumChannels();
            samples = keptInputCapacityWanted();
            const auto held = heldInput.getNumSamples();

            if (channels == 0 || (samples <= held && samples >= held / 2))
                return;
        }

        // Made and cleared here, so that the audio thread never meets a page it has not touched.
        juce::AudioBuffer<float> made (channels, samples);
        made.clear();

        {
            const EngineLock lock (*this);

            // A new preparation made a ring of its own meanwhile.
            if (heldInput.getNumChannels() != channels)
                return;

            // What is kept stays where it is: the ring is made again once the keeping is over.
            if (keepingInput || catchingUp || keptForTheNextTake || heldInputLength > 0)
            {
                keptInputStorageWanted = true;
                return;
            }

            std::swap (heldInput, made);
            forgetKeptInput();
        }

        // The ring let go of is freed here, on the worker, as made goes.
        });
}

int QuillMossAudioProcessor::storageLengthForSlot (BufferSlot slot) const
{
    return layers.isEmpty() && slot == BufferSlot::record ? reservedRecordSamples() : bufferLengthSamples.load();
}

void QuillMossAudioProcessor::allocateRecordBufferStorage (BufferSlot slot, int numChannels, int numSamples, bool marking)
{
    if (marking && recordBufferAllocating)
        return;

    const juce::ScopedLock edit (recordBufferLock);
    Buffer* target = nullptr;
    bool needsStorage = false, forOverdubs = false;

    {
        const EngineLock lock (*this);
        forOverdubs = slot == BufferSlot::spare || !layers.isEmpty();
        auto& holder = bufferInSlot (slot);

        // Made here rather than on the audio thread: the spare when a take starts, the record
        // buffer when the audio thread found the stock of empty ones used up.
        if (holder == nullptr)
            holder.reset (takeEmptyBuffer());

        target = holder.get();

        if (target == nullptr)
            return;

        if (marking)
            recordBufferAllocating = true;

        const auto& current = target->storage();
        needsStorage = current.getNumChannels() != numChannels || current.getNumSamples() != numSamples || !current.hasBeenCleared();
    }

    juce::AudioBuffer<float> fresh;

    // Overdubs write all of their record buffer; a first take only as much as the tempo asks of
    // the storage reserved for it.
    if (needsStorage)
        makeSilentStorage (fresh, numChannels, numSamples, forOverdubs);

    juce::AudioBuffer<float> released, releasedOther;

    {
        const EngineLock lock (*this);

        if (bufferInSlot (slot).get() == target)
        {
            if (needsStorage)
                target->replaceStorage (fresh, released);

            std::swap (*target->otherAudio, releasedOther);

            if (slot == BufferSlot::record)
                fitRecordBufferToTakeLength();
        }

        if (marking)
            recordBufferAllocating = false;
    }

    // A take may start in the next block: its first stretch is touched before then.
    if (needsStorage && slot == BufferSlot::record && !forOverdubs)
        touchRecordStorageAhead();

    // The old storage goes here, outside the engine lock.
}

void QuillMossAudioProcessor::makeSilentStorage (juce::AudioBuffer<float>& audio, int numChannels, int numSamples, bool resident)
{
    // A buffer marked silent before it is sized takes zeroed memory from the system, which costs
    // nothing up front, where clearing a long buffer afterwards writes all of it.
    audio = juce::AudioBuffer<float>();
    audio.clear();
    audio.setSize (juce::jmax (0, numChannels), juce::jmax (0, numSamples));

    if (!resident || audio.getNumSamples() == 0)
        return;

    // The system maps such memory a page at a time, at its first write, and that costs tens of
    // microseconds a page: storage the audio thread will write all of is mapped here instead.
    const auto samplesPerPage = (int) (4096 / sizeof (float));

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        auto* samples = audio.getWritePointer (c);

        for (int i = 0; i < audio.getNumSamples(); i += samplesPerPage)
            samples[i] = 0.0f;

        samples[audio.getNumSamples() - 1] = 0.0f;
    }

    audio.clear();
}

namespace
{
constexpr uintptr_t pageSize = 4096;

/** Has the system map the pages holding a stretch of samples, for writing. Changes no sample and
    reads none, so the audio thread may be writing the stretch meanwhile. */
void mapForWriting (const float* first, int count)
{
#if defined(MADV_POPULATE_WRITE)
    if (count <= 0)
        return;

    const auto begin = (uintptr_t) first & ~(pageSize - 1);
    const auto end = ((uintptr_t) (first + count) + pageSize - 1) & ~(pageSize - 1);
    madvise (reinterpret_cast<void*> (begin), end - begin, MADV_POPULATE_WRITE);
#else
    juce::ignoreUnused (first, count);
#endif
}

/** Writes each page holding a stretch of samples without changing a sample. A page the system
    mapped is not yet the program's everywhere: under some hypervisors the program's own first
    write to it still stops the processor for microseconds, unseen by any page fault count, and
    the audio thread would meet two such pages in every chunk of a take. */
void writeEachPage (const float* first, int count)
{
    const auto end = (uintptr_t) (first + count);

    for (auto page = (uintptr_t) first; page < end; page = (page & ~(pageSize - 1)) + pageSize)
        __atomic_fetch_add (reinterpret_cast<int*> (page & ~(uintptr_t) 3), 0, __ATOMIC_RELAXED);
}
} // namespace

void QuillMossAudioProcessor::keepRecordStorageTouchedAhead()
{
    // Only a first take writes storage that nobody touched before: the record buffer of an
    // overdub is made whole on the worker, and layers were written by whoever made them.
    if (recordBuffer == nullptr || bufferContent != BufferContent::empty || recordBuffer->storage().getNumChannels() == 0)
        return;

    const auto* storage = recordBuffer->storage().getReadPointer (0);
    const auto head = firstTakeHead();

    if (storage == touchAskedStorage && std::abs (head - touchAskedHead) < touchAheadSamples() / 4)
        return;

    touchAskedStorage = storage;
    touchAskedHead = head;
    queueMirrorJob (storageTouchJob, [this]
                    { touchRecordStorageAhead(); });
}

int QuillMossAudioProcessor::firstTakeHead() const
{
    // A take writes from its head on, in its direction; one waiting to start begins at the end
    // the orientation says.
    if (take.status() == RecordingStatus::recording)
        return recordPosition;

    return buffersReversed ? recordBuffer->currentAudio->getNumSamples() - 1 : 0;
}

void QuillMossAudioProcessor::touchRecordStorageAhead()
{
    // The edit lock keeps the storage alive while its pages are touched.
    const juce::ScopedLock edit (recordBufferLock);
    std::array<const float*, 2> channels{};
    const float* storageStart = nullptr;
    int start = 0, end = 0;
    bool reversed = false;

    // The take's head counted in storage samples.
    const auto storageHead = [this]
    { return (int) (recordBuffer->currentAudio->getReadPointer (0) - recordBuffer->storage().getReadPointer (0)) + firstTakeHead(); };

    {
        const EngineLock lock (*this);

        if (recordBuffer == nullptr || bufferContent != BufferContent::empty)
            return;

        const auto& storage = recordBuffer->storage();

        if (storage.getNumChannels() == 0 || recordBuffer->currentAudio->getNumChannels() == 0)
            return;

        // Waiting, the end of a reversed take follows the tempo, so the stretch reaches a little
        // past it too.
        const auto window = touchAheadSamples();
        const bool recording = take.status() == RecordingStatus::recording;
        const auto head = storageHead();
        reversed = buffersReversed;

        start = juce::jlimit (0, storage.getNumSamples(), reversed ? head - window : head);
        end = juce::jlimit (start, storage.getNumSamples(), reversed ? head + (recording ? 1 : window / 4) : head + window);
        storageStart = storage.getReadPointer (0);

        for (size_t c = 0; c < channels.size(); ++c)
            channels[c] = (int) c < storage.getNumChannels() ? storage.getReadPointer ((int) c) : nullptr;
    }

    for (const auto* channel : channels)
        if (channel != nullptr)
            mapForWriting (channel + start, end - start);

    // Writing a page must never meet the audio thread writing the take into it, so each stretch
    // of a page is written under the lock the audio thread writes under, nearest the head first,
    // and only while the take has not reached it. A hold is a page per channel: the audio thread
    // waits a few microseconds at most.
    constexpr int stretch = (int) (pageSize / sizeof (float));

    for (int done = 0; done < end - start; done += stretch)
    {
        const auto length = juce::jmin (stretch, end - start - done);
        const auto first = reversed ? end - done - length : start + done;
        const juce::ScopedLock engine (bufferLock);

        if (recordBuffer == nullptr || bufferContent != BufferContent::empty || recordBuffer->storage().getReadPointer (0) != storageStart
            || recordBuffer->currentAudio->getNumChannels() == 0)
            return;

        const auto head = storageHead();

        if (reversed ? first > head : first + length <= head)
            continue;

        for (const auto* channel : channels)
            if (channel != nullptr)
                writeEachPage (channel + first, length);
    }
}

//==============================================================================
bool QuillMossAudioProcessor::isAudioThread() const
{
    return juce::Thread::getCurrentThreadId() == audioThreadId.load();
}
