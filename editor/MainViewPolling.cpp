#include "editor/ResizableComponent.h"

#include "plugin/PluginProcessor.h"

#include <cmath>

void ResizableComponent::timerCallback()
{
    ++spanCurveTick;

    if (uiUpdateInProgress)
        return;

    updateUi();
    repaint();
}

std::pair<float, float> ResizableComponent::highlightRange() const
{
    if (juce::approximatelyEqual (processor.motionStartValue->load(), 0.0f) && juce::approximatelyEqual (processor.motionEndValue->load(), 100.0f))
        return {0.0f, 1.0f};

    return {(float) processor.motionRangeStart.load(), (float) processor.motionRangeEnd.load()};
}

void ResizableComponent::updateUi()
{
    if (!processor.prepared)
        return;

    const juce::ScopedValueSetter<bool> inProgress (uiUpdateInProgress, true);

    if (processor.layersChanged)
    {
        rebuildBufferDrawables();
    }

    if (processor.recordBufferChanged)
    {
        const auto [start, end] = highlightRange();
        const juce::ScopedLock lock (processor.bufferLock);

        if (!bufferDrawables.isEmpty() && processor.recordBuffer != nullptr)
            bufferDrawables.getFirst()->initialize (processor.recordBuffer.get(), start, end);

        updateBufferPositions();
        processor.recordBufferChanged = false;
    }

    if (processor.selectedLayerChanged)
    {
        const juce::ScopedLock lock (processor.bufferLock);
        updateBufferPositions();
        processor.selectedLayerChanged = false;
    }

    updateTransportButtons();

    if (clearHoldActive)
        clearHoldSeconds += 1.0 / refreshRateHz;

    appLookAndFeel.tooltipsEnabled = processor.tooltipsEnabled;

    if (processor.playbackStatus == PlaybackStatus::clearing)
    {
        const auto fadeLength = processor.fadeLength.load();
        const auto remaining = fadeLength > 0 ? 1.0 - (double) processor.fadePosition / fadeLength : 0.0;
        const auto alpha = (float) juce::roundToInt (juce::jlimit (0.0, 1.0, remaining) * 255.0) / 255.0f;

        for (auto* drawable : bufferDrawables)
            drawable->setAlpha (alpha);
    }

    if (clickMarkerVisible)
    {
        const auto ticks = clickMarkerTicks++;

        if (ticks >= refreshRateHz)
            clickMarkerVisible = false;
    }

    const auto curveStepDue = spanCurveTick >= spanCurveInterval;

    if (curveStepDue)
    {
        previousSpanCurve.copyFrom (nextSpanCurve);
        nextSpanCurve.samples.clear();
        nextSpanCurve.validStart = 0;
        nextSpanCurve.validEnd = dimensions.baseWidth;
        spanCurveTick = 0;
    }

    if (processor.updateAvailable || updateNoticeTicks > 0)
    {
        if (updateNoticeTicks > 0)
        {
            if (--updateNoticeTicks == 0)
                updateNoticeShown = true;
        }
        else if (!updateNoticeShown)
        {
            updateNoticeTicks = 10 * refreshRateHz;
        }
    }

    if (curveStepDue)
        recomputeSpanCurve();
}

//==============================================================================
void ResizableComponent::rebuildBufferDrawables()
{
    bufferDrawables.clear (true);

    const auto [start, end] = highlightRange();
    const juce::ScopedLock lock (processor.bufferLock);

    auto addDrawable = [this, start = start, end = end] (Buffer* buffer)
    {
        auto* drawable = bufferDrawables.add (new BufferDrawable());
        drawable->initialize (buffer, start, end);
    };

    if (processor.recordingStatus != RecordingStatus::notRecording && processor.recordBuffer != nullptr)
        addDrawable (processor.recordBuffer.get());

    for (int i = 0; i < processor.layers.size(); ++i)
        addDrawable (processor.layers[i]);

    while (bufferDrawables.size() > juce::jmax (0, processor.maximumBufferCount.load()))
        bufferDrawables.removeLast();

    updateBufferPositions();

    processor.layersChanged = false;
    processor.recordBufferChanged = false;
    processor.selectedLayerChanged = false;
}

