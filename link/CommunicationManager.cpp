#include "link/CommunicationManager.h"

CommunicationManager::CommunicationManager() = default;
CommunicationManager::~CommunicationManager() = default;

bool CommunicationManager::isLinked() const
{
    return role == hub ? ipcManager.hubConnected.load() : ipcManager.clientConnected.load();
}
