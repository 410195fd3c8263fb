#include "fuzz/FuzzedProcessor.h"

// A host state block as a host hands it back: any bytes at all, of any length.

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& fuzzed = FuzzedProcessor::get();
    fuzzed.startInput();

    fuzzed.processor.setStateInformation (data, (int) size);
    fuzzed.settle();
    fuzzed.processBlocks (2);
    fuzzed.checkStateRecall();
    return 0;
}
