/*
 * Opens state blocks, preset files and a settings file from one folder and compares what the
 * processor then holds with values written out here. A hand-run test makes those files; the other
 * tests read them or compare against them. For a session, open() loads a block into a fresh
 * processor, in either host order, and keeps the bytes in a member. The expect helpers then check
 * parameters, settings and layer audio, and expectSavedAsOpened() saves again and compares with
 * the kept bytes, so open() must come first. Work handed to the worker must have finished before
 * values are read, hence the waits between a change and its checks.
 */
#include "support/EngineFixture.h"
#include "support/WaitUntil.h"

#include <cstring>
#include <map>

// Sessions, presets and settings saved by users of an earlier version, kept in tests/saved: each
// must open exactly as it was saved, in every later version. The files were written by the
// plug-in itself (WriteSavedArtefacts below, run once by hand); the tests state the values a
// restore must give, so a change in how an old file loads fails here.

namespace
{
// juce::File wants an absolute path, so the macro must expand to one. The writer and the readers
// share this folder.
const juce::File savedFolder{QUILLMOSS_SAVED_ARTEFACTS};

// Samples per channel in each saved layer, and in the phrase of the loaded file. It is part of
// what the files hold: changing it means writing them again, and the index 2399 in
// loadedFileSamples is its last sample.
constexpr int layerLength = 2400;
// The writer puts this id in vantorId before each state it saves, and open() expects it back from
// each one.
constexpr int savedLinkId = 0x00A3F1;

// Layer samples are multiples of a power of two, so every value is exact in a float.
float firstLayerSample (int channel, int index) { return (float) ((index * 7 + channel * 3) % 200 - 100) / 128.0f; }
// The channel term makes the two channels differ, so swapped channels are noticed. Channel 1,
// index 10 gives (50 + 11) % 160 - 80 = -19, and -19 / 256 = -0.07421875.
float secondLayerSample (int channel, int index) { return (float) ((index * 5 + channel * 11) % 160 - 80) / 256.0f; }
// The unused channel argument keeps the signature that record() and expectLayer() take. Values run
// from -25/64 to 24/64.
float monoLayerSample (int, int index) { return (float) (index % 50 - 25) / 64.0f; }

// The root element alone, without a parameter or setting, so the blocks the writer builds on it
// bring in only layers.
const juce::String bareState = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TLAQuillmoss/>\r\n";

// A file that cannot be read fails the test under its name but does not stop it: the caller goes
// on with an empty block.
juce::MemoryBlock readSaved (const juce::String& name)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (savedFolder.getChildFile (name).loadFileAsData (block)) << name;
    return block;
}
} // namespace

//==============================================================================
class SavedArtefacts : public EngineTest
{
protected:
    /** A processor as a host leaves it before it saves: prepared, one block run, worker idle. */
    void prepareAsHost()
    {
        // Also the rate of the WAV file the writer loads, whose 2400 samples per channel
        // ALoadedFile expects to find as 2400.
        prepare (48000.0);
        processSilence (blockSize);
        waitForWorker();
    }

    /** Every parameter not named keeps its default. */
    void expectParameters (const std::map<juce::String, float>& values, const juce::String& what)
    {
        for (auto* p : processor->getParameters())
        {
            // Only ranged parameters have the id and the conversion to real units used below;
            // others are passed over.
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

            if (ranged == nullptr)
                continue;

            const auto id = ranged->getParameterID();
            const auto found = values.find (id);
            // getDefaultValue() is normalised to 0..1, while the map and valueOf() hold real
            // units, so the default is converted before it is compared.
            const auto expected = found != values.end() ? found->second : ranged->convertFrom0to1 (ranged->getDefaultValue());
            // The tolerance grows with the value and has a floor for zero: 4000 may be off by
            // about 0.004, and 0 by 0.000001.
            EXPECT_NEAR (valueOf (id), expected, std::abs (expected) * 1.0e-6f + 1.0e-6f) << what << ": " << id;
        }
    }

