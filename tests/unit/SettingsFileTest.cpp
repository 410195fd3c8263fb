/*
 * Checks how the tooltips and window scale settings are created, read, replaced and stored in one
 * XML file. Tests mostly put a text on disk, then construct a processor or call the FileManager,
 * and compare both the values and what the file holds afterwards. The processor takes its settings
 * while it is constructed, so the file has to be in place before that. The last tests cover the
 * failures: no free descriptor, a folder that cannot be made, a null config and several threads
 * writing at once.
 */
#include "plugin/PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/resource.h>
#include <unistd.h>

/** Lowers this process's file descriptor limit to the descriptors already open, so that opening
    any file fails for as long as it lives. */
struct OutOfFileDescriptors
{
    OutOfFileDescriptors()
    {
        // The destructor restores these limits, so they are read before anything is lowered.
        getrlimit (RLIMIT_NOFILE, &previous);
        // dup returns the lowest free number, the one the next open would get. With 0 to 2 open it
        // returns 3, and a soft limit of 3 then refuses every new descriptor while the open ones
        // go on working.
        const auto lowestFree = ::dup (1);
        ::close (lowestFree);
        // Only the soft limit changes. The hard limit stays as it was, which lets an unprivileged
        // process raise the soft one again.
        auto limit = previous;
        limit.rlim_cur = (rlim_t) lowestFree;
        setrlimit (RLIMIT_NOFILE, &limit);
    }

    ~OutOfFileDescriptors() { setrlimit (RLIMIT_NOFILE, &previous); }

    rlimit previous{};
};

class SettingsFile : public ::testing::Test
{
protected:
    juce::File productFolder() const
    {
        return home.getApplicationDataFolder().getChildFile ("TorvenLakeAudio/Quillmoss");
    }

    juce::File configFile() const { return productFolder().getChildFile ("config.user"); }

    // The folder is made here because a test may write the file before any processor exists. A
    // failed assertion leaves only this helper, not the test that called it.
    void writeConfig (const juce::String& text)
    {
        productFolder().createDirectory();
        // The explicit "\n" replaces JUCE's default of "\r\n", so that a test can compare the file
        // with the very text it passed in.
        ASSERT_TRUE (configFile().replaceWithText (text, false, false, "\n"));
    }

    // The counts of attributes and children are checked as well as the values, so a default file
    // with anything left over from an older one does not pass.
    static bool isDefaultConfig (const juce::XmlElement& config)
    {
        return config.getTagName() == "config" && config.getNumAttributes() == 1 && config.getStringAttribute ("Version") == "1.0" && config.getNumChildElements() == 1 && config.getChildElement (0)->getTagName() == "tooltips" && config.getChildElement (0)->getNumAttributes() == 1 && config.getChildElement (0)->getStringAttribute ("attr") == "1";
    }

    // Declared before the FileManager, so the temporary home is set up first and torn down last.
    TemporaryHome home;
    FileManager fileManager;
};

TEST_F (SettingsFile, FirstUseCreatesTheFoldersAndTheDefaultFile)
{
    // Without this check, folders left from elsewhere would let the test pass though nothing had
    // been created.
    ASSERT_FALSE (home.getApplicationDataFolder().exists());

    QuillMossAudioProcessor processor;

    EXPECT_TRUE (productFolder().isDirectory());
    EXPECT_EQ (fileManager.getProductDir(), productFolder());
    ASSERT_TRUE (configFile().existsAsFile());

    auto config = juce::parseXML (configFile());
    ASSERT_NE (config, nullptr);
    EXPECT_TRUE (isDefaultConfig (*config));

    // Parsing hides line endings, so the declaration and the "\r\n" endings are checked on the raw
    // text.
    auto text = configFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.endsWith ("\r\n"));

    EXPECT_TRUE (processor.tooltipsEnabled);
    EXPECT_EQ (processor.windowScale, 1.0);
}

