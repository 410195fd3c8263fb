#include "plugin/PluginProcessor.h"
#include "plugin/ExternalText.h"
#include "plugin/SampleSafety.h"
#include "plugin/SumOfSquares.h"

#include <map>

// The host state block: the parameter state as XML text from byte 0, then from byte 4000 (when
// anything is recorded or loaded) the layers as raw samples, all little-endian:
//
//   0      XML text (pure ASCII, ends before byte 4000), then zeros up to byte 4000
//   4000   int32 content (BufferContent; 3 is read too)
//   4004   int32 layer count L
//   4008   int32 selected layer
//   4012   L records, newest layer first:
//            int32 numChannels (1 or 2), int32 numSamples,
//            numChannels x numSamples float32, channel 0 first
//
// The block is at least 4012 bytes and as long as the reserve worked out from layer 0 (12 bytes
// per record, though a record header has 8). Every byte without meaning is zero, so a block
// reads back exactly as it was written.

namespace
{
constexpr int headerBytes = 12;

void writeInt (juce::MemoryBlock& block, size_t offset, int value)
{
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    block.copyFrom (&littleEndian, (int) offset, sizeof (littleEndian));
}

/** Reads the int32 at offset; an integer that cannot be read completely counts as 0. */
int readInt (const char* data, size_t size, size_t offset)
{
    if (offset + 4 > size)
        return 0;

    return (int) juce::ByteOrder::littleEndianInt (data + offset);
}

/** Copies a channel's samples out of the block and measures the RMS of each of its level
    segments on the way, so that a restore reads every sample once. A damaged block, or one saved
    before layers were kept clean, may hold any float: the layer gets it clean. */
void copyAndMeasure (float* destination, const char* source, int count, int segmentLength, std::array<float, Buffer::profileCapacity>& segmentRms)
{
    std::memcpy (destination, source, (size_t) count * sizeof (float));

#if JUCE_BIG_ENDIAN
    for (int i = 0; i < count; ++i)
        destination[i] = juce::ByteOrder::swap (destination[i]);
#endif

    SampleSafety::clean (destination, count);

    segmentRms.fill (0.0f);

    if (segmentLength < 1)
        return;

    for (size_t segment = 0; segment < segmentRms.size() && (int) (segment + 1) * segmentLength <= count; ++segment)
    {
        segmentRms[segment] = (float) std::sqrt (sumOfSquares (destination + segment * (size_t) segmentLength, segmentLength) / segmentLength);
    }
}

bool readSettingFlag (const juce::XmlElement& xml, const juce::String& key)
{
    return !xml.hasAttribute (key) || xml.getStringAttribute (key).getIntValue() == 1;
}
} // namespace

//==============================================================================
std::unique_ptr<juce::XmlElement> QuillMossAudioProcessor::createStateXml()
{
    // The parameter state's write-back on the message thread waits for the copy.
    const MessageThreadHold::Busy busy;
    std::unique_ptr<juce::XmlElement> xml (valueTreeState.copyState().createXml());

    if (xml != nullptr)
    {
        // The play trigger follows playback through the worker, a moment late: the state names
        // what playback does, or is asked to do by a request the next block serves (a restore's
        // among them, so a host reading back the state it set finds it unchanged), and a session
        // saved just as it started or paused comes back as it played.
        if (auto* play = xml->getChildByAttribute ("id", externalPlayId))
        {
            const auto status = playbackStatus.load();
            const bool clearing = status == PlaybackStatus::clearing || status == PlaybackStatus::cleared;
            play->setAttribute ("value", !clearing && playsOrStarts (status) != playPauseToggleRequested.load() ? 1.0 : 0.0);
        }

        addStateSettings (*xml);
    }

    return xml;
}

void QuillMossAudioProcessor::addStateSettings (juce::XmlElement& element)
{
    element.setAttribute (maximumBufferCountKey, maximumBufferCount.load());
    element.setAttribute (startRecordingOnTransportStartKey, startRecordingOnTransportStart ? 1 : 0);
    element.setAttribute (playPauseOnTransportKey, playPauseOnTransport ? 1 : 0);
    element.setAttribute (instantPlaybackKey, instantPlayback ? 1 : 0);
    element.setAttribute (vantorIdKey, vantorId.load());

    if (const auto layerRate = prepared ? currentSampleRate.load() : restoredLayerRate.load(); layerRate > 0.0)
        element.setAttribute (layerSampleRateKey, layerRate);
}

