#include "support/EngineFixture.h"

#include <charconv>
#include <limits>
#include <optional>

// One sample that is no finite number, or a finite one far beyond any audio (an effect before
// us glitching once, a blow-up upstream, a damaged file or session), never ruins a layer or the
// output: every way into a layer leaves it finite and within what the engine carries (beyond
// that a sample is damage, and silence), and the wet path and the output compressor carry
// nothing bad on. The dry signal is the host's and passes as given, bad sample included, at
// that sample only.

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();
const float notANumber = std::numeric_limits<float>::quiet_NaN();

/** +60 dBFS: the most a layer sample may be. */
constexpr float mostALayerHolds = 1000.0f;

const float badValues[] = {infinity, -infinity, notANumber, 1.0e30f, -1.0e30f};

/** The shortest text that reads back as the value: a value just beyond the bound does not read
    as the bound. */
std::string nameOf (float value)
{
    if (std::isnan (value))
        return "not a number";

    char text[32];
    const auto written = std::to_chars (std::begin (text), std::end (text), value);
    return std::string (text, written.ptr);
}

bool isSane (float sample) { return std::abs (sample) <= mostALayerHolds; }

/** Samples of a stretch of every channel that are no finite number. */
int notFinite (const juce::AudioBuffer<float>& audio, int start, int end)
{
    int count = 0;

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = juce::jmax (0, start); i < juce::jmin (end, audio.getNumSamples()); ++i)
            count += std::isfinite (audio.getSample (c, i)) ? 0 : 1;

    return count;
}

/** A stereo sine with one bad sample in both channels. */
juce::AudioBuffer<float> sineWithBadSample (int length, double rate, int badAt, float bad, int silentFrom = std::numeric_limits<int>::max())
{
    return Signals::generated (2, length, [=] (int, int i)
                               { return i == badAt ? bad : i >= silentFrom ? 0.0f
                                                                           : 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate); });
}
} // namespace

class BadSamples : public EngineRateTest
{
protected:
    void SetUp() override
    {
        setValue ("clockedBufferLength", 0.0f);
        setValue ("bufferLengthSeconds", 1.0f);
    }

    /** A fresh processor at the test's rate and the given block size. */
    void prepareFresh (int size, const juce::String& recordingMode)
    {
        recreateProcessor();
        SetUp();
        setChoice ("recordingMode", recordingMode);
        prepare (GetParam(), size);
        processSilence (4 * size);
        waitForWorker();
    }

    /** Samples of all layers that are no finite number or beyond what a layer may hold. */
    int insaneLayerSamples()
    {
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        int count = 0;

        for (auto* layer : processor->layers)
            for (int c = 0; c < layer->currentAudio->getNumChannels(); ++c)
                for (int i = 0; i < layer->currentAudio->getNumSamples(); ++i)
                    count += isSane (layer->currentAudio->getSample (c, i)) ? 0 : 1;

        return count;
    }

    /** Samples of one layer that are exactly silent. */
    int silentSamplesOfLayer (int index)
    {
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        const auto& audio = *processor->layers[index]->currentAudio;
        int count = 0;

        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                count += audio.getSample (c, i) == 0.0f ? 1 : 0;

        return count;
    }

    /** Whether the layers play into the output: the wet path has something to carry on. */
    bool layersPlay()
    {
        const auto output = processSilence ((int) (0.5 * sampleRate));
        return notFinite (output, 0, output.getNumSamples()) == 0 && Signals::rms (output, 0) > 1.0e-3f;
    }

    enum class Way
    {
        firstTake,
        preRoll,
        overdub
    };

