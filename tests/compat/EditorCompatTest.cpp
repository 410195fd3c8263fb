/*
 * Opens and closes the plug-in's editor four times on the message thread while a second thread
 * streams 256-sample blocks through the same instance, then checks what that thread received. Two
 * atomics link the threads: one ends the audio loop, the other counts its blocks.
 */
#include "compat/Compat.h"

#include <thread>

// The editor opened in a window and closed again, several times, while another thread keeps
// processing, as a DAW's audio thread does. Runs on a private X server (Compat.EditorUnderXvfb).

using compat::Session;

namespace
{
class Editor : public testing::TestWithParam<realhost::FormatCase>
{
};
} // namespace

TEST_P (Editor, OpensAndClosesWhileAnotherThreadProcesses)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}) == ":headless")
        GTEST_SKIP() << "needs an X server: run with --keep-display under one";

    auto plugin = compat::loadPrepared (GetParam(), 48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->getInstance().hasEditor());

    std::atomic<bool> stopAudio{false};
    std::atomic<int> blocks{0};
    // Not atomic: the audio thread writes it once, as its last act, and the test reads it only
    // after join().
    compat::OutputCheck check;

    std::thread audio ([&]
                       {
        Session session (*plugin, 256);

        while (! stopAudio)
        {
            session.runBlock (256);
            ++blocks;
        }

        check = session.check; });

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->getInstance().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        {
            // The window does not own the editor, so it releases it and is destroyed with this
            // scope while the editor still exists.
            juce::DocumentWindow window ("Quillmoss", juce::Colours::black, 0);
            window.setContentNonOwned (editor.get(), true);
            window.setVisible (true);

            const auto blocksBefore = blocks.load();
            compat::serveMessages (400);

            EXPECT_GT (editor->getWidth(), 0);
            EXPECT_GT (editor->getHeight(), 0);
            EXPECT_GT (blocks.load(), blocksBefore) << "processing went on while the editor opened";

            window.setVisible (false);
            window.clearContentComponent();
        }

        // JUCE returns the existing editor while one is alive, so it must be deleted for the next
        // round to build a new one.
        editor.reset();
        compat::serveMessages (50);
    }

    stopAudio = true;
    audio.join();

    EXPECT_EQ (check.notFinite, 0);
    EXPECT_EQ (check.denormal, 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, Editor, testing::ValuesIn (realhost::formatsByBundle()), compat::formatName);
