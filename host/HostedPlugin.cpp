/*
 * Loads a plug-in through JUCE's VST3 or LV2 hosting and drives it as a host would. load()
 * resolves the path or URI to one plug-in description, creates the instance and attaches the play
 * head; prepare() must then succeed before process() runs. process() cuts its work into blocks
 * that agree with the play head, and runInRealTime() calls it from a paced thread while the
 * calling thread dispatches messages. Parameter setters end in setParameterNormalised(), which
 * checks the range and notifies the instance. Failures are reported through an error string beside
 * a null, empty or false result.
 */
#include "host/HostedPlugin.h"

// The VST3 SDK's interface headers do not build clean under the project's warnings.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <chrono>
#include <thread>

namespace
{
// Searches the manifest as plain text. The angle brackets stop a URI from matching a longer one
// that starts with it. A manifest that cannot be read loads as empty text, so nothing matches.
juce::String findLv2UriInBundle (const juce::File& bundle, const juce::StringArray& knownUris)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();

    for (const auto& uri : knownUris)
        if (manifest.contains ("<" + uri + ">"))
            return uri;

    return {};
}

// Folders are tried in order and only their direct children are looked at. The order of the search
// path therefore decides which of two copies is returned.
juce::File findBundleWithUri (const juce::FileSearchPath& folders, const juce::String& uri)
{
    for (int i = 0; i < folders.getNumPaths(); ++i)
        for (const auto& bundle : folders[i].findChildFiles (juce::File::findDirectories, false, "*.lv2"))
            if (findLv2UriInBundle (bundle, {uri}).isNotEmpty())
                return bundle;

    return {};
}

juce::FileSearchPath getLv2SearchPath (juce::LV2PluginFormat& format)
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {});

    // LV2_PATH separates its folders with colons, while juce::FileSearchPath splits on semicolons.
    if (fromEnvironment.isNotEmpty())
        return juce::FileSearchPath (fromEnvironment.replaceCharacter (':', ';'));

    return format.getDefaultLocationsToSearch();
}

// The URI of the LV2 plug-in to load, after lilv has read the folders it is in; empty
// with `error` filled when there is none.
juce::String findLv2Plugin (juce::LV2PluginFormat& lv2, const juce::String& pathOrUri, const juce::File& asFile, juce::String& error)
{
    juce::String uri;
    juce::File bundle;
    juce::FileSearchPath searchPath;

    // A trailing slash, as shells add when completing a folder name, must not turn a bundle path
    // into a supposed URI.
    if (pathOrUri.trimCharactersAtEnd ("/").endsWithIgnoreCase (".lv2"))
    {
        if (!asFile.isDirectory())
        {
            error = "no LV2 bundle at " + asFile.getFullPathName();
            return {};
        }

        // lilv loads folders of bundles, so the bundle's folder is searched and the
        // plug-in the bundle's manifest names is taken from what was found there.
        searchPath = juce::FileSearchPath (asFile.getParentDirectory().getFullPathName());
        uri = findLv2UriInBundle (asFile, lv2.searchPathsForPlugins (searchPath, true, false));
        bundle = asFile;

        if (uri.isEmpty())
        {
            error = "no LV2 plug-in found in " + asFile.getFullPathName();
            return {};
        }
    }
    else if (lv2.fileMightContainThisPluginType (pathOrUri))
    {
        searchPath = getLv2SearchPath (lv2);
        // The returned list is not needed here. The call is made so that lilv reads these folders,
        // which has to happen before the URI can be described and instantiated.
        lv2.searchPathsForPlugins (searchPath, true, false);
        uri = pathOrUri;
        bundle = findBundleWithUri (searchPath, uri);
    }
    else
    {
        error = "not a .vst3 bundle, a .lv2 bundle or an LV2 URI: " + pathOrUri;
        return {};
    }

    // JUCE's LV2 hosting reads the usual LV2 folders before the ones searched here, and
    // lilv keeps the first bundle it meets for a URI: an installed copy would silently
    // stand in for the one asked for.
    auto loadOrder = lv2.getDefaultLocationsToSearch();

    // The default folders stay in front and the searched ones are appended, which mirrors the
    // order described above. The first match in this list is then the copy that would really be
    // loaded.
    for (int i = 0; i < searchPath.getNumPaths(); ++i)
        loadOrder.addIfNotAlreadyThere (searchPath[i]);

    const auto loaded = findBundleWithUri (loadOrder, uri);

    // The comparison needs both bundles. If the text search found no manifest naming the URI,
    // there is nothing to compare and the URI is returned as it is.
    if (bundle != juce::File() && loaded != juce::File() && loaded != bundle)
    {
        error = "LV2 hosts load " + uri + " from " + loaded.getFullPathName() + " before " + bundle.getFullPathName() + ": remove that copy";
        return {};
    }

    return uri;
}