juce::String QuillMossAudioProcessor::stateTextOf (const juce::XmlElement* xml)
{
    if (xml == nullptr)
        return {};

    auto text = xml->toString();

    // Attributes and unknown children kept from an old preset or state can make the text long
    // enough to reach the raw part, which would overwrite its tail. The state is then written
    // with the parameters and the settings alone, which always fit.
    if (text.getNumBytesAsUTF8() >= (size_t) stateBinaryOffset)
    {
        juce::XmlElement shortened (xml->getTagName());
        addStateSettings (shortened);

        // The parameter state reads a parameter from a child of any name with its id.
        for (auto* child : xml->getChildIterator())
            if (valueTreeState.getParameter (child->getStringAttribute ("id")) != nullptr)
                shortened.addChildElement (new juce::XmlElement (*child));

        text = shortened.toString();

        if (text.getNumBytesAsUTF8() >= (size_t) stateBinaryOffset)
            text = {};
    }

    return text;
}

void QuillMossAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // An overdub stopped early is saved as the layer it will be. Its rest is made first, off the
    // audio thread; a host that saves from the audio thread gets the layers stored so far. A
    // reversal the host asked for may still wait for the worker: it is made first too, so that
    // the state never names one orientation and holds the layers in the other.
    const bool onAudioThread = isAudioThread();

    if (!onAudioThread)
    {
        auto outcome = Take::Outcome::none;

        {
            const EngineLock lock (*this);
            outcome = meetTake (Take::Event::saved);
        }

        if (outcome == Take::Outcome::whole)
            storeOverdubStoppedEarly();

        prepareForReversePlayback();
    }

    // The parameter state has a lock of its own, which parameter changes hold while they reach
    // the engine: it is taken before, never inside, the engine's locks.
    const auto xml = createStateXml();

    // The edit lock keeps the layers from being freed, replaced or turned around while their
    // samples are copied, without holding the audio thread off them for the whole copy.
    const juce::ScopedLock edit (recordBufferLock);

    BufferContent content;
    int selected = 0, length = 0;
    bool reversed = false;
    std::vector<const juce::AudioBuffer<float>*> audio;

    {
        const auto lock = onAudioThread ? std::make_unique<EngineLock> (*this) : lockWithOverdubStored();
        content = bufferContent;
        selected = selectedLayer;
        length = bufferLengthSamples;
        reversed = buffersReversed;
        audio.reserve ((size_t) layers.size());

        for (auto* layer : layers)
            audio.push_back (layer->currentAudio);
    }

    // A reversal asked while this save ran, or from the audio thread, may not be turned yet: the
    // state names the orientation its layers are in, which a restore plays them in. With no layer
    // it names the one asked for.
    if (xml != nullptr && !audio.empty())
        if (auto* orientation = xml->getChildByAttribute ("id", reversedId); orientation != nullptr && (orientation->getDoubleAttribute ("value") >= 0.5) != reversed)
            orientation->setAttribute ("value", reversed ? 1.0 : 0.0);

    const auto text = stateTextOf (xml.get());

    size_t recordReserve = 0;

    if (content != BufferContent::empty && !audio.empty() && audio.front() != nullptr && audio.front()->getNumChannels() > 0 && audio.front()->getNumSamples() > 0)
        recordReserve = 12 + (size_t) audio.front()->getNumChannels() * (size_t) juce::jmax (0, length) * sizeof (float);

    const auto reserve = (size_t) stateBinaryOffset + headerBytes + audio.size() * recordReserve;

    // Every byte is written exactly once: the samples are copied over, everything around them
    // is zeroed, so the block costs about one copy of the layers.
    destData.setSize (juce::jmax (destData.getSize(), reserve), false);
    auto* bytes = static_cast<char*> (destData.getData());
    std::memset (bytes, 0, (size_t) stateBinaryOffset + headerBytes);
    destData.copyFrom (text.toRawUTF8(), 0, text.getNumBytesAsUTF8());

    auto position = (size_t) stateBinaryOffset;

    const auto zeroFrom = [&destData] (size_t start)
    {
        if (start < destData.getSize())
            std::memset (static_cast<char*> (destData.getData()) + start, 0, destData.getSize() - start);
    };

    bool anyMissing = false;

    for (auto* layerAudio : audio)
        anyMissing = anyMissing || layerAudio == nullptr;

    if (content == BufferContent::empty || anyMissing)
    {
        zeroFrom (position);
        return;
    }

    const auto ensureSize = [&destData] (size_t size)
    {
        if (destData.getSize() < size)
            destData.setSize (size, true);
    };

    ensureSize (position + headerBytes);
    writeInt (destData, position, (int) content);
    writeInt (destData, position + 4, (int) audio.size());
    writeInt (destData, position + 8, selected);
    position += headerBytes;

    for (auto* layerAudio : audio)
    {
        const auto channels = layerAudio->getNumChannels();
        const auto recordBytes = 8 + (size_t) channels * (size_t) juce::jmax (0, length) * sizeof (float);

        ensureSize (position + recordBytes);
        writeInt (destData, position, channels);
        writeInt (destData, position + 4, length);
        position += 8;

        // A layer shorter than the common length is written padded with silence.
        const auto available = juce::jlimit (0, layerAudio->getNumSamples(), length);

        for (int c = 0; c < channels; ++c)
        {
            auto* out = static_cast<char*> (destData.getData()) + position;
            std::memcpy (out, layerAudio->getReadPointer (c), (size_t) available * sizeof (float));
            std::memset (out + (size_t) available * sizeof (float), 0, (size_t) (juce::jmax (0, length) - available) * sizeof (float));

#if JUCE_BIG_ENDIAN
            auto* samples = reinterpret_cast<float*> (out);
            for (int i = 0; i < available; ++i)
                samples[i] = juce::ByteOrder::swap (samples[i]);
#endif

            position += (size_t) juce::jmax (0, length) * sizeof (float);
        }
    }

    zeroFrom (position);
}

