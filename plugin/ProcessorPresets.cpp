#include "plugin/PluginProcessor.h"
#include "plugin/ExternalText.h"

namespace
{
/** The stock presets, one column each, in the order of the stock preset list:
    Init, Pseudo-Reverb, Sample Flipper, Slow Motion, Shimmer Echoes, Infinite Atmosphere,
    Granular Reverse, Dark Atmosphere, Back and Forth. Values are written exactly as the state
    writer renders the stored float values. */
constexpr int numStockPresets = 9;

const char* const stockInstantPlayback[numStockPresets] = {"1", "1", "0", "1", "1", "1", "0", "1", "0"};

struct StockPresetRow
{
    const char* id;
    const char* values[numStockPresets];
};

// clang-format off
    const StockPresetRow stockPresetRows[] = {
        { "bufferLengthSeconds",       { "10.00000095367432", "10.00000095367432", "10.00000095367432", "10.00000095367432", "10.00000095367432", "10.00000095367432", "10.00000095367432", "10.00000095367432", "10.00000095367432" } },
        { "bufferLengthSynced",        { "7.0", "1.0", "7.0", "3.0", "1.0", "7.0", "3.0", "3.0", "3.0" } },
        { "clockedBufferLength",       { "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0" } },
        { "clockedLfoSpeed",           { "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0" } },
        { "clockedLooperSize",         { "0.0", "0.0", "1.0", "0.0", "0.0", "0.0", "0.0", "0.0", "1.0" } },
        { "crossfadeAmount",           { "40.0", "100.0", "10.0", "45.0", "100.0", "85.0", "40.0", "90.0", "30.0" } },
        { "drift",                     { "25.0", "25.0", "0.0", "25.0", "25.0", "25.0", "25.0", "25.0", "0.0" } },
        { "dryVolume",                 { "100.0", "100.0", "100.0", "100.0", "100.0", "100.0", "100.0", "100.0", "100.0" } },
        { "duckingOverdubDepth",       { "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "100.0", "50.0" } },
        { "externalMotion",            { "0.5", "0.5", "0.5", "0.5", "0.5", "0.5", "0.5", "0.5", "0.5" } },
        { "fadeTime",                  { "1.0", "2.0", "1.0", "1.0", "2.0", "1.0", "1.0", "1.0", "1.0" } },
        { "fixedFeedbackOverdubDepth", { "50.0", "25.0", "50.0", "50.0", "25.0", "50.0", "50.0", "50.0", "50.0" } },
        { "highpassFrequency",         { "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0" } },
        { "holdTime",                  { "60.0", "3.480000019073486", "60.0", "60.0", "3.480000019073486", "60.0", "60.0", "60.0", "60.0" } },
        { "lfoSyncedSpeed",            { "9.0", "9.0", "3.0", "7.0", "9.0", "9.0", "3.0", "9.0", "7.0" } },
        { "lfoUnsyncedSpeed",          { "10.0", "10.0", "10.0", "10.0", "10.0", "10.0", "10.0", "10.0", "10.0" } },
        { "looperNum",                 { "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0" } },
        { "looperSize",                { "9.999999046325684", "9.999999046325684", "9.999999046325684", "17.20000076293945", "9.999999046325684", "9.999999046325684", "7.400000095367432", "9.999999046325684", "9.999999046325684" } },
        { "looperSizeSynced",          { "9.0", "9.0", "6.0", "9.0", "9.0", "9.0", "9.0", "9.0", "3.0" } },
        { "lowpassFrequency",          { "15000.0", "15000.0", "15000.0", "15000.0", "15000.0", "15000.0", "15000.0", "1567.0", "15000.0" } },
        { "motionEnd",                 { "100.0", "100.0", "100.0", "100.0", "100.0", "100.0", "100.0", "100.0", "100.0" } },
        { "motionMode",                { "1.0", "0.0", "1.0", "1.0", "0.0", "0.0", "2.0", "0.0", "3.0" } },
        { "motionStart",               { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
        { "overdubbingMode",           { "0.0", "0.0", "0.0", "0.0", "0.0", "1.0", "0.0", "1.0", "0.0" } },
        { "quantization",              { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
        { "randomSkip",                { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
        { "randomType",                { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
        { "randomVolume",              { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
        { "recordingMode",             { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
        { "reversed",                  { "0.0", "0.0", "0.0", "0.0", "0.0", "1.0", "0.0", "0.0", "0.0" } },
        { "semitone",                  { "0.0", "0.0", "0.0", "0.0", "12.0", "0.0", "0.0", "-12.0", "0.0" } },
        { "spread",                    { "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0" } },
        { "thresholdVolume",           { "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0" } },
        { "wetVolume",                 { "100.0", "100.0", "100.0", "100.0", "100.0", "100.0", "100.0", "100.0", "100.0" } },
        { "wowSpeed",                  { "50.0", "98.70000457763672", "50.0", "50.0", "98.70000457763672", "97.70000457763672", "50.0", "97.70000457763672", "50.0" } },
    };
// clang-format on

/** The preset form leaves out what belongs to the host session: the layer, the trigger
    parameters, the layer count and the link id. */
void removeSessionContent (juce::XmlElement& state)
{
    state.removeAttribute ("maximumBufferCount");
    state.removeAttribute ("vantorId");

    static const juce::StringArray sessionParameterIds{"layer", "externalRecord", "externalPlay", "externalClear"};

    for (auto* child = state.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        // The parameter state takes a child of any name with a parameter's id for that parameter.
        if (sessionParameterIds.contains (child->getStringAttribute ("id")))
            state.removeChildElement (child, true);

        child = next;
    }
}
/** Whether the text closes the root element it begins. The parser takes a text cut short inside
    the root's opening or closing tag for a whole state, which would put every parameter the cut
    took away back to its default; text after the closed root is of no concern. */
bool closesItsRoot (const juce::String& text, const juce::String& rootTag)
{
    // The root's opening tag: the first tag that is not a declaration, instruction or comment.
    auto start = 0;

    for (;;)
    {
        start = text.indexOfChar (start, '<');

        if (start < 0)
            return false;

        const auto next = text[start + 1];

        if (next != '?' && next != '!')
            break;

        start = text.indexOf (start, next == '!' && text.substring (start, start + 4) == "<!--" ? "-->" : ">");

        if (start < 0)
            return false;
    }

    // A root closed in its own opening tag ends with "/>"; quoted '>' do not end the tag.
    juce::juce_wchar quote = 0;

    for (auto i = start + 1; i < text.length(); ++i)
    {
        const auto c = text[i];

        if (quote != 0)
        {
            quote = c == quote ? 0 : quote;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '>')
        {
            if (text[i - 1] == '/')
                return true;

            // Otherwise a closing tag of the root's name must follow.
            for (auto close = text.indexOf (i, "</" + rootTag); close >= 0; close = text.indexOf (close + 2, "</" + rootTag))
            {
                auto end = close + 2 + rootTag.length();

                while (juce::CharacterFunctions::isWhitespace (text[end]))
                    ++end;

                if (text[end] == '>')
                    return true;
            }

            return false;
        }
    }

    return false;
}
} // namespace

juce::StringArray QuillMossAudioProcessor::createStockPresetTexts()
{
    juce::StringArray texts;

    for (int preset = 0; preset < numStockPresets; ++preset)
    {
        juce::String text;
        text << "\n        <TLAQuillmoss startRecordingOnTransportStart=\"1\" playPauseOnTransport=\"1\" instantPlayback=\""
             << stockInstantPlayback[preset] << "\">\n";

        for (auto& row : stockPresetRows)
            text << "          <PARAM id=\"" << row.id << "\" value=\"" << row.values[preset] << "\"/>\n";

        text << "        </TLAQuillmoss>\n    ";
        texts.add (text);
    }

    return texts;
}

juce::XmlElement QuillMossAudioProcessor::getParameterXml()
{
    // The parameter state's write-back on the message thread waits for the copy.
    const MessageThreadHold::Busy busy;
    auto state = valueTreeState.copyState().createXml();
    removeSessionContent (*state);

    state->setAttribute (startRecordingOnTransportStartKey, startRecordingOnTransportStart ? 1 : 0);
    state->setAttribute (playPauseOnTransportKey, playPauseOnTransport ? 1 : 0);
    state->setAttribute (instantPlaybackKey, instantPlayback ? 1 : 0);

    return std::move (*state);
}

void QuillMossAudioProcessor::loadPreset (juce::String name, juce::String xml)
{
    auto state = parseExternalXml (xml);

    if (state == nullptr || !state->getTagName().equalsIgnoreCase (stateType.toString()) || !closesItsRoot (xml, state->getTagName()))
        return;

    removeSessionContent (*state);

    // Parameters the preset lacks go to their defaults when the state is replaced. The preset is
    // applied as a whole: the engine's reactions to its values write no other parameter, and a
    // restore the host runs meanwhile comes before or after it, never in between.
    const StateApplication application (*this);

    // A running overdub ends as a stop ends it, its input faded out, before a new recording mode
    // among the values could cut it off: cut, the layer would click there on every pass.
    {
        const EngineLock lock (*this);
        meetTake (Take::Event::presetArrives);
    }

    giveParametersTheirState (*state);

    // The preset leaves the session's triggers off, whatever they read when it came: the take
    // ends as the record trigger written off ends it, and playback pauses as the play trigger
    // written off pauses it, decided here from what the engine does rather than from what the
    // triggers, a moment behind it, read.
    {
        const EngineLock lock (*this);
        meetTake (Take::Event::preset);

        // The layer parameter goes to the newest, and may read so already, its write changing
        // nothing, where the engine had taken a layer chosen during a take and the preset dropped
        // the worker's write naming it: the engine takes the layer the parameter names.
        layerWrittenByAState = true;
        meetTake (Take::Event::layerChosen);
        layerWrittenByAState = false;
        const auto status = playbackStatus.load();

        if (playsOrStarts (status))
            playPauseToggleRequested = true;
    }

    presets.setCurrentPresetName (name);
}
