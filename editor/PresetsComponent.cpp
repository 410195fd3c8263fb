/*
 * Fills a user list and a stock list from the processor and keeps the entry clicked last as a name
 * and XML pair, which the load button hands to the processor. The same component doubles as a
 * naming view: the create action hides the lists and shows the name field, and open() turns that
 * back. What shows is held only in the visibility flags of the child components, and the layout
 * reads some of them, so resized() has to follow a change of view. Drags over the entries are
 * heard through a nested mouse listener that flags the entries, so that the release is not taken
 * for a click.
 */
#include "editor/PresetsComponent.h"

#include "editor/MenuOverlay.h"

#include "plugin/PluginProcessor.h"

//==============================================================================
void PresetsComponent::IgnoreDragButton::mouseEnter (const juce::MouseEvent& e)
{
    hovered = true;
    StandardButton::mouseEnter (e);
}

void PresetsComponent::IgnoreDragButton::mouseExit (const juce::MouseEvent& e)
{
    hovered = false;
    StandardButton::mouseExit (e);
}

void PresetsComponent::IgnoreDragButton::mouseUp (const juce::MouseEvent& e)
{
    // The browser raises this flag in its mouseDrag() and lowers it in its mouseUp(), which runs
    // after this one. Leaving out the base call is what suppresses onClick.
    if (dragged)
    {
        // No click, but the button must not stay drawn as pressed.
        setState (isMouseOver() ? juce::Button::buttonOver : juce::Button::buttonNormal);
        return;
    }

    StandardButton::mouseUp (e);
}

//==============================================================================
void PresetsComponent::PresetLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                const juce::Colour&, bool isOver, bool isDown)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // The button's own colour tells the two states apart: setSelected() gives an unpicked entry a
    // fully transparent one. The colour passed in by the framework is ignored, as is the entry's
    // selected flag.
    const auto own = button.findColour (juce::TextButton::buttonColourId);
    const auto unselected = own.getAlpha() == 0;

    auto fill = own;

    // Pressed is tested before hovered because a pressed button is normally under the pointer too.
    // An unpicked entry has no colour to blend with, so it gets a thin cream veil by itself: about
    // 10% when hovered (0x1a of 255) and 5% when pressed (0x0d). A picked one gets the veil laid
    // over its own colour, 5% hovered and 10% pressed.
    if (isDown)
        fill = unselected ? palette.cream.withAlpha ((juce::uint8) 0x0d) : own.overlaidWith (palette.cream.withAlpha ((juce::uint8) 0x1a));
    else if (isOver)
        fill = unselected ? palette.cream.withAlpha ((juce::uint8) 0x1a) : own.overlaidWith (palette.cream.withAlpha ((juce::uint8) 0x0d));

    g.setColour (fill);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);

    if (unselected)
    {
        // The line sits one pixel above the lower edge, since drawing outside the button's bounds
        // would be clipped, and is shortened by half a spacing at both ends.
        const auto inset = (float) (dimensions.spacing / 2);
        g.setColour (palette.cream.withAlpha ((juce::uint8) 0x4c));
        g.drawLine (inset, h - 1.0f, w - inset, h - 1.0f, 1.0f);
    }
}

void PresetsComponent::PresetLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Half a spacing is left free on either side: with a spacing of 10 and a button 200 wide, the
    // text runs from 5 to 195. It stays on one line however long the name is.
    const auto inset = dimensions.spacing / 2;
    g.setColour (palette.cream);
    g.setFont (dimensions.labelFont);
    g.drawFittedText (button.getButtonText(), inset, 0, button.getWidth() - dimensions.spacing, button.getHeight(),
                      juce::Justification::centredLeft, 1, 0.0f);
}

//==============================================================================
PresetsComponent::PresetListComponent::PresetListComponent (std::function<void (Presets::Preset)> pick)
    : onPick (std::move (pick))
{
}

PresetsComponent::PresetListComponent::~PresetListComponent()
{
    // The look-and-feel is declared after the buttons and so is destroyed before them. Clearing
    // here, while both still exist, keeps a button from outliving the look-and-feel it points to.
    clear();
}

