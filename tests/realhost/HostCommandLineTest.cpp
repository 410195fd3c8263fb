/*
 * Runs the command-line host in processes of its own and checks exit codes, printed text and the
 * files it writes. The parameterised tests repeat for the plug-in locations that
 * formatsForCommandLine gives: run() puts --plugin and the location in front of a test's options,
 * and findRow() looks up a row of the printed parameter list by the id the format gives a
 * parameter. WAV and state files pass between test and host through a folder that SetUp creates
 * and TearDown deletes. The two plain tests at the end hand complete argument lists to runHost
 * themselves.
 */
#include <gtest/gtest.h>

#include "realhost/RealHost.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
class HostCommandLineTest : public testing::TestWithParam<realhost::FormatCase>
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    // Takes the arguments by value because it inserts into them: {"--list-parameters"} becomes
    // --plugin, the location, --list-parameters.
    realhost::HostRun run (juce::StringArray arguments) const
    {
        arguments.insert (0, "--plugin");
        arguments.insert (1, GetParam().location);
        return realhost::runHost (arguments);
    }

    // GetParam() is valid only while a parameterised test runs, so the plain TEST cases cannot use
    // this.
    static juce::String hostId (const char* id) { return realhost::hostParameterId (GetParam().format, id); }

    // The result points into rows, which must outlive it and stay unchanged. It is nullptr when no
    // row has the id, so callers assert before they dereference.
    const juce::StringArray* findRow (const std::vector<juce::StringArray>& rows, const char* id) const
    {
        for (const auto& row : rows)
            if (row[1] == hostId (id))
                return &row;

        return nullptr;
    }

    // Below HOME, which every test process has to itself: ctest runs the cases side by side, and
    // two of them could pick the same free name in the shared temporary folder.
    juce::File folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("quillmoss-host-test", {}, false);
};

// Compares bits, not values: 0.0f and -0.0f count as different, which == would let pass.
bool equalSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Comes first because memcmp below takes its length from a alone and would read past the end
    // of a shorter b.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}
} // namespace

TEST_P (HostCommandLineTest, ListsTheParametersInTableOrder)
{
    const auto result = run ({"--list-parameters"});
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Columns used by these tests: 0 is the row's index, 1 the id, 2 the name, 4 the default as
    // text, 5 the current value as text, 6 a comma-separated list of flags.
    const auto rows = realhost::parseParameterList (result.output);
    std::vector<juce::StringArray> own;
    int bypassSwitches = 0;

    for (size_t i = 0; i < rows.size(); ++i)
    {
        ASSERT_EQ (rows[i].size(), 7) << rows[i].joinIntoString (" | ");
        // The index counts the bypass row too, so it is checked here, before that row is set
        // aside.
        EXPECT_EQ (rows[i][0], juce::String (i));

        // A format wrapper adds its bypass switch to the plug-in's own parameters.
        if (juce::StringArray::fromTokens (rows[i][6], ",", {}).contains ("bypass"))
            ++bypassSwitches;
        else
            own.push_back (rows[i]);
    }

    // None is fine as well: a format need not add a switch.
    EXPECT_LE (bypassSwitches, 1);
    // Fatal, because the loop at the end indexes own by the size of expected.
    ASSERT_EQ (own.size(), realhost::expectedParameters.size()) << result.output;

    // A copy, so that sorting for LV2 leaves the shared table in its own order.
    std::vector<realhost::ExpectedParameter> expected (realhost::expectedParameters.begin(), realhost::expectedParameters.end());
    const auto isLv2 = GetParam().format == HostedPlugin::Format::lv2;

    // An LV2 description holds its parameters as a set, and hosts list them by URI.
    if (isLv2)
    {
        // Sorts one side by plain id and the other by the host's id. The two orders agree as long
        // as hostParameterId keeps the order of the ids, as a common prefix does.
        std::sort (expected.begin(), expected.end(), [] (const auto& a, const auto& b)
                   { return std::strcmp (a.id, b.id) < 0; });
        std::sort (own.begin(), own.end(), [] (const auto& a, const auto& b)
                   { return a[1] < b[1]; });
    }

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].id);
        EXPECT_EQ (own[i][1], hostId (expected[i].id));
        EXPECT_EQ (own[i][2], expected[i].name);

        // LV2 has no notion of a parameter the host may not automate.
        if (!isLv2)
        {
            EXPECT_EQ (juce::StringArray::fromTokens (own[i][6], ",", {}).contains ("automatable"), expected[i].automatable);
        }
    }
}