    // A failed ASSERT in here leaves only this helper; the calling test carries on with its next
    // check.
    void expectLayer (int index, int numChannels, const std::function<float (int, int)>& sampleAt, const juce::String& what)
    {
        // Must come before the layer is dereferenced on the next line.
        ASSERT_LT (index, processor->layers.size()) << what;
        // currentAudio is the buffer in use, forward or reversed, so this checks the layer in its
        // present direction.
        const auto& audio = *processor->layers[index]->currentAudio;
        ASSERT_EQ (audio.getNumChannels(), numChannels) << what;
        ASSERT_EQ (audio.getNumSamples(), layerLength) << what;

        // Mismatches are counted and reported once; otherwise a wrong stereo layer could give 4800
        // failures. The comparison is exact, which the generated values allow.
        int wrong = 0;

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < layerLength; ++i)
                wrong += audio.getSample (c, i) != sampleAt (c, i) ? 1 : 0;

        EXPECT_EQ (wrong, 0) << what << ": layer " << index;
    }

    // These are read from members of the processor, which expectParameters() does not look at.
    // Where the writer left them alone, the tests expect 5, true, true, true.
    void expectSettings (int maximumBufferCount, bool startRecording, bool playPause, bool instant)
    {
        EXPECT_EQ (processor->maximumBufferCount.load(), maximumBufferCount);
        EXPECT_EQ (processor->startRecordingOnTransportStart.load(), startRecording);
        EXPECT_EQ (processor->playPauseOnTransport.load(), playPause);
        EXPECT_EQ (processor->instantPlayback.load(), instant);
    }
};

