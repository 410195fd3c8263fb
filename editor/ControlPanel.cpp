/*
 * Builds and updates the controls that the pages have in common. The setup methods run once per
 * control: they give it its look and behaviour, make it a visible child and, for knobs and combo
 * boxes, return the attachment that ties it to its parameter. The show methods then run at every
 * paint and derive visibility from the current parameter values, so no state has to be kept in
 * step. Parameter choices are recognised by their text through choiceIs(), against the names held
 * by the processor.
 */
#include "editor/ControlPanel.h"

#include "plugin/PluginProcessor.h"

// Keeps references to the processor and the state, and a plain pointer to the tooltip window. None
// of them is owned, so they must outlive the panel.
ControlPanel::ControlPanel (QuillMossAudioProcessor& p, juce::AudioProcessorValueTreeState& state,
                            juce::TooltipWindow* tooltips)
    : processor (p)
    , valueTreeState (state)
    , tooltipWindow (tooltips)
{
}

int ControlPanel::columnX (int column) const
{
    // One spacing lies before each column: column 0 starts at spacing, column 2 at 3 * spacing + 2
    // * knobSize.
    return dimensions.spacing + column * (dimensions.knobSize + dimensions.spacing);
}

juce::Rectangle<int> ControlPanel::unitSwitchBounds (int column) const
{
    const auto& d = dimensions;
    const juce::Rectangle<int> bounds{columnX (column) - d.spacing + 4, d.labelY, d.knobSize + 2 * d.spacing, d.labelTextHeight};

    // The last column's would reach past the page, where a long text's arrow would be cut off.
    return bounds.withX (juce::jmin (bounds.getX(), d.baseWidth - bounds.getWidth()));
}

const juce::Font& ControlPanel::labelFont() const
{
    // Refers to a member of this panel's own dimensions, so the reference is valid as long as the
    // panel is.
    return compactMode ? dimensions.bodyFont : dimensions.labelFont;
}

// Goes by the choice's name, not its index. Reordering the choices does no harm here, but renaming
// one without the processor's matching text leaves it unrecognised.
bool ControlPanel::choiceIs (const juce::AudioParameterChoice& parameter, const juce::String& text)
{
    // An index outside the choices reads as an empty text, which matches no choice.
    return parameter.getCurrentChoiceName().equalsIgnoreCase (text);
}

//==============================================================================
std::unique_ptr<ControlPanel::SliderAttachment> ControlPanel::setUpKnob (StandardKnob& knob, juce::LookAndFeel& look,
                                                                         ValuePopup popup, const juce::String& valueSuffix,
                                                                         const juce::String& parameterId,
                                                                         const juce::String& tooltip)
{
    knob.setLookAndFeel (&look);
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 0);
    // Passing this makes the pop-up a child of the page instead of a desktop window. Hovering
    // never opens it, so the 2000 ms hover time has no effect.
    knob.setPopupDisplayEnabled (popup == ValuePopup::whileDragging, false, this, 2000);

    if (valueSuffix.isNotEmpty())
        knob.setTextValueSuffix (valueSuffix);

    auto attachment = std::make_unique<SliderAttachment> (valueTreeState, parameterId, knob);
    knob.getProperties().set (juce::Identifier (processor.paramIdProperty), parameterId);
    knob.setTooltip (tooltip);
    addAndMakeVisible (knob);
    return attachment;
}

// Leaves the font alone, since that depends on compactMode; see labelFont().
void ControlPanel::setUpLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (label);
}

std::unique_ptr<ControlPanel::ComboBoxAttachment> ControlPanel::setUpComboBox (StandardComboBox& comboBox, juce::LookAndFeel& look,
                                                                               const juce::StringArray& items,
                                                                               const juce::Array<int>& itemIds,
                                                                               const juce::String& parameterId,
                                                                               const juce::String& tooltip)
{
    // Checked in debug builds only. A missing ID would read as 0, which a combo box takes to mean
    // that nothing is selected.
    jassert (items.size() == itemIds.size());

    // The look makes the combo box's text label, so it comes before the label's tooltip.
    comboBox.setLookAndFeel (&look);

    for (int i = 0; i < items.size(); ++i)
        comboBox.addItem (items[i], itemIds[i]);

    // The items must be in place by now: the attachment selects the one for the parameter's
    // current value as soon as it is made, and an empty box has none to select.
    auto attachment = std::make_unique<ComboBoxAttachment> (valueTreeState, parameterId, comboBox);
    comboBox.setTooltipOfBoxAndText (tooltip);
    comboBox.savedTooltip = tooltip;
    addAndMakeVisible (comboBox);
    return attachment;
}

