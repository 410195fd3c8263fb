/*
 * Builds one component that shows many widgets side by side in fixed states. The constructor makes
 * each widget with its look, hands it to an owning list and registers it with a caption; the order
 * of registration alone decides where it appears. Setting the size at the end triggers the layout,
 * which deals the samples out into rows. Painting adds what is drawn without a child widget: the
 * backdrop, the logo, a tooltip, two popup items and a scroll bar.
 */
#include "gui/WidgetGallery.h"
#include "support/TakePhases.h"

#include "BinaryData.h"

namespace
{
// The image cache keeps decoded images for a while, so another gallery made soon after can reuse
// them.
juce::Image embedded (const char* data, int size) { return juce::ImageCache::getFromMemory (data, size); }
} // namespace

WidgetGallery::WidgetGallery()
{
    appLook.becomeDefault();
    // Children without a look of their own, such as the captions, inherit this one from the
    // gallery.
    setLookAndFeel (&appLook);

    // The looks already hold references to the two processors, so states set here are what they
    // find when they draw. Only this processor is put into a take; the other stays idle for
    // comparison.
    putTakeIn (recordingProcessor, RecordingStatus::recording);
    recordingProcessor.inputLevel = 0.25f;
    recordingProcessor.holdInfinite = true;
    idleProcessor.inputLevel = 0.05f;

    background = embedded (BinaryData::backgroundLarge_png, BinaryData::backgroundLarge_pngSize);
    logo = embedded (BinaryData::logoLarge_png, BinaryData::logoLarge_pngSize);
    // The positions matter: the loop over the image buttons makes number 3 faint and number 5
    // disabled.
    icons[0] = embedded (BinaryData::playIcon_png, BinaryData::playIcon_pngSize);
    icons[1] = embedded (BinaryData::pauseIcon_png, BinaryData::pauseIcon_pngSize);
    icons[2] = embedded (BinaryData::reverseIcon_png, BinaryData::reverseIcon_pngSize);
    icons[3] = embedded (BinaryData::clearIcon_png, BinaryData::clearIcon_pngSize);
    icons[4] = embedded (BinaryData::settingsIcon_png, BinaryData::settingsIcon_pngSize);
    icons[5] = embedded (BinaryData::previousIcon_png, BinaryData::previousIcon_pngSize);

    // Knobs
    addSample (makeKnob (standardKnobLook, 0.0, 100.0, 35.0), "Standard");
    addSample (makeKnob (idleThresholdLook, -60.0, 0.0, -30.0), "Threshold");
    addSample (makeKnob (recordingThresholdLook, -60.0, 0.0, -12.0), "Recording");
    addSample (makeKnob (holdTimeLook, 0.0, 30.0, 30.0), "Hold time");
    auto& disabledKnob = makeKnob (standardKnobLook, 0.0, 100.0, 80.0);
    disabledKnob.setEnabled (false);
    addSample (disabledKnob, "Disabled");
    // Both record buttons carry the same text, and their looks differ only in the processor they
    // refer to.
    addSample (makeButton (idleRecordLook, "Record"), "Record");
    addSample (makeButton (recordingRecordLook, "Record"), "Stop");

    // Dials
    addSample (makeKnob (dialLook, 0.0, 1.0, 0.8), "Dry");
    addSample (makeKnob (secondsLook, 0.1, 30.0, 2.5), "Fade time");
    auto& synced = makeKnob (textLook, 0.0, 2.0, 1.0);
    synced.textFromValueFunction = [] (double v)
    {
        const char* texts[] = {"1/16 note", "Dotted quarter note (3/8 bar)", "2 bars"};
        // The cast drops the fraction and the limit keeps the index within the three texts: 1.0
        // gives the dotted quarter note, the longest.
        return juce::String (texts[juce::jlimit (0, 2, (int) v)]);
    };
    addSample (synced, "Synced time");
    addSample (makeKnob (percentLook, 0.0, 100.0, 42.0), "Spread");
    addSample (makeKnob (percentLook, 0.0, 100.0, 0.5), "Drift");
    auto& disabledDial = makeKnob (percentLook, 0.0, 100.0, 70.0);
    disabledDial.setEnabled (false);
    addSample (disabledDial, "Disabled");
    addSample (makeButton (openFileLook, "Open file"), "Import file");

    // Combo boxes and value boxes
    addSample (makeCombo (comboLook, {"Auto recording", "Classic recording", "File import"}, 2), "Audio source");
    addSample (makeCombo (comboLook, {"On", "Off"}, 1), "Short text");
    addSample (makeCombo (motionComboLook, {"Wander", "Forward", "Ping-pong"}, 3), "Movement");
    addSample (makeCombo (labelComboLook, {"Size", "Synced size"}, 2), "");
    auto& disabledCombo = makeCombo (labelComboLook, {"Random skip", "Random volume"}, 1);
    disabledCombo.setEnabled (false);
    addSample (disabledCombo, "Disabled");
    addSample (makeKnob (rollerLook, 1.0, 10.0, 5.0), "Layers stored");
    addSample (makeKnob (frequencyLook, 20.0, 20000.0, 632.5), "Low-pass");

    // Page buttons and menu buttons
    auto& open = makeButton (openPageLook, "Buffer");
    auto& other = makeButton (otherPageLook, "Loopers");
    auto& none = makeButton (noPageLook, "Traversal");
    // The page state belongs to the look and not to the button, so each state shown needs a look
    // of its own. The third look keeps its initial state.
    openPageLook.pageState = PageSwitcherButtonLookAndFeel::thisPageOpen;
    otherPageLook.pageState = PageSwitcherButtonLookAndFeel::otherPageOpen;
    addSample (open, "Open page");
    addSample (other, "Other page open");
    addSample (none, "No page open");
    addSample (makeButton (menuLook, "Presets"), "Menu button");
    addSample (makeButton (menuLook, "Download update"), "");

    // Image buttons as the transport row has them
    for (int i = 0; i < 6; ++i)
    {
        auto* button = new StandardImageButton (icons[i]);
        widgets.add (button);
        if (i == 3)
            button->applyOpacitySet (StandardImageButton::faintOpacity);
        if (i == 5)
            button->setEnabled (false);
        addSample (*button, i == 3 ? "Faint" : (i == 5 ? "Disabled" : ""));
    }

    // Has to come last: it calls resized() at once, and samples added later would be left without
    // bounds.
    setSize (galleryWidth, galleryHeight);
}

