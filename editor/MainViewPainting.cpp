/*
 * Paints the main view and handles the mouse in its visualiser. Each paint copies a cached
 * backdrop and then draws the live layers over it, reading the processor's state anew; a layer
 * with nothing to show returns early. In mouse-click motion mode a press or drag writes the
 * processor's mouseClickPosition and switches on the marker that paintSpanCurve draws around the
 * playhead. In other modes a press in that area opens the basic page. Positions are in the design
 * units of Dimensions.
 */
#include "editor/ResizableComponent.h"

#include "plugin/PluginProcessor.h"

void ResizableComponent::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // The background and the logo are large images scaled down: resampling them 12 times a
    // second would cost more than everything else the view draws. They are drawn once per
    // pixel scale into an opaque image of the window's own resolution, which then copies pixel
    // for pixel.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // Only the pixel scale is compared, so code that changes the view's size or backdrop images
    // has to invalidate the cache itself.
    if (!backdropCache.isValid() || !juce::approximatelyEqual (backdropCacheScale, scale))
    {
        backdropCacheScale = scale;
        // At scale 1.5 a 784 x 580 view needs 1176 x 870 pixels. The floor of 1 avoids an image
        // without pixels, and the final false leaves the memory uncleared, which is why the fill
        // below must come first.
        backdropCache = juce::Image (juce::Image::RGB, juce::jmax (1, juce::roundToInt ((float) getWidth() * scale)),
                                     juce::jmax (1, juce::roundToInt ((float) getHeight() * scale)), false);
        juce::Graphics cacheGraphics (backdropCache);
        cacheGraphics.fillAll (palette.darkPlum);
        cacheGraphics.addTransform (juce::AffineTransform::scale (scale));
        paintBackdrop (cacheGraphics);
    }

    // The inverse scale cancels the context's own, so cache pixels land one to one on the screen.
    g.drawImageTransformed (backdropCache, juce::AffineTransform::scale (1.0f / scale));

    paintStatusText (g);
    paintRecordLine (g);
    paintSpanCurve (g);
    paintClearHold (g);
    paintUpdateNotice (g);
}

void ResizableComponent::paintBackdrop (juce::Graphics& g)
{
    const auto& d = dimensions;

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageWithin (backgroundLargePng, 0, 0, d.backgroundWidth, d.backgroundHeight,
                       juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);

    g.setColour (palette.darkPlum);
    // The bar starts at 580 - 72 = 508 while the background reaches down to 510, so it must be
    // painted second to cover the overlap.
    g.fillRect (0, d.baseHeight - d.bottomBarHeight, d.baseWidth, d.bottomBarHeight);

    const auto logoWidth = logoSmallPng.getWidth(), logoHeight = logoSmallPng.getHeight();
    // The small logo only supplies the size; the pixels come from the large one, which keeps
    // detail at high display scales.
    g.drawImage (logoLargePng,
                 juce::Rectangle<int> (d.baseWidth - logoWidth - d.spacing / 2,
                                       d.baseHeight - d.bottomBarHeight + (d.bottomBarHeight - logoHeight) / 2,
                                       logoWidth, logoHeight)
                     .toFloat(),
                 juce::RectanglePlacement::stretchToFit);
}

// The first matching case wins, so the two hints take precedence over the loading message. An
// empty result means no text.
ResizableComponent::StatusText ResizableComponent::getStatusText() const
{
    const auto content = processor.bufferContent.load();
    const auto& audioSource = recordingPanel.audioSourceComboBox;

    if (openPage == ControlPage::buffer && audioSource.hovered && !audioSource.isEnabled())
        return {"Clear the loaded file first to change Audio Source.", true};

    if (content == BufferContent::loadedFile && !processor.processBlockCalled && processor.wrapperType == juce::AudioProcessor::wrapperType_AudioUnit)
        return {"Don't hear any sound? Try sending Quillmoss some audio to wake it up.", true};

    if (processor.fileLoading)
        return {"File loading...", false};

    // The drop prompt gives way to the visible overlay, which writes its own on the same row.
    if (content == BufferContent::empty && processor.recordingModeParam->getCurrentChoiceName().equalsIgnoreCase (processor.fileImportText) && !fileDragOverlay.isVisible())
        return {processor.wrapperType == juce::AudioProcessor::wrapperType_AudioUnitv3 ? "Load sample to begin playback"
                                                                                       : "Drop sample to load",
                false};

    return {};
}

void ResizableComponent::paintStatusText (juce::Graphics& g)
{
    const auto& d = dimensions;
    const auto status = getStatusText();

    if (status.text.isEmpty())
        return;

    g.setFont (d.labelFont);

    if (status.isHint)
    {
        const auto t = d.labelFont.getStringWidth (status.text);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xa6));
        // The box surrounds the text by 8 units on each side: the text row starts at 174 - 158 =
        // 16, the box at 8. Messages that are not hints go without a box at 174 - 79 = 95.
        g.fillRoundedRectangle ((float) (d.baseWidth / 2 - t / 2 - d.spacing / 2),
                                (float) (d.visualiserBottom - d.spacing / 2 - d.visualiserHeight),
                                (float) (t + d.spacing), (float) d.spacing + d.labelFont.getHeight(), 8.0f);

        g.setColour (palette.cream);
        g.drawFittedText (status.text, 0, d.visualiserBottom - d.visualiserHeight, d.baseWidth, d.labelTextHeight,
                          juce::Justification::centred, 1);
    }
    else
    {
        g.setColour (palette.cream);
        g.drawFittedText (status.text, 0, d.visualiserBottom - d.visualiserHeight / 2, d.baseWidth,
                          d.labelTextHeight, juce::Justification::centred, 1);
    }
}