void ResizableComponent::updateBufferPositions()
{
    const auto n = bufferDrawables.size();
    const auto notRecording = processor.recordingStatus == RecordingStatus::notRecording;

    // The selected layer can run ahead of the drawables (fewer are drawn than stored, or the
    // layers changed since the last rebuild): the stack is laid out for the nearest drawn one.
    const auto s = juce::jlimit (0, juce::jmax (0, n - 1), processor.selectedLayer.load());

    double progress = 1.0;

    if (!notRecording && processor.recordBuffer != nullptr && processor.volumeSegmentCount > 0)
        progress = (double) processor.recordBuffer->segmentVolumes.size() / processor.volumeSegmentCount;

    for (auto* drawable : bufferDrawables)
        drawable->highlighted = false;

    if (n == 0)
        return;

    bufferDrawables[notRecording ? s : 0]->highlighted = true;

    const auto W = (double) dimensions.baseWidth;
    const auto H = (double) dimensions.layerDrawableHeight;
    const auto B = (double) dimensions.visualiserBottom;

    // The drawables stand behind every control; the first of those in the children's order
    // is the one to stand behind.
    const auto inFront = controlsInFrontOfLayers();
    juce::Component* backmostControl = nullptr;

    auto place = [&] (int index, double f, double y)
    {
        auto* drawable = bufferDrawables[index];

        if (drawable->getParentComponent() != this)
            addChildComponent (drawable);

        drawable->setBounds ((int) ((W - f * W) * 0.5), (int) y, (int) (f * W), (int) (H * f));
        drawable->setVisible (s - index < 5);

        if (backmostControl == nullptr)
            for (auto* child : getChildren())
                if (inFront.contains (child))
                {
                    backmostControl = child;
                    break;
                }

        if (backmostControl != nullptr)
            drawable->toBehind (backmostControl);
    };

    // Each drawable is a tenth smaller than the one before it (the first step behind a live take
    // only as far as the take has filled). Scales are counted from whole steps rather than
    // subtracted again and again, so the selected layer lands on exactly full size.
    auto scaleOf = [s, progress] (int index)
    { return index == 0 ? 1.0 + s / 10.0 : (10.0 + s - (index - 1) - progress) / 10.0; };

    auto y = B - H;

    if (notRecording && s > 0)
        y += 30.0 * scaleOf (0) * s;

    place (0, scaleOf (0), y);

    if (s > 0)
        bufferDrawables[0]->toBack();

    for (int i = 1; i < n; ++i)
    {
        y -= 30.0 * scaleOf (i);

        if (i == s)
            y = B - H;

        place (i, scaleOf (i), y);

        if (i != s)
            bufferDrawables[i]->toBack();
    }

    for (int j = 0; j < n; ++j)
        bufferDrawables[j]->fade = j >= s ? 1.0f : juce::jlimit (0.0f, 1.0f, 0.6f - 0.15f * (float) (s - j));

    for (auto* drawable : bufferDrawables)
        drawable->repaint();
}

//==============================================================================
void ResizableComponent::setButtonEnabled (StandardImageButton& button, bool enabled)
{
    button.setEnabled (enabled);
    button.handCursorEnabled = button.isEnabled();
}

void ResizableComponent::updateTransportButtons()
{
    using Set = StandardImageButton::OpacitySet;

    const auto status = processor.playbackStatus.load();
    const auto content = processor.bufferContent.load();
    const auto recording = processor.recordingStatus.load();

    if (content != BufferContent::empty || recording != RecordingStatus::notRecording)
    {
        if ((int) status != lastPlaybackStatus)
        {
            struct Row
            {
                bool playEnabled, pauseEnabled;
                Set playSet, pauseSet;
            };

            static constexpr Row rows[] = {
                {false, false, Set::fullOpacity, Set::softOpacity},   // starting
                {false, true, Set::fullOpacity, Set::softOpacity},    // playing
                {false, false, Set::softOpacity, Set::fullOpacity},   // pausing
                {true, false, Set::softOpacity, Set::fullOpacity},    // paused
                {false, false, Set::faintOpacity, Set::faintOpacity}, // clearing
                {false, false, Set::faintOpacity, Set::faintOpacity}, // cleared
            };

            const auto& row = rows[juce::jlimit (0, 5, (int) status)];
            setButtonEnabled (playButton, row.playEnabled);
            setButtonEnabled (pauseButton, row.pauseEnabled);
            playButton.applyOpacitySet (row.playSet);
            pauseButton.applyOpacitySet (row.pauseSet);
            lastPlaybackStatus = (int) status;
        }
    }
    else
    {
        setButtonEnabled (playButton, false);
        setButtonEnabled (pauseButton, false);
        playButton.applyOpacitySet (Set::faintOpacity);
        pauseButton.applyOpacitySet (Set::faintOpacity);

        // Content can come back in the very status the buttons were last set up for (a file
        // loaded paused after a clear); forgetting it sets them up again then.
        lastPlaybackStatus = -1;
    }

    setButtonEnabled (reverseButton, recording != RecordingStatus::recording);
    reverseButton.applyOpacitySet (processor.reversedParam->get() ? Set::fullOpacity : Set::softOpacity);

    setButtonEnabled (clearButton, status != PlaybackStatus::clearing && status != PlaybackStatus::cleared && content != BufferContent::empty);
    clearButton.applyOpacitySet (clearButton.isEnabled() ? Set::fullOpacity : Set::faintOpacity);

    // A hold on a button that has gone unavailable would otherwise never see its release.
    if (!clearButton.isEnabled())
    {
        clearHoldActive = false;
        clearHoldSeconds = 0.0;
    }
}