void PresetsComponent::PresetListComponent::clear()
{
    // Each button is detached from the look-and-feel and from this component first; the buttons
    // are deleted together afterwards, as the array owns them.
    for (auto* button : buttons)
    {
        button->setLookAndFeel (nullptr);
        removeChildComponent (button);
    }

    buttons.clear();
}

void PresetsComponent::PresetListComponent::setSelected (IgnoreDragButton& button, bool selected)
{
    // The colour is what the drawing code goes by, so the flag and the colour must change
    // together. The picked colour is about 75% opaque (0xbf of 255).
    button.selected = selected;
    button.setColour (juce::TextButton::buttonColourId,
                      selected ? button.palette.darkPlum.brighter (0.1f).withAlpha ((juce::uint8) 0xbf)
                               : juce::Colours::transparentBlack);
}

void PresetsComponent::PresetListComponent::deselectAll()
{
    for (auto* button : buttons)
        setSelected (*button, false);
}

void PresetsComponent::PresetListComponent::setPresets (juce::Array<Presets::Preset> presets)
{
    // The old buttons are deleted here, so this must not be reached from an entry's own click: the
    // handler that is running lives inside its button.
    clear();

    for (auto& preset : presets)
    {
        auto* button = buttons.add (new IgnoreDragButton());
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setLookAndFeel (&presetLookAndFeel);
        button->setButtonText (preset.name);
        // The handler holds its own copy of the preset, because the array ends with this call. The
        // raw button pointer stays valid for as long as the handler, which the button itself
        // stores.
        button->onClick = [this, button, preset]
        {
            // All marks are removed before the new one is set; the other way round, the entry just
            // picked would lose its mark as well.
            deselectAll();
            setSelected (*button, true);

            if (onPick)
                onPick (preset);
        };
        addAndMakeVisible (button);
    }

    // Called directly because new buttons need bounds even when the size of the list has not
    // changed. It also refreshes contentHeight, which the browser reads afterwards to size the
    // list.
    resized();
}

void PresetsComponent::PresetListComponent::resized()
{
    // Rows are two text heights tall. With a text height of 20, three presets sit at 0, 40 and 80,
    // and contentHeight is 120 plus one spacing. An empty list is just one spacing high.
    const auto rowHeight = 2 * dimensions.labelTextHeight;

    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setBounds (0, rowHeight * i, getWidth(), rowHeight);

    contentHeight = rowHeight * buttons.size() + dimensions.spacing;
}

//==============================================================================
PresetsComponent::NameEditor::NameEditor()
{
    // The false leaves ownership here: the filter is a member, so the editor must not delete it.
    setInputFilter (&fileNameCharacters, false);
}

juce::String PresetsComponent::NameEditor::replacementFor (juce::juce_wchar refused)
{
    // A tab or line break pasted in is a gap between words; a slash or colon, a joint.
    return refused < 0x20 || refused == 0x7f ? " " : "-";
}

juce::String PresetsComponent::NameEditor::FileNameCharacters::filterNewText (juce::TextEditor&, const juce::String& newInput)
{
    // One refused character gives exactly one replacement, so nothing typed vanishes. Where the
    // slash is refused, "Bass/Pad" shows as "Bass-Pad".
    juce::String shown;

    for (auto character : newInput)
        shown += FileManager::isRefusedInFileNames (character) ? replacementFor (character) : juce::String::charToString (character);

    return shown;
}

void PresetsComponent::NameEditor::setHint (const juce::String& text, juce::Colour colour)
{
    // Kept as well as passed on, since paintOverChildren() draws the hint itself while the field
    // has the focus.
    hintColour = colour;
    setTextToShowWhenEmpty (text, colour);
}

void PresetsComponent::NameEditor::paintOverChildren (juce::Graphics& g)
{
    // The framework shows the hint only while the field does not have the focus, and this one
    // has it from the moment it shows.
    if (hasKeyboardFocus (false) && isEmpty() && getTextToShowWhenEmpty().isNotEmpty())
    {
        // Starts at the editor's indents and ends at its right and lower edges: a left indent of 4
        // in a field 200 wide leaves 196.
        const auto area = juce::Rectangle<int> (getLeftIndent(), getTopIndent(), getWidth() - getLeftIndent(), getHeight() - getTopIndent());

        g.setColour (hintColour);
        g.setFont (getFont());
        g.drawText (getTextToShowWhenEmpty(), area, getJustificationType(), true);
    }

    juce::TextEditor::paintOverChildren (g);
}