// Writes the files of tests/saved from this version's code. Run by hand, never by the suite:
//   quillmoss_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteSavedArtefacts'
TEST_F (SavedArtefacts, DISABLED_WriteSavedArtefacts)
{
    // This also succeeds if the folder exists, and the writes below replace their files, so the
    // test can be run again over an earlier set.
    ASSERT_TRUE (savedFolder.createDirectory());

    // The wait lets changes made just before, such as turning a layer round, finish before the
    // state is taken. A failed ASSERT leaves only the lambda, so the sections after it still run.
    const auto writeState = [this] (const juce::String& name)
    {
        waitForWorker();
        const auto block = saveState();
        ASSERT_TRUE (savedFolder.getChildFile (name).replaceWithData (block.getData(), block.getSize()));
    };

    // No layers, with settings and parameters away from their defaults.
    prepareAsHost();
    processor->vantorId = savedLinkId;
    // startRecordingOnTransportStart is the one setting left alone here, which is why the test
    // expects 7, true, false, false.
    processor->maximumBufferCount = 7;
    processor->playPauseOnTransport = false;
    processor->instantPlayback = false;
    setValue ("drift", 33.0f);
    setValue ("semitone", 5.0f);
    setValue ("lowpassFrequency", 4000.0f);
    // A choice is set by its text but read back as its index: the test expects 3 for this one.
    setChoice ("motionMode", "Ping-pong");
    setValue ("looperNum", 5.0f);
    writeState ("no-layers.state");

    // Two stereo layers, the older one selected.
    recreateProcessor();
    prepareAsHost();
    // The last two header numbers are the layer count and the selected index, here 2 and 1.
    // Records go in layer order, so firstLayerSample becomes layer 0 and secondLayerSample, the
    // older, layer 1.
    restoreState (StateBlockWriter()
                      .xmlText (bareState)
                      .header (2, 2, 1)
                      .record (2, layerLength, firstLayerSample)
                      .record (2, layerLength, secondLayerSample)
                      .block);
    // Set after the restore, so whatever the restore does to the id cannot change what is saved.
    // The next two sections keep the same order.
    processor->vantorId = savedLinkId;
    setValue ("crossfadeAmount", 70.0f);
    writeState ("two-stereo-layers.state");

    // One mono layer.
    recreateProcessor();
    prepareAsHost();
    restoreState (StateBlockWriter().xmlText (bareState).header (2, 1, 0).record (1, layerLength, monoLayerSample).block);
    processor->vantorId = savedLinkId;
    writeState ("mono-layer.state");

    // A layer recorded forwards, then played reversed.
    recreateProcessor();
    prepareAsHost();
    restoreState (StateBlockWriter().xmlText (bareState).header (2, 1, 0).record (2, layerLength, firstLayerSample).block);
    processor->vantorId = savedLinkId;
    // Turned on only once the forward layer is in place, so the saved state has to carry both the
    // recording and the fact that it plays backwards.
    setValue ("reversed", 1.0f);
    writeState ("reversed.state");

    // A loaded audio file.
    recreateProcessor();
    prepareAsHost();
    processor->vantorId = savedLinkId;
    // The WAV is only a source and is not kept with the saved files; ALoadedFile has to get its
    // audio from the state.
    const auto wav = home.getFolder().getChildFile ("phrase.wav");
    {
        // The inner scope matters: the writer completes the file when it is destroyed, and that
        // must happen before loadFile() reads it.
        auto stream = wav.createOutputStream();
        juce::WavAudioFormat format;
        // On success the writer owns the stream, on failure the caller still does. So the result
        // is checked first, and only then does the unique_ptr let go of the stream; the other
        // order would leak it, and no release would delete it twice.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        const auto phrase = Signals::generated (2, layerLength, [] (int c, int i)
                                                { return 0.5f * (float) std::sin (0.01 * i * (c + 1)); });
        writer->writeFromAudioSampleBuffer (phrase, 0, layerLength);
    }
    processor->loadFile (wav, false);
    waitForWorker();
    // An idle worker is not taken as enough: the state is saved only once fileLoading has cleared
    // too, so that it holds the finished layer.
    ASSERT_TRUE (waitUntil ([this]
                            { return !processor->fileLoading.load(); }));
    writeState ("loaded-file.state");

    // The stock presets as files, and a preset the user stored.
    auto presetFolder = savedFolder.getChildFile ("presets");
    ASSERT_TRUE (presetFolder.createDirectory());

    // The null line ending makes replaceWithText() write the text unchanged. With a conversion,
    // the later comparison of each file with its preset text could fail on line ends alone.
    for (const auto& preset : processor->presets.getStockPresets())
        ASSERT_TRUE (presetFolder.getChildFile (preset.name + ".quillmoss").replaceWithText (preset.xml, false, false, nullptr));

    recreateProcessor();
    // The opposite of what AUserPresetLoadsItsValuesAndKeepsTheTransportSettings expects after
    // loading, so a load that applied this setting would show there.
    processor->instantPlayback = false;
    setValue ("holdTime", 12.5f);
    setChoice ("overdubbingMode", "Sustain");
    setValue ("semitone", -7.0f);
    setValue ("randomSkip", 20.0f);
    ASSERT_TRUE (processor->fileManager.storePreset ("Dusty Tape", processor->getParameterXml()));
    ASSERT_TRUE (savedFolder.getChildFile ("user-preset").createDirectory());
    // The preset stored as "Dusty Tape" lies in a file with an underscore for the blank; the
    // reading test expects the blank back in the listed name.
    ASSERT_TRUE (processor->fileManager.getPresetsDir().getChildFile ("Dusty_Tape.quillmoss").copyFileTo (savedFolder.getChildFile ("user-preset/Dusty_Tape.quillmoss")));

    // A settings file with tooltips off and a larger window.
    ASSERT_TRUE (processor->fileManager.storeTooltipsSetting (false));
    // 1.25 is exact in binary, so the reading test can compare the scale with EXPECT_EQ. Both
    // settings are stored before the file is copied, so the copy has the two of them.
    ASSERT_TRUE (processor->fileManager.storeWindowScaleSetting (1.25));
    ASSERT_TRUE (processor->fileManager.getUserDataConfigFile().copyFileTo (savedFolder.getChildFile ("config.user")));
}

//==============================================================================
// Host state blocks. Hosts restore before or after they prepare: both orders give one result.

namespace
{
// open() and nameOf() treat whatever is not prepareThenRestore as the other order, so a third
// value needs a branch in both, and an entry in bothOrders to be run.
enum class Order
{
    prepareThenRestore,
    restoreThenPrepare
};

const Order bothOrders[] = {Order::prepareThenRestore, Order::restoreThenPrepare};

juce::String nameOf (Order order) { return order == Order::prepareThenRestore ? "prepared, then restored" : "restored, then prepared"; }
} // namespace

