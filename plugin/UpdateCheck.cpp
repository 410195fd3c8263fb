#include "plugin/Const.h"
#include "plugin/PluginProcessor.h"

#include <array>
#include <climits>

namespace
{
constexpr auto versionCheckVariable = "QUILLMOSS_UPDATE_URL";
constexpr auto defaultVersionCheckUrl = "https://torvenlake.audio/api/version?product=1&platform=mac";

using Version = std::array<int, 3>;

/** Reads "major.minor.patch" as sscanf's "%d.%d.%d" would: reading stops at the first component
    that is not a number, and the ones not read stay 0. Unlike sscanf, a number too long for an int
    is held at the largest int instead of being undefined. */
Version readVersion (const juce::String& text)
{
    Version version{};
    auto p = text.getCharPointer();

    for (size_t i = 0; i < version.size(); ++i)
    {
        if (i > 0)
        {
            if (*p != '.')
                break;

            ++p;
        }

        while (p.isWhitespace())
            ++p;

        const auto negative = *p == '-';

        if (*p == '-' || *p == '+')
            ++p;

        if (!p.isDigit())
            break;

        juce::int64 value = 0;

        for (; p.isDigit(); ++p)
            value = std::min<juce::int64> (value * 10 + (*p - '0'), INT_MAX);

        version[i] = (int) (negative ? -value : value);
    }

    return version;
}

/** JSON::parse recurses once per nesting level, and pool threads have small stacks on some
    systems. The service's answer is one flat object, so a reply with many brackets is refused
    before it is parsed. */
bool hasTooManyBrackets (const juce::String& reply)
{
    constexpr int maximumBrackets = 32;
    int brackets = 0;

    for (auto c : reply)
        if ((c == '{' || c == '[') && ++brackets > maximumBrackets)
            return true;

    return false;
}

void runUpdateCheck (QuillMossAudioProcessor& processor)
{
    const auto text = Const::readReplyFromWebserver (juce::URL (processor.versionCheckUrl));
    juce::var reply;

    if (hasTooManyBrackets (text) || juce::JSON::parse (text, reply).failed())
        return;

    const auto version = reply.getProperty (processor.versionKey, {});

    if (!version.isString() || readVersion (version.toString()) <= readVersion (JucePlugin_VersionString))
        return;

    processor.macDownloadUrl = juce::URL (reply.getProperty (processor.macUrlKey, {}).toString());
    processor.windowsDownloadUrl = juce::URL (reply.getProperty (processor.windowsUrlKey, {}).toString());

    // Published last: the download reads the addresses only after seeing this.
    processor.updateAvailable = true;
}

bool downloadInto (const juce::File& folder, const juce::URL& url)
{
    const auto fileName = url.toString (false).fromLastOccurrenceOf ("/", false, false).replace ("%20", " ");

    // The name comes from the server; one that would point outside the chosen folder is not used.
    if (fileName.isEmpty() || fileName == "." || fileName == ".." || fileName.containsAnyOf ("/\\"))
        return false;

    Const::WebRequest request (url, 3);

    if (!request.connect())
        return false;

    // The body is written to a hidden file beside the target, which takes the target's name only
    // once all of it has arrived: a download cut short leaves nothing under that name, and a file
    // already there is replaced, never added to.
    juce::TemporaryFile partialFile (folder.getChildFile (fileName), juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream output (partialFile.getFile(), 16384);

        if (!output.openedOk())
            return false;

        char chunk[8192];

        for (;;)
        {
            const auto bytesRead = request.getBody().read (chunk, (int) sizeof (chunk));

            if (bytesRead <= 0)
                break;

            if (!output.write (chunk, (size_t) bytesRead))
                return false;
        }

        output.flush();

        if (output.getStatus().failed() || !request.receivedWholeBody())
            return false;
    }

    return partialFile.overwriteTargetFileWithTemporary();
}
} // namespace

juce::String QuillMossAudioProcessor::getVersionCheckAddress()
{
    return juce::SystemStats::getEnvironmentVariable (versionCheckVariable, defaultVersionCheckUrl);
}

void QuillMossAudioProcessor::checkForUpdate()
{
    if (versionCheckUrl.isNotEmpty())
        threadPool.addJob ([this]
                           { runUpdateCheck (*this); });
}

void QuillMossAudioProcessor::startDownloadingUpdate()
{
    if (!updateAvailable)
        return;

    const auto url = macDownloadUrl;

    fileChooser = std::make_unique<juce::FileChooser> ("Choose destination folder to save.",
                                                       juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                                                       "*",
                                                       true,
                                                       false);

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [this, url] (const juce::FileChooser& chooser)
                              { downloadUpdate (chooser.getResult(), url); });
}

void QuillMossAudioProcessor::downloadUpdate (const juce::File& folder, const juce::URL& url)
{
    // A cancelled dialog gives no folder, and then nothing changes.
    if (!folder.isDirectory())
        return;

    downloadFolder = folder;

    threadPool.addJob ([this, folder, url]
                       {
                           downloadStatus = DownloadStatus::downloading;
                           downloadStatus = downloadInto (folder, url) ? DownloadStatus::finished : DownloadStatus::failed; });
}
