/*
 * Builds and wires the plug-in's main view: it creates the child controls, connects them to the
 * processor, lays them out and switches between the control pages. The constructor lays out first,
 * then hooks up the buttons, polls the processor once and starts the timer; the destructor undoes
 * this, starting with the timer. Clicks mostly end as request flags on the processor, guarded by
 * the playback status at that moment. The open page is kept in one field, which both the page
 * switch and the list of controls stacked against the layer drawables depend on.
 */
#include "editor/ResizableComponent.h"

#include "BinaryData.h"
#include "plugin/PluginProcessor.h"

namespace
{
// The cache is keyed by the data's address, so a second view opened in the same process can share
// the decoded image. The bytes have to stay in place for that, which the compiled-in BinaryData
// arrays do.
juce::Image loadImage (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

const char* const bufferPageTooltip = "The Buffer section controls how audio is recorded into the buffer. You can "
                                      "control the recording and overdubbing modes as well as the buffer parameters.";
const char* const loopersPageTooltip =
    "The Looper section controls how Quillmoss's loopers play back recorded audio. You can control the size, "
    "density, pitch, and characteristics of the loopers. Each control affects all of the loopers.";
const char* const traversalPageTooltip = "The traversal section controls how Quillmoss's loopers behave. You can "
                                         "control the movement type, positioning, fade time, and other motion-based "
                                         "parameters.";
} // namespace

// Members initialise in the order the class declares them, not in the order of this list. The
// images have to stay declared before the image buttons, whose constructors already hand them to
// JUCE.
ResizableComponent::ResizableComponent (QuillMossAudioProcessor& p, juce::AudioProcessorValueTreeState& state)
    : tooltipWindow (this, 400)
    , processor (p)
    , lastPlaybackStatus ((int) PlaybackStatus::cleared)
    , backgroundLargePng (loadImage (BinaryData::backgroundLarge_png, BinaryData::backgroundLarge_pngSize))
    , logoSmallPng (loadImage (BinaryData::logoSmall_png, BinaryData::logoSmall_pngSize))
    , logoLargePng (loadImage (BinaryData::logoLarge_png, BinaryData::logoLarge_pngSize))
    , settingsIconPng (loadImage (BinaryData::settingsIcon_png, BinaryData::settingsIcon_pngSize))
    , playIconPng (loadImage (BinaryData::playIcon_png, BinaryData::playIcon_pngSize))
    , pauseIconPng (loadImage (BinaryData::pauseIcon_png, BinaryData::pauseIcon_pngSize))
    , reverseIconPng (loadImage (BinaryData::reverseIcon_png, BinaryData::reverseIcon_pngSize))
    , clearIconPng (loadImage (BinaryData::clearIcon_png, BinaryData::clearIcon_pngSize))
    , valueTreeState (state)
    , basicPanel (p, state, &tooltipWindow)
    , recordingPanel (p, state, &tooltipWindow)
    , playbackPanel (p, state, &tooltipWindow)
    , motionPanel (p, state, &tooltipWindow)
    , playButton (playIconPng)
    , pauseButton (pauseIconPng)
    , reverseButton (reverseIconPng)
    , clearButton (clearIconPng)
    , menuButton (settingsIconPng)
    , overflowMenu (p, state, presetsComponent)
    , miniOverflowMenu (p, state, presetsComponent)
    , presetsComponent (p)
    , fileDragOverlay (&p)
{
    // Going from an empty size to the design size calls resized() right here, so every child
    // already has its bounds before it is added. compactMode is still false then, and the labels
    // start with the normal label font.
    setBounds (getX(), getY(), dimensions.baseWidth, dimensions.baseHeight);
    // The backdrop covers every pixel, so nothing behind the view needs repainting with it.
    setOpaque (true);

    // Fonts are resolved through the framework's one default look, so this look becomes it;
    // set on the view too, the view's own children never depend on which open editor that is.
    appLookAndFeel.becomeDefault();
    setLookAndFeel (&appLookAndFeel);
    // The processor holds one such pointer, so the view opened last is the one it knows. The
    // destructor takes that into account.
    processor.resizableComponent = this;
    appLookAndFeel.tooltipsEnabled = processor.tooltipsEnabled;
    tooltipWindow.setOpaque (false);

    // The curve is worked out over more samples than the view has pixels: 784 + 100 = 884. All the
    // buffers are sized here once for that length.
    const auto curveLength = dimensions.baseWidth + spanCurveMargin;
    // JUCE stores a line point as three floats, a marker with x and y, so this has room for one
    // point per pixel of width: 3 * 784 = 2352.
    spanCurvePath.preallocateSpace (3 * dimensions.baseWidth);
    spanCurveValues.ensureStorageAllocated (curveLength);
    previousSpanCurve.setSize (curveLength);
    nextSpanCurve.setSize (curveLength);
    // The filter runs along the width of the curve, not over time, so its sample rate is a nominal
    // 2 * 784 = 1568. The cutoff below is 0.02 * 784 = 15.68, one hundredth of that rate, and the
    // ratio stays the same if the base width changes. Changing one factor without the other alters
    // the smoothing.
    spanCurveFilter.prepare ({2.0 * dimensions.baseWidth, (juce::uint32) curveLength, 1});
    spanCurveFilter.reset();
    spanCurveFilter.setCutoffFrequency (0.02f * (float) dimensions.baseWidth);

    titleLabel.setText ("Quillmoss", juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, palette.cream);
    titleLabel.setJustificationType (juce::Justification::left);
    addAndMakeVisible (titleLabel);

    // The entries are temporary, but their references reach the real members, so the loop sets up
    // the actual buttons, looks and panels.
    struct PageButton
    {
        StandardButton& button;
        PageSwitcherButtonLookAndFeel& look;
        const char* text;
        ControlPage page;
        const char* tooltip;
        juce::Component& panel;
    };

    for (auto& entry : {PageButton{bufferPageButton, bufferPageLookAndFeel, "Buffer", ControlPage::buffer, bufferPageTooltip, recordingPanel},
                        PageButton{loopersPageButton, loopersPageLookAndFeel, "Loopers", ControlPage::loopers, loopersPageTooltip, playbackPanel},
                        PageButton{traversalPageButton, traversalPageLookAndFeel, "Traversal", ControlPage::traversal, traversalPageTooltip, motionPanel}})
    {
        entry.button.setLookAndFeel (&entry.look);
        entry.button.setEnabled (true);
        entry.button.setButtonText (entry.text);
        // The page is copied into the callback because the entry is gone once the loop ends;
        // capturing the entry by reference would leave it dangling.
        entry.button.onClick = [this, page = entry.page]
        { showControlPanel (page); };
        entry.button.setTooltip (entry.tooltip);
        addAndMakeVisible (entry.button);
        // Added without being shown, which matches openPage starting as the basic page.
        addChildComponent (entry.panel);
    }

    // Added again, the three pages stand in front of the basic page.
    addAndMakeVisible (basicPanel);
    addChildComponent (recordingPanel);
    addChildComponent (playbackPanel);
    addChildComponent (motionPanel);

    setUpDryWetKnob (dryKnob, dryLabel, dryAttachment, processor.dryVolumeId, "Dry",
                     "Dry volume is the level of your unaffected input signal. This level will not affect recording "
                     "or the volume threshold.");
    setUpDryWetKnob (wetKnob, wetLabel, wetAttachment, processor.wetVolumeId, "Wet",
                     "Wet volume is the level of the recorded audio.");

    // Each button raises the one toggle request only in the states it applies to.
    auto requestPlayPauseWhen = [this] (PlaybackStatus first, PlaybackStatus second)
    {
        return [this, first, second]
        {
            // Read once, so both comparisons judge the same status even if the audio thread
            // changes it in between.
            const auto status = processor.playbackStatus.load();

            if (status == first || status == second)
                processor.playPauseToggleRequested = true;
        };
    };

    // Play and pause raise the same flag and differ just in the states they accept. A click on
    // play while the status is starting or playing does nothing, so it can't pause by accident;
    // while pausing, it turns the fade around.
    playButton.onClick = requestPlayPauseWhen (PlaybackStatus::pausing, PlaybackStatus::paused);
    setUpTransportButton (playButton, processor.externalPlayId,
                          "The play button starts looper playback.\nSound will fade in as determined by the fade time "
                          "control in the Traversal section.");

    pauseButton.onClick = requestPlayPauseWhen (PlaybackStatus::starting, PlaybackStatus::playing);
    setUpTransportButton (pauseButton, processor.externalPlayId,
                          "The pause button pauses looper playback.\nSound will fade out as determined by the fade time "
                          "control in the Traversal section.");

    reverseButton.onClick = [this]
    { processor.toggleReversePlayback(); };
    setUpTransportButton (reverseButton, processor.reversedId,
                          "The reverse button reverses all recorded or loaded audio.");

    // Pressing arms the hold and releasing decides. These two handlers reset and read
    // clearHoldSeconds but don't advance it, so the count has to grow elsewhere while
    // clearHoldActive is set.
    clearButton.onMouseDown = [this]
    {
        if (!clearButton.isEnabled())
            return;

        clearHoldActive = true;
        clearHoldSeconds = 0.0;
    };
    clearButton.onMouseUp = [this]
    {
        if (!clearButton.isEnabled())
            return;

        const auto status = processor.playbackStatus.load();

        // Nothing is cleared at the moment the second is reached, only on release: letting go at
        // 0.9 s clears nothing, at 1.0 s or later it does. Empty content or a clear that is
        // running or done is left alone.
        if (clearHoldSeconds >= clearHoldDuration && processor.bufferContent != BufferContent::empty && status != PlaybackStatus::clearing && status != PlaybackStatus::cleared)
        {
            // Before the host has run a block nobody would serve the request.
            if (processor.processBlockCalled)
                processor.clearRequested = true;
            else
                processor.clearCurrentFile();
        }

        // A hold that was too short is dropped as well, so two short presses never add up to a
        // long one.
        clearHoldActive = false;
        clearHoldSeconds = 0.0;
    };
    setUpTransportButton (clearButton, processor.externalClearId,
                          "The clear button deletes all recorded or loaded audio (press and hold for one second).");

    addChildComponent (fileDragOverlay);

    menuButton.onClick = [this]
    {
        // The choice is made at the click, so a change of window step takes effect the next time
        // the menu opens. The cast gives both branches one common type.
        juce::Component& menu = compactMode ? static_cast<juce::Component&> (miniOverflowMenu) : overflowMenu;
        menu.setVisible (true);
        menu.toFront (true);

        // Each drawable is put directly behind the menu in turn, so they keep their array order
        // with the last one nearest to it. This also lifts them over the other controls, which
        // componentVisibilityChanged() reverts when the menu closes.
        for (auto* drawable : bufferDrawables)
            drawable->toBehind (&menu);
    };
    addAndMakeVisible (menuButton);

    addChildComponent (overflowMenu);
    addChildComponent (miniOverflowMenu);
    overflowMenu.addComponentListener (this);
    miniOverflowMenu.addComponentListener (this);
    addChildComponent (presetsComponent);

    // Marks layers that existed before this view as changed, ahead of the first poll below, since
    // a new view starts with no drawables for them.
    if (processor.prepared && processor.layers.size() > 0)
        processor.layersChanged = true;

    // Polling once by hand spares the first paint from showing initial states until the first
    // timer tick, about 83 ms later at 12 Hz.
    updateUi();
    startTimerHz (refreshRateHz);
}

ResizableComponent::~ResizableComponent()
{
    // Stopped first, so no poll can reach controls that are being taken apart.
    stopTimer();
    overflowMenu.removeComponentListener (this);
    miniOverflowMenu.removeComponentListener (this);

    // The looks are declared after the widgets that use them and are therefore destroyed earlier.
    // Each widget has to let go of its look here, or it would be left pointing at a destroyed
    // object.
    for (auto* button : {&bufferPageButton, &traversalPageButton, &loopersPageButton})
        button->setLookAndFeel (nullptr);

    dryKnob.setLookAndFeel (nullptr);
    wetKnob.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);

