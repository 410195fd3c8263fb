#include "compat/Compat.h"
#include "support/AllocationCounter.h"

// Processing as hosts drive it: every common rate and block size, block sizes that change from
// call to call, and automation of every parameter every 32 samples. Nothing that comes out may be
// infinite, not a number or denormal, and the plug-in records and plays throughout.

using compat::Session;

namespace
{
struct RateCase
{
    realhost::FormatCase format;
    double sampleRate;
};

void PrintTo (const RateCase& c, std::ostream* stream) { *stream << c.format.name << " at " << c.sampleRate; }

std::vector<RateCase> everyFormatAndRate()
{
    std::vector<RateCase> cases;

    for (const auto& format : realhost::formatsByBundle())
        for (auto rate : compat::sampleRates)
            cases.push_back ({format, rate});

    return cases;
}

class ProcessingAtEveryRate : public testing::TestWithParam<RateCase>
{
};

class Processing : public testing::TestWithParam<realhost::FormatCase>
{
};
} // namespace

TEST_P (ProcessingAtEveryRate, EveryBlockSizeRecordsAndPlaysCleanly)
{
    const auto rate = GetParam().sampleRate;

    for (auto blockSize : compat::blockSizes)
    {
        SCOPED_TRACE ("block size " + std::to_string (blockSize));
        auto plugin = compat::loadPrepared (GetParam().format, rate, blockSize);
        ASSERT_NE (plugin, nullptr);

        // A one-second take, then the layer playing.
        Session session (*plugin, blockSize);
        EXPECT_TRUE (session.recordATake (blockSize));
        session.run ((int) (0.5 * rate), blockSize);

        EXPECT_EQ (session.check.notFinite, 0);
        EXPECT_EQ (session.check.denormal, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, ProcessingAtEveryRate, testing::ValuesIn (everyFormatAndRate()),
                          [] (const auto& rateCase)
                          { return std::string (rateCase.param.format.name) + "_" + std::to_string ((int) rateCase.param.sampleRate); });

TEST_P (Processing, BlockSizesThatChangeFromCallToCallStayClean)
{
    auto plugin = compat::loadPrepared (GetParam(), 48000.0, 4096);
    ASSERT_NE (plugin, nullptr);
    Session session (*plugin, 4096);
    juce::Random random (3);

    const auto nextSize = [&random]
    { return random.nextBool() ? 1 + random.nextInt (16) : 1 + random.nextInt (4096); };

    // Until a take is stored, then on while it plays.
    for (int chunk = 0; chunk < 100 && compat::readPluginState (GetParam().format, plugin->getState()).layers.empty(); ++chunk)
    {
        for (const auto end = session.position + 4800; session.position < end;)
            session.runBlock (nextSize());

        compat::serveMessages (10);
    }

    for (const auto end = session.position + 24000; session.position < end;)
        session.runBlock (nextSize());

    EXPECT_EQ (session.check.notFinite, 0);
    EXPECT_EQ (session.check.denormal, 0);
    EXPECT_GE (compat::readPluginState (GetParam().format, plugin->getState()).layers.size(), 1u);
}

TEST_P (Processing, RandomAutomationOfEveryParameterEvery32SamplesStaysClean)
{
    auto plugin = compat::loadPrepared (GetParam(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    Session session (*plugin, 512);
    EXPECT_TRUE (session.recordATake (512));

    auto parameters = plugin->getParameters();
    parameters.erase (std::remove_if (parameters.begin(), parameters.end(), [] (const auto& parameter)
                                      { return parameter.bypass; }),
                      parameters.end());
    ASSERT_EQ (parameters.size(), 39u);

    juce::Random random (5);
    juce::String error;

    for (const auto end = session.position + 2 * 48000; session.position < end;)
    {
        for (const auto& parameter : parameters)
            ASSERT_TRUE (plugin->setParameterNormalised (parameter.id, random.nextFloat(), error)) << error;

        session.runBlock (32);

        // The host's message thread keeps up too, as in a session.
        if (session.position % 4800 == 0)
            compat::serveMessages (1);
    }

    EXPECT_EQ (session.check.notFinite, 0);
    EXPECT_EQ (session.check.denormal, 0);

    // Still answering, with a state that reads back.
    EXPECT_TRUE (compat::readPluginState (GetParam().format, plugin->getState()).found);
}

// The processor's own processBlock is checked in-process (HostConditionsTest); of the hosted
// formats only LV2 can be checked as a whole, since the VST3 wrapper of this framework version
// allocates a little on every call itself.
TEST (HostedLv2, AllocatesNothingWhileItRunsAndIsAutomated)
{
    if (!ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    const auto format = realhost::formatsByBundle()[1];
    ASSERT_EQ (format.format, HostedPlugin::Format::lv2);
    auto plugin = compat::loadPrepared (format, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    Session session (*plugin, 512);

    // Whole blocks only: the framework's LV2 wrapper itself reallocates its buffer whenever a
    // block is longer than the one before.
    session.run (10 * 512, 512);
    compat::serveMessages (50);

    int allocations = 0;
    const auto countedBlock = [&] (int numSamples)
    {
        ScopedAllocationCounter counter;
        session.runBlock (numSamples);
        allocations += counter.getCount() + counter.getFreeCount();
    };

    // Through a take, its end, and playback; the message thread and the worker get their time
    // between the blocks, as in a session.
    const auto hasLayers = [&]
    { return !compat::readPluginState (format.format, plugin->getState()).layers.empty(); };

    for (int chunk = 0; chunk < 100 && !hasLayers(); ++chunk)
    {
        for (int i = 0; i < 10; ++i)
            countedBlock (512);

        compat::serveMessages (10);
    }

    ASSERT_TRUE (hasLayers());

    for (int i = 0; i < 50; ++i)
        countedBlock (512);

    EXPECT_EQ (allocations, 0);

    // Then every parameter moving every 32 samples; the wrapper applies the changes in the block.
    // The host's message thread drains what the plug-in tells it between blocks, as in a session:
    // the framework's LV2 host queues the plug-in's output events for its message thread and
    // grows that queue, on the audio thread, when nothing drains it, which is the host's
    // allocation, not the plug-in's. The worker's parameter writes made for the audio thread
    // reach the host that way, more of them the further it falls behind.
    auto parameters = plugin->getParameters();
    juce::Random random (9);
    juce::String error;

    int block = 0;

    for (const auto end = session.position + 48000; session.position < end; ++block)
    {
        for (const auto& parameter : parameters)
            if (!parameter.bypass)
                plugin->setParameterNormalised (parameter.id, random.nextFloat(), error);

        countedBlock (32);

        if (block % 50 == 49)
            compat::serveMessages (20);
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (session.check.notFinite, 0);
    EXPECT_EQ (session.check.denormal, 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, Processing, testing::ValuesIn (realhost::formatsByBundle()), compat::formatName);
