/*
 * Tests the editor's main view from both sides: what it shows for a given processor state, and
 * what a user's action does to the processor. State goes in by writing processor fields or
 * parameters, and updateUi() or gui::poll() then lets the view take it over. A poll stands for a
 * twelfth of a second, so holds, markers and notices are checked by counting polls instead of
 * waiting. Actions come back as parameter values, positions or request flags, and a parameter
 * write may need waitForWorker() before it can be read. Mouse input needs the editor inside a
 * desktop window, while a button's handlers can be called without one.
 */
#include "gui/EditorTestSupport.h"
#include "support/TakePhases.h"

namespace
{
using Set = StandardImageButton::OpacitySet;

/** Whether two images differ anywhere inside an area. */
bool areaChanged (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // Right and bottom are exclusive: {0, 0, 784, 50} covers rows 0 to 49. Pixels outside an image
    // read as transparent, so an area beyond both images would count as unchanged; keep the area
    // within them.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return true;

    return false;
}
} // namespace

TEST_F (EditorTest, MainViewPlacesEveryChildAtItsDesignPosition)
{
    open();
    auto& v = view();

    struct Placement
    {
        juce::Component& child;
        juce::Rectangle<int> bounds;
    };

    // Rectangles are x, y, width and height in the view's own unscaled space of 784 by 580. The
    // page buttons are spaced by 16: 16 + 240 + 16 = 272, and 272 + 240 + 16 = 528. The four
    // panels share one slot because one page shows at a time, and the overlays and menus cover the
    // whole view.
    for (const auto& p : {Placement{v.titleLabel, {14, 522, 392, 44}},
                          Placement{v.bufferPageButton, {16, 300, 240, 60}},
                          Placement{v.loopersPageButton, {272, 300, 240, 60}},
                          Placement{v.traversalPageButton, {528, 300, 240, 60}},
                          Placement{v.basicPanel, {0, 360, 784, 136}},
                          Placement{v.recordingPanel, {0, 360, 784, 136}},
                          Placement{v.playbackPanel, {0, 360, 784, 136}},
                          Placement{v.motionPanel, {0, 360, 784, 136}},
                          Placement{v.dryKnob, {16, 236, 64, 64}},
                          Placement{v.dryLabel, {0, 216, 96, 20}},
                          Placement{v.wetKnob, {704, 236, 64, 64}},
                          Placement{v.wetLabel, {688, 216, 96, 20}},
                          Placement{v.playButton, {290, 244, 48, 48}},
                          Placement{v.pauseButton, {342, 244, 48, 48}},
                          Placement{v.reverseButton, {394, 244, 48, 48}},
                          Placement{v.clearButton, {446, 244, 48, 48}},
                          Placement{v.menuButton, {752, -4, 36, 36}},
                          Placement{v.fileDragOverlay, {0, 0, 784, 580}},
                          Placement{v.overflowMenu, {0, 0, 784, 580}},
                          Placement{v.miniOverflowMenu, {0, 0, 784, 580}},
                          Placement{v.presetsComponent, {0, 0, 784, 580}}})
    {
        EXPECT_EQ (p.child.getBounds(), p.bounds) << p.child.getName();
        // Bounds are relative to the parent, so the numbers above mean a place in the view only
        // for its direct children.
        EXPECT_EQ (p.child.getParentComponent(), &v);
    }

    EXPECT_EQ (v.titleLabel.getText(), "Quillmoss");
    EXPECT_EQ (v.dryLabel.getText(), "Dry");
    EXPECT_EQ (v.wetLabel.getText(), "Wet");
    EXPECT_EQ (v.bufferPageButton.getButtonText(), "Buffer");
    EXPECT_EQ (v.loopersPageButton.getButtonText(), "Loopers");
    EXPECT_EQ (v.traversalPageButton.getButtonText(), "Traversal");
    EXPECT_FLOAT_EQ (v.titleLabel.getFont().getHeight(), 44.0f);

    // Only the basic page shows; overlays and menus wait hidden.
    EXPECT_TRUE (v.basicPanel.isVisible());

    for (auto* hidden : std::initializer_list<juce::Component*>{&v.recordingPanel, &v.playbackPanel, &v.motionPanel,
                                                                &v.fileDragOverlay, &v.overflowMenu,
                                                                &v.miniOverflowMenu, &v.presetsComponent})
        EXPECT_FALSE (hidden->isVisible());

    EXPECT_EQ (processor.resizableComponent, &v);
    // This destroys the view that v refers to, so from here on only the processor may be looked
    // at.
    editor.reset();
    EXPECT_EQ (processor.resizableComponent, nullptr) << "no dangling address once the view is gone";
}

