#pragma once

#include "link/IpcManager.h"

/** Routes the link's messages to the handlers the processor installs. */
class CommunicationManager
{
public:
    enum Role : int
    {
        unset = 0,
        hub = 1,
        marbleCourt = 2,
        quillmoss = 3
    };

    CommunicationManager();
    ~CommunicationManager();

    /** Whether the companion product is connected to this instance in its current role. */
    bool isLinked() const;

    IpcManager ipcManager;

    /** Set by the first prepareToPlay, before the link can deliver anything. */
    std::atomic<int> role{unset};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommunicationManager)
};