TEST_P (HostCommandLineTest, NamesTheStepsOfChoicesAsThePluginDoes)
{
    // Sets two of the six choices by the text of their step. The other four must still show their
    // default, so a change that spills over into another parameter fails too.
    const auto result = run ({"--set", "lfoSyncedSpeed=Thirty two bars", "--set", "quantization=Octaves", "--list-parameters"});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto rows = realhost::parseParameterList (result.output);

    const std::tuple<const char*, const char*, const char*> choices[] = {
        // id, default text, value text
        {"recordingMode", "Auto recording", "Auto recording"},
        {"bufferLengthSynced", "Two bars", "Two bars"},
        {"looperSizeSynced", "Quarter note (1/4 bar)", "Quarter note (1/4 bar)"},
        {"lfoSyncedSpeed", "Four bars", "Thirty two bars"},
        {"motionMode", "Forward", "Forward"},
        {"quantization", "None", "Octaves"},
    };

    for (const auto& [id, defaultText, valueText] : choices)
    {
        const auto* row = findRow (rows, id);
        ASSERT_NE (row, nullptr) << id;
        EXPECT_EQ ((*row)[4], defaultText) << id;
        EXPECT_EQ ((*row)[5], valueText) << id;
    }
}

// The transport stops at sample 20000, which is no multiple of the 300-sample block, so the change
// falls inside a block. Neither that nor the tempo and metre may alter a single bit of the quiet
// signal.
TEST_P (HostCommandLineTest, RendersAFileThroughThePlugin)
{
    const auto input = realhost::makeQuietSignal (48000, 48000.0);
    realhost::writeWav (path ("in.wav"), input, 48000.0);

    const auto result = run ({"--input", path ("in.wav"), "--output", path ("out.wav"), "--block", "300",
                              "--bpm", "96", "--time-signature", "3/4", "--transport", "playing@0,stopped@20000,playing@30000"});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("rendered 48000 samples at 48000 Hz")) << result.output;
    // Lengths are compared as well, so a delay made up for with extra samples, or a cut end, fails
    // like a wrong sample.
    EXPECT_TRUE (equalSamples (realhost::readWav (path ("out.wav")), input));
}

// The file holds the first channel of the signal, and the expected output holds that channel
// twice. A one-channel output fails on the channel count.
TEST_P (HostCommandLineTest, FeedsAMonoFileToBothInputs)
{
    const auto stereo = realhost::makeQuietSignal (4800, 48000.0);
    juce::AudioBuffer<float> mono (1, stereo.getNumSamples()), expected (2, stereo.getNumSamples());
    mono.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
    expected.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
    expected.copyFrom (1, 0, stereo, 0, 0, stereo.getNumSamples());
    realhost::writeWav (path ("mono.wav"), mono, 48000.0);

    const auto result = run ({"--input", path ("mono.wav"), "--output", path ("out.wav")});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (equalSamples (realhost::readWav (path ("out.wav")), expected));
}

TEST_P (HostCommandLineTest, StateSavedByOneProcessRestoresInAnother)
{
    auto result = run ({"--set", "dryVolume=42", "--set", "motionMode=Backward", "--save-state", path ("first.state")});
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // A run without changes, to learn what a state with default values looks like.
    result = run ({"--save-state", path ("fresh.state")});
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Identical files mean that the two changed parameters leave no trace in the state, so there
    // is nothing whose return could be checked.
    if (juce::File (path ("fresh.state")).hasIdenticalContentTo (path ("first.state")))
        GTEST_SKIP() << "the plug-in keeps no state of its own yet";

    // One run loads, lists and saves again, so the list shows the restored values and the second
    // file shows whether they survive another save.
    result = run ({"--load-state", path ("first.state"), "--list-parameters", "--save-state", path ("second.state")});
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto rows = realhost::parseParameterList (result.output);
    const auto* dryVolume = findRow (rows, "dryVolume");
    const auto* motionMode = findRow (rows, "motionMode");
    ASSERT_NE (dryVolume, nullptr);
    ASSERT_NE (motionMode, nullptr);
    // getFloatValue reads the number at the start of the text, so a unit after it does no harm.
    EXPECT_EQ ((*dryVolume)[5].getFloatValue(), 42.0f);
    EXPECT_EQ ((*motionMode)[5], "Backward");

    juce::MemoryBlock first, second;
    ASSERT_TRUE (juce::File (path ("first.state")).loadFileAsData (first));
    ASSERT_TRUE (juce::File (path ("second.state")).loadFileAsData (second));
    // Saving what was loaded must give the same bytes, not just the same two values.
    EXPECT_EQ (first, second);
}

