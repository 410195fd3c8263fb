/*
 * Swaps the process-wide HOME variable for a new folder and puts it back on destruction, so
 * objects whose lifetimes overlap must end in reverse order.
 */
#include "support/TemporaryHome.h"

#include <cstdlib>

TemporaryHome::TemporaryHome()
{
    // mkdtemp creates the folder atomically: test processes running side by side never share one.
    auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("quillmoss-home-XXXXXX")
                    .getFullPathName()
                    .toStdString();

    // mkdtemp replaces the X's in path itself, so path then holds the real name.
    if (mkdtemp (path.data()) != nullptr)
        folder = juce::File (path);

    if (auto* home = std::getenv ("HOME"))
    {
        hadHome = true;
        previousHome = home;
    }

    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
}

TemporaryHome::~TemporaryHome()
{
    // An unset HOME is unset again, not left as an empty string.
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
