/*
 * Pins down the XML form of a preset in both directions: what getParameterXml() writes, and what
 * loadPreset() makes of whole, partial, odd and broken texts. Expected values grow out of one Init
 * text: a table describes the stock presets by their differences from it, and a helper makes
 * variants by changing a single value. A test typically loads such a text and reads the parameters
 * back with valueOf(), or exports the state and looks at its attributes and children. For refused
 * texts, the fixture's snapshot of state and preset name is compared before and after the load.
 * Transport settings are written on export but left alone on loading, and tests cover both halves
 * of that rule.
 */
#include "support/ProcessorFixture.h"

#include <map>

namespace
{
// The ids are in alphabetical order, and exports and stock texts are compared with the list in
// sequence, so a new id belongs at its sorted place. These are 35 of the processor's 39
// parameters; layer, externalPlay and externalRecord are among those left out.
const juce::StringArray presetParameterIds{
    "bufferLengthSeconds", "bufferLengthSynced", "clockedBufferLength", "clockedLfoSpeed",
    "clockedLooperSize", "crossfadeAmount", "drift", "dryVolume", "duckingOverdubDepth",
    "externalMotion", "fadeTime", "fixedFeedbackOverdubDepth", "highpassFrequency", "holdTime",
    "lfoSyncedSpeed", "lfoUnsyncedSpeed", "looperNum", "looperSize", "looperSizeSynced",
    "lowpassFrequency", "motionEnd", "motionMode", "motionStart", "overdubbingMode",
    "quantization", "randomSkip", "randomType", "randomVolume", "recordingMode", "reversed",
    "semitone", "spread", "thresholdVolume", "wetVolume", "wowSpeed"};

// The line breaks and indentation belong to the value, because the first stock text is compared
// with it character by character. Reindenting this literal breaks that test.
const char* const initText = R"(
        <TLAQuillmoss startRecordingOnTransportStart="1" playPauseOnTransport="1" instantPlayback="1">
          <PARAM id="bufferLengthSeconds" value="10.00000095367432"/>
          <PARAM id="bufferLengthSynced" value="7.0"/>
          <PARAM id="clockedBufferLength" value="1.0"/>
          <PARAM id="clockedLfoSpeed" value="1.0"/>
          <PARAM id="clockedLooperSize" value="0.0"/>
          <PARAM id="crossfadeAmount" value="40.0"/>
          <PARAM id="drift" value="25.0"/>
          <PARAM id="dryVolume" value="100.0"/>
          <PARAM id="duckingOverdubDepth" value="50.0"/>
          <PARAM id="externalMotion" value="0.5"/>
          <PARAM id="fadeTime" value="1.0"/>
          <PARAM id="fixedFeedbackOverdubDepth" value="50.0"/>
          <PARAM id="highpassFrequency" value="50.0"/>
          <PARAM id="holdTime" value="60.0"/>
          <PARAM id="lfoSyncedSpeed" value="9.0"/>
          <PARAM id="lfoUnsyncedSpeed" value="10.0"/>
          <PARAM id="looperNum" value="3.0"/>
          <PARAM id="looperSize" value="9.999999046325684"/>
          <PARAM id="looperSizeSynced" value="9.0"/>
          <PARAM id="lowpassFrequency" value="15000.0"/>
          <PARAM id="motionEnd" value="100.0"/>
          <PARAM id="motionMode" value="1.0"/>
          <PARAM id="motionStart" value="0.0"/>
          <PARAM id="overdubbingMode" value="0.0"/>
          <PARAM id="quantization" value="0.0"/>
          <PARAM id="randomSkip" value="0.0"/>
          <PARAM id="randomType" value="0.0"/>
          <PARAM id="randomVolume" value="0.0"/>
          <PARAM id="recordingMode" value="0.0"/>
          <PARAM id="reversed" value="0.0"/>
          <PARAM id="semitone" value="0.0"/>
          <PARAM id="spread" value="50.0"/>
          <PARAM id="thresholdVolume" value="-30.0"/>
          <PARAM id="wetVolume" value="100.0"/>
          <PARAM id="wowSpeed" value="50.0"/>
        </TLAQuillmoss>
    )";