TEST_P (HostCommandLineTest, ShrugsOffADamagedStateFile)
{
    juce::MemoryBlock garbage (5000);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    juce::Random random (99);

    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) random.nextInt (256);

    ASSERT_TRUE (juce::File (path ("damaged.state")).replaceWithData (garbage.getData(), garbage.getSize()));

    const auto result = run ({"--load-state", path ("damaged.state"), "--list-parameters"});
    // Content that makes no sense is not an error to the host, unlike a state file it cannot read,
    // which ends with exit code 1 in RejectsWhatItCannotDo.
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto rows = realhost::parseParameterList (result.output);
    const auto* dryVolume = findRow (rows, "dryVolume");
    ASSERT_NE (dryVolume, nullptr);
    EXPECT_EQ ((*dryVolume)[5], (*dryVolume)[4]) << "a damaged state changes nothing";
}

// Starts the host with fork and exec instead of run(), because the test needs the process id to
// send a signal while the host is still running.
TEST_P (HostCommandLineTest, HoldsUntilTerminatedThenSavesState)
{
    int pipeEnds[2];
    ASSERT_EQ (pipe (pipeEnds), 0);

    // The strings are made before the fork, so the child has nothing to allocate and goes straight
    // to dup2, close and execl.
    const auto binary = realhost::hostBinary().getFullPathName().toStdString();
    const auto plugin = GetParam().location.toStdString();
    const auto state = path ("held.state").toStdString();
    const auto pid = fork();
    ASSERT_GE (pid, 0);

    if (pid == 0)
    {
        dup2 (pipeEnds[1], STDOUT_FILENO);
        close (pipeEnds[0]);
        // Holding for 120 seconds is far beyond the 10 seconds allowed below, so an exit in time
        // comes from the signal and not from the end of the hold.
        execl (binary.c_str(), binary.c_str(), "--plugin", plugin.c_str(), "--hold-seconds", "120",
               "--save-state", state.c_str(), (char*) nullptr);
        // Reached only when execl fails. _exit keeps the child from running the exit handlers and
        // flushing the output buffers it copied from the test process.
        _exit (127);
    }

    // While the parent kept this end open, read() would wait for ever instead of reporting the end
    // of output if the host quit early.
    close (pipeEnds[1]);
    juce::String output;
    char chunk[256];

    // Searches the text gathered so far, not the latest chunk, since "holding" may arrive split
    // over two reads. The end of output or a read error also ends the loop, and the assertion
    // below then fails.
    for (ssize_t got; !output.contains ("holding") && (got = read (pipeEnds[0], chunk, sizeof (chunk))) > 0;)
        output += juce::String::fromUTF8 (chunk, (int) got);

    close (pipeEnds[0]);
    ASSERT_TRUE (output.contains ("holding")) << output;

    const auto signalled = juce::Time::getMillisecondCounterHiRes();
    kill (pid, SIGTERM);
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);

    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - signalled, 10000.0);
    // False if SIGTERM itself killed the process, so this demands that the host catches the signal
    // and exits by its own path. The exit status below has a meaning only then.
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    // getSize() gives 0 for a missing file too, so this covers both a missing and an empty state.
    EXPECT_GT (juce::File (path ("held.state")).getSize(), 0);
}

TEST_P (HostCommandLineTest, HoldPlaysItsInputOverAndOverAndRecordsTheOutput)
{
    // A short, quiet signal that the plug-in passes through untouched.
    const auto input = realhost::makeQuietSignal (4000, 48000.0);
    realhost::writeWav (path ("loop.wav"), input, 48000.0);

    // Held long enough that a busy machine, which may keep the hold's thread waiting, still
    // leaves it a quarter of a second of blocks.
    const auto result = run ({"--hold-seconds", "2", "--hold-input", path ("loop.wav"), "--hold-output", path ("held.wav"), "--block", "400"});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains (" blocks of 400 samples: longest ")) << result.output;
    // 400 samples at 48000 Hz last 8.333 ms.
    EXPECT_TRUE (result.output.contains (" ms of a 8.333 ms period, ")) << result.output;

    const auto held = realhost::readWav (path ("held.wav"));
    ASSERT_EQ (held.getNumChannels(), 2);
    // 12000 samples are 30 blocks of 400, or three passes over the 4000-sample input, so the
    // recording crosses the loop point at least twice.
    ASSERT_GE (held.getNumSamples(), 12000); // at least a quarter of a second went by
    EXPECT_EQ (held.getNumSamples() % 400, 0);

    // Sample 4000 of the recording must be input sample 0 again. The assertion is fatal, so one
    // slip does not report thousands of samples.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < held.getNumSamples(); ++i)
            ASSERT_EQ (held.getSample (channel, i), input.getSample (channel, i % input.getNumSamples())) << channel << " " << i;
}