TEST_F (EditorTest, DryAndWetKnobsFollowTheirParameters)
{
    open();

    setParameter ("dryVolume", 25.0f);
    EXPECT_DOUBLE_EQ (view().dryKnob.getValue(), 25.0);

    // The other direction: here the knob writes the parameter. The synchronous notification runs
    // the listeners before setValue() returns, so the new value can be read on the next line.
    view().wetKnob.setValue (40.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor.wetVolumeValue->load(), 40.0f, 0.01f);
    EXPECT_EQ (view().wetKnob.getTextFromValue (40.0), "40%");
}

TEST_F (EditorTest, TransportButtonsFollowThePlaybackStatus)
{
    open();
    auto& v = view();

    // Nothing recorded or loaded: play and pause are unavailable and faint.
    v.updateUi();
    EXPECT_FALSE (v.playButton.isEnabled());
    EXPECT_FALSE (v.pauseButton.isEnabled());
    EXPECT_FALSE (v.playButton.handCursorEnabled);
    EXPECT_EQ (v.playButton.appliedOpacitySet, Set::faintOpacity);
    EXPECT_FALSE (v.clearButton.isEnabled());
    EXPECT_EQ (v.clearButton.appliedOpacitySet, Set::faintOpacity);
    // Reversing does not depend on content, so this button stays enabled, and soft instead of
    // faint, while the buffer is empty.
    EXPECT_TRUE (v.reverseButton.isEnabled());
    EXPECT_EQ (v.reverseButton.appliedOpacitySet, Set::softOpacity);

    struct Row
    {
        PlaybackStatus status;
        bool play, pause;
        int playSet, pauseSet;
        bool clear;
    };

    processor.bufferContent = BufferContent::loadedFile;

    // The opacity already shows the state being entered, so play is full while starting and pause
    // is full while pausing. The buttons are enabled only in the settled states: pause in playing,
    // play in paused. The last row repeats paused after cleared, which shows that the faint
    // buttons recover.
    for (const auto& row : {Row{PlaybackStatus::starting, false, false, Set::fullOpacity, Set::softOpacity, true},
                            Row{PlaybackStatus::playing, false, true, Set::fullOpacity, Set::softOpacity, true},
                            Row{PlaybackStatus::pausing, false, false, Set::softOpacity, Set::fullOpacity, true},
                            Row{PlaybackStatus::paused, true, false, Set::softOpacity, Set::fullOpacity, true},
                            Row{PlaybackStatus::clearing, false, false, Set::faintOpacity, Set::faintOpacity, false},
                            Row{PlaybackStatus::cleared, false, false, Set::faintOpacity, Set::faintOpacity, false},
                            Row{PlaybackStatus::paused, true, false, Set::softOpacity, Set::fullOpacity, true}})
    {
        SCOPED_TRACE ((int) row.status);
        processor.playbackStatus = row.status;
        v.updateUi();

        EXPECT_EQ (v.playButton.isEnabled(), row.play);
        EXPECT_EQ (v.pauseButton.isEnabled(), row.pause);
        EXPECT_EQ (v.playButton.handCursorEnabled, row.play);
        EXPECT_EQ (v.pauseButton.handCursorEnabled, row.pause);
        EXPECT_EQ (v.playButton.appliedOpacitySet, row.playSet);
        EXPECT_EQ (v.pauseButton.appliedOpacitySet, row.pauseSet);
        EXPECT_EQ (v.clearButton.isEnabled(), row.clear);
        EXPECT_EQ (v.clearButton.appliedOpacitySet, row.clear ? Set::fullOpacity : Set::faintOpacity);
        EXPECT_EQ (v.lastPlaybackStatus, (int) row.status);
    }

    // The reverse button is unavailable only during a first take, and full while reversed.
    putTakeIn (processor, RecordingStatus::recording);
    v.updateUi();
    EXPECT_FALSE (v.reverseButton.isEnabled());

    // A first take blocks the button but an overdub does not. The parameter is turned on in the
    // same step, so one update has to bring both the enabled state and the full look.
    putTakeIn (processor, RecordingStatus::overdubbing);
    setParameter ("reversed", 1.0f);
    v.updateUi();
    EXPECT_TRUE (v.reverseButton.isEnabled());
    EXPECT_EQ (v.reverseButton.appliedOpacitySet, Set::fullOpacity);
}

