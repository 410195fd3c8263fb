#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Names of the plug-in's own folders and files, and the settings file "config.user" that keeps
    the tooltips flag and the window scale across sessions and instances. Every instance names the
    same files; there is no lock, and since every write replaces the whole file, the last one wins. */
class FileManager
{
public:
    FileManager();
    ~FileManager();

    /** The product folder; creates whichever of its folders is missing. */
    juce::File getProductDir() const;

    /** The settings file; created empty when it does not exist. */
    juce::File getUserDataConfigFile() const;

    /** The settings file's root element. A file without a readable root is replaced by the
        default settings, which are returned even when they could not be written. */
    std::unique_ptr<juce::XmlElement> getUserDataConfig() const;

    /** Writes config as the whole settings file. The old file stays in place until the new one is
        complete, so a failed write (reported as false) loses nothing that was on disk. */
    bool writeUserDataConfig (juce::XmlElement* config) const;

    /** The stored tooltips flag: on unless the file says otherwise. */
    bool readTooltipsSetting() const;

    /** The stored window scale: 1.0 without a setting, 0.0 for a setting without a value. */
    double readWindowScaleSetting() const;

    bool storeTooltipsSetting (bool enabled) const;
    bool storeWindowScaleSetting (double scale) const;

    std::shared_ptr<juce::FileChooser> presetImportChooser;
    const juce::String applicationSupportFolderName{"Application Support"};
    const juce::String makerFolderName{"TorvenLakeAudio"};
    const juce::String productFolderName{"Quillmoss"};
    const juce::String presetsFolderName{"Presets"};
    const juce::String userConfigFileName{"config.user"};
    const juce::String presetFileExtension{".quillmoss"};
    const juce::String configElementName{"config"};
    const juce::String settingValueAttribute{"attr"};
    const juce::String tooltipsSettingName{"tooltips"};
    const juce::String windowSizeSettingName{"windowSize"};

private:
    std::unique_ptr<juce::XmlElement> createDefaultConfig() const;
    const juce::XmlElement* findSetting (const juce::XmlElement& config, const juce::String& settingName) const;

    /** Replaces every element of the setting by one new element, appended last. */
    bool storeSetting (const juce::String& settingName, const juce::String& valueText) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileManager)
};
