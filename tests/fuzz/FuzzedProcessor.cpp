#include "fuzz/FuzzedProcessor.h"
#include "support/TemporaryHome.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace juce
{
// Hidden by JUCE_MODAL_LOOPS_PERMITTED=0, still defined.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "quillmoss fuzz: %s\n", what);
    std::abort();
}

QuillMossAudioProcessor& makePreparedProcessor()
{
    // Everything the processor writes into the user's folders lands in a folder of this process,
    // and no input ever asks the maker's web service.
    static TemporaryHome home;
    setenv ("QUILLMOSS_UPDATE_URL", "", 1);

    // The calling thread becomes the message thread before anything can post to it.
    juce::MessageManager::getInstance();

    static QuillMossAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (FuzzedProcessor::sampleRate, FuzzedProcessor::blockSize);
    processor.prepareToPlay (FuzzedProcessor::sampleRate, FuzzedProcessor::blockSize);

    // The link to the companion program is closed for good: a link id read from a state would
    // otherwise renew its pipe on the link's own threads, long after the input that asked for it,
    // and make one input behave differently from run to run.
    processor.communicationManager.ipcManager.stopLink();
    return processor;
}
} // namespace

FuzzedProcessor& FuzzedProcessor::get()
{
    static FuzzedProcessor instance (makePreparedProcessor());
    return instance;
}

FuzzedProcessor::FuzzedProcessor (QuillMossAudioProcessor& p)
    : processor (p)
{
    block.setSize (juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), blockSize);
    settle();

    // Its raw part is all zeros: restoring it empties the layers.
    processor.getStateInformation (freshState);
}

juce::MemoryBlock FuzzedProcessor::makeStateWithLayers (BufferContent content, double layerRate, std::initializer_list<std::pair<int, int>> channelsAndSamples)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (saved.getData())));
    xml->setAttribute (processor.layerSampleRateKey, layerRate);
    const auto text = xml->toString();

    juce::MemoryOutputStream raw;
    raw.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    raw.writeRepeatedByte (0, (size_t) QuillMossAudioProcessor::stateBinaryOffset - raw.getDataSize());
    raw.writeInt ((int) content);
    raw.writeInt ((int) channelsAndSamples.size());
    raw.writeInt (0);

    for (const auto& [channels, samples] : channelsAndSamples)
    {
        raw.writeInt (channels);
        raw.writeInt (samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                raw.writeFloat ((c == 0 ? 0.5f : 0.25f) * (float) std::sin (0.05 * i));
    }

    return raw.getMemoryBlock();
}

juce::File FuzzedProcessor::getScratchFolder() const
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("fuzz-input");
    folder.createDirectory();
    return folder;
}

void FuzzedProcessor::startInput()
{
    processor.setStateInformation (freshState.getData(), (int) freshState.getSize());
    settle();
}

void FuzzedProcessor::processBlocks (int count)
{
    std::thread audioThread ([this, count]
                             {
                                 juce::MidiBuffer midi;

                                 for (int b = 0; b < count; ++b)
                                 {
                                     for (int c = 0; c < block.getNumChannels(); ++c)
                                         for (int i = 0; i < blockSize; ++i)
                                             block.setSample (c, i, 0.01f * (float) std::sin (0.06 * (double) (playedSamples + i)));

                                     processor.processBlock (block, midi);
                                     playedSamples += blockSize;
                                 } });
    audioThread.join();
    settle();
}

void FuzzedProcessor::settle()
{
    if (processor.resizingThread != nullptr && !processor.resizingThread->waitUntilIdle (30000))
        fail ("the worker did not come to rest");

    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

juce::String FuzzedProcessor::describeParametersAndSettings()
{
    juce::String text;

    // The host triggers are left out: a restore ends a take, and the record trigger follows.
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && !withId->paramID.startsWith ("external"))
            text << withId->paramID << "=" << juce::String (parameter->getValue(), 9) << "\n";

    text << "maximumBufferCount=" << processor.maximumBufferCount.load()
         << " startRecordingOnTransportStart=" << (int) processor.startRecordingOnTransportStart.load()
         << " playPauseOnTransport=" << (int) processor.playPauseOnTransport.load()
         << " instantPlayback=" << (int) processor.instantPlayback.load() << "\n";

    return text;
}

juce::String FuzzedProcessor::describeLayers()
{
    juce::String text;
    const QuillMossAudioProcessor::EngineLock lock (processor);
    text << "content=" << (int) processor.bufferContent.load() << " length=" << processor.bufferLengthSamples.load()
         << " selected=" << processor.selectedLayer.load() << "\n";

    for (auto* layer : processor.layers)
    {
        const auto& audio = *layer->currentAudio;
        text << "layer " << audio.getNumChannels() << "x" << audio.getNumSamples();

        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            // FNV-1a over the samples' bytes: any changed bit shows.
            juce::uint64 hash = 14695981039346656037ull;
            const auto* bytes = reinterpret_cast<const juce::uint8*> (audio.getReadPointer (c));

            for (size_t i = 0; i < (size_t) audio.getNumSamples() * sizeof (float); ++i)
                hash = (hash ^ bytes[i]) * 1099511628211ull;

            text << " " << juce::String::toHexString ((juce::int64) hash);
        }

        text << "\n";
    }

    return text;
}

void FuzzedProcessor::checkStateRecall()
{
    // A running take is not part of a state: the restore ends it and drops what it held.
    const auto takeRunning = processor.take.status() != RecordingStatus::notRecording || processor.take.startPending();
    const auto before = describeWhatAStateRecalls();

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    settle();

    if (const auto after = describeWhatAStateRecalls(); !takeRunning && after != before)
    {
        std::fprintf (stderr, "quillmoss fuzz: the state did not recall what was saved\nsaved:\n%s\nrecalled:\n%s\n",
                      before.toRawUTF8(), after.toRawUTF8());
        std::abort();
    }

    // And the restored state is written once more.
    processor.getStateInformation (saved);
}