WidgetGallery::~WidgetGallery()
{
    // Widgets let go of their looks while all the looks still exist.
    for (auto* widget : widgets)
        widget->setLookAndFeel (nullptr);

    // The Component base is destroyed after the members, so it must not keep pointing at appLook.
    setLookAndFeel (nullptr);
}

// The widget must already be in the owning list, as a sample only points to it. An empty caption
// still gets a label, which keeps captions and samples at matching indices for resized().
void WidgetGallery::addSample (juce::Component& widget, const juce::String& caption)
{
    addAndMakeVisible (widget);
    samples.add ({&widget, caption});

    auto* label = captions.add (new juce::Label ({}, caption));
    label->setColour (juce::Label::textColourId, appLook.palette.cream);
    label->setJustificationType (juce::Justification::centred);
    label->setFont (appLook.dimensions.labelFont);
    addAndMakeVisible (label);
}

StandardKnob& WidgetGallery::makeKnob (juce::LookAndFeel& look, double minimum, double maximum, double value)
{
    auto* knob = new StandardKnob();
    widgets.add (knob);
    knob->setLookAndFeel (&look);
    knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The range comes before the value because a slider clamps a value to the range it has at that
    // moment. No interval is given, so fractions such as 632.5 are kept.
    knob->setRange (minimum, maximum);
    knob->setValue (value, juce::dontSendNotification);
    return *knob;
}