// Adds the opened bytes to the fixture, so that a test can compare a new save with them.
class SavedSession : public SavedArtefacts
{
protected:
    /** A fresh processor given the saved block in the host's order. */
    void open (const juce::String& name, Order order)
    {
        // The tests call this once for each order in a loop; a new processor keeps the first pass
        // from lending its state to the second.
        recreateProcessor();
        saved = readSaved (name);

        if (order == Order::prepareThenRestore)
        {
            prepareAsHost();
            restoreState (saved);
        }
        else
        {
            restoreState (saved);
            // This also runs a block, so in this order the restored state has been through one
            // block of processing before it is checked.
            prepareAsHost();
        }

        // When the restore comes last, the worker may still be busy with it, and the checks that
        // follow read its results.
        waitForWorker();
        EXPECT_EQ (processor->vantorId.load(), savedLinkId) << name;
    }

    /** Saving again gives what was opened: the very layer bytes, and the same parameters and
        settings, but for one thing. A parameter the opened state left without a value took its
        default, and is saved with that default named. */
    void expectSavedAsOpened (const juce::String& what)
    {
        const auto again = saveState();
        // The memcmp below uses one length for both blocks, so unequal sizes must stop here.
        ASSERT_EQ (again.getSize(), saved.getSize()) << what;
        const auto offset = (size_t) QuillMossAudioProcessor::stateBinaryOffset;
        // Sizes are unsigned: with a block shorter than the offset, the subtraction below would
        // wrap to a huge length.
        ASSERT_GE (again.getSize(), offset) << what;
        // The part from stateBinaryOffset on is compared byte for byte. The XML before it is
        // compared as elements further down, since a default filled in changes its text.
        EXPECT_EQ (std::memcmp (static_cast<const char*> (again.getData()) + offset, static_cast<const char*> (saved.getData()) + offset, again.getSize() - offset), 0)
            << what << ": the layers saved again differ from those opened";

        const StateBlockReader opened (saved), savedAgain (again);
        ASSERT_NE (opened.xml, nullptr) << what;
        ASSERT_NE (savedAgain.xml, nullptr) << what;
        EXPECT_TRUE (savedAgain.onlyZerosAfterXml) << what;

        // A copy, because the loop below fills in defaults. It touches only children whose id is a
        // known parameter and which lack a value; other differences stay and fail the comparison.
        auto expected = *opened.xml;

        for (auto* child : expected.getChildIterator())
            if (auto* parameter = processor->valueTreeState.getParameter (child->getStringAttribute ("id")); parameter != nullptr && !child->hasAttribute ("value"))
                child->setAttribute ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()));

        // With false, the order of attributes counts as well. setAttribute() appends a new
        // attribute, so a filled-in value is expected after those the child already had.
        EXPECT_TRUE (savedAgain.xml->isEquivalentTo (&expected, false))
            << what << ": the parameters and settings saved again differ from those opened\n"
            << savedAgain.xmlText << "\nwhere they were\n"
            << expected.toString();
    }

    // Set by open() and read by expectSavedAsOpened(); empty until then.
    juce::MemoryBlock saved;
};

TEST_F (SavedSession, NoLayersWithItsSettingsAndParameters)
{
    for (auto order : bothOrders)
    {
        open ("no-layers.state", order);
        const auto what = nameOf (order);

        expectParameters ({{"drift", 33.0f}, {"semitone", 5.0f}, {"lowpassFrequency", 4000.0f}, {"motionMode", 3.0f}, {"looperNum", 5.0f}}, what);
        expectSettings (7, true, false, false);
        EXPECT_EQ (processor->bufferContent.load(), BufferContent::empty) << what;
        EXPECT_EQ (processor->layers.size(), 0) << what;
        // A fixed number, because expectSavedAsOpened() only compares with the file and would
        // still agree if the files were written again in another size.
        EXPECT_EQ (saved.getSize(), 4012u);
        expectSavedAsOpened (what);
    }
}

