#pragma once

#include "gui/GuiTestSupport.h"

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineFixture.h"
#include "support/TemporaryHome.h"

#include <cmath>
#include <memory>

namespace gui
{
/** Blocks of a sine, as a host would feed them; by default quiet enough (-40 dB) that the
    automatic recording does not start a take. */
inline void feedAudio (QuillMossAudioProcessor& processor, int blocks, float amplitude = 0.01f, int blockSize = 512)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    static double phase = 0.0;

    for (int block = 0; block < blocks; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto sample = amplitude * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * 220.0 / 48000.0;
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }

        processor.processBlock (buffer, midi);
    }
}

/** The editor the processor makes for a host, with the main view's poll timer stopped so a
    test drives the polls itself through timerCallback(). */
inline std::unique_ptr<QuillMossAudioProcessorEditor> openEditor (QuillMossAudioProcessor& processor)
{
    std::unique_ptr<QuillMossAudioProcessorEditor> editor (
        dynamic_cast<QuillMossAudioProcessorEditor*> (processor.createEditor()));
    EXPECT_NE (editor, nullptr);

    if (editor != nullptr)
        editor->mainView.stopTimer();

    return editor;
}

inline void poll (ResizableComponent& view, int times = 1)
{
    for (int i = 0; i < times; ++i)
        view.timerCallback();
}

/** The area a main-view child covers in the editor window. */
inline juce::Rectangle<int> areaInWindow (QuillMossAudioProcessorEditor& editor, juce::Component& child)
{
    return editor.getLocalArea (&child, child.getLocalBounds());
}
} // namespace gui

/** A prepared processor, fed a few blocks of audio, whose settings file lives in a temporary
    HOME, and its editor. */
class EditorTest : public ::testing::Test
{
protected:
    EditorTest()
    {
        processor.prepareToPlay (48000.0, 512);
        gui::feedAudio (processor, 4);
    }

    void open()
    {
        editor = gui::openEditor (processor);
        ASSERT_NE (editor, nullptr);
    }

    ResizableComponent& view() { return editor->mainView; }

    /** Puts the editor into a real window, so the mouse and drags reach it through the peer. */
    void showInWindow()
    {
        window = std::make_unique<gui::DesktopWindow> (editor->getWidth(), editor->getHeight());
        window->addAndMakeVisible (*editor);
        gui::pumpMessages();
    }

    /** Drags files over the window at a point of the main view, through the window's peer. */
    bool dragOver (const juce::StringArray& files, juce::Point<int> inView = {392, 100})
    {
        return window->getPeer()->handleDragMove (dragInfo (files, inView));
    }

    void dragAway (const juce::StringArray& files) { window->getPeer()->handleDragExit (dragInfo (files, {})); }

    void drop (const juce::StringArray& files, juce::Point<int> inView = {392, 100})
    {
        window->getPeer()->handleDragDrop (dragInfo (files, inView));
        gui::pumpMessages();
    }

    void setParameter (const juce::String& id, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** Waits until the worker thread has served everything queued for it. */
    void waitForWorker()
    {
        if (processor.resizingThread != nullptr)
            ASSERT_TRUE (processor.resizingThread->waitUntilIdle (10000));
    }

    /** Puts recorded layers in place as a host restores them, newest first: a rising ramp of
        the given peak each, so every layer has its own level profile. */
    void restoreLayers (std::initializer_list<float> peaks, int selectedLayer = 0, int length = 48000)
    {
        StateBlockWriter writer;
        writer.header ((int) BufferContent::recordedLayers, (int) peaks.size(), selectedLayer);

        for (auto peak : peaks)
            writer.record (2, length, [peak, length] (int, int i)
                           { return peak * (float) i / (float) length; });

        processor.setStateInformation (writer.block.getData(), (int) writer.block.getSize());
        gui::feedAudio (processor, 1);
        waitForWorker();
    }

    /** Starts the loopers over the restored layers and lets them play a while. */
    void play (double seconds = 0.5)
    {
        if (processor.playbackStatus != PlaybackStatus::playing && processor.playbackStatus != PlaybackStatus::starting)
            processor.playPauseToggleRequested = true;

        gui::feedAudio (processor, (int) (seconds * 48000.0 / 512));
    }

    void setChoice (const juce::String& id, const juce::String& choice)
    {
        auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (processor.valueTreeState.getParameter (id));
        ASSERT_NE (parameter, nullptr) << id;
        const auto index = parameter->choices.indexOf (choice);
        ASSERT_GE (index, 0) << choice;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
    }

    TemporaryHome home;
    QuillMossAudioProcessor processor;
    std::unique_ptr<QuillMossAudioProcessorEditor> editor;
    std::unique_ptr<gui::DesktopWindow> window;

private:
    juce::ComponentPeer::DragInfo dragInfo (const juce::StringArray& files, juce::Point<int> inView)
    {
        return {files, {}, window->getLocalPoint (&view(), inView)};
    }
};
