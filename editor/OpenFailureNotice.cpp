#include "editor/OpenFailureNotice.h"

namespace
{
const char* const copyText = "Copy";
const char* const copiedText = "Copied";

/** A font of the same size and style that has not yet been measured: a font keeps the face it
    was first measured with, and the window's look, which gives the embedded face, may have come
    into place since. */
juce::Font freshFont (const juce::Font& font)
{
    return juce::Font (font.getTypefaceName(), font.getHeight(), font.getStyleFlags());
}

/** The pieces that stay together: each ends with a character after which a line may break. */
juce::StringArray piecesEndingAfter (const juce::String& text, const juce::String& breakAfter)
{
    juce::StringArray pieces;
    juce::String piece;

    for (auto c : text)
    {
        piece += c;

        if (breakAfter.containsChar (c))
        {
            pieces.add (piece);
            piece = {};
        }
    }

    if (piece.isNotEmpty())
        pieces.add (piece);

    return pieces;
}

/** Lines of at most the given width, joined from the pieces in order; a piece wider than a line
    is broken first after any of the given characters, and only as a last resort anywhere. */
juce::StringArray fillLines (const juce::StringArray& pieces, const juce::Font& font, float width, const juce::String& breakAfter)
{
    juce::StringArray lines;
    juce::String line;

    auto fits = [&] (const juce::String& text)
    { return font.getStringWidthFloat (text.trimEnd()) <= width; };

    for (const auto& piece : pieces)
    {
        if (fits (line + piece))
        {
            line += piece;
            continue;
        }

        if (line.isNotEmpty())
            lines.add (line.trimEnd());

        line = {};

        if (fits (piece))
        {
            line = piece;
            continue;
        }

        // Too wide on a line of its own: a long folder name or a word without blanks.
        const auto smaller = breakAfter.isEmpty() ? juce::StringArray (piece) : piecesEndingAfter (piece, breakAfter);

        if (smaller.size() > 1)
        {
            auto broken = fillLines (smaller, font, width, {});
            line = broken[broken.size() - 1];
            broken.remove (broken.size() - 1);
            lines.addArray (broken);
            continue;
        }

        for (auto c : piece)
        {
            if (!fits (line + juce::String::charToString (c)) && line.isNotEmpty())
            {
                lines.add (line);
                line = {};
            }

            line += c;
        }
    }

    if (line.trimEnd().isNotEmpty())
        lines.add (line.trimEnd());

    return lines;
}

} // namespace

juce::Font OpenFailureNotice::ButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return freshFont (font);
}

//==============================================================================
OpenFailureNotice::OpenFailureNotice()
{
    setOpaque (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);

    copyButton.setLookAndFeel (&buttonLookAndFeel);
    copyButton.setButtonText (copyText);
    copyButton.setColour (juce::TextButton::buttonColourId, palette.cream);
    copyButton.setColour (juce::TextButton::textColourOffId, palette.darkPlum);
    copyButton.onClick = [this]
    {
        juce::SystemClipboard::copyTextToClipboard (target);
        copyButton.setButtonText (copiedText);
    };
    addAndMakeVisible (copyButton);

    setVisible (false);
}

OpenFailureNotice::~OpenFailureNotice()
{
    if (listenedOverlay != nullptr)
        listenedOverlay->removeMouseListener (this);

    copyButton.setLookAndFeel (nullptr);
}

void OpenFailureNotice::openAddress (const juce::URL& address)
{
    const auto text = address.toString (true);
    desktopOpener.openAddress (address, [safeThis = juce::Component::SafePointer<OpenFailureNotice> (this), text] (bool opened)
                               {
                                   if (safeThis != nullptr)
                                       safeThis->showUnless (opened, "This address could not be opened here. Open it in your browser:", text); });
}

void OpenFailureNotice::openFolder (const juce::File& folder)
{
    const auto text = folder.getFullPathName();
    desktopOpener.openFolder (folder, [safeThis = juce::Component::SafePointer<OpenFailureNotice> (this), text] (bool opened)
                              {
                                  if (safeThis != nullptr)
                                      safeThis->showUnless (opened, "This folder could not be shown here. Open it in your file viewer:", text); });
}

