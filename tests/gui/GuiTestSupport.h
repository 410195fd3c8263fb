#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace juce
{
// The framework's own message pump; its public wrappers are hidden without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace gui
{
/** Handles every message that is already waiting, then returns. */
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** A transparent ARGB image of the given size with the drawing applied. */
inline juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

/** Largest per-channel difference of two colours, alpha included, compared premultiplied as
    images store them (so translucent colours are not judged by rounding noise), 0 to 255. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    const auto pa = a.getPixelARGB(), pb = b.getPixelARGB(); // premultiplied

    return juce::jmax (std::abs ((int) pa.getRed() - (int) pb.getRed()),
                       std::abs ((int) pa.getGreen() - (int) pb.getGreen()),
                       std::abs ((int) pa.getBlue() - (int) pb.getBlue()),
                       std::abs ((int) pa.getAlpha() - (int) pb.getAlpha()));
}

inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected,
                                           int tolerance = 3)
{
    auto actual = image.getPixelAt (x, y);

    if (colourDistance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

/** Number of pixels with any alpha in the area. */
inline int countVisiblePixels (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                ++count;

    return count;
}

inline int maximumAlpha (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    int maximum = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            maximum = juce::jmax (maximum, (int) image.getPixelAt (x, y).getAlpha());

    return maximum;
}

inline bool imagesEqual (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

/** Writes a snapshot as PNG into the folder named by QUILLMOSS_SCREENSHOT_DIR (see
    scripts/screenshots), to be looked at; without that variable nothing is written. */
inline void saveScreenshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("QUILLMOSS_SCREENSHOT_DIR", {});

    if (folder.isEmpty())
        return;

    auto file = juce::File (folder).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

/** A real top-level window on the test's X server, away from the pointer's resting place in
    the middle of the screen, with a way to drive the mouse through its peer as the platform
    would. */
class DesktopWindow : public juce::Component
{
public:
    explicit DesktopWindow (int width = 400, int height = 300)
    {
        setBounds (20, 20, width, height);
        setOpaque (true);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
        pumpMessages();
    }

    ~DesktopWindow() override
    {
        removeFromDesktop();
        pumpMessages();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    /** Moves the mouse to a point of a child (in the child's coordinates), with buttons up. */
    void moveMouseTo (juce::Component& target, juce::Point<int> local) { send (target, local, {}); }
    void moveMouseOutside() { send (*this, {getWidth() + 50, getHeight() + 50}, {}); }
    void pressMouse (juce::Component& target, juce::Point<int> local)
    {
        send (target, local, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    }
    void releaseMouse (juce::Component& target, juce::Point<int> local) { send (target, local, {}); }

    void click (juce::Component& target)
    {
        auto centre = target.getLocalBounds().getCentre();
        moveMouseTo (target, centre);
        pressMouse (target, centre);
        releaseMouse (target, centre);
    }

private:
    void send (juce::Component& target, juce::Point<int> local, juce::ModifierKeys modifiers)
    {
        auto* peer = getPeer();
        ASSERT_NE (peer, nullptr);

        auto inWindow = getLocalPoint (&target, local).toFloat();
        time += 20;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow, modifiers,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                time);
    }

    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace gui