// A coarse test that only chooses between number and choice text: "-12.5" and "1e3" pass, "3 dB"
// does not. Requiring a digit keeps texts made only of signs or the letter e, such as "-", out of
// the numbers.
bool isNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789.-+eE") && trimmed.containsAnyOf ("0123456789");
}

// What a host offers for a stepped parameter, one text per step (JUCE's VST3 hosting
// does not list them itself).
juce::StringArray getStepTexts (const juce::AudioProcessorParameter& parameter)
{
    const auto numSteps = parameter.getNumSteps();

    // Continuous parameters can report a huge step count, so the limit keeps the loop below from
    // building an enormous list. Fewer than two steps would also make the division by numSteps - 1
    // meaningless.
    if (!parameter.isDiscrete() || numSteps < 2 || numSteps > 1000)
        return {};

    juce::StringArray texts;

    // Steps are spread evenly over the normalised range: five steps are read at 0, 0.25, 0.5, 0.75
    // and 1. setParameter() relies on the same spacing to turn an index back into a value.
    for (int step = 0; step < numSteps; ++step)
        texts.add (parameter.getText ((float) step / (float) (numSteps - 1), 1024));

    return texts;
}

// VST3 has no switch type: a parameter of two steps is one.
bool isSwitch (const juce::AudioProcessorParameter& parameter)
{
    return parameter.isBoolean() || (parameter.isDiscrete() && parameter.getNumSteps() == 2);
}

// Leaves the result untouched when it returns false, so the caller can tell an unknown word from
// "off".
bool parseSwitch (const juce::String& text, bool& result)
{
    const auto lower = text.trim().toLowerCase();

    if (lower == "on" || lower == "true" || lower == "yes" || lower == "1")
        result = true;
    else if (lower == "off" || lower == "false" || lower == "no" || lower == "0")
        result = false;
    else
        return false;

    return true;
}
} // namespace

