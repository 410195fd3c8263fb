#include "plugin/ExternalText.h"

#include <algorithm>
#include <vector>

namespace
{
// Far beyond any document this plug-in reads (a state has about forty elements of a few
// attributes each), and low enough that the parser's recursion into nested elements stays
// within the smallest stack a host calls from, and the work per element stays small.
constexpr int mostTags = 1024;
constexpr int mostAttributesPerElement = 64;

bool isSafeForTheParser (const juce::String& text)
{
    auto rootStarted = false;
    int tags = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p != '<')
            continue;

        if (++tags > mostTags)
            return false;

        const auto next = p[1];

        // Comments and character data may stand anywhere; any other declaration belongs to a
        // DTD. The scan does not skip what comments hold: where a comment begins depends on
        // quoting, which only the parser knows, and refusing a comment that holds "<?" or "<!"
        // costs nothing.
        if (next == '!')
        {
            const auto isComment = juce::CharacterFunctions::compareUpTo (p + 2, juce::CharPointer_ASCII ("--"), 2) == 0;
            const auto isCharacterData = juce::CharacterFunctions::compareUpTo (p + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0;

            if (!isComment && !isCharacterData)
                return false;
        }
        else if (next == '?')
        {
            if (rootStarted)
                return false;
        }
        else
        {
            rootStarted = true;
        }
    }

    return true;
}

/** Keeps the first of an attribute given twice in one element, and drops the others. False when
    an element has more attributes than any document of this plug-in's has. */
bool removeRepeatedAttributes (juce::XmlElement& element)
{
    const auto count = element.getNumAttributes();

    if (count > mostAttributesPerElement)
        return false;

    std::vector<std::pair<juce::String, juce::String>> firsts;

    for (int i = 0; i < count; ++i)
    {
        const auto name = element.getAttributeName (i);

        if (std::none_of (firsts.begin(), firsts.end(), [&name] (const auto& attribute)
                          { return attribute.first == name; }))
            firsts.emplace_back (name, element.getAttributeValue (i));
    }

    if ((int) firsts.size() < count)
    {
        element.removeAllAttributes();

        for (const auto& [name, value] : firsts)
            element.setAttribute (name, value);
    }

    for (auto* child : element.getChildIterator())
        if (!removeRepeatedAttributes (*child))
            return false;

    return true;
}
} // namespace

juce::String textFromExternalBytes (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    if (bytes == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return {};

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }

    if (!juce::CharPointer_UTF8::isValidString (bytes, (int) size))
        return {};

    return juce::String::fromUTF8 (bytes, (int) size);
}

juce::String loadExternalTextFile (const juce::File& file)
{
    juce::MemoryBlock data;

    if (!file.existsAsFile() || !file.loadFileAsData (data))
        return {};

    return textFromExternalBytes (data.getData(), data.getSize());
}

std::unique_ptr<juce::XmlElement> parseExternalXml (const juce::String& text)
{
    if (!isSafeForTheParser (text))
        return nullptr;

    auto xml = juce::parseXML (text);

    if (xml == nullptr || !removeRepeatedAttributes (*xml))
        return nullptr;

    return xml;
}

std::unique_ptr<juce::XmlElement> parseExternalXml (const juce::File& file)
{
    // Read here, not by the parser: given a file, JUCE's parser would also read the files its
    // entities name.
    return parseExternalXml (loadExternalTextFile (file));
}