    /** A take of a second through the way given, with one bad sample in the input, at the given
        block size; then the layers must hold no bad sample, and nothing after the bad sample in
        the output, nor what the layers play afterwards, may be bad. */
    void recordWithBadSample (Way way, int size, float bad)
    {
        const char* const wayNames[] = {"first take", "pre-roll of an Auto take", "overdub"};
        const auto what = std::string (wayNames[(int) way]) + ", " + std::to_string (size) + "-sample blocks, " + nameOf (bad);
        prepareFresh (size, way == Way::preRoll ? "Auto recording" : "File import");

        const auto length = (int) (1.5 * sampleRate);
        juce::AudioBuffer<float> input;
        int badAt = 0;

        if (way == Way::preRoll)
        {
            // Quiet (not silent), then a short phrase starting in the middle of a block; the bad
            // sample comes 5 ms before it, inside the 20 ms the take begins with.
            setValue ("thresholdVolume", -30.0f);
            const auto onset = 10 * size + size / 8;
            const auto silentFrom = onset + (int) (0.3 * sampleRate);
            badAt = onset - (int) (0.005 * sampleRate);
            input = Signals::generated (2, length, [&] (int, int i)
                                        {
                                            if (i == badAt)
                                                return bad;

                                            return i < onset ? 1.0e-4f : (i < silentFrom ? 0.3f : 0.0f); });
        }
        else
        {
            if (way == Way::overdub)
            {
                restoreLayers ({{0.2f, -0.2f}}, (int) sampleRate);
                processor->playPauseToggleRequested = true;
                processSilence (size);
            }

            // The take starts with the input; the input goes quiet a quarter of a second after
            // the take's end.
            processor->take.requestToggle();
            badAt = (int) (0.25 * sampleRate) + 3;
            input = sineWithBadSample (length, sampleRate, badAt, bad, (int) (1.25 * sampleRate));
        }

        const auto output = process (input);
        waitForWorker();

        ASSERT_EQ (processor->take.status(), RecordingStatus::notRecording) << what << ": the take ended";
        ASSERT_EQ (processor->layers.size(), way == Way::overdub ? 2 : 1) << what;
        EXPECT_EQ (insaneLayerSamples(), 0) << what << ": bad samples in the layers";

        // The dry signal carries the bad sample itself; nothing after it is bad.
        EXPECT_EQ (notFinite (output, badAt + 1, output.getNumSamples()), 0) << what << ": bad output samples after the bad input";
        EXPECT_TRUE (layersPlay()) << what << ": the layer plays, finite, afterwards";
    }
};

TEST_P (BadSamples, ATakeAnOverdubAndThePreRollStoreNoBadSampleAndTheOutputAfterItStaysFinite)
{
    for (const auto way : {Way::firstTake, Way::preRoll, Way::overdub})
        for (const auto size : {64, 512})
            for (const auto bad : badValues)
                recordWithBadSample (way, size, bad);
}

TEST_P (BadSamples, AFloatFileWithBadSamplesImportsCleanAndPlaysFinite)
{
    for (const auto bad : badValues)
    {
        const auto what = "file import, " + nameOf (bad);
        recreateProcessor();
        SetUp();
        prepare (GetParam());
        processSilence (blockSize);

        // A second of a 32-bit float WAV at 48 kHz, one bad sample in each channel; at 44.1 kHz
        // it is resampled on the way in.
        const auto fileLength = 48000;
        const auto audio = Signals::generated (2, fileLength, [bad] (int c, int i)
                                               { return i == 12000 + 7 * c ? bad : 0.3f * (float) std::sin (0.03 * i); });
        const auto file = home.getFolder().getChildFile ("bad.wav");
        file.deleteFile();

        {
            auto stream = file.createOutputStream();
            ASSERT_NE (stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0));
            ASSERT_NE (writer, nullptr) << what;
            stream.release();
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, fileLength)) << what;
        }

        processor->loadFile (file, false);
        waitForWorker();

        ASSERT_EQ (processor->layers.size(), 1) << what;
        EXPECT_EQ (insaneLayerSamples(), 0) << what << ": bad samples in the layer";
        EXPECT_TRUE (layersPlay()) << what << ": the layer plays, finite";
    }
}

