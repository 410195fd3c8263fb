#pragma once

#include "plugin/FileManager.h"

#include <optional>

/** The preset model: the stock presets built into the plug-in and the current preset's name.
    The processor owns it and fills it once when it is constructed. */
class Presets
{
public:
    Presets (FileManager* fileManager,
             std::function<juce::XmlElement()> getStateXml,
             juce::StringArray stockPresetXml);
    ~Presets();

    /** The processor's own FileManager; only its address is kept. */
    FileManager* fileManager = nullptr;

    /** The parameter state in preset form, as a new user preset stores it. */
    std::function<juce::XmlElement()> getStateXml;

    /** Name of the preset loaded last; empty until one is loaded. */
    std::optional<juce::String> currentPresetName{juce::String()};

    /** The nine stock preset texts, in the order of the stock preset list. */
    const juce::StringArray stockPresetXml;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Presets)
};
