#include "fuzz/FuzzedProcessor.h"
#include "plugin/ExternalText.h"

// A preset as the browser or the link hands it over: the first line is the preset's name, the
// rest its text, both read from their bytes the way preset files and link messages are read.

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& fuzzed = FuzzedProcessor::get();
    fuzzed.startInput();

    const auto* text = reinterpret_cast<const char*> (data);
    const auto* end = text + size;
    const auto* lineEnd = std::find (text, end, '\n');
    const auto name = textFromExternalBytes (text, (size_t) (lineEnd - text));
    const auto xml = lineEnd == end ? juce::String() : textFromExternalBytes (lineEnd + 1, (size_t) (end - lineEnd - 1));

    fuzzed.processor.loadPreset (name, xml);
    fuzzed.settle();
    fuzzed.processBlocks (2);
    fuzzed.processor.getParameterXml();
    fuzzed.checkStateRecall();
    return 0;
}
