/*
 * Draws the knob and button looks into off-screen images and compares sampled pixels, or counts of
 * visible ones, with what the palette and the geometry predict. A test sets state on a real
 * processor (take status, input level, endless hold), and the looks built on that processor show
 * it when they draw, so the state has to be set before the image is made. The record button's
 * pulse moves on with each paint while recording, so there the number and order of draws matter
 * too.
 */
#include "gui/GuiTestSupport.h"
#include "support/TakePhases.h"

#include "editor/AppLookAndFeel.h"
#include "editor/ButtonLookAndFeels.h"
#include "editor/ColourPalette.h"
#include "editor/KnobLookAndFeels.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace
{
const ColourPalette palette;

// A 112 x 112 knob: radius 56 around (56, 56), so its ring runs from radius 8 to 48.
constexpr int knobSize = 112;
constexpr int centre = 56;

// Calls the look directly instead of painting the slider, so position (0 to 1) sets the ring
// whatever value the slider holds. The slider still matters for its enabled state.
juce::Image drawKnob (juce::LookAndFeel_V4& look, juce::Slider& slider, float position)
{
    return gui::render (knobSize, knobSize, [&] (juce::Graphics& g)
                        { look.drawRotarySlider (g, 0, 0, knobSize, knobSize, position, 0.0f, 0.0f, slider); });
}

// The colour expected where a translucent layer lies on an opaque one, blended by the same JUCE
// call for each test.
juce::Colour over (juce::Colour base, juce::Colour top) { return base.overlaidWith (top); }

struct KnobLooks : public ::testing::Test
{
    // Declared first, so it is destroyed last, after the slider that may be using it as the
    // default look.
    AppLookAndFeel app;
    QuillMossAudioProcessor processor;
    juce::Slider slider;

    KnobLooks() { app.becomeDefault(); }
};
} // namespace

TEST_F (KnobLooks, RingGrowsFromRadiusEightToEightInsideTheEdge)
{
    StandardKnobLookAndFeel look;

    auto lowest = drawKnob (look, slider, 0.0f);
    EXPECT_TRUE (gui::pixelIs (lowest, centre, centre, palette.darkPlum));
    // At position 0 the ring is at radius 8, so radius 7 is just inside its outer edge. The
    // tolerance of 8 leaves room for antialiasing.
    EXPECT_TRUE (gui::pixelIs (lowest, centre + 7, centre, palette.cream, 8));
    EXPECT_TRUE (gui::pixelIs (lowest, centre + 30, centre, palette.darkPlum));

    auto highest = drawKnob (look, slider, 1.0f);
    // At position 1 the ring has moved out to 48. Radius 30 must be plain again, which shows a
    // ring and not a filled disc, and 53 lies between the ring and the knob's edge at 56.
    EXPECT_TRUE (gui::pixelIs (highest, centre + 47, centre, palette.cream, 8));
    EXPECT_TRUE (gui::pixelIs (highest, centre + 30, centre, palette.darkPlum));
    EXPECT_TRUE (gui::pixelIs (highest, centre + 53, centre, palette.darkPlum));

    // Disabling dims the ring to alpha 0x80, about half, over the unchanged disc.
    slider.setEnabled (false);
    auto disabled = drawKnob (look, slider, 1.0f);
    EXPECT_TRUE (gui::pixelIs (disabled, centre + 47, centre, over (palette.darkPlum, palette.cream.withAlpha ((juce::uint8) 0x80)), 8));
}

