/*
 * Runs the settings overlay: two pages of toggles, knobs and links, with arrows to turn between
 * them and a download button for updates. Clicks write straight to the processor's flags and
 * parameters and do not touch the buttons' looks; each paint reads the processor again and brings
 * the controls in line, so changes from elsewhere show up the same way. Links and folders open
 * through two replaceable callbacks, which by default go to the failure notice. Layout runs on
 * resizing, on becoming visible and when the download button first appears, because the
 * descriptions are fitted by measuring their text.
 */
#include "editor/OverflowMenu.h"

#include "BinaryData.h"
#include "editor/MenuOverlay.h"
#include "editor/PresetsComponent.h"
#include "plugin/PluginProcessor.h"

namespace
{
const char* const manualAddress = "https://files.torvenlake.audio/quillmoss_manual.pdf";
const char* const videoManualAddress = "https://files.torvenlake.audio/quillmoss_video_manual.html";

// These four texts are also the download button's memory: refreshDownloadButton compares the
// button's text with them to tell whether a change of status has been shown yet. They must stay
// different from one another.
const char* const downloadText = "Download update";
const char* const downloadingText = "Downloading.";
const char* const finishedText = "Done! Open folder";
const char* const failedText = "Failed! Retry?";

void setUpLabel (juce::Label& label, const juce::String& text, juce::Justification justification, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (justification);
    label.setColour (juce::Label::textColourId, colour);
}

void setUpKnob (StandardKnob& knob, juce::LookAndFeel& look, juce::Component* popupParent)
{
    knob.setLookAndFeel (&look);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 0);
    // Both flags are off, so no value bubble appears while dragging or hovering, and the parent
    // and the timeout have no effect as long as that holds.
    knob.setPopupDisplayEnabled (false, false, popupParent, 2000);
}

/** Plum text on cream while on, cream text on plum while off. */
void showToggleColours (juce::TextButton& button, bool on, const ColourPalette& palette)
{
    button.setColour (juce::TextButton::buttonColourId, on ? palette.cream : palette.darkPlum);
    button.setColour (juce::TextButton::textColourOffId, on ? palette.darkPlum : palette.cream);
}

void showToggleState (juce::TextButton& button, bool on, const ColourPalette& palette)
{
    button.setButtonText (on ? "Enabled" : "Disabled");
    showToggleColours (button, on, palette);
}

/** The next text of the downloading animation: one to three dots, then one again. */
juce::String nextDownloadingText (const juce::String& text)
{
    // The steps are matched as literal texts, so the first one has to stay equal to
    // downloadingText or the animation would stick at one dot.
    if (text == "Downloading.")
        return "Downloading..";

    if (text == "Downloading..")
        return "Downloading...";

    // Three dots come back to one here, and so does any other text, such as the failure text after
    // a retry.
    return downloadingText;
}
} // namespace

//==============================================================================
void OverflowMenu::ManualLink::clicked()
{
    // Replaces the link's built-in launching of its address, so a click goes through the callback
    // alone and does nothing while none is set.
    if (onOpen)
        onOpen (getURL());
}