// instantPlayback stands apart from the differences because it is an attribute of the root, while
// the map covers the PARAM children.
struct StockPreset
{
    const char* name;
    bool instantPlayback;
    std::map<juce::String, double> differencesFromInit;
};

// Has a name of its own because Shimmer Echoes builds on it. It must stay above the table: objects
// in one source file are initialised in the order of their definition.
const std::map<juce::String, double> pseudoReverb{
    {"bufferLengthSynced", 1}, {"crossfadeAmount", 100}, {"fadeTime", 2}, {"fixedFeedbackOverdubDepth", 25}, {"holdTime", 3.48}, {"motionMode", 0}, {"wowSpeed", 98.7}};

// Takes the map by value, so the shared map it is given stays unchanged. An id already present is
// overwritten, a new one is added.
std::map<juce::String, double> with (std::map<juce::String, double> values, const juce::String& id, double value)
{
    values[id] = value;
    return values;
}

// The entries stand in the order of stockPresetXml, since the tests use one index for both.
// Shimmer Echoes, for example, is Pseudo-Reverb with semitone at 12.
const StockPreset stockPresets[] = {
    {"Init", true, {}},
    {"Pseudo-Reverb", true, pseudoReverb},
    {"Sample Flipper", false, {{"clockedLooperSize", 1}, {"crossfadeAmount", 10}, {"drift", 0}, {"lfoSyncedSpeed", 3}, {"looperSizeSynced", 6}}},
    {"Slow Motion", true, {{"bufferLengthSynced", 3}, {"crossfadeAmount", 45}, {"lfoSyncedSpeed", 7}, {"looperSize", 17.2}}},
    {"Shimmer Echoes", true, with (pseudoReverb, "semitone", 12)},
    {"Infinite Atmosphere", true, {{"crossfadeAmount", 85}, {"motionMode", 0}, {"overdubbingMode", 1}, {"reversed", 1}, {"wowSpeed", 97.7}}},
    {"Granular Reverse", false, {{"bufferLengthSynced", 3}, {"lfoSyncedSpeed", 3}, {"looperSize", 7.4}, {"motionMode", 2}}},
    {"Dark Atmosphere", true, {{"bufferLengthSynced", 3}, {"crossfadeAmount", 90}, {"duckingOverdubDepth", 100}, {"lowpassFrequency", 1567}, {"motionMode", 0}, {"overdubbingMode", 1}, {"semitone", -12}, {"wowSpeed", 97.7}}},
    {"Back and Forth", false, {{"bufferLengthSynced", 3}, {"clockedLooperSize", 1}, {"crossfadeAmount", 30}, {"drift", 0}, {"lfoSyncedSpeed", 7}, {"looperSizeSynced", 3}, {"motionMode", 3}}},
};

// Starts from the full set of Init values and lays the differences over it. Slow Motion, for
// example, gets looperSize 17.2 instead of roughly 10, while its drift stays at Init's 25.
std::map<juce::String, double> expectedValues (const StockPreset& preset)
{
    std::map<juce::String, double> values;

    auto init = juce::parseXML (initText);

    for (auto* param : init->getChildIterator())
        values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");

    for (auto& [id, value] : preset.differencesFromInit)
        values[id] = value;

    return values;
}

// Keeps document order, so a comparison also checks the sequence. A child without an id adds an
// empty string.
juce::StringArray childIds (const juce::XmlElement& state)
{
    juce::StringArray ids;

    for (auto* child : state.getChildIterator())
        ids.add (child->getStringAttribute ("id"));

    return ids;
}

// Returns the Init text with one value replaced. An id that matches no child leaves the values as
// they are without any error, so a mistyped id would quietly test plain Init.
juce::String presetWith (const juce::String& id, const juce::String& value)
{
    auto state = juce::parseXML (initText);

    for (auto* child : state->getChildIterator())
        if (child->getStringAttribute ("id") == id)
            child->setAttribute ("value", value);

    return state->toString();
}
} // namespace