std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::String& pathOrUri, double rate, int block, juce::String& error)
{
    std::unique_ptr<HostedPlugin> plugin (new HostedPlugin());
    plugin->sampleRate = rate;
    plugin->blockSize = block;

    juce::OwnedArray<juce::PluginDescription> types;
    // A relative path is taken from the working directory. An LV2 URI also passes through here,
    // but findLv2Plugin() uses the file only for names ending in .lv2.
    const auto asFile = juce::File::isAbsolutePath (pathOrUri) ? juce::File (pathOrUri)
                                                               : juce::File::getCurrentWorkingDirectory().getChildFile (pathOrUri);

    if (pathOrUri.endsWithIgnoreCase (".vst3"))
    {
        if (!asFile.exists())
        {
            error = "no VST3 bundle at " + asFile.getFullPathName();
            return nullptr;
        }

        auto* vst3 = new juce::VST3PluginFormat();
        // The format manager takes ownership of the format; the raw pointer stays usable because
        // the manager lives inside the plugin object.
        plugin->formatManager.addFormat (vst3);
        plugin->format = Format::vst3;
        vst3->findAllTypesForFile (types, asFile.getFullPathName());
    }
    else
    {
        auto* lv2 = new juce::LV2PluginFormat();
        plugin->formatManager.addFormat (lv2);
        plugin->format = Format::lv2;
        const auto uri = findLv2Plugin (*lv2, pathOrUri, asFile, error);

        // findLv2Plugin() has already filled the error.
        if (uri.isEmpty())
            return nullptr;

        lv2->findAllTypesForFile (types, uri);
    }

    if (types.isEmpty())
    {
        error = "no plug-in found for " + pathOrUri;
        return nullptr;
    }

    // When a bundle describes several plug-ins, the first one is loaded.
    plugin->instance = plugin->formatManager.createPluginInstance (*types.getFirst(), rate, block, error);

    if (plugin->instance == nullptr)
    {
        // A message from the format is more specific, so the general one is used only if there is
        // none.
        if (error.isEmpty())
            error = "the plug-in did not instantiate";

        return nullptr;
    }

    // The instance keeps a plain pointer to the play head. It stays valid when the unique_ptr is
    // moved, because the HostedPlugin itself stays at the same heap address.
    plugin->instance->setPlayHead (&plugin->playHead);
    return plugin;
}

HostedPlugin::~HostedPlugin()
{
    // The instance is null when load() gave up early. Otherwise resources are released and the
    // play head detached before the instance goes, while the format manager it depends on still
    // exists.
    if (instance != nullptr)
    {
        release();
        instance->setPlayHead (nullptr);
        instance.reset();
    }
}

// Only stores the values. prepare() must follow before the next process(), because the block
// buffer still has its old size while process() already cuts by the new one.
void HostedPlugin::setProcessingDetails (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
}

bool HostedPlugin::prepare (HostPlayHead::Settings transport, juce::String& error)
{
    // The instance must not be prepared while its buses change. The buses come first in turn,
    // because the channel counts read below depend on them.
    release();
    instance->enableAllBuses();

    if (instance->getTotalNumOutputChannels() == 0)
    {
        error = "the plug-in has no output channels";
        return false;
    }

    playHead.reset (sampleRate, std::move (transport));
    // processBlock() works in place, so one buffer carries both input and output and needs the
    // larger channel count: one input and two outputs take two channels.
    blockBuffer.setSize (juce::jmax (getNumInputChannels(), getNumOutputChannels()), blockSize);
    midi.ensureSize (256);
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    prepared = true;
    return true;
}

void HostedPlugin::release()
{
    // The flag makes repeated calls harmless: prepare() and the destructor both call this without
    // knowing whether the instance is prepared.
    if (prepared)
    {
        instance->releaseResources();
        prepared = false;
    }
}

//==============================================================================
juce::String HostedPlugin::getParameterId (const juce::AudioProcessorParameter& parameter) const
{
    const auto* hosted = dynamic_cast<const juce::AudioPluginInstance::HostedParameter*> (&parameter);
    // A parameter that does not offer an ID is named by its index instead.
    auto id = hosted != nullptr ? hosted->getParameterID() : juce::String (parameter.getParameterIndex());

    // JUCE names an LV2 parameter "des:" and its URI, which lies below the plug-in's URI.
    const auto uriPrefix = "des:" + instance->getPluginDescription().fileOrIdentifier + ":";

    // With the plug-in URI "urn:demo", the ID "des:urn:demo:gain" becomes "gain". An ID outside
    // that prefix is returned unchanged.
    if (format == Format::lv2 && id.startsWith (uriPrefix))
        return id.substring (uriPrefix.length());

    return id;
}

juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& id) const
{
    // The framework's VST3 wrapper names each parameter by the hash of its string ID
    // with the sign bit cleared; DAWs store automation under that number.
    const auto vst3Id = juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);

    for (auto* parameter : instance->getParameters())
    {
        const auto hostId = getParameterId (*parameter);

        // For VST3 both spellings work: "gain" hashes to 3165055, so either text finds the same
        // parameter. The hash is not tried for LV2.
        if (hostId == id || (format == Format::vst3 && hostId == vst3Id))
            return parameter;
    }

    return nullptr;
}

std::vector<HostedPlugin::ParameterInfo> HostedPlugin::getParameters() const
{
    std::vector<ParameterInfo> result;
    const auto* bypass = instance->getBypassParameter();

    for (auto* parameter : instance->getParameters())
    {
        ParameterInfo info;
        info.index = parameter->getParameterIndex();
        info.id = getParameterId (*parameter);
        info.name = parameter->getName (1024);
        info.defaultValue = parameter->getDefaultValue();
        info.defaultText = parameter->getText (info.defaultValue, 1024);
        info.valueText = parameter->getCurrentValueAsText();
        info.automatable = parameter->isAutomatable();
        // Compared by address. An instance without a bypass parameter gives a null pointer, so no
        // entry is marked.
        info.bypass = parameter == bypass;
        result.push_back (info);
    }

    return result;
}

bool HostedPlugin::setParameter (const juce::String& id, const juce::String& value, juce::String& error)
{
    auto* parameter = findParameter (id);

    if (parameter == nullptr)
    {
        error = "no parameter " + id;
        return false;
    }

    // Switches are tested before numbers, so "1" and "0" mean on and off here and are not read in
    // the parameter's units.
    if (isSwitch (*parameter))
    {
        bool on = false;

        if (!parseSwitch (value, on))
        {
            error = id + " is a switch: use on or off, not " + value;
            return false;
        }

        return setParameterNormalised (id, on ? 1.0f : 0.0f, error);
    }

    if (!isNumber (value))
    {
        const auto choices = getStepTexts (*parameter);
        // Case is ignored. A continuous parameter has no step texts, so the index is -1 and the
        // error asks for a number instead of listing choices.
        const auto index = choices.indexOf (value, true);

        if (index < 0)
        {
            error = id + " has no value " + value.quoted() + (choices.isEmpty() ? juce::String (": give a number") : ": choose one of " + choices.joinIntoString (", "));
            return false;
        }

        // Reverses the spacing of getStepTexts(): the second of five choices has index 1 and
        // becomes 1 / 4 = 0.25.
        return setParameterNormalised (id, choices.size() > 1 ? (float) index / (float) (choices.size() - 1) : 0.0f, error);
    }

    // The parameter itself converts from its own units to the normalised range; the result still
    // passes the range check in setParameterNormalised().
    return setParameterNormalised (id, parameter->getValueForText (value.trim()), error);
}

bool HostedPlugin::setParameterNormalised (const juce::String& id, float value, juce::String& error)
{
    auto* parameter = findParameter (id);

    if (parameter == nullptr)
    {
        error = "no parameter " + id;
        return false;
    }

    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too.
    if (!(value >= 0.0f && value <= 1.0f))
    {
        error = "a normalised value lies between 0 and 1";
        return false;
    }

    // The gesture brackets the change the way a user's edit in a host does, so listeners that
    // group edits see one complete gesture.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (value);
    parameter->endChangeGesture();
    return true;
}