//==============================================================================
OverflowMenu::OverflowMenu (QuillMossAudioProcessor& p, juce::AudioProcessorValueTreeState& state, PresetsComponent& presets)
    : processor (p)
    , valueTreeState (state)
    , previousIcon (juce::ImageCache::getFromMemory (BinaryData::previousIcon_png, BinaryData::previousIcon_pngSize))
    , nextIcon (juce::ImageCache::getFromMemory (BinaryData::nextIcon_png, BinaryData::nextIcon_pngSize))
    , nextPageButton (nextIcon)
    , previousPageButton (previousIcon)
    , presetsComponent (presets)
    , manualLink ("Manual", juce::URL (manualAddress))
    , videoManualLink ("Video manual", juce::URL (videoManualAddress))
    , openInBrowser ([this] (const juce::URL& url)
                     { openFailureNotice.openAddress (url); })
    , openFolder ([this] (const juce::File& folder)
                  { openFailureNotice.openFolder (folder); })
{
    // Without keyboard focus the close key would not reach keyPressed.
    setWantsKeyboardFocus (true);
    const auto cream = palette.cream;

    setUpLabel (titleLabel, "Additional Controls", juce::Justification::centredLeft, cream);
    addAndMakeVisible (titleLabel);

    // The arrows and the two pages are put by hand into the state showPage gives for the first
    // page: next enabled, previous faint, only pages[0] visible.
    setArrowEnabled (nextPageButton, true);
    nextPageButton.onClick = [this]
    { nextPage(); };
    addAndMakeVisible (nextPageButton);
    setArrowEnabled (previousPageButton, false);
    previousPageButton.onClick = [this]
    { previousPage(); };
    addAndMakeVisible (previousPageButton);

    addAndMakeVisible (pages[0]);
    addChildComponent (pages[1]);

    downloadButton.setLookAndFeel (&menuButtonLookAndFeel);
    downloadButton.setButtonText (downloadText);
    // Only the first of the button's actions: refreshDownloadButton replaces it once the download
    // has finished or failed.
    downloadButton.onClick = [this]
    { startDownload(); };
    addChildComponent (downloadButton);
    addChildComponent (openFailureNotice);

    presetsButton.setLookAndFeel (&menuButtonLookAndFeel);
    presetsButton.setButtonText ("Presets");
    presetsButton.setColour (juce::TextButton::textColourOffId, cream);
    presetsButton.onClick = [this]
    {
        // The menu goes first, so the two overlays are not open at the same time; hiding it also
        // ends the failure notice, through visibilityChanged.
        setVisible (false);
        presetsComponent.open();
    };
    pages[0].addAndMakeVisible (presetsButton);

    setUpLabel (tooltipsLabel, "Tooltips", juce::Justification::centredLeft, cream);
    tooltipsToggle.onClick = [this]
    { toggleTooltips(); };
    setUpLabel (tooltipsDescription, "Whether helper text is shown while hovering\nover an interactive element.", juce::Justification::topLeft, cream);
    setUpLabel (layersStoredLabel, "Layers stored", juce::Justification::centredLeft, cream);
    setUpLabel (layersStoredDescription, "The maximum number of layers stored.\nFewer layers will require less memory.", juce::Justification::topLeft, cream);

    // The casts give the braces a single element type; the labels, the toggle and the knob have no
    // common type the compiler would deduce by itself.
    for (juce::Component* control : {static_cast<juce::Component*> (&tooltipsLabel), static_cast<juce::Component*> (&tooltipsToggle),
                                     static_cast<juce::Component*> (&tooltipsDescription), static_cast<juce::Component*> (&layersStoredLabel),
                                     static_cast<juce::Component*> (&layersStoredKnob), static_cast<juce::Component*> (&layersStoredDescription)})
        pages[1].addAndMakeVisible (control);

    // A row only refers to the menu's widgets and to the processor's flag; it owns none of them
    // and lives no longer than the loop below.
    struct SyncingRow
    {
        juce::Label& label;
        StandardButton& toggle;
        juce::Label& description;
        const char* name;
        const char* descriptionText;
        std::atomic<bool>& flag;
    };

    for (auto& row : {SyncingRow{playbackSyncingLabel, playbackSyncingToggle, playbackSyncingDescription, "Playback syncing",
                                 "Loopers will play/pause when host begins\nor ends playback.", processor.playPauseOnTransport},
                      SyncingRow{recordingSyncingLabel, recordingSyncingToggle, recordingSyncingDescription, "Recording syncing",
                                 "In Classic recording mode, recording will start\nautomatically when host begins playback.",
                                 processor.startRecordingOnTransportStart},
                      SyncingRow{instantPlaybackLabel, instantPlaybackToggle, instantPlaybackDescription, "Instant playback",
                                 "Playback immediately starts while recording.", processor.instantPlayback}})
    {
        setUpLabel (row.label, row.name, juce::Justification::centredLeft, cream);
        // Captures the flag in the processor, not the row, which is gone by the time of a click.
        // The button's text and colours follow at the next paint.
        row.toggle.onClick = [&flag = row.flag]
        { flag = !flag; };
        setUpLabel (row.description, row.descriptionText, juce::Justification::topLeft, cream);

        pages[0].addAndMakeVisible (row.label);
        pages[0].addAndMakeVisible (row.toggle);
        pages[0].addAndMakeVisible (row.description);
    }

    // Gives the toggles their texts and colours before the first paint.
    refreshToggles();

    setUpLabel (lowpassLabel, "Low-pass filter", juce::Justification::centredLeft, cream);
    setUpLabel (highpassLabel, "High-pass filter", juce::Justification::centredLeft, cream);
    setUpLabel (filterDescription, "Filtering applies to the wet channel only.", juce::Justification::topLeft, cream);

    for (juce::Component* control : {static_cast<juce::Component*> (&lowpassLabel), static_cast<juce::Component*> (&lowpassKnob),
                                     static_cast<juce::Component*> (&highpassLabel), static_cast<juce::Component*> (&highpassKnob),
                                     static_cast<juce::Component*> (&filterDescription)})
        pages[0].addAndMakeVisible (control);

    setUpLabel (quantizationLabel, "Pitch quantization", juce::Justification::centredLeft, cream);
    // Just a starting text: the first paint puts the parameter's actual choice in its place.
    quantizationButton.setButtonText (quantizationTexts[0]);
    quantizationButton.onClick = [this]
    { stepQuantization(); };
    setUpLabel (quantizationDescription, "Playback pitch can be restricted to a set of pitches.", juce::Justification::topLeft, cream);
    setUpLabel (informationLabel, "Additional Information", juce::Justification::centredLeft, cream);

    for (auto* link : {&manualLink, &videoManualLink})
    {
        link->setColour (juce::HyperlinkButton::textColourId, palette.terracotta.brighter (0.6f));
        // The framework gives a link its address as tooltip; the menu shows none.
        link->setTooltip ({});
        link->onOpen = [this] (const juce::URL& url)
        {
            // The callback is looked up at the click, not when the link is set up, so one assigned
            // later is used, and an empty one makes the click do nothing.
            if (openInBrowser)
                openInBrowser (url);
        };
    }

    for (juce::Component* control : {static_cast<juce::Component*> (&quantizationLabel), static_cast<juce::Component*> (&quantizationButton),
                                     static_cast<juce::Component*> (&quantizationDescription), static_cast<juce::Component*> (&informationLabel),
                                     static_cast<juce::Component*> (&manualLink), static_cast<juce::Component*> (&videoManualLink)})
        pages[1].addAndMakeVisible (control);

    setUpKnob (layersStoredKnob, rollerKnobLookAndFeel, this);
    // Whole steps from 1 upwards, so the casts to int in sliderValueChanged and
    // refreshLayersStoredKnob lose nothing.
    layersStoredKnob.setRange (1.0, (double) QuillMossAudioProcessor::maximumLayerCount, 1.0);
    layersStoredKnob.setSkewFactor (1.0);
    layersStoredKnob.addListener (this);
    // Shown, not stored: a notification arriving after a host restore would write back the count
    // the window opened with.
    layersStoredKnob.setValue (processor.maximumBufferCount.load(), juce::dontSendNotification);

    setUpKnob (lowpassKnob, frequencyRollerKnobLookAndFeel, this);
    // The attachment takes the range and the current value from the parameter, which is why the
    // filter knobs get no setRange of their own as the layers knob does.
    lowpassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, processor.lowpassFrequencyId, lowpassKnob);
    // Leaves the parameter's id on the knob, so the parameter can be found from the component
    // alone.
    lowpassKnob.getProperties().set (juce::Identifier (processor.paramIdProperty), processor.lowpassFrequencyId);

    setUpKnob (highpassKnob, frequencyRollerKnobLookAndFeel, this);
    highpassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, processor.highpassFrequencyId, highpassKnob);
    highpassKnob.getProperties().set (juce::Identifier (processor.paramIdProperty), processor.highpassFrequencyId);
}