class PresetXml : public ProcessorTest
{
protected:
    /** Everything loading a preset may change, as text. */
    juce::String snapshot()
    {
        // The placeholder keeps a missing name distinct from an empty one, so a change between the
        // two is noticed as well.
        return processor.valueTreeState.copyState().toXmlString() + "|" + processor.presets.getCurrentPresetName().value_or ("<none>");
    }
};

TEST_F (PresetXml, ExportOfAFreshInstanceIsThePresetFormAtTheDefaults)
{
    auto xml = processor.getParameterXml();

    EXPECT_EQ (xml.getTagName(), "TLAQuillmoss");
    ASSERT_EQ (xml.getNumAttributes(), 3);
    EXPECT_EQ (xml.getAttributeName (0), "startRecordingOnTransportStart");
    EXPECT_EQ (xml.getAttributeName (1), "playPauseOnTransport");
    EXPECT_EQ (xml.getAttributeName (2), "instantPlayback");

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (xml.getAttributeValue (i), "1");

    EXPECT_EQ (childIds (xml), presetParameterIds);

    // The stored defaults are the Init preset's values; how the last bit of a stored float falls
    // depends on the machine's float arithmetic, so they agree to within a float step.
    auto init = juce::parseXML (initText);

    for (int i = 0; i < presetParameterIds.size(); ++i)
    {
        auto expected = init->getChildElement (i)->getDoubleAttribute ("value");
        EXPECT_EQ (xml.getChildElement (i)->getTagName(), "PARAM");
        // The tolerance grows with the value, as float steps do: 0.003 for the lowpass at 15000,
        // but 2.0e-7 for values up to 1.
        EXPECT_NEAR (xml.getChildElement (i)->getDoubleAttribute ("value"), expected, 2.0e-7 * std::max (1.0, std::abs (expected)))
            << presetParameterIds[i];
    }

    // The false argument makes the order of the attributes count in this comparison too.
    EXPECT_TRUE (processor.presets.getStateXml().isEquivalentTo (&xml, false));
}

TEST_F (PresetXml, ExportCarriesTheTransportSettings)
{
    processor.startRecordingOnTransportStart = false;
    processor.instantPlayback = false;

    auto xml = processor.getParameterXml();

    EXPECT_EQ (xml.getStringAttribute ("startRecordingOnTransportStart"), "0");
    // This setting was not touched, so its 1 between two zeros shows that the three are written
    // independently.
    EXPECT_EQ (xml.getStringAttribute ("playPauseOnTransport"), "1");
    EXPECT_EQ (xml.getStringAttribute ("instantPlayback"), "0");
}