StandardComboBox& WidgetGallery::makeCombo (juce::LookAndFeel& look, const juce::StringArray& items, int selected)
{
    auto* combo = new StandardComboBox();
    widgets.add (combo);
    combo->setLookAndFeel (&look);
    // Ids count from 1, so selected is an id and not an index: 3 among Wander, Forward and
    // Ping-pong picks Ping-pong.
    combo->addItemList (items, 1);
    combo->setSelectedId (selected, juce::dontSendNotification);
    return *combo;
}

StandardButton& WidgetGallery::makeButton (juce::LookAndFeel& look, const juce::String& text)
{
    auto* button = new StandardButton();
    widgets.add (button);
    button->setLookAndFeel (&look);
    button->setButtonText (text);
    return *button;
}

void WidgetGallery::paint (juce::Graphics& g)
{
    const auto& d = appLook.dimensions;
    g.fillAll (appLook.palette.darkPlum);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The background is shrunk to fit its area if need be, but never enlarged.
    g.drawImageWithin (background, 0, 0, d.backgroundWidth, d.backgroundHeight,
                       juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    g.drawImage (logo, juce::Rectangle<float> ((float) (getWidth() - 289 - d.spacing / 2), (float) (getHeight() - 70 - 4), 289.0f, 70.0f));

    // A tooltip as the main view shows it, and a popup list as a combo box opens it.
    const juce::String tip ("Blur sets the amount of crossfading between loops from 0% to 50%. Above 50%, a reverb of "
                            "increasing size and depth is introduced.");
    // Only the size is used; the position comes from the origin set below.
    auto tipBounds = appLook.getTooltipBounds (tip, {}, {});
    {
        // Restores the origin at the end of the block, so the popup items below are again placed
        // from the gallery's own corner.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin ({16, getHeight() - 150});
        appLook.drawTooltip (g, tip, tipBounds.getWidth(), tipBounds.getHeight());
    }
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin ({16, getHeight() - 84});
        const char* items[] = {"Auto recording", "Classic recording"};
        // The items stand side by side, 200 apart, with the second one highlighted.
        for (int i = 0; i < 2; ++i)
            comboLook.drawPopupMenuItem (g, {i * 200, 0, 200, 56}, false, true, i == 1, false, false, items[i], {}, nullptr, nullptr);
    }

    // Exists only because the drawing call wants a scroll bar to refer to; it is never added as a
    // child.
    juce::ScrollBar bar (true);
    appLook.drawScrollbar (g, bar, getWidth() - 14, 16, 12, 200, true, 60, 80, false, false);
}

void WidgetGallery::resized()
{
    // Rows of samples, each with its caption below it.
    struct Row
    {
        int count, width, height;
    };

    // The counts must follow the order of the addSample calls. They add up to 32, the number of
    // samples; one more in the middle would shift all later ones, and one beyond the total would
    // get no bounds.
    const Row rows[] = {{7, 96, 96}, {7, 96, 96}, {3, 240, 40}, {4, 180, 40}, {3, 240, 60}, {2, 328, 32}, {6, 48, 48}};
    int index = 0, y = 12;

    for (auto& row : rows)
    {
        for (int i = 0; i < row.count && index < samples.size(); ++i, ++index)
        {
            // In a row of width 240, the third cell starts at 8 + 2 * 248 = 504.
            auto cell = juce::Rectangle<int> (8 + i * (row.width + 8), y, row.width, row.height);
            samples[index].widget->setBounds (cell);
            captions[index]->setBounds (cell.getX() - 4, cell.getBottom() + 2, cell.getWidth() + 8, 20);
        }

        // The 32 covers the gap of 2, the caption of 20 and 10 to spare. The last row starts at
        // 568 and its captions end at 638, above the tooltip at 710.
        y += row.height + 32;
    }
}