TEST_F (EditorTest, ContentComingBackInTheLastStatusStillEnablesPlay)
{
    open();
    auto& v = view();

    // The status stays paused from here to the end and only the content changes. An update that
    // compared nothing but the status with lastPlaybackStatus would skip both changes below and
    // leave the play button as it was.
    processor.bufferContent = BufferContent::loadedFile;
    processor.playbackStatus = PlaybackStatus::paused;
    v.updateUi();
    ASSERT_TRUE (v.playButton.isEnabled());

    // Cleared at once before a block ran: the content goes, the status stays paused.
    processor.bufferContent = BufferContent::empty;
    v.updateUi();
    EXPECT_FALSE (v.playButton.isEnabled());

    // A file loaded paused again.
    processor.bufferContent = BufferContent::loadedFile;
    v.updateUi();
    EXPECT_TRUE (v.playButton.isEnabled());
    EXPECT_EQ (v.playButton.appliedOpacitySet, Set::softOpacity);
}

TEST_F (EditorTest, PlayAndPauseRaiseTheRequestOnlyWhereTheyApply)
{
    open();
    showInWindow();
    processor.bufferContent = BufferContent::loadedFile;

    struct Case
    {
        PlaybackStatus status;
        bool playRequests, pauseRequests;
    };

    // The request is a toggle, so a handler may raise it only where toggling leads the way its
    // button promises: play pressed while playing would otherwise pause. The handlers accept the
    // passing states too. Play during pausing raises the request, although the button itself is
    // disabled then.
    for (const auto& c : {Case{PlaybackStatus::starting, false, true}, Case{PlaybackStatus::playing, false, true},
                          Case{PlaybackStatus::pausing, true, false}, Case{PlaybackStatus::paused, true, false},
                          Case{PlaybackStatus::clearing, false, false}, Case{PlaybackStatus::cleared, false, false}})
    {
        SCOPED_TRACE ((int) c.status);
        processor.playbackStatus = c.status;

        // The actions themselves, whatever the buttons' enabled state says.
        processor.playPauseToggleRequested = false;
        view().playButton.onClick();
        EXPECT_EQ (processor.playPauseToggleRequested.load(), c.playRequests);

        // Both handlers raise the same flag, so it is lowered before each call. A true left over
        // from play would hide a missing request from pause, or look like one where none is
        // expected.
        processor.playPauseToggleRequested = false;
        view().pauseButton.onClick();
        EXPECT_EQ (processor.playPauseToggleRequested.load(), c.pauseRequests);
    }

    // A real click on the enabled play button while paused.
    processor.playbackStatus = PlaybackStatus::paused;
    processor.playPauseToggleRequested = false;
    // The click needs a button that is enabled already, since a disabled button ignores the mouse.
    // The content and status were written after the editor opened, and this update carries them to
    // the button.
    view().updateUi();
    window->click (view().playButton);
    EXPECT_TRUE (processor.playPauseToggleRequested.load());
}

TEST_F (EditorTest, ReverseButtonFlipsTheOrientation)
{
    open();
    showInWindow();
    view().updateUi();

    // These tests feed the processor on this thread, so the engine hands its parameter writes to
    // the worker as it would from the audio thread.
    window->click (view().reverseButton);
    waitForWorker();
    EXPECT_TRUE (processor.reversedParam->get());

    // The second click flips the value that the first one left, so the worker has to be done with
    // the first write before it.
    window->click (view().reverseButton);
    waitForWorker();
    EXPECT_FALSE (processor.reversedParam->get());
}