OverflowMenu::~OverflowMenu()
{
    layersStoredKnob.removeListener (this);

    // The controls let go of their look-and-feel objects before the members are destroyed, so the
    // order of the declarations does not matter; JUCE asserts if one is deleted while still in
    // use.
    for (juce::Component* control : {static_cast<juce::Component*> (&layersStoredKnob), static_cast<juce::Component*> (&lowpassKnob),
                                     static_cast<juce::Component*> (&highpassKnob), static_cast<juce::Component*> (&downloadButton),
                                     static_cast<juce::Component*> (&presetsButton)})
        control->setLookAndFeel (nullptr);
}

//==============================================================================
// A page outside the set is ignored, so the arrows need no checks of their own.
void OverflowMenu::nextPage() { setPage (currentPage + 1); }
void OverflowMenu::previousPage() { setPage (currentPage - 1); }

void OverflowMenu::setPage (int page)
{
    showPage (pages, (int) std::size (pages), currentPage, page);
}

// Shows one page of a set and sets the arrows to match. The set and its index are passed in, so
// the same arrows can serve another set of pages. A page outside the set returns false and changes
// nothing: on the last of two pages, the next arrow would ask for page 2 and be refused.
bool OverflowMenu::showPage (juce::Component* pageSet, int pageCount, int& current, int page)
{
    if (page < 0 || page >= pageCount)
        return false;

    current = page;
    // The notice tells of something opened from the page being left.
    openFailureNotice.setVisible (false);

    for (int i = 0; i < pageCount; ++i)
        pageSet[i].setVisible (false);

    pageSet[page].setVisible (true);
    pageSet[page].toFront (false);

    // With two pages, page 0 gives 0 < 1, so next is on and previous off; page 1 gives the
    // reverse. A set of a single page turns both off.
    setArrowEnabled (nextPageButton, page < pageCount - 1);
    setArrowEnabled (previousPageButton, page > 0);
    return true;
}