std::unique_ptr<ControlPanel::ComboBoxAttachment> ControlPanel::setUpMovementComboBox (StandardComboBox& comboBox,
                                                                                       juce::LookAndFeel& look)
{
    const auto& p = processor;
    // The number of items must equal the number of choices, because the attachment scales the
    // parameter's 0 to 1 value to the item count. Choice 3 of 0 to 5 is 0.6, and 0.6 * 5 gives
    // item 3; with only five items, 0.6 * 4 = 2.4 would select item 2.
    return setUpComboBox (comboBox, look,
                          {p.wanderText, p.forwardText, p.backwardText, p.pingPongText, p.mouseClickText, p.externalText},
                          {1, 2, 3, 4, 5, 6}, p.motionModeId, ControlTooltips::movement);
}

void ControlPanel::setUpRecordButton (StandardButton& button, juce::LookAndFeel& look, const juce::String& buttonText)
{
    button.setLookAndFeel (&look);
    button.setButtonText (buttonText);
    // Only ever set: two clicks before the audio thread runs leave one request.
    button.onClick = [this]
    { processor.take.requestToggle(); };
    button.setTooltip ("The record button starts and stops recording or overdubbing.");
    button.getProperties().set (juce::Identifier (processor.paramIdProperty), processor.externalRecordId);
    addAndMakeVisible (button);
}

// Unlike the record button, this one carries no parameter ID, as opening a file goes straight to
// the processor.
void ControlPanel::setUpOpenFileButton (StandardButton& button, juce::LookAndFeel& look)
{
    button.setLookAndFeel (&look);
    button.setButtonText ("Open file");
    button.onClick = [this]
    { processor.openFileChooser(); };
    button.setTooltip ("The open file button allows you to load an audio file.\nAlternatively, you can drag and drop an "
                       "audio file into the interface.");
    addAndMakeVisible (button);
}

//==============================================================================
void ControlPanel::showAudioSourceControl (juce::Component& thresholdKnob, juce::Label& thresholdLabel,
                                           juce::Component& recordButton, juce::Label& recordLabel,
                                           juce::Component& openFileButton, juce::Label& openFileLabel)
{
    const auto& source = *processor.recordingModeParam;
    const bool classic = choiceIs (source, processor.classicRecordingText);
    const bool automatic = !classic && choiceIs (source, processor.autoRecordingText);
    const bool fileImport = !classic && !automatic && choiceIs (source, processor.fileImportText);

    // Leaves before anything is hidden, so an unknown source keeps the control shown last instead
    // of an empty place.
    if (!classic && !automatic && !fileImport)
        return;

    // JUCE ignores a setVisible() that changes nothing, so repeating these calls at every paint
    // does not cause further repaints.
    recordButton.setVisible (classic);
    recordLabel.setVisible (classic);
    thresholdKnob.setVisible (automatic);
    thresholdLabel.setVisible (automatic);
    openFileButton.setVisible (fileImport);
    openFileLabel.setVisible (fileImport);
}

void ControlPanel::showMovementControls (juce::Component& speedKnob, juce::Label& speedLabel, juce::Component& timeKnob,
                                         juce::Component& syncedTimeKnob, juce::Component& timeCaption)
{
    const auto& movement = *processor.motionModeParam;
    const bool wander = choiceIs (movement, processor.wanderText);
    // Wander shows the speed knob enabled, External and Mouse click show it disabled. Any other
    // movement counts as linear, including a name that matches none of the texts.
    const bool speedMode = wander || choiceIs (movement, processor.externalText) || choiceIs (movement, processor.mouseClickText);
    const bool synced = processor.clockedLfoSpeedParam->get();

    speedKnob.setVisible (speedMode);
    speedKnob.setEnabled (wander);
    speedLabel.setVisible (speedMode);
    // At most one of the three knobs is visible: Forward with sync on shows the synced time knob
    // and the caption, and with sync off the plain time knob takes its place.
    timeKnob.setVisible (!speedMode && !synced);
    syncedTimeKnob.setVisible (!speedMode && synced);
    timeCaption.setVisible (!speedMode);
}