TEST_F (EditorTest, ClearNeedsAOneSecondHold)
{
    open();
    showInWindow();
    auto& v = view();

    processor.bufferContent = BufferContent::loadedFile;
    processor.playbackStatus = PlaybackStatus::paused;
    // This flag decides how a finished hold clears. When it is set the view raises clearRequested,
    // and when it is not the view empties the content itself, as ClearBeforeTheFirstBlock shows.
    processor.processBlockCalled = true;
    v.updateUi();

    const auto centre = v.clearButton.getLocalBounds().getCentre();

    // 11 polls are 0.92 s: released too early, nothing is cleared.
    window->moveMouseTo (v.clearButton, centre);
    window->pressMouse (v.clearButton, centre);
    EXPECT_TRUE (v.clearHoldActive);
    gui::poll (v, 11);
    window->releaseMouse (v.clearButton, centre);
    EXPECT_FALSE (processor.clearRequested.load());
    EXPECT_FALSE (v.clearHoldActive);
    // The release must take the held time back to zero. If the 11/12 s stayed, a single poll of
    // the next press would complete the hold.
    EXPECT_EQ (v.clearHoldSeconds, 0.0);

    // 12 polls are a whole second: once blocks run, the clear is a request to the audio thread.
    window->pressMouse (v.clearButton, centre);
    gui::poll (v, 12);
    // The comparison is exact. A sum that ended a rounding error below 1.0 could miss the
    // one-second limit and need a thirteenth poll.
    EXPECT_EQ (v.clearHoldSeconds, 1.0);
    window->releaseMouse (v.clearButton, centre);
    EXPECT_TRUE (processor.clearRequested.load());
    EXPECT_FALSE (v.clearHoldActive);
}

TEST_F (EditorTest, ClearHoldEndsWhenTheButtonBecomesUnavailable)
{
    open();
    showInWindow();
    auto& v = view();

    processor.bufferContent = BufferContent::loadedFile;
    processor.playbackStatus = PlaybackStatus::paused;
    v.updateUi();

    const auto centre = v.clearButton.getLocalBounds().getCentre();
    window->moveMouseTo (v.clearButton, centre);
    window->pressMouse (v.clearButton, centre);
    // Three polls are a quarter of a second. The hold is far from complete, so when it ends below,
    // that comes from the lost content and not from a finished clear.
    gui::poll (v, 3);

    // The content goes away under the held button (the host cleared it).
    processor.bufferContent = BufferContent::empty;
    gui::poll (v);
    EXPECT_FALSE (v.clearHoldActive);

    // The mouse button is still down after the hold has ended, so its release arrives late and
    // must leave the hold inactive.
    window->releaseMouse (v.clearButton, centre);
    EXPECT_FALSE (v.clearHoldActive);
}

TEST (ClearBeforeTheFirstBlock, ClearsAtOnce)
{
    TemporaryHome home;
    QuillMossAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto editor = gui::openEditor (processor);
    auto& v = editor->mainView;

    processor.bufferContent = BufferContent::loadedFile;
    processor.playbackStatus = PlaybackStatus::paused;
    // The processor is prepared but has had no block, so no audio thread is there to carry out a
    // request and the view has to clear by itself.
    processor.processBlockCalled = false;
    v.updateUi();

    // The handlers are called directly because this editor is not in a window that could receive
    // mouse input. Twelve polls between them make the full second.
    v.clearButton.onMouseDown();
    gui::poll (v, 12);
    v.clearButton.onMouseUp();

    EXPECT_EQ (processor.bufferContent.load(), BufferContent::empty);
    // A request left standing here could clear content loaded later, as soon as blocks run.
    EXPECT_FALSE (processor.clearRequested.load());
}