// An arrow that leads nowhere stays in its place, but faint, without the hand cursor and deaf to
// clicks.
void OverflowMenu::setArrowEnabled (StandardImageButton& arrow, bool enabled)
{
    arrow.setEnabled (enabled);
    arrow.handCursorEnabled = enabled;
    arrow.applyOpacitySet (enabled ? StandardImageButton::fullOpacity : StandardImageButton::faintOpacity);
}

//==============================================================================
void OverflowMenu::toggleTooltips()
{
    // The file holds the new setting before the flag changes, so a new window reads it too.
    fileManager.storeTooltipsSetting (!processor.tooltipsEnabled);
    processor.tooltipsEnabled = !processor.tooltipsEnabled;
}

// Moves the pitch quantization to its next choice, as one complete gesture for the host. The
// button itself is left alone and is updated from the parameter at the next paint.
void OverflowMenu::stepQuantization()
{
    auto* parameter = processor.quantizationParam;

    if (parameter == nullptr)
        return;

    const auto current = parameter->getIndex();
    const auto last = parameter->choices.size() - 1;
    // After the last choice comes the first again: with three choices last is 2, so 0 leads to 1,
    // 1 to 2, and 2 to 0 because 3 > 2.
    const auto next = current + 1 > last ? 0 : current + 1;

    // Held until the method returns, so other code taking this lock sees the change either not
    // begun or complete with its gesture.
    const juce::ScopedLock lock (processor.parameterChangeLock);
    auto* gestureParameter = valueTreeState.getParameter (processor.quantizationId);

    // Hosts use the gesture to tell a user's edit from other changes when recording automation.
    // Each begin needs its end, so both are guarded by the same test and nothing between them
    // returns.
    if (gestureParameter != nullptr)
        gestureParameter->beginChangeGesture();

    // With a single choice the step leads back to the same one, and nothing is assigned.
    if (next != current)
        *parameter = next;

    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
}

// Takes over the layer limit from its knob, unless more layers are already kept. The filter knobs
// do not pass through here; their attachments serve them.
void OverflowMenu::sliderValueChanged (juce::Slider* slider)
{
    if (slider != &layersStoredKnob)
        return;

    const auto value = (int) layersStoredKnob.getValue();
    const auto layersStored = processor.layers.size();

    // Fewer layers than are kept now would drop recorded ones: the knob goes back instead.
    if (layersStored > value)
    {
        // With 5 layers kept and the knob turned to 3, the knob returns to 5. The notification
        // then calls this method again, now 5 > 5 is false, and 5 is stored as the limit, even if
        // it was higher before.
        layersStoredKnob.setValue (layersStored, juce::sendNotificationAsync);
        return;
    }

    processor.maximumBufferCount = value;
}

//==============================================================================
void OverflowMenu::startDownload()
{
    processor.startDownloadingUpdate();
    // Prevents a second start while one is running. The button is enabled again by
    // refreshDownloadButton, where it takes on its finished or failed text.
    downloadButton.setEnabled (false);
}

void OverflowMenu::openDownloadFolder()
{
    // The folder may have been removed since the download, in which case the click does nothing.
    if (processor.downloadFolder.isDirectory() && openFolder)
        openFolder (processor.downloadFolder);
}

// The toggles keep no state of their own: text and colours are derived from the processor's flags
// each time, whoever changed them.
void OverflowMenu::refreshToggles()
{
    showToggleState (tooltipsToggle, processor.tooltipsEnabled, palette);
    showToggleState (playbackSyncingToggle, processor.playPauseOnTransport, palette);
    showToggleState (recordingSyncingToggle, processor.startRecordingOnTransportStart, palette);
    showToggleState (instantPlaybackToggle, processor.instantPlayback, palette);
}

