#include "support/TemporaryHome.h"

#include <cstdlib>
#include <unistd.h>

TemporaryHome::TemporaryHome()
{
    // Test processes run side by side: a name unique to this process keeps two of them from
    // choosing, and then deleting, the same folder.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("quillmoss-home-" + juce::String ((int) getpid()) + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
                                           {}, false);
    folder.createDirectory();

    if (auto* home = std::getenv ("HOME"))
    {
        hadHome = true;
        previousHome = home;
    }

    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
}

TemporaryHome::~TemporaryHome()
{
    if (hadHome)
        setenv ("HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

    folder.deleteRecursively();
}

juce::File TemporaryHome::getApplicationDataFolder() const
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}
