#pragma once

#include "plugin/FileManager.h"

#include <optional>

/** The preset model: the stock presets built into the plug-in, the user's preset files and the
    name of the preset loaded last. The processor owns it and fills it once when it is
    constructed; the preset browser reads it. */
class Presets
{
public:
    /** A preset as the browser lists it: its display name and its whole XML text. */
    struct Preset
    {
        juce::String name;
        juce::String xml;
    };

    /** Orders presets by name, ignoring case; names that differ only in case keep one fixed
        order, so the list does not depend on the order the folder gives. */
    struct PresetComparator
    {
        static int compareElements (const Preset& first, const Preset& second);
    };

    Presets (FileManager* fileManager,
             std::function<juce::XmlElement()> getStateXml,
             juce::StringArray stockPresetXml);
    ~Presets();

    /** The nine stock presets, in stockPresetNames order. */
    juce::Array<Preset> getStockPresets() const;

    /** One preset per file in the presets folder, read afresh on every call, sorted by name. */
    juce::Array<Preset> getUserPresets() const;

    /** The name of the preset loaded last: empty until one is loaded. The link loads presets
        on its own thread while the editor may read the name, so both go through a lock. */
    std::optional<juce::String> getCurrentPresetName() const;
    void setCurrentPresetName (const juce::String& name);

    /** The processor's own FileManager; only its address is kept. */
    FileManager* fileManager = nullptr;

    /** The parameter state in preset form, as a new user preset stores it. */
    std::function<juce::XmlElement()> getStateXml;

    static constexpr int numStockPresets = 9;
    static const char* const stockPresetNames[numStockPresets];

    /** The nine stock preset texts, in the order of stockPresetNames. */
    const juce::StringArray stockPresetXml;

private:
    juce::CriticalSection currentPresetNameLock;
    std::optional<juce::String> currentPresetName{juce::String()}; // message, link; guarded by currentPresetNameLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Presets)
};
