#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** One queued audio-file import. */
struct LoadFileRequest
{
    bool isLocalFile = true;
    juce::URL url;
    juce::File file;
    juce::AudioFormatManager* formatManager = nullptr;
    std::function<void (juce::AudioFormatReader*)> callback;
    bool deleteFileAfterLoading = false;
};

/** The processor's background worker. The audio thread never allocates or waits on long work: it
    queues record-buffer allocations, parameter changes the host must see, and file imports here. */
class ResizingThread : public juce::Thread
{
public:
    struct AllocationRequest
    {
        int numChannels = 0;
        int numSamples = 0;
        std::function<void()> job;
    };

    ResizingThread();
    ~ResizingThread() override;

    void run() override;

    std::atomic<bool> resizePending{false};
    juce::CriticalSection queueLock;
    juce::OwnedArray<AllocationRequest> allocationQueue;
    juce::OwnedArray<LoadFileRequest> loadQueue;
    juce::OwnedArray<std::function<void()>> parameterQueue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizingThread)
};
