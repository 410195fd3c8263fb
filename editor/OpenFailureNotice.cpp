#include "editor/OpenFailureNotice.h"

OpenFailureNotice::OpenFailureNotice()
{
    setMultiLine (true, true);
    setReadOnly (true);
    setCaretVisible (false);
    setScrollbarsShown (false);
    setPopupMenuEnabled (true);
    setColour (juce::TextEditor::backgroundColourId, palette.darkPlum);
    setColour (juce::TextEditor::textColourId, palette.cream);
    setColour (juce::TextEditor::outlineColourId, palette.dustyRose);
    setColour (juce::TextEditor::focusedOutlineColourId, palette.dustyRose);
    setColour (juce::TextEditor::highlightColourId, palette.dustyRose.withAlpha ((juce::uint8) 0x80));
    setVisible (false);
}

void OpenFailureNotice::openAddress (const juce::URL& address)
{
    const auto text = address.toString (true);
    desktopOpener.openAddress (address, [safeThis = juce::Component::SafePointer<OpenFailureNotice> (this), text] (bool opened)
                               {
                                   if (safeThis != nullptr)
                                       safeThis->showUnless (opened, "This address could not be opened here. Open it in your browser:\n" + text); });
}

void OpenFailureNotice::openFolder (const juce::File& folder)
{
    const auto text = folder.getFullPathName();
    desktopOpener.openFolder (folder, [safeThis = juce::Component::SafePointer<OpenFailureNotice> (this), text] (bool opened)
                              {
                                  if (safeThis != nullptr)
                                      safeThis->showUnless (opened, "This folder could not be shown here. Open it in your file viewer:\n" + text); });
}

void OpenFailureNotice::showUnless (bool opened, const juce::String& text)
{
    // An answer for an overlay the user has closed meanwhile is of no use any more.
    if (opened || getParentComponent() == nullptr || !getParentComponent()->isVisible())
        return;

    setText (text, false);
    setVisible (true);
    toFront (false);
}

void OpenFailureNotice::place (int bottom, const juce::Font& font)
{
    const auto& d = dimensions;
    const auto height = 5 * d.menuRowHeight;
    setBounds (d.menuWidth + d.menuRowHeight, bottom - height, d.menuContentWidth, height);
    setFont (font);
    applyFontToAllText (font);
}
