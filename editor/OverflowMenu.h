#pragma once

#include "editor/ButtonLookAndFeels.h"
#include "editor/ColourPalette.h"
#include "editor/ComboBoxLookAndFeels.h"
#include "editor/Dimensions.h"
#include "editor/OpenFailureNotice.h"
#include "editor/StandardWidgets.h"
#include "plugin/FileManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class QuillMossAudioProcessor;
class PresetsComponent;

/** The settings menu, an overlay over the whole main view that the menu button opens. It dims
    the left half of the window and shows two pages of settings on the right: the transport
    syncing flags, the wet filters, the layers kept, pitch quantization and tooltips, with the
    entry to the preset browser, the manuals and, once a newer version is known, its download.
    Every setting is shown from the processor at each paint, so two menus stay in step. */
class OverflowMenu : public juce::Component,
                     public juce::Slider::Listener
{
public:
    OverflowMenu (QuillMossAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState,
                  PresetsComponent& presetsComponent);
    ~OverflowMenu() override;

    virtual void nextPage();
    virtual void previousPage();
    /** Shows a page; a page the menu does not have is ignored. */
    virtual void setPage (int page);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void visibilityChanged() override;
    void sliderValueChanged (juce::Slider*) override;

    /** How far a description is narrowed before its font gets smaller; the framework's own
        limit for a single line. */
    static constexpr float minimumHorizontalScale = 0.7f;

    /** The version shown at the top right of the panel. */
    static juce::String getVersionText();
    /** The link state shown at the top left of the panel: the companion's name while linked,
        else this instance's link id. */
    juce::String getLinkStatusText() const;

    // The framework's link keeps the other clicked() private, which the compiler reports as hidden.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Woverloaded-virtual")

    /** A manual link that hands its address to the menu instead of opening it itself. */
    class ManualLink : public juce::HyperlinkButton
    {
    public:
        using juce::HyperlinkButton::HyperlinkButton;
        std::function<void (const juce::URL&)> onOpen;

    protected:
        void clicked() override;
    };

    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    QuillMossAudioProcessor& processor;
    /** The menu's own instance, for the settings file. */
    FileManager fileManager;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Image previousIcon, nextIcon;
    juce::Component pages[2];
    int currentPage = 0;
    StandardImageButton nextPageButton;
    StandardImageButton previousPageButton;
    /** Declared after the menus in the main view: only its address is kept here. */
    PresetsComponent& presetsComponent;
    StandardButton presetsButton;
    StandardButton downloadButton;
    juce::Label titleLabel;
    juce::Label informationLabel;
    const ColourPalette palette;
    const Dimensions dimensions;

    juce::Label tooltipsLabel;
    StandardButton tooltipsToggle;
    juce::Label tooltipsDescription;
    juce::Label layersStoredLabel;
    StandardKnob layersStoredKnob;
    juce::Label layersStoredDescription;
    juce::Label playbackSyncingLabel;
    StandardButton playbackSyncingToggle;
    juce::Label playbackSyncingDescription;
    juce::Label recordingSyncingLabel;
    StandardButton recordingSyncingToggle;
    juce::Label recordingSyncingDescription;
    juce::Label instantPlaybackLabel;
    StandardButton instantPlaybackToggle;
    juce::Label instantPlaybackDescription;
    juce::Label lowpassLabel;
    StandardKnob lowpassKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> lowpassAttachment;
    juce::Label highpassLabel;
    StandardKnob highpassKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> highpassAttachment;
    juce::Label filterDescription;
    juce::Label quantizationLabel;
    StandardButton quantizationButton;
    juce::Label quantizationDescription;
    const juce::String quantizationTexts[3]{"None", "Octaves", "Octaves and fifths"};
    ManualLink manualLink;
    ManualLink videoManualLink;

    RollerKnobLookAndFeel rollerKnobLookAndFeel;
    FrequencyRollerKnobLookAndFeel frequencyRollerKnobLookAndFeel;
    MenuButtonLookAndFeel menuButtonLookAndFeel;

    const int downloadAnimationRate = 12;
    /** Paints left until the downloading text takes its next step. */
    int downloadAnimationCountdown = 6;

    /** Where the desktop's failure to open a manual or the download folder is told. */
    OpenFailureNotice openFailureNotice;

    /** Opens an address in the default web browser; tests replace it. */
    std::function<void (const juce::URL&)> openInBrowser;
    /** Shows a folder with the system's default handler; tests replace it. */
    std::function<void (const juce::File&)> openFolder;

protected:
    /** Shows one page of a set and gives the arrows their looks; false, with nothing changed,
        for a page outside the set. */
    bool showPage (juce::Component* pageSet, int pageCount, int& current, int page);
    /** Places the title, the download button, the pages and the arrows. */
    void layOutFrame (juce::Component* pageSet, int pageCount);
    /** The look of an available or unavailable page arrow. */
    static void setArrowEnabled (StandardImageButton&, bool enabled);
    /** Gives a description the font, narrowed just enough that its widest line fits the label:
        a multi-line text that is too wide would wrap into lines the layout has no room for. */
    static void setDescriptionFont (juce::Label& description, const juce::Font& sizeAndStyle);
    /** Lays out the setting name, control and description of a row of the full pages; returns
        the y of the description. */
    int placeRow (juce::Label& name, juce::Component& control, juce::Label* description, int y);

private:
    void startDownload();
    void openDownloadFolder();
    void stepQuantization();
    void toggleTooltips();
    void refreshToggles();
    void refreshLayersStoredKnob();
    void refreshQuantizationButton();
    void refreshDownloadButton();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverflowMenu)
};

/** The text buttons of the compact settings menu: the body text size at any button height. */
class MiniOverflowMenuButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MiniOverflowMenuButtonLookAndFeel() = default;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    const Dimensions dimensions;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniOverflowMenuButtonLookAndFeel)
};

/** The settings menu of the smallest window step: the same controls and behaviour, moved onto
    five pages with larger text and shorter descriptions. */
class MiniOverflowMenu : public OverflowMenu
{
public:
    MiniOverflowMenu (QuillMossAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState,
                      PresetsComponent& presetsComponent);
    ~MiniOverflowMenu() override;

    void resized() override;
    void nextPage() override;
    void previousPage() override;
    void setPage (int page) override;

    juce::Component miniPages[5];
    int currentMiniPage = 0;
    const Dimensions dimensions;
    RollerKnobLookAndFeel rollerKnobLookAndFeel;
    FrequencyRollerKnobLookAndFeel frequencyRollerKnobLookAndFeel;
    MiniOverflowMenuButtonLookAndFeel buttonLookAndFeel;

private:
    /** The page title; the short one while the download button shares the title row. */
    juce::String titleForPage (int page) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniOverflowMenu)
};
