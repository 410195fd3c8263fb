/*
 * On each timer tick, pulls the processor's state into the editor and then asks for a repaint.
 * Change flags tell what is out of date, and data guarded by a lock is copied under it so that the
 * drawing work runs on the copies. The transport buttons are refreshed first; once the processor
 * is prepared, the layer drawables are rebuilt or moved, faded during a clear, and the span curve
 * advances every spanCurveInterval ticks. updateBufferPositions is the shared last step whenever
 * drawables are rebuilt or the selection moves.
 */
#include "editor/ResizableComponent.h"

#include "plugin/PluginProcessor.h"

#include <cmath>

void ResizableComponent::timerCallback()
{
    // Counted before the guard, so skipped ticks still bring the next curve step closer.
    ++spanCurveTick;

    // updateUi holds this flag while it runs; a callback that arrives inside it, through a nested
    // message loop for instance, returns here instead of rebuilding drawables that are in use.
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
    const juce::ScopedValueSetter<bool> inProgress (uiUpdateInProgress, true);

    // A setting changed in the editor, and the buttons' availability, hold whether audio runs
    // or not: a stand-alone application with no audio device never prepares the processor.
    updateTransportButtons();

    // updateTransportButtons has just ended the hold if the clear button went unavailable, so no
    // time is added to a hold that is over.
    if (clearHoldActive)
        clearHoldSeconds += 1.0 / refreshRateHz;

    appLookAndFeel.tooltipsEnabled = processor.tooltipsEnabled;

    // The layers, the live take and the loopers exist only in a prepared engine.
    if (!processor.prepared)
        return;

    // A rebuild lowers all three change flags, so the two blocks below run in the same tick only
    // if a flag is raised again meanwhile.
    if (processor.layersChanged)
    {
        rebuildBufferDrawables();
    }

    if (processor.recordBufferChanged)
    {
        const auto [start, end] = highlightRange();
        juce::Array<float> levels;
        auto hasTake = false;

        {
            const juce::ScopedLock lock (processor.bufferLock);
            hasTake = processor.recordBuffer != nullptr;

            if (hasTake)
                levels.addArray (processor.recordBuffer->segmentVolumes);

            processor.recordBufferChanged = false;
        }

        // During a take, a rebuild puts the live take at index 0, so the first drawable receives
        // the new levels.
        if (!bufferDrawables.isEmpty() && hasTake)
            bufferDrawables.getFirst()->initialize (levels, start, end);

        updateBufferPositions();
    }

    if (processor.selectedLayerChanged)
    {
        // Lowered before the selection is read, so a change that lands in between is picked up on
        // the next tick instead of lost.
        processor.selectedLayerChanged = false;
        updateBufferPositions();
    }

    if (processor.playbackStatus == PlaybackStatus::clearing)
    {
        const auto fadeLength = processor.fadeLength.load();
        // Runs from 1 down to 0 over the fade: position 250 of 1000 gives 0.75, then 191 / 255 as
        // alpha. A fade length of zero gives 0 at once and avoids the division.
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
        // The last step's curve is kept as the previous one, and the next starts as zeros. If
        // recomputeSpanCurve then returns early, that empty curve stands.
        previousSpanCurve.copyFrom (nextSpanCurve);
        nextSpanCurve.samples.clear();
        nextSpanCurve.validStart = 0;
        nextSpanCurve.validEnd = dimensions.baseWidth;
        spanCurveTick = 0;
    }

    if (processor.updateAvailable || updateNoticeTicks > 0)
    {
        // The countdown starts at ten seconds' worth of ticks and runs on even if updateAvailable
        // drops; updateNoticeShown then keeps it from starting again.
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
    const auto [start, end] = highlightRange();

    // The audio thread takes bufferLock every block: only the levels are copied under it, and
    // the drawables are made, placed and stacked after it is released.
    std::vector<juce::Array<float>> levels;

    {
        const juce::ScopedLock lock (processor.bufferLock);
        // Clamped before the cast, as a negative count would turn into a huge size_t. With a limit
        // of 3, a live take and four layers, the take and the first two layers are copied.
        const auto limit = (size_t) juce::jmax (0, processor.maximumBufferCount.load());
        levels.reserve ((size_t) processor.layers.size() + 1);

        auto copyLevels = [&] (const Buffer& buffer)
        {
            if (levels.size() < limit)
                levels.emplace_back().addArray (buffer.segmentVolumes);
        };

        if (processor.take.status() != RecordingStatus::notRecording && processor.recordBuffer != nullptr)
            copyLevels (*processor.recordBuffer);

        for (auto* layer : processor.layers)
            if (layer != nullptr)
                copyLevels (*layer);

        processor.layersChanged = false;
        processor.recordBufferChanged = false;
        processor.selectedLayerChanged = false;
    }

    // Deletes the old components, which also removes them from their parent; the new ones become
    // children only in updateBufferPositions.
    bufferDrawables.clear (true);

    for (const auto& layerLevels : levels)
        bufferDrawables.add (new BufferDrawable())->initialize (layerLevels, start, end);

    updateBufferPositions();
}

double ResizableComponent::readRecordProgress() const
{
    const juce::ScopedLock lock (processor.bufferLock);

    if (processor.take.status() != RecordingStatus::notRecording && processor.recordBuffer != nullptr && processor.volumeSegmentCount > 0)
        return (double) processor.recordBuffer->segmentVolumes.size() / processor.volumeSegmentCount;

    // With no take, the step behind the first drawable is a full tenth.
    return 1.0;
}

void ResizableComponent::updateBufferPositions()
{
    const auto n = bufferDrawables.size();
    const auto notRecording = processor.take.status() == RecordingStatus::notRecording;

    // The selected layer can run ahead of the drawables (fewer are drawn than stored, or the
    // layers changed since the last rebuild): the stack is laid out for the nearest drawn one.
    const auto s = juce::jlimit (0, juce::jmax (0, n - 1), processor.selectedLayer.load());

    const auto progress = readRecordProgress();

    // Each drawable keeps its look as an image: only a changed highlight or fade redraws it.
    struct Look
    {
        bool highlighted;
        float fade;
    };

    juce::Array<Look> looksBefore;
    looksBefore.ensureStorageAllocated (n);

    for (auto* drawable : bufferDrawables)
    {
        looksBefore.add ({drawable->highlighted, drawable->fade});
        drawable->highlighted = false;
    }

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
        // Drawables five or more places before the selected one are hidden; at four places the
        // fade is already down to about zero.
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

    // With s = 2 and no take, the scales run 1.2, 1.1, 1.0, 0.9, and index 0 starts 30 * 1.2 * 2 =
    // 72 below the selected layer's place.
    if (notRecording && s > 0)
        y += 30.0 * scaleOf (0) * s;

    place (0, scaleOf (0), y);

    if (s > 0)
        bufferDrawables[0]->toBack();

    for (int i = 1; i < n; ++i)
    {
        y -= 30.0 * scaleOf (i);

        // The steps up do not add up to that offset (33 + 30 against 72 in the example), so the
        // selected layer is set to its resting place outright and later ones climb from there.
        if (i == s)
            y = B - H;

        place (i, scaleOf (i), y);

        // Sending each unselected drawable to the back in turn leaves higher indices further
        // behind, while the selected one stays in front of them.
        if (i != s)
            bufferDrawables[i]->toBack();
    }

    for (int j = 0; j < n; ++j)
    {
        auto* drawable = bufferDrawables[j];
        // Layers before the selected one get 0.45, 0.3, 0.15 and then about 0 with growing
        // distance; the clamp stops it going negative.
        drawable->fade = j >= s ? 1.0f : juce::jlimit (0.0f, 1.0f, 0.6f - 0.15f * (float) (s - j));

        if (drawable->highlighted != looksBefore[j].highlighted || drawable->fade != looksBefore[j].fade)
            drawable->repaint();
    }
}

//==============================================================================
void ResizableComponent::setButtonEnabled (StandardImageButton& button, bool enabled)
{
    button.setEnabled (enabled);
    // Reads back the effective state, which is also false while a parent component is disabled.
    button.handCursorEnabled = button.isEnabled();
}

void ResizableComponent::updateTransportButtons()
{
    using Set = StandardImageButton::OpacitySet;

    const auto status = processor.playbackStatus.load();
    const auto content = processor.bufferContent.load();
    const auto recording = processor.take.status();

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

            // The row order must match the numeric values of PlaybackStatus; the clamp keeps an
            // unexpected value inside the table.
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
        // Copies are taken so that the curve is computed without holding looperLock, and widening
        // them below leaves the processor's loopers untouched.
        const juce::ScopedLock lock (processor.looperLock);

        if (processor.loopers.size() == 0)
            return;

        for (int i = 0; i < processor.loopers.size(); ++i)
            if (auto* looper = processor.loopers[i]; looper != nullptr && looper->muted == 0)
                simpleLoopers.add (new SimpleLooper{looper->startSample, looper->lengthSamples, looper->gain});
    }

    const auto L = processor.take.status() == RecordingStatus::recording ? processor.calculateBufferSizeSamples()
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
        // Short loopers are widened around their middle to 7.5% of the length: with L = 48000 the
        // minimum is 3600, and a looper of 1200 at 10000 becomes 3600 at 8800. Near the start, the
        // left edge stops at 0 and the rest grows to the right.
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
            // Each looper adds a tent that peaks at its gain: for length 3600 and gain 0.8, d =
            // 900 gives 0.4, 1800 gives 0.8 and 2700 gives 0.4. Overlapping tents add up.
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
        // The tallest column becomes tanh(1), about 0.76, and one half as tall becomes about 0.46,
        // so lower parts are lifted relative to the peak.
        samples[k] = (v == 0.0f || largest == 0.0f) ? 0.0f : std::tanh (v / largest);
    }

    // The filter carries state from sample to sample, so it is reset to keep the previous curve
    // out of this one.
    spanCurveFilter.reset();

    for (int j = 0; j <= lastSample; ++j)
        samples[j] = spanCurveFilter.processSample (0, samples[j]);

    float peak = 0.0f;

    for (int j = 0; j <= lastSample; ++j)
    {
        samples[j] = juce::jmax (0.0f, samples[j]);
        peak = juce::jmax (peak, samples[j]);
    }

    // Filtering changes the height, so the peak is scaled back to tanh(1), the value the tallest
    // column had before it.
    if (peak > 0.0f)
        juce::FloatVectorOperations::multiply (samples, 0.7615942f / peak, lastSample + 1);

    nextSpanCurve.validStart = k0;
    // The filter runs left to right and can trail past k1 but not before k0, so only the right end
    // is extended, by up to 60 columns.
    nextSpanCurve.validEnd = juce::jlimit (0, lastSample, k1 + 60);
}
