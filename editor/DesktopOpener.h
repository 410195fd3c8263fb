#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Hands a web address or a folder to the desktop, which opens it in the user's browser or file
    viewer, and says afterwards whether the desktop took it.

    On Linux that is the desktop's own opener program, run as a child of the host: each child
    is waited for, so none is left behind as a zombie for the rest of the host's life, and its
    exit status tells whether the address or folder could be opened. */
class DesktopOpener
{
public:
    /** Called on the message thread once the desktop has answered: true when it opened the
        address or folder. */
    using Answer = std::function<void (bool opened)>;

    DesktopOpener();
    ~DesktopOpener();

    void openAddress (const juce::URL& address, Answer answer);
    void openFolder (const juce::File& folder, Answer answer);

private:
    class Children;
    void open (const juce::String& target, Answer answer);

    juce::SharedResourcePointer<Children> children;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopOpener)
};