void OpenFailureNotice::showUnless (bool opened, const juce::String& newSentence, const juce::String& where)
{
    // An answer for an overlay the user has closed meanwhile is of no use any more.
    if (opened || getParentComponent() == nullptr || !getParentComponent()->isVisible())
        return;

    sentence = newSentence;
    target = where;
    copyButton.setButtonText (copyText);
    layOut();
    setVisible (true);
    toFront (false);
}

//==============================================================================
void OpenFailureNotice::place (juce::Rectangle<int> newRoom, const juce::Font& newFont)
{
    room = newRoom;
    font = newFont;
    layOut();
}

float OpenFailureNotice::lineHeight() const
{
    return std::ceil (font.getHeight() * 1.2f);
}

void OpenFailureNotice::layOut()
{
    if (room.isEmpty())
        return;

    // Should the room ever be too small for the text, the text gets smaller rather than cut.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto measuring = freshFont (font);
        const auto padding = std::round (font.getHeight() * 0.5f);
        const auto width = (float) room.getWidth() - 2.0f * padding;
        // A little slack: text is drawn glyph by glyph and rounds differently from measuring.
        const auto lineWidth = width - 1.0f;

        const auto sentenceLines = fillLines (piecesEndingAfter (sentence, " "), measuring, lineWidth, {});
        // An address or path breaks only where it has a slash; a name too long for a line breaks
        // at its own separators first.
        const auto targetLines = fillLines (piecesEndingAfter (target, "/"), measuring, lineWidth, "_-.");

        lines.clear();
        auto y = padding;

        for (const auto& text : sentenceLines)
        {
            lines.push_back ({text, {padding, y, width, lineHeight()}, false});
            y += lineHeight();
        }

        for (const auto& text : targetLines)
        {
            lines.push_back ({text, {padding, y, width, lineHeight()}, true});
            y += lineHeight();
        }

        const auto buttonHeight = std::round (lineHeight() * 1.4f);
        const auto buttonWidth = std::round (juce::jmax (measuring.getStringWidthFloat (copyText), measuring.getStringWidthFloat (copiedText)) + 2.0f * font.getHeight());
        y += padding * 0.5f;
        copyButton.setBounds ((int) padding, (int) y, (int) buttonWidth, (int) buttonHeight);
        const auto height = (int) std::ceil (y + buttonHeight + padding);

        if (height <= room.getHeight() || font.getHeight() < 6.0f)
        {
            setBounds (room.getX(), room.getCentreY() - height / 2, room.getWidth(), height);
            break;
        }

        font = font.withHeight (font.getHeight() * 0.9f);
    }

    buttonLookAndFeel.font = font;
    repaint();
}

//==============================================================================
void OpenFailureNotice::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (palette.darkPlum);
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (palette.dustyRose);
    g.drawRoundedRectangle (area, 6.0f, 1.5f);

    g.setFont (freshFont (font));

    for (const auto& line : lines)
    {
        // The address in the colour of the links it came from.
        g.setColour (line.ofTarget ? palette.terracotta.brighter (0.6f) : palette.cream);
        g.drawText (line.text, line.area, juce::Justification::centredLeft, false);
    }
}

void OpenFailureNotice::mouseDown (const juce::MouseEvent& e)
{
    // Presses anywhere in the overlay arrive here too: all but those on the copy button end
    // the notice, which has said what it had to.
    if (e.eventComponent == &copyButton)
        return;

    setVisible (false);
}

void OpenFailureNotice::parentHierarchyChanged()
{
    auto* overlay = getParentComponent();

    if (overlay == listenedOverlay.getComponent())
        return;

    if (listenedOverlay != nullptr)
        listenedOverlay->removeMouseListener (this);

    listenedOverlay = overlay;

    if (overlay != nullptr)
        overlay->addMouseListener (this, true);
}