TEST_F (SavedSession, TwoStereoLayersWithTheOlderOneSelected)
{
    for (auto order : bothOrders)
    {
        open ("two-stereo-layers.state", order);
        const auto what = nameOf (order);

        expectParameters ({{"crossfadeAmount", 70.0f}}, what);
        expectSettings (5, true, true, true);
        EXPECT_EQ (processor->bufferContent.load(), BufferContent::recordedLayers) << what;
        EXPECT_EQ (processor->layers.size(), 2) << what;
        // Layer 1 is the older one, so a restore that fell back to layer 0 fails here.
        EXPECT_EQ (processor->selectedLayer.load(), 1) << what;
        EXPECT_EQ (processor->bufferLengthSamples.load(), layerLength) << what;
        EXPECT_FALSE (processor->buffersReversed.load()) << what;
        expectLayer (0, 2, firstLayerSample, what);
        expectLayer (1, 2, secondLayerSample, what);
        expectSavedAsOpened (what);
    }
}

TEST_F (SavedSession, OneMonoLayer)
{
    for (auto order : bothOrders)
    {
        open ("mono-layer.state", order);
        const auto what = nameOf (order);

        // With an empty map, each ranged parameter must be at its default.
        expectParameters ({}, what);
        expectSettings (5, true, true, true);
        EXPECT_EQ (processor->bufferContent.load(), BufferContent::recordedLayers) << what;
        EXPECT_EQ (processor->layers.size(), 1) << what;
        EXPECT_EQ (processor->selectedLayer.load(), 0) << what;
        // One channel is expected: a restore that widened mono to stereo would fail.
        expectLayer (0, 1, monoLayerSample, what);
        expectSavedAsOpened (what);
    }
}

TEST_F (SavedSession, AReversedSessionPlaysReversedAndTurnsForwardAgain)
{
    // Index 0 reads the recorded sample 2399: (16793 + 0) % 200 - 100 = 93, so 0.7265625, where
    // the forward layer starts with -0.78125.
    const auto backwards = [] (int c, int i)
    { return firstLayerSample (c, layerLength - 1 - i); };

    for (auto order : bothOrders)
    {
        open ("reversed.state", order);
        const auto what = nameOf (order);

        expectParameters ({{"reversed", 1.0f}}, what);
        EXPECT_TRUE (processor->buffersReversed.load()) << what;
        // Stops the test, since layers[0] is dereferenced next.
        ASSERT_EQ (processor->layers.size(), 1) << what;
        // Compares pointers, not samples: the layer must be playing its own reversed buffer. The
        // samples are checked on the next line.
        EXPECT_EQ (processor->layers[0]->currentAudio, processor->layers[0]->reversedAudio.get()) << what;
        expectLayer (0, 2, backwards, what);
        expectSavedAsOpened (what);

        // Turning reverse off gives the layer as it was recorded, and a save then says so.
        setValue ("reversed", 0.0f);
        // The worker changes the direction, so the flag and the pointer can be read only after it
        // is idle.
        waitForWorker();
        EXPECT_FALSE (processor->buffersReversed.load()) << what;
        EXPECT_EQ (processor->layers[0]->currentAudio, processor->layers[0]->forwardAudio.get()) << what;
        expectLayer (0, 2, firstLayerSample, what);

        const StateBlockReader reader (saveState());
        ASSERT_EQ (reader.records.size(), 1u) << what;
        // Samples are indexed by channel, then position. Forwards this one is (70 + 3 - 100) / 128
        // = -0.2109375; in a layer saved backwards the same place would hold 26/128 = 0.203125.
        EXPECT_EQ (reader.records[0].samples[1][10], firstLayerSample (1, 10)) << what;
        EXPECT_EQ (reader.records[0].samples[0][layerLength - 1], firstLayerSample (0, layerLength - 1)) << what;
    }
}