//==============================================================================
PresetsComponent::PresetsComponent (QuillMossAudioProcessor& p)
    : processor (p)
    , userList ([this] (Presets::Preset preset)
                { selectPresetForLoading (std::move (preset)); })
    , stockList ([this] (Presets::Preset preset)
                 { selectPresetForLoading (std::move (preset)); })
    , openFolderInFileViewer ([this] (const juce::File& folder)
                              { openFailureNotice.openFolder (folder); })
{
    // Without this the browser could not take the keyboard focus, and keyPressed() would not see
    // the close key when the browser itself is in front.
    setWantsKeyboardFocus (true);

    titleLabel.setText ("Presets", juce::dontSendNotification);
    titleLabel.setMinimumHorizontalScale (1.0f);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (titleLabel);

    struct Tab
    {
        StandardButton& button;
        PageSwitcherButtonLookAndFeel& look;
        const char* text;
        bool user;
    };

    for (auto& tab : {Tab{userTabButton, userTabLookAndFeel, "User", true}, Tab{stockTabButton, stockTabLookAndFeel, "Stock", false}})
    {
        tab.look.showCloseIcon = false;
        tab.button.setLookAndFeel (&tab.look);
        tab.button.setEnabled (true);
        tab.button.setButtonText (tab.text);
        // The flag is copied into the handler because the table of tabs is gone once the loop
        // ends; capturing the entry by reference would leave it dangling.
        tab.button.onClick = [this, user = tab.user]
        { showTab (user); };
        addAndMakeVisible (tab.button);
    }

    for (auto* viewport : {&userViewport, &stockViewport})
    {
        // The lists are members, so the false tells the viewport not to delete them.
        viewport->setViewedComponent (viewport == &userViewport ? &userList : &stockList, false);
        // Only the vertical bar shows and only vertical scrolling is allowed. Its thickness of 6
        // is the same 6 that resized() takes off the width of the lists; change the two together.
        viewport->setScrollBarsShown (true, false, true, false);
        viewport->setScrollBarThickness (6);
        // Drag scrolling is for input that cannot hover, such as touch; a mouse uses the wheel or
        // the bar.
        viewport->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
        // Drags over the entries reach the browser too, so it can keep them from clicking.
        viewport->addMouseListener (this, true);
        // Added without being shown: showTab() decides which of the two is visible.
        addChildComponent (viewport);
    }

    struct TextAction
    {
        StandardButton& button;
        const char* text;
        bool visible;
        std::function<void()> action;
    };

    const TextAction textButtons[] = {
        {loadButton, "Load preset", false, [this]
         {
             // Both halves of the selection are needed. They are set and reset together, so a
             // missing one means that nothing is picked.
             if (!selectedPresetName.has_value() || !selectedPresetXml.has_value())
                 return;

             processor.loadPreset (*selectedPresetName, *selectedPresetXml);
             setVisible (false);
         }},
        {createButton, "Create new preset", true, [this]
         {
             // Enters the naming view. The field starts empty, and an earlier failure message is
             // cleared so that it does not seem to concern the new name.
             saveButton.setVisible (true);
             cancelButton.setVisible (true);
             showFailure ({});
             nameEditor.clear();
             nameEditor.setVisible (true);

             for (juce::Component* hidden : {static_cast<juce::Component*> (&userTabButton), static_cast<juce::Component*> (&stockTabButton),
                                             static_cast<juce::Component*> (&userViewport), static_cast<juce::Component*> (&stockViewport),
                                             static_cast<juce::Component*> (&loadButton), static_cast<juce::Component*> (&createButton),
                                             static_cast<juce::Component*> (&openFolderButton), static_cast<juce::Component*> (&importButton)})
                 hidden->setVisible (false);

             resized();
             // Comes last because a component can take the keyboard focus only while it is
             // showing.
             nameEditor.grabKeyboardFocus();
         }},
        {saveButton, "Save preset", false, [this]
         { saveNamedPreset(); }},
        {cancelButton, "Cancel", false, [this]
         {
             // The order counts: open() drops the selection, lists afresh and may choose the Stock
             // tab, then the second call settles on the User tab.
             open();
             showStandardPresetElements();
         }},
        {openFolderButton, "Open presets folder", true, [this]
         {
             const auto folder = processor.presets.fileManager->getPresetsDir();

             // Nothing happens when the folder has no path or does not exist, or when no opener is
             // set; calling an empty std::function would throw.
             if (folder.getFullPathName().isNotEmpty() && folder.exists() && openFolderInFileViewer)
                 openFolderInFileViewer (folder);
         }},
        {importButton, "Import presets", true, [this]
         {
             // The dialog belongs to the processor and may answer after this window has closed.
             // The dialog does not hold the browser: a user naming a preset meanwhile keeps
             // the naming view and the typed name, and finds the imported presets listed after.
             processor.presets.fileManager->importPresets ([safeThis = juce::Component::SafePointer<PresetsComponent> (this)]
                                                           {
                                                               // A closed browser is left alone, since open() would
                                                               // bring it back on screen. It lists the presets
                                                               // afresh the next time it opens anyway.
                                                               if (safeThis == nullptr || !safeThis->isVisible())
                                                                   return;

                                                               if (safeThis->nameEditor.isVisible())
                                                                   safeThis->fillLists();
                                                               else
                                                                   safeThis->open(); },
                                                           this);
         }},
    };

    for (auto& entry : textButtons)
    {
        entry.button.setLookAndFeel (&menuButtonLookAndFeel);
        entry.button.setButtonText (entry.text);
        entry.button.setColour (juce::TextButton::buttonColourId, palette.darkPlum);
        entry.button.setColour (juce::TextButton::textColourOffId, palette.cream);
        entry.button.onClick = entry.action;
        // addChildComponent() keeps the visibility set here, so load, save and cancel stay hidden
        // until their view needs them.
        entry.button.setVisible (entry.visible);
        addChildComponent (entry.button);
    }

    nameEditor.setMultiLine (false);
    nameEditor.setHint ("Your preset name...", palette.cream.withAlpha ((juce::uint8) 0xbf));
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, palette.darkPlum);
    nameEditor.setColour (juce::TextEditor::textColourId, palette.cream);
    nameEditor.setColour (juce::TextEditor::outlineColourId, palette.dustyRose);
    nameEditor.onReturnKey = [this]
    { saveNamedPreset(); };
    // What was wrong with the name is no longer true once it changes.
    nameEditor.onTextChange = [this]
    { showFailure ({}); };
    addChildComponent (nameEditor);

    addChildComponent (openFailureNotice);

    failureLabel.setJustificationType (juce::Justification::centredLeft);
    failureLabel.setColour (juce::Label::textColourId, palette.cream);
    addChildComponent (failureLabel);
}

