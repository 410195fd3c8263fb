#include "gui/EditorTestSupport.h"

#include "BinaryData.h"
#include "support/WaitUntil.h"

namespace
{
struct Step
{
    double scale;
    int width, height;
    bool compact;
};

const Step steps[] = {{0.5, 392, 290, true},
                      {0.75, 588, 435, false},
                      {1.0, 784, 580, false},
                      {1.5, 1176, 870, false},
                      {2.0, 1568, 1160, false}};

double savedWindowScale()
{
    return FileManager().readWindowScaleSetting();
}

/** Writes the settings file's window size element with a raw attribute text, as a user could. */
void writeSavedScale (const juce::String& attributeText)
{
    FileManager files;
    auto config = files.getUserDataConfig();
    ASSERT_NE (config, nullptr);

    while (auto* old = config->getChildByName (files.windowSizeSettingName))
        config->removeChildElement (old, true);

    config->createNewChildElement (files.windowSizeSettingName)->setAttribute (files.settingValueAttribute, attributeText);
    ASSERT_TRUE (files.writeUserDataConfig (config.get()));
}

/** A host's window around the editor, as a stand-alone application's is: a title bar of the
    framework's own, a strip of the host's above the editor, and the window following the
    editor's size. */
class HostWindow : public juce::DocumentWindow
{
public:
    HostWindow (juce::Component& editor, int stripHeight)
        : juce::DocumentWindow ("Host window", juce::Colours::black, 0, true)
        , content (editor, stripHeight)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (26);
        setContentNonOwned (&content, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
        gui::pumpMessages();
    }

    ~HostWindow() override
    {
        clearContentComponent();
        gui::pumpMessages();
    }

private:
    struct Content : juce::Component, juce::ComponentListener
    {
        Content (juce::Component& e, int strip)
            : editor (e)
            , stripHeight (strip)
        {
            addAndMakeVisible (editor);
            editor.addComponentListener (this);
            componentMovedOrResized (editor, false, true);
        }

        ~Content() override
        {
            editor.removeComponentListener (this);
            removeChildComponent (&editor);
        }

        void componentMovedOrResized (juce::Component&, bool, bool) override
        {
            setSize (editor.getWidth(), editor.getHeight() + stripHeight);
        }

        void resized() override { editor.setTopLeftPosition (0, stripHeight); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }

        juce::Component& editor;
        const int stripHeight;
    };

    Content content;
};

juce::Rectangle<int> displayUserArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

/** The largest step whose window, with what the host adds around the editor, the display's
    user area holds; the smallest step when none does. */
double largestStepThatFits (int addedWidth, int addedHeight)
{
    const auto room = displayUserArea();

    for (auto i = (int) std::size (steps) - 1; i > 0; --i)
        if (steps[i].width + addedWidth <= room.getWidth() && steps[i].height + addedHeight <= room.getHeight())
            return steps[i].scale;

    return steps[0].scale;
}

int widthAt (double step) { return (int) (784 * step); }
int heightAt (double step) { return (int) (580 * step); }
} // namespace

TEST_F (EditorTest, OpensAtEachStepWithTheViewScaledToCoverTheWindow)
{
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.scale);
        processor.windowScale = step.scale;
        open();

        EXPECT_EQ (editor->getWidth(), step.width);
        EXPECT_EQ (editor->getHeight(), step.height);
        EXPECT_EQ (view().compactMode, step.compact);

        // The view keeps the design size; its transform makes it cover the window exactly.
        EXPECT_EQ (view().getWidth(), 784);
        EXPECT_EQ (view().getHeight(), 580);
        EXPECT_EQ (gui::areaInWindow (*editor, view()), editor->getLocalBounds());

        // The corner stays 16 window pixels square in the bottom-right corner.
        EXPECT_EQ (editor->resizeCorner.getBounds(), juce::Rectangle<int> (step.width - 16, step.height - 16, 16, 16));
        EXPECT_EQ (editor->getIndexOfChildComponent (&editor->resizeCorner), editor->getNumChildComponents() - 1);

        // A child scales with the view: the play button is 48 units square at (290, 244).
        const auto play = gui::areaInWindow (*editor, view().playButton).toFloat();
        EXPECT_NEAR (play.getX(), 290 * step.scale, 1.0);
        EXPECT_NEAR (play.getWidth(), 48 * step.scale, 1.0);

        const auto& look = view().appLookAndFeel;
        EXPECT_FLOAT_EQ (look.tooltipFont.getHeight(), step.compact ? 24.0f : 20.0f);
        EXPECT_FLOAT_EQ (view().dryLabel.getFont().getHeight(), step.compact ? 24.0f : 20.0f);
        EXPECT_FLOAT_EQ (view().recordingPanel.labelComboBoxLookAndFeel.comboFont.getHeight(), step.compact ? 24.0f : 20.0f);
        EXPECT_EQ (view().basicPanel.compactMode, step.compact);
        EXPECT_EQ (view().motionPanel.compactMode, step.compact);
        EXPECT_EQ (view().bufferPageButton.getTooltip().contains ("\n"), step.compact);
        EXPECT_EQ (view().playbackPanel.randomSkipKnob.getTooltip().contains ("\n"), step.compact);

        // Opening at the saved step writes nothing.
        EXPECT_EQ (processor.windowScale, step.scale);
        editor.reset();
    }

    EXPECT_EQ (savedWindowScale(), 1.0) << "nothing was stored: the file has no window size yet";
}