TEST_F (SettingsFile, ReadingRules)
{
    // A missing element gives the default, true or 1.0. An element without its attribute differs
    // by setting: tooltips stay on, but the window scale reads 0.0, as it does for text that is no
    // number.
    const struct
    {
        const char* children;
        bool tooltips;
        double windowScale;
    } cases[] = {
        {"", true, 1.0},
        {R"(<tooltips attr="no"/>)", false, 1.0},
        {R"(<tooltips attr=" yes"/>)", true, 1.0},
        {R"(<tooltips attr="Y"/>)", true, 1.0},
        {R"(<tooltips attr="true"/>)", true, 1.0},
        {R"(<tooltips attr="0"/>)", false, 1.0},
        {R"(<tooltips attr=""/>)", false, 1.0},
        {R"(<tooltips/>)", true, 1.0},
        {R"(<tooltips ATTR="0"/>)", true, 1.0},                      // the attribute name is exact
        {R"(<TOOLTIPS attr="0"/>)", false, 1.0},                     // element names ignore case
        {R"(<tooltips attr="0"/><tooltips attr="1"/>)", false, 1.0}, // the first match counts
        {R"(<windowSize attr="0.75"/>)", true, 0.75},
        {R"(<windowSize attr="1.25"/><tooltips attr="0"/>)", false, 1.25},
        {R"(<WindowSize attr="2.0"/>)", true, 2.0},
        {R"(<windowSize/>)", true, 0.0},
        {R"(<windowSize attr="wide"/>)", true, 0.0},
        {R"(<other attr="0"/>)", true, 1.0},
    };

    for (auto& c : cases)
    {
        auto text = juce::String ("<?xml version=\"1.0\"?>\n<config Version=\"1.0\">") + c.children + "</config>\n";
        writeConfig (text);

        // A new processor for each case, since the values compared below are those it read during
        // construction.
        QuillMossAudioProcessor processor;

        EXPECT_EQ (processor.tooltipsEnabled, c.tooltips) << c.children;
        EXPECT_DOUBLE_EQ (processor.windowScale, c.windowScale) << c.children;
        EXPECT_EQ (configFile().loadFileAsString(), text) << "a readable file is left alone";
    }
}

TEST_F (SettingsFile, AnotherRootIsUsedUnchanged)
{
    // The root's name plays no part in reading: the tooltips child is found under "settings" too,
    // and the file is not rewritten to the usual root.
    const juce::String text = R"(<settings><tooltips attr="0"/></settings>)";
    writeConfig (text);

    EXPECT_FALSE (fileManager.readTooltipsSetting());
    EXPECT_EQ (fileManager.getUserDataConfig()->getTagName(), "settings");
    EXPECT_EQ (configFile().loadFileAsString(), text);
}

TEST_F (SettingsFile, AnUnreadableFileIsReplacedByTheDefault)
{
    // Nothing is salvaged from a damaged text. The third one holds a scale of 1.5 but lacks its
    // closing tag, so the scale comes out as 1.0, and the last one's tooltips value of 0 is
    // dropped likewise.
    const char* const damaged[] = {
        "",
        "not xml at all",
        R"(<config Version="1.0"><windowSize attr="1.5"/>)",
        R"(<?xml version="1.0"?>)",
        // The framework's parser would never return from this one.
        R"(<config Version="1.0"><tooltips attr="0"/><?x?>text</config>)",
    };

    for (auto* text : damaged)
    {
        writeConfig (text);

        QuillMossAudioProcessor processor;

        EXPECT_TRUE (processor.tooltipsEnabled) << text;
        EXPECT_EQ (processor.windowScale, 1.0) << text;

        auto config = juce::parseXML (configFile());
        ASSERT_NE (config, nullptr) << text;
        EXPECT_TRUE (isDefaultConfig (*config)) << text;
    }
}

TEST_F (SettingsFile, TogglingTooltipsTwiceLeavesOneElementLast)
{
    // Tooltips stand first here so that the move shows: storing removes the old element and
    // appends a new one, which leaves windowSize at index 0 and tooltips at index 1 after both
    // calls.
    writeConfig (R"(<config Version="1.0"><tooltips attr="1"/><windowSize attr="1.25"/></config>)");

    ASSERT_TRUE (fileManager.storeTooltipsSetting (false));
    EXPECT_FALSE (fileManager.readTooltipsSetting());
    ASSERT_TRUE (fileManager.storeTooltipsSetting (true));

    auto config = juce::parseXML (configFile());
    ASSERT_NE (config, nullptr);
    ASSERT_EQ (config->getNumChildElements(), 2);
    EXPECT_EQ (config->getChildElement (0)->getTagName(), "windowSize");
    EXPECT_EQ (config->getChildElement (1)->getTagName(), "tooltips");
    EXPECT_EQ (config->getChildElement (1)->getStringAttribute ("attr"), "1");
    EXPECT_EQ (config->getStringAttribute ("Version"), "1.0");
}

TEST_F (SettingsFile, StoringAWindowScaleReplacesEveryElementOfIt)
{
    // Both spellings of the window size element go, whatever their case, and one new element is
    // appended. Three children become two: tooltips, then the new scale at index 1.
    writeConfig (R"(<config><WINDOWSIZE attr="2.0"/><tooltips attr="0"/><windowSize/></config>)");

    ASSERT_TRUE (fileManager.storeWindowScaleSetting (1.25));

    auto config = juce::parseXML (configFile());
    ASSERT_EQ (config->getNumChildElements(), 2);
    EXPECT_EQ (config->getChildElement (1)->getStringAttribute ("attr"), "1.25");
    EXPECT_EQ (fileManager.readWindowScaleSetting(), 1.25);

    // A whole number keeps its decimal, "1.0" and not "1".
    ASSERT_TRUE (fileManager.storeWindowScaleSetting (1.0));
    EXPECT_EQ (juce::parseXML (configFile())->getChildElement (1)->getStringAttribute ("attr"), "1.0");
    EXPECT_FALSE (fileManager.readTooltipsSetting());
}