PresetsComponent::~PresetsComponent()
{
    // The tabs' and menu buttons' look-and-feels are members too, and some are destroyed before
    // buttons that use them. Everything is unhooked here, while all members are still alive.
    for (auto* viewport : {&userViewport, &stockViewport})
        viewport->removeMouseListener (this);

    for (auto* button : {&userTabButton, &stockTabButton, &loadButton, &createButton, &saveButton, &cancelButton,
                         &openFolderButton, &importButton})
        button->setLookAndFeel (nullptr);
}

//==============================================================================
bool PresetsComponent::fillLists()
{
    stockList.setPresets (processor.presets.getStockPresets());
    const auto userPresets = processor.presets.getUserPresets();
    userList.setPresets (userPresets);
    // The viewports take the height of their content from the lists, which has just changed with
    // the number of entries.
    resized();
    return !userPresets.isEmpty();
}

void PresetsComponent::showFailure (const juce::String& text)
{
    failureLabel.setText (text, juce::dontSendNotification);
    // An empty text hides the label, so the same call both shows and clears a message.
    failureLabel.setVisible (text.isNotEmpty());
}

juce::String PresetsComponent::whyNameCannotBeSaved (const juce::String& name) const
{
    // Expects a name that is already trimmed. The checks run from the name to the file it would
    // become, because the length limit applies to the whole file name rather than to what was
    // typed.
    if (name.isEmpty())
        return "Type a name to save the preset.";

    const auto file = processor.presets.fileManager->getPresetFile (name);

    if (file == juce::File())
        return "A preset name needs more than dots.";

    // The longest file name the usual file systems take, in bytes.
    constexpr size_t longestFileName = 255;

    // Bytes are counted, not characters: 130 letters "é" take 260 bytes in UTF-8 and are refused,
    // though they are only 130 characters.
    if (file.getFileName().getNumBytesAsUTF8() > longestFileName)
        return "This name is too long to be saved.";

    return {};
}

