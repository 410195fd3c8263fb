#include "plugin/FileManager.h"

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
    if (auto config = juce::parseXML (getUserDataConfigFile()))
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
    // settings on disk as they were.
    auto temporary = file.getSiblingFile (file.getFileName() + "_tmp");

    if (!temporary.deleteFile())
        return false;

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
