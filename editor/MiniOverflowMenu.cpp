/*
 * Regroups the settings onto five pages of its own and lays them out itself. The base constructor
 * runs first; this one then hides the base's pages, puts the controls on the mini pages and gives
 * most of them a look, which the destructor takes away again. nextPage and previousPage both go
 * through setPage, which keeps the title in step with the page, and resized derives the positions
 * and fonts from Dimensions.
 */
#include "editor/OverflowMenu.h"

#include "editor/MenuOverlay.h"

juce::Font MiniOverflowMenuButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // The button's height is ignored, so text keeps one size on tall and short buttons alike.
    return dimensions.bodyFont;
}

//==============================================================================
MiniOverflowMenu::MiniOverflowMenu (QuillMossAudioProcessor& p, juce::AudioProcessorValueTreeState& state, PresetsComponent& presets)
    : OverflowMenu (p, state, presets)
{
    for (auto& page : miniPages)
        addChildComponent (page);

    // Pages are added hidden, so this is the one that shows until setPage switches.
    miniPages[0].setVisible (true);

    for (auto& page : pages)
        page.setVisible (false);

    const auto bodyHeight = (float) dimensions.bodyTextHeight;

    // Page 0: the filters.
    frequencyRollerKnobLookAndFeel.valueFontHeight = bodyHeight;
    // addAndMakeVisible takes a component away from the parent it had, so a control placed here no
    // longer belongs to any page it was on before.
    miniPages[0].addAndMakeVisible (lowpassLabel);
    lowpassKnob.setLookAndFeel (&frequencyRollerKnobLookAndFeel);
    miniPages[0].addAndMakeVisible (lowpassKnob);
    miniPages[0].addAndMakeVisible (highpassLabel);
    highpassKnob.setLookAndFeel (&frequencyRollerKnobLookAndFeel);
    miniPages[0].addAndMakeVisible (highpassKnob);
    filterDescription.setText ("Filtering applies to the wet channel only.", juce::dontSendNotification);
    miniPages[0].addAndMakeVisible (filterDescription);

    // One row per setting, bound by reference, so the loop below works on the members themselves.
    // A new setting needs a row here, an item in resized and, because the loop gives it a look, an
    // entry in the destructor.
    struct Row
    {
        int page;
        juce::Label& label;
        juce::Component& control;
        juce::Label& description;
        const char* descriptionText;
    };

    const Row rows[] = {
        {1, playbackSyncingLabel, playbackSyncingToggle, playbackSyncingDescription, "Loopers will play/pause when host\nbegins or ends playback."},
        {1, recordingSyncingLabel, recordingSyncingToggle, recordingSyncingDescription, "In infinite mode, recording will start\nautomatically when host begins playback."},
        {2, instantPlaybackLabel, instantPlaybackToggle, instantPlaybackDescription, "Playback immediately starts while\nrecording."},
        {2, layersStoredLabel, layersStoredKnob, layersStoredDescription, "The maximum number of layers stored.\nFewer layers will require less memory."},
        {3, quantizationLabel, quantizationButton, quantizationDescription, "Playback pitch can be restricted to a\nset of pitches."},
        {3, tooltipsLabel, tooltipsToggle, tooltipsDescription, "Whether helper text is shown while hovering\nover an interactive element"},
    };

    rollerKnobLookAndFeel.valueFontHeight = bodyHeight;

    for (auto& row : rows)
    {
        // Told apart by address: the one knob in the table needs the roller look, and the other
        // controls take the button look.
        if (&row.control == &layersStoredKnob)
            layersStoredKnob.setLookAndFeel (&rollerKnobLookAndFeel);
        else
            row.control.setLookAndFeel (&buttonLookAndFeel);

        auto& page = miniPages[row.page];
        page.addAndMakeVisible (row.label);
        page.addAndMakeVisible (row.control);
        row.description.setText (row.descriptionText, juce::dontSendNotification);
        page.addAndMakeVisible (row.description);
    }

    // Page 4: the manuals, and the way to the presets, which the full menu offers on its first page.
    miniPages[4].addAndMakeVisible (presetsButton);
    miniPages[4].addAndMakeVisible (manualLink);
    miniPages[4].addAndMakeVisible (videoManualLink);
}