TEST_F (EditorTest, ResizingSnapsToTheNearestStepAndRemembersIt)
{
    open();

    struct Drag
    {
        int width, height;
        double step;
    };

    // 700 is 84 from 784 and 112 from 588; 686 is 98 from both and the smaller step stays.
    for (const auto& drag : {Drag{700, 518, 1.0}, Drag{686, 507, 0.75}, Drag{1300, 962, 1.5}, Drag{1568, 1160, 2.0},
                             Drag{300, 222, 0.5}, Drag{5000, 3700, 2.0}})
    {
        SCOPED_TRACE (juce::String (drag.width) + " x " + juce::String (drag.height));
        editor->setSize (drag.width, drag.height);

        EXPECT_EQ (editor->getWidth(), (int) (784 * drag.step));
        EXPECT_EQ (editor->getHeight(), (int) (580 * drag.step));
        EXPECT_EQ (processor.windowScale, drag.step);
        EXPECT_EQ (savedWindowScale(), drag.step);
        EXPECT_EQ (gui::areaInWindow (*editor, view()), editor->getLocalBounds());
        EXPECT_EQ (editor->resizeCorner.getBounds(), editor->getLocalBounds().removeFromBottom (16).removeFromRight (16));
    }
}

TEST_F (EditorTest, ResizingWithinTheSameStepWritesNothing)
{
    processor.windowScale = 1.5;
    open();

    const auto settings = FileManager().getUserDataConfigFile();
    settings.deleteFile();

    editor->setSize (1180, 873);
    EXPECT_EQ (editor->getWidth(), 1176);
    EXPECT_FALSE (settings.existsAsFile());
}

TEST_F (EditorTest, CornerDragIsLimitedToTheStepRange)
{
    open();
    auto& constrainer = editor->cornerConstrainer;

    EXPECT_EQ (constrainer.getMinimumWidth(), 392);
    EXPECT_EQ (constrainer.getMinimumHeight(), 290);
    EXPECT_EQ (constrainer.getMaximumWidth(), 1568);
    EXPECT_EQ (constrainer.getMaximumHeight(), 1160);
    EXPECT_DOUBLE_EQ (constrainer.getFixedAspectRatio(), 784.0 / 580.0);

    // What a drag of the corner does: the constrainer sets the bounds, the window snaps.
    constrainer.setBoundsForComponent (editor.get(), {0, 0, 3000, 500}, false, false, true, true);
    EXPECT_EQ (editor->getWidth(), 1568);
    EXPECT_EQ (editor->getHeight(), 1160);
}

TEST (EditorSavedScale, AnyStoredValueOpensAtAStepAndStoresIt)
{
    struct Case
    {
        const char* stored;
        double step;
    };

    // The settings file is the user's to edit: none of these may give a broken window.
    for (const auto& c : {Case{"0", 0.5}, Case{"-3", 0.5}, Case{"nan", 1.0}, Case{"inf", 1.0}, Case{"-inf", 1.0},
                          Case{"1e300", 2.0}, Case{"1.3", 1.5}, Case{"0.6", 0.5}, Case{"0.7", 0.75}, Case{"abc", 0.5},
                          Case{"0.75", 0.75}})
    {
        SCOPED_TRACE (c.stored);
        TemporaryHome home;
        writeSavedScale (c.stored);

        QuillMossAudioProcessor processor;
        auto editor = gui::openEditor (processor);
        ASSERT_NE (editor, nullptr);

        EXPECT_EQ (editor->getWidth(), (int) (784 * c.step));
        EXPECT_EQ (editor->getHeight(), (int) (580 * c.step));
        EXPECT_EQ (processor.windowScale, c.step);
        EXPECT_EQ (savedWindowScale(), c.step);
        EXPECT_EQ (gui::areaInWindow (*editor, editor->mainView), editor->getLocalBounds());
    }
}