TEST_F (KnobLooks, ThresholdShowsTheInputLevelInDecibels)
{
    ThresholdKnobLookAndFeel look (processor);
    const auto idleDisc = over (palette.darkPlum, juce::Colours::grey.withAlpha ((juce::uint8) 0x4c));
    const auto recordingDisc = over (palette.darkPlum, palette.dustyRose.withAlpha ((juce::uint8) 0xbf));

    struct Case
    {
        // Linear gain, not decibels: 0.0316228 is 10 to the power of -30/20.
        float level;
        float discRadius; // 0: no disc
    };

    // Between -60 and 0 dB the radius grows in step with the decibels from 8 to 48. At -30 dB that
    // gives 8 + 40 * 30 / 60 = 28.
    const Case cases[] = {
        {0.0f, 0.0f},
        {-1.0f, 0.0f},
        {0.001f, 0.0f},      // -60 dB
        {0.0316228f, 28.0f}, // -30 dB: half way
        {1.0f, 48.0f},       // 0 dB
        {4.0f, 48.0f},       // above 0 dB stays at r - 8
    };

    for (int recording = 0; recording < 2; ++recording)
        for (auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.level) + (recording ? " recording" : " idle"));
            putTakeIn (processor, recording ? RecordingStatus::recording : RecordingStatus::notRecording);
            processor.inputLevel = c.level;

            // The value ring sits at radius 8, out of the way of the samples below.
            auto image = drawKnob (look, slider, 0.0f);
            const auto disc = recording ? recordingDisc : idleDisc;

            if (c.discRadius == 0.0f)
            {
                // Radius 20 is outside the value ring at 8 but inside the smallest disc listed,
                // 28, so such a disc would show here.
                EXPECT_TRUE (gui::pixelIs (image, centre + 20, centre, palette.darkPlum));
            }
            else
            {
                // Samples three pixels either side of the disc's edge: 25 and 31 for a radius of
                // 28, 45 and 51 for 48.
                EXPECT_TRUE (gui::pixelIs (image, centre + (int) c.discRadius - 3, centre, disc, 4));
                EXPECT_TRUE (gui::pixelIs (image, centre + (int) c.discRadius + 3, centre, palette.darkPlum));
            }
        }
}

TEST_F (KnobLooks, HoldTimeWritesInfiniteOnlyForAnEndlessHold)
{
    HoldTimeKnobLookAndFeel look (processor);
    // Centred on the knob. Its corners are about 37 from the middle, inside the ring at radius 48
    // that position 1 gives, so cream found here can only come from the text.
    const juce::Rectangle<int> textArea (20, 46, 72, 20);

    processor.holdInfinite = false;
    auto finite = drawKnob (look, slider, 1.0f);
    EXPECT_EQ (gui::countVisiblePixels (finite, textArea), textArea.getWidth() * textArea.getHeight()); // plain disc

    int creamInFinite = 0, creamInInfinite = 0;
    processor.holdInfinite = true;
    auto infinite = drawKnob (look, slider, 1.0f);

    for (int y = textArea.getY(); y < textArea.getBottom(); ++y)
        for (int x = textArea.getX(); x < textArea.getRight(); ++x)
        {
            // A distance below 40 also counts the softened edges of the letters, not just pure
            // cream.
            creamInFinite += gui::colourDistance (finite.getPixelAt (x, y), palette.cream) < 40 ? 1 : 0;
            creamInInfinite += gui::colourDistance (infinite.getPixelAt (x, y), palette.cream) < 40 ? 1 : 0;
        }

    EXPECT_EQ (creamInFinite, 0);
    EXPECT_GT (creamInInfinite, 40);
}

TEST_F (KnobLooks, RecordButtonPulsesOverFortyEightPaintsWhileRecording)
{
    RecordingButtonLookAndFeel look (processor);
    juce::TextButton button ("Record");
    button.setSize (knobSize, knobSize);

    // Each call is one paint and so moves the pulse one step while recording. The sample at x = 12
    // is just inside the body, which starts at 8.
    auto paintBody = [&] (bool highlighted, bool down)
    {
        auto image = gui::render (knobSize, knobSize, [&] (juce::Graphics& g)
                                  { look.drawButtonBackground (g, button, {}, highlighted, down); });
        return image.getPixelAt (12, centre);
    };

    EXPECT_TRUE (gui::pixelIs (gui::render (knobSize, knobSize, [&] (juce::Graphics& g)
                                            { look.drawButtonBackground (g, button, {}, false, false); }),
                               12, centre, palette.darkPlum));

    putTakeIn (processor, RecordingStatus::recording);

    for (int paint = 1; paint <= 48; ++paint)
    {
        // A triangle wave: paint 1 gives 1/96, paint 24 the peak of 0.25, paint 47 is back at 1/96
        // and paint 48 wraps to step 0, the plain colour.
        auto step = paint % 48;
        auto amount = step <= 23 ? (float) step / 96.0f : 0.25f - (float) (step - 24) / 96.0f;
        SCOPED_TRACE (paint);
        EXPECT_LE (gui::colourDistance (paintBody (false, false), palette.darkPlum.interpolatedWith (palette.terracotta, amount)), 1);
    }

    // Pressed wins over the pulse; the rounded body leaves the 8-pixel margin empty.
    EXPECT_LE (gui::colourDistance (paintBody (true, true), palette.darkPlum.darker (0.1f)), 1);
    auto image = gui::render (knobSize, knobSize, [&] (juce::Graphics& g)
                              { look.drawButtonBackground (g, button, {}, false, false); });
    // Only seven of the eight margin rows are checked, so a softened edge on the last one does not
    // count.
    EXPECT_EQ (gui::countVisiblePixels (image, {0, 0, knobSize, 7}), 0);

    // Recording ends: the next paint is plain again.
    putTakeIn (processor, RecordingStatus::notRecording);
    EXPECT_LE (gui::colourDistance (paintBody (false, false), palette.darkPlum), 1);
    EXPECT_LE (gui::colourDistance (paintBody (true, false), palette.darkPlum.brighter (0.0125f)), 1);
}