MiniOverflowMenu::~MiniOverflowMenu()
{
    // JUCE expects that no component still uses a LookAndFeel when that look is destroyed, so the
    // controls given one in the constructor let go of it here, before any member is destroyed. The
    // casts give the list a single element type.
    for (juce::Component* control : {static_cast<juce::Component*> (&layersStoredKnob), static_cast<juce::Component*> (&lowpassKnob),
                                     static_cast<juce::Component*> (&highpassKnob), static_cast<juce::Component*> (&instantPlaybackToggle),
                                     static_cast<juce::Component*> (&playbackSyncingToggle), static_cast<juce::Component*> (&recordingSyncingToggle),
                                     static_cast<juce::Component*> (&quantizationButton), static_cast<juce::Component*> (&tooltipsToggle)})
        control->setLookAndFeel (nullptr);
}

//==============================================================================
void MiniOverflowMenu::nextPage() { setPage (currentMiniPage + 1); }
void MiniOverflowMenu::previousPage() { setPage (currentMiniPage - 1); }

void MiniOverflowMenu::setPage (int page)
{
    // showPage is handed the current page and the wanted one, and the title changes only when it
    // returns true, so a request it turns down leaves the title as it was.
    if (showPage (miniPages, (int) std::size (miniPages), currentMiniPage, page))
        titleLabel.setText (titleForPage (page), juce::dontSendNotification);
}

juce::String MiniOverflowMenu::titleForPage (int page) const
{
    // Beside the download button only the short title fits, as in the full menu.
    if (downloadButton.isVisible())
        return "Controls";

    return page == 4 ? "Additional Information" : "Additional Controls";
}

//==============================================================================
void MiniOverflowMenu::resized()
{
    const auto& d = dimensions;
    const auto row = d.menuRowHeight;
    const auto contentWidth = d.menuContentWidth;

    layOutFrame (miniPages, (int) std::size (miniPages));
    openFailureNotice.place (MenuOverlay::noticeRoom (d), d.bodyFont);

    // In this class the title is otherwise set only on a page change; with the download button
    // showing, the short one is put in at layout time too.
    if (downloadButton.isVisible())
        titleLabel.setText (titleForPage (currentMiniPage), juce::dontSendNotification);

    struct Item
    {
        juce::Component& component;
        int y;
        int rows;
    };

    // Positions are relative to each item's page, so every group starts again at 0. With a row of
    // 20, highpassKnob stands at 136 and is 40 tall, and filterDescription stands at 120 + 16 + 50
    // = 186, ten below the knob's lower edge.
    const Item items[] = {
        {lowpassLabel, 0, 1},
        {lowpassKnob, row + 8, 2},
        {highpassLabel, 5 * row + 8, 1},
        {highpassKnob, 6 * row + 16, 2},
        {filterDescription, (int) (6 * row + 16 + 2.5 * row), 3},

        {playbackSyncingLabel, 0, 1},
        {playbackSyncingDescription, row + 8, 2},
        {playbackSyncingToggle, 3 * row + 8, 2},
        {recordingSyncingLabel, 6 * row + 8, 1},
        {recordingSyncingDescription, 7 * row + 16, 3},
        {recordingSyncingToggle, 10 * row + 16, 2},

        {instantPlaybackLabel, 0, 1},
        {instantPlaybackDescription, row + 8, 3},
        {instantPlaybackToggle, 3 * row + 8, 2},
        {layersStoredLabel, 6 * row + 8, 1},
        {layersStoredDescription, 7 * row + 16, 2},
        {layersStoredKnob, 9 * row + 16, 2},

        {quantizationLabel, 0, 1},
        {quantizationDescription, row + 8, 2},
        {quantizationButton, 3 * row + 8, 2},
        {tooltipsLabel, 6 * row + 8, 1},
        {tooltipsDescription, 7 * row + 16, 3},
        {tooltipsToggle, 9 * row + 16, 2},

        {presetsButton, 0, 2},
        {manualLink, 3 * row, 2},
        {videoManualLink, 8 * row, 2},
    };

    for (auto& item : items)
        item.component.setBounds (0, item.y, contentWidth, item.rows * row);

    for (auto* name : {&lowpassLabel, &highpassLabel, &playbackSyncingLabel, &recordingSyncingLabel, &instantPlaybackLabel,
                       &layersStoredLabel, &quantizationLabel, &tooltipsLabel})
        name->setFont (d.headingFont);

    for (auto* description : {&filterDescription, &playbackSyncingDescription, &recordingSyncingDescription,
                              &instantPlaybackDescription, &layersStoredDescription, &quantizationDescription,
                              &tooltipsDescription})
        setDescriptionFont (*description, d.bodyFont);

    // The false keeps the heading font's own size; true would scale the text to the link's height,
    // which is two rows.
    for (auto* link : {&manualLink, &videoManualLink})
        link->setFont (d.headingFont, false, juce::Justification::centred);
}