//==============================================================================
void QuillMossAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto linkId = -1;

    {
        const StateApplication application (*this);
        linkId = restoreFromBlock (data, sizeInBytes);
    }

    // Moving the link to another id waits for its reader thread to finish the message in hand,
    // which may be a preset waiting for this restore to end: it moves once the restore is in.
    if (linkId >= 0)
        setLinkId (linkId);
}

int QuillMossAudioProcessor::restoreFromBlock (const void* data, int sizeInBytes)
{
    // A host may restore into an engine it has already prepared (an LV2 host always does, since
    // an LV2 instance is prepared when it is made) and then render offline, far ahead of the
    // worker: a record buffer left to the worker to resize would hold every take back until the
    // worker caught up, past the phrase meant for it. Off the audio thread the restore may
    // allocate, so it sizes the record buffer itself.
    const bool sizeRecordBufferHere = prepared && !isAudioThread();
    restoreSizesRecordBuffer = sizeRecordBufferHere;

    // Playback after a state whose parameters cannot be read goes on as it went: the play trigger
    // follows the engine through the worker, and may not have caught up.
    const auto status = playbackStatus.load();
    auto plays = playsOrStarts (status);
    auto layersRestored = false;

    const auto* bytes = static_cast<const char*> (data);
    const auto size = bytes == nullptr ? (size_t) 0 : (size_t) juce::jmax (0, sizeInBytes);

    // The text ends at the first zero byte; 4000 characters take at most four bytes each.
    const auto scanLimit = juce::jmin (size, (size_t) stateBinaryOffset * 4);
    size_t textLength = 0;

    while (textLength < scanLimit && bytes[textLength] != 0)
        ++textLength;

    // Text that is not UTF-8 is no parameter state: the parameters stay as they are.
    const auto text = textFromExternalBytes (bytes, textLength).substring (0, stateBinaryOffset);
    double savedRate = 0.0;
    auto linkId = -1;

    if (auto xml = parseExternalXml (text))
    {
        savedRate = xml->getDoubleAttribute (layerSampleRateKey, 0.0);

        // The state replaces the session the take was made in, whether its layers are taken or
        // refused, and the restore meets the take itself once they are in: a recording mode among
        // its values must not store a running overdub first, cut where it stood, a click on every
        // pass of a layer that a refused state leaves among those kept.
        restoringSession = true;
        linkId = applyStateXml (*xml);
        restoringSession = false;

        if (xml->getTagName().equalsIgnoreCase (stateType.toString()))
            plays = externalPlayParam->get();
    }

    if (size <= (size_t) stateBinaryOffset)
    {
        bool hasLayers = false;

        {
            const EngineLock lock (*this);
            hasLayers = !layers.isEmpty();
        }

        if (hasLayers)
            clearCurrentFile();
    }
    else
    {
        layersRestored = restoreLayers (bytes + stateBinaryOffset, size - (size_t) stateBinaryOffset, savedRate, plays);
    }

    // With the layers kept, playback goes on towards what the state says, rather than as its
    // write of the play trigger, which depended on how far the worker had brought it, asked. The
    // session the take was made for is replaced all the same: it ends, an overdub stopped early
    // staying a layer of those kept.
    if (!layersRestored)
    {
        const EngineLock lock (*this);
        meetTake (Take::Event::restoreRefused);

        // The layer parameter the state brought names a layer among those kept, though it read
        // so already and its write changed nothing: the engine may have taken another meanwhile
        // (one chosen during a take), which the worker had still to have the parameter name.
        layerWrittenByAState = true;
        meetTake (Take::Event::layerChosen);
        layerWrittenByAState = false;

        const auto now = playbackStatus.load();

        if (now != PlaybackStatus::clearing && now != PlaybackStatus::cleared)
            playPauseToggleRequested = playsOrStarts (now) != plays;
    }

    if (sizeRecordBufferHere)
        sizeRecordBufferAfterRestore();

    // A record request or a clear asked before the restore was for the session it replaced. The
    // trigger then reads what the take does, a take the restore left running included.
    take.takeRequest();
    clearRequested = false;
    queueRecordMirror();

    return linkId;
}

