#include "gui/EditorTestSupport.h"
#include "support/TakePhases.h"

#include <thread>

namespace
{
/** Where drawable i of a stack with layer s selected sits when no take is recorded: the
    selected one on the base line at full width, the older ones rising and shrinking behind it,
    the newer ones coming forward below it, larger. */
juce::Rectangle<int> expectedBounds (int i, int s)
{
    double f = 1.0 + 0.1 * s, y = 174 - 72;

    if (s > 0)
        y += 30.0 * f * s;

    for (int j = 0; j < i; ++j)
    {
        f -= 0.1;
        y -= 30.0 * f;

        if (j + 1 == s)
            y = 174 - 72;
    }

    return {(int) ((784 - f * 784) * 0.5), (int) y, (int) (f * 784), (int) (72 * f)};
}

void expectNear (juce::Rectangle<int> actual, juce::Rectangle<int> expected)
{
    // The stack is computed in floating point and truncated: a unit either way is rounding.
    EXPECT_NEAR (actual.getX(), expected.getX(), 1) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getY(), expected.getY(), 1) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1) << actual.toString() << " vs " << expected.toString();
}
} // namespace

class LayerVisualiser : public EditorTest
{
protected:
    /** The parameter value that selects a layer out of count (0 is the newest). */
    void selectLayer (int index, int count)
    {
        setParameter (processor.layerId, count > 1 ? 1.0f - (float) index / (float) (count - 1) : 1.0f);
        ASSERT_EQ (processor.selectedLayer.load(), index);
    }

    int childIndex (juce::Component& c) { return view().getIndexOfChildComponent (&c); }
};

TEST_F (LayerVisualiser, FiveLayersStackInPerspective)
{
    restoreLayers ({0.8f, 0.6f, 0.4f, 0.3f, 0.2f});
    open();
    selectLayer (0, 5);
    gui::poll (view());

    auto& drawables = view().bufferDrawables;
    ASSERT_EQ (drawables.size(), 5);

    EXPECT_EQ (drawables[0]->getBounds(), juce::Rectangle<int> (0, 102, 784, 72));
    EXPECT_TRUE (drawables[0]->highlighted);

    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        expectNear (drawables[i]->getBounds(), expectedBounds (i, 0));
        EXPECT_TRUE (drawables[i]->isVisible());
        EXPECT_EQ (drawables[i]->highlighted, i == 0);
        EXPECT_FLOAT_EQ (drawables[i]->fade, 1.0f);
        EXPECT_EQ (drawables[i]->peaks.size(), processor.volumeSegmentCount);
        EXPECT_FLOAT_EQ (drawables[i]->peaks.getLast(), 1.0f) << "relative to the layer's loudest segment";
    }

    // The older ones rise by 27, 24, 21 and 18 units.
    EXPECT_EQ (drawables[1]->getY(), 75);
    EXPECT_EQ (drawables[2]->getY(), 51);

    // Back to front: the oldest first, the selected one last; all of them behind the controls.
    for (int i = 1; i < 5; ++i)
        EXPECT_LT (childIndex (*drawables[i]), childIndex (*drawables[i - 1]));

    for (auto* control : std::initializer_list<juce::Component*>{&view().basicPanel, &view().dryKnob, &view().wetKnob,
                                                                 &view().bufferPageButton, &view().playButton,
                                                                 &view().clearButton, &view().overflowMenu})
        EXPECT_GT (childIndex (*control), childIndex (*drawables[0]));
}

TEST_F (LayerVisualiser, SelectingTheOldestBringsTheNewerOnesForward)
{
    restoreLayers ({0.8f, 0.6f, 0.4f, 0.3f, 0.2f});
    open();
    selectLayer (4, 5);
    gui::poll (view());

    auto& drawables = view().bufferDrawables;
    ASSERT_EQ (drawables.size(), 5);

    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        expectNear (drawables[i]->getBounds(), expectedBounds (i, 4));
        EXPECT_EQ (drawables[i]->highlighted, i == 4);
        EXPECT_TRUE (drawables[i]->isVisible()) << "four steps in front is still shown";
    }

    EXPECT_EQ (drawables[4]->getBounds(), juce::Rectangle<int> (0, 102, 784, 72));
    EXPECT_NEAR (drawables[0]->fade, 0.0f, 1.0e-6f);
    EXPECT_NEAR (drawables[1]->fade, 0.15f, 1.0e-6f);
    EXPECT_NEAR (drawables[2]->fade, 0.3f, 1.0e-6f);
    EXPECT_NEAR (drawables[3]->fade, 0.45f, 1.0e-6f);
    EXPECT_FLOAT_EQ (drawables[4]->fade, 1.0f);

    // The selected one in front of all, then the newer ones from the nearest down to the newest.
    EXPECT_GT (childIndex (*drawables[4]), childIndex (*drawables[0]));
    EXPECT_GT (childIndex (*drawables[0]), childIndex (*drawables[1]));
    EXPECT_GT (childIndex (*drawables[2]), childIndex (*drawables[3]));
}

