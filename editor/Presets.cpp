#include "editor/Presets.h"

Presets::Presets (FileManager* fileManagerToUse,
                  std::function<juce::XmlElement()> getStateXmlFunction,
                  juce::StringArray stockPresetTexts)
    : fileManager (fileManagerToUse)
    , getStateXml (std::move (getStateXmlFunction))
    , stockPresetXml (std::move (stockPresetTexts))
{
}

Presets::~Presets() = default;