    previousSpanCurve.samples.setSize (0, 0);
    nextSpanCurve.samples.setSize (0, 0);

    // Another view may have registered itself since; clearing the pointer unconditionally would
    // cut that one off.
    if (processor.resizableComponent == this)
        processor.resizableComponent = nullptr;
}

// Fills the caller's attachment member through the reference. The attachment has to be destroyed
// before its knob, which the class ensures by declaring it after the knob.
void ResizableComponent::setUpDryWetKnob (StandardKnob& knob, juce::Label& label,
                                          std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment,
                                          const juce::String& parameterId, const juce::String& labelText,
                                          const juce::String& tooltip)
{
    knob.setLookAndFeel (&dialLookAndFeel);
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 0);
    // With no text box, the value appears in a bubble, during a drag but not on hover. Making this
    // view its parent lets the bubble scale with the rest of the interface.
    knob.setPopupDisplayEnabled (true, false, this, 2000);
    knob.setTextValueSuffix ("%");
    // Creating the attachment gives the knob the parameter's range and current value, so neither
    // is set by hand.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, parameterId, knob);
    knob.getProperties().set (juce::Identifier (processor.paramIdProperty), parameterId);
    knob.setTooltip (tooltip);
    addAndMakeVisible (knob);

    label.setText (labelText, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (label);
}