TEST_P (BadSamples, AStateBlockWithBadSamplesRestoresThemSilent)
{
    // A damaged session, or one saved before layers were kept clean: not a number, infinity and a
    // finite sample beyond what a layer holds, however little beyond, become silence; every other
    // sample, the loudest a layer holds included, stays exactly as saved.
    prepareFresh (512, "File import");
    const auto length = (int) sampleRate;
    const auto wave = [] (int c, int i)
    { return 0.3f * (float) std::sin (0.01 * i + c); };

    std::vector<float> unusual (std::begin (badValues), std::end (badValues));

    for (const auto edge : {mostALayerHolds, std::nextafter (mostALayerHolds, infinity)})
    {
        unusual.push_back (edge);
        unusual.push_back (-edge);
    }

    const auto unusualValueAt = [&] (int c, int i) -> std::optional<float>
    {
        for (size_t k = 0; k < unusual.size(); ++k)
            if (i == 1000 + 997 * (int) k + c)
                return unusual[k];

        return std::nullopt;
    };

    StateBlockWriter writer;
    writer.header ((int) BufferContent::recordedLayers, 1, 0);
    writer.record (2, length, [&] (int c, int i)
                   { return unusualValueAt (c, i).value_or (wave (c, i)); });

    restoreState (writer.block);
    waitForWorker();

    ASSERT_EQ (processor->layers.size(), 1);
    EXPECT_EQ (insaneLayerSamples(), 0) << "bad samples in the layer";

    {
        const QuillMossAudioProcessor::EngineLock lock (*processor);
        const auto& layer = *processor->layers[0]->currentAudio;
        ASSERT_EQ (layer.getNumSamples(), length);
        int unexpected = 0;

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < length; ++i)
            {
                const auto saved = unusualValueAt (c, i);
                const auto expected = !saved.has_value() ? wave (c, i) : isSane (*saved) ? *saved
                                                                                         : 0.0f;

                if (layer.getSample (c, i) != expected)
                {
                    ++unexpected;
                    ADD_FAILURE() << "channel " << c << ", sample " << i << (saved.has_value() ? " (" + nameOf (*saved) + ")" : std::string())
                                  << " restored as " << layer.getSample (c, i) << ", expected " << expected;
                }

                if (unexpected > 10)
                    return;
            }
        }
    }

    processor->playPauseToggleRequested = true;
    EXPECT_TRUE (layersPlay()) << "the layer plays, finite";

    // What is restored clean is saved and restored exactly.
    const auto saved = saveState();
    restoreState (saved);
    waitForWorker();
    EXPECT_TRUE (saveState() == saved) << "the state saved again differs";
}

TEST_P (BadSamples, AHugeSampleInASessionOrAFloatFileIsSilenceAndTheLoopPlaysAsIfClean)
{
    // A second of a -20 dBFS sine with one sample of 1e30 in each channel: finite, yet no audio.
    // Kept at the bound, it played as a click 14 dB above the loop on every pass. It sits where
    // the sine crosses zero, so that silence there is what the clean layer holds: with the same
    // looper draws, the output is then the clean layer's.
    const auto fileRate = 48000.0;
    const auto fileLength = (int) fileRate;
    const auto damagedAt = fileLength / 4;
    const auto sine = [=] (int, int i)
    { return 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / fileRate); };

    const auto layerOf = [&] (bool damaged)
    {
        return Signals::generated (2, fileLength, [&] (int c, int i)
                                   { return damaged && i == damagedAt ? 1.0e30f : sine (c, i); });
    };

    struct Source
    {
        const char* name;
        std::function<void (const juce::AudioBuffer<float>&)> putIn;
    };

    const Source sources[] = {
        {"a restored session", [&] (const juce::AudioBuffer<float>& audio)
         {
             const auto xml = "<TLAQuillmoss layerSampleRate=\"" + juce::String (fileRate, 1) + "\"/>";
             restoreState (StateBlockWriter().xmlText (xml).header ((int) BufferContent::recordedLayers, 1, 0).record (2, fileLength, [&] (int c, int i)
                                                                                                                       { return audio.getSample (c, i); })
                               .block);
             waitForWorker();
             processor->playPauseToggleRequested = true;
         }},
        {"an imported 32-bit float WAV", [&] (const juce::AudioBuffer<float>& audio)
         {
             const auto file = home.getFolder().getChildFile ("layer.wav");
             file.deleteFile();

             {
                 auto stream = file.createOutputStream();
                 ASSERT_NE (stream, nullptr);
                 std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), fileRate, 2, 32, {}, 0));
                 ASSERT_NE (writer, nullptr);
                 stream.release();
                 ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, fileLength));
             }

             processor->loadFile (file, false);
             waitForWorker();
         }},
    };

    for (const auto& source : sources)
    {
        float layerPeak[2] = {}, outputPeak[2] = {};

        for (const bool damaged : {false, true})
        {
            const auto what = std::string (source.name) + (damaged ? ", damaged" : ", clean");
            prepareFresh (512, "File import");
            processor->looperRandom.setSeed (39);
            processor->motionRandom.setSeed (39);
            source.putIn (layerOf (damaged));
            ASSERT_EQ (processor->layers.size(), 1) << what;

            {
                const QuillMossAudioProcessor::EngineLock lock (*processor);
                const auto& layer = *processor->layers[0]->currentAudio;
                layerPeak[damaged] = layer.getMagnitude (0, layer.getNumSamples());

                // Where the damage was, as long as the layer is at the file's rate.
                if (damaged && sampleRate == fileRate)
                {
                    for (int c = 0; c < 2; ++c)
                        EXPECT_EQ (layer.getSample (c, damagedAt), 0.0f) << what << ", channel " << c;
                }
            }

            const auto output = processSilence ((int) (2.5 * sampleRate));
            ASSERT_EQ (notFinite (output, 0, output.getNumSamples()), 0) << what;
            outputPeak[damaged] = output.getMagnitude (0, output.getNumSamples());
            ASSERT_GT (outputPeak[damaged], 0.01f) << what << ": the layer plays";
        }

        EXPECT_NEAR (layerPeak[1], layerPeak[0], 0.01f * layerPeak[0]) << source.name << ": the damaged layer's peak";
        EXPECT_NEAR (outputPeak[1], outputPeak[0], 0.01f * outputPeak[0]) << source.name << ": the output's peak";
    }
}