void PresetsComponent::saveNamedPreset()
{
    // A name of nothing but spaces becomes empty here and gets the message for a missing name.
    const auto name = nameEditor.getText().trim();

    // A name that cannot be stored, or a failed write, keeps the naming view and the typed
    // name, and says why nothing was stored.
    if (const auto why = whyNameCannotBeSaved (name); why.isNotEmpty())
    {
        showFailure (why);
        return;
    }

    if (!processor.presets.fileManager->storePreset (name, processor.presets.getStateXml()))
    {
        showFailure ("This preset could not be saved.");
        return;
    }

    // open() reads the presets again, so the new one is listed, and the call after it makes sure
    // the User tab is the one in front.
    open();
    showStandardPresetElements();
}

void PresetsComponent::open()
{
    // Starts on the User tab if there is any user preset, otherwise on the Stock tab, so that the
    // browser does not open on an empty list.
    showTab (fillLists());
    userTabButton.setVisible (true);

    // The lists were just rebuilt with no entry marked, so a remembered pick would load something
    // the user no longer sees selected.
    selectedPresetName.reset();
    selectedPresetXml.reset();
    loadButton.setVisible (false);
    loadButton.setEnabled (false);
    importButton.setVisible (true);
    openFolderButton.setVisible (true);

    // Closed while naming a preset, the browser opens again on its lists.
    showFailure ({});
    openFailureNotice.setVisible (false);
    nameEditor.setVisible (false);
    saveButton.setVisible (false);
    cancelButton.setVisible (false);
    createButton.setVisible (true);
    stockTabButton.setVisible (true);

    // fillLists() has already laid things out, but with the old visibility; the height of the
    // lists depends on whether the folder button shows.
    resized();
    setVisible (true);
    // Passing true also asks for the keyboard focus, which the close key needs.
    toFront (true);
}

void PresetsComponent::selectPresetForLoading (Presets::Preset preset)
{
    // Reached from either list's click, after that list has moved its own mark. What remains is to
    // store the pick, swap the folder and import buttons for the load button, and unmark the other
    // list.
    selectedPresetName = preset.name;
    selectedPresetXml = preset.xml;

    loadButton.setVisible (true);
    loadButton.setEnabled (true);
    importButton.setVisible (false);
    openFolderButton.setVisible (false);

    // Only the entry just picked stays marked, whichever list it is in.
    if (userViewport.isVisible())
        stockList.deselectAll();
    else
        userList.deselectAll();

    // The list takes the place the folder and import buttons leave.
    resized();
}

void PresetsComponent::showStandardPresetElements()
{
    showFailure ({});
    saveButton.setVisible (false);
    cancelButton.setVisible (false);
    nameEditor.setVisible (false);

    userTabButton.setVisible (true);
    stockTabButton.setVisible (true);
    showTab (true);

    // Save and cancel run open() first, so they arrive here without a selection. Called alone,
    // this keeps an existing pick and its load button.
    const auto hasSelection = selectedPresetName.has_value();
    loadButton.setVisible (hasSelection);
    loadButton.setEnabled (hasSelection);
    createButton.setVisible (true);
    openFolderButton.setVisible (!hasSelection);
    importButton.setVisible (!hasSelection);

    resized();
}

void PresetsComponent::showTab (bool userTab)
{
    // Exactly one viewport is visible after this, and selectPresetForLoading() relies on it to
    // tell which list was clicked.
    userViewport.setVisible (userTab);
    stockViewport.setVisible (!userTab);
    userTabLookAndFeel.pageState = userTab ? PageSwitcherButtonLookAndFeel::thisPageOpen : PageSwitcherButtonLookAndFeel::otherPageOpen;
    stockTabLookAndFeel.pageState = userTab ? PageSwitcherButtonLookAndFeel::otherPageOpen : PageSwitcherButtonLookAndFeel::thisPageOpen;
    // The page state is changed in the look-and-feels, not in the buttons, so the buttons are
    // asked to redraw.
    userTabButton.repaint();
    stockTabButton.repaint();
}

