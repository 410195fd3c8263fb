#include "plugin/FileManager.h"
#include "plugin/ExternalText.h"

#include <atomic>
#include <unistd.h>

FileManager::FileManager() = default;
FileManager::~FileManager() = default;

juce::File FileManager::getProductDir() const
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

#if JUCE_MAC
    // There the user application data folder is ~/Library; the maker's folder sits in its
    // "Application Support", where it sits directly in ~/.config elsewhere (as the link's does).
    folder = folder.getChildFile (applicationSupportFolderName);

    if (!folder.isDirectory())
        folder.createDirectory();
#endif

    for (auto& name : {makerFolderName, productFolderName})
    {
        folder = folder.getChildFile (name);

        if (!folder.isDirectory())
            folder.createDirectory();
    }

    return folder;
}

juce::File FileManager::getUserDataConfigFile() const
{
    auto file = getProductDir().getChildFile (userConfigFileName);

    if (!file.exists())
        file.create();

    return file;
}

std::unique_ptr<juce::XmlElement> FileManager::getUserDataConfig() const
{
    if (auto config = parseExternalXml (getUserDataConfigFile()))
        return config;

    auto config = createDefaultConfig();
    writeUserDataConfig (config.get());
    return config;
}

bool FileManager::writeUserDataConfig (juce::XmlElement* config) const
{
    if (config == nullptr)
        return false;

    auto file = getUserDataConfigFile();

    // Written beside the file and moved over it, so that a failure at any point leaves the
    // settings on disk as they were. Every instance shares the file, so each write has a
    // temporary file of its own, named by its process and its place among the process's writes:
    // two writing at once never write into one. (A name drawn from the framework's shared random
    // generator could repeat: threads drawing at once can read the same seed.)
    static std::atomic<juce::uint32> writesStarted{0};
    const auto name = file.getFileName() + "_" + juce::String ((int) ::getpid()) + "_" + juce::String (writesStarted++);
    const auto temporary = file.getParentDirectory().getNonexistentChildFile (name, "_tmp", false);

    {
        juce::FileOutputStream stream (temporary, 16384);

        if (!stream.openedOk())
            return false;

        config->writeTo (stream);
        stream.flush();

        if (stream.getStatus().failed())
        {
            temporary.deleteFile();
            return false;
        }
    }

    if (!temporary.replaceFileIn (file))
    {
        temporary.deleteFile();
        return false;
    }

    return true;
}

bool FileManager::readTooltipsSetting() const
{
    auto config = getUserDataConfig();
    auto* setting = findSetting (*config, tooltipsSettingName);
    return setting == nullptr || setting->getBoolAttribute (settingValueAttribute, true);
}

double FileManager::readWindowScaleSetting() const
{
    auto config = getUserDataConfig();

    if (auto* setting = findSetting (*config, windowSizeSettingName))
        return setting->getDoubleAttribute (settingValueAttribute, 0.0);

    return 1.0;
}

bool FileManager::storeTooltipsSetting (bool enabled) const
{
    return storeSetting (tooltipsSettingName, enabled ? "1" : "0");
}

bool FileManager::storeWindowScaleSetting (double scale) const
{
    return storeSetting (windowSizeSettingName, juce::var (scale).toString());
}

std::unique_ptr<juce::XmlElement> FileManager::createDefaultConfig() const
{
    auto config = std::make_unique<juce::XmlElement> (configElementName);
    config->setAttribute ("Version", "1.0");
    config->createNewChildElement (tooltipsSettingName)->setAttribute (settingValueAttribute, "1");
    return config;
}

const juce::XmlElement* FileManager::findSetting (const juce::XmlElement& config, const juce::String& settingName) const
{
    for (auto* child : config.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (settingName))
            return child;

    return nullptr;
}

bool FileManager::storeSetting (const juce::String& settingName, const juce::String& valueText) const
{
    auto config = getUserDataConfig();

    for (auto* child = config->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        if (child->getTagName().equalsIgnoreCase (settingName))
            config->removeChildElement (child, true);

        child = next;
    }

    config->createNewChildElement (settingName)->setAttribute (settingValueAttribute, valueText);
    return writeUserDataConfig (config.get());
}

//==============================================================================
juce::File FileManager::getPresetsDir() const
{
    auto folder = getProductDir().getChildFile (presetsFolderName);

    if (!folder.isDirectory())
        folder.createDirectory();

    return folder;
}

juce::Array<juce::File> FileManager::findPresetFiles() const
{
    return getPresetsDir().findChildFiles (juce::File::findFiles, false, "*" + presetFileExtension);
}

juce::Array<std::pair<juce::String, juce::String>> FileManager::getUserPresets() const
{
    juce::Array<std::pair<juce::String, juce::String>> presets;

    for (auto& file : findPresetFiles())
        presets.add ({file.getFileNameWithoutExtension().replace ("_", " "), loadExternalTextFile (file)});

    return presets;
}

bool FileManager::isRefusedInFileNames (juce::juce_wchar character)
{
    // Path separators, and the characters other systems refuse in file names, so preset files
    // can travel between machines.
    static const juce::String refusedCharacters ("/\\:*?\"<>|");
    return character < 0x20 || character == 0x7f || refusedCharacters.containsChar (character);
}

juce::File FileManager::getPresetFile (const juce::String& name) const
{
    // A name of dots alone would be no name.
    juce::String fileName;

    for (auto character : name.trim().replace (" ", "_"))
        if (!isRefusedInFileNames (character))
            fileName += juce::String::charToString (character);

    if (fileName.removeCharacters (".").isEmpty())
        return {};

    auto folder = getPresetsDir();
    auto file = folder.getChildFile (fileName + presetFileExtension);

    if (file.getParentDirectory() != folder)
        return {};

    return file;
}

bool FileManager::storePreset (juce::String name, juce::XmlElement xml) const
{
    const auto target = getPresetFile (name);

    if (target == juce::File())
        return false;

    // The text goes into a file beside the target that is moved over it only once it is whole.
    // The temporary file's name does not end in the preset extension: a listing during the
    // write, or a crash, must not turn it into a preset.
    const juce::TemporaryFile temporary (target, target.getParentDirectory().getNonexistentChildFile ("." + target.getFileName(), "_tmp", false));

    {
        juce::FileOutputStream stream (temporary.getFile(), 16384);

        if (!stream.openedOk())
            return false;

        xml.writeTo (stream);
        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    // Moved over the target once: the framework's own replacement tries again for half a second
    // when it fails, with the window waiting.
    if (temporary.getFile().replaceFileIn (target))
        return true;

    temporary.getFile().deleteFile();
    return false;
}

void FileManager::importPresets (std::function<void()> onDone, juce::Component*)
{
    presetImportChooser = std::make_shared<juce::FileChooser> ("Supported filetypes: " + presetFileExtension,
                                                               juce::File(),
                                                               "*" + presetFileExtension,
                                                               true,
                                                               false);

    presetImportChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::canSelectMultipleItems,
                                      [this, onDone = std::move (onDone)] (const juce::FileChooser& chooser)
                                      {
                                          importPresetFiles (chooser.getResults());

                                          if (onDone)
                                              onDone();
                                      });
}

int FileManager::importPresetFiles (const juce::Array<juce::File>& files) const
{
    int stored = 0;

    for (auto& file : files)
    {
        auto root = parseExternalXml (file);

        // Anything else would be listed as a preset that loading then ignores.
        if (root == nullptr || !root->getTagName().equalsIgnoreCase (presetRootName))
            continue;

        if (storePreset (file.getFileNameWithoutExtension(), *root))
            ++stored;
    }

    return stored;
}
