/*
 * Declares a component that holds a set of sample widgets together with the looks and processors
 * they are drawn from. The private helpers create the widgets and pair them with captions, and the
 * layout and painting work from those lists. Members are destroyed in reverse order of
 * declaration, so their order here matters.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/AppLookAndFeel.h"
#include "editor/ButtonLookAndFeels.h"
#include "editor/ComboBoxLookAndFeels.h"
#include "editor/DialLookAndFeels.h"
#include "editor/KnobLookAndFeels.h"
#include "editor/PageSwitcherButtonLookAndFeel.h"
#include "editor/StandardWidgets.h"
#include "plugin/PluginProcessor.h"

/** Every widget in every look and its main states on the editor's background, for snapshots
    that a person looks at. Owns its looks as the editor's panels do. */
class WidgetGallery : public juce::Component
{
public:
    WidgetGallery();
    ~WidgetGallery() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /* Taller than the rows of samples need, which leaves the lower part for what paint() draws
       itself. */
    static constexpr int galleryWidth = 784, galleryHeight = 860;

private:
    struct Sample
    {
        /* Not owned; the widget belongs to the widgets list. */
        juce::Component* widget;
        juce::String caption;
    };

    void addSample (juce::Component& widget, const juce::String& caption);
    StandardKnob& makeKnob (juce::LookAndFeel& look, double minimum, double maximum, double value);
    StandardComboBox& makeCombo (juce::LookAndFeel& look, const juce::StringArray& items, int selected);
    StandardButton& makeButton (juce::LookAndFeel& look, const juce::String& text);

    AppLookAndFeel appLook;
    /* Declared before the looks, whose initialisers take references to these processors. */
    QuillMossAudioProcessor idleProcessor, recordingProcessor;

    StandardKnobLookAndFeel standardKnobLook;
    ThresholdKnobLookAndFeel idleThresholdLook{idleProcessor}, recordingThresholdLook{recordingProcessor};
    HoldTimeKnobLookAndFeel holdTimeLook{recordingProcessor};
    RecordingButtonLookAndFeel idleRecordLook{idleProcessor}, recordingRecordLook{recordingProcessor};
    OpenFileButtonLookAndFeel openFileLook;
    MenuButtonLookAndFeel menuLook;
    DialKnobLookAndFeel dialLook;
    SecondsDialKnobLookAndFeel secondsLook;
    TextDialKnobLookAndFeel textLook;
    PercentDialKnobLookAndFeel percentLook;
    StandardComboBoxLookAndFeel comboLook;
    MotionComboBoxLookAndFeel motionComboLook;
    LabelComboBoxLookAndFeel labelComboLook;
    RollerKnobLookAndFeel rollerLook;
    FrequencyRollerKnobLookAndFeel frequencyLook;
    PageSwitcherButtonLookAndFeel openPageLook, otherPageLook, noPageLook;

    juce::Image background, logo, icons[6];

    /* Declared after the looks, so the widgets are destroyed before them. */
    juce::OwnedArray<juce::Component> widgets;
    juce::OwnedArray<juce::Label> captions;
    /* Runs parallel to captions: entry i here goes with label i there. */
    juce::Array<Sample> samples;
};
