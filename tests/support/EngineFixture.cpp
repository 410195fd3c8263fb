/*
 * Drives the plug-in's processor as a host would, without a host. EngineTest owns the processor
 * and a settable play head; prepare() must come before process(), which cuts the input into host
 * blocks and moves the play head along. StateBlockWriter and StateBlockReader share one layout:
 * XML text in the first 4000 bytes, three little-endian integers, then a record per layer.
 * restoreLayers() uses the writer to place known audio in the engine, and waitForWorker() lets
 * background work catch up before a test looks at the result.
 */
#include "support/EngineFixture.h"

juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    // Runs before the position is built, so whatever the callback changes on this play head
    // already shows in this read.
    if (onRead != nullptr)
        onRead();

    if (!reportsPosition)
        return {};

    PositionInfo info;
    info.setIsPlaying (playing);
    info.setTimeInSamples (samplePosition);

    // Without a tempo the field stays unset, which a reader can tell apart from any real tempo.
    if (bpm.has_value())
        info.setBpm (*bpm);

    return info;
}

//==============================================================================
namespace Signals
{
// Calls valueAt channel by channel with rising sample indexes, an order that a function with state
// of its own can rely on.
juce::AudioBuffer<float> generated (int channels, int length, const std::function<float (int, int)>& valueAt)
{
    juce::AudioBuffer<float> buffer (channels, length);

    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, valueAt (c, i));
    }

    return buffer;
}

juce::AudioBuffer<float> sine (int channels, int length, double sampleRate, double frequency, float amplitude)
{
    // The phase is computed afresh from the index in double precision, so no rounding error builds
    // up over long signals.
    return generated (channels, length, [=] (int, int i)
                      { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate); });
}

juce::AudioBuffer<float> constant (int channels, int length, float value)
{
    return generated (channels, length, [value] (int, int)
                      { return value; });
}

float rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    // A negative length means up to the end: with 1000 samples and start 200, the default -1
    // becomes 800. A stretch that is still empty gives 0 instead of a division by zero.
    if (length < 0)
        length = buffer.getNumSamples() - start;

    if (length <= 0)
        return 0.0f;

    double sum = 0.0;

    for (int i = start; i < start + length; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

    return (float) std::sqrt (sum / length);
}
} // namespace Signals

//==============================================================================
StateBlockReader::StateBlockReader (const juce::MemoryBlock& block)
    : size (block.getSize())
{
    const auto* bytes = static_cast<const char*> (block.getData());
    size_t textLength = 0;

    // The text ends at the first zero byte, at byte 4000 or at the end of the block, whichever
    // comes first.
    while (textLength < size && textLength < 4000 && bytes[textLength] != 0)
        ++textLength;

    xmlText = juce::String::fromUTF8 (bytes, (int) textLength);
    xml = juce::parseXML (xmlText);

    for (size_t i = textLength; i < juce::jmin (size, (size_t) 4000); ++i)
        if (bytes[i] != 0)
            onlyZerosAfterXml = false;

    // An integer that would reach past the end reads as 0, so truncated blocks can be examined
    // too.
    const auto readInt = [&] (size_t offset)
    { return offset + 4 <= size ? (int) juce::ByteOrder::littleEndianInt (bytes + offset) : 0; };

    // Three integers after byte 4000 end at 4012. A shorter block leaves the raw fields at their
    // defaults.
    if (size < 4012)
        return;

    content = readInt (4000);
    layerCount = readInt (4004);
    selectedLayer = readInt (4008);
    hasRawPart = content != 0 || layerCount != 0;

    size_t offset = 4012;

    // Stops when no complete record header is left, so a truncated block can give fewer records
    // than layerCount. A stereo record of 100 samples takes 8 + 2 * 100 * 4 = 808 bytes, so after
    // a first one at 4012 the next starts at 4820.
    for (int r = 0; r < layerCount && offset + 8 <= size; ++r)
    {
        Record record;
        record.offset = offset;
        record.numChannels = readInt (offset);
        record.numSamples = readInt (offset + 4);
        offset += 8;

        for (int c = 0; c < record.numChannels; ++c)
        {
            std::vector<float> channel ((size_t) record.numSamples);

            // A channel cut off by the end of the block stays all zeros. The offset still advances
            // past it, which ends the outer loop.
            if (offset + channel.size() * 4 <= size)
                std::memcpy (channel.data(), bytes + offset, channel.size() * 4);

            offset += channel.size() * 4;
            record.samples.push_back (std::move (channel));
        }

        records.push_back (std::move (record));
    }
}