TEST_P (BadSamples, LayersMadeFromTheLoudestSamplesAreRecalledExactly)
{
    // The loudest a layer holds, resampled from a session saved at the other rate (interpolation
    // overshoots between loud samples of opposite sign) and overdubbed with Feedback at 100 by
    // input as loud (the sum of both): every layer stays within what a restore takes, so a save
    // and restore bring back every sample as it was.
    prepareFresh (512, "File import");

    const auto savedRate = sampleRate == 48000.0 ? 44100.0 : 48000.0;
    const auto xml = "<TLAQuillmoss layerSampleRate=\"" + juce::String (savedRate, 1) + "\"/>";
    restoreState (StateBlockWriter().xmlText (xml).header ((int) BufferContent::recordedLayers, 1, 0).record (2, (int) savedRate, [] (int c, int i)
                                                                                                              { return ((i + c) / 2) % 2 == 0 ? mostALayerHolds : -mostALayerHolds; })
                      .block);
    waitForWorker();

    ASSERT_EQ (processor->layers.size(), 1);
    EXPECT_EQ (processor->layers[0]->currentAudio->getNumSamples(), (int) sampleRate);
    EXPECT_EQ (insaneLayerSamples(), 0) << "the resampled layer";

    // The interpolation's overshoots here, and the overdub's sums below, are the engine's own
    // arithmetic on audio within the bound: limited to it, not silenced as damage is, which would
    // leave nearly every other sample silent.
    const auto fewSilentSamples = (int) sampleRate / 100;
    EXPECT_LT (silentSamplesOfLayer (0), fewSilentSamples) << "the resampled layer";

    // The session restored the parameters' defaults: the overdub's settings come after it, the
    // recording mode's own overdub type first.
    setChoice ("recordingMode", "File import");
    waitForWorker();
    setChoice ("overdubbingMode", "Feedback");
    setValue ("fixedFeedbackOverdubDepth", 100.0f);

    processor->take.requestToggle();
    auto loud = Signals::generated (2, (int) (1.25 * sampleRate), [] (int c, int i)
                                    { return (i / 3 + c) % 2 == 0 ? mostALayerHolds : -mostALayerHolds; });

    // In bursts with the worker caught up after each, as a host playing live: on a busy machine
    // an overdub asked for in one long offline burst may wait for its storage past its end.
    for (int start = 0; start < loud.getNumSamples(); start += 8 * blockSize)
    {
        const juce::AudioBuffer<float> burst (loud.getArrayOfWritePointers(), 2, start, juce::jmin (8 * blockSize, loud.getNumSamples() - start));
        process (burst);
        waitForWorker();
    }

    ASSERT_EQ (processor->take.status(), RecordingStatus::notRecording);
    ASSERT_EQ (processor->layers.size(), 2);
    EXPECT_EQ (insaneLayerSamples(), 0) << "the overdub";
    EXPECT_LT (silentSamplesOfLayer (0), fewSilentSamples) << "the overdub";

    std::vector<juce::AudioBuffer<float>> before;

    for (auto* layer : processor->layers)
        before.push_back (*layer->currentAudio);

    const auto saved = saveState();
    restoreState (saved);
    waitForWorker();

    ASSERT_EQ (processor->layers.size(), (int) before.size());

    for (size_t k = 0; k < before.size(); ++k)
    {
        const auto& layer = *processor->layers[(int) k]->currentAudio;
        ASSERT_EQ (layer.getNumSamples(), before[k].getNumSamples());
        int changed = 0;

        for (int c = 0; c < layer.getNumChannels(); ++c)
            for (int i = 0; i < layer.getNumSamples(); ++i)
                changed += layer.getSample (c, i) == before[k].getSample (c, i) ? 0 : 1;

        EXPECT_EQ (changed, 0) << "layer " << k << ": samples the restore changed";
    }

    EXPECT_TRUE (saveState() == saved) << "the state saved again differs";
}