TEST_F (EditorTest, OpenSettingsMenuFollowsTheCompactBoundary)
{
    open();
    auto& full = view().overflowMenu;
    auto& mini = view().miniOverflowMenu;

    view().menuButton.triggerClick();
    gui::pumpMessages();
    EXPECT_TRUE (full.isVisible());
    EXPECT_FALSE (mini.isVisible());

    editor->setSize (392, 290);
    EXPECT_FALSE (full.isVisible());
    EXPECT_TRUE (mini.isVisible());
    EXPECT_GT (view().getIndexOfChildComponent (&mini), view().getIndexOfChildComponent (&view().presetsComponent));

    editor->setSize (784, 580);
    EXPECT_TRUE (full.isVisible());
    EXPECT_FALSE (mini.isVisible());

    // A closed menu stays closed across the boundary.
    full.setVisible (false);
    editor->setSize (392, 290);
    EXPECT_FALSE (full.isVisible());
    EXPECT_FALSE (mini.isVisible());

    // At the smallest step the menu button opens the compact menu.
    view().menuButton.triggerClick();
    gui::pumpMessages();
    EXPECT_TRUE (mini.isVisible());
    EXPECT_FALSE (full.isVisible());
}

TEST_F (EditorTest, ReportsTheParameterOfAControl)
{
    open();
    const auto& parameters = processor.getParameters();
    auto indexOf = [&] (const juce::String& id)
    { return parameters.indexOf (processor.valueTreeState.getParameter (id)); };

    EXPECT_EQ (editor->getControlParameterIndex (view().dryKnob), indexOf ("dryVolume"));
    EXPECT_EQ (editor->getControlParameterIndex (view().wetKnob), indexOf ("wetVolume"));
    EXPECT_EQ (editor->getControlParameterIndex (view().playButton), indexOf ("externalPlay"));
    EXPECT_EQ (editor->getControlParameterIndex (view().pauseButton), indexOf ("externalPlay"));
    EXPECT_EQ (editor->getControlParameterIndex (view().reverseButton), indexOf ("reversed"));
    EXPECT_EQ (editor->getControlParameterIndex (view().clearButton), indexOf ("externalClear"));
    EXPECT_GE (indexOf ("dryVolume"), 0);

    EXPECT_EQ (editor->getControlParameterIndex (view().menuButton), -1);
    EXPECT_EQ (editor->getControlParameterIndex (view().titleLabel), -1);

    // A part of a control, such as a knob's own child, reports the control's parameter.
    juce::Component part;
    view().dryKnob.addChildComponent (part);
    EXPECT_EQ (editor->getControlParameterIndex (part), indexOf ("dryVolume"));

    // An unknown ID ends the search at once, whatever the containers carry.
    part.getProperties().set ("paramId", "noSuchParameter");
    EXPECT_EQ (editor->getControlParameterIndex (part), -1);
    view().dryKnob.removeChildComponent (&part);
}

TEST (EditorInstances, TwoEditorsKeepTheirLookWhenEitherCloses)
{
    TemporaryHome home;
    QuillMossAudioProcessor first, second;
    first.prepareToPlay (48000.0, 512);
    second.prepareToPlay (48000.0, 512);

    auto typefaceName = []
    {
        juce::Font font (20.0f);
        return font.getTypefacePtr()->getName();
    };

    auto firstEditor = gui::openEditor (first);
    const auto embedded = typefaceName();
    ASSERT_TRUE (firstEditor->mainView.appLookAndFeel.typeface != nullptr);
    EXPECT_EQ (embedded, firstEditor->mainView.appLookAndFeel.typeface->getName());

    auto secondEditor = gui::openEditor (second);

    for (auto closeFirst : {true, false})
    {
        SCOPED_TRACE (closeFirst ? "first closes" : "second closes");
        auto& closing = closeFirst ? firstEditor : secondEditor;
        auto& staying = closeFirst ? secondEditor : firstEditor;

        closing.reset();

        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &staying->mainView.appLookAndFeel);
        EXPECT_EQ (&staying->mainView.getLookAndFeel(), &staying->mainView.appLookAndFeel);
        EXPECT_EQ (&staying->mainView.playButton.getLookAndFeel(), &staying->mainView.appLookAndFeel);
        EXPECT_EQ (typefaceName(), embedded);

        // The survivor still paints.
        auto snapshot = staying->createComponentSnapshot (staying->getLocalBounds());
        EXPECT_GT (gui::countVisiblePixels (snapshot, snapshot.getBounds()), 0);

        closing = gui::openEditor (closeFirst ? first : second);
    }
}