TEST_F (LayerVisualiser, HighlightFollowsTheMovementRange)
{
    restoreLayers ({0.8f, 0.4f});
    open();
    gui::poll (view());

    for (auto* drawable : view().bufferDrawables)
    {
        EXPECT_FLOAT_EQ (drawable->highlightStart, 0.0f);
        EXPECT_FLOAT_EQ (drawable->highlightEnd, 1.0f);
    }

    setParameter (processor.motionStartId, 20.0f);
    setParameter (processor.motionEndId, 60.0f);
    waitForWorker();
    gui::poll (view());

    for (auto* drawable : view().bufferDrawables)
    {
        EXPECT_FLOAT_EQ (drawable->highlightStart, (float) processor.motionRangeStart.load());
        EXPECT_FLOAT_EQ (drawable->highlightEnd, (float) processor.motionRangeEnd.load());
        EXPECT_GT (drawable->highlightEnd, drawable->highlightStart);
    }

    // The selected drawable shows the range: bars inside are brighter than bars outside.
    auto& selected = *view().bufferDrawables[0];
    const auto image = selected.createComponentSnapshot (selected.getLocalBounds());
    const auto barX = [] (float fraction)
    { return 3 + 14 * (int) (fraction * 56.0f) + 4; };
    const auto inside = image.getPixelAt (barX (0.4f), selected.getHeight() - 2);
    const auto outside = image.getPixelAt (barX (0.9f), selected.getHeight() - 2);
    EXPECT_GT (inside.getBrightness(), outside.getBrightness());
}

TEST_F (LayerVisualiser, ASilentLayerDrawsMinimumBars)
{
    restoreLayers ({0.0f});
    open();
    gui::poll (view());

    ASSERT_EQ (view().bufferDrawables.size(), 1);
    auto& drawable = *view().bufferDrawables[0];

    for (auto peak : drawable.peaks)
        EXPECT_EQ (peak, 0.0f);

    // Bars of the minimum height: 8 units at the bottom, nothing above.
    const auto image = drawable.createComponentSnapshot (drawable.getLocalBounds());
    EXPECT_GT (gui::countVisiblePixels (image, {0, 64, 784, 8}), 0);
    EXPECT_EQ (gui::countVisiblePixels (image, {0, 0, 784, 60}), 0);
}

TEST_F (LayerVisualiser, SelectedLayerAheadOfTheDrawnOnesIsNeverIndexed)
{
    restoreLayers ({0.8f, 0.6f, 0.4f});
    open();
    gui::poll (view());

    // More layers stored than drawn, or a selection the drawables have not caught up with.
    processor.selectedLayer = 7;
    processor.selectedLayerChanged = true;
    gui::poll (view());

    auto& drawables = view().bufferDrawables;
    ASSERT_EQ (drawables.size(), 3);
    EXPECT_TRUE (drawables[2]->highlighted) << "the nearest drawn layer stands for it";

    for (int i = 0; i < 3; ++i)
        expectNear (drawables[i]->getBounds(), expectedBounds (i, 2));

    processor.maximumBufferCount = 2;
    processor.layersChanged = true;
    gui::poll (view());
    EXPECT_EQ (drawables.size(), 2);
    EXPECT_TRUE (drawables[1]->highlighted);

    auto shot = view().createComponentSnapshot (view().getLocalBounds());
    EXPECT_GT (gui::countVisiblePixels (shot, shot.getBounds()), 0);
}

TEST_F (LayerVisualiser, RecordingShowsTheTakeInFrontAndTheRecordLine)
{
    setChoice (processor.recordingModeId, processor.classicRecordingText);
    open();

    // About a third of a take of the default length.
    const auto takeBlocks = processor.calculateBufferSizeSamples() / 512;
    processor.take.requestToggle();
    gui::feedAudio (processor, takeBlocks / 3, 0.3f);
    waitForWorker();
    ASSERT_EQ (processor.take.status(), RecordingStatus::recording);
    gui::poll (view());

    auto& drawables = view().bufferDrawables;
    ASSERT_EQ (drawables.size(), 1);
    EXPECT_TRUE (drawables[0]->highlighted);
    EXPECT_EQ (drawables[0]->getBounds(), juce::Rectangle<int> (0, 102, 784, 72));
    const auto segmentsSoFar = drawables[0]->peaks.size();
    EXPECT_GT (segmentsSoFar, 10);
    EXPECT_LT (segmentsSoFar, 30);

    // The take grows as its segments fill.
    gui::feedAudio (processor, takeBlocks / 4, 0.3f);
    gui::poll (view());
    EXPECT_GT (drawables[0]->peaks.size(), segmentsSoFar);

    // The record line stands at the write position of the take.
    const auto shot = view().createComponentSnapshot (view().getLocalBounds());
    const auto x = (int) (784.0 * processor.recordPosition / processor.recordBuffer->currentAudio->getNumSamples());
    EXPECT_TRUE (gui::pixelIs (shot, x, 40, ColourPalette().burgundy, 60));
}