void ResizableComponent::paintRecordLine (juce::Graphics& g)
{
    const auto recording = processor.take.status();

    if (recording == RecordingStatus::notRecording)
        return;

    // Never wait for the audio thread here: a busy lock only leaves the line out of this frame.
    const juce::ScopedTryLock lock (processor.bufferLock);

    if (!lock.isLocked())
        return;

    int length = processor.bufferLengthSamples;

    // A first take is measured against the buffer being filled, other recording statuses against
    // the existing length. The lock is held until the method returns, so it covers these pointer
    // reads as well.
    if (recording == RecordingStatus::recording)
        length = processor.recordBuffer != nullptr && processor.recordBuffer->currentAudio != nullptr
                     ? processor.recordBuffer->currentAudio->getNumSamples()
                     : 0;

    if (length <= 0)
        return;

    // At sample 22050 of 88200 the line stands at 784 / 4 = 196. The length test above keeps this
    // from dividing by zero.
    const auto x = (float) dimensions.baseWidth * (float) processor.recordPosition / (float) length;
    g.setColour (palette.burgundy);
    g.drawLine (x, 0.0f, x, (float) dimensions.visualiserBottom);
}

void ResizableComponent::paintSpanCurve (juce::Graphics& g)
{
    const auto status = processor.playbackStatus.load();

    // Pausing and clearing are not named in the hiding branch, so a visible curve stays on while
    // it fades out and vanishes only once paused or cleared.
    if (playsOrStarts (status))
        spanCurveVisible = true;
    else if (status == PlaybackStatus::paused || status == PlaybackStatus::cleared)
        spanCurveVisible = false;

    if (!spanCurveVisible)
        return;

    const auto& d = dimensions;
    const auto bottom = (float) d.visualiserBottom;
    constexpr int lookAhead = 23;

    // The share of the next curve in the blend, growing from 0 to 1 as the ticks approach the
    // interval.
    const auto u = juce::jlimit (0.0f, 1.0f, (float) spanCurveTick / (float) spanCurveInterval);
    // The drawn columns span the valid parts of both curves, starting 20 columns early: a start of
    // 100 gives s = 80. Since column c reads sample c + lookAhead, e stops that far before the
    // end; 807 samples allow 784 columns. Only nextSpanCurve is measured, so previousSpanCurve
    // must be at least as long.
    const auto a = juce::jmin (previousSpanCurve.validStart, nextSpanCurve.validStart);
    const auto s = a > 20 ? a - 20 : 0;
    const auto e = juce::jmax (s, juce::jmin (juce::jmax (previousSpanCurve.validEnd, nextSpanCurve.validEnd),
                                              nextSpanCurve.getNumSamples() - lookAhead));

    const auto playhead = (int) (d.baseWidth * processor.getMotionPosition());
    auto playheadY = d.visualiserBottom;

    spanCurvePath.clear();
    bool started = false;

    // A curve that starts further in is led up to by a flat base line from the left edge;
    // otherwise the loop opens the path at column 0.
    if (a > 20)
    {
        spanCurvePath.startNewSubPath (0.0f, bottom);
        spanCurvePath.lineTo ((float) s, bottom);
        started = true;
    }

    const auto* previous = previousSpanCurve.getReadPointer();
    const auto* next = nextSpanCurve.getReadPointer();

    for (int c = s; c < e; ++c)
    {
        // Negative samples count as zero before blending. With 0.4 before, 0.8 next and u = 0.25
        // the value is 0.5, which puts y at 174 - 79 = 95.
        const auto value = juce::jmax (0.0f, previous[c + lookAhead]) * (1.0f - u) + juce::jmax (0.0f, next[c + lookAhead]) * u;
        const auto y = bottom - (float) d.visualiserHeight * value;

        if (c == playhead)
            playheadY = (int) y;

        if (!started)
        {
            spanCurvePath.startNewSubPath ((float) c, juce::jmax (0.0f, y));
            started = true;
        }
        else
        {
            spanCurvePath.lineTo ((float) c, y);
        }
    }

    // Drops to the base line at the last column and runs flat to the right edge. With no path
    // begun there is nothing to close.
    if (e < d.baseWidth && started)
    {
        spanCurvePath.lineTo ((float) e, bottom);
        spanCurvePath.lineTo ((float) d.baseWidth, bottom);
    }

    const auto fadeLength = processor.fadeLength.load();
    // A fade without length counts as finished: full strength when starting, invisible when
    // pausing or clearing.
    const auto fadeProgress = fadeLength > 0 ? (float) processor.fadePosition / (float) fadeLength : 1.0f;
    auto alpha = 1.0f;

    if (status == PlaybackStatus::starting)
        alpha = fadeProgress;
    else if (status == PlaybackStatus::pausing || status == PlaybackStatus::clearing)
        alpha = 1.0f - fadeProgress;

    // A quarter into the fade, alpha is 64 when starting and 191 when pausing. The limit matters
    // because a position beyond the fade length would otherwise wrap in the byte.
    const auto alphaByte = (juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, alpha) * 255.0f);

    g.setColour (palette.cream.withAlpha (alphaByte));
    g.strokePath (spanCurvePath, juce::PathStrokeType (3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    if (clickMarkerVisible)
    {
        // The ring keeps its own fixed alpha and does not take part in the fade.
        g.setColour (palette.cream.withAlpha ((juce::uint8) 0xbf));
        g.drawEllipse ((float) (playhead - 16), (float) (playheadY - 16), 32.0f, 32.0f, 3.0f);
    }

    // The playhead dot rides on the curve, or on the base line outside the drawn columns.
    g.setColour (palette.burgundy.withAlpha (alphaByte));
    g.fillEllipse ((float) (playhead - 2), (float) (playheadY - 2), 4.0f, 4.0f);
}

void ResizableComponent::paintClearHold (juce::Graphics& g)
{
    if (!clearHoldActive)
        return;

    // The floor of 0.05 shows a short stub as soon as the hold begins. Above a button 64 wide the
    // full line is 48 long, and half the hold gives 24.
    const auto r = juce::jmax (0.05, juce::jmin (1.0, clearHoldSeconds / clearHoldDuration));
    const auto button = clearButton.getBounds().toFloat();
    const auto y = button.getY() - 8.0f;

    g.setColour (palette.cream);
    g.drawLine (button.getX() + 8.0f, y, button.getX() + 8.0f + (float) r * (button.getWidth() - 16.0f), y);
}

void ResizableComponent::paintUpdateNotice (juce::Graphics& g)
{
    if (updateNoticeTicks <= 0)
        return;

    const auto& d = dimensions;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xbf));
    // The box begins 8 above the view, which hides its upper rounded corners; it ends at y = 60,
    // level with the text area.
    g.fillRoundedRectangle ((float) (getWidth() / 2 - 140), -8.0f, 280.0f, (float) (3 * d.labelTextHeight + 8), 6.0f);

    g.setColour (palette.cream);
    g.setFont (d.labelFont);
    g.drawFittedText ("New version available!\nDownload from the settings menu.", getWidth() / 2 - 150, 0, 300,
                      3 * d.labelTextHeight, juce::Justification::centred, 2, 1.0f);
}

