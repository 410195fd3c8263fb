#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/HostPlayHead.h"

#include <atomic>
#include <memory>
#include <vector>

/** One instance of a built plug-in, loaded through the VST3 or LV2 hosting of the
    framework the way a DAW loads it: by bundle path or LV2 URI, with a play head,
    parameters reached by ID and state saved as the format's own state.

    Everything except process() runs on the message thread: the caller owns a
    juce::ScopedJuceInitialiser_GUI on that thread.
*/
class HostedPlugin
{
public:
    enum class Format
    {
        vst3,
        lv2
    };

    /** `pathOrUri`: a .vst3 bundle, a .lv2 bundle, or an LV2 plug-in URI looked up in
        LV2_PATH (or the usual LV2 folders when it is not set). Returns null and fills
        `error` when nothing loads. */
    static std::unique_ptr<HostedPlugin> load (const juce::String& pathOrUri, double sampleRate, int blockSize, juce::String& error);

    ~HostedPlugin();

    Format getFormat() const { return format; }
    juce::AudioPluginInstance& getInstance() { return *instance; }
    HostPlayHead& getPlayHead() { return playHead; }
    double getSampleRate() const { return sampleRate; }
    int getBlockSize() const { return blockSize; }
    int getNumInputChannels() const { return instance->getTotalNumInputChannels(); }
    int getNumOutputChannels() const { return instance->getTotalNumOutputChannels(); }

    /** The rate and the largest block the next prepare() announces, as a host does when
        its audio settings change. */
    void setProcessingDetails (double newSampleRate, int newBlockSize);

    /** Enables the main buses and calls prepareToPlay; the play head starts over. */
    bool prepare (HostPlayHead::Settings transport, juce::String& error);
    void release();

    //==============================================================================
    struct ParameterInfo
    {
        int index = 0;
        juce::String id;
        juce::String name;
        float defaultValue = 0.0f; // normalised as the format reports it
        juce::String defaultText;
        juce::String valueText;
        bool automatable = true;
        bool bypass = false; // added by the format wrapper, not by the plug-in
    };

    std::vector<ParameterInfo> getParameters() const;

    /** The ID a host sees: the plug-in's own ID for LV2, and the VST3 wrapper's numeric
        ID for VST3 (VST3 carries no string IDs). */
    juce::String getParameterId (const juce::AudioProcessorParameter&) const;

    /** Finds a parameter by the ID getParameterId() gives or, for VST3, by the plug-in's
        string ID, which the framework's VST3 wrapper turns into the numeric ID by hash. */
    juce::AudioProcessorParameter* findParameter (const juce::String& id) const;

    /** Sets a parameter in its own terms: a number in the parameter's units, a choice
        text, or on/off, true/false, yes/no, 1/0 for a switch. */
    bool setParameter (const juce::String& id, const juce::String& value, juce::String& error);

    /** Sets a parameter by its normalised value (0 to 1, as the format normalises it). */
    bool setParameterNormalised (const juce::String& id, float value, juce::String& error);

    /** The names of the programs a host offers in its program menu, in order. */
    juce::StringArray getProgramNames() const;

    /** The state block a DAW stores for this instance, in the format's own container. */
    juce::MemoryBlock getState();
    void setState (const juce::MemoryBlock&);

    //==============================================================================
    /** Runs `numSamples` through the plug-in in blocks of at most the block size, cut
        where the transport changes. `input` may be null (silence) and `output` null
        (discarded); a mono input feeds every input channel. Call only after prepare(),
        from one thread at a time. */
    void process (const juce::AudioBuffer<float>* input, juce::AudioBuffer<float>* output, int numSamples);

    /** How the blocks of a real-time run kept their pace. */
    struct RealTimeReport
    {
        int blocks = 0;
        double longestBlockMs = 0.0; // the longest processing of one block
        int lateBlocks = 0;          // blocks whose processing took longer than their own length
    };

    /** Keeps the instance running as in a live session for `seconds`: a thread of its
        own processes blocks at the pace of the sample rate while the calling (message)
        thread dispatches messages. Returns early once `stopRequested` is set. The input
        is silence, or `loopedInput` played over and over; `recording`, when given, receives
        the output from its start until it is full. */
    RealTimeReport runInRealTime (double seconds, const std::atomic<bool>& stopRequested,
                                  const juce::AudioBuffer<float>* loopedInput = nullptr,
                                  juce::AudioBuffer<float>* recording = nullptr);

private:
    HostedPlugin() = default;

    // The format manager owns the module or lilv world the instance lives in, so it
    // must outlive the instance: declaration order matters here.
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    Format format = Format::vst3;
    double sampleRate = 48000.0;
    int blockSize = 512;
    HostPlayHead playHead;
    juce::AudioBuffer<float> blockBuffer;
    juce::MidiBuffer midi;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE (HostedPlugin)
};
