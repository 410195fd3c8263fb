/*
 * Loads hosted plug-ins, plays a generated signal through them block by block, tallies bad output
 * samples, and decodes saved state containers into layers. A Session keeps its own sample
 * position, so the signal continues from one call to the next whatever the block sizes.
 * recordATake alternates audio with message dispatch until readPluginState finds a layer. Because
 * they dispatch the message loop, loadPrepared, serveMessages and recordATake belong on the
 * message thread; runBlock does not dispatch and can run on another.
 */
#include "compat/Compat.h"

namespace compat
{
std::unique_ptr<HostedPlugin> loadPrepared (const realhost::FormatCase& formatCase, double sampleRate, int blockSize)
{
    juce::String error;
    auto plugin = HostedPlugin::load (formatCase.location, sampleRate, blockSize, error);

    if (plugin == nullptr)
    {
        ADD_FAILURE() << "loading " << formatCase.location << ": " << error;
        return nullptr;
    }

    if (!plugin->prepare ({}, error))
    {
        ADD_FAILURE() << "preparing: " << error;
        return nullptr;
    }

    // A refused parameter fails the test but still returns the plug-in, unlike the two failures
    // above.
    for (const auto& [id, value] : {std::pair<const char*, const char*>{"clockedBufferLength", "off"}, {"bufferLengthSeconds", "1"}})
        if (!plugin->setParameter (id, value, error))
            ADD_FAILURE() << error;

    // An LV2 plug-in hears of parameter changes in its next block; the buffer length then
    // settles on the message thread.
    plugin->process (nullptr, nullptr, 1);
    serveMessages (150);
    return plugin;
}

void serveMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

float sessionSample (int channel, juce::int64 sample, double sampleRate)
{
    const auto seconds = (double) sample / sampleRate;
    // Each 1.7 s cycle holds amplitude 0.5 for 1.2 s, then 0.002 for 0.5 s: at 48 kHz, sample
    // 72000 is at 1.5 s and so falls in the quiet part.
    const auto gate = std::fmod (seconds, 1.7) < 1.2 ? 0.5 : 0.002;
    return (float) (gate * std::sin (juce::MathConstants<double>::twoPi * (channel == 0 ? 220.0 : 330.0) * seconds));
}

void OutputCheck::add (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = buffer.getSample (c, i);

            // Zero needs its own exclusion below, as it too is smaller than min(), the smallest
            // normal float.
            if (!std::isfinite (x))
                ++notFinite;
            else if (x != 0.0f && std::abs (x) < std::numeric_limits<float>::min())
                ++denormal;
        }
}

// The buffers are sized once here and runBlock never grows them, so no block may exceed
// maximumBlockSize.
Session::Session (HostedPlugin& p, int maximumBlockSize)
    : plugin (p)
    , input (2, maximumBlockSize)
    , output (2, maximumBlockSize)
{
}

void Session::runBlock (int numSamples)
{
    const auto rate = plugin.getSampleRate();

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            input.setSample (c, i, sessionSample (c, position + i, rate));

    plugin.process (&input, &output, numSamples);
    check.add (output, numSamples);
    position += numSamples;
}

void Session::run (int numSamples, int blockSize)
{
    // The last block takes the remainder: 4800 samples in blocks of 512 run as nine full blocks
    // and one of 192. A blockSize of zero would never finish.
    for (int done = 0; done < numSamples; done += blockSize)
        runBlock (juce::jmin (blockSize, numSamples - done));
}

bool Session::recordATake (int blockSize, double seconds)
{
    const auto chunk = (int) (0.1 * plugin.getSampleRate());

    for (double done = 0.0; done < seconds; done += 0.1)
    {
        run (chunk, blockSize);

        // Reading the whole state is done once per 0.1 s chunk, so the session may play up to a
        // chunk past the moment the take appears.
        if (!readPluginState (plugin.getFormat(), plugin.getState()).layers.empty())
            return true;

        serveMessages (10);
    }

    return false;
}

namespace
{
/** VST3: the component's stream, carried as text in the host's XML. LV2: the state string in the
    saved preset's Turtle. Both hold the plug-in's block, after which the VST3 wrapper adds data
    of its own. */
juce::MemoryBlock unwrap (HostedPlugin::Format format, const juce::MemoryBlock& container)
{
    juce::MemoryBlock block;

    if (format == HostedPlugin::Format::vst3)
    {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (container.getData(), (int) container.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
                block.fromBase64Encoding (component->getAllSubText());

        return block;
    }

    const auto text = container.toString();
    const auto key = juce::String (QUILLMOSS_LV2_URI) + ":StateString>";
    const auto start = text.indexOf (key);

    // The payload is whatever lies between the first two quotes after the key; without the key the
    // block stays empty.
    if (start >= 0)
        block.fromBase64Encoding (text.substring (start + key.length()).fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false));

    return block;
}

int readInt (const juce::MemoryBlock& block, size_t offset)
{
    if (offset + 4 > block.getSize())
        return 0;

    return (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
}
} // namespace

PluginState readPluginState (HostedPlugin::Format format, const juce::MemoryBlock& container)
{
    // Text fills the first 4000 bytes, then come content at 4000, the layer count at 4004, the
    // selected layer at 4008 and the layers from 4012.
    constexpr size_t rawOffset = 4000;
    const auto block = unwrap (format, container);
    PluginState state;

    if (block.getSize() < rawOffset + 12)
        return state;

    const auto* bytes = static_cast<const char*> (block.getData());
    // The length is capped because text filling the whole area would have no terminator.
    state.xmlText = juce::String::fromUTF8 (bytes, (int) strnlen (bytes, rawOffset));
    state.content = readInt (block, rawOffset);
    state.selectedLayer = readInt (block, rawOffset + 8);
    state.found = state.xmlText.startsWith ("<?xml");

    auto offset = rawOffset + 12;

    for (int i = 0; i < readInt (block, rawOffset + 4); ++i)
    {
        PluginState::Layer layer;
        layer.numChannels = readInt (block, offset);
        layer.numSamples = readInt (block, offset + 4);
        offset += 8;

        // Negative sizes become zero before the cast, which would otherwise make them huge. Two
        // channels of 48000 samples give 96000 floats, or 384000 bytes.
        const auto count = (size_t) juce::jmax (0, layer.numChannels) * (size_t) juce::jmax (0, layer.numSamples);

        // A cut-off block clears found but keeps the layers already read. A header past the end
        // reads as zeros, yet offset has then passed the block's size, so it stops here too.
        if (offset + count * sizeof (float) > block.getSize())
        {
            state.found = false;
            break;
        }

        layer.samples.resize (count);
        std::memcpy (layer.samples.data(), bytes + offset, count * sizeof (float));
        offset += count * sizeof (float);
        state.layers.push_back (std::move (layer));
    }

    return state;
}

std::map<juce::String, juce::String> parameterTexts (const HostedPlugin& plugin)
{
    std::map<juce::String, juce::String> texts;

    for (const auto& parameter : plugin.getParameters())
        texts[parameter.id] = parameter.valueText;

    return texts;
}

std::string formatName (const testing::TestParamInfo<realhost::FormatCase>& info)
{
    return info.param.name;
}
} // namespace compat
