/*  A process of link instances that write their registry lines, for tests that need several
    processes sharing the link files under one HOME (a host that runs each plug-in in a process of
    its own, or two hosts side by side).

    Usage: registry_writer <first link id> <instances> <rewrites>
    Prints "ready" once its instances exist, and waits for "go" on stdin, so that a test can start
    every process's registrations at once. Then registers the instances (ids first, first + 1, ...),
    waits until each has its pipe, rewrites each instance's line <rewrites> times, and prints
    "done" followed by the pipe names (or "failed"). A registration writes its line on a link
    thread, which "done" does not wait for; the rewrites here are done when it is printed, so a
    test that checks the lines after "done" asks for at least one. Its pipes stay open until "quit" or the end of
    stdin: a line whose pipe is gone may be dropped by the next writer, as its instance has ended. */

#include "link/IpcManager.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: registry_writer <first link id> <instances> <rewrites>" << std::endl;
        return 2;
    }

    const auto firstId = std::stoi (argv[1]);
    const auto numInstances = std::stoi (argv[2]);
    const auto numRewrites = std::stoi (argv[3]);

    std::vector<std::unique_ptr<IpcManager>> instances;

    for (int i = 0; i < numInstances; ++i)
        instances.push_back (std::make_unique<IpcManager>());

    std::cout << "ready" << std::endl;

    std::string line;

    if (!std::getline (std::cin, line) || line != "go")
        return 1;

    for (int i = 0; i < numInstances; ++i)
        instances[(size_t) i]->registerAsQuillmoss (firstId + i, {}, {});

    // The time limit only decides how long a process whose pipe cannot be made takes to say so.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    auto registered = true;

    for (int i = 0; i < numInstances && registered; ++i)
    {
        while (instances[(size_t) i]->registeredId != firstId + i || !instances[(size_t) i]->isPipeOpen())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
            {
                registered = false;
                break;
            }

            juce::Thread::sleep (1);
        }
    }

    if (registered)
    {
        for (int rewrite = 0; rewrite < numRewrites; ++rewrite)
            for (auto& instance : instances)
                instance->addOrUpdatePipeEntry();

        std::cout << "done";

        for (auto& instance : instances)
            std::cout << " " << instance->getPipeName();

        std::cout << std::endl;
    }
    else
    {
        std::cout << "failed" << std::endl;
    }

    // Still there for "quit", which the test sends whatever the outcome.
    while (std::getline (std::cin, line) && line != "quit")
    {
    }

    return registered ? 0 : 1;
}
