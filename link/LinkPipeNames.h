// This product's pipe names, which key the registry's lines, and where a pipe's FIFOs lie.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** A pipe's name is the prefix, "_", the product word, "_", the link id in decimal (with its
    sign when negative), "_2_" and the time of its making in ms since 1970. The companion program
    opens a pipe by this name, and the registry's writers tell this product's lines by it. */
namespace LinkPipeNames
{
/** What every pipe name of a product starts with. */
inline juce::String productPrefix (const juce::String& prefix, const juce::String& productWord)
{
    return prefix + "_" + productWord + "_";
}

inline juce::String make (const juce::String& prefix, const juce::String& productWord, int id, juce::int64 timeMs)
{
    return productPrefix (prefix, productWord) + juce::String (id) + "_2_" + juce::String (timeMs);
}

/** Whether the name has the form of the pipe names that start with prefixOfProduct (see productPrefix). */
inline bool isOfProduct (const std::string& name, const std::string& prefixOfProduct)
{
    if (name.compare (0, prefixOfProduct.size(), prefixOfProduct) != 0)
        return false;

    auto position = prefixOfProduct.size();

    const auto skipDigits = [&]
    {
        const auto start = position;

        while (position < name.size() && name[position] >= '0' && name[position] <= '9')
            ++position;

        return position > start;
    };

    if (position < name.size() && name[position] == '-')
        ++position;

    if (!skipDigits() || name.compare (position, 3, "_2_") != 0)
        return false;

    position += 3;
    return skipDigits() && position == name.size();
}

/** Where juce::NamedPipe keeps one end ("_in" or "_out") of a pipe of that name. */
inline juce::String getFifoPath (const juce::String& pipeName, const char* end)
{
    return "/tmp/" + pipeName + end;
}
} // namespace LinkPipeNames