void OverflowMenu::refreshQuantizationButton()
{
    if (processor.quantizationParam == nullptr)
        return;

    const auto choice = processor.quantizationParam->getCurrentChoiceName();
    // The order must match quantizationTexts, because the index found here picks the button's
    // text, and index 0 has to stay the choice without quantization. The choice is found by its
    // name, ignoring case, so the order within the parameter is free. A name that matches none
    // leaves the button as it was.
    const juce::String* choiceTexts[] = {&processor.noQuantizationText, &processor.octavesText, &processor.octavesAndFifthsText};

    for (int i = 0; i < 3; ++i)
    {
        if (choice.equalsIgnoreCase (*choiceTexts[i]))
        {
            // No quantization is shown like a setting that is off.
            showToggleColours (quantizationButton, i != 0, palette);
            quantizationButton.setButtonText (quantizationTexts[i]);
            return;
        }
    }
}

// Called once per paint, so the animation counts paints and not time. It also makes the button
// appear and gives it a new text and action when the download ends.
void OverflowMenu::refreshDownloadButton()
{
    // Holds the count from before the decrement. With a rate of 30 the countdown restarts at 15,
    // the following calls see 15, 14 and so on to 1, and the text steps on every 15th call.
    const auto countdown = downloadAnimationCountdown--;
    // Read once, so the tests below agree with one another even if the status changes meanwhile.
    const auto status = processor.downloadStatus.load();

    if (countdown <= 1)
    {
        if (status == DownloadStatus::downloading)
            downloadButton.setButtonText (nextDownloadingText (downloadButton.getButtonText()));

        downloadAnimationCountdown = downloadAnimationRate / 2;
    }

    // Happens once, as the button is not hidden again. The title gets a shorter text, and the new
    // layout narrows its area to make room.
    if (!downloadButton.isVisible() && processor.updateAvailable)
    {
        downloadButton.setVisible (true);
        titleLabel.setText ("Controls", juce::dontSendNotification);
        resized();
    }

    // The comparison with the text lets this run only on the first paint after the end of the
    // download; later paints find the text in place and leave the button and its action alone.
    if (status == DownloadStatus::finished && downloadButton.getButtonText() != finishedText)
    {
        downloadButton.setButtonText (finishedText);
        downloadButton.setEnabled (true);
        downloadButton.onClick = [this]
        { openDownloadFolder(); };
    }
    else if (status == DownloadStatus::failed && downloadButton.getButtonText() != failedText)
    {
        downloadButton.setButtonText (failedText);
        downloadButton.setEnabled (true);
        // A retry starts the download just as the first click did, and disables the button again.
        downloadButton.onClick = [this]
        { startDownload(); };
    }
}

//==============================================================================
juce::String OverflowMenu::getVersionText()
{
    return "v" + juce::String (JucePlugin_VersionString);
}

// The id is cut to its low 24 bits and shown as exactly six digits: 0x12001a2b becomes 1a2b, then
// 1A2B, and is padded to 001A2B.
juce::String OverflowMenu::getLinkStatusText() const
{
    if (processor.communicationManager.isLinked())
        return "Connected to Brightel";

    // While unlinked the id lets the user tell instances apart in the companion program.
    return juce::String::toHexString (processor.vantorId.load() & 0xffffff).toUpperCase().paddedLeft ('0', 6);
}

//==============================================================================
void OverflowMenu::mouseDown (const juce::MouseEvent& e)
{
    // Comes before the test, so a press on either half of the overlay ends the notice, even if the
    // menu stays open.
    openFailureNotice.setVisible (false);

    if (MenuOverlay::isOnDimmedHalf (e, dimensions))
        setVisible (false);
}

bool OverflowMenu::keyPressed (const juce::KeyPress& key)
{
    if (MenuOverlay::isCloseKey (key))
    {
        setVisible (false);
        return true;
    }

    // Keys the menu has no use for are passed on to its parent.
    return false;
}