TEST_F (LayerVisualiser, RecordLineWithoutALengthIsLeftOut)
{
    open();

    // A take whose record buffer has no samples yet: no length to place the line on.
    putTakeIn (processor, RecordingStatus::overdubbing);
    processor.bufferLengthSamples = 0;
    processor.recordPosition = 100;

    auto shot = view().createComponentSnapshot (view().getLocalBounds());
    EXPECT_GT (gui::countVisiblePixels (shot, shot.getBounds()), 0);
    putTakeIn (processor, RecordingStatus::notRecording);
}

TEST_F (LayerVisualiser, LayersFadeOutWithTheClear)
{
    restoreLayers ({0.8f, 0.6f});
    open();
    gui::poll (view());

    processor.fadeLength = 1000;
    processor.fadePosition = 250;
    processor.playbackStatus = PlaybackStatus::clearing;
    gui::poll (view());

    for (auto* drawable : view().bufferDrawables)
        EXPECT_NEAR (drawable->getAlpha(), 0.75f, 1.0f / 255.0f);

    processor.playbackStatus = PlaybackStatus::paused;
}

namespace
{
/** Each time the view's children change (a drawable made, removed or restacked), asks another
    thread, as the audio thread would, whether the processor's bufferLock is free. */
struct BufferLockWitness : juce::ComponentListener
{
    explicit BufferLockWitness (juce::CriticalSection& lockToWatch)
        : lock (lockToWatch)
    {
    }

    void componentChildrenChanged (juce::Component&) override
    {
        auto free = false;
        std::thread audio ([&]
                           {
            if (lock.tryEnter())
            {
                free = true;
                lock.exit();
            } });
        audio.join();
        ++changes;
        held += free ? 0 : 1;
    }

    juce::CriticalSection& lock;
    int changes = 0, held = 0;
};
} // namespace

TEST_F (LayerVisualiser, DrawablesAreMadeAndStackedWithoutHoldingTheBufferLock)
{
    restoreLayers ({0.8f, 0.6f, 0.4f});
    open();
    gui::poll (view());

    BufferLockWitness witness (processor.bufferLock);
    view().addComponentListener (&witness);

    // A rebuild after new layers, then a restack for another selected layer.
    restoreLayers ({0.8f, 0.6f, 0.4f, 0.3f, 0.2f});
    gui::poll (view());
    ASSERT_EQ (view().bufferDrawables.size(), 5);
    selectLayer (3, 5);
    gui::poll (view());
    processor.recordBufferChanged = true;
    gui::poll (view());

    view().removeComponentListener (&witness);
    EXPECT_GT (witness.changes, 5);
    EXPECT_EQ (witness.held, 0);
}

TEST_F (LayerVisualiser, DrawablesGoBackBehindTheControlsWhenAMenuCloses)
{
    restoreLayers ({0.8f, 0.6f, 0.4f, 0.3f, 0.2f});
    open();
    showInWindow();
    gui::poll (view());

    auto expectControlsInFront = [&] (const char* when)
    {
        for (auto* control : std::initializer_list<juce::Component*>{&view().basicPanel, &view().dryKnob, &view().wetKnob,
                                                                     &view().bufferPageButton, &view().loopersPageButton,
                                                                     &view().traversalPageButton, &view().playButton,
                                                                     &view().clearButton})
            for (auto* drawable : view().bufferDrawables)
                EXPECT_GT (childIndex (*control), childIndex (*drawable)) << when << " " << control->getName();
    };

    for (auto* menu : std::initializer_list<juce::Component*>{&view().overflowMenu, &view().miniOverflowMenu})
    {
        view().compactMode = menu == &view().miniOverflowMenu;
        view().menuButton.triggerClick();
        gui::pumpMessages();
        ASSERT_TRUE (menu->isVisible());

        // Open, the menu covers the drawables.
        for (auto* drawable : view().bufferDrawables)
            EXPECT_GT (childIndex (*menu), childIndex (*drawable));

        menu->setVisible (false);
        gui::poll (view());
        expectControlsInFront (view().compactMode ? "mini menu closed" : "menu closed");
    }

    view().compactMode = false;
}