TEST_F (EditorTest, PageButtonsSwitchAndToggleThePages)
{
    open();
    showInWindow();
    auto& v = view();
    using Page = ResizableComponent::ControlPage;
    using Look = PageSwitcherButtonLookAndFeel;

    // Checks the panels and all three button looks together, so a page that opens without closing
    // the previous one fails. The basic page counts as no page open. With basic showing, stateFor
    // gives noPageOpen for each button; with the buffer page showing, it gives thisPageOpen for
    // Buffer and otherPageOpen for Loopers and Traversal.
    auto expectOpen = [&] (Page page)
    {
        EXPECT_EQ (v.openPage, page);
        EXPECT_EQ (v.basicPanel.isVisible(), page == Page::basic);
        EXPECT_EQ (v.recordingPanel.isVisible(), page == Page::buffer);
        EXPECT_EQ (v.playbackPanel.isVisible(), page == Page::loopers);
        EXPECT_EQ (v.motionPanel.isVisible(), page == Page::traversal);

        const auto stateFor = [page] (Page own)
        { return page == own ? Look::thisPageOpen : page == Page::basic ? Look::noPageOpen
                                                                        : Look::otherPageOpen; };

        EXPECT_EQ (v.bufferPageLookAndFeel.pageState, stateFor (Page::buffer));
        EXPECT_EQ (v.loopersPageLookAndFeel.pageState, stateFor (Page::loopers));
        EXPECT_EQ (v.traversalPageLookAndFeel.pageState, stateFor (Page::traversal));
    };

    expectOpen (Page::basic);

    window->click (v.bufferPageButton);
    expectOpen (Page::buffer);

    window->click (v.loopersPageButton);
    expectOpen (Page::loopers);

    // Clicking the button of the page that is already open leads back to the basic page.
    window->click (v.loopersPageButton);
    expectOpen (Page::basic);

    window->click (v.traversalPageButton);
    expectOpen (Page::traversal);

    // In any movement but "Mouse click", a press in the visualiser closes the page.
    setChoice ("motionMode", "Forward");
    window->moveMouseTo (v, {400, 100});
    window->pressMouse (v, {400, 100});
    window->releaseMouse (v, {400, 100});
    expectOpen (Page::basic);

    // Below the visualiser a press changes nothing.
    window->click (v.bufferPageButton);
    // The height 210 is below the visualiser but above the Dry and Wet labels, which start at 216,
    // so the press reaches the view itself and not one of them.
    window->pressMouse (v, {600, 210});
    window->releaseMouse (v, {600, 210});
    expectOpen (Page::buffer);
}

TEST_F (EditorTest, MouseClickMovementSetsThePosition)
{
    processor.windowScale = 0.75; // through the view's scale
    open();
    showInWindow();
    auto& v = view();
    setChoice ("motionMode", "Mouse click");
    processor.mouseClickPosition = 0.25;

    window->moveMouseTo (v, {392, 100});
    EXPECT_EQ (v.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));

    window->pressMouse (v, {392, 100});
    // Half of the width of 784 is 392. The tolerance of 0.003 is about 2.4 units of the view. One
    // screen pixel at scale 0.75 is 1.33 units, so rounding to whole pixels stays within it.
    EXPECT_NEAR (processor.mouseClickPosition.load(), 0.5, 0.003);
    EXPECT_TRUE (v.clickMarkerVisible);
    EXPECT_NEAR (processor.getMotionPosition(), 0.5, 0.003);

    // A drag that leaves the visualiser keeps moving the position, limited to the width.
    window->pressMouse (v, {600, 300});
    // No release came in between, so this second press acts as the drag. Its height lies outside
    // the visualiser, yet x still counts: 600 / 784 is about 0.765.
    EXPECT_NEAR (processor.mouseClickPosition.load(), 600.0 / 784.0, 0.003);
    window->pressMouse (v, {900, 300});
    EXPECT_EQ (processor.mouseClickPosition.load(), 1.0);
    window->releaseMouse (v, {900, 300});

    // A press below the visualiser does nothing, and the page stays.
    window->click (v.bufferPageButton);
    window->pressMouse (v, {100, 210});
    window->releaseMouse (v, {100, 210});
    // The value is still the one from the drag. Had the press counted, the position would be 100 /
    // 784, about 0.128.
    EXPECT_EQ (processor.mouseClickPosition.load(), 1.0);
    EXPECT_EQ (v.openPage, ResizableComponent::ControlPage::buffer);

    // The marker stays for twelve polls after the release and goes at the thirteenth.
    window->pressMouse (v, {10, 50});
    window->releaseMouse (v, {10, 50});
    gui::poll (v, 12);
    EXPECT_TRUE (v.clickMarkerVisible);
    gui::poll (v);
    EXPECT_FALSE (v.clickMarkerVisible);
}

