#include "plugin/ExternalText.h"

namespace
{
bool isSafeForTheParser (const juce::String& text)
{
    auto rootStarted = false;

    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p != '<')
            continue;

        const auto next = p[1];

        // Comments and character data may stand anywhere; any other declaration belongs to a
        // DTD. The scan does not skip what comments hold: where a comment begins depends on
        // quoting, which only the parser knows, and refusing a comment that holds "<?" or "<!"
        // costs nothing.
        if (next == '!')
        {
            if (juce::CharacterFunctions::compareUpTo (p + 2, juce::CharPointer_ASCII ("--"), 2) != 0 && juce::CharacterFunctions::compareUpTo (p + 2, juce::CharPointer_ASCII ("[CDATA["), 7) != 0)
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

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> parseExternalXml (const juce::File& file)
{
    // Read here, not by the parser: given a file, JUCE's parser would also read the files its
    // entities name.
    return parseExternalXml (loadExternalTextFile (file));
}
