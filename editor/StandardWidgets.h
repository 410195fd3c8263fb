#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/* The four controls every page, menu and the main view build on. They only add cursor and
   hover feedback, tooltip handling and press/release callbacks; their looks come from the
   look-and-feel their owner assigns. A control attached to a parameter carries the component
   property named by the processor's paramIdProperty ("paramId") holding the parameter ID. */

class StandardKnob : public juce::Slider
{
public:
    StandardKnob() = default;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardKnob)
};

class StandardComboBox : public juce::ComboBox
{
public:
    StandardComboBox();
    ~StandardComboBox() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Sets the tooltip of the combo box and of its text, which would otherwise show none. */
    void setTooltipOfBoxAndText (const juce::String&);

    /** Whoever gives the combo box its tooltip stores the same text here: a disabled combo box
        hides its tooltip while hovered and gets this one back when the mouse leaves. */
    juce::String savedTooltip;
    /** The mouse is over the combo box or its text. */
    bool hovered = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardComboBox)
};

class StandardButton : public juce::TextButton
{
public:
    StandardButton() = default;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardButton)
};

class StandardImageButton : public juce::ImageButton
{
public:
    /** The image opacities for the normal, over and down states. */
    enum OpacitySet
    {
        fullOpacity = 0, // 1.0, 0.9, 0.8
        softOpacity = 1, // 0.7, 0.8, 0.9
        faintOpacity = 2 // 0.25 in every state
    };

    explicit StandardImageButton (juce::Image& image);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Gives the button's image the opacities of a set, unless that set is already applied. */
    void applyOpacitySet (int set);

    /** Called on release and on press of the enabled button, before its click. */
    std::function<void()> onMouseUp, onMouseDown;
    juce::Image image;
    /** Cleared by owners that show the button as unavailable: it then keeps the default cursor
        and never lights up under the mouse. */
    bool handCursorEnabled = true;
    int appliedOpacitySet = softOpacity;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardImageButton)
};
