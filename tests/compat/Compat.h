#pragma once

#include "realhost/RealHost.h"

#include <gtest/gtest.h>

/** What the host-compatibility checks share: a plug-in loaded and prepared as a DAW does, the
    signal a session plays through it, checks of what comes out, and the plug-in's own state block
    read out of the format's container. */
namespace compat
{
constexpr double sampleRates[] = {44100.0, 48000.0, 96000.0};
constexpr int blockSizes[] = {1, 7, 64, 256, 512, 1024, 4096};

/** Loaded and prepared at the rate and largest block; null after a reported failure. Takes are
    made one second long, so a short run records and then plays. */
std::unique_ptr<HostedPlugin> loadPrepared (const realhost::FormatCase&, double sampleRate, int blockSize);

/** Lets the message thread serve what the plug-in left it (its timers, the host's parameter
    notifications) for a while. */
void serveMessages (int milliseconds);

/** A two-tone signal, loud enough to start takes by level, with quiet gaps so takes end. */
float sessionSample (int channel, juce::int64 sample, double sampleRate);

/** Counts what no host may receive: values that are not finite, and denormals. */
struct OutputCheck
{
    void add (const juce::AudioBuffer<float>&, int numSamples);

    int notFinite = 0;
    int denormal = 0;
};

/** Runs the session signal through the plug-in in blocks of the sizes given, from `position` on. */
struct Session
{
    Session (HostedPlugin&, int maximumBlockSize);

    void run (int numSamples, int blockSize);
    void runBlock (int numSamples);

    /** Runs until the plug-in has stored a take; false when none comes within seconds of audio.
        The blocks run far faster than real time, so the message thread is served between them:
        the plug-in's timers and its worker keep to the clock, as they would in a session. */
    bool recordATake (int blockSize, double seconds = 10.0);

    HostedPlugin& plugin;
    juce::AudioBuffer<float> input, output;
    juce::int64 position = 0;
    OutputCheck check;
};

/** The plug-in's own state block, as the container of each format carries it. */
struct PluginState
{
    struct Layer
    {
        int numChannels = 0;
        int numSamples = 0;
        std::vector<float> samples; // channel after channel
    };

    bool found = false;
    juce::String xmlText;
    int content = 0;
    int selectedLayer = 0;
    std::vector<Layer> layers;
};

PluginState readPluginState (HostedPlugin::Format, const juce::MemoryBlock& container);

/** Every parameter's value as the host shows it, by host ID. */
std::map<juce::String, juce::String> parameterTexts (const HostedPlugin&);

/** The formats as test parameters, named after the format. */
std::string formatName (const testing::TestParamInfo<realhost::FormatCase>&);
} // namespace compat
