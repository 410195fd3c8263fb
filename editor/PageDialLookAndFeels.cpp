/*
 * Draws dials that carry their value as text in the middle. At each paint the text is worked out
 * anew, from the processor's current state, the slider's value or both, so nothing is cached and a
 * change shows at the next repaint. Three of the looks let DialKnobLookAndFeel draw the dial and
 * then write over it, while the pitch look draws its own ring because its arc starts at the top.
 * The text comes last so that the dial cannot cover it.
 */
#include "editor/PageDialLookAndFeels.h"

#include "editor/LookDrawing.h"
#include "plugin/PluginProcessor.h"

namespace
{
// Insets the dial by 8 pixels on each side for the text: a dial of 80 by 80 at 0, 0 leaves 64 by
// 64 at 8, 8.
juce::Rectangle<int> valueArea (int x, int y, int width, int height)
{
    return {x + 8, y + 8, width - 16, height - 16};
}
} // namespace

//==============================================================================
LooperSecondsDialKnobLookAndFeel::LooperSecondsDialKnobLookAndFeel (QuillMossAudioProcessor& p)
    : processor (p)
{
}

juce::String LooperSecondsDialKnobLookAndFeel::getValueText() const
{
    // Loaded once into a local, so the test and the value used agree even if the length changes
    // meanwhile.
    const auto recorded = processor.bufferLengthSamples.load();
    const auto bufferLength = recorded > 0 ? recorded : processor.calculateBufferSizeSamples();
    const auto looperLength = processor.calculateLooperSizeSamples (processor.playbackRatio, bufferLength);
    const auto sampleRate = processor.currentSampleRate.load();

    // 96000 samples at 48000 Hz read "2.00s". A sample rate of zero gives "0.00s" instead of a
    // division by zero.
    return juce::String (sampleRate > 0.0 ? looperLength / sampleRate : 0.0, 2) + "s";
}

void LooperSecondsDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                         float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                                         juce::Slider& slider)
{
    const auto text = getValueText();
    DialKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
    LookDrawing::drawKnobText (g, palette.cream, text, valueArea (x, y, width, height), 1);
}

//==============================================================================
PitchDialKnobLookAndFeel::PitchDialKnobLookAndFeel (QuillMossAudioProcessor& p)
    : processor (p)
{
}

juce::String PitchDialKnobLookAndFeel::getValueText (double knobValue, int quantizedSemitone)
{
    // The cast drops the fraction, so a knob at 0.7 or -0.7 still counts as no change.
    const auto direction = (int) knobValue;
    // A negative number brings its own minus, so only zero and upward get a prefix. Knob 7
    // quantized to 12 reads "+12", knob -5 quantized to -7 reads "-7", and knob 0 with semitone 0
    // reads "±0".
    const auto prefix = direction == 0 ? juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) : direction > 0 ? "+"
                                                                                                            : "";
    return prefix + juce::String (quantizedSemitone);
}

void PitchDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                 float sliderPos, float, float, juce::Slider& slider)
{
    // Truncated as in getValueText, so the arc and the sign change direction at the same knob
    // value.
    const auto direction = (int) slider.getValue();
    const auto centre = juce::Point<float> ((float) x + (float) width / 2.0f, (float) y + (float) height / 2.0f);
    const auto radius = (float) juce::jmin (width / 2, height / 2);

    g.setColour (palette.darkPlum);
    g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);

    // The ring is a filled pie with a smaller disc laid over it. On a square dial of 80 the radius
    // is 40, the pie reaches 32 and the inner disc 30, which leaves a band 2 pixels wide.
    const auto arcSize = 2.0f * (radius - 8.0f);

    if (arcSize > 0.0f)
    {
        // Straight up is 2 pi, so the arc runs left of the top for a lowered pitch and right of it
        // for a raised one, over the same sweep as the other dials; no pitch change is a thin
        // wedge at the top.
        const auto top = juce::MathConstants<float>::twoPi;
        const auto from = direction != 0 ? top : -0.05f;
        const auto to = direction != 0 ? arcStartAngle + sliderPos * arcSweep : 0.05f;

        juce::Path arc;
        arc.addPieSegment ((float) x + 8.0f, (float) y + 8.0f, arcSize, arcSize, from, to, 0.0f);
        // A disabled knob gets the arc at about half opacity; PlaybackControlPanel::paint disables
        // it while the sequencer sets the pitch.
        g.setColour (slider.isEnabled() ? palette.cream : palette.cream.withAlpha ((juce::uint8) 0x80));
        g.fillPath (arc);
    }

    const auto inner = radius - 10.0f;

    if (inner > 0.0f)
    {
        // Painted after the arc and in the background's colour, since it is what cuts the pie down
        // to a ring.
        g.setColour (palette.darkPlum);
        g.fillEllipse (centre.x - inner, centre.y - inner, 2.0f * inner, 2.0f * inner);
    }

    // The number stays opaque while the link drives the pitch: it still tells what plays.
    LookDrawing::drawKnobText (g, palette.cream, getValueText (slider.getValue(), processor.quantizedSemitone),
                               valueArea (x, y, width, height), 1);
}

//==============================================================================
juce::String IntDialKnobLookAndFeel::getValueText (double knobValue)
{
    // Truncates and never goes below one: 3.9 reads "3" and 0.4 reads "1".
    return juce::String (juce::jmax (1, (int) knobValue));
}

void IntDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                               float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                               juce::Slider& slider)
{
    DialKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
    LookDrawing::drawKnobText (g, palette.cream, getValueText (slider.getValue()), valueArea (x, y, width, height), 1);
}

//==============================================================================
LayersDialKnobLookAndFeel::LayersDialKnobLookAndFeel (QuillMossAudioProcessor& p)
    : processor (p)
{
}

juce::String LayersDialKnobLookAndFeel::getValueText (int layerCount, int selectedLayer)
{
    // Selected layer 0 is the newest, so the count is turned round: with 5 layers, selection 0
    // reads "5" and selection 4 reads "1".
    return layerCount == 0 ? juce::String ("None") : juce::String (layerCount - selectedLayer);
}

void LayersDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                  float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                                  juce::Slider& slider)
{
    DialKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);

    // Read without the buffer lock: a count one change old is put right at the next repaint.
    const auto text = getValueText (processor.layers.size(), processor.selectedLayer);
    LookDrawing::drawKnobText (g, palette.cream, text, valueArea (x, y, width, height), 1);
}