TEST_F (KnobLooks, RecordButtonShowsTheStopSquareWhileRecording)
{
    RecordingButtonLookAndFeel look (processor);
    juce::TextButton button ("Record");
    button.setSize (knobSize, knobSize);

    // Draws the icon without the button's background, so each visible pixel belongs to the icon.
    auto icon = [&]
    {
        return gui::render (knobSize, knobSize, [&] (juce::Graphics& g)
                            { look.drawButtonText (g, button, false, false); });
    };

    auto idle = icon();
    // Overdubbing has to show the same stop square as a first recording.
    putTakeIn (processor, RecordingStatus::overdubbing);
    auto recording = icon();

    // Both icons stay inside the 36 x 36 box in the middle of the button.
    const juce::Rectangle<int> box (centre - 18, centre - 18, 36, 36);
    // Equal counts for the whole image and the box mean that no pixel falls outside it. The
    // minimum below keeps an empty image from passing.
    EXPECT_EQ (gui::countVisiblePixels (idle, idle.getBounds()), gui::countVisiblePixels (idle, box));
    EXPECT_GT (gui::countVisiblePixels (idle, box), 100);

    // The stop square is drawn at its own size and fills the middle.
    EXPECT_TRUE (gui::pixelIs (recording, centre, centre, palette.cream));
    EXPECT_FALSE (gui::imagesEqual (idle, recording));
}

TEST_F (KnobLooks, OpenFileAndMenuButtons)
{
    OpenFileButtonLookAndFeel openFile;
    MenuButtonLookAndFeel menu;
    juce::TextButton button ("Open file");
    button.setSize (knobSize, 80);

    // The button is 80 high, so row 40 is its middle line.
    auto body = [&] (juce::LookAndFeel_V4& look, bool highlighted, bool down)
    {
        return gui::render (knobSize, 80, [&] (juce::Graphics& g)
                            { look.drawButtonBackground (g, button, {}, highlighted, down); });
    };

    EXPECT_TRUE (gui::pixelIs (body (openFile, false, false), 12, 40, palette.darkPlum, 1));
    EXPECT_TRUE (gui::pixelIs (body (openFile, true, false), 12, 40, palette.darkPlum.brighter (0.0125f), 1));
    EXPECT_TRUE (gui::pixelIs (body (openFile, true, true), 12, 40, palette.darkPlum.darker (0.1f), 1));

    auto iconImage = gui::render (knobSize, 80, [&] (juce::Graphics& g)
                                  { openFile.drawButtonText (g, button, false, false); });
    const juce::Rectangle<int> iconBox (centre - 16, 40 - 16, 32, 32);
    EXPECT_GT (gui::countVisiblePixels (iconImage, iconBox), 50);
    EXPECT_EQ (gui::countVisiblePixels (iconImage, iconImage.getBounds()), gui::countVisiblePixels (iconImage, iconBox));

    // The menu body is a translucent cream that grows denser from idle (0x1a, about 10%) through
    // hover (20%) to pressed (25%). Nothing is drawn beneath it, so the alpha itself can be
    // compared.
    EXPECT_TRUE (gui::pixelIs (body (menu, false, false), 60, 4, palette.cream.withAlpha ((juce::uint8) 0x1a), 1));
    EXPECT_TRUE (gui::pixelIs (body (menu, true, false), 60, 4, palette.cream.withAlpha ((juce::uint8) 0x33), 1));
    EXPECT_TRUE (gui::pixelIs (body (menu, true, true), 60, 4, palette.cream.withAlpha ((juce::uint8) 0x40), 1));

    // The chevron's tip sits 12 right of its open end, on the middle line.
    auto chevron = body (menu, false, false);
    // The idle body has an alpha of only 0x1a, so a value above 0xa0 must come from the chevron's
    // stroke.
    EXPECT_GT (chevron.getPixelAt (19, 40).getAlpha(), 0xa0);
}