// The display's user area as the framework reports it decides; the suite also runs these under a
// display too small for the two largest steps.
TEST (EditorOnTheDisplay, ASavedStepOpensAtTheLargestThatFitsWithoutLosingTheChoice)
{
    struct Frame
    {
        const char* name;
        bool hosted;
        int strip;
    };

    // A window of its own (as an embedding host gives it), and a host window with a title bar
    // and a 30-pixel strip, as the stand-alone application shows when its input is muted.
    for (const auto& frame : {Frame{"own window", false, 0}, Frame{"host window", true, 30}})
    {
        for (const auto& saved : steps)
        {
            SCOPED_TRACE (juce::String (frame.name) + ", saved " + juce::String (saved.scale));
            TemporaryHome home;
            writeSavedScale (juce::String (saved.scale, 2));

            QuillMossAudioProcessor processor;
            auto editor = gui::openEditor (processor);
            ASSERT_NE (editor, nullptr);

            std::unique_ptr<HostWindow> hostWindow;
            std::unique_ptr<gui::DesktopWindow> ownWindow;
            juce::Component* window = nullptr;

            if (frame.hosted)
            {
                hostWindow = std::make_unique<HostWindow> (*editor, frame.strip);
                window = hostWindow.get();
            }
            else
            {
                ownWindow = std::make_unique<gui::DesktopWindow> (editor->getWidth(), editor->getHeight());
                ownWindow->setTopLeftPosition (0, 0);
                ownWindow->addAndMakeVisible (*editor);
                gui::pumpMessages();
                window = ownWindow.get();
            }

            const auto addedWidth = window->getWidth() - editor->getWidth();
            const auto addedHeight = window->getHeight() - editor->getHeight();
            const auto expected = juce::jmin (saved.scale, largestStepThatFits (addedWidth, addedHeight));

            EXPECT_EQ (editor->getWidth(), widthAt (expected));
            EXPECT_EQ (editor->getHeight(), heightAt (expected));
            EXPECT_EQ (gui::areaInWindow (*editor, editor->mainView), editor->getLocalBounds());
            EXPECT_EQ (editor->resizeCorner.getBounds(), editor->getLocalBounds().removeFromBottom (16).removeFromRight (16));

            // The whole window, and so the resize corner, is within reach.
            EXPECT_LE (window->getWidth(), displayUserArea().getWidth());
            EXPECT_LE (window->getHeight(), displayUserArea().getHeight());

            // The corner cannot drag the window past what fits either.
            EXPECT_EQ (editor->cornerConstrainer.getMaximumWidth(), widthAt (largestStepThatFits (addedWidth, addedHeight)));

            // The user's choice stays, for a larger display another time.
            EXPECT_EQ (processor.windowScale, saved.scale);
            EXPECT_EQ (savedWindowScale(), saved.scale);

            editor->getParentComponent()->removeChildComponent (editor.get());
        }
    }
}

TEST (EditorOnTheDisplay, AStepTheUserPicksWithinTheDisplayIsRememberedAndNothingLargerIsTaken)
{
    TemporaryHome home;
    writeSavedScale ("2.0");

    QuillMossAudioProcessor processor;
    auto editor = gui::openEditor (processor);
    ASSERT_NE (editor, nullptr);
    HostWindow window (*editor, 30);

    const auto addedHeight = window.getHeight() - editor->getHeight();
    const auto largest = largestStepThatFits (window.getWidth() - editor->getWidth(), addedHeight);
    ASSERT_LT (largest, 2.0) << "the host window at 2.0 is " << heightAt (2.0) + addedHeight << " pixels high, more than the display's "
                             << displayUserArea().getHeight();

    // A host asking for the largest size gets the largest that fits, and the choice stays.
    editor->setSize (widthAt (2.0), heightAt (2.0));
    EXPECT_EQ (editor->getWidth(), widthAt (largest));
    EXPECT_EQ (savedWindowScale(), 2.0);

    // Picking a smaller step is a new choice; going back up to the largest that fits is one too.
    editor->setSize (widthAt (0.75), heightAt (0.75));
    EXPECT_EQ (editor->getWidth(), widthAt (0.75));
    EXPECT_EQ (processor.windowScale, 0.75);
    EXPECT_EQ (savedWindowScale(), 0.75);

    editor->setSize (widthAt (2.0), heightAt (2.0));
    EXPECT_EQ (editor->getWidth(), widthAt (largest));
    EXPECT_EQ (processor.windowScale, largest);
    EXPECT_EQ (savedWindowScale(), largest);
    EXPECT_LE (window.getHeight(), displayUserArea().getHeight());

    window.clearContentComponent();
}