TEST_F (EditorTest, StatusTextsTakeTurnsByPriority)
{
    open();
    auto& v = view();
    // The text is worked out from the current state at each call, so the changes below need no
    // poll before they are checked.
    auto status = [&]
    { return v.getStatusText(); };

    EXPECT_TRUE (status().text.isEmpty());

    setChoice ("recordingMode", "File import");
    EXPECT_EQ (status().text, "Drop sample to load");
    EXPECT_FALSE (status().isHint);

    // While a file is over the window the overlay speaks instead.
    v.fileDragOverlay.setVisible (true);
    EXPECT_TRUE (status().text.isEmpty());
    v.fileDragOverlay.setVisible (false);

    // The recording mode is still "File import", so the loading text has to win over the prompt.
    processor.fileLoading = true;
    EXPECT_EQ (status().text, "File loading...");

    // Over the disabled audio source of the open Buffer page, the hint explains why.
    v.showControlPanel (ResizableComponent::ControlPage::buffer);
    auto& source = v.recordingPanel.audioSourceComboBox;
    // The flag stands in for a mouse over the box. The hint needs both the hover and the disabled
    // box, which is why enabling the box below is enough to bring the loading text back.
    source.hovered = true;
    source.setEnabled (false);
    EXPECT_EQ (status().text, "Clear the loaded file first to change Audio Source.");
    EXPECT_TRUE (status().isHint);

    source.setEnabled (true);
    EXPECT_EQ (status().text, "File loading...");

    // The wake-up hint belongs to Audio Unit hosts only.
    processor.bufferContent = BufferContent::loadedFile;
    processor.processBlockCalled = false;
    EXPECT_EQ (status().text, "File loading...");
}

namespace
{
/** A prepared instance built by a wrapper of the given kind, with its editor open. */
struct InstanceOfWrapper
{
    explicit InstanceOfWrapper (juce::AudioProcessor::WrapperType type)
    {
        // A processor takes its wrapper type while it is being constructed, so the type is set
        // just before. It is put back right after, or processors built later on this thread would
        // take the same type.
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        processor = std::make_unique<QuillMossAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay (48000.0, 512);
        editor = gui::openEditor (*processor);
    }

    ResizableComponent::StatusText status() const { return editor->mainView.getStatusText(); }

    // Members are destroyed in reverse order: the editor goes before the processor it refers to,
    // and the temporary home outlasts both.
    TemporaryHome home;
    std::unique_ptr<QuillMossAudioProcessor> processor;
    std::unique_ptr<QuillMossAudioProcessorEditor> editor;
};
} // namespace

TEST (StatusTextsInAudioUnits, WakeUpHintBeforeTheFirstBlock)
{
    InstanceOfWrapper instance (juce::AudioProcessor::wrapperType_AudioUnit);
    auto& processor = *instance.processor;

    processor.bufferContent = BufferContent::loadedFile;
    processor.processBlockCalled = false;
    // A file is loading as well, so the hint must win over the loading text. Once a block has
    // arrived the hint goes, and the loading text is what remains.
    processor.fileLoading = true;
    EXPECT_EQ (instance.status().text, "Don't hear any sound? Try sending Quillmoss some audio to wake it up.");
    EXPECT_TRUE (instance.status().isHint);

    processor.processBlockCalled = true;
    EXPECT_EQ (instance.status().text, "File loading...");
}

TEST (StatusTextsInAudioUnits, AudioUnitVersionThreeAsksToLoad)
{
    InstanceOfWrapper instance (juce::AudioProcessor::wrapperType_AudioUnitv3);
    auto* mode = instance.processor->recordingModeParam;
    // setValueNotifyingHost() expects a value from 0 to 1, so the index of the choice is converted
    // first. indexOf() gives -1 for an unknown name, so the text must match the choice exactly.
    mode->setValueNotifyingHost (mode->convertTo0to1 ((float) mode->choices.indexOf ("File import")));

    EXPECT_EQ (instance.status().text, "Load sample to begin playback");
}

TEST_F (EditorTest, StatusTextsAreDrawnWhereTheyBelong)
{
    open();
    auto& v = view();
    auto shot = [&]
    { return v.createComponentSnapshot (v.getLocalBounds()); };

    const auto plain = shot();
    // The two bands do not overlap: rows 0 to 49 for the hint and rows 90 to 119 for the prompt.
    // Comparing both with the plain picture shows where a text was drawn and where it was not.
    const juce::Rectangle<int> top{0, 0, 784, 50}, middle{0, 90, 784, 30};

    setChoice ("recordingMode", "File import");
    const auto prompt = shot();
    EXPECT_TRUE (areaChanged (plain, prompt, middle));
    EXPECT_FALSE (areaChanged (plain, prompt, top));

    v.showControlPanel (ResizableComponent::ControlPage::buffer);
    v.recordingPanel.audioSourceComboBox.hovered = true;
    v.recordingPanel.audioSourceComboBox.setEnabled (false);
    // "File import" is still chosen, so an unchanged middle band means that the hint replaces the
    // prompt and is not drawn in addition to it.
    const auto hint = shot();
    EXPECT_TRUE (areaChanged (plain, hint, top));
    EXPECT_FALSE (areaChanged (plain, hint, middle));

    // The hint's box is dark behind the text: left of the text, inside the box.
    EXPECT_LT (hint.getPixelAt (v.getWidth() / 2, 10).getBrightness(), plain.getPixelAt (v.getWidth() / 2, 10).getBrightness());
}

