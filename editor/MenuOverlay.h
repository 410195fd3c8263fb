#pragma once

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the settings menus and the preset browser share: both cover the whole main view, dim
    its left half, show a panel on its right, and close on a press on the dimmed half or on
    Escape. */
namespace MenuOverlay
{
void paintBackdrop (juce::Graphics&, const ColourPalette&, const Dimensions&);

/** A press on the overlay itself, on the dimmed half. */
bool isOnDimmedHalf (const juce::MouseEvent&, const Dimensions&);

/** Where a notice about the panel may stand: on the dimmed half, beside the panel, so that it
    covers nothing of the panel it speaks of. */
juce::Rectangle<int> noticeRoom (const Dimensions&);

/** Escape alone; with a modifier it may mean something else to the host. */
bool isCloseKey (const juce::KeyPress&);
} // namespace MenuOverlay