//==============================================================================
void ResizableComponent::recomputeSpanCurve()
{
    simpleLoopers.clear();

    {
        const juce::ScopedLock lock (processor.looperLock);

        if (processor.loopers.size() == 0)
            return;

        for (int i = 0; i < processor.loopers.size(); ++i)
            if (auto* looper = processor.loopers[i]; looper != nullptr && looper->muted == 0)
                simpleLoopers.add (new SimpleLooper{looper->startSample, looper->lengthSamples, looper->gain});
    }

    const auto L = processor.recordingStatus == RecordingStatus::recording ? processor.calculateBufferSizeSamples()
                                                                           : processor.bufferLengthSamples.load();

    // Nothing recorded yet: there is no length to place the spans on.
    if (L <= 0)
        return;

    const auto W = dimensions.baseWidth;
    const auto lastSample = nextSpanCurve.getNumSamples() - 1;
    const auto minimumSpan = (int) (0.075 * L);
    auto lo = L, hi = 0;

    for (auto* looper : simpleLoopers)
    {
        if (looper->length < minimumSpan)
        {
            looper->start = juce::jmax (0, looper->start - (minimumSpan - looper->length) / 2);
            looper->length = minimumSpan;
        }

        lo = juce::jmin (lo, looper->start);
        hi = juce::jmax (hi, looper->start + looper->length);
    }

    const auto k0 = juce::jlimit (0, lastSample, (int) ((double) lo / L * W));
    const auto k1 = juce::jlimit (0, lastSample, (int) ((double) hi / L * W));

    spanCurveValues.clearQuick();
    float largest = 0.0f;

    for (int k = k0; k <= k1; ++k)
    {
        const auto p = (float) k * (float) L / (float) W;
        float v = 0.0f;

        for (auto* looper : simpleLoopers)
        {
            const auto half = looper->length / 2;

            if (half <= 0 || !((float) looper->start < p && p < (float) (looper->start + looper->length)))
                continue;

            const auto d = p - (float) looper->start;
            v += d < (float) half ? d * looper->gain / (float) half
                                  : (1.0f - (d - (float) half) / (float) half) * looper->gain;
        }

        spanCurveValues.add (v);
        largest = juce::jmax (largest, v);
    }

    auto* samples = nextSpanCurve.getWritePointer();

    for (int k = k0; k <= juce::jmin (k1, W - 1); ++k)
    {
        const auto v = spanCurveValues.getUnchecked (k - k0);
        samples[k] = (v == 0.0f || largest == 0.0f) ? 0.0f : std::tanh (v / largest);
    }

    spanCurveFilter.reset();

    for (int j = 0; j <= lastSample; ++j)
        samples[j] = spanCurveFilter.processSample (0, samples[j]);

    float peak = 0.0f;

    for (int j = 0; j <= lastSample; ++j)
    {
        samples[j] = juce::jmax (0.0f, samples[j]);
        peak = juce::jmax (peak, samples[j]);
    }

    if (peak > 0.0f)
        juce::FloatVectorOperations::multiply (samples, 0.7615942f / peak, lastSample + 1);

    nextSpanCurve.validStart = k0;
    nextSpanCurve.validEnd = juce::jlimit (0, lastSample, k1 + 60);
}