void ResizableComponent::setUpTransportButton (StandardImageButton& button, const juce::String& parameterId,
                                               const juce::String& tooltip)
{
    button.setTooltip (tooltip);
    // The parameter ID travels with the component. It doesn't identify a button uniquely: play and
    // pause both carry externalPlayId.
    button.getProperties().set (juce::Identifier (processor.paramIdProperty), parameterId);
    addAndMakeVisible (button);
}

//==============================================================================
void ResizableComponent::resized()
{
    const auto& d = dimensions;
    // Half the height left over in the bottom bar, used below and to the left of the title: a bar
    // of 60 with a title of 40 would give 10.
    const auto titleMargin = (d.bottomBarHeight - d.titleTextHeight) / 2;
    titleLabel.setBounds (titleMargin, d.baseHeight - d.titleTextHeight - titleMargin, d.baseWidth / 2, d.titleTextHeight);

    // As wide as two knobs and the gap between them. With spacing s and knob size k the buttons
    // start at s, 3s + 2k and 5s + 4k, and the row with both outer margins takes 7s + 6k.
    const auto pageButtonWidth = d.spacing + 2 * d.knobSize;
    auto x = d.spacing;

    for (auto* button : {&bufferPageButton, &loopersPageButton, &traversalPageButton})
    {
        button->setBounds (x, d.pageButtonsY, pageButtonWidth, d.largeTextHeight);
        x += pageButtonWidth + d.spacing;
    }

    for (juce::Component* page : {static_cast<juce::Component*> (&basicPanel), static_cast<juce::Component*> (&recordingPanel),
                                  static_cast<juce::Component*> (&playbackPanel), static_cast<juce::Component*> (&motionPanel)})
        page->setBounds (0, d.controlPageY, d.baseWidth, d.controlPageHeight);

    const auto wetX = d.baseWidth - (d.spacing + d.dryWetKnobSize);
    // The label reaches one spacing past the knob on both sides, so its centred text sits under
    // the knob's middle and has room to be wider than it.
    const auto labelWidth = d.dryWetKnobSize + 2 * d.spacing;
    dryKnob.setBounds (d.spacing, d.dryWetKnobY, d.dryWetKnobSize, d.dryWetKnobSize);
    dryLabel.setBounds (0, d.dryWetLabelY, labelWidth, d.labelTextHeight);
    wetKnob.setBounds (wetX, d.dryWetKnobY, d.dryWetKnobSize, d.dryWetKnobSize);
    wetLabel.setBounds (wetX - d.spacing, d.dryWetLabelY, labelWidth, d.labelTextHeight);

    x = d.transportX;

    for (auto* button : {&playButton, &pauseButton, &reverseButton, &clearButton})
    {
        button->setBounds (x, d.transportY, d.transportButtonSize, d.transportButtonSize);
        x += d.transportButtonSize + d.transportButtonGap;
    }

    fileDragOverlay.setBounds (getLocalBounds());
    // Hangs 4 pixels over the top and right edges: at a width of 784 it runs from 752 to 788,
    // leaving 32 x 32 visible in the corner.
    menuButton.setBounds (getWidth() - 32, -4, 36, 36);
    overflowMenu.setBounds (getLocalBounds());
    miniOverflowMenu.setBounds (getLocalBounds());
    presetsComponent.setBounds (getLocalBounds());

    titleLabel.setFont (d.titleFont.withExtraKerningFactor (-0.01f));
    // compactMode is read here and the view's size doesn't change with it, so a new value shows in
    // these labels only once resized() is called explicitly.
    const auto& labelFont = compactMode ? d.bodyFont : d.labelFont;
    dryLabel.setFont (labelFont);
    wetLabel.setFont (labelFont);
}