juce::StringArray HostedPlugin::getProgramNames() const
{
    if (format == Format::lv2)
    {
        juce::StringArray names;

        for (int i = 0; i < instance->getNumPrograms(); ++i)
            names.add (instance->getProgramName (i));

        return names;
    }

    // JUCE's VST3 hosting lists programs only behind a program-change parameter, which the
    // framework's wrapper adds for more than one program; hosts with a program menu read the
    // program lists of the plug-in's units instead, as done here.
    struct ProgramListReader : public juce::ExtensionsVisitor
    {
        // Runs during the getExtensions() call below if the instance is a VST3 one. A component
        // that does not offer IUnitInfo leaves the names empty.
        void visitVST3Client (const VST3Client& client) override
        {
            const Steinberg::FUnknownPtr<Steinberg::Vst::IUnitInfo> unitInfo (client.getIComponentPtr());

            if (unitInfo == nullptr)
                return;

            // Programs of all readable lists are appended one after another. With two lists of
            // three programs, entry 3 of the result is the first program of the second list.
            for (Steinberg::int32 list = 0; list < unitInfo->getProgramListCount(); ++list)
            {
                Steinberg::Vst::ProgramListInfo info{};

                if (unitInfo->getProgramListInfo (list, info) != Steinberg::kResultOk)
                    continue;

                for (Steinberg::int32 program = 0; program < info.programCount; ++program)
                {
                    Steinberg::Vst::String128 name{};

                    // A program whose name cannot be read shows in a menu as an empty entry.
                    if (unitInfo->getProgramName (info.id, program, name) != Steinberg::kResultOk)
                        name[0] = 0;

                    // Steinberg's 16-bit character type may differ from the one JUCE expects,
                    // though both hold UTF-16, hence the cast. The text ends at the first zero, so
                    // a name cleared above gives an empty string.
                    names.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
                }
            }
        }

        juce::StringArray names;
    };

    ProgramListReader reader;
    instance->getExtensions (reader);
    return reader.names;
}

juce::MemoryBlock HostedPlugin::getState()
{
    juce::MemoryBlock block;
    instance->getStateInformation (block);
    return block;
}

void HostedPlugin::setState (const juce::MemoryBlock& block)
{
    instance->setStateInformation (block.getData(), (int) block.getSize());
}

//==============================================================================
void HostedPlugin::process (const juce::AudioBuffer<float>* input, juce::AudioBuffer<float>* output, int numSamples)
{
    jassert (prepared);
    const auto numInputs = getNumInputChannels();
    const auto numOutputs = getNumOutputChannels();
    const auto numChannels = blockBuffer.getNumChannels();

    // Example: 1000 samples with a block size of 512 and a change at rendered sample 600, starting
    // from 0, run as blocks of 512, 88 and 400.
    for (int done = 0; done < numSamples;)
    {
        const auto length = playHead.samplesBeforeNextChange (juce::jmin (blockSize, numSamples - done));
        // Refers to the storage of blockBuffer instead of copying it, but with the exact length of
        // this block. That storage still holds the previous block's output, so it is cleared
        // before any input is copied in.
        juce::AudioBuffer<float> block (blockBuffer.getArrayOfWritePointers(), numChannels, length);
        block.clear();

        if (input != nullptr && input->getNumChannels() > 0)
        {
            for (int channel = 0; channel < numInputs; ++channel)
            {
                // One input channel is spread to all plug-in inputs. Otherwise channels map one to
                // one, and plug-in inputs beyond those supplied stay silent.
                const auto source = input->getNumChannels() == 1 ? 0 : channel;

                if (source < input->getNumChannels())
                    block.copyFrom (channel, 0, *input, source, done, length);
            }
        }

        midi.clear();
        // Must come after the length was chosen and before processBlock(), so that the plug-in
        // sees the playing state that holds for this whole block.
        playHead.beginBlock();

        {
            // juce::AudioProcessor::suspendProcessing() takes the same lock, so the suspended
            // state cannot change between the test and the end of the block.
            const juce::ScopedLock callbackLock (instance->getCallbackLock());

            if (instance->isSuspended())
                block.clear();
            else
                instance->processBlock (block, midi);
        }

        // Also advances for a suspended block: it is output as silence but still counts as
        // rendered time.
        playHead.endBlock (length);

        // Output channels beyond those of the plug-in are left as the caller had them.
        if (output != nullptr)
            for (int channel = 0; channel < juce::jmin (numOutputs, output->getNumChannels()); ++channel)
                output->copyFrom (channel, done, block, channel, 0, length);

        done += length;
    }
}

