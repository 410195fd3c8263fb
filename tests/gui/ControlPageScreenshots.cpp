#include "gui/EditorTestSupport.h"

// Each control page as PNG files (see scripts/screenshots): at the design size and at the
// smallest window step, where the labels take the larger font. Without QUILLMOSS_SCREENSHOT_DIR
// they are only rendered.

class ScreenshotsOfThePages : public EditorTest
{
protected:
    using Page = ResizableComponent::ControlPage;

    void shoot (Page page, const juce::String& name)
    {
        if (page != Page::basic)
            view().showControlPanel (page);

        gui::poll (view());
        // The pages bring their controls in line as they paint: the first snapshot does that.
        editor->createComponentSnapshot (editor->getLocalBounds());
        const auto shot = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_EQ (shot.getWidth(), editor->getWidth());
        gui::saveScreenshot (shot, name);

        // The small window drawn at twice its size, to read what it shows.
        if (view().compactMode)
            gui::saveScreenshot (editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f), name + "@2x");

        view().showControlPanel (Page::basic);
    }

    void shootAllPages (const juce::String& suffix)
    {
        setChoice (processor.recordingModeId, "Classic recording");
        shoot (Page::basic, "page-basic-classic" + suffix);
        setChoice (processor.recordingModeId, "Auto recording");
        setChoice (processor.motionModeId, "Wander");
        shoot (Page::basic, "page-basic-auto-wander" + suffix);
        setChoice (processor.motionModeId, "Forward");

        shoot (Page::buffer, "page-buffer" + suffix);
        setChoice (processor.recordingModeId, "File import");
        setChoice (processor.overdubbingModeId, "Sustain");
        setParameter (processor.clockedBufferLengthId, 0.0f);
        shoot (Page::buffer, "page-buffer-file-import" + suffix);
        setChoice (processor.recordingModeId, "Classic recording");
        setChoice (processor.overdubbingModeId, "None");
        setChoice (processor.motionModeId, "Mouse click");
        shoot (Page::buffer, "page-buffer-classic-no-overdub" + suffix);
        shoot (Page::basic, "page-basic-classic-mouse-click" + suffix);
        setChoice (processor.recordingModeId, "Auto recording");
        setChoice (processor.motionModeId, "Ping-pong");

        shoot (Page::loopers, "page-loopers" + suffix);
        setParameter (processor.clockedLooperSizeId, 1.0f);
        setChoice (processor.randomTypeId, "Random volume");
        setParameter (processor.semitoneId, -7.0f);
        shoot (Page::loopers, "page-loopers-synced" + suffix);

        shoot (Page::traversal, "page-traversal" + suffix);
        setParameter (processor.clockedLfoSpeedId, 0.0f);
        shoot (Page::traversal, "page-traversal-seconds" + suffix);
    }
};

TEST_F (ScreenshotsOfThePages, AtTheDesignSize)
{
    open();
    shootAllPages ({});
}

TEST_F (ScreenshotsOfThePages, AtTheSmallestStep)
{
    processor.windowScale = 0.5;
    open();
    ASSERT_TRUE (view().compactMode);
    shootAllPages ("-compact");
}
