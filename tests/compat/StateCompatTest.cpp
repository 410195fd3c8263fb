#include "compat/Compat.h"

#include <thread>

// The state a host keeps for the plug-in: it reads back to the same bytes, it recalls parameters
// and layers in a fresh instance, it can be set from another thread while blocks run, and the
// layers follow the host to another sample rate.

using compat::Session;

namespace
{
class HostState : public testing::TestWithParam<realhost::FormatCase>
{
protected:
    HostedPlugin::Format format() const { return GetParam().format; }

    /** An instance with changed parameters and a recorded take, settled. */
    std::unique_ptr<HostedPlugin> recordedInstance()
    {
        auto plugin = compat::loadPrepared (GetParam(), 48000.0, 512);

        if (plugin == nullptr)
            return nullptr;

        juce::String error;

        for (const auto& [id, value] : {std::pair<const char*, const char*>{"dryVolume", "37"}, {"looperSize", "2.5"}, {"motionMode", "Ping-pong"}, {"semitone", "-5"}})
            EXPECT_TRUE (plugin->setParameter (id, value, error)) << error;

        Session session (*plugin, 512);
        EXPECT_TRUE (session.recordATake (512));
        session.run (24000, 512);

        // The plug-in mirrors its transport to its trigger parameters from its worker thread.
        compat::serveMessages (200);
        return plugin;
    }
};

bool sameLayers (const compat::PluginState& a, const compat::PluginState& b)
{
    if (a.layers.size() != b.layers.size())
        return false;

    for (size_t i = 0; i < a.layers.size(); ++i)
        if (a.layers[i].numChannels != b.layers[i].numChannels || a.layers[i].samples != b.layers[i].samples)
            return false;

    return true;
}

float layerRms (const compat::PluginState::Layer& layer)
{
    double sum = 0.0;

    for (auto x : layer.samples)
        sum += (double) x * x;

    return layer.samples.empty() ? 0.0f : (float) std::sqrt (sum / (double) layer.samples.size());
}
} // namespace

TEST_P (HostState, SetThenGetYieldsTheSameBytes)
{
    auto plugin = recordedInstance();
    ASSERT_NE (plugin, nullptr);

    const auto saved = plugin->getState();
    const auto state = compat::readPluginState (format(), saved);
    ASSERT_TRUE (state.found);
    ASSERT_GE (state.layers.size(), 1u);

    plugin->setState (saved);
    EXPECT_EQ (plugin->getState(), saved);

    // A state without layers too.
    auto fresh = compat::loadPrepared (GetParam(), 48000.0, 512);
    ASSERT_NE (fresh, nullptr);
    const auto empty = fresh->getState();
    ASSERT_TRUE (compat::readPluginState (format(), empty).layers.empty());

    plugin->setState (empty);
    EXPECT_EQ (plugin->getState(), empty);
}

TEST_P (HostState, AFreshInstanceRestoresTheParametersAndLayers)
{
    auto original = recordedInstance();
    ASSERT_NE (original, nullptr);
    const auto saved = original->getState();
    const auto texts = compat::parameterTexts (*original);

    auto restored = compat::loadPrepared (GetParam(), 48000.0, 512);
    ASSERT_NE (restored, nullptr);
    restored->setState (saved);

    EXPECT_EQ (restored->getState(), saved);

    // An LV2 host learns of the restored values in the next block. In that block the restored
    // instance follows the host's rolling transport, which its three trigger parameters mirror.
    restored->process (nullptr, nullptr, 512);
    auto restoredTexts = compat::parameterTexts (*restored);
    auto originalTexts = texts;

    for (const auto* trigger : {"externalRecord", "externalPlay", "externalClear"})
        for (auto* values : {&restoredTexts, &originalTexts})
            values->erase (realhost::hostParameterId (format(), trigger));

    EXPECT_EQ (restoredTexts, originalTexts);
    EXPECT_EQ (texts.at (realhost::hostParameterId (format(), "motionMode")), "Ping-pong");

    const auto state = compat::readPluginState (format(), restored->getState());
    ASSERT_GE (state.layers.size(), 1u);
    EXPECT_TRUE (sameLayers (state, compat::readPluginState (format(), saved)));
}

TEST_P (HostState, StateSetFromABackgroundThreadWhileBlocksRun)
{
    juce::MemoryBlock withLayers, withoutLayers, damaged;

    {
        auto source = recordedInstance();
        ASSERT_NE (source, nullptr);
        withLayers = source->getState();
    }

    {
        auto fresh = compat::loadPrepared (GetParam(), 48000.0, 512);
        ASSERT_NE (fresh, nullptr);
        withoutLayers = fresh->getState();
    }

    damaged = withLayers;
    damaged.setSize (damaged.getSize() / 2);
    const juce::MemoryBlock* states[] = {&withLayers, &withoutLayers, &damaged};

    auto plugin = compat::loadPrepared (GetParam(), 48000.0, 256);
    ASSERT_NE (plugin, nullptr);

    std::atomic<bool> stopAudio{false}, settingDone{false};
    compat::OutputCheck check;

    std::thread audio ([&]
                       {
        Session session (*plugin, 256);

        while (! stopAudio)
            session.runBlock (256);

        check = session.check; });

    std::thread setter ([&]
                        {
        for (int i = 0; i < 24; ++i)
        {
            plugin->setState (*states[i % 3]);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }

        settingDone = true; });

    // The VST3 host hands state calls to the message thread, which keeps serving.
    while (!settingDone)
        compat::serveMessages (5);

    setter.join();
    stopAudio = true;
    audio.join();

    EXPECT_EQ (check.notFinite, 0);
    EXPECT_EQ (check.denormal, 0);

    // Still whole: the last state set is what it holds.
    plugin->setState (withLayers);
    EXPECT_TRUE (sameLayers (compat::readPluginState (format(), plugin->getState()), compat::readPluginState (format(), withLayers)));
}

TEST_P (HostState, LayersFollowTheHostToAnotherSampleRate)
{
    auto plugin = recordedInstance();
    ASSERT_NE (plugin, nullptr);

    const auto before = compat::readPluginState (format(), plugin->getState());
    ASSERT_EQ (before.layers.size(), 1u);
    ASSERT_EQ (before.layers[0].numSamples, 48000) << "a one-second take";

    for (auto rate : {96000.0, 44100.0})
    {
        SCOPED_TRACE (rate);
        plugin->release();
        plugin->setProcessingDetails (rate, 512);
        juce::String error;
        ASSERT_TRUE (plugin->prepare ({}, error)) << error;
        plugin->process (nullptr, nullptr, 512);

        const auto after = compat::readPluginState (format(), plugin->getState());
        ASSERT_EQ (after.layers.size(), 1u);
        EXPECT_EQ (after.layers[0].numSamples, (int) rate) << "still one second long";
        EXPECT_NEAR (layerRms (after.layers[0]), layerRms (before.layers[0]), 0.05f * layerRms (before.layers[0]));
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostState, testing::ValuesIn (realhost::formatsByBundle()), compat::formatName);
