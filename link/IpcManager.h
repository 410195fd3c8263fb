#pragma once

#include <juce_core/juce_core.h>

/** The named-pipe link to the companion product. It stays silent until the processor registers
    it; until then it only owns the pool its jobs will run on. */
class IpcManager
{
public:
    IpcManager();
    ~IpcManager();

    /** Set while this instance's connection to the companion product is up. */
    std::atomic<bool> clientConnected{false};

    /** The connection flag of the hub role, which this program never takes. */
    std::atomic<bool> hubConnected{false};

    /** Pipe creation, heartbeats and registry refresh run here, never on the host's threads. */
    juce::ThreadPool threadPool{3};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IpcManager)
};