void QuillMossAudioProcessor::sizeRecordBufferAfterRestore()
{
    // Takes have waited since the restore began, so none starts on the storage being replaced.
    sizeEmptyRecordBuffer();
    restoreSizesRecordBuffer = false;

    // What could not be sized here (the worker was just making a record buffer of the old length)
    // is left to the worker as before.
    const EngineLock lock (*this);
    bufferLengthUpdated();
}

int QuillMossAudioProcessor::applyStateXml (const juce::XmlElement& xml)
{
    // Triggers the state does not hold are the engine's own, not the restored state's.
    if (xml.getTagName().equalsIgnoreCase (stateType.toString()))
    {
        replaceParameterState (xml);

        if (externalRecordParam->get())
            take.markRestoredTriggerOn();

        if (externalClearParam->get())
            restoredClearOn = true;
    }

    // The settings menu offers 1 to 10 layers; a damaged value is brought into that range.
    maximumBufferCount = xml.hasAttribute (maximumBufferCountKey)
                             ? juce::jlimit (1, maximumLayerCount, xml.getStringAttribute (maximumBufferCountKey).getIntValue())
                             : 5;
    startRecordingOnTransportStart = readSettingFlag (xml, startRecordingOnTransportStartKey);
    playPauseOnTransport = readSettingFlag (xml, playPauseOnTransportKey);
    instantPlayback = readSettingFlag (xml, instantPlaybackKey);

    if (xml.hasAttribute (vantorIdKey))
    {
        const auto id = xml.getStringAttribute (vantorIdKey).getIntValue();

        if (id >= 0)
        {
            vantorId = id;
            return id;
        }
    }

    return -1;
}

void QuillMossAudioProcessor::replaceParameterState (const juce::XmlElement& xml)
{
    // The layers' rate belongs to the layers, not to the parameters that presets are made of.
    juce::XmlElement state (xml);
    state.removeAttribute (layerSampleRateKey);
    giveParametersTheirState (state);
}