TEST_F (EditorTest, UpdateNoticeShowsForTenSecondsOncePerView)
{
    open();
    auto& v = view();

    processor.updateAvailable = true;
    gui::poll (v);
    // Ten seconds at twelve polls each are 120. The poll that finds the update only sets the
    // count, so it takes 120 further polls to reach zero: 119 leave 1, and one more ends the
    // notice.
    EXPECT_EQ (v.updateNoticeTicks, 120);

    gui::poll (v, 119);
    EXPECT_EQ (v.updateNoticeTicks, 1);
    gui::poll (v);
    EXPECT_EQ (v.updateNoticeTicks, 0);
    EXPECT_TRUE (v.updateNoticeShown);

    // updateAvailable is still true during these two seconds, so it is updateNoticeShown that must
    // keep the notice from starting again.
    gui::poll (v, 24);
    EXPECT_EQ (v.updateNoticeTicks, 0);

    // A new view (the host reopened the window) shows it again, from its first poll on.
    editor.reset();
    open();
    // The count is back because updateNoticeShown went with the old view, while updateAvailable
    // lives in the processor and outlasts the editor.
    EXPECT_EQ (view().updateNoticeTicks, 120);
}

TEST_F (EditorTest, TooltipsFollowTheProcessorSetting)
{
    processor.tooltipsEnabled = false;
    open();
    EXPECT_FALSE (view().appLookAndFeel.tooltipsEnabled);

    processor.tooltipsEnabled = true;
    // The setting changes while the editor is open, and a poll is what carries it from the
    // processor to the view's look-and-feel.
    gui::poll (view());
    EXPECT_TRUE (view().appLookAndFeel.tooltipsEnabled);

    EXPECT_EQ (view().playButton.getTooltip(),
               "The play button starts looper playback.\nSound will fade in as determined by the fade time control "
               "in the Traversal section.");
    EXPECT_EQ (view().wetKnob.getTooltip(), "Wet volume is the level of the recorded audio.");
}

/** The editor of a processor that no audio has reached yet, as the stand-alone application
    shows it until an audio device runs: the processor is never prepared. */
class BeforeAudio : public ::testing::Test
{
protected:
    void open (QuillMossAudioProcessor& p)
    {
        editor = gui::openEditor (p);
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<gui::DesktopWindow> (editor->getWidth(), editor->getHeight());
        window->addAndMakeVisible (*editor);
        gui::pumpMessages();
    }

    ResizableComponent& view() { return editor->mainView; }

    /** What the main view's tooltip window draws for the play button's tip. */
    juce::Image tooltipOfPlayButton()
    {
        auto& tips = view().tooltipWindow;
        auto& button = view().playButton;
        // displayTip() takes a screen position, hence the conversion from the button's own
        // coordinates. Calling it directly avoids the wait of a real hover. When tooltips are off
        // the picture has no visible pixels, and that is what the test counts.
        tips.displayTip (button.localPointToGlobal (button.getLocalBounds().getCentre()), button.getTooltip());
        gui::pumpMessages();
        auto image = tips.createComponentSnapshot (tips.getLocalBounds(), false);
        tips.hideTip();
        return image;
    }

    // The order matters on destruction, which runs backwards: first the window, then the editor
    // shown in it, then the processor, and the temporary home last.
    TemporaryHome home;
    QuillMossAudioProcessor processor;
    std::unique_ptr<QuillMossAudioProcessorEditor> editor;
    std::unique_ptr<gui::DesktopWindow> window;
};

