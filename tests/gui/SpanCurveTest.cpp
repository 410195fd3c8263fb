#include "gui/EditorTestSupport.h"

#include <cmath>

class SpanCurve : public EditorTest
{
protected:
    /** Seven loopers playing over one restored layer, with the view open. */
    void playSevenLoopers()
    {
        setParameter (processor.looperNumId, 7.0f);
        restoreLayers ({0.5f});
        open();
        play();

        // The worker has its part in the start; a busy machine may keep it behind the blocks.
        for (int i = 0; i < 20 && processor.playbackStatus == PlaybackStatus::starting; ++i)
        {
            gui::feedAudio (processor, 50);
            waitForWorker();
        }

        ASSERT_EQ (processor.playbackStatus.load(), PlaybackStatus::playing);
    }

    /** The polls from one curve step to the next: the new next curve is computed. */
    void pollOneCurveStep() { gui::poll (view(), view().spanCurveInterval); }

    float peakOf (const Brimcurve& curve)
    {
        float peak = 0.0f;

        for (int i = 0; i < curve.getNumSamples(); ++i)
            peak = juce::jmax (peak, curve.getReadPointer()[i]);

        return peak;
    }

    juce::Image visualiser() { return view().createComponentSnapshot ({0, 0, 784, 180}); }
};

TEST_F (SpanCurve, PlayingLoopersGiveACurvePeakingAtTanhOne)
{
    playSevenLoopers();
    pollOneCurveStep();

    const auto& next = view().nextSpanCurve;
    ASSERT_EQ (next.getNumSamples(), 884);
    EXPECT_NEAR (peakOf (next), std::tanh (1.0f), 1.0e-5f);

    // Nothing below zero, nothing before the columns the spans reach, and past the drawn range
    // only what is left of the smoothing filter's tail.
    EXPECT_LE (next.validStart, next.validEnd);
    EXPECT_LE (next.validEnd, 883);

    for (int i = 0; i < next.getNumSamples(); ++i)
    {
        EXPECT_GE (next.getReadPointer()[i], 0.0f) << i;

        if (i < next.validStart)
            EXPECT_EQ (next.getReadPointer()[i], 0.0f) << i;
        else if (i > next.validEnd)
            EXPECT_LT (next.getReadPointer()[i], 0.01f) << i;
    }

    // A step later the curve moves on to the previous one and a new one is computed.
    const auto before = peakOf (next);
    pollOneCurveStep();
    EXPECT_NEAR (peakOf (view().previousSpanCurve), before, 0.05f);
    EXPECT_NEAR (peakOf (view().nextSpanCurve), std::tanh (1.0f), 1.0e-5f);
}

TEST_F (SpanCurve, CurveIsDrawnWhilePlayingAndGoesWithThePause)
{
    playSevenLoopers();
    pollOneCurveStep();
    pollOneCurveStep();

    const auto playing = visualiser();
    EXPECT_TRUE (view().spanCurveVisible);

    processor.playPauseToggleRequested = true;
    gui::feedAudio (processor, 200);
    ASSERT_EQ (processor.playbackStatus.load(), PlaybackStatus::paused);
    gui::poll (view());

    const auto paused = visualiser();
    EXPECT_FALSE (view().spanCurveVisible);

    // The curve is a cream stroke 3 units thick across the loopers' columns: where it ran while
    // playing, the paused view shows what lies beneath instead.
    int curvePixels = 0;

    for (int y = 0; y < 175; ++y)
        for (int x = 0; x < 784; ++x)
            if (gui::colourDistance (playing.getPixelAt (x, y), ColourPalette().cream) < 24 && gui::colourDistance (paused.getPixelAt (x, y), ColourPalette().cream) >= 24)
                ++curvePixels;

    EXPECT_GT (curvePixels, 300);
}

TEST_F (SpanCurve, MutedLoopersLeaveTheCurveFlat)
{
    setChoice (processor.randomTypeId, processor.randomSkipText);
    setParameter (processor.randomSkipId, 100.0f);
    playSevenLoopers();
    pollOneCurveStep();

    EXPECT_EQ (peakOf (view().nextSpanCurve), 0.0f);
}

TEST_F (SpanCurve, NoLengthToPlaceTheSpansOnLeavesTheCurveFlat)
{
    playSevenLoopers();
    pollOneCurveStep();
    ASSERT_GT (peakOf (view().nextSpanCurve), 0.0f);

    // The length the spans are measured against is gone while loopers are still listed.
    processor.bufferLengthSamples = 0;
    pollOneCurveStep();

    const auto& next = view().nextSpanCurve;

    for (int i = 0; i < next.getNumSamples(); ++i)
        ASSERT_EQ (next.getReadPointer()[i], 0.0f) << i;
}

TEST_F (SpanCurve, PathStartsOnTheBaseLineBeforeALateCurve)
{
    open();
    auto& v = view();
    processor.playbackStatus = PlaybackStatus::playing;

    // Starting at column 10 the path is the curve from column 0 on; starting at column 100 it
    // runs flat along the base line up to column 80 first.
    struct Case
    {
        int validStart;
        float secondX;
    };

    for (const auto& c : {Case{10, 1.0f}, Case{100, 80.0f}})
    {
        SCOPED_TRACE (c.validStart);

        for (auto* curve : {&v.previousSpanCurve, &v.nextSpanCurve})
        {
            curve->samples.clear();
            juce::FloatVectorOperations::fill (curve->getWritePointer() + c.validStart + 23, 0.5f, 200);
            curve->validStart = c.validStart;
            curve->validEnd = c.validStart + 200;
        }

        v.createComponentSnapshot (v.getLocalBounds());

        juce::Path::Iterator points (v.spanCurvePath);
        ASSERT_TRUE (points.next());
        EXPECT_EQ (points.elementType, juce::Path::Iterator::startNewSubPath);
        EXPECT_FLOAT_EQ (points.x1, 0.0f);
        EXPECT_FLOAT_EQ (points.y1, 174.0f);
        ASSERT_TRUE (points.next());
        EXPECT_EQ (points.elementType, juce::Path::Iterator::lineTo);
        EXPECT_FLOAT_EQ (points.x1, c.secondX);
        EXPECT_FLOAT_EQ (points.y1, 174.0f);

        // Where the curve is up, the path is up: 0.5 of the 158-unit height.
        EXPECT_NEAR (v.spanCurvePath.getBounds().getY(), 174.0f - 79.0f, 0.5f);
    }

    processor.playbackStatus = PlaybackStatus::cleared;
}