void OverflowMenu::paint (juce::Graphics& g)
{
    const auto& d = dimensions;
    MenuOverlay::paintBackdrop (g, palette, d);

    g.setColour (palette.cream.withAlpha ((juce::uint8) 0x80));
    g.setFont (16.0f);
    // The area ends 4 pixels before the right edge: it starts 80 before it and is 76 wide.
    g.drawText (getVersionText(), d.baseWidth - 80, 4, 76, 12, juce::Justification::topRight, true);
    g.drawText (getLinkStatusText(), d.menuLeft + 4, 4, 200, 12, juce::Justification::topLeft, true);

    // JUCE paints children after their parent, so what is refreshed here can already show in the
    // same pass. As nothing else updates these controls after a click, the menu has to be
    // repainted for them to follow.
    refreshToggles();
    refreshLayersStoredKnob();
    refreshQuantizationButton();
    refreshDownloadButton();
}

void OverflowMenu::refreshLayersStoredKnob()
{
    // A host restore or the other form of the menu may have changed the count: the knob follows
    // unless the user is turning it.
    const auto count = processor.maximumBufferCount.load();

    // Set silently, since a notification would send the count through sliderValueChanged and back
    // to the processor. A held mouse button blocks the update, or the knob would jump away from
    // under the user.
    if (!layersStoredKnob.isMouseButtonDown() && (int) layersStoredKnob.getValue() != count)
        layersStoredKnob.setValue (count, juce::dontSendNotification);
}

//==============================================================================
void OverflowMenu::setDescriptionFont (juce::Label& description, const juce::Font& sizeAndStyle)
{
    // A font keeps the face it was first measured with, and a layout can run before the window's
    // look, which gives the embedded face, is in place. So the measuring is done with a font of
    // its own, and the label gets one that is resolved only when it is drawn.
    auto freshFont = [&]
    { return juce::Font (sizeAndStyle.getTypefaceName(), sizeAndStyle.getHeight(), sizeAndStyle.getStyleFlags()); };

    const auto measuring = freshFont();
    // Only the width inside the label's border is available to the text, so the label needs its
    // bounds before this runs.
    const auto available = (float) description.getBorderSize().subtractedFrom (description.getLocalBounds()).getWidth();
    auto widest = 0.0f;

    // The widest line decides for all. A line of 400 in a width of 301 gives 300 / 400 = 0.75. If
    // the minimum scale were 0.8, the text would be narrowed to 0.8 and its height multiplied by
    // 0.75 / 0.8, about 0.94. Empty text leaves widest at 0 and keeps the full size.
    for (auto& line : juce::StringArray::fromLines (description.getText()))
        widest = juce::jmax (widest, measuring.getStringWidthFloat (line));

    // A little slack: the text layout measures glyph by glyph and rounds differently.
    const auto scale = widest > 0.0f ? (available - 1.0f) / widest : 1.0f;

    // Narrowed as far as a label narrows a single line, and only then made smaller.
    if (scale >= 1.0f)
        description.setFont (freshFont());
    else if (scale >= minimumHorizontalScale)
        description.setFont (freshFont().withHorizontalScale (scale));
    else
        description.setFont (freshFont().withHorizontalScale (minimumHorizontalScale).withHeight (sizeAndStyle.getHeight() * scale / minimumHorizontalScale));
}

// The dimmed half, the close key and the Presets button all close the menu through setVisible, so
// this one place ends the notice for each of them.
void OverflowMenu::visibilityChanged()
{
    // The first layout can run before the window's look is in place, and the descriptions are
    // fitted by measuring their text in its typeface.
    if (isVisible())
        resized();
    else
        openFailureNotice.setVisible (false);
}

// Places a name on the left half, its control on the right and, if there is one, a description
// below. The return value is where a description starts, not where it ends, and is the same
// without one; the caller adds the description's height.
int OverflowMenu::placeRow (juce::Label& name, juce::Component& control, juce::Label* description, int y)
{
    const auto& d = dimensions;
    const auto half = d.menuContentWidth / 2;
    const auto row = d.menuRowHeight;

    name.setFont (d.bodyFont);
    name.setBounds (0, y, half, row);
    // The 8 pixels of gap are taken off the width as well, so the control still ends at the right
    // edge of the content.
    control.setBounds (half + 8, y, half - 8, row);

    if (description != nullptr)
    {
        // The bounds come first, because setDescriptionFont fits the text to the label's width.
        // Two rows are reserved, whether the text has one line or two.
        description->setBounds (0, y + row + 8, d.menuContentWidth, 2 * row);
        setDescriptionFont (*description, d.labelFont);
    }

    return y + row + 8;
}

