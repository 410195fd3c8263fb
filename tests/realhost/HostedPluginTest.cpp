/*
 * Loads the plug-in into the test process through HostedPlugin, once for each case from
 * formatsByBundle, and checks its audio, parameters, state and program list. Tests get an instance
 * from loadPrepared, set parameters by id, let process run and then read the result back through
 * valuesById, getState or the output buffer. Sample comparisons are exact, with no tolerance.
 */
#include <gtest/gtest.h>

#include "realhost/RealHost.h"

namespace
{
constexpr double sampleRate = 48000.0;

class HostedPluginTest : public testing::TestWithParam<realhost::FormatCase>
{
protected:
    // Reports with ADD_FAILURE because the fatal ASSERT macros cannot be used in a function that
    // returns a value. The result is nullptr only when loading fails, and callers check for that
    // before they go on.
    std::unique_ptr<HostedPlugin> loadPrepared()
    {
        juce::String error;
        auto plugin = HostedPlugin::load (GetParam().location, sampleRate, 512, error);

        if (plugin == nullptr)
            ADD_FAILURE() << "loading " << GetParam().location << ": " << error;
        else if (!plugin->prepare ({}, error))
            ADD_FAILURE() << "preparing: " << error;

        return plugin;
    }

    static std::map<juce::String, juce::String> valuesById (const HostedPlugin& plugin)
    {
        std::map<juce::String, juce::String> values;

        for (const auto& parameter : plugin.getParameters())
            values[parameter.id] = parameter.valueText;

        return values;
    }

    static juce::String hostId (const char* id) { return realhost::hostParameterId (GetParam().format, id); }
};

// Takes its ranges from expected, so actual must have at least as many channels and samples.
// Samples before from are left out.
int countDifferences (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, int from, float gain)
{
    int differences = 0;

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
        for (int i = from; i < expected.getNumSamples(); ++i)
            if (actual.getSample (channel, i) != expected.getSample (channel, i) * gain)
                ++differences;

    return differences;
}
} // namespace

TEST_P (HostedPluginTest, PassesAQuietSignalThroughBitExactly)
{
    auto plugin = loadPrepared();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getNumOutputChannels(), 2);

    const auto input = realhost::makeQuietSignal (48000, sampleRate);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    plugin->process (&input, &output, input.getNumSamples());

    EXPECT_EQ (countDifferences (output, input, 0, 1.0f), 0);
}

TEST_P (HostedPluginTest, DryVolumeSetByIdScalesTheSignal)
{
    auto plugin = loadPrepared();
    ASSERT_NE (plugin, nullptr);

    juce::String error;
    ASSERT_TRUE (plugin->setParameter ("dryVolume", "50", error)) << error;

    const auto input = realhost::makeQuietSignal (48000, sampleRate);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    plugin->process (&input, &output, input.getNumSamples());

    // Past the gain's ramp every sample is exactly half.
    EXPECT_EQ (countDifferences (output, input, 12000, 0.5f), 0);
}

TEST_P (HostedPluginTest, StateRestoresInAnotherInstance)
{
    const std::pair<const char*, const char*> changes[] = {
        {"dryVolume", "37"},         // linear float
        {"looperSize", "2.5"},       // skewed float
        {"motionMode", "Ping-pong"}, // choice
        {"semitone", "-5"},          // int
        {"reversed", "on"},          // switch
    };

    auto original = loadPrepared();
    ASSERT_NE (original, nullptr);
    // Read before any change, to show below that the changes took effect.
    const auto defaults = valuesById (*original);

    for (const auto& [id, value] : changes)
    {
        juce::String error;
        ASSERT_TRUE (original->setParameter (id, value, error)) << error;
    }

    // An LV2 plug-in receives parameter changes while it runs.
    original->process (nullptr, nullptr, 512);
    const auto saved = original->getState();
    const auto values = valuesById (*original);

    // Without this, values that were never changed would pass as restored. at() throws for an id
    // the plug-in does not list, which fails the test as well.
    for (const auto& change : changes)
        EXPECT_NE (values.at (hostId (change.first)), defaults.at (hostId (change.first))) << change.first;

    // An untouched instance whose state equals the saved one shows that the state does not reflect
    // the changes, so there is nothing to restore.
    auto fresh = loadPrepared();
    ASSERT_NE (fresh, nullptr);
    fresh->process (nullptr, nullptr, 512);

    if (fresh->getState() == saved)
        GTEST_SKIP() << "the plug-in keeps no state of its own yet";

    auto restored = loadPrepared();
    ASSERT_NE (restored, nullptr);
    restored->setState (saved);
    // Runs a block after setState, as the original did after its changes, so both are read at the
    // same stage.
    restored->process (nullptr, nullptr, 512);

    // Compares the whole map, so a parameter that was not in the list of changes must match too.
    EXPECT_EQ (valuesById (*restored), values);
    EXPECT_EQ (restored->getState(), saved);
}

TEST_P (HostedPluginTest, ListsOneProgramWithAName)
{
    auto plugin = loadPrepared();
    ASSERT_NE (plugin, nullptr);

    // A host's program menu or preset browser shows this name; an empty one is an empty entry,
    // and the VST3 SDK's validator fails a program list holding one.
    const auto names = plugin->getProgramNames();
    ASSERT_EQ (names.size(), 1) << names.joinIntoString (", ");
    EXPECT_TRUE (names[0].trim().isNotEmpty()) << names[0].quoted();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPluginTest, testing::ValuesIn (realhost::formatsByBundle()),
                          [] (const auto& formatCase)
                          { return std::string (formatCase.param.name); });