namespace
{
// What the import of the saved phrase made of it: levelled, so only the file knows the samples.
const std::map<juce::String, float> loadedFileParameters{{"recordingMode", 2.0f}, {"looperSize", 5.0f}, {"externalPlay", 1.0f}};

// One expected sample, compared exactly.
struct SampleValue
{
    int channel, index;
    float value;
};

// Start, middle and last sample of both channels, plus two near the start. The literals have more
// digits than a float holds, so each reads back as exactly the float meant. As a guide, channel 0
// at 100 was generated as 0.5 * sin(1), about 0.4207355.
const SampleValue loadedFileSamples[] = {
    {0, 0, 0.0f},
    {0, 1, 0.004999916534870863f},
    {0, 100, 0.4207354784011841f},
    {0, 1200, -0.26828646659851074f},
    {0, 2399, -0.45488739013671875f},
    {1, 0, 0.0f},
    {1, 1, 0.009999332949519157f},
    {1, 100, 0.4546487033367157f},
    {1, 1200, -0.45278918743133545f},
    {1, 2399, -0.3776494860649109f},
};
} // namespace

TEST_F (SavedSession, ALoadedFile)
{
    for (auto order : bothOrders)
    {
        open ("loaded-file.state", order);
        const auto what = nameOf (order);

        // The writer set no parameter before saving this state, so what differs from the defaults
        // was left by loading the file.
        expectParameters (loadedFileParameters, what);
        expectSettings (5, true, true, true);
        EXPECT_EQ (processor->bufferContent.load(), BufferContent::loadedFile) << what;
        ASSERT_EQ (processor->layers.size(), 1) << what;
        EXPECT_EQ (processor->bufferLengthSamples.load(), layerLength) << what;

        const auto& audio = *processor->layers[0]->currentAudio;
        ASSERT_EQ (audio.getNumChannels(), 2) << what;

        for (const auto& s : loadedFileSamples)
            EXPECT_EQ (audio.getSample (s.channel, s.index), s.value) << what << ": sample " << s.index;

        // The loaded file is playing again, as it was when it was saved.
        EXPECT_TRUE (processor->playPauseToggleRequested.load() || processor->playbackStatus.load() == PlaybackStatus::starting || processor->playbackStatus.load() == PlaybackStatus::playing) << what;
    }
}

//==============================================================================
namespace
{
// A stock preset by name, which also gives its file name, with the values it must load.
struct StockPresetCase
{
    const char* name;
    std::map<juce::String, float> values; // those not given are at their defaults
};

// Shared by two presets in the table below. It must stay above the table: objects in one source
// file are constructed in the order they are defined, and the table copies this one.
const std::map<juce::String, float> pseudoReverb{{"bufferLengthSynced", 1.0f}, {"crossfadeAmount", 100.0f}, {"fadeTime", 2.0f}, {"fixedFeedbackOverdubDepth", 25.0f}, {"holdTime", 3.48f}, {"motionMode", 0.0f}, {"wowSpeed", 98.7f}};

// Takes the map by value, so the caller's map stays as it is; the id is added, or replaced if
// present.
std::map<juce::String, float> with (std::map<juce::String, float> values, const juce::String& id, float value)
{
    values[id] = value;
    return values;
}

// Kept in the order of getStockPresets(), as the two lists are compared index by index. Choices
// are given by index, so overdubbingMode 1 is the "Sustain" the writer sets by text.
const StockPresetCase stockPresetCases[] = {
    {"Init", {}},
    {"Pseudo-Reverb", pseudoReverb},
    {"Sample Flipper", {{"clockedLooperSize", 1.0f}, {"crossfadeAmount", 10.0f}, {"drift", 0.0f}, {"lfoSyncedSpeed", 3.0f}, {"looperSizeSynced", 6.0f}}},
    {"Slow Motion", {{"bufferLengthSynced", 3.0f}, {"crossfadeAmount", 45.0f}, {"lfoSyncedSpeed", 7.0f}, {"looperSize", 17.2f}}},
    {"Shimmer Echoes", with (pseudoReverb, "semitone", 12.0f)},
    {"Infinite Atmosphere", {{"crossfadeAmount", 85.0f}, {"motionMode", 0.0f}, {"overdubbingMode", 1.0f}, {"reversed", 1.0f}, {"wowSpeed", 97.7f}}},
    {"Granular Reverse", {{"bufferLengthSynced", 3.0f}, {"lfoSyncedSpeed", 3.0f}, {"looperSize", 7.4f}, {"motionMode", 2.0f}}},
    {"Dark Atmosphere", {{"bufferLengthSynced", 3.0f}, {"crossfadeAmount", 90.0f}, {"duckingOverdubDepth", 100.0f}, {"lowpassFrequency", 1567.0f}, {"motionMode", 0.0f}, {"overdubbingMode", 1.0f}, {"semitone", -12.0f}, {"wowSpeed", 97.7f}}},
    {"Back and Forth", {{"bufferLengthSynced", 3.0f}, {"clockedLooperSize", 1.0f}, {"crossfadeAmount", 30.0f}, {"drift", 0.0f}, {"lfoSyncedSpeed", 7.0f}, {"looperSizeSynced", 3.0f}, {"motionMode", 3.0f}}},
};
} // namespace

