#include "editor/DesktopOpener.h"

#if JUCE_LINUX || JUCE_BSD
 #include <csignal>
 #include <fcntl.h>
 #include <spawn.h>
 #include <sys/wait.h>
 #include <unistd.h>

extern char** environ;
#endif

#include <mutex>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
namespace
{
/** The desktop's opener program found on the search path, or no file. */
juce::File findOpenerProgram()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    for (auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (folder.isEmpty() || !juce::File::isAbsolutePath (folder))
            continue;

        const auto program = juce::File (folder).getChildFile ("xdg-open");

        if (program.existsAsFile() && access (program.getFullPathName().toRawUTF8(), X_OK) == 0)
            return program;
    }

    return {};
}

/** Starts the opener on the target with nothing of the host's but its environment: no open
    files, no blocked or ignored signals, a session of its own (the browser it may start must
    outlive the host). Returns its process id, or -1. */
pid_t startOpener (const juce::File& program, const juce::String& target)
{
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&files);
    posix_spawnattr_init (&attributes);

    for (auto descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen (&files, descriptor, "/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);

    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &allSignals);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    const auto programPath = program.getFullPathName();
    char* const arguments[] = {const_cast<char*> (programPath.toRawUTF8()), const_cast<char*> (target.toRawUTF8()), nullptr};

    pid_t child = -1;

    if (posix_spawn (&child, programPath.toRawUTF8(), &files, &attributes, arguments, environ) != 0)
        child = -1;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&files);
    return child;
}
} // namespace

/** The children started by every opener of this plug-in, and the thread that waits for them and
    hands their answers to the message thread. Shared, so it lives while any window of the
    plug-in is open; a child still running when the last one closes is left to the system. */
class DesktopOpener::Children : private juce::Thread
{
public:
    Children()
        : juce::Thread ("Desktop opener")
    {
        startThread();
    }

    ~Children() override
    {
        signalThreadShouldExit();
        notify();
        stopThread (5000);
    }

    void add (pid_t child, Answer answer)
    {
        {
            const std::scoped_lock lock (mutex);
            running.push_back ({child, std::move (answer)});
        }

        notify();
    }

private:
    struct Child
    {
        pid_t id;
        Answer answer;
    };

    void run() override
    {
        while (!threadShouldExit())
        {
            std::vector<std::pair<Answer, bool>> finished;
            bool anyRunning = false;

            {
                const std::scoped_lock lock (mutex);

                for (auto child = running.begin(); child != running.end();)
                {
                    int status = 0;
                    const auto result = waitpid (child->id, &status, WNOHANG);

                    if (result == 0)
                    {
                        ++child;
                        continue;
                    }

                    // The opener's exit status says whether the desktop could open the target.
                    // A host that has its children reaped for it leaves nothing to tell: no
                    // news is taken for good news.
                    const auto opened = result < 0 || (WIFEXITED (status) && WEXITSTATUS (status) == 0);
                    finished.emplace_back (std::move (child->answer), opened);
                    child = running.erase (child);
                }

                anyRunning = !running.empty();
            }

            for (auto& [answer, opened] : finished)
                juce::MessageManager::callAsync ([answer = std::move (answer), opened = opened]
                                                 { answer (opened); });

            // A child's end sends no message that a plug-in may listen for (the host owns the
            // signal handlers), so the running ones are looked at now and then.
            wait (anyRunning ? 50 : -1);
        }
    }

    std::mutex mutex;
    std::vector<Child> running;
};

void DesktopOpener::open (const juce::String& target, Answer answer)
{
    const auto program = findOpenerProgram();
    const auto child = program == juce::File() ? -1 : startOpener (program, target);

    if (child < 0)
    {
        juce::MessageManager::callAsync ([answer = std::move (answer)]
                                         { answer (false); });
        return;
    }

    children->add (child, std::move (answer));
}

#else

/** Elsewhere the framework asks the system directly, which leaves no child behind. */
class DesktopOpener::Children
{
};

void DesktopOpener::open (const juce::String& target, Answer answer)
{
    const auto opened = juce::File::isAbsolutePath (target) ? juce::File (target).startAsProcess()
                                                           : juce::URL (target).launchInDefaultBrowser();
    juce::MessageManager::callAsync ([answer = std::move (answer), opened]
                                     { answer (opened); });
}

#endif

DesktopOpener::DesktopOpener() = default;
DesktopOpener::~DesktopOpener() = default;

void DesktopOpener::openAddress (const juce::URL& address, Answer answer)
{
    open (address.toString (true), std::move (answer));
}

void DesktopOpener::openFolder (const juce::File& folder, Answer answer)
{
    open (folder.getFullPathName(), std::move (answer));
}
