#pragma once

#include "editor/ButtonLookAndFeels.h"
#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"
#include "editor/OpenFailureNotice.h"
#include "editor/PageSwitcherButtonLookAndFeel.h"
#include "editor/Presets.h"
#include "editor/StandardWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class QuillMossAudioProcessor;

/** The preset browser, an overlay over the whole main view that the settings menu opens. It dims
    the left half of the window and shows, on the right, the user and stock presets in two tabs,
    with buttons to load the picked preset, store the current parameters as a new user preset,
    open the presets folder and import preset files. */
class PresetsComponent : public juce::Component
{
public:
    /** A list entry. A drag that scrolls the list must not count as a click on the entry where
        it ended, so the browser marks the entries while a drag goes on. */
    class IgnoreDragButton : public StandardButton
    {
    public:
        IgnoreDragButton() = default;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        bool dragged = false;
        bool hovered = false;
        bool selected = false;
        const ColourPalette palette;
        const Dimensions dimensions;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IgnoreDragButton)
    };

    /** The list entries: a rounded highlight for the picked one, a thin line under the others. */
    class PresetLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        PresetLookAndFeel() = default;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;

        const ColourPalette palette;
        const Dimensions dimensions;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLookAndFeel)
    };

    /** One scrollable column of presets; a click on an entry marks it and hands its preset on. */
    class PresetListComponent : public juce::Component
    {
    public:
        explicit PresetListComponent (std::function<void (Presets::Preset)> onPick);
        ~PresetListComponent() override;

        void resized() override;

        void setPresets (juce::Array<Presets::Preset> presets);
        void clear();
        /** Unmarks every entry. */
        void deselectAll();

        std::function<void (Presets::Preset)> onPick;
        juce::OwnedArray<IgnoreDragButton> buttons;
        PresetLookAndFeel presetLookAndFeel;
        int contentHeight = 0;
        const ColourPalette palette;
        const Dimensions dimensions;

    private:
        static void setSelected (IgnoreDragButton&, bool selected);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetListComponent)
    };

    /** The field where a new preset is named. It takes the keys as soon as it shows, and still
        shows its hint until something is typed; characters a file name cannot hold are shown
        replaced as they are typed or pasted, so the name saved is the name seen. */
    class NameEditor : public juce::TextEditor
    {
    public:
        NameEditor();

        void paintOverChildren (juce::Graphics&) override;

        /** The hint in the empty field, focused or not. */
        void setHint (const juce::String& text, juce::Colour colour);

        /** What stands in the field for a character that no file name may hold. */
        static juce::String replacementFor (juce::juce_wchar refused);

    private:
        struct FileNameCharacters : juce::TextEditor::InputFilter
        {
            juce::String filterNewText (juce::TextEditor&, const juce::String& newInput) override;
        };

        FileNameCharacters fileNameCharacters;
        juce::Colour hintColour;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameEditor)
    };

    explicit PresetsComponent (QuillMossAudioProcessor& processor);
    ~PresetsComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** Lists the presets afresh and shows the browser in front, in its list view. */
    void open();
    /** Remembers a picked preset for the load button. */
    void selectPresetForLoading (Presets::Preset preset);
    /** Back to the list view with the User tab open. */
    void showStandardPresetElements();

    QuillMossAudioProcessor& processor;
    PresetListComponent userList;
    juce::Viewport userViewport;
    StandardButton userTabButton;
    PageSwitcherButtonLookAndFeel userTabLookAndFeel;
    PresetListComponent stockList;
    juce::Viewport stockViewport;
    StandardButton stockTabButton;
    PageSwitcherButtonLookAndFeel stockTabLookAndFeel;
    juce::Label titleLabel;
    StandardButton loadButton, createButton;
    NameEditor nameEditor;
    StandardButton saveButton, cancelButton, openFolderButton, importButton;
    MenuButtonLookAndFeel menuButtonLookAndFeel;
    std::optional<juce::String> selectedPresetName, selectedPresetXml;
    /** Says, in the naming view, that a preset could not be stored. */
    juce::Label failureLabel;
    const ColourPalette palette;
    const Dimensions dimensions;

    /** Where the desktop's failure to show the presets folder is told. */
    OpenFailureNotice openFailureNotice;

    /** Shows a folder in the system's file viewer; tests replace it. */
    std::function<void (const juce::File&)> openFolderInFileViewer;

private:
    void showTab (bool userTab);
    /** Lists the presets afresh; true when there is a user preset. */
    bool fillLists();
    void showFailure (const juce::String& text);
    /** Stores the current parameters under the typed name, or says why it cannot. */
    void saveNamedPreset();
    /** Why a preset of that (trimmed) name cannot be stored, in the browser's words; empty
        when it can. */
    juce::String whyNameCannotBeSaved (const juce::String& name) const;
    void setDragged (bool dragged);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComponent)
};