//==============================================================================
void PresetsComponent::setDragged (bool dragged)
{
    // All entries of both lists are flagged, which saves finding out which one received the press.
    for (auto* list : {&userList, &stockList})
        for (auto* button : list->buttons)
            button->dragged = dragged;
}

void PresetsComponent::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the entries arrive here too, as this listens to the lists.
    if (e.originalComponent != this)
        return;

    // A press on the browser's own area dismisses the notice about the folder, and on the dimmed
    // half it also closes the browser.
    openFailureNotice.setVisible (false);

    if (MenuOverlay::isOnDimmedHalf (e, dimensions))
        setVisible (false);
}

void PresetsComponent::mouseDrag (const juce::MouseEvent& e)
{
    // The framework's own test for a drag is used, so a slight tremble during a press still counts
    // as a click.
    if (e.mouseWasDraggedSinceMouseDown())
        setDragged (true);
}

void PresetsComponent::mouseUp (const juce::MouseEvent&)
{
    // The entry under the pointer has had its mouse-up before this listener.
    setDragged (false);
}

bool PresetsComponent::keyPressed (const juce::KeyPress& key)
{
    if (MenuOverlay::isCloseKey (key))
    {
        setVisible (false);
        // True stops the key here; the false below lets any other key travel on to the parent
        // components.
        return true;
    }

    return false;
}

void PresetsComponent::paint (juce::Graphics& g)
{
    MenuOverlay::paintBackdrop (g, palette, dimensions);
}

void PresetsComponent::resized()
{
    const auto& d = dimensions;
    const auto x = d.menuWidth + d.menuRowHeight;
    const auto contentWidth = d.menuContentWidth;
    const auto row = d.menuRowHeight;
    const auto height = getHeight();
    const auto third = contentWidth / 3;

    titleLabel.setFont (d.headingFont);
    titleLabel.setBounds (x, row, third, d.headingTextHeight);
    createButton.setBounds (x + third, row - 4, 2 * third, row);

    // With a row of 40, a spacing of 10 and a height of 600, the tabs start at 90 and the lists at
    // 150. The import button is at 550 and the folder button at 500.
    const auto tabsY = (int) (row + 1.25 * row);
    userTabButton.setBounds (x, tabsY, contentWidth / 2, d.titleTextHeight);
    stockTabButton.setBounds (x + contentWidth / 2, tabsY, contentWidth / 2, d.titleTextHeight);

    importButton.setBounds (x, height - (d.spacing + row), contentWidth, row);
    openFolderButton.setBounds (x, importButton.getY() - (d.spacing + row), contentWidth, row);
    // Load shares the place of import, which works because the two are not shown together.
    loadButton.setBounds (importButton.getBounds());

    const auto listY = (int) (tabsY + 1.5 * row);
    // Continuing those numbers, the lists are 340 high while the folder button shows and 390 once
    // a pick has hidden it. This is why a change of that button's visibility must be followed by
    // resized().
    const auto listBottom = openFolderButton.isVisible() ? openFolderButton.getY() : loadButton.getY();

    for (auto* viewport : {&userViewport, &stockViewport})
    {
        viewport->setBounds (x, listY, contentWidth, listBottom - d.spacing - listY);
        auto& list = viewport == &userViewport ? userList : stockList;
        // A new width makes the list lay out its rows again; the height is the one it worked out
        // when it was filled.
        list.setSize (contentWidth - 6, list.contentHeight);
    }

    nameEditor.setFont (d.subheadingFont);
    // setFont() alone affects only text entered later, so text already in the field is changed
    // separately.
    nameEditor.applyFontToAllText (d.subheadingFont);
    nameEditor.setBounds (x, tabsY, contentWidth, row);
    cancelButton.setBounds (x, (int) (tabsY + 1.5 * row), contentWidth, row);
    saveButton.setBounds (x, (int) (cancelButton.getY() + 1.5 * row), contentWidth, row);
    openFailureNotice.place (MenuOverlay::noticeRoom (d), d.labelFont);
    failureLabel.setFont (d.labelFont);
    failureLabel.setBounds (x, (int) (saveButton.getY() + 1.5 * row), contentWidth, row);
}