TEST_F (SavedArtefacts, EveryStockPresetFileLoadsItsValues)
{
    for (const auto& preset : stockPresetCases)
    {
        // A new processor for each preset, so values left by the one before cannot stand in for
        // those a preset should set.
        recreateProcessor();
        prepareAsHost();

        const auto file = savedFolder.getChildFile ("presets").getChildFile (juce::String (preset.name) + ".quillmoss");
        processor->loadPreset (preset.name, file.loadFileAsString());
        waitForWorker();

        expectParameters (preset.values, preset.name);
        EXPECT_EQ (processor->presets.getCurrentPresetName(), juce::String (preset.name));
        expectSettings (5, true, true, true);
    }
}

TEST_F (SavedArtefacts, TheStockPresetsAreStillTheTextsOfTheirFiles)
{
    const auto stock = processor->presets.getStockPresets();
    // Must stop the test on a difference, as the loop uses one index for both lists.
    ASSERT_EQ (stock.size(), (int) std::size (stockPresetCases));

    for (int i = 0; i < stock.size(); ++i)
    {
        EXPECT_EQ (stock[i].name, juce::String (stockPresetCases[i].name));
        // Compares the whole text, so a changed blank or line end fails even if the values it
        // loads are the same.
        EXPECT_EQ (stock[i].xml, savedFolder.getChildFile ("presets").getChildFile (stock[i].name + ".quillmoss").loadFileAsString()) << stock[i].name;
    }
}

TEST_F (SavedArtefacts, AUserPresetLoadsItsValuesAndKeepsTheTransportSettings)
{
    prepareAsHost();
    const auto file = savedFolder.getChildFile ("user-preset/Dusty_Tape.quillmoss");

    // The browser lists it under its name with blanks, and loading it sets exactly its values.
    ASSERT_TRUE (file.copyFileTo (processor->fileManager.getPresetsDir().getChildFile (file.getFileName())));
    // Listed after the copy above. The count of one also requires that the preset folder held no
    // user preset before.
    const auto listed = processor->presets.getUserPresets();
    ASSERT_EQ (listed.size(), 1);
    EXPECT_EQ (listed[0].name, "Dusty Tape");

    processor->loadPreset (listed[0].name, listed[0].xml);
    waitForWorker();

    expectParameters ({{"holdTime", 12.5f}, {"overdubbingMode", 1.0f}, {"semitone", -7.0f}, {"randomSkip", 20.0f}}, "Dusty Tape");
    EXPECT_TRUE (processor->instantPlayback.load()) << "a preset's transport settings are not applied";
}

TEST_F (SavedArtefacts, ASettingsFileGivesItsTooltipsAndWindowScale)
{
    auto productFolder = processor->fileManager.getProductDir();
    const auto config = productFolder.getChildFile ("config.user");
    ASSERT_TRUE (savedFolder.getChildFile ("config.user").copyFileTo (config));
    const auto text = config.loadFileAsString();

    // The new processor takes up the settings as it is made, so the file has to be in place before
    // this.
    recreateProcessor();
    EXPECT_FALSE (processor->tooltipsEnabled);
    EXPECT_EQ (processor->windowScale, 1.25);
    EXPECT_EQ (config.loadFileAsString(), text) << "reading the settings leaves the file as it was";
}