TEST_F (PresetXml, ExportAsTextIsTheFrameworksDocumentForm)
{
    auto text = processor.getParameterXml().toString();

    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TLAQuillmoss "));
    EXPECT_TRUE (text.endsWith ("</TLAQuillmoss>\r\n"));
    // Children are indented by two blanks, and a whole number keeps its decimal place: 100.0, not
    // 100.
    EXPECT_TRUE (text.contains ("\r\n  <PARAM id=\"dryVolume\" value=\"100.0\"/>\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
}

TEST_F (PresetXml, ExportLeavesOutSessionContentOfARestoredState)
{
    auto state = juce::parseXML (initText);
    state->setAttribute ("maximumBufferCount", 3);
    state->setAttribute ("vantorId", 77);
    state->createNewChildElement ("PARAM")->setAttribute ("id", "layer");
    // Puts the content into the state without going through loadPreset(), so leaving it out has to
    // be the work of the export itself.
    processor.valueTreeState.replaceState (juce::ValueTree::fromXml (*state));

    auto xml = processor.getParameterXml();

    EXPECT_FALSE (xml.hasAttribute ("maximumBufferCount"));
    EXPECT_FALSE (xml.hasAttribute ("vantorId"));
    EXPECT_EQ (xml.getNumAttributes(), 3);
    EXPECT_FALSE (childIds (xml).contains ("layer"));
}

TEST_F (PresetXml, StockTextsHaveTheirExactForm)
{
    auto& texts = processor.presets.stockPresetXml;
    // Fatal, because the loop below uses the same index for stockPresets, which has nine entries.
    ASSERT_EQ (texts.size(), 9);
    EXPECT_EQ (texts[0], initText);

    for (int i = 0; i < texts.size(); ++i)
    {
        auto& preset = stockPresets[i];
        SCOPED_TRACE (preset.name);

        // The expected start ends just before the value of instantPlayback, the one root attribute
        // that differs between the stock texts.
        EXPECT_TRUE (texts[i].startsWith ("\n        <TLAQuillmoss startRecordingOnTransportStart=\"1\" playPauseOnTransport=\"1\" instantPlayback=\""));
        EXPECT_TRUE (texts[i].endsWith ("\"/>\n        </TLAQuillmoss>\n    "));
        // Stock texts use plain line feeds, unlike exported text with its CRLF pairs.
        EXPECT_FALSE (texts[i].containsChar ('\r'));

        auto xml = juce::parseXML (texts[i]);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("instantPlayback"), preset.instantPlayback ? "1" : "0");
        EXPECT_EQ (childIds (*xml), presetParameterIds);

        auto expected = expectedValues (preset);

        for (auto* param : xml->getChildIterator())
        {
            auto id = param->getStringAttribute ("id");
            // The table holds short decimals such as 17.2. The tolerance lets a text carry the
            // nearest float instead, which lies less than 0.000001 away.
            EXPECT_NEAR (param->getDoubleAttribute ("value"), expected[id], 1.0e-5) << id;
        }
    }
}

TEST_F (PresetXml, EveryStockPresetLoads)
{
    // Nothing is reset between rounds, so a load must also undo the one before: Pseudo-Reverb
    // leaves holdTime at 3.48, and Sample Flipper has to bring back 60.
    for (int i = 0; i < 9; ++i)
    {
        auto& preset = stockPresets[i];
        SCOPED_TRACE (preset.name);

        processor.loadPreset (preset.name, processor.presets.stockPresetXml[i]);

        EXPECT_EQ (processor.presets.getCurrentPresetName(), juce::String (preset.name));

        for (auto& [id, value] : expectedValues (preset))
            EXPECT_NEAR (valueOf (id), value, 1.0e-4) << id;
    }

    // Back and Forth was loaded last, with motionMode and looperSizeSynced both at 3. The names
    // show that index 3 still stands for the intended choice in each list.
    EXPECT_EQ (processor.motionModeParam->getCurrentChoiceName(), processor.pingPongText);
    EXPECT_EQ (processor.looperSizeSyncedParam->getCurrentChoiceName(), "Sixteenth note (1/16 bar)");
}

TEST_F (PresetXml, LoadingKeepsTheTransportSettings)
{
    processor.loadPreset ("Sample Flipper", processor.presets.stockPresetXml[2]);
    // The Sample Flipper text says instantPlayback="0", yet the setting stays on. The Init text
    // below says "1" and does not turn it back on either.
    EXPECT_TRUE (processor.instantPlayback);

    processor.instantPlayback = false;
    processor.startRecordingOnTransportStart = false;
    processor.loadPreset ("Init", processor.presets.stockPresetXml[0]);
    EXPECT_FALSE (processor.instantPlayback);
    EXPECT_FALSE (processor.startRecordingOnTransportStart);
    EXPECT_TRUE (processor.playPauseOnTransport);
}

TEST_F (PresetXml, LoadingResetsTheSessionParametersAndWhatThePresetLacks)
{
    // These four values differ from the ones expected at the end, so a parameter that the load
    // skips would be caught.
    setValue ("layer", 0.2f);
    setValue ("drift", 70.0f);
    setValue ("externalPlay", 1.0f);
    setValue ("externalRecord", 1.0f);

    // The search text must match its line in initText exactly. If it did not, drift would stay in
    // the preset with its 25, and the check for the default could no longer tell the difference.
    auto withoutDrift = juce::String (initText).replace ("<PARAM id=\"drift\" value=\"25.0\"/>", "");
    // The parameter state would take a child of any name for the parameter its id names.
    auto withPlayOn = withoutDrift.replace ("</TLAQuillmoss>", "<PARAM id=\"externalPlay\" value=\"1\"/><PARAM id=\"layer\" value=\"0.5\"/>"
                                                               "<Trigger id=\"externalRecord\" value=\"1\"/></TLAQuillmoss>");
    processor.loadPreset ("partial", withPlayOn);

    // The preset asks for 0.5 here and for 1 in the two external switches, but session parameters
    // go to their defaults whatever the text says.
    EXPECT_FLOAT_EQ (valueOf ("layer"), 1.0f);
    EXPECT_FLOAT_EQ (valueOf ("drift"), 25.0f);
    EXPECT_FLOAT_EQ (valueOf ("externalPlay"), 0.0f);
    EXPECT_FLOAT_EQ (valueOf ("externalRecord"), 0.0f);
    EXPECT_EQ (processor.presets.getCurrentPresetName(), juce::String ("partial"));
}

TEST_F (PresetXml, RootTagIsComparedIgnoringCase)
{
    // The tag name occurs in the opening and the closing tag, and replace() changes both, so the
    // text stays well formed.
    processor.loadPreset ("lower case", presetWith ("spread", "80").replace ("TLAQuillmoss", "tlaquillmoss"));

    EXPECT_FLOAT_EQ (valueOf ("spread"), 80.0f);
    EXPECT_EQ (processor.presets.getCurrentPresetName(), juce::String ("lower case"));
    // Export writes the processor's own spelling, not the one that was loaded.
    EXPECT_EQ (processor.getParameterXml().getTagName(), "TLAQuillmoss");
}

TEST_F (PresetXml, TextThatIsNotThisStateChangesNothing)
{
    setValue ("spread", 70.0f);
    processor.loadPreset ("before", presetWith ("drift", "10"));

    // Where a text sets drift, it sets it to 90, so even a partly applied one would stand out
    // against the 10 loaded above.
    const char* const cases[] = {
        "",
        "not xml at all",
        "<TLAQuillmoss><PARAM id=\"drift\" value=\"90\"/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<OtherPlugin><PARAM id=\"drift\" value=\"90\"/></OtherPlugin>",
        "<TLAQuillmossX><PARAM id=\"drift\" value=\"90\"/></TLAQuillmossX>",
        "<<<>>>&&&",
        // Cut short inside the root's opening tag: the parser takes these for an empty state.
        "<TLAQuillmoss",
        "<TLAQuillmoss playPauseOnTransport=\"1\"",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TLAQuillmoss instantPlayback=\"1\" ",
        // Cut short inside the root's closing tag.
        "<TLAQuillmoss><PARAM id=\"drift\" value=\"90\"/></TLAQuill",
        "<TLAQuillmoss><PARAM id=\"drift\" value=\"90\"/></",
        // Text the framework's parser would never return from, or read other files for.
        "<TLAQuillmoss><PARAM id=\"drift\" value=\"90\"/><?x?>y</TLAQuillmoss>",
        "<!DOCTYPE TLAQuillmoss [<!ENTITY v \"90\">]><TLAQuillmoss><PARAM id=\"drift\" value=\"&v;\"/></TLAQuillmoss>",
    };

    for (auto* text : cases)
    {
        // Taken anew for each text, so one that does change the state does not make the following
        // ones fail too.
        auto before = snapshot();
        processor.loadPreset ("after", text);
        EXPECT_EQ (snapshot(), before) << text;
    }

    EXPECT_FLOAT_EQ (valueOf ("drift"), 10.0f);
    // Both values come from the "before" preset: it set drift to 10, and its spread of 50 replaced
    // the 70 set at the start.
    EXPECT_FLOAT_EQ (valueOf ("spread"), 50.0f);
}

TEST_F (PresetXml, AWholePresetFollowedByStrayTextLoads)
{
    // One of these is a further PARAM with drift at 90. It lies after the closed root, so the 77
    // inside the root must win.
    const juce::String strays[] = {"garbage", "\n\n<!-- saved by hand -->", "\r\n\t ", ">", "<PARAM id=\"drift\" value=\"90\"/>", "</TLAQuillmoss"};

    for (const auto& stray : strays)
    {
        // Brings drift back to 10 and the name back to "before"; otherwise the result of the
        // previous round would hide a load that was refused.
        processor.loadPreset ("before", presetWith ("drift", "10"));
        processor.loadPreset ("stray", presetWith ("drift", "77") + stray);
        EXPECT_FLOAT_EQ (valueOf ("drift"), 77.0f) << stray;
        EXPECT_EQ (processor.presets.getCurrentPresetName(), juce::String ("stray")) << stray;
    }

    // A root closed in its opening tag is whole too: every parameter goes to its default.
    processor.loadPreset ("before", presetWith ("drift", "10"));
    processor.loadPreset ("empty", "<TLAQuillmoss instantPlayback=\"1\"/> and more");
    EXPECT_FLOAT_EQ (valueOf ("drift"), 25.0f);
}

TEST_F (PresetXml, ValuesThatAreNotNumbersReadAsZeroThenClamped)
{
    // Text without a number becomes 0 and is then held to the parameter's range, so
    // crossfadeAmount, which starts at 1, ends at 1, while drift may stay at 0. An infinite value
    // goes to the upper end instead, 7 for looperNum.
    const struct
    {
        const char* id;
        const char* text;
        float expected;
    } cases[] = {
        {"thresholdVolume", "loud", 0.0f}, // 0 lies in -60..0
        {"crossfadeAmount", "abc", 1.0f},  // 0 clamps to the start
        {"spread", "nan", 1.0f},           // not a number either
        {"drift", "", 0.0f},
        {"motionEnd", "500", 100.0f}, // out of range clamps to the end
        {"semitone", "-1e9", -24.0f},
        {"looperNum", "inf", 7.0f},
        {"motionMode", "2.6", 3.0f}, // a choice takes the nearest index
    };

    for (auto& c : cases)
    {
        processor.loadPreset ("odd", presetWith (c.id, c.text));
        EXPECT_FLOAT_EQ (valueOf (c.id), c.expected) << c.id << " = \"" << c.text << "\"";
        // NaN can slip through a clamp, because ordering comparisons with it are false, so the
        // stored value is checked for it directly.
        EXPECT_FALSE (std::isnan (processor.valueTreeState.getRawParameterValue (c.id)->load()));
    }
}

TEST_F (PresetXml, ADeclarationBeforeTheRootIsAllowed)
{
    processor.loadPreset ("declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n" + presetWith ("wowSpeed", "20"));
    EXPECT_FLOAT_EQ (valueOf ("wowSpeed"), 20.0f);
}

TEST_F (PresetXml, ForeignChildrenStayInTheStateAndAreWrittenOutAgain)
{
    auto text = juce::String (initText).replace ("</TLAQuillmoss>", "<PARAM id=\"futureKnob\" value=\"3\"/><Notes text=\"hi\"/></TLAQuillmoss>");
    processor.loadPreset ("future", text);

    auto xml = processor.getParameterXml();
    // An id the processor does not know is kept, unlike layer, which it knows and leaves out of
    // presets. A preset with additional content thus survives loading and exporting.
    EXPECT_TRUE (childIds (xml).contains ("futureKnob"));
    EXPECT_NE (xml.getChildByName ("Notes"), nullptr);
    // The unknown PARAM remains plain state content and does not become a parameter.
    EXPECT_EQ (processor.getParameters().size(), 39);
}

TEST_F (PresetXml, LoadingClearsTheUndoHistory)
{
    processor.undoManager.beginNewTransaction();
    processor.valueTreeState.state.setProperty ("anything", 1, &processor.undoManager);
    // Makes sure there is a step to undo; without one, the final check would pass even if loading
    // left the history alone.
    ASSERT_TRUE (processor.undoManager.canUndo());

    processor.loadPreset ("Init", processor.presets.stockPresetXml[0]);

    EXPECT_FALSE (processor.undoManager.canUndo());
}
