// How often an instance with nothing to do wakes its own threads: a prepared processor, fed
// silence in real time by a stand-in audio thread, with no companion program on its link and no
// editor, held for a while. Each thread started while the instance is made and prepared is
// counted by its context switches: every sleep that ends is a wake-up, and a thread that waits on
// an event instead of polling has none while nothing happens. The host's own threads (here the
// main thread, which pumps messages, and the audio thread) are left out.
//
// The framework's timer thread is counted apart: the parameter state's timer starts it, one per
// process whatever the number of instances, and it wakes at least ten times a second while any
// timer of any plug-in or host in the process exists.
//
// Usage: quillmoss_idle [seconds held]   (default 5)

#include "plugin/PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // hidden without modal loops
} // namespace juce

namespace
{
constexpr double settleSeconds = 1.5; // the link's pipe is made and announced meanwhile
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr const char* frameworkTimerThreadName = "JUCE Timer";

struct Switches
{
    std::string name;
    long long voluntary = 0, involuntary = 0;
};

std::atomic<int> signalledThread{0};

void noteSignalledThread (int) { signalledThread = (int) ::syscall (SYS_gettid); }

/** The kernel's id of a running juce::Thread, which it tells from inside a signal handler. */
int kernelIdOf (juce::Thread& thread)
{
    signalledThread = 0;
    const auto previous = std::signal (SIGUSR2, noteSignalledThread);
    pthread_kill ((pthread_t) thread.getThreadId(), SIGUSR2);

    for (int i = 0; i < 1000 && signalledThread == 0; ++i)
        juce::Thread::sleep (1);

    std::signal (SIGUSR2, previous);
    return signalledThread;
}

/** The system keeps 15 characters of a thread's name, and the framework sets none that is
    longer: the worker's name is, so it keeps the name of the thread that started it. */
void nameWorker (std::map<int, Switches>& threads, int workerId)
{
    if (auto found = threads.find (workerId); found != threads.end())
        found->second.name = "Buffer resizing thread";
}

std::set<int> currentThreads()
{
    std::set<int> ids;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        ids.insert (entry.getFile().getFileName().getIntValue());

    return ids;
}

std::map<int, Switches> readSwitches (const std::set<int>& threads)
{
    std::map<int, Switches> result;

    for (const auto id : threads)
    {
        const auto folder = juce::File ("/proc/self/task").getChildFile (juce::String (id));
        Switches switches;
        switches.name = folder.getChildFile ("comm").loadFileAsString().trim().toStdString();

        juce::StringArray lines;
        lines.addLines (folder.getChildFile ("status").loadFileAsString());

        for (const auto& line : lines)
        {
            if (line.startsWith ("voluntary_ctxt_switches:"))
                switches.voluntary = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            else if (line.startsWith ("nonvoluntary_ctxt_switches:"))
                switches.involuntary = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        }

        if (!switches.name.empty())
            result[id] = switches;
    }

    return result;
}

/** The host's audio thread: silence into the processor, block by block, at a device's pace. */
class SilenceFeed
{
public:
    explicit SilenceFeed (QuillMossAudioProcessor& processor)
        : feeding ([this, &processor]
                   {
                       pthread_setname_np (pthread_self(), feedThreadName);
                       juce::AudioBuffer<float> silence (2, blockSize);
                       juce::MidiBuffer noEvents;
                       auto due = juce::Time::getMillisecondCounterHiRes();

                       for (; !stopping; due += 1000.0 * blockSize / sampleRate)
                       {
                           silence.clear();
                           processor.processBlock (silence, noEvents);
                           std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (juce::jmax (0.0, due - juce::Time::getMillisecondCounterHiRes())));
                       }
                   })
    {
    }

    ~SilenceFeed()
    {
        stopping = true;
        feeding.join();
    }

    static constexpr const char* feedThreadName = "host audio";

private:
    std::atomic<bool> stopping{false};
    std::thread feeding;
};

/** Serves the message thread as a host's would, for a while. */
void pumpMessages (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (5);
    }
}
} // namespace

int main (int argc, char* argv[])
{
    const double heldSeconds = argc > 1 ? juce::jmax (1.0, std::atof (argv[1])) : 5.0;

    // The maker's web service is never asked: the update check stays off.
    setenv ("QUILLMOSS_UPDATE_URL", "", 1);

    const juce::ScopedJuceInitialiser_GUI framework;
    const TemporaryHome home;
    const auto hostThreads = currentThreads();

    std::map<int, Switches> before, after;

    {
        auto processor = std::make_unique<QuillMossAudioProcessor>();
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);

        auto feed = std::make_unique<SilenceFeed> (*processor);
        pumpMessages (settleSeconds);

        std::set<int> instanceThreads;

        for (const auto id : currentThreads())
            if (hostThreads.count (id) == 0)
                instanceThreads.insert (id);

        // The audio thread is the host's.
        for (auto it = instanceThreads.begin(); it != instanceThreads.end();)
        {
            const auto name = juce::File ("/proc/self/task").getChildFile (juce::String (*it)).getChildFile ("comm").loadFileAsString().trim();
            it = name == SilenceFeed::feedThreadName ? instanceThreads.erase (it) : std::next (it);
        }

        const auto workerId = kernelIdOf (*processor->resizingThread);
        before = readSwitches (instanceThreads);
        pumpMessages (heldSeconds);
        after = readSwitches (instanceThreads);
        nameWorker (after, workerId);

        feed.reset();
        processor->releaseResources();
    }

    std::printf ("Idle instance, no companion program, %.0f s held: wake-ups per second of its own threads\n\n", heldSeconds);
    std::printf ("| thread | voluntary/s | involuntary/s | wake-ups/s |\n|---|---|---|---|\n");

    double total = 0.0, timerThread = 0.0;

    for (const auto& [id, end] : after)
    {
        const auto start = before.find (id);

        if (start == before.end())
            continue;

        const auto voluntary = (double) (end.voluntary - start->second.voluntary) / heldSeconds;
        const auto involuntary = (double) (end.involuntary - start->second.involuntary) / heldSeconds;
        (end.name == frameworkTimerThreadName ? timerThread : total) += voluntary + involuntary;
        std::printf ("| %s | %.1f | %.1f | %.1f |\n", end.name.c_str(), voluntary, involuntary, voluntary + involuntary);
    }

    std::printf ("| **the instance's threads** | | | **%.1f** |\n", total);
    std::printf ("| with the framework's timer thread | | | %.1f |\n", total + timerThread);
    return 0;
}
