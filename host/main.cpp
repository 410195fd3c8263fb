// quillmoss-host: loads the built plug-in the way a DAW does and drives it from the
// command line, so scripts and tests can render through it, automate it and keep it
// running while another process talks to it.

#include <juce_audio_formats/juce_audio_formats.h>

#include "host/HostedPlugin.h"

#include <csignal>
#include <iostream>

namespace
{
// Turns a command line into one fixed sequence of steps on a hosted plug-in. main collects the
// arguments, parse checks them and fills an Options, and run carries the steps out against a
// HostedPlugin. The sample rate is settled first, because loading the plug-in needs it, and state,
// parameters and audio follow in an order where later steps build on earlier ones. Exit codes tell
// scripts what happened: 0 for success, 1 for a step that failed, 2 for a command line that could
// not be used.
const char* const usage = R"(usage: quillmoss-host --plugin <bundle.vst3 | bundle.lv2 | LV2 URI> [options]

  --rate <Hz>                sample rate (default: the input file's, else 48000)
  --block <samples>          largest block handed to the plug-in (default 512)
  --input <file.wav>         render this file through the plug-in ...
  --output <file.wav>        ... into this 32-bit float WAV file
  --bpm <tempo>              host tempo (default 120)
  --time-signature <n/d>     (default 4/4)
  --position <samples>       song position of the first rendered sample (default 0)
  --transport <changes>      playing flag by rendered sample, e.g. playing@0,stopped@96000
                             (default playing@0; the song position moves only while playing)
  --set <id>=<value>         set a parameter in its own units, by choice text or on/off
  --set-normalised <id>=<v>  set a parameter by its normalised value 0..1
  --load-state <file>        restore a saved state before the plug-in is prepared
  --save-state <file>        save the state at the end
  --list-parameters          print index, ID, name, default, default text, value, flags
  --hold-seconds <s>         after rendering, keep running in real time (silence in) for s
                             seconds; SIGINT or SIGTERM ends the hold early
  --hold-input <file.wav>    play this file over and over as the input of the hold
  --hold-output <file.wav>   record the output of the hold into this 32-bit float WAV file

Steps run in this order: load, load state, prepare, set parameters (in the order
given), render, hold, list parameters, save state. Without --input and --hold-seconds
one silent block is processed before listing or saving, because an LV2 plug-in
exchanges parameter values with its host only while it runs. An LV2 URI is looked
up in LV2_PATH, else in ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2 (a copy in
~/.lv2 wins over one found elsewhere).
)";

// Lives at file scope because a signal handler receives nothing but the signal number; run passes
// it by reference to runInRealTime.
std::atomic<bool> stopRequested{false};

// Does no more than set the flag: printing, allocating or locking is not allowed inside a signal
// handler.
void requestStop (int) { stopRequested = true; }

// Holds what parse collected; an empty string means the option was not given.
struct Options
{
    juce::String plugin, input, output, loadState, saveState, holdInput, holdOutput;
    // 0 means not given; run then takes the rate of the input file, next that of the hold input,
    // and last 48000.
    double rate = 0.0;
    int block = 512;
    double holdSeconds = 0.0;
    bool listParameters = false;
    HostPlayHead::Settings transport;
    juce::StringArray sets;           // "id=value", in order
    // Parallel to sets: parse appends to both together, so entry i here tells how to read sets[i].
    juce::Array<bool> setsNormalised; // per entry of sets
};

// Returns the exit code as well as printing, so that run can leave with a single return statement.
int fail (const juce::String& message)
{
    std::cerr << "quillmoss-host: " << message << std::endl;
    return 1;
}

// Checks the characters of the whole text first, because getDoubleValue stops quietly at the first
// character it cannot use and would read "12abc" as 12. Signs and exponents are refused too, so
// "-5" and "1e3" fail, and "0" fails the final comparison.
bool parsePositiveNumber (const juce::String& text, double& result)
{
    const auto trimmed = text.trim();

    // containsOnly is also true for an empty text, hence the separate test; the last condition
    // refuses a lone ".".
    if (trimmed.isEmpty() || !trimmed.containsOnly ("0123456789.") || !trimmed.containsAnyOf ("0123456789"))
        return false;

    result = trimmed.getDoubleValue();
    return result > 0.0;
}

// Returns an error text, empty when the command line is good.
juce::String parse (const juce::StringArray& args, Options& options)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& flag = args[i];

