/*
 * Checks which file drags the editor's view takes and how its overlay answers them. The view's
 * verdict depends on the file list and on the processor's buffer content, and the overlay must
 * agree with it. Tests that drag call open() and then showInWindow() first; the prompt test shows
 * the overlay itself and compares snapshots.
 */
#include "gui/EditorTestSupport.h"

TEST_F (EditorTest, DragOfOneSupportedFileShowsTheOverlay)
{
    open();
    showInWindow();
    auto& overlay = view().fileDragOverlay;

    struct Case
    {
        juce::StringArray files;
        bool accepted;
    };

    // Case in the extension is ignored, but the whole extension must match: "Loop.WAV" passes,
    // while "loop.wave" and the bare name "wav" fail. Two files fail even though each alone would
    // pass.
    for (const auto& c : {Case{{"/tmp/Loop.WAV"}, true},
                          Case{{"/tmp/take.aiff"}, true},
                          Case{{"/tmp/take.aif"}, true},
                          Case{{"/tmp/pad.flac"}, true},
                          Case{{"/tmp/pad.Ogg"}, true},
                          Case{{"/tmp/song.mp3"}, true},
                          Case{{"/tmp/loop.wave"}, false},
                          Case{{"/tmp/notes.txt"}, false},
                          Case{{"/tmp/wav"}, false},
                          Case{{"/tmp/a.wav", "/tmp/b.wav"}, false}})
    {
        SCOPED_TRACE (c.files.joinIntoString (", "));
        EXPECT_EQ (view().isInterestedInFileDrag (c.files), c.accepted);

        dragOver (c.files);
        EXPECT_EQ (overlay.isVisible(), c.accepted);

        if (c.accepted)
        {
            // In front of everything, controls included.
            EXPECT_EQ (view().getComponentAt (400, 270), &overlay);
            EXPECT_EQ (view().getComponentAt (20, 380), &overlay);
        }

        // Runs after refused drags too, where the overlay must simply stay hidden.
        dragAway (c.files);
        EXPECT_FALSE (overlay.isVisible());
    }
}

TEST_F (EditorTest, DragIsRefusedOnceLayersAreRecorded)
{
    open();
    showInWindow();

    processor.bufferContent = BufferContent::loadedFile;
    EXPECT_TRUE (view().isInterestedInFileDrag ({"/tmp/loop.wav"}));

    processor.bufferContent = BufferContent::recordedLayers;
    EXPECT_FALSE (view().isInterestedInFileDrag ({"/tmp/loop.wav"}));
    dragOver ({"/tmp/loop.wav"});
    EXPECT_FALSE (view().fileDragOverlay.isVisible());
}

TEST_F (EditorTest, OverlayPromptFollowsTheLoader)
{
    open();
    auto& overlay = view().fileDragOverlay;
    overlay.setVisible (true);

    auto shot = [&]
    { return overlay.createComponentSnapshot (overlay.getLocalBounds()); };
    const auto idle = shot();

    // Dimmed all over, with the prompt in the middle of the visualiser.
    EXPECT_EQ (idle.getPixelAt (5, 400).getAlpha(), 0x33);
    // The dimming alone gives alpha 0x33, so a value above 0xf0 in rows 95 to 114 can only come
    // from the prompt.
    EXPECT_GT (gui::maximumAlpha (idle, {0, 95, 784, 20}), 0xf0);
    EXPECT_EQ (gui::maximumAlpha (idle, {0, 0, 784, 90}), 0x33);

    processor.fileLoading = true;
    EXPECT_FALSE (gui::imagesEqual (idle, shot())) << "\"Loading file...\" replaces \"Drop to load file\"";
}

TEST_F (EditorTest, DropHidesTheOverlay)
{
    open();
    showInWindow();

    dragOver ({"/tmp/loop.wav"});
    // Without this, the last check would also pass if the overlay had never appeared.
    ASSERT_TRUE (view().fileDragOverlay.isVisible());

    drop ({"/tmp/loop.wav"});
    EXPECT_FALSE (view().fileDragOverlay.isVisible());
}
