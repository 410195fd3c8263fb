/*
 * Moves the constructor's arguments into the preset model, and replaces or copies the current name
 * under one lock.
 */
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

Presets::CurrentPresetName& Presets::CurrentPresetName::operator= (std::optional<juce::String> newName)
{
    const juce::ScopedLock sl (lock);
    name = std::move (newName);
    return *this;
}

std::optional<juce::String> Presets::CurrentPresetName::get() const
{
    const juce::ScopedLock sl (lock);
    // The returned copy is built before the lock's destructor runs, so an assignment on another
    // thread cannot change it midway.
    return name;
}