// Lays out what surrounds the pages: title, download button, arrows, the notice's room and the
// pages' own bounds. Like showPage it takes the set of pages as an argument.
void OverflowMenu::layOutFrame (juce::Component* pageSet, int pageCount)
{
    const auto& d = dimensions;
    const auto row = d.menuRowHeight;
    const auto contentWidth = d.menuContentWidth;
    const auto half = contentWidth / 2;
    const auto x = d.menuWidth + row;
    const auto height = d.baseHeight;

    titleLabel.setFont (d.headingFont);
    titleLabel.setBounds (x, row, downloadButton.isVisible() ? half : contentWidth, d.headingTextHeight);
    // Starts at 35 percent of the content's width and takes the other 65, so it ends at the right
    // edge. It gets its bounds even while hidden.
    downloadButton.setBounds ((int) (x + 0.35 * contentWidth), row - 4, (int) (0.65 * contentWidth), d.headingTextHeight);

    for (int i = 0; i < pageCount; ++i)
        pageSet[i].setBounds (x, (int) (row + 1.5 * row), contentWidth, (int) (0.75 * height));

    // Centres the icons in the bottom bar: a height of 600, a bar of 60 and icons of 24 give 540 +
    // 18 = 558.
    const auto arrowY = height - d.bottomBarHeight + (d.bottomBarHeight - d.iconSize) / 2;
    openFailureNotice.place (MenuOverlay::noticeRoom (d), d.labelFont);
    // Each arrow takes half the content's width, so the area to click is far wider than the icon.
    previousPageButton.setBounds (x, arrowY, half, d.iconSize);
    nextPageButton.setBounds (x + half, arrowY, half, d.iconSize);
}

void OverflowMenu::resized()
{
    const auto& d = dimensions;
    const auto row = d.menuRowHeight;
    const auto contentWidth = d.menuContentWidth;
    const auto half = contentWidth / 2;

    layOutFrame (pages, (int) std::size (pages));

    // Each row hangs below the description of the row above; placeRow returns where its own
    // description starts.
    presetsButton.setBounds (0, 0, contentWidth, d.headingTextHeight);
    // With rows of 30 this one starts at 45 and returns 45 + 30 + 8 = 83. Two rows of description
    // follow, so the next one starts at 143.
    auto descriptionY = placeRow (playbackSyncingLabel, playbackSyncingToggle, &playbackSyncingDescription, (int) (1.5 * row));
    descriptionY = placeRow (recordingSyncingLabel, recordingSyncingToggle, &recordingSyncingDescription, descriptionY + 2 * row);
    descriptionY = placeRow (instantPlaybackLabel, instantPlaybackToggle, &instantPlaybackDescription, descriptionY + 2 * row);
    // Only 1.5 rows here, since the description above is a single line.
    const auto lowpassY = (int) (descriptionY + 1.5 * row);
    placeRow (lowpassLabel, lowpassKnob, nullptr, lowpassY);
    placeRow (highpassLabel, highpassKnob, nullptr, (int) (lowpassY + 1.5 * row));

    // The second page counts from 0 again, because its controls are placed in the page's own
    // coordinates.
    descriptionY = placeRow (layersStoredLabel, layersStoredKnob, &layersStoredDescription, 0);
    descriptionY = placeRow (quantizationLabel, quantizationButton, &quantizationDescription, descriptionY + 2 * row);
    const auto tooltipsY = (int) (descriptionY + 1.5 * row);
    descriptionY = placeRow (tooltipsLabel, tooltipsToggle, &tooltipsDescription, tooltipsY);
    // Overrides the bounds from placeRow, which leave a gap of 8, so that this toggle fills the
    // whole right half; it has to come after that call.
    tooltipsToggle.setBounds (half, tooltipsY, half, row);

    // Two of the three rows are the tooltips description, and the third is left blank before the
    // heading.
    const auto informationY = descriptionY + 3 * row;
    informationLabel.setFont (d.headingFont);
    informationLabel.setBounds (0, informationY, contentWidth, d.headingTextHeight);

    const auto linksY = (int) (informationY + 1.5 * row);

    // The false keeps the links at the given text size; otherwise the font would be scaled to the
    // button's height.
    for (auto* link : {&manualLink, &videoManualLink})
        link->setFont (d.subheadingFont, false, juce::Justification::centred);

    manualLink.setBounds (0, linksY, half, d.headingTextHeight);
    videoManualLink.setBounds (half, linksY, half, d.headingTextHeight);
}
