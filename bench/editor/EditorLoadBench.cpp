// How much of a core the open editor costs: the main view polls the processor 12 times a
// second and repaints in a real window (run it under an X server, see scripts/bench-editor),
// while an audio thread feeds the processor in real time with seven loopers playing.
//
// Usage: quillmoss_editor_bench [seconds per scale] [scales...]   (defaults: 10 s, scales 1 and 2)

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace juce
{
// The framework's own message pump; its public wrappers are hidden without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

double threadCpuSeconds()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + 1.0e-6 * ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec);
}

void fillSine (juce::AudioBuffer<float>& buffer, double& phase)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto sample = (float) (0.3 * std::sin (phase));
        phase += juce::MathConstants<double>::twoPi * 220.0 / sampleRate;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.setSample (channel, i, sample);
    }
}

void setChoice (QuillMossAudioProcessor& processor, const juce::String& id, const juce::String& choice)
{
    if (auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (processor.valueTreeState.getParameter (id)))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) parameter->choices.indexOf (choice)));
}

void setValue (QuillMossAudioProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = processor.valueTreeState.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Feeds the processor block by block at the pace of a real audio device. */
class AudioThread : public juce::Thread
{
public:
    explicit AudioThread (QuillMossAudioProcessor& p)
        : juce::Thread ("bench audio")
        , processor (p)
    {
    }

    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        const auto blockMs = 1000.0 * blockSize / sampleRate;
        auto deadline = juce::Time::getMillisecondCounterHiRes();
        const auto cpuAtStart = threadCpuSeconds();

        while (!threadShouldExit())
        {
            fillSine (buffer, phase);
            processor.processBlock (buffer, midi);

            deadline += blockMs;
            const auto wait = deadline - juce::Time::getMillisecondCounterHiRes();

            if (wait > 0)
                juce::Thread::sleep ((int) wait);
        }

        cpuSeconds = threadCpuSeconds() - cpuAtStart;
    }

    QuillMossAudioProcessor& processor;
    std::atomic<double> cpuSeconds{0.0};
};

/** Wakes the blocking message loop now and then, so it can see its time is up. */
struct Wakeup : public juce::Timer
{
    Wakeup() { startTimerHz (10); }
    void timerCallback() override {}
};

/** Runs the message loop for a while; returns the message thread's CPU seconds meanwhile. */
double runMessageLoop (double seconds)
{
    const Wakeup wakeup;
    const auto cpuAtStart = threadCpuSeconds();
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);

    return threadCpuSeconds() - cpuAtStart;
}

/** Records a few seconds of sine and starts the loopers, as a user would from the editor. */
void recordAndPlay (QuillMossAudioProcessor& processor)
{
    setValue (processor, processor.looperNumId, 7.0f);
    setValue (processor, processor.bufferLengthSecondsId, 4.0f);
    setChoice (processor, processor.recordingModeId, processor.classicRecordingText);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;

    auto runFor = [&] (double seconds)
    {
        for (int i = 0; i < (int) (seconds * sampleRate / blockSize); ++i)
        {
            fillSine (buffer, phase);
            processor.processBlock (buffer, midi);
        }
    };

    runFor (0.1);
    processor.take.requestToggle();
    runFor (4.5);

    // A take that goes on into an overdub is ended: what is measured is plain playback.
    for (int i = 0; i < 100 && processor.take.status() != RecordingStatus::notRecording; ++i)
    {
        if (!processor.take.stopping())
            processor.take.requestToggle();

        runFor (0.1);
    }

    if (processor.playbackStatus != PlaybackStatus::playing && processor.playbackStatus != PlaybackStatus::starting)
    {
        processor.playPauseToggleRequested = true;
        runFor (0.1);
    }

    runFor (2.0);
}

int loopersPlaying (QuillMossAudioProcessor& processor)
{
    const juce::ScopedLock lock (processor.looperLock);
    return processor.loopers.size();
}
} // namespace

int main (int argc, char** argv)
{
    const auto seconds = argc > 1 ? juce::String (argv[1]).getDoubleValue() : 10.0;
    juce::Array<double> scales;

    for (int i = 2; i < argc; ++i)
        scales.add (juce::String (argv[i]).getDoubleValue());

    if (scales.isEmpty())
        scales = {1.0, 2.0};

    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryHome home;

    for (auto scale : scales)
    {
        QuillMossAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        recordAndPlay (processor);

        AudioThread audio (processor);
        audio.startThread (juce::Thread::Priority::highest);

        // The audio thread alone first, so its own share can be told apart.
        runMessageLoop (1.0);
        const auto idleCpu = runMessageLoop (seconds);

        processor.windowScale = scale;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);

        runMessageLoop (1.0); // the window maps and the first images are decoded
        const auto editorCpu = runMessageLoop (seconds);
        const auto loopers = loopersPlaying (processor);

        editor->removeFromDesktop();
        editor.reset();
        audio.stopThread (1000);

        std::printf ("scale %.2f (%d x %d window, %d loopers playing, %d layers): editor %.2f %% of a core "
                     "(message thread %.2f %% open, %.2f %% closed); audio thread %.2f %%\n",
                     scale, (int) (784 * scale), (int) (580 * scale), loopers, processor.layers.size(),
                     100.0 * (editorCpu - idleCpu) / seconds, 100.0 * editorCpu / seconds,
                     100.0 * idleCpu / seconds, 100.0 * audio.cpuSeconds / (seconds * 2.0 + 2.0));
    }

    return 0;
}
