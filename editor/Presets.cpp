#include "editor/Presets.h"

const char* const Presets::stockPresetNames[numStockPresets] = {
    "Init", "Pseudo-Reverb", "Sample Flipper", "Slow Motion", "Shimmer Echoes",
    "Infinite Atmosphere", "Granular Reverse", "Dark Atmosphere", "Back and Forth"};

int Presets::PresetComparator::compareElements (const Preset& first, const Preset& second)
{
    if (const auto order = first.name.compareIgnoreCase (second.name); order != 0)
        return order;

    return first.name.compare (second.name);
}

Presets::Presets (FileManager* fileManagerToUse,
                  std::function<juce::XmlElement()> getStateXmlFunction,
                  juce::StringArray stockPresetTexts)
    : fileManager (fileManagerToUse)
    , getStateXml (std::move (getStateXmlFunction))
    , stockPresetXml (std::move (stockPresetTexts))
{
}

Presets::~Presets() = default;

juce::Array<Presets::Preset> Presets::getStockPresets() const
{
    juce::Array<Preset> presets;

    for (int i = 0; i < numStockPresets; ++i)
        presets.add ({stockPresetNames[i], stockPresetXml[i]});

    return presets;
}

juce::Array<Presets::Preset> Presets::getUserPresets() const
{
    juce::Array<Preset> presets;

    if (fileManager == nullptr)
        return presets;

    for (auto& [name, xml] : fileManager->getUserPresets())
        presets.add ({name, xml});

    PresetComparator comparator;
    presets.sort (comparator);
    return presets;
}

std::optional<juce::String> Presets::getCurrentPresetName() const
{
    const juce::ScopedLock lock (currentPresetNameLock);
    return currentPresetName;
}

void Presets::setCurrentPresetName (const juce::String& name)
{
    const juce::ScopedLock lock (currentPresetNameLock);
    currentPresetName = name;
}
