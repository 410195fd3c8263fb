#include "support/TemporaryHome.h"

#include <cstdlib>

TemporaryHome::TemporaryHome()
{
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("quillmoss-home", {}, false);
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
