/*
 * Puts the editor into one state after another, renders the whole component into an image and
 * passes it to gui::saveScreenshot under a name of its own. A state is built from processor fields
 * and parameters, or from calls on the view, and gui::poll() follows where the view picks a change
 * up at its periodic update. The tests that loop over window scales set the scale before open()
 * and destroy the editor at the end of each pass, so that every step gets a new editor.
 */
#include "gui/EditorTestSupport.h"

// The main states of the editor as PNG files (see scripts/screenshots); without
// QUILLMOSS_SCREENSHOT_DIR they are only rendered and sanity-checked.

namespace
{
juce::Image snapshot (QuillMossAudioProcessorEditor& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds());
}
} // namespace

class ScreenshotsOfTheEditor : public EditorTest
{
};

TEST_F (ScreenshotsOfTheEditor, EveryScaleStep)
{
    for (auto step : QuillMossAudioProcessorEditor::windowScaleSteps)
    {
        processor.windowScale = step;
        open();
        const auto shot = snapshot (*editor);

        EXPECT_EQ (shot.getWidth(), editor->getWidth());
        // The bottom bar is plum across the whole width at every step.
        EXPECT_TRUE (gui::pixelIs (shot, 3, shot.getHeight() - 3, ColourPalette().darkPlum, 8));
        EXPECT_TRUE (gui::pixelIs (shot, shot.getWidth() / 3, shot.getHeight() - 3, ColourPalette().darkPlum, 8));
        gui::saveScreenshot (shot, "editor@" + juce::String (step) + "x");
        editor.reset();
    }
}

TEST_F (ScreenshotsOfTheEditor, PagesAndOverlays)
{
    open();

    view().showControlPanel (ResizableComponent::ControlPage::loopers);
    gui::saveScreenshot (snapshot (*editor), "editor-loopers-page");
    view().showControlPanel (ResizableComponent::ControlPage::basic);

    setParameter (processor.recordingModeId, 2.0f); // "File import"
    gui::saveScreenshot (snapshot (*editor), "editor-file-import-prompt");

    view().fileDragOverlay.setVisible (true);
    view().fileDragOverlay.toFront (false);
    const auto overlay = snapshot (*editor);
    gui::saveScreenshot (overlay, "editor-drag-overlay");
    view().fileDragOverlay.setVisible (false);

    processor.updateAvailable = true;
    gui::poll (view());
    processor.bufferContent = BufferContent::loadedFile;
    processor.playbackStatus = PlaybackStatus::paused;
    gui::poll (view());
    view().clearButton.onMouseDown();
    // Twelve polls make a second, so six hold the button for half of the one second a clear needs.
    // The picture catches the hold under way, with the content still there.
    gui::poll (view(), 6);
    gui::saveScreenshot (snapshot (*editor), "editor-update-notice-and-clear-hold");
}

TEST_F (ScreenshotsOfTheEditor, PlayingWithTheSpanCurve)
{
    setParameter (processor.looperNumId, 7.0f);
    restoreLayers ({0.5f, 0.8f, 0.3f}, 1);

    for (auto step : {1.0, 2.0})
    {
        processor.windowScale = step;
        open();
        play (1.0);
        // Two whole intervals and two polls more, so the curve has come up wherever in its
        // interval the counting began.
        gui::poll (view(), 2 * view().spanCurveInterval + 2);

        const auto shot = snapshot (*editor);
        EXPECT_TRUE (view().spanCurveVisible);
        gui::saveScreenshot (shot, "editor-playing@" + juce::String (step) + "x");
        editor.reset();
    }
}

TEST_F (ScreenshotsOfTheEditor, RecordingATake)
{
    setChoice (processor.recordingModeId, processor.classicRecordingText);
    open();

    processor.take.requestToggle();
    // Half the buffer in blocks of 512 samples: a buffer of 96000 samples gives 93 blocks. The
    // take is therefore still running at the snapshot.
    gui::feedAudio (processor, processor.calculateBufferSizeSamples() / 512 / 2, 0.3f);
    waitForWorker();
    gui::poll (view());

    EXPECT_EQ (processor.take.status(), RecordingStatus::recording);
    gui::saveScreenshot (snapshot (*editor), "editor-recording");
}
