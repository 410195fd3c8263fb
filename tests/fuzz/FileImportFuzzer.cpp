#include "fuzz/FuzzedProcessor.h"

// An audio file the user imports. The import runs here the steps the worker runs for a queued
// file, the reader opened by the processor's formats and the import handed that reader, on this
// thread: the worker serves one file per pass with a pause between passes, which would hold the
// fuzzer to about a hundred inputs a second.

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return -1;

    auto& fuzzed = FuzzedProcessor::get();
    fuzzed.startInput();

    const auto extension = FuzzedProcessor::importExtensions[data[0] % FuzzedProcessor::importExtensions.size()];
    const auto file = fuzzed.getScratchFolder().getChildFile (juce::String ("input") + extension);

    if (!file.replaceWithData (data + 1, size - 1))
        return -1;

    {
        std::unique_ptr<juce::AudioFormatReader> reader (fuzzed.processor.formatManager.createReaderFor (file));
        fuzzed.processor.loadFile (reader.get());
    }

    fuzzed.settle();
    fuzzed.processBlocks (2);
    fuzzed.checkStateRecall();
    return 0;
}