TEST_P (BadSamples, ABadSampleInTheDryPassesAsGivenAndTheOutputCompressorCarriesNothingOn)
{
    // Nothing recorded: the output is the dry signal through the output compressor, at work on
    // a signal above its threshold, or resting on a quiet one and woken 20 ms after the bad
    // sample, which it then still holds among the input it wakes with. Except at the bad sample
    // itself the output is finite, and a quarter of a second later it is what it would have been
    // without the bad sample.
    struct Case
    {
        const char* name;
        float before, after;
    };

    const Case cases[] = {{"compressor at work", 1.2f, 1.2f}, {"compressor resting, then woken", 0.01f, 1.2f}};

    for (const auto& c : cases)
        for (const auto size : {64, 512})
            for (const auto bad : badValues)
            {
                const auto what = std::string (c.name) + ", " + std::to_string (size) + "-sample blocks, " + nameOf (bad);
                const auto badAt = 10 * size + 5;
                const auto loudFrom = badAt + (int) (0.02 * GetParam());
                const auto length = loudFrom + (int) (0.3 * GetParam());
                const auto input = [&] (bool withBadSample)
                {
                    return Signals::generated (2, length, [&] (int ch, int i)
                                               { return withBadSample && i == badAt ? bad : (i < loudFrom ? c.before : c.after) * (float) std::sin (0.05 * i + ch); });
                };

                prepareFresh (size, "File import");
                const auto expected = process (input (false));
                prepareFresh (size, "File import");
                const auto output = process (input (true));

                EXPECT_EQ (notFinite (output, 0, badAt), 0) << what;
                EXPECT_EQ (notFinite (output, badAt + 1, length), 0) << what << ": bad output samples after the bad input";

                float largest = 0.0f;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = badAt + (int) (0.25 * GetParam()); i < length; ++i)
                        largest = juce::jmax (largest, std::abs (output.getSample (ch, i) - expected.getSample (ch, i)));

                EXPECT_LT (largest, 1.0e-6f) << what << ": a quarter of a second later";
            }
}

TEST_P (BadSamples, TheWetPathRecoversFromABadValueOnceItsLayerIsCleanAgain)
{
    // Whatever way a bad value might still find into a layer, the loopers, chorus, reverb and
    // filters do not keep it: once the layer is clean again the output is finite within a block
    // or so, without a reload. The bad values are written into the playing layer directly here.
    for (const auto bad : badValues)
    {
        const auto what = nameOf (bad);
        prepareFresh (512, "File import");
        restoreLayers ({{0.0f, 0.0f}}, (int) sampleRate);

        juce::AudioBuffer<float> clean;

        {
            const QuillMossAudioProcessor::EngineLock lock (*processor);
            auto& layer = *processor->layers[0]->currentAudio;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < layer.getNumSamples(); ++i)
                    layer.setSample (ch, i, 0.3f * (float) std::sin (0.02 * i + ch));

            clean.makeCopyOf (layer);
        }

        processor->playPauseToggleRequested = true;
        processSilence ((int) (0.3 * sampleRate));

        {
            const QuillMossAudioProcessor::EngineLock lock (*processor);
            auto& layer = *processor->layers[0]->currentAudio;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < layer.getNumSamples(); i += 100)
                    layer.setSample (ch, i, bad);
        }

        processSilence ((int) (0.2 * sampleRate));

        {
            const QuillMossAudioProcessor::EngineLock lock (*processor);
            processor->layers[0]->currentAudio->makeCopyOf (clean);
        }

        const auto output = processSilence ((int) (0.5 * sampleRate));
        EXPECT_EQ (notFinite (output, 2 * blockSize, output.getNumSamples()), 0) << what << ": bad output samples after the layer is clean again";
        EXPECT_GT (Signals::rms (output, 0, output.getNumSamples() / 2), 1.0e-3f) << what << ": the layer plays on";
    }
}

QUILLMOSS_AT_BOTH_RATES (BadSamples);