//==============================================================================
void ResizableComponent::showControlPanel (ControlPage page)
{
    // With Buffer open, asking for Loopers gives Loopers; asking for Buffer again gives the basic
    // page. Asking for the basic page while it is open keeps it.
    const auto shown = page == openPage ? ControlPage::basic : page;
    openPage = shown;

    struct PageButton
    {
        StandardButton& button;
        PageSwitcherButtonLookAndFeel& look;
        ControlPage page;
    };

    for (auto& entry : {PageButton{bufferPageButton, bufferPageLookAndFeel, ControlPage::buffer},
                        PageButton{loopersPageButton, loopersPageLookAndFeel, ControlPage::loopers},
                        PageButton{traversalPageButton, traversalPageLookAndFeel, ControlPage::traversal}})
    {
        // The match is tested first. No button stands for the basic page, so when that is shown
        // all three fall through to noPageOpen.
        entry.look.pageState = shown == entry.page           ? PageSwitcherButtonLookAndFeel::thisPageOpen
                               : shown == ControlPage::basic ? PageSwitcherButtonLookAndFeel::noPageOpen
                                                             : PageSwitcherButtonLookAndFeel::otherPageOpen;
        // The state is a plain field of the look, so the button can't notice the change by itself.
        entry.button.repaint();
    }

    basicPanel.setVisible (shown == ControlPage::basic);
    recordingPanel.setVisible (shown == ControlPage::buffer);
    playbackPanel.setVisible (shown == ControlPage::loopers);
    motionPanel.setVisible (shown == ControlPage::traversal);

    // The false passed to toFront() raises the page without taking the keyboard focus.
    switch (shown)
    {
        case ControlPage::basic:
            basicPanel.toFront (false);
            break;
        case ControlPage::buffer:
            recordingPanel.toFront (false);
            break;
        case ControlPage::loopers:
            playbackPanel.toFront (false);
            break;
        case ControlPage::traversal:
            motionPanel.toFront (false);
            break;
    }
}

