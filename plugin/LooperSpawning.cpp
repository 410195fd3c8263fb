#include "plugin/PluginProcessor.h"

Looper* QuillMossAudioProcessor::spawnLooper (int)
{
    return nullptr;
}

Looper* QuillMossAudioProcessor::spawnNextLooper (Looper*)
{
    return nullptr;
}

double QuillMossAudioProcessor::getMotionPosition()
{
    return mouseClickPosition;
}
