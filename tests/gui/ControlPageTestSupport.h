#pragma once

#include "gui/EditorTestSupport.h"

#include <vector>

namespace gui
{
/** Paints a page alone, as the main view's repaint does: that brings its controls in line. */
inline void paintPage (juce::Component& page)
{
    render (page.getWidth(), page.getHeight(), [&] (juce::Graphics& g)
            { page.paint (g); });
}

/** The label a combo box shows its text in. */
inline juce::Label* textOf (juce::ComboBox& comboBox)
{
    for (auto* child : comboBox.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

/** The labels a page holds directly (not those inside its combo boxes). */
inline std::vector<juce::Label*> labelsOf (juce::Component& page)
{
    std::vector<juce::Label*> labels;

    for (auto* child : page.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            labels.push_back (label);

    return labels;
}

struct Placement
{
    juce::Component& component;
    juce::Rectangle<int> bounds;
};

inline void expectPlacements (std::initializer_list<Placement> placements)
{
    for (const auto& placement : placements)
        EXPECT_EQ (placement.component.getBounds(), placement.bounds);
}
} // namespace gui

/** An open editor whose pages are driven directly. */
class ControlPageTest : public EditorTest
{
protected:
    void SetUp() override { open(); }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor.valueTreeState.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    /** The parameter's value in its own units. */
    double valueOf (const juce::String& id)
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }

    struct KnobRow
    {
        StandardKnob& knob;
        juce::String parameterId;
        double turnedTo;    // a value the user turns the knob to
        double automatedTo; // a value the host or a preset sets
        juce::String valueSuffix;
        juce::String tooltip;
    };

    /** The knob names its parameter for the host, takes its range, sets it when turned and
        follows it when it changes elsewhere. */
    void expectAttached (const KnobRow& row)
    {
        SCOPED_TRACE (row.parameterId);
        auto& knob = row.knob;
        auto& p = parameter (row.parameterId);

        EXPECT_EQ (knob.getProperties()[juce::Identifier (processor.paramIdProperty)].toString(), row.parameterId);
        EXPECT_EQ (editor->getControlParameterIndex (knob), processor.getParameters().indexOf (&p));
        EXPECT_DOUBLE_EQ (knob.getMinimum(), p.getNormalisableRange().start);
        EXPECT_DOUBLE_EQ (knob.getMaximum(), p.getNormalisableRange().end);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (knob.getTextValueSuffix(), row.valueSuffix);
        EXPECT_EQ (knob.getTooltip(), row.tooltip);

        knob.setValue (row.turnedTo, juce::sendNotificationSync);
        EXPECT_NEAR (valueOf (row.parameterId), row.turnedTo, 1.0e-4);

        p.setValueNotifyingHost (p.convertTo0to1 ((float) row.automatedTo));
        EXPECT_NEAR (knob.getValue(), row.automatedTo, 1.0e-4);
    }

    struct ComboRow
    {
        StandardComboBox& comboBox;
        juce::String parameterId;
        juce::StringArray items;
        juce::Array<int> itemIds;
        juce::String tooltip;
    };

    /** The combo box maps its items by position to the parameter's values, both ways; its tooltip
        is on the box and its text, and kept for after a hover while disabled. */
    void expectAttached (const ComboRow& row)
    {
        SCOPED_TRACE (row.parameterId);
        auto& comboBox = row.comboBox;
        auto& p = parameter (row.parameterId);

        ASSERT_EQ (comboBox.getNumItems(), row.items.size());

        for (int i = 0; i < row.items.size(); ++i)
        {
            EXPECT_EQ (comboBox.getItemText (i), row.items[i]);
            EXPECT_EQ (comboBox.getItemId (i), row.itemIds[i]);
        }

        EXPECT_FALSE (comboBox.getProperties().contains (juce::Identifier (processor.paramIdProperty)));
        EXPECT_EQ (comboBox.getTooltip(), row.tooltip);
        ASSERT_NE (gui::textOf (comboBox), nullptr);
        EXPECT_EQ (gui::textOf (comboBox)->getTooltip(), row.tooltip);
        EXPECT_EQ (comboBox.savedTooltip, row.tooltip);

        const auto last = row.items.size() - 1;
        comboBox.setSelectedItemIndex (last, juce::sendNotificationSync);
        EXPECT_EQ (juce::roundToInt (valueOf (row.parameterId)), last);

        p.setValueNotifyingHost (p.convertTo0to1 (0.0f));
        EXPECT_EQ (comboBox.getSelectedItemIndex(), 0);
        EXPECT_EQ (comboBox.getText(), row.items[0]);
    }
};
