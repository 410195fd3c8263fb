#pragma once

#include <juce_core/juce_core.h>

// Text that comes from outside the plug-in: a host's state block, preset files, the settings
// file and the companion program's module states (the link's files are kept as bytes). JUCE's strings and its XML
// parser trust their input in ways such text does not deserve; these readers check first.

/** The text of UTF-8 bytes, a byte order mark skipped. Bytes that are not UTF-8 give an empty
    string: a JUCE string steps over the end of its data when it walks a malformed sequence. */
juce::String textFromExternalBytes (const void* data, size_t size);

/** A file's text by the same rule; empty when the file cannot be read. */
juce::String loadExternalTextFile (const juce::File& file);

/** Parses external XML. An attribute given twice in one element counts once, as first given:
    JUCE's readers take the first, but a value tree made from the element would write out the
    last, so a state would no longer say what its parameters hold.

    Returns null for text that does not parse, and also, without handing it to JUCE's parser,
    for two things that parser cannot be trusted with and that nothing this plug-in writes
    contains:
    - a document type declaration, whose entities can name files for the parser to read in;
    - a processing instruction after the root element has begun, on which (followed by text)
      the parser of JUCE 7.0.5 loops forever;
    - thousands of tags, or an element with dozens of attributes: no document of this plug-in's
      comes near, and the parser's recursion into nested elements could exhaust the stack. */
std::unique_ptr<juce::XmlElement> parseExternalXml (const juce::String& text);

/** Parses a file's text by the rules above; null when the file cannot be read. */
std::unique_ptr<juce::XmlElement> parseExternalXml (const juce::File& file);
