#pragma once

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"
#include "editor/StandardWidgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class QuillMossAudioProcessor;

/** Help texts that more than one page gives its controls. */
namespace ControlTooltips
{
inline constexpr const char* threshold = "Threshold is the volume that your input signal must reach to trigger "
                                         "recording.\nSet this level right below the volume of the input you want to "
                                         "record.";
inline constexpr const char* looperSize = "Size sets the length of the loopers in seconds.";
inline constexpr const char* blur = "Blur sets the amount of crossfading between loops from 0% to 50%. Above 50%, a "
                                    "reverb of increasing size and depth is introduced.";
inline constexpr const char* movement =
    "Movement controls how the loopers' positions will change over time (i.e., how the loopers move around the "
    "buffer).\nIn Wander mode, the loopers will randomly move forward and backward.\nIn Forward mode, the loopers "
    "will move forward linearly.\nIn Backward mode, the loopers will move backward linearly.\nIn Ping-pong mode, the "
    "loopers will move forward and backward linearly.\nIn Mouse click mode, the loopers will be controlled by "
    "clicking the visualizer.\nIn External mode, the loopers will be modulated or automated via the \"EXTERNAL "
    "MOTION\" parameter.";
inline constexpr const char* speed = "Speed adjusts the rate of change for the random movement.";
inline constexpr const char* time = "Time adjusts how fast the loopers will cycle through the buffer in seconds.";
inline constexpr const char* syncedTime = "Synced time adjusts how fast the loopers will cycle through the buffer in "
                                          "tempo-synced musical increments.";
} // namespace ControlTooltips

/** What the four control pages share: the processor and its parameters, the six-column grid
    under the page buttons, and the way each page sets up its knobs, labels, combo boxes and its
    record and open-file buttons.

    A page keeps no state of its own: its paint shows, hides and enables the controls from the
    parameters and the processor's status as they are at that moment, and the main view repaints
    it twelve times a second. */
class ControlPanel : public juce::Component
{
public:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    ControlPanel (QuillMossAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState,
                  juce::TooltipWindow* tooltipWindow);

    QuillMossAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::TooltipWindow* tooltipWindow;
    const ColourPalette palette;
    const Dimensions dimensions;

    /** Written by the editor: set while the window is at its smallest step, where the labels
        take the larger body font. Read by resized(). */
    bool compactMode = false;

    /** The x of column 0 to 5 of the grid. */
    int columnX (int column) const;

protected:
    enum class ValuePopup
    {
        whileDragging,
        never
    };

    /** Gives the knob its look, style and value pop-up, attaches it to the parameter (which gives
        it its range, default and value text), names the parameter for the host and adds it. */
    std::unique_ptr<SliderAttachment> setUpKnob (StandardKnob&, juce::LookAndFeel&, ValuePopup,
                                                 const juce::String& valueSuffix, const juce::String& parameterId,
                                                 const juce::String& tooltip);

    void setUpLabel (juce::Label&, const juce::String& text);

    /** Items get the IDs given, in the order given; the attachment still maps the parameter's
        choices to the items by position. Combo boxes carry no parameter name for the host. */
    std::unique_ptr<ComboBoxAttachment> setUpComboBox (StandardComboBox&, juce::LookAndFeel&,
                                                       const juce::StringArray& items, const juce::Array<int>& itemIds,
                                                       const juce::String& parameterId, const juce::String& tooltip);

    /** The six movement types, in the parameter's choice order. */
    std::unique_ptr<ComboBoxAttachment> setUpMovementComboBox (StandardComboBox&, juce::LookAndFeel&);

    /** The record button only raises the processor's record request, which the next audio block
        serves; the host sees it as the RECORD trigger. */
    void setUpRecordButton (StandardButton&, juce::LookAndFeel&, const juce::String& buttonText);
    void setUpOpenFileButton (StandardButton&, juce::LookAndFeel&);

    /** A combo box that names the two knobs above it, across the gaps of its column. */
    juce::Rectangle<int> unitSwitchBounds (int column) const;
    const juce::Font& labelFont() const;

    /** The current choice of a choice parameter is the text asked for, in any letter case. */
    static bool choiceIs (const juce::AudioParameterChoice&, const juce::String& text);

    /** Shows the control of the current audio source with its label and hides the other two;
        a source none of them matches changes nothing. */
    void showAudioSourceControl (juce::Component& thresholdKnob, juce::Label& thresholdLabel,
                                 juce::Component& recordButton, juce::Label& recordLabel,
                                 juce::Component& openFileButton, juce::Label& openFileLabel);

    /** Random movements show their speed (adjustable in Wander only), linear ones their cycle
        time in seconds or tempo-synced, with the caption of the time. */
    void showMovementControls (juce::Component& speedKnob, juce::Label& speedLabel, juce::Component& timeKnob,
                               juce::Component& syncedTimeKnob, juce::Component& timeCaption);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlPanel)
};