TEST_F (BeforeAudio, TooltipsTurnedOffInTheMenuStopAtOnce)
{
    ASSERT_FALSE (processor.prepared.load());
    open (processor);
    gui::poll (view());
    // Shows that the pixel count finds a tip while tooltips are on. Without this, a count of zero
    // later could just as well come from a tip that was never drawn.
    ASSERT_GT (gui::countVisiblePixels (tooltipOfPlayButton(), {0, 0, 1000, 1000}), 0);

    window->click (view().menuButton);
    auto& menu = view().overflowMenu;
    ASSERT_TRUE (menu.isShowing());
    window->click (menu.nextPageButton);

    // Tooltips start turned on and each click flips them, so off has to come first. The menu stays
    // open on its second page for both passes.
    for (auto on : {false, true})
    {
        SCOPED_TRACE (on ? "turned on again" : "turned off");
        window->click (menu.tooltipsToggle);
        ASSERT_EQ (processor.tooltipsEnabled, on);

        // The view's next poll, a twelfth of a second later.
        gui::poll (view());
        EXPECT_EQ (gui::countVisiblePixels (tooltipOfPlayButton(), {0, 0, 1000, 1000}) > 0, on);
    }
}

TEST_F (BeforeAudio, PlayPauseAndClearLookAsInAHostBeforeItsFirstBlock)
{
    open (processor);
    gui::poll (view());

    // A host prepares the processor before it sends any audio.
    QuillMossAudioProcessor hosted;
    hosted.prepareToPlay (48000.0, 512);
    auto hostEditor = gui::openEditor (hosted);
    ASSERT_NE (hostEditor, nullptr);
    gui::poll (hostEditor->mainView);

    auto& v = view();
    auto& h = hostEditor->mainView;

    using Pair = std::pair<StandardImageButton*, StandardImageButton*>;

    // The two views are compared button by button, first by their flags and then by their
    // pictures, which would also reveal a difference in drawing that the flags do not show.
    for (const auto& [standalone, host] : {Pair{&v.playButton, &h.playButton}, Pair{&v.pauseButton, &h.pauseButton},
                                           Pair{&v.clearButton, &h.clearButton}, Pair{&v.reverseButton, &h.reverseButton}})
    {
        SCOPED_TRACE (host->getTooltip());
        EXPECT_EQ (standalone->isEnabled(), host->isEnabled());
        EXPECT_EQ (standalone->handCursorEnabled, host->handCursorEnabled);
        EXPECT_EQ (standalone->appliedOpacitySet, host->appliedOpacitySet);
        EXPECT_TRUE (gui::imagesEqual (standalone->createComponentSnapshot (standalone->getLocalBounds(), false),
                                       host->createComponentSnapshot (host->getLocalBounds(), false)));
    }

    // The comparison alone would also pass if both views were wrong in the same way, so the
    // expected state is checked on its own too.
    EXPECT_FALSE (v.playButton.isEnabled());
    EXPECT_FALSE (v.pauseButton.isEnabled());
    EXPECT_FALSE (v.clearButton.isEnabled());
}

TEST (MainViewBeforePreparation, PollsSetUpTheButtonsButLeaveTheLayersAlone)
{
    TemporaryHome home;
    QuillMossAudioProcessor processor;
    auto editor = gui::openEditor (processor);
    auto& v = editor->mainView;

    // Restored content before any audio: the buttons can already act (clear at once, play once
    // audio runs), and the clear hold counts.
    processor.bufferContent = BufferContent::loadedFile;
    processor.playbackStatus = PlaybackStatus::paused;
    processor.layersChanged = true;
    // The hold is started through its flag, without a mouse. Three polls then have to count 3/12,
    // a quarter of a second.
    v.clearHoldActive = true;
    gui::poll (v, 3);

    EXPECT_EQ (v.lastPlaybackStatus, (int) PlaybackStatus::paused);
    EXPECT_TRUE (v.playButton.isEnabled());
    EXPECT_TRUE (v.clearButton.isEnabled());
    EXPECT_NEAR (v.clearHoldSeconds, 3.0 / 12.0, 1e-9);

    // The layers are drawn only once the engine that holds them is prepared.
    EXPECT_TRUE (v.bufferDrawables.isEmpty());
    // The flag has to stay raised. A poll that lowered it without drawing would lose the change,
    // and the layers would be missing after preparation.
    EXPECT_TRUE (processor.layersChanged.load());
}
