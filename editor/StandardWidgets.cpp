/*
 * Adapts JUCE's knob, combo box and buttons so that the pointer shows whether a control can be
 * used, while the normal mouse handling still goes to the base classes. The combo box also tracks
 * hovering and swaps its tooltip, and the image button adds press and release hooks and switchable
 * sets of opacities.
 */
#include "editor/StandardWidgets.h"

//==============================================================================
void StandardKnob::mouseEnter (const juce::MouseEvent& e)
{
    if (isEnabled())
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    juce::Slider::mouseEnter (e);
}

void StandardKnob::mouseExit (const juce::MouseEvent& e)
{
    // Reset without checking isEnabled(), so a knob disabled under the pointer doesn't keep the
    // drag cursor.
    setMouseCursor (juce::MouseCursor::NormalCursor);
    juce::Slider::mouseExit (e);
}

void StandardKnob::mouseDown (const juce::MouseEvent& e) { juce::Slider::mouseDown (e); }
void StandardKnob::mouseUp (const juce::MouseEvent& e) { juce::Slider::mouseUp (e); }

//==============================================================================
StandardComboBox::StandardComboBox()
    : juce::ComboBox (juce::String())
{
    // Hovering the text label is hovering the combo box.
    addMouseListener (this, true);
}

StandardComboBox::~StandardComboBox()
{
    removeMouseListener (this);
}

// JUCE looks up the tooltip of the component directly under the pointer, and that is often the
// inner label, so both need the text.
void StandardComboBox::setTooltipOfBoxAndText (const juce::String& text)
{
    setTooltip (text);

    for (auto* child : getChildren())
        if (auto* textLabel = dynamic_cast<juce::Label*> (child))
            textLabel->setTooltip (text);
}

void StandardComboBox::mouseEnter (const juce::MouseEvent& e)
{
    if (isEnabled())
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        updateMouseCursor();
    }

    // Set for a disabled box too, so hovering can be noticed even when the box can't be used.
    hovered = true;

    if (!isEnabled())
        setTooltipOfBoxAndText ({});

    juce::ComboBox::mouseEnter (e);
}

void StandardComboBox::mouseExit (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    updateMouseCursor();
    hovered = false;
    // Every exit puts savedTooltip back, so a tooltip set on the box without updating that field
    // lasts until the pointer next leaves.
    setTooltipOfBoxAndText (savedTooltip);

    juce::ComboBox::mouseExit (e);
}

void StandardComboBox::mouseDown (const juce::MouseEvent& e) { juce::ComboBox::mouseDown (e); }
void StandardComboBox::mouseUp (const juce::MouseEvent& e) { juce::ComboBox::mouseUp (e); }

//==============================================================================
void StandardButton::mouseEnter (const juce::MouseEvent& e)
{
    if (isEnabled())
        setMouseCursor (juce::MouseCursor::PointingHandCursor);

    juce::TextButton::mouseEnter (e);
}

void StandardButton::mouseExit (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    juce::TextButton::mouseExit (e);
}

void StandardButton::mouseDown (const juce::MouseEvent& e) { juce::TextButton::mouseDown (e); }
void StandardButton::mouseUp (const juce::MouseEvent& e) { juce::TextButton::mouseUp (e); }

//==============================================================================
StandardImageButton::StandardImageButton (juce::Image& sourceImage)
    : juce::ImageButton (juce::String())
    , image (sourceImage)
{
    // Relies on appliedOpacitySet starting at another value; otherwise the early return would
    // leave the button without images.
    applyOpacitySet (fullOpacity);
}

void StandardImageButton::applyOpacitySet (int set)
{
    // Makes repeated calls with the same set cheap, as setImages() isn't run again.
    if (set == appliedOpacitySet)
        return;

    struct Opacities
    {
        float normal, over, down;
    };

    // The first row dims under the pointer and on a press, the second brightens, and the third
    // stays at 0.25 whatever the pointer does.
    static constexpr Opacities opacities[] = {{1.0f, 0.9f, 0.8f},
                                              {0.7f, 0.8f, 0.9f},
                                              {0.25f, 0.25f, 0.25f}};

    // Out-of-range sets use the nearest row: 5 picks the last, -1 the first.
    const auto& o = opacities[juce::jlimit (0, 2, set)];
    const auto clear = juce::Colours::white.withAlpha (0.0f);

    // The button keeps its bounds and scales the image into them in proportion. The transparent
    // overlays add no tint, and the zero alpha threshold makes the whole area clickable, not just
    // the drawn pixels.
    setImages (false, true, true, image, o.normal, clear, image, o.over, clear, image, o.down, clear, 0.0f);
    appliedOpacitySet = set;
}

void StandardImageButton::mouseEnter (const juce::MouseEvent& e)
{
    if (handCursorEnabled)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        juce::ImageButton::mouseEnter (e);
    }
    else
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
}

void StandardImageButton::mouseExit (const juce::MouseEvent& e)
{
    if (handCursorEnabled)
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
        juce::ImageButton::mouseExit (e);
    }
}

void StandardImageButton::mouseDown (const juce::MouseEvent& e)
{
    if (isEnabled() && onMouseDown)
        onMouseDown();

    juce::ImageButton::mouseDown (e);
}

void StandardImageButton::mouseUp (const juce::MouseEvent& e)
{
    // Runs before the base class handles the release, so this hook comes ahead of any onClick.
    if (isEnabled() && onMouseUp)
        onMouseUp();

    juce::ImageButton::mouseUp (e);
}

void StandardImageButton::paint (juce::Graphics& g)
{
    // Has to be set before the base class draws, since the images are scaled to the button's size.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    juce::ImageButton::paint (g);
}