        if (flag == "--list-parameters")
        {
            options.listParameters = true;
            continue;
        }

        // An option that takes a value must be listed here and also have a branch in the chain
        // below. The list is consulted before the value is fetched, so an unknown option at the
        // end of the line is reported as unknown and not as lacking a value.
        static const juce::StringArray flagsWithValues{"--plugin", "--input", "--output", "--load-state", "--save-state", "--rate", "--block",
                                                       "--bpm", "--time-signature", "--position", "--transport", "--set", "--set-normalised",
                                                       "--hold-seconds", "--hold-input", "--hold-output"};

        if (!flagsWithValues.contains (flag))
            return "unknown option " + flag;

        if (i + 1 >= args.size())
            return flag + " needs a value";

        // Steps past the value, so the loop goes on with the next option. Whatever follows an
        // option is taken as its value, even if it begins with "--".
        const auto value = args[++i];
        double number = 0.0;

        if (flag == "--plugin")
            options.plugin = value;
        else if (flag == "--input")
            options.input = value;
        else if (flag == "--output")
            options.output = value;
        else if (flag == "--load-state")
            options.loadState = value;
        else if (flag == "--save-state")
            options.saveState = value;
        else if (flag == "--rate")
        {
            if (!parsePositiveNumber (value, options.rate))
                return "--rate needs a positive number";
        }
        else if (flag == "--block")
        {
            // Positive and whole together give the lower limit of 1: 0.5 is positive, but its
            // floor is 0, so it is refused. The upper limit keeps the cast to int in range.
            if (!parsePositiveNumber (value, number) || number != std::floor (number) || number > 65536.0)
                return "--block needs a whole number from 1 to 65536";

            options.block = (int) number;
        }
        else if (flag == "--bpm")
        {
            if (!parsePositiveNumber (value, options.transport.bpm))
                return "--bpm needs a positive number";
        }
        else if (flag == "--time-signature")
        {
            const auto numerator = value.upToFirstOccurrenceOf ("/", false, false);
            const auto denominator = value.fromFirstOccurrenceOf ("/", false, false);

            // "3/" passes the digit tests, since an empty text contains only digits, and is caught
            // because its denominator reads as 0. "3/4/4" fails because the denominator text "4/4"
            // still holds a slash.
            if (!value.contains ("/") || !numerator.containsOnly ("0123456789") || !denominator.containsOnly ("0123456789") || numerator.getIntValue() <= 0 || denominator.getIntValue() <= 0)
                return "--time-signature needs the form 3/4";

            options.transport.numerator = numerator.getIntValue();
            options.transport.denominator = denominator.getIntValue();
        }
        else if (flag == "--position")
        {
            // Does not use parsePositiveNumber because 0 is a valid position, and because the text
            // can then be read directly as a 64-bit integer.
            if (value.isEmpty() || !value.containsOnly ("0123456789"))
                return "--position needs a whole number of samples";

            options.transport.songPosition = value.getLargeIntValue();
        }
        else if (flag == "--transport")
        {
            if (!HostPlayHead::parseChanges (value, options.transport.changes))
                return "--transport needs a list like playing@0,stopped@96000";

            // Before the first listed change the transport stands still.
            options.transport.playing = false;
        }
        else if (flag == "--set" || flag == "--set-normalised")
        {
            // Refuses an empty id but lets an empty value such as "id=" through to run, where the
            // two kinds of set treat the value differently.
            if (!value.contains ("=") || value.startsWith ("="))
                return flag + " needs the form id=value";

            options.sets.add (value);
            options.setsNormalised.add (flag == "--set-normalised");
        }
        else if (flag == "--hold-input")
            options.holdInput = value;
        else if (flag == "--hold-output")
            options.holdOutput = value;
        else if (flag == "--hold-seconds")
        {
            if (!parsePositiveNumber (value, options.holdSeconds))
                return "--hold-seconds needs a positive number";
        }
    }

    // Checks that involve several options wait until the loop is done, so the order of the options
    // does not matter.
    if (options.plugin.isEmpty())
        return "--plugin is missing";

    // The two sides differ exactly when one of the pair was given without the other.
    if (options.input.isNotEmpty() != options.output.isNotEmpty())
        return "--input and --output go together";

    if ((options.holdInput.isNotEmpty() || options.holdOutput.isNotEmpty()) && options.holdSeconds <= 0.0)
        return "--hold-input and --hold-output need --hold-seconds";

    return {};
}

