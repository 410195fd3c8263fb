#pragma once

#include <juce_core/juce_core.h>

/** Points HOME at a fresh temporary folder for the lifetime of the object, so that
    everything the code under test writes into the user's folders lands there. */
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    juce::File getFolder() const { return folder; }

    /** JUCE's user application data folder below the temporary home. */
    juce::File getApplicationDataFolder() const;

private:
    juce::File folder;
    juce::String previousHome;
    bool hadHome = false;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};