void QuillMossAudioProcessor::giveParametersTheirState (juce::XmlElement& state)
{
    // Values the engine asked the worker to write through the host before are older than the
    // state: written after it, they would replace what it names.
    for (auto& write : hostWrites)
        write.withdraw();

    // A root that differs only in letter case still names this state; the state keeps its type.
    state.setTagName (stateType);

    // The parameter state takes the last of several children with a parameter's id, of any name,
    // and writes the parameter's value back into that one only: the others would go on saying
    // other values in every saved state, to the companion program and to anything that reads the
    // first. Only the last stays.
    std::map<juce::String, juce::XmlElement*> last;
    std::vector<juce::XmlElement*> earlier;

    for (int i = state.getNumChildElements(); --i >= 0;)
    {
        auto* child = state.getChildElement (i);
        const auto id = child->getStringAttribute ("id");

        if (valueTreeState.getParameter (id) == nullptr)
            continue;

        if (!last.emplace (id, child).second)
        {
            earlier.push_back (child);
            continue;
        }

        // "nan" parses as a number, but no parameter may hold one: it reads as 0 like any other
        // value that is not a number.
        if (std::isnan (child->getDoubleAttribute ("value")))
            child->setAttribute ("value", 0.0);
    }

    for (auto* child : earlier)
        state.removeChildElement (child, true);

    // A parameter the state leaves out (a preset leaves the session's triggers out) goes to its
    // default, written in here. Left out, the parameter state would add the value to its own copy
    // at its next write-back, and that one write has no guard against setting the parameter back
    // to what it read a moment before: a save beside the worker bringing a trigger to the take
    // would then write the trigger's old value over it, asking for the opposite take.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        auto*& child = last[ranged->paramID];

        if (child == nullptr)
        {
            child = state.createNewChildElement ("PARAM");
            child->setAttribute ("id", ranged->paramID);
        }

        if (!child->hasAttribute ("value"))
            child->setAttribute ("value", ranged->convertFrom0to1 (ranged->getDefaultValue()));
    }

    valueTreeState.replaceState (juce::ValueTree::fromXml (state));
}

