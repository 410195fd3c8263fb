#include "gui/GuiTestSupport.h"
#include "gui/WidgetGallery.h"

// Renders the widget gallery at several scales. With QUILLMOSS_SCREENSHOT_DIR set (see
// scripts/screenshots) the snapshots are written there as PNG files to be looked at.
TEST (Screenshots, WidgetGalleryAtEveryScale)
{
    WidgetGallery gallery;
    const auto folder = juce::SystemStats::getEnvironmentVariable ("QUILLMOSS_SCREENSHOT_DIR", {});

    for (auto scale : {0.5f, 1.0f, 2.0f})
    {
        auto shot = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, scale);
        ASSERT_EQ (shot.getWidth(), juce::roundToInt (WidgetGallery::galleryWidth * scale));
        EXPECT_GT (gui::countVisiblePixels (shot, shot.getBounds()), shot.getWidth() * shot.getHeight() / 2);

        if (folder.isNotEmpty())
        {
            auto file = juce::File (folder).getChildFile ("widgets@" + juce::String (scale) + "x.png");
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
        }
    }
}