HostedPlugin::RealTimeReport HostedPlugin::runInRealTime (double seconds, const std::atomic<bool>& stopRequested,
                                                          const juce::AudioBuffer<float>* loopedInput,
                                                          juce::AudioBuffer<float>* recording)
{
    // Separate from stopRequested because the run also ends when its time is up, and the caller's
    // flag is read-only here.
    std::atomic<bool> audioShouldStop{false};
    RealTimeReport report;

    // The references to locals stay valid because the thread is joined before this function
    // returns.
    const auto renderInRealTime = [this, &audioShouldStop, &report, loopedInput, recording]
    {
        using Clock = std::chrono::steady_clock;
        // The time one block lasts when played: 512 samples at 48000 Hz give about 10.7 ms.
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
        auto deadline = Clock::now();

        // Sized here, before the first block, so that the loop itself allocates nothing.
        const auto inputChannels = loopedInput != nullptr ? loopedInput->getNumChannels() : 0;
        const auto inputLength = loopedInput != nullptr ? loopedInput->getNumSamples() : 0;
        juce::AudioBuffer<float> input (juce::jmax (1, inputChannels), blockSize), output (getNumOutputChannels(), blockSize);
        input.clear();
        int inputPosition = 0, recorded = 0;

        while (!audioShouldStop)
        {
            // The position carries over between blocks, so the loop has no seam at block borders.
            // An input of 3 samples fills a block of 4 with samples 0, 1, 2, 0, and the next block
            // starts at 1.
            for (int i = 0; inputLength > 0 && i < blockSize; ++i, inputPosition = (inputPosition + 1) % inputLength)
                for (int channel = 0; channel < inputChannels; ++channel)
                    input.setSample (channel, i, loopedInput->getSample (channel, inputPosition));

            // Only process() is timed; filling the input and copying the recording are left out of
            // the report.
            const auto started = Clock::now();
            process (inputLength > 0 ? &input : nullptr, &output, blockSize);
            const auto took = Clock::now() - started;

            ++report.blocks;
            report.longestBlockMs = juce::jmax (report.longestBlockMs, std::chrono::duration<double, std::milli> (took).count());

            if (took > period)
                ++report.lateBlocks;

            if (recording != nullptr && recorded < recording->getNumSamples())
            {
                // The last copy may be shorter than a block: with 1000 samples to record and
                // blocks of 512, it takes 488.
                const auto length = juce::jmin (blockSize, recording->getNumSamples() - recorded);

                for (int channel = 0; channel < juce::jmin (output.getNumChannels(), recording->getNumChannels()); ++channel)
                    recording->copyFrom (channel, recorded, output, channel, 0, length);

                recorded += length;
            }

            // The deadline moves on by whole periods, not from the current time, so small delays
            // do not add up. After a late block it may already have passed; the sleep then returns
            // at once and the following blocks catch up.
            deadline += period;
            std::this_thread::sleep_until (deadline);
        }

        // Cuts the recording to what was really captured and keeps its content, so a run that ends
        // early leaves no unrecorded tail.
        if (recording != nullptr)
            recording->setSize (recording->getNumChannels(), recorded, true);
    };

    std::thread audioThread (renderInRealTime);

    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    for (;;)
    {
        const auto remaining = end - juce::Time::getMillisecondCounterHiRes();

        if (stopRequested || remaining <= 0.0)
            break;

        // Dispatches in slices of at most 50 ms so that a stop request is noticed soon. The lower
        // limit keeps a remainder such as 0.4 ms from being truncated to 0.
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) juce::jlimit (1.0, 50.0, remaining));
    }

    // The flag must be set before the join, or the thread would not end. It finishes its current
    // block and sleep first; after the join the report and the recording can be read without a
    // lock.
    audioShouldStop = true;
    audioThread.join();
    return report;
}
