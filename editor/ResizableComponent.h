#pragma once

#include "editor/AppLookAndFeel.h"
#include "editor/BasicControlPanel.h"
#include "editor/BufferDrawable.h"
#include "editor/ColourPalette.h"
#include "editor/DialLookAndFeels.h"
#include "editor/Dimensions.h"
#include "editor/FileDragOverlay.h"
#include "editor/MotionControlPanel.h"
#include "editor/OverflowMenu.h"
#include "editor/PageSwitcherButtonLookAndFeel.h"
#include "editor/PlaybackControlPanel.h"
#include "editor/PresetsComponent.h"
#include "editor/RecordingControlPanel.h"
#include "editor/StandardWidgets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

class QuillMossAudioProcessor;

/** The whole face of the plug-in, always laid out at the design size of 784 x 580; the editor
    window scales it as a whole. It polls the processor 12 times a second (it receives no
    notifications), draws the layers and the loopers' spans, and its buttons raise the
    processor's request flags, which the audio thread serves. */
class ResizableComponent : public juce::Component,
                           public juce::Timer,
                           private juce::Slider::Listener,
                           private juce::ComponentListener,
                           public juce::FileDragAndDropTarget
{
public:
    enum class ControlPage
    {
        basic = 0,
        buffer = 1,
        loopers = 2,
        traversal = 3
    };

    ResizableComponent (QuillMossAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState);
    ~ResizableComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void timerCallback() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** One poll of the processor. */
    void updateUi();
    /** Places, shows and stacks the layer drawables; takes the processor's bufferLock only to
        read how far a take has come. */
    void updateBufferPositions();
    /** Opens a page, or goes back to the basic page when that page is already open. */
    void showControlPanel (ControlPage page);

    /** The one status text the visualiser shows now, if any; a hint is drawn boxed at the top,
        the others in the middle of the visualiser. */
    struct StatusText
    {
        juce::String text;
        bool isHint = false;
    };

    StatusText getStatusText() const;

    //==============================================================================
    juce::TooltipWindow tooltipWindow;
    QuillMossAudioProcessor& processor;
    /** The playback status the transport buttons were last set up for. */
    int lastPlaybackStatus;

    juce::Image backgroundLargePng, logoSmallPng, logoLargePng, settingsIconPng, playIconPng, pauseIconPng,
        reverseIconPng, clearIconPng;

    juce::AudioProcessorValueTreeState& valueTreeState;
    const ColourPalette palette;
    const Dimensions dimensions;

    const int refreshRateHz = 12;
    bool uiUpdateInProgress = false;
    bool clickMarkerVisible = false;
    int clickMarkerTicks = 0;
    ControlPage openPage = ControlPage::basic;

    juce::OwnedArray<BufferDrawable> bufferDrawables;

    juce::Array<float> spanCurveValues;
    juce::OwnedArray<SimpleLooper> simpleLoopers;
    juce::Path spanCurvePath;
    juce::dsp::StateVariableTPTFilter<float> spanCurveFilter;
    Brimcurve previousSpanCurve, nextSpanCurve;
    const int spanCurveMargin = 100;
    const int spanCurveInterval = 6;
    int spanCurveTick = 0;
    bool spanCurveVisible = false;

    juce::Label titleLabel;
    StandardButton bufferPageButton, loopersPageButton, traversalPageButton;

    BasicControlPanel basicPanel;
    RecordingControlPanel recordingPanel;
    PlaybackControlPanel playbackPanel;
    MotionControlPanel motionPanel;

    StandardKnob dryKnob;
    juce::Label dryLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> dryAttachment;
    StandardKnob wetKnob;
    juce::Label wetLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> wetAttachment;

    StandardImageButton playButton, pauseButton, reverseButton, clearButton;
    bool clearHoldActive = false;
    double clearHoldSeconds = 0.0;
    const double clearHoldDuration = 1.0;

    StandardImageButton menuButton;
    OverflowMenu overflowMenu;
    MiniOverflowMenu miniOverflowMenu;
    PresetsComponent presetsComponent;

    /** Written by the editor: set while the window is at its smallest step. */
    bool compactMode = false;

    int updateNoticeTicks = 0;
    bool updateNoticeShown = false;

    AppLookAndFeel appLookAndFeel;
    PageSwitcherButtonLookAndFeel bufferPageLookAndFeel, loopersPageLookAndFeel, traversalPageLookAndFeel;
    DialKnobLookAndFeel dialLookAndFeel;
    FileDragOverlay fileDragOverlay;

private:
    juce::Image backdropCache;
    float backdropCacheScale = 0.0f;

    void sliderValueChanged (juce::Slider*) override {}

    void setUpDryWetKnob (StandardKnob&, juce::Label&, std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>&,
                          const juce::String& parameterId, const juce::String& labelText, const juce::String& tooltip);
    void setUpTransportButton (StandardImageButton&, const juce::String& parameterId, const juce::String& tooltip);

    // Polling
    std::pair<float, float> highlightRange() const;
    void rebuildBufferDrawables();
    double readRecordProgress() const;
    void updateTransportButtons();
    void setButtonEnabled (StandardImageButton&, bool enabled);
    void recomputeSpanCurve();

    // Painting
    void paintBackdrop (juce::Graphics&);
    void paintStatusText (juce::Graphics&);
    void paintRecordLine (juce::Graphics&);
    void paintSpanCurve (juce::Graphics&);
    void paintClearHold (juce::Graphics&);
    void paintUpdateNotice (juce::Graphics&);

    // Mouse-click movement
    bool inMouseClickMovement() const;
    bool isInVisualiserArea (juce::Point<int> position) const;
    void setMouseClickPosition (int x);

    // The buttons that stand in front of the layer drawables.
    juce::Array<juce::Component*> controlsInFrontOfLayers() const;

    /** An open menu stands in front of the drawables, which it draws over; once it closes they go
        back behind the controls. */
    void componentVisibilityChanged (juce::Component& component) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableComponent)
};
