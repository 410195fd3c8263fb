#include "plugin/AudioFileChecks.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SampleSafety.h"

// Loading an audio file as the only layer. The file is checked, decoded, fitted to the output
// channels, resampled to the host rate and levelled on the worker, in memory of its own; only
// once all of that has worked does the import touch what the user has, so a file that is refused
// for any reason, running out of memory included, leaves everything as it was.

namespace
{
/** A file's samples as they land, of any format: a float file may hold any float at all. */
void cleanDecoded (juce::AudioBuffer<float>& audio, int channels)
{
    for (int c = 0; c < channels; ++c)
        SampleSafety::clean (audio.getWritePointer (c), audio.getNumSamples());
}

/** The file's samples in numChannels: as they are when the counts agree, a mono file copied into
    every channel, a stereo file into one channel as the mean of its two. Null when the reader
    fails. */
std::unique_ptr<juce::AudioBuffer<float>> decode (juce::AudioFormatReader& reader, int numChannels)
{
    const auto fileChannels = (int) reader.numChannels;
    const auto length = (int) reader.lengthInSamples;
    auto audio = std::make_unique<juce::AudioBuffer<float>> (numChannels, length);

    if (numChannels >= fileChannels)
    {
        if (!reader.read (audio->getArrayOfWritePointers(), fileChannels, 0, length))
            return nullptr;

        cleanDecoded (*audio, fileChannels);

        for (int c = fileChannels; c < numChannels; ++c)
            audio->copyFrom (c, 0, *audio, c % fileChannels, 0, length);

        return audio;
    }

    juce::AudioBuffer<float> bothChannels (2, length);

    if (!reader.read (bothChannels.getArrayOfWritePointers(), 2, 0, length))
        return nullptr;

    cleanDecoded (bothChannels, 2);

    audio->copyFrom (0, 0, bothChannels, 0, 0, length);
    audio->addFrom (0, 0, bothChannels, 1, 0, length);
    audio->applyGain (0.5f);
    return audio;
}

double channelRms (const juce::AudioBuffer<float>& audio, int channel)
{
    const auto length = audio.getNumSamples();

    if (length == 0)
        return 0.0;

    const auto* samples = audio.getReadPointer (channel);
    double sum = 0.0;

    for (int i = 0; i < length; ++i)
        sum += (double) samples[i] * (double) samples[i];

    return std::sqrt (sum / length);
}

/** Brings a loud file down towards the level a recording would have: the recording path's
    compressor character, its threshold 3 dB above the file's own RMS level, each channel with an
    envelope of its own. */
void level (juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto channels = audio.getNumChannels();
    auto rms = channelRms (audio, 0);

    if (channels == 2)
        rms = 0.5 * (rms + channelRms (audio, 1));

    const auto levelDb = juce::Decibels::gainToDecibels ((float) rms, -100.0f);

    // A compressor of its own: the processor's recording compressor belongs to the audio thread,
    // which may be running a take while the file decodes.
    LevellingCompressor leveller;
    QuillMossAudioProcessor::setRecordingCharacter (leveller);
    leveller.setThreshold (levelDb + 3.0f);
    leveller.prepare ({sampleRate, 1, (juce::uint32) channels});
    leveller.reset();

    for (int c = 0; c < channels; ++c)
    {
        auto* samples = audio.getWritePointer (c);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            samples[i] = leveller.processSample (c, samples[i]);
    }
}

void reverseInPlace (juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        auto* samples = audio.getWritePointer (c);
        std::reverse (samples, samples + audio.getNumSamples());
    }
}
} // namespace

//==============================================================================
juce::int64 QuillMossAudioProcessor::maximumLayerSamples (int numChannels)
{
    // A layer beyond this could never be recalled by the host.
    const auto available = (juce::int64) std::numeric_limits<int>::max() - stateBinaryOffset - 64;
    return available / ((juce::int64) sizeof (float) * juce::jmax (1, numChannels));
}

void QuillMossAudioProcessor::openFileChooser()
{
    if (fileLoading)
        return;

    juce::String filter ("*.wav;*.aif;*.aiff;*.flac;*.ogg");

#if JUCE_MAC
    for (const auto& extension : juce::CoreAudioFormat().getFileExtensions())
        filter << ";*" << extension;
#endif

    filter << ";*.mp3";

    fileChooser = std::make_unique<juce::FileChooser> ("Most audio filetypes supported", juce::File(), filter, true, false, nullptr);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser)
                              { loadFile (chooser.getResult(), false); });
}