void ResizableComponent::componentVisibilityChanged (juce::Component& component)
{
    // Opening is handled by the menu button itself, so the listener reacts to hiding alone.
    if (!component.isVisible())
        updateBufferPositions();
}

juce::Array<juce::Component*> ResizableComponent::controlsInFrontOfLayers() const
{
    // Just the open page is listed, as the other three are hidden. It would stay null only for a
    // value outside the enum.
    juce::Component* page = nullptr;

    switch (openPage)
    {
        case ControlPage::basic:
            page = const_cast<BasicControlPanel*> (&basicPanel);
            break;
        case ControlPage::buffer:
            page = const_cast<RecordingControlPanel*> (&recordingPanel);
            break;
        case ControlPage::loopers:
            page = const_cast<PlaybackControlPanel*> (&playbackPanel);
            break;
        case ControlPage::traversal:
            page = const_cast<MotionControlPanel*> (&motionPanel);
            break;
    }

    // The casts give the caller pointers it can restack, while this method itself changes nothing.
    // The view owns all the listed components.
    auto* self = const_cast<ResizableComponent*> (this);
    return {page, &self->dryKnob, &self->wetKnob, &self->bufferPageButton, &self->loopersPageButton,
            &self->traversalPageButton, &self->playButton, &self->pauseButton, &self->reverseButton,
            &self->clearButton, &self->overflowMenu, &self->miniOverflowMenu, &self->presetsComponent};
}
