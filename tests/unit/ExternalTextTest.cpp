#include "plugin/ExternalText.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

// Text from outside the plug-in: bytes that are not UTF-8 read as no text, and what JUCE's XML
// parser would loop on forever or read other files for is refused before the parser sees it;
// everything the plug-in itself writes still reads.

namespace
{
/** Parses on a thread of its own, so that a parser that never returns fails the test instead of
    hanging it. Null also when the parse took longer than a few seconds. */
std::unique_ptr<juce::XmlElement> parseWithin (const juce::String& text)
{
    auto promise = std::make_shared<std::promise<std::unique_ptr<juce::XmlElement>>>();
    auto result = promise->get_future();
    std::thread ([promise, text]
                 { promise->set_value (parseExternalXml (text)); })
        .detach();

    if (result.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the parser did not return: " << text;
        return nullptr;
    }

    return result.get();
}
} // namespace

TEST (ExternalText, BytesThatAreNotUtf8ReadAsNoText)
{
    const struct
    {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"\xef\xbb\xbf"
         "after the mark",
         "after the mark"},
        {"cut at the end \xf0", ""},
        {"cut at the end \xe2\x82", ""},
        {"a lone \x80 continuation", ""},
        {"\xff\xfeno UTF-16", ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ (textFromExternalBytes (c.bytes, std::strlen (c.bytes)), juce::String::fromUTF8 (c.text)) << c.bytes;

    EXPECT_EQ (textFromExternalBytes (nullptr, 4), juce::String());

    TemporaryHome home;
    const auto file = home.getFolder().getChildFile ("text");
    ASSERT_TRUE (file.replaceWithData ("ok \xe2\x82", 5));
    EXPECT_EQ (loadExternalTextFile (file), juce::String());
    ASSERT_TRUE (file.replaceWithData ("ok \xe2\x82\xac", 6));
    EXPECT_EQ (loadExternalTextFile (file), juce::String::fromUTF8 ("ok \xe2\x82\xac"));
    EXPECT_EQ (loadExternalTextFile (home.getFolder().getChildFile ("missing")), juce::String());
}

TEST (ExternalText, WhatThePluginWritesParses)
{
    juce::XmlElement state ("TLAQuillmoss");
    state.setAttribute ("note", "a <?pi?> and <!DOCTYPE> in a value are escaped");
    state.createNewChildElement ("PARAM")->setAttribute ("id", "drift");
    state.addTextElement ("text <?x?> & more");

    const juce::String texts[] = {
        state.toString(),
        state.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()),
        "<?xml version=\"1.0\"?>\n<!-- a comment before -->\n<a><!-- and inside --><b/><![CDATA[ a < b ]]>text</a>",
        "<?xml version=\"1.0\"?><?another instruction?>\n<a/>",
    };

    for (const auto& text : texts)
    {
        const auto parsed = parseWithin (text);
        ASSERT_NE (parsed, nullptr) << text;
        EXPECT_TRUE (parsed->isEquivalentTo (juce::parseXML (text).get(), false)) << text;
    }
}

TEST (ExternalText, InstructionsInsideTheDocumentAndTypeDeclarationsAreRefused)
{
    const char* const texts[] = {
        // JUCE 7.0.5's parser loops forever on an instruction followed by text.
        "<TLAQuillmoss><?x?>y</TLAQuillmoss>",
        "<TLAQuillmoss><PARAM id=\"drift\" value=\"1\"/<?xml version=\"1.0\"?>\r\x0e\r\n<PARAM/></TLAQuillmoss>",
        "<a> <?x?> <b/></a>",
        "<a><!-- <?x?> -->text</a>",
        // Entities are expanded from a DTD, which may name files to read.
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"/dev/zero\"><a>&e;</a>",
        "<a><!ENTITY e \"x\"></a>",
    };

    for (auto* text : texts)
        EXPECT_EQ (parseWithin (text), nullptr) << text;
}

TEST (ExternalText, AnAttributeGivenTwiceCountsOnceAsFirstGiven)
{
    const auto parsed = parseWithin ("<a x=\"1\" y=\"2\" x=\"3\"><b v=\"4\" v=\"5\" v=\"6\"/></a>");
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()), "<a x=\"1\" y=\"2\"><b v=\"4\"/></a>");
}

TEST (ExternalText, DocumentsFarLargerThanAnyOfOursAreRefused)
{
    // Nesting deep enough to take the parser's recursion towards the end of a small stack.
    EXPECT_EQ (parseWithin (juce::String::repeatedString ("<a>", 1100) + juce::String::repeatedString ("</a>", 1100)), nullptr);
    EXPECT_NE (parseWithin (juce::String::repeatedString ("<a>", 300) + juce::String::repeatedString ("</a>", 300)), nullptr);

    const auto withAttributes = [] (int count)
    {
        juce::XmlElement element ("a");

        for (int i = 0; i < count; ++i)
            element.setAttribute ("x" + juce::String (i), i);

        return element.toString();
    };

    EXPECT_NE (parseWithin (withAttributes (64)), nullptr);
    EXPECT_EQ (parseWithin (withAttributes (65)), nullptr);
}

TEST (ExternalText, AFileIsReadByUsAndNotByTheParser)
{
    TemporaryHome home;
    const auto folder = home.getFolder();

    // The parser, given the file, would read the entity's text from the file beside it.
    ASSERT_TRUE (folder.getChildFile ("defs.dtd").replaceWithText ("<!ENTITY secret \"from another file\">"));
    const auto withDtd = folder.getChildFile ("with-dtd.xml");
    ASSERT_TRUE (withDtd.replaceWithText ("<!DOCTYPE a SYSTEM \"defs.dtd\"><a value=\"&secret;\"/>"));
    EXPECT_EQ (parseExternalXml (withDtd), nullptr);

    const auto plain = folder.getChildFile ("plain.xml");
    ASSERT_TRUE (plain.replaceWithText ("<a value=\"1\"/>"));
    const auto parsed = parseExternalXml (plain);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getIntAttribute ("value"), 1);

    EXPECT_EQ (parseExternalXml (folder.getChildFile ("missing.xml")), nullptr);
}