namespace
{
/** A host's window around the editor that answers a resize of the editor's own as a host may:
    following it, keeping its own size (as a host that gives an LV2 editor no way to ask does),
    or taking the editor back to its own size at its next turn (as jalv's window does when it
    will not shrink). */
class AnsweringHost : public gui::DesktopWindow, private juce::ComponentListener
{
public:
    enum class Answer
    {
        follow,
        keepSize,
        takeBack
    };

    AnsweringHost (juce::Component& e, Answer a)
        : gui::DesktopWindow (e.getWidth(), e.getHeight())
        , editor (e)
        , answer (a)
    {
        addAndMakeVisible (editor);
        editor.addComponentListener (this);
        gui::pumpMessages();
    }

    ~AnsweringHost() override
    {
        editor.removeComponentListener (this);
        removeChildComponent (&editor);
    }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (!wasResized || editor.getBounds() == getLocalBounds())
            return;

        if (answer == Answer::follow)
            setSize (editor.getWidth(), editor.getHeight());
        else if (answer == Answer::takeBack)
            juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<AnsweringHost> (this)]
                                             {
                                                 if (safeThis != nullptr)
                                                     safeThis->editor.setSize (safeThis->getWidth(), safeThis->getHeight()); });
    }

    juce::Component& editor;
    const Answer answer;
};

/** The settings file as it was, with a mark that only the test writes. */
juce::String markSettingsFile()
{
    const auto file = FileManager().getUserDataConfigFile();
    EXPECT_TRUE (file.replaceWithText (file.loadFileAsString().trimEnd() + "\n<!-- as the test left it -->\n"));
    return file.loadFileAsString();
}
} // namespace

TEST_F (EditorTest, ACornerDragSavesItsStepOnlyWhereTheHostShowsIt)
{
    using Answer = AnsweringHost::Answer;

    struct Case
    {
        const char* name;
        Answer answer;
        int dragBy;
        double shown;
        bool saved;
    };

    // From step 1.0, a drag by 392 x 290 leads to 1.5, and back by as much to 0.5.
    for (const auto& c : {Case{"followed, larger", Answer::follow, 392, 1.5, true},
                          Case{"followed, smaller", Answer::follow, -392, 0.5, true},
                          Case{"kept its size, larger", Answer::keepSize, 392, 1.0, false},
                          Case{"kept its size, smaller", Answer::keepSize, -392, 1.0, false},
                          Case{"took it back, larger", Answer::takeBack, 392, 1.0, false},
                          Case{"took it back, smaller", Answer::takeBack, -392, 1.0, false}})
    {
        SCOPED_TRACE (c.name);
        editor.reset();
        FileManager().storeWindowScaleSetting (1.0);
        processor.windowScale = 1.0;
        open();
        ASSERT_EQ (editor->getWidth(), 784);
        AnsweringHost host (*editor, c.answer);
        const auto untouched = markSettingsFile();

        // The mouse goes down on the corner and drags it, in steps, through the host's window.
        auto& corner = editor->resizeCorner;
        const auto start = host.getLocalPoint (&corner, juce::Point<int> (12, 12));
        host.moveMouseTo (host, start);
        host.pressMouse (host, start);

        for (int i = 1; i <= 4; ++i)
        {
            host.pressMouse (host, start + juce::Point<int> (c.dragBy * i / 4, c.dragBy * 290 / 392 * i / 4));
            gui::pumpMessages();
        }

        host.releaseMouse (host, start + juce::Point<int> (c.dragBy, c.dragBy * 290 / 392));

        // The host's answer, and the editor's wait for it.
        ASSERT_TRUE (waitUntil ([&]
                                {
                                    gui::pumpMessages();
                                    return !editor->isWaitingForTheHost(); },
                                20000));
        gui::pumpMessages();

        EXPECT_EQ (editor->getWidth(), widthAt (c.shown));
        EXPECT_EQ (host.getWidth(), widthAt (c.shown));
        EXPECT_EQ (processor.windowScale, c.saved ? c.shown : 1.0);
        EXPECT_EQ (savedWindowScale(), c.saved ? c.shown : 1.0);

        if (!c.saved)
            EXPECT_EQ (FileManager().getUserDataConfigFile().loadFileAsString(), untouched) << "the settings file was written";
    }
}