void QuillMossAudioProcessor::loadFile (juce::File file, bool)
{
    // Before the first prepareToPlay there is no worker, and no host rate to fit a file to.
    if (fileLoading || resizingThread == nullptr)
        return;

    auto request = std::make_unique<LoadFileRequest>();
    request->isLocalFile = true;
    request->file = std::move (file);
    request->formatManager = &formatManager;
    request->callback = [this] (juce::AudioFormatReader* reader)
    { loadFile (reader); };
    request->deleteFileAfterLoading = false;
    resizingThread->addLoadRequest (std::move (request));
}

void QuillMossAudioProcessor::loadFile (juce::AudioFormatReader* reader)
{
    if (reader == nullptr)
        return;

    // Everything that can refuse the file is asked before anything is changed.
    const auto channels = getTotalNumOutputChannels();
    const auto fileRate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    const auto limit = maximumLayerSamples (juce::jmax (channels, (int) reader->numChannels));

    if ((reader->numChannels != 1 && reader->numChannels != 2) || channels < 1)
        return;

    // No recording is made at a rate this low: such a header is damaged, and would have a file of
    // a few bytes stretched into minutes of layer, worked out and held in memory.
    constexpr double lowestFileRate = 1000.0;

    if (!(std::isfinite (fileRate) && fileRate >= lowestFileRate) || length < 1 || length > limit || !holdsAnnouncedSamples (*reader))
        return;

    const auto fittedLength = (double) length * currentSampleRate / fileRate;

    if (!(fittedLength >= 1.0 && fittedLength <= (double) limit))
        return;

    {
        // Under the engine lock, so that no take starts while the file loads.
        const EngineLock lock (*this);
        fileLoading = true;
    }

    std::unique_ptr<juce::AudioBuffer<float>> audio;
    double audioRate = fileRate;
    bool audioReversed = false;

    // Memory that cannot be had refuses the file like any other reason does.
    const auto fitToHostRate = [this, &audio, &audioRate]
    {
        try
        {
            const auto targetRate = currentSampleRate.load();

            if (audio != nullptr && audioRate != targetRate)
            {
                audio.reset (resampleBuffer (audioRate, audio.get()));
                audioRate = targetRate;
            }

            return audio != nullptr && audio->getNumSamples() > 0;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    };

    try
    {
        audio = decode (*reader, channels);
    }
    catch (const std::bad_alloc&)
    {
        audio.reset();
    }

    if (!fitToHostRate())
    {
        fileLoading = false;
        return;
    }

    level (*audio, audioRate);

    if (!choiceIs (recordingModeParam, fileImportText))
    {
        const auto target = normalisedChoice (recordingModeParam, fileImportText);

        if (target >= 0.0f)
            setParameterThroughHost (recordingModeParam, target);
    }

    for (;;)
    {
        {
            // The edit lock keeps the layers from being turned around or resampled meanwhile,
            // so the file takes on their orientation and rate.
            const juce::ScopedLock edit (recordBufferLock);

            if (audioReversed != buffersReversed.load())
            {
                reverseInPlace (*audio);
                audioReversed = !audioReversed;
            }

            const EngineLock lock (*this);

            if (audioRate == currentSampleRate)
            {
                // Clearing refuses while a file loads, so that nothing else clears the layers
                // under the import; the import itself is the one exception.
                fileLoading = false;
                clearCurrentFile();
                fileLoading = true;

                auto layer = std::make_unique<Buffer> (audioReversed);
                std::swap (*layer->currentAudio, *audio);
                bufferLengthSamples = layer->currentAudio->getNumSamples();
                layers.add (layer.release());
                bufferContent = BufferContent::loadedFile;
                selectedLayer = 0;
                motionStartEndUpdated();
                layersChanged = true;
                break;
            }
        }

        // The host changed its sample rate while the file loaded.
        if (!fitToHostRate())
        {
            fileLoading = false;
            return;
        }
    }

    if (!clockedLooperSizeParam->get())
        setParameterThroughHost (valueTreeState.getParameter (looperSizeId), looperSizeRange.convertTo0to1 (5.0f));

    updatePlaybackStatus (PlaybackStatus::starting, true);

    // A reversal asked during the import was refused then: the file follows it now.
    const EngineLock lock (*this);
    fileLoading = false;
    askForOrientationTheParameterNames();
}