TEST_F (SettingsFile, AFailedWriteReturnsFalseAndKeepsTheFile)
{
    const juce::String text = R"(<config Version="1.0"><tooltips attr="0"/><windowSize attr="1.5"/></config>)";
    writeConfig (text);

    {
        // With no file descriptor left no new file can be written, even by root.
        const OutOfFileDescriptors noneLeft;
        // Storing a setting and writing a whole config are separate entry points, and both have to
        // report the failure.
        EXPECT_FALSE (fileManager.storeTooltipsSetting (true));
        auto config = std::make_unique<juce::XmlElement> ("config");
        EXPECT_FALSE (fileManager.writeUserDataConfig (config.get()));
    }

    // Reading needs a descriptor too, so this comparison has to come after the block above has
    // restored the limit.
    EXPECT_EQ (configFile().loadFileAsString(), text);

    QuillMossAudioProcessor processor;
    EXPECT_FALSE (processor.tooltipsEnabled);
    EXPECT_EQ (processor.windowScale, 1.5);

    // Once descriptors are free again, writing works again and leaves nothing beside the file.
    EXPECT_TRUE (fileManager.storeTooltipsSetting (true));
    EXPECT_TRUE (fileManager.readTooltipsSetting());
    // Directories are counted along with files, so a temporary item of either kind left by the
    // failed or the successful write would raise the count above 1.
    EXPECT_EQ (productFolder().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
}

TEST_F (SettingsFile, AProductFolderThatCannotBeMadeGivesTheDefaults)
{
    // A regular file stands where the maker's folder belongs.
    auto maker = home.getApplicationDataFolder().getChildFile ("TorvenLakeAudio");
    // With a plain file at this path, creating the product folder below it fails.
    ASSERT_TRUE (maker.create());

    auto config = std::make_unique<juce::XmlElement> ("config");
    EXPECT_FALSE (fileManager.writeUserDataConfig (config.get()));
    EXPECT_FALSE (fileManager.storeWindowScaleSetting (1.5));

    // The caller still gets a config, not null, although it could not be put on disk.
    auto read = fileManager.getUserDataConfig();
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (isDefaultConfig (*read));

    QuillMossAudioProcessor processor;
    EXPECT_TRUE (processor.tooltipsEnabled);
    EXPECT_EQ (processor.windowScale, 1.0);
    // The file in the way is neither deleted nor turned into a folder.
    EXPECT_TRUE (maker.existsAsFile());
}

TEST_F (SettingsFile, NothingToWriteReturnsFalse)
{
    EXPECT_FALSE (fileManager.writeUserDataConfig (nullptr));
}

TEST_F (SettingsFile, InstancesWritingAtOnceNeverTearTheFileNorLoseTheWindowScale)
{
    // The file has to exist before the reader starts, because a missing file also parses to null
    // and would be counted as torn.
    ASSERT_TRUE (fileManager.storeWindowScaleSetting (1.25));

    // Two plug-in instances store their settings side by side while a third reads them, as
    // instances in one host do.
    std::atomic<int> unreadable{0};
    std::atomic<bool> writing{true};

    // Both writers store the same scale but opposite tooltips values. The scale must therefore be
    // 1.25 at the end however the 1200 stores interleave, while either tooltips value may win and
    // is not checked.
    const auto writer = [] (bool tooltips)
    {
        FileManager instance;

        for (int i = 0; i < 300; ++i)
        {
            instance.storeTooltipsSetting (tooltips);
            instance.storeWindowScaleSetting (1.25);
        }
    };

    std::thread first (writer, true), second (writer, false);
    std::thread reader ([&]
                        {
        while (writing)
            if (juce::parseXML (configFile()) == nullptr)
                ++unreadable; });

    first.join();
    second.join();
    // Cleared only after both writers have finished, so the reader covers their whole run, and
    // before the reader is joined, since its loop ends on this flag alone.
    writing = false;
    reader.join();

    EXPECT_EQ (unreadable.load(), 0) << "a reader found the settings file torn";
    EXPECT_EQ (fileManager.readWindowScaleSetting(), 1.25);

    // Nothing is left beside the settings file.
    EXPECT_EQ (productFolder().findChildFiles (juce::File::findFiles, false).size(), 1);
}
