#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "host/HostedPlugin.h"

#include <array>

/** What the tests in real hosts share: where the built plug-in and host are, what a
    host must see of the plug-in, a quiet test signal and a way to run the host. */
namespace realhost
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    bool automatable;
};

/** Every parameter in the order a host must list it. */
extern const std::array<ExpectedParameter, 39> expectedParameters;

/** The ID a host of this format sees for the parameter with this string ID: VST3
    carries the wrapper's numeric ID, a hash of the string. */
juce::String hostParameterId (HostedPlugin::Format, const juce::String& id);

struct FormatCase
{
    const char* name;
    HostedPlugin::Format format;
    juce::String location; // what --plugin receives
};

inline void PrintTo (const FormatCase& formatCase, std::ostream* stream) { *stream << formatCase.name; }

/** Where the build put them. */
juce::File vst3Bundle();
juce::File lv2Bundle();
juce::File hostBinary();

/** The VST3 by bundle path and the LV2 by bundle path. */
std::array<FormatCase, 2> formatsByBundle();

/** The VST3 by bundle path and the LV2 by URI (found through LV2_PATH). */
std::array<FormatCase, 2> formatsForCommandLine();

/** Two uncorrelated channels peaking near -34 dBFS, below every level the plug-in
    reacts to, so it must pass them through untouched. */
juce::AudioBuffer<float> makeQuietSignal (int numSamples, double sampleRate);

void writeWav (const juce::File&, const juce::AudioBuffer<float>&, double sampleRate);
juce::AudioBuffer<float> readWav (const juce::File&);

struct HostRun
{
    int exitCode = -1;
    juce::String output; // stdout and stderr
};

HostRun runHost (const juce::StringArray& arguments);

/** The rows of --list-parameters, by column: index, id, name, default, default text,
    value, flags. */
std::vector<juce::StringArray> parseParameterList (const juce::String& output);
} // namespace realhost