// Running totals over a whole render: add is called once per chunk, and describe turns the totals
// into text at the end.
struct Levels
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    // Counts the samples of each channel separately, to match sumOfSquares: 1000 stereo frames add
    // 2000.
    juce::int64 count = 0;

    // Takes the length separately because the last chunk usually fills only part of the buffer,
    // and the rest must not count.
    void add (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);

            for (int i = 0; i < numSamples; ++i)
            {
                peak = juce::jmax (peak, std::abs (samples[i]));
                // The cast makes the product and the sum double, so small squares are not lost
                // once the sum of a long file has grown large.
                sumOfSquares += (double) samples[i] * samples[i];
            }

            count += numSamples;
        }
    }

    // Avoids dividing by zero when nothing was added, and shows silence as -200 dBFS instead of
    // minus infinity. A signal constantly at 0.5 gives -6.0 for both peak and RMS.
    juce::String describe() const
    {
        const auto rms = count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0;
        return "peak " + juce::String (juce::Decibels::gainToDecibels (peak, -200.0f), 1) + " dBFS, RMS " + juce::String (juce::Decibels::gainToDecibels (rms, -200.0), 1) + " dBFS";
    }
};

// Needs a prepared plug-in. The output gets exactly as many samples as the input, so a tail is
// heard only as far as the input file itself runs on in silence.
bool render (HostedPlugin& plugin, juce::AudioFormatReader& reader, const juce::File& outputFile, juce::String& error)
{
    // A JUCE file output stream appends to an existing file, so an old rendering has to go first.
    outputFile.deleteFile();
    auto stream = outputFile.createOutputStream();

    if (stream == nullptr)
    {
        error = "cannot write " + outputFile.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    // The writer takes over the stream only if it is created; until the release below, the
    // unique_ptr still frees the stream on the failing path.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), plugin.getSampleRate(),
                                                                          (unsigned int) plugin.getNumOutputChannels(), 32, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write " + outputFile.getFullPathName();
        return false;
    }

    stream.release(); // the writer owns it now

    constexpr int chunk = 65536;
    // Both buffers are allocated once and reused, so memory use does not grow with the file. The
    // chunk size belongs to this loop and is independent of --block.
    juce::AudioBuffer<float> in ((int) reader.numChannels, chunk), out (plugin.getNumOutputChannels(), chunk);
    Levels inLevels, outLevels;

    for (juce::int64 position = 0; position < reader.lengthInSamples; position += chunk)
    {
        // The minimum is taken in 64 bits because the remaining length may not fit an int; the
        // result always does. A file of 100000 samples gives chunks of 65536 and 34464.
        const auto length = (int) juce::jmin ((juce::int64) chunk, reader.lengthInSamples - position);
        reader.read (&in, 0, length, position, true, true);
        // The buffer still holds the previous chunk.
        out.clear();
        plugin.process (&in, &out, length);
        writer->writeFromAudioSampleBuffer (out, 0, length);
        inLevels.add (in, length);
        outLevels.add (out, length);
    }

    // Destroying the writer completes the WAV header and closes the file. Doing it before the
    // report means that whoever waits for the "rendered" line finds a finished file.
    writer.reset();
    std::cout << "rendered " << reader.lengthInSamples << " samples at " << plugin.getSampleRate() << " Hz into "
              << outputFile.getFullPathName() << ": in " << inLevels.describe() << "; out " << outLevels.describe() << std::endl;
    return true;
}