//==============================================================================
bool ResizableComponent::inMouseClickMovement() const
{
    return processor.motionModeParam->getCurrentChoiceName().equalsIgnoreCase (processor.mouseClickText);
}

bool ResizableComponent::isInVisualiserArea (juce::Point<int> position) const
{
    // Only the height counts: everything above y = 158 + 48 = 206 belongs to the area, whatever
    // the x.
    return position.y < dimensions.visualiserHeight + 48;
}

void ResizableComponent::setMouseClickPosition (int x)
{
    // Column 392 gives 0.5. A drag may run past the view's edges, so the result is held within 0
    // to 1.
    processor.mouseClickPosition = juce::jlimit (0.0, 1.0, (double) x / dimensions.baseWidth);
    clickMarkerVisible = true;
    // Each new position restarts the marker's tick count.
    clickMarkerTicks = 0;
}

void ResizableComponent::mouseEnter (const juce::MouseEvent& e)
{
    if (!inMouseClickMovement())
        return;

    setMouseCursor (isInVisualiserArea (e.getPosition()) ? juce::MouseCursor::DraggingHandCursor
                                                         : juce::MouseCursor::NormalCursor);
}

void ResizableComponent::mouseExit (const juce::MouseEvent&)
{
    if (inMouseClickMovement())
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void ResizableComponent::mouseDown (const juce::MouseEvent& e)
{
    if (!isInVisualiserArea (e.getMouseDownPosition()))
        return;

    if (inMouseClickMovement())
        setMouseClickPosition (e.getMouseDownX());
    else
        showControlPanel (ControlPage::basic);
}

void ResizableComponent::mouseDrag (const juce::MouseEvent& e)
{
    // The place of the press decides, not the current one: a drag begun in the visualiser goes on
    // below it, and one begun elsewhere never moves the position.
    if (!inMouseClickMovement() || !isInVisualiserArea (e.getMouseDownPosition()))
        return;

    setMouseClickPosition (e.getMouseDownX() + e.getDistanceFromDragStartX());
}

void ResizableComponent::mouseUp (const juce::MouseEvent&)
{
    // The release restarts the count too, so time spent holding the button still is not charged to
    // the marker.
    if (inMouseClickMovement() && clickMarkerVisible)
        clickMarkerTicks = 0;
}
