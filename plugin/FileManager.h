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

    //==============================================================================
    // User presets: one XML file per preset in the presets folder. A preset's file name is
    // its name with every blank turned into "_"; its display name turns them back.

    /** The presets folder; created when missing. */
    juce::File getPresetsDir() const;

    /** The preset files directly inside the presets folder, in the order the folder lists them. */
    juce::Array<juce::File> findPresetFiles() const;

    /** Display name and whole text of every preset file; the text is only checked on loading. */
    juce::Array<std::pair<juce::String, juce::String>> getUserPresets() const;

    /** The file a preset of that name is stored in, or no file when the name leaves nothing
        usable as a file name. Characters no file system takes (path separators among them) are
        left out, so a name can never point outside the presets folder. */
    juce::File getPresetFile (const juce::String& name) const;

    /** Whether a character cannot be part of a preset's file name on one of the systems that
        preset files travel between. */
    static bool isRefusedInFileNames (juce::juce_wchar character);

    /** Writes a preset file, replacing one of the same file name. The text goes into a file
        beside it that is then moved over it, so a failed write (false) leaves whatever was on
        disk as it was. */
    bool storePreset (juce::String name, juce::XmlElement xml) const;

    /** Asks for preset files with the system's file dialog, kept alive in presetImportChooser,
        copies each into the presets folder (importPresetFiles) and then calls onDone, also when
        the dialog is cancelled. Returns at once. */
    void importPresets (std::function<void()> onDone, juce::Component* parent);

    /** Stores a copy of each file that holds a plug-in state, under the file's own name; other
        files are skipped. Returns how many were stored. */
    int importPresetFiles (const juce::Array<juce::File>& files) const;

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
    /** The root element of a plug-in state, and so of every preset. */
    const juce::String presetRootName{"TLAQuillmoss"};

private:
    std::unique_ptr<juce::XmlElement> createDefaultConfig() const;
    const juce::XmlElement* findSetting (const juce::XmlElement& config, const juce::String& settingName) const;

    /** Replaces every element of the setting by one new element, appended last. */
    bool storeSetting (const juce::String& settingName, const juce::String& valueText) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileManager)
};