bool QuillMossAudioProcessor::restoreLayers (const char* raw, size_t size, double savedRate, bool plays)
{
    const auto content = readInt (raw, size, 0);
    const auto count = readInt (raw, size, 4);
    const auto selected = readInt (raw, size, 8);

    if (count < 0 || count > maximumBufferCount || content < 0 || content > 3 || selected < 0 || selected > maximumBufferCount)
        return false;

    // Everything is read and sized before the engine sees it; the audio thread then only waits
    // for the exchange of the lists.
    const juce::ScopedLock edit (recordBufferLock);

    // The samples are those playback read when the state was saved, in the orientation its
    // reversed parameter says. The parameter's own reaction may still be on its way (it goes
    // through the worker when this runs on the audio thread), so the orientation is taken from
    // the parameter, not from the layers being replaced.
    const bool reversed = reversedParam->get();

    std::vector<std::unique_ptr<Buffer>> restored;
    int length = 0;
    bool lastAccepted = false;
    size_t offset = headerBytes;

    for (int i = 0; i < count; ++i)
    {
        const auto channels = readInt (raw, size, offset);
        const auto samples = readInt (raw, size, offset + 4);
        offset += 8;

        if ((channels != 1 && channels != 2) || samples <= 0)
        {
            lastAccepted = false;
            continue;
        }

        // A record is only taken when all its samples are in the block: a count read from a
        // damaged block must never decide how much memory is asked for.
        const auto recordBytes = (juce::uint64) channels * (juce::uint64) samples * sizeof (float);

        if (offset > size || recordBytes > (juce::uint64) (size - offset))
        {
            lastAccepted = false;
            break;
        }

        auto layer = std::make_unique<Buffer> (reversed);
        layer->currentAudio->setSize (channels, samples);

        const auto segmentLength = samples / volumeSegmentCount;
        std::array<std::array<float, Buffer::profileCapacity>, 2> channelLevels{};

        for (int c = 0; c < channels; ++c)
        {
            copyAndMeasure (layer->currentAudio->getWritePointer (c), raw + offset, samples, segmentLength, channelLevels[(size_t) c]);
            offset += (size_t) samples * sizeof (float);
        }

        // The level profile, as calculateAllBufferVolumes makes it: with two output channels the
        // mean of both channels' levels, a missing second channel counting as silence.
        layer->segmentVolumes.clearQuick();

        for (int j = 0; j < volumeSegmentCount; ++j)
        {
            auto v = channelLevels[0][(size_t) j];

            if (getTotalNumOutputChannels() == 2)
                v = (v + (channels > 1 ? channelLevels[1][(size_t) j] : 0.0f)) / 2.0f;

            layer->segmentVolumes.add (v);
            layer->maxVolume = juce::jmax (layer->maxVolume, v);
        }

        length = samples;
        lastAccepted = true;
        restored.push_back (std::move (layer));
    }

    // Every layer holds the common length: records of other lengths are cut or padded, and
    // measured again.
    for (auto& layer : restored)
    {
        if (layer->currentAudio->getNumSamples() != length)
        {
            layer->currentAudio->setSize (layer->currentAudio->getNumChannels(), length, true, true);
            calculateBufferVolumes (*layer, length, false);
        }
    }

    // Layers saved at another rate keep their speed and pitch: resampled now when the rate is
    // known, else by the first prepareToPlay. A rate no host runs at is a damaged value.
    const bool rateIsSane = savedRate >= 8000.0 && savedRate <= 768000.0;
    const bool isPrepared = prepared;
    restoredLayerRate = isPrepared || !rateIsSane || restored.empty() ? 0.0 : savedRate;

    if (isPrepared && rateIsSane && savedRate != currentSampleRate && !restored.empty()
        && (double) length * currentSampleRate / savedRate <= (double) maximumLayerSamples (2))
    {
        for (auto& layer : restored)
        {
            std::unique_ptr<juce::AudioBuffer<float>> resampled (resampleBuffer (savedRate, layer->currentAudio));
            std::swap (*layer->currentAudio, *resampled);
        }

        length = restored.front()->currentAudio->getNumSamples();

        for (auto& layer : restored)
            calculateBufferVolumes (*layer, length, false);
    }

    // Content and layers agree: no layers is nothing recorded, layers are something.
    auto restoredContent = (BufferContent) content;

    if (restored.empty())
        restoredContent = BufferContent::empty;
    else if (restoredContent == BufferContent::empty)
        restoredContent = BufferContent::recordedLayers;

    std::unique_ptr<Buffer> newRecordBuffer;

    if (restoredContent != BufferContent::loadedFile && length != 0 && !restored.empty() && lastAccepted)
    {
        newRecordBuffer = std::make_unique<Buffer> (reversed);
        makeSilentStorage (*newRecordBuffer->currentAudio, restored.back()->currentAudio->getNumChannels(), length, true);
    }

    std::vector<std::unique_ptr<Buffer>> released;

    {
        const EngineLock lock (*this);

        // A take that was running, or an overdub stopped early, belongs to the layers being
        // replaced; so does a start still waiting to begin on them.
        meetTake (Take::Event::restored);

        while (!layers.isEmpty())
            released.emplace_back (layers.removeAndReturn (layers.size() - 1));

        for (auto& layer : restored)
            layers.add (layer.release());

        bufferContent = restoredContent;
        bufferLengthSamples = length;

        if (newRecordBuffer != nullptr)
        {
            released.push_back (std::move (recordBuffer));
            recordBuffer = std::move (newRecordBuffer);
        }

        // Everything else follows the restored orientation; a reversal still queued then finds
        // nothing to do.
        if (prepared)
            takeOrientationFromParameter();

        // The selected layer is kept inside the layers that exist. A layer the engine asked the
        // worker to have the parameter name was one of the layers replaced: written now, it would
        // choose among these, whether or not the state's text named a layer of its own.
        selectedLayer = juce::jlimit (0, juce::jmax (0, layers.size() - 1), selected);

        if (const auto index = layerParam->getParameterIndex(); juce::isPositiveAndBelow (index, (int) hostWrites.size()))
            hostWrites[(size_t) index].withdraw();

        calculateAllBufferVolumes (true);
        layersChanged = true;
        // Playback is as the state says: a play request the restore's own write of the trigger
        // raised while playback ran is none, as the restored record and clear triggers' are.
        playbackStatus = PlaybackStatus::paused;
        playPauseToggleRequested = bufferContent != BufferContent::empty && plays;
    }

    // Freed here, after the audio thread has let go of them and still under the edit lock.
    released.clear();
    return true;
}
