#include "plugin/PluginProcessor.h"

#include "editor/PluginEditor.h"

QuillMossAudioProcessor::QuillMossAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , valueTreeState (*this, &undoManager, stateType, createParameterLayout())
    , presets (
          &fileManager, [this]
          { return getParameterXml(); },
          createStockPresetTexts())
    , vantorId (juce::Random().nextInt (1 << 24)) // the shared generator is not safe across threads
{
    for (int semitones = 0; semitones < 25; ++semitones)
        semitoneRatiosDown[semitones] = 1.0 / semitoneRatiosUp[semitones];

    formatManager.registerFormat (new juce::WavAudioFormat(), true);
    formatManager.registerFormat (new juce::AiffAudioFormat(), false);
    formatManager.registerFormat (new juce::FlacAudioFormat(), false);
    formatManager.registerFormat (new juce::OggVorbisAudioFormat(), false);
#if JUCE_MAC || JUCE_IOS
    formatManager.registerFormat (new juce::CoreAudioFormat(), false);
#endif
    formatManager.registerFormat (new juce::MP3AudioFormat(), false);

    lookUpParameters();

    tooltipsEnabled = fileManager.readTooltipsSetting();
    windowScale = fileManager.readWindowScaleSetting();
}

QuillMossAudioProcessor::~QuillMossAudioProcessor()
{
    // The parameter state's write-back, the buffer-length debounce and the sequencer's notices
    // run on the message thread, which hosts keep running while they destroy the plug-in on a
    // thread of their own. Parked before any lock is taken, it runs none of them again until the
    // last member has gone. Nothing the teardown waits for (the worker, the link, the update
    // jobs) needs the message thread.
    teardownHold.hold (5000);
    prepared = false;

    // The link's handlers reach the sequencer and the engine, which go before the link itself
    // would in member order, so its dispatch and jobs stop first.
    communicationManager.stopLink();

    // Worker jobs use the layers and the record buffers, so the worker ends before they go.
    if (resizingThread != nullptr && resizingThread->isThreadRunning())
        resizingThread->stopThread (-1);

    for (auto* parameter : getParameters())
        parameter->removeListener (&parameterWrites);

    // With the worker and the link gone nothing changes a parameter any more, so the debounce
    // timer cannot start again; stopped here rather than by the base, after every member.
    stopTimer();

    for (auto* layer : layers)
    {
        layer->releaseAudio();
        delete layer;
    }

    layers.clear();

    // The loopers belong to the pool; what the audio thread let go of and the stock of empty
    // buffers go with the worker.
    loopers.clear();
    releaseEngineStorage();

    for (auto* buffer : {recordBuffer.get(), spareRecordBuffer.get()})
        if (buffer != nullptr)
            buffer->releaseAudio();

    for (auto* buffer : {&recordChunkBuffer, &wetBuffer, &lowBandBuffer, &inputLevelWindow, &heldInput})
        buffer->setSize (0, 0);
}

juce::AudioProcessorEditor* QuillMossAudioProcessor::createEditor()
{
    return new QuillMossAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuillMossAudioProcessor();
}