//==============================================================================
StateBlockWriter& StateBlockWriter::xmlText (const juce::String& text)
{
    // Overwrites the start of the zero-filled block without resizing it, so zeros follow the text,
    // and text longer than the block is clipped.
    block.copyFrom (text.toRawUTF8(), 0, text.getNumBytesAsUTF8());
    return *this;
}

StateBlockWriter& StateBlockWriter::header (int content, int layerCount, int selectedLayer)
{
    // Cuts off whatever was appended earlier but keeps the text, so call this before record().
    block.setSize (4000);
    return rawInt (content).rawInt (layerCount).rawInt (selectedLayer);
}

StateBlockWriter& StateBlockWriter::rawInt (int value)
{
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    block.append (&littleEndian, 4);
    return *this;
}

StateBlockWriter& StateBlockWriter::record (int numChannels, int numSamples, const std::function<float (int, int)>& valueAt)
{
    // The counts are written as given, so a test can claim a negative length; the channel buffer
    // is then empty and no samples follow.
    rawInt (numChannels).rawInt (numSamples);

    // A channel at a time: layers of a minute are blocks of tens of megabytes.
    std::vector<float> channel ((size_t) juce::jmax (0, numSamples));

    for (int c = 0; c < numChannels; ++c)
    {
        for (int i = 0; i < numSamples; ++i)
            channel[(size_t) i] = valueAt (c, i);

        block.append (channel.data(), channel.size() * sizeof (float));
    }

    return *this;
}

StateBlockWriter& StateBlockWriter::truncateTo (size_t size)
{
    // Meant for shortening: bytes gained by a larger size are not initialised.
    block.setSize (size);
    return *this;
}

//==============================================================================
std::string sampleRateName (const ::testing::TestParamInfo<double>& info)
{
    // GoogleTest allows no dots in test names, so the rate is cut to an integer: 44100.0 becomes
    // 44100Hz.
    return std::to_string ((int) info.param) + "Hz";
}

// Members are built before this body runs, so home is already in place when the processor is
// created.
EngineTest::EngineTest()
{
    processor = std::make_unique<QuillMossAudioProcessor>();
    processor->setPlayHead (&playHead);
}

EngineTest::~EngineTest()
{
    // The processor holds a pointer to playHead, so it goes while playHead and home still exist.
    processor.reset();
}

void EngineTest::recreateProcessor()
{
    // Destroys the old processor first; assignment alone would build the new one while the old
    // still lived. The new one knows nothing of the play head or the earlier prepare().
    processor.reset();
    processor = std::make_unique<QuillMossAudioProcessor>();
    processor->setPlayHead (&playHead);
}

void EngineTest::prepare (double rate, int newBlockSize)
{
    sampleRate = rate;
    blockSize = newBlockSize;
    // Sets the rate and block size that the AudioProcessor base class reports, which
    // prepareToPlay() does not do by itself.
    processor->setRateAndBufferSizeDetails (rate, newBlockSize);
    processor->prepareToPlay (rate, newBlockSize);
}

