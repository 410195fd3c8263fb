#include "gui/GuiTestSupport.h"
#include "gui/WidgetGallery.h"

// Renders the widget gallery at several scales. With QUILLMOSS_SCREENSHOT_DIR set (see
// scripts/screenshots) the snapshots are written there as PNG files to be looked at.
TEST (Screenshots, WidgetGalleryAtEveryScale)
{
    WidgetGallery gallery;

    for (auto scale : {0.5f, 1.0f, 2.0f})
    {
        auto shot = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, scale);
        ASSERT_EQ (shot.getWidth(), juce::roundToInt (WidgetGallery::galleryWidth * scale));
        EXPECT_GT (gui::countVisiblePixels (shot, shot.getBounds()), shot.getWidth() * shot.getHeight() / 2);
        gui::saveScreenshot (shot, "widgets@" + juce::String (scale) + "x");
    }
}
