#include "plugin/ResizingThread.h"

ResizingThread::ResizingThread()
    : juce::Thread ("Buffer resizing thread")
{
}

ResizingThread::~ResizingThread() = default;

void ResizingThread::run()
{
    while (!threadShouldExit())
        wait (10);
}