juce::AudioBuffer<float> EngineTest::process (const juce::AudioBuffer<float>& input)
{
    const auto total = input.getNumSamples();
    juce::AudioBuffer<float> output (channels(), total);
    juce::AudioBuffer<float> block (channels(), blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        // The last block may be shorter: 1200 samples at a block size of 512 run as 512, 512 and
        // 176. The resize reuses the memory already held.
        const auto length = juce::jmin (blockSize, total - start);
        block.setSize (channels(), length, false, false, true);

        // Output channels beyond the input's repeat its last channel, so a mono input feeds both
        // sides of a stereo processor.
        for (int c = 0; c < channels(); ++c)
            block.copyFrom (c, 0, input, juce::jmin (c, input.getNumChannels() - 1), start, length);

        processor->processBlock (block, midi);
        // Moves on after the block, so the processor sees the position of the block's first
        // sample. This happens whether or not playing is set.
        playHead.samplePosition += length;

        for (int c = 0; c < channels(); ++c)
            output.copyFrom (c, start, block, c, 0, length);
    }

    return output;
}

juce::AudioBuffer<float> EngineTest::processSilence (int numSamples)
{
    return processConstant (numSamples, 0.0f);
}

juce::AudioBuffer<float> EngineTest::processConstant (int numSamples, float value)
{
    return process (Signals::constant (channels(), numSamples, value));
}

void EngineTest::waitForWorker()
{
    // With no worker there is nothing to wait for. A failed ASSERT leaves this helper alone: the
    // test is marked as failed, but the caller carries on.
    if (processor->resizingThread != nullptr)
    {
        ASSERT_TRUE (processor->resizingThread->waitUntilIdle (10000)) << "the worker did not finish its queue";
    }
}

juce::RangedAudioParameter& EngineTest::parameter (const juce::String& id)
{
    auto* found = processor->valueTreeState.getParameter (id);
    // ASSERT works only in functions returning void, so an unknown ID is reported with EXPECT.
    EXPECT_NE (found, nullptr) << id;
    return *found;
}

float EngineTest::valueOf (const juce::String& id)
{
    auto& p = parameter (id);
    // Parameters hold a normalised 0 to 1 value; this gives it in the parameter's own units, the
    // ones setValue() takes.
    return p.convertFrom0to1 (p.getValue());
}

void EngineTest::setValue (const juce::String& id, float value)
{
    auto& p = parameter (id);
    // The gesture calls frame the change as an editor control would when moved by hand.
    p.beginChangeGesture();
    p.setValueNotifyingHost (p.convertTo0to1 (value));
    p.endChangeGesture();
}

void EngineTest::setChoice (const juce::String& id, const juce::String& text)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter (id));
    ASSERT_NE (choice, nullptr) << id;
    // A choice parameter's plain value is its index, so the third text is set as 2.0. An unknown
    // text fails the test and leaves the parameter alone.
    const auto index = choice->choices.indexOf (text);
    ASSERT_GE (index, 0) << text;
    setValue (id, (float) index);
}

juce::MemoryBlock EngineTest::saveState()
{
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return block;
}

void EngineTest::restoreState (const juce::MemoryBlock& block)
{
    processor->setStateInformation (block.getData(), (int) block.getSize());
}

void EngineTest::restoreLayers (std::initializer_list<std::pair<float, float>> values, int length)
{
    StateBlockWriter writer;
    writer.header (2, (int) values.size(), 0);

    // Records follow the order of the list. The pair {0.1, 0.2} fills the left channel with 0.1
    // and the right with 0.2. The captures are spelled out because C++17 lambdas cannot capture
    // structured bindings by name alone.
    for (auto [left, right] : values)
        writer.record (2, length, [left = left, right = right] (int c, int)
                       { return c == 0 ? left : right; });

    restoreState (writer.block);
    waitForWorker();
}

void EngineTest::requestRecordToggle (float inputValue)
{
    processor->take.requestToggle();
    processConstant (blockSize, inputValue);
}

juce::String EngineTest::presetWith (const juce::String& id, double value)
{
    auto preset = processor->getParameterXml();

    // Edits a copy, so the processor keeps its own value. The new value is not checked against the
    // range, and an ID that matches no child leaves the text unchanged without a failure.
    for (auto* child : preset.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            child->setAttribute ("value", value);

    return preset.toString();
}