// Writes a recording that is already in memory in a single call; the file is completed when the
// writer goes out of scope on return.
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, juce::String& error)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer;

    // Without a stream the writer stays null, so one test below covers both ways of failing.
    if (stream != nullptr)
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Prints one tab-separated row per parameter under a header starting with "#", a form that scripts
// can split by column.
void listParameters (const HostedPlugin& plugin)
{
    std::cout << "# index\tid\tname\tdefault\tdefault text\tvalue\tflags\n";

    for (const auto& info : plugin.getParameters())
    {
        juce::StringArray flags;

        if (info.automatable)
            flags.add ("automatable");

        if (info.bypass)
            flags.add ("bypass");

        // The "-" keeps the last column from being empty when a parameter has no flags.
        std::cout << info.index << '\t' << info.id << '\t' << info.name << '\t' << info.defaultValue << '\t'
                  << info.defaultText << '\t' << info.valueText << '\t' << (flags.isEmpty() ? "-" : flags.joinIntoString (",")) << '\n';
    }

    std::cout << std::flush;
}

// Both audio files are opened before the plug-in is loaded, so an unreadable file or a rate
// conflict ends the run early. Every failure returns through fail, and the local owners release
// the reader and the plug-in.
int run (const Options& options)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    auto rate = options.rate;

    if (options.input.isNotEmpty())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // Relative paths start at the working directory; getChildFile gives an absolute path back
        // unchanged.
        reader.reset (formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (options.input)));

        if (reader == nullptr)
            return fail ("cannot read " + options.input);

        // Nothing here resamples, so an explicit rate that differs from the file's is an error.
        if (rate == 0.0)
            rate = reader->sampleRate;
        else if (rate != reader->sampleRate)
            return fail (options.input + " is at " + juce::String (reader->sampleRate) + " Hz, not at --rate " + juce::String (rate));
    }

    juce::AudioBuffer<float> holdInput;

    if (options.holdInput.isNotEmpty())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> holdReader (formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (options.holdInput)));

        // The whole file goes into one AudioBuffer, whose length is an int, so longer files are
        // refused. An empty file has nothing to repeat.
        if (holdReader == nullptr || holdReader->lengthInSamples <= 0 || holdReader->lengthInSamples > std::numeric_limits<int>::max())
            return fail ("cannot read " + options.holdInput);

        // By now the rate may come from --rate or from the render input; the hold input must agree
        // with either.
        if (rate == 0.0)
            rate = holdReader->sampleRate;
        else if (rate != holdReader->sampleRate)
            return fail (options.holdInput + " is at " + juce::String (holdReader->sampleRate) + " Hz, not at " + juce::String (rate));

        holdInput.setSize ((int) holdReader->numChannels, (int) holdReader->lengthInSamples);
        holdReader->read (&holdInput, 0, holdInput.getNumSamples(), 0, true, true);
    }

    if (rate == 0.0)
        rate = 48000.0;

    juce::String error;
    auto plugin = HostedPlugin::load (options.plugin, rate, options.block, error);

    if (plugin == nullptr)
        return fail (error);

    if (options.loadState.isNotEmpty())
    {
        juce::MemoryBlock state;

        if (!juce::File::getCurrentWorkingDirectory().getChildFile (options.loadState).loadFileAsData (state))
            return fail ("cannot read " + options.loadState);

        plugin->setState (state);
    }

    if (!plugin->prepare (options.transport, error))
        return fail (error);

    // Comes after the state was restored, so a --set overrides the value from --load-state, and of
    // two sets for one id the later is applied last. The first failure ends the run.
    for (int i = 0; i < options.sets.size(); ++i)
    {
        const auto id = options.sets[i].upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = options.sets[i].fromFirstOccurrenceOf ("=", false, false).trim();
        // getFloatValue turns text that is not a number into 0, so without this test
        // "--set-normalised mix=off" would quietly set 0.
        const auto isFraction = value.isNotEmpty() && value.containsOnly ("0123456789.") && value.containsAnyOf ("0123456789");

        if (options.setsNormalised[i] && !isFraction)
            return fail ("--set-normalised " + id + " needs a number from 0 to 1");

        const auto ok = options.setsNormalised[i] ? plugin->setParameterNormalised (id, value.getFloatValue(), error)
                                                  : plugin->setParameter (id, value, error);

        if (!ok)
            return fail (error);
    }

    if (reader != nullptr && !render (*plugin, *reader, juce::File::getCurrentWorkingDirectory().getChildFile (options.output), error))
        return fail (error);

    if (options.holdSeconds > 0.0)
    {
        // Installed before "holding" is printed, so a script that sends a signal as soon as it
        // sees that line ends the hold properly instead of killing the process. Until this point
        // the signals keep their default effect.
        std::signal (SIGINT, requestStop);
        std::signal (SIGTERM, requestStop);

        // Whoever watched for "holding" may have stopped reading: the report after the hold
        // must not end the host before it saves the state.
        std::signal (SIGPIPE, SIG_IGN);
        std::cout << "holding for " << options.holdSeconds << " s" << std::endl;

        juce::AudioBuffer<float> recording;

        // Reserved before the hold starts. The extra block leaves room for a last block that
        // begins before the end and runs past it: 1.5 s at 48000 Hz with blocks of 512 gives 72000
        // + 512 = 72512 samples.
        if (options.holdOutput.isNotEmpty())
            recording.setSize (plugin->getNumOutputChannels(), (int) std::ceil (options.holdSeconds * rate) + options.block);

        const auto report = plugin->runInRealTime (options.holdSeconds, stopRequested,
                                                   holdInput.getNumSamples() > 0 ? &holdInput : nullptr,
                                                   options.holdOutput.isNotEmpty() ? &recording : nullptr);

        // The period is the time one block lasts, the limit for processing it: 512 samples at
        // 48000 Hz give 10.667 ms.
        std::cout << "held " << report.blocks << " blocks of " << options.block << " samples: longest "
                  << juce::String (report.longestBlockMs, 3) << " ms of a " << juce::String (1000.0 * options.block / rate, 3)
                  << " ms period, " << report.lateBlocks << " late" << std::endl;

        if (options.holdOutput.isNotEmpty() && !writeWav (juce::File::getCurrentWorkingDirectory().getChildFile (options.holdOutput), recording, rate, error))
            return fail (error);
    }

    // An LV2 plug-in hears of parameter changes, and tells the host of a restored
    // state, only while it runs.
    if (reader == nullptr && options.holdSeconds <= 0.0 && (options.listParameters || options.saveState.isNotEmpty()))
        plugin->process (nullptr, nullptr, options.block);

    if (options.listParameters)
        listParameters (*plugin);

    // Comes last so that the saved state reflects the parameters set above and everything the
    // plug-in did while rendering or holding.
    if (options.saveState.isNotEmpty())
    {
        const auto state = plugin->getState();

        // replaceWithData writes a temporary file and then swaps it in, so a failed write does not
        // leave a half-written state behind.
        if (!juce::File::getCurrentWorkingDirectory().getChildFile (options.saveState).replaceWithData (state.getData(), state.getSize()))
            return fail ("cannot write " + options.saveState);
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    // Starts at 1 to skip the program name. The explicit UTF-8 decoding keeps paths with non-ASCII
    // characters intact.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // A help option counts anywhere on the line and is handled before parse could complain about
    // the rest. An empty command line prints the same text but returns 2, so a script notices it.
    if (args.isEmpty() || args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usage;
        return args.isEmpty() ? 2 : 0;
    }

    Options options;
    const auto error = parse (args, options);

    if (error.isNotEmpty())
    {
        std::cerr << "quillmoss-host: " << error << "\n\n"
                  << usage;
        return 2;
    }

    // Must exist before the plug-in is loaded and outlive it; the objects run creates are gone
    // when it returns, before this one is destroyed.
    const juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
