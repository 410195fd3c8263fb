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

    /** The name of the preset loaded last. Presets are loaded on the message thread and on the
        link's reader thread, so the name is only ever copied in or out under its own lock; it
        reads like the optional it holds. */
    class CurrentPresetName
    {
    public:
        CurrentPresetName& operator= (std::optional<juce::String> newName);

        std::optional<juce::String> get() const;
        bool has_value() const { return get().has_value(); }
        juce::String value_or (const juce::String& fallback) const { return get().value_or (fallback); }

        /** The name as it is now (empty when there is none), kept alive for one expression. */
        struct Copy
        {
            juce::String name;
            const juce::String* operator->() const { return &name; }
        };

        Copy operator->() const { return {**this}; }
        juce::String operator*() const { return value_or ({}); }

        bool operator== (const juce::String& other) const { return get() == other; }
        bool operator!= (const juce::String& other) const { return !operator== (other); }

    private:
        mutable juce::CriticalSection lock;
        std::optional<juce::String> name{juce::String()};
    };

    /** Empty until a preset is loaded. */
    CurrentPresetName currentPresetName;

    /** The nine stock preset texts, in the order of the stock preset list. */
    const juce::StringArray stockPresetXml;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Presets)
};
