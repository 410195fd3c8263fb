#pragma once

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** One layer of the visualiser: a row of bars, one per segment of the layer, scaled to the
    layer's loudest segment. The main view places, stacks and fades the drawables. */
class BufferDrawable : public juce::DrawableComposite
{
public:
    BufferDrawable();
    ~BufferDrawable() override = default;

    /** Takes a layer's segment levels relative to its loudest one and the movement range to
        highlight (fractions of the layer). The levels are a copy, taken under the processor's
        bufferLock by the caller. */
    void initialize (const juce::Array<float>& segmentVolumes, float highlightStart, float highlightEnd);

    void paint (juce::Graphics&) override;

    const ColourPalette palette;
    const Dimensions dimensions;
    juce::Array<float> peaks;
    /** The selected layer (or the live take): solid bars with the highlight range; the others
        get a fading gradient behind dimmed bars. */
    bool highlighted = false;
    float fade = 1.0f;
    float highlightStart = 0.0f;
    float highlightEnd = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BufferDrawable)
};

/** The span of one playing looper, copied so the curve can be computed without the looper lock. */
struct SimpleLooper
{
    int start = 0;
    int length = 0;
    float gain = 0.0f;
};

/** A curve over the visualiser's width (plus a margin the smoothing filter runs into): sample j
    belongs to horizontal position j of the 784-unit visualiser. Only validStart..validEnd can be
    non-zero. */
struct Brimcurve
{
    void setSize (int numSamples)
    {
        samples.setSize (1, numSamples);
        samples.clear();
    }

    int getNumSamples() const { return samples.getNumSamples(); }
    float* getWritePointer() { return samples.getWritePointer (0); }
    const float* getReadPointer() const { return samples.getReadPointer (0); }

    /** Copies another curve of the same size, samples and range, without allocating. */
    void copyFrom (const Brimcurve& other)
    {
        samples.copyFrom (0, 0, other.samples, 0, 0, juce::jmin (getNumSamples(), other.getNumSamples()));
        validStart = other.validStart;
        validEnd = other.validEnd;
    }

    juce::AudioBuffer<float> samples;
    int validStart = 0;
    int validEnd = 1;
};