// The case's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (Formats, HostCommandLineTest, testing::ValuesIn (realhost::formatsForCommandLine()),
                          [] (const auto& formatCase)
                          { return std::string (formatCase.param.name); });

// Exit code 2 stands for a command line that is wrong in itself, 1 for a well-formed request that
// cannot be carried out, such as a missing bundle or an unknown parameter.
TEST (HostCommandLine, RejectsWhatItCannotDo)
{
    const auto vst3 = realhost::vst3Bundle().getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        // Looked for anywhere in the output, so the wording around it may change.
        const char* message;
    };

    const Case cases[] = {
        {{}, 2, "usage:"},
        {{"--plugin", vst3, "--bogus"}, 2, "unknown option --bogus"},
        {{"--plugin", vst3, "--transport", "paused@5"}, 2, "--transport needs"},
        {{"--plugin", vst3, "--block", "0"}, 2, "--block needs"},
        {{"--plugin", vst3, "--input", "in.wav"}, 2, "--input and --output go together"},
        {{"--plugin", vst3, "--set", "dryVolume"}, 2, "--set needs the form id=value"},
        {{"--plugin", "/nowhere/Missing.vst3"}, 1, "no VST3 bundle"},
        {{"--plugin", "Quillmoss"}, 1, "not a .vst3 bundle, a .lv2 bundle or an LV2 URI"},
        {{"--plugin", "https://example.com/no-such-plugin"}, 1, "no plug-in found"},
        {{"--plugin", vst3, "--set", "noSuchParameter=1"}, 1, "no parameter noSuchParameter"},
        {{"--plugin", vst3, "--set", "motionMode=Sideways"}, 1, "choose one of Wander, Forward"},
        {{"--plugin", vst3, "--set", "reversed=maybe"}, 1, "reversed is a switch"},
        {{"--plugin", vst3, "--set-normalised", "dryVolume=1.5"}, 1, "between 0 and 1"},
        {{"--plugin", vst3, "--load-state", "/nowhere/state"}, 1, "cannot read /nowhere/state"},
        {{"--plugin", vst3, "--input", "/nowhere/in.wav", "--output", "/tmp/x.wav"}, 1, "cannot read /nowhere/in.wav"},
        {{"--plugin", vst3, "--hold-output", "/tmp/x.wav"}, 2, "need --hold-seconds"},
        {{"--plugin", vst3, "--hold-seconds", "1", "--hold-input", "/nowhere/in.wav"}, 1, "cannot read /nowhere/in.wav"},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments.joinIntoString (" "));
        const auto result = realhost::runHost (testCase.arguments);
        // Not fatal, so one wrong case does not hide the ones after it.
        EXPECT_EQ (result.exitCode, testCase.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (testCase.message)) << result.output;
    }
}

TEST (HostCommandLine, RefusesAnLv2BundleThatAnInstalledCopyWouldReplace)
{
    // HOME is a temporary folder for the whole test run.
    const auto userBundles = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".lv2");
    // The .lv2 folder in HOME is on the usual LV2 search path, so this copy counts as installed.
    ASSERT_TRUE (realhost::lv2Bundle().copyDirectoryTo (userBundles.getChildFile ("Quillmoss.lv2")));

    const auto result = realhost::runHost ({"--plugin", realhost::lv2Bundle().getFullPathName(), "--list-parameters"});
    // Removed before the checks, so the installed copy cannot affect later runs of the host
    // whatever the result.
    userBundles.deleteRecursively();

    EXPECT_EQ (result.exitCode, 1) << result.output;
    EXPECT_TRUE (result.output.contains ("remove that copy")) << result.output;
}
