#include "link/IpcManager.h"

IpcManager::IpcManager() = default;

IpcManager::~IpcManager()
{
    clientConnected = false;
    hubConnected = false;

    // A job that does not end in time is left to the pool's own teardown.
    threadPool.removeAllJobs (true, 250);
}
