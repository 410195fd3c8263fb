/*
 * Turns one folder argument into seed files, driving the single FuzzedProcessor from one step to
 * the next. The helpers in the unnamed namespace build the bytes in the layout the matching fuzz
 * target takes apart: a state block, a preset's name and text, an extension byte with an audio
 * file, or a run of framed link messages. main asks for each seed in turn, and write puts it on
 * disk. The processor keeps its state between steps, so startInput has to come before a seed that
 * must show fresh parameters.
 */
#include "fuzz/FuzzedProcessor.h"

#include <cmath>
#include <cstdio>

// Writes the fuzz targets' starting corpora into <folder>/state, <folder>/preset, <folder>/import
// and <folder>/link: what the processor itself saves, the stock presets, short files of every
// format the import reads, and the companion program's conversations, one message kind after
// another. Generated on each run, so nothing binary is kept in the repository.

namespace
{
bool write (const juce::File& file, const void* data, size_t size)
{
    // The result is not looked at here: if the folder could not be made, replaceWithData fails
    // next and reports the path.
    file.getParentDirectory().createDirectory();

    if (file.replaceWithData (data, size))
        return true;

    std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
    return false;
}

bool writeText (const juce::File& file, const juce::String& text)
{
    // The byte count leaves out the terminating null, so the seed ends with the text's last
    // character.
    return write (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::MemoryBlock savedState (QuillMossAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::AudioBuffer<float> tone (int channels, int length)
{
    juce::AudioBuffer<float> audio (channels, length);

    // The phase advances per sample, not per second, so the pitch follows the rate the audio is
    // written at: 0.06 radians a sample is about 458 Hz at 48 kHz, and the second channel's 0.09
    // about 688 Hz. The channels differ so that a stereo file does not hold the same signal twice.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, 0.4f * (float) std::sin ((c == 0 ? 0.06 : 0.09) * i));

    return audio;
}

juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits, int quality)
{
    juce::MemoryBlock encoded;

    {
        // The writer takes ownership of the stream only when it is created. The inner scope
        // destroys the writer, and the stream with it, before the block is returned: that is when
        // the header gets its final lengths and the block is trimmed to the bytes written.
        auto* stream = new juce::MemoryOutputStream (encoded, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));

        if (writer == nullptr)
        {
            // No writer means nobody took the stream, so it is freed here. The empty block
            // returned is how callers learn that the format refused these settings.
            delete stream;
            return {};
        }

        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    return encoded;
}

/** An import input: the byte that picks the extension, then the file. */
bool writeImportSeed (const juce::File& folder, const juce::String& name, int extensionIndex, const juce::MemoryBlock& file)
{
    // An empty block stands for a failed encoding. It is reported instead of being written as a
    // seed with nothing after its extension byte.
    if (file.isEmpty())
    {
        std::fprintf (stderr, "no %s seed\n", name.toRawUTF8());
        return false;
    }

    // The import target takes this byte modulo the number of extensions, so an index from 0 to 4
    // comes back unchanged. For ".flac" the byte is 2, and the target writes everything after it
    // to input.flac.
    juce::MemoryBlock input (1, true);
    input[0] = (char) extensionIndex;
    input.append (file.getData(), file.getSize());
    return write (folder.getChildFile (name), input.getData(), input.getSize());
}

/** lame is the only MP3 encoder here; the import only decodes MP3. */
juce::MemoryBlock encodeMp3 (const juce::File& scratch, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::WavAudioFormat wav;
    const auto source = scratch.getChildFile ("seed-source.wav");
    const auto encoded = scratch.getChildFile ("seed.mp3");
    const auto pcm = encode (wav, audio, rate, 16, 0);
    source.replaceWithData (pcm.getData(), pcm.getSize());

    juce::ChildProcess lame;
    juce::StringArray command{"lame", "--quiet", "-b", "64"};

    if (audio.getNumChannels() == 1)
        command.addArray ({"-m", "m"});

    command.addArray ({source.getFullPathName(), encoded.getFullPathName()});

    // A lame that cannot run, needs more than 60 seconds or exits with an error gives an empty
    // block, which writeImportSeed counts as a failure. Returning before the read also matters
    // because both calls share seed.mp3: the mono call must not pick up the stereo call's file.
    if (!lame.start (command) || !lame.waitForProcessToFinish (60000) || lame.getExitCode() != 0)
        return {};

    juce::MemoryBlock data;
    encoded.loadFileAsData (data);
    return data;
}

/** One frame on the link's pipe, as the companion program sends it. */
juce::MemoryBlock linkFrame (IpcManager::IpcMessage::Type type, const juce::MemoryBlock& payload = {}, int token = 0)
{
    IpcManager::IpcMessage message;
    message.type = type;
    message.senderMode = IpcManager::hub;
    message.token = token;

    // JUCE's MemoryBlock copies an empty block with a null pointer, which the sanitizer reports.
    if (!payload.isEmpty())
        message.payload = payload;
    const auto body = message.toMemoryBlock();

    juce::MemoryOutputStream frame;
    // Two four-byte integers precede the body, and the size counts the body alone: a body of 20
    // bytes makes a frame of 28. The body is appended raw, without a length of its own.
    frame.writeInt ((int) IpcManager::magicNumber);
    frame.writeInt ((int) body.getSize());
    frame << body;
    return frame.getMemoryBlock();
}

juce::MemoryBlock linkFrame (const VantorMessage& message)
{
    // The message is wrapped twice: its own bytes become the payload of a vantorPayload message,
    // and that message becomes the body of the frame.
    return linkFrame (IpcManager::IpcMessage::vantorPayload, message.toMemoryBlock());
}

VantorMessage linkMessage (VantorMessage::Kind kind)
{
    VantorMessage message;
    message.kind = kind;
    return message;
}

/** The first module's settings, as a module of that type writes them. */
VantorMessage moduleUpdate (QuillMossAudioProcessor& processor, int sequencerType, int style)
{
    auto message = linkMessage (VantorMessage::modulatorUpdate);
    message.modulatorMessage.stateType = sequencerType;
    message.modulatorMessage.progression.style = style;
    // The bytes come from a module created for the same type as stateType, so the two agree in the
    // seed. Setting one without the other would describe a module that does not match its data.
    message.modulatorMessage.stateData = processor.vantorManager.pitchSequencerManager.createModuleForType (sequencerType, 1)->serializeData();
    return message;
}

/** A few notes for the sequencer, on two channels. */
VantorMessage notes()
{
    auto message = linkMessage (VantorMessage::midi);
    // The two notes overlap from 64 to 300, and the positions run to 700, past the end of one
    // 512-sample block.
    message.midiBuffer.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    message.midiBuffer.addEvent (juce::MidiMessage::noteOn (2, 67, (juce::uint8) 90), 64);
    message.midiBuffer.addEvent (juce::MidiMessage::noteOff (1, 60), 300);
    message.midiBuffer.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 400);
    message.midiBuffer.addEvent (juce::MidiMessage::noteOff (2, 67), 700);
    return message;
}

bool writeLinkSeed (const juce::File& folder, const juce::String& name, std::initializer_list<juce::MemoryBlock> frames)
{
    // Frames follow each other with nothing between them; the reader finds the next one from the
    // size in each header.
    juce::MemoryBlock stream;

    for (const auto& frame : frames)
        stream.append (frame.getData(), frame.getSize());

    return write (folder.getChildFile (name), stream.getData(), stream.getSize());
}

int indexOf (const char* extension)
{
    const auto& extensions = FuzzedProcessor::importExtensions;
    // The entries are C strings, so they are compared as juce::String; a plain == would compare
    // pointers. The extension must match an entry exactly: a miss returns 5, which the target's
    // modulo turns into 0, the index of ".wav".
    return (int) (std::find_if (extensions.begin(), extensions.end(), [extension] (const char* e)
                                { return juce::String (e) == extension; }) -
                  extensions.begin());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }

    // A relative argument is resolved against the working directory, while an absolute one is
    // taken as it is.
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    auto& fuzzed = FuzzedProcessor::get();
    auto& processor = fuzzed.processor;
    bool ok = true;

    // Host states: a fresh instance's, and layers recorded at this rate and at another.
    const auto stateFolder = root.getChildFile ("state");
    fuzzed.startInput();
    const auto fresh = savedState (processor);
    ok &= write (stateFolder.getChildFile ("empty"), fresh.getData(), fresh.getSize());

    // Two recorded layers, as the processor saves them once it has restored them.
    const auto recorded = fuzzed.makeStateWithLayers (BufferContent::recordedLayers, 48000.0, {{2, 400}, {2, 400}});
    processor.setStateInformation (recorded.getData(), (int) recorded.getSize());
    // The worker has to be idle before the state is read back, so that the saved block holds the
    // finished layers.
    fuzzed.settle();
    const auto resaved = savedState (processor);
    ok &= write (stateFolder.getChildFile ("recorded"), resaved.getData(), resaved.getSize());

    // A mono file loaded in a session at another rate, and layers of unequal lengths.
    const auto loaded = fuzzed.makeStateWithLayers (BufferContent::loadedFile, 44100.0, {{1, 300}});
    // The layers restored above do not leak into this block: makeStateWithLayers takes only the
    // parameter text from the processor and writes the layer part itself. Here that part is 12
    // bytes of header, 8 of layer sizes and 300 floats, 1220 bytes in all.
    ok &= write (stateFolder.getChildFile ("loaded-44100"), loaded.getData(), loaded.getSize());
    const auto uneven = fuzzed.makeStateWithLayers (BufferContent::recordedLayers, 48000.0, {{2, 200}, {1, 260}, {2, 150}});
    ok &= write (stateFolder.getChildFile ("uneven"), uneven.getData(), uneven.getSize());

    // Presets: the stock ones and the form a user's preset file has.
    const auto presetFolder = root.getChildFile ("preset");

    // The preset target splits at the first newline, so the name goes on a line of its own. Only
    // the file name has its spaces replaced; the name inside keeps them.
    for (const auto& preset : processor.presets.getStockPresets())
        ok &= writeText (presetFolder.getChildFile (preset.name.replaceCharacter (' ', '-')), preset.name + "\n" + preset.xml);

    // The processor still holds the state restored for the "recorded" seed, so it is reset before
    // its parameters are written out.
    fuzzed.startInput();
    ok &= writeText (presetFolder.getChildFile ("user"), "My preset\n" + processor.getParameterXml().toString());

    // Audio files, short enough for the fuzzer to change meaningfully.
    const auto importFolder = root.getChildFile ("import");
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    ok &= writeImportSeed (importFolder, "stereo16.wav", indexOf (".wav"), encode (wav, tone (2, 300), 48000.0, 16, 0));
    ok &= writeImportSeed (importFolder, "mono24-44100.wav", indexOf (".wav"), encode (wav, tone (1, 300), 44100.0, 24, 0));
    ok &= writeImportSeed (importFolder, "float32.wav", indexOf (".wav"), encode (wav, tone (2, 200), 48000.0, 32, 0));
    ok &= writeImportSeed (importFolder, "stereo16.aiff", indexOf (".aiff"), encode (aiff, tone (2, 300), 48000.0, 16, 0));
    ok &= writeImportSeed (importFolder, "mono8-22050.aiff", indexOf (".aiff"), encode (aiff, tone (1, 300), 22050.0, 8, 0));
    ok &= writeImportSeed (importFolder, "stereo16.flac", indexOf (".flac"), encode (flac, tone (2, 600), 48000.0, 16, 0));
    ok &= writeImportSeed (importFolder, "mono24.flac", indexOf (".flac"), encode (flac, tone (1, 600), 96000.0, 24, 0));
    ok &= writeImportSeed (importFolder, "stereo.ogg", indexOf (".ogg"), encode (ogg, tone (2, 2000), 48000.0, 16, 0));
    ok &= writeImportSeed (importFolder, "mono.ogg", indexOf (".ogg"), encode (ogg, tone (1, 2000), 44100.0, 16, 0));
    ok &= writeImportSeed (importFolder, "stereo.mp3", indexOf (".mp3"), encodeMp3 (fuzzed.getScratchFolder(), tone (2, 2400), 48000.0));
    ok &= writeImportSeed (importFolder, "mono.mp3", indexOf (".mp3"), encodeMp3 (fuzzed.getScratchFolder(), tone (1, 2400), 44100.0));

    // The companion program's conversations: a greeting, then each kind of message.
    const auto linkFolder = root.getChildFile ("link");
    using Ipc = IpcManager::IpcMessage;
    const auto hello = linkFrame (Ipc::hello);
    ok &= writeLinkSeed (linkFolder, "greeting", {hello, linkFrame (Ipc::heartbeat), linkFrame (Ipc::identify, {}, 99), linkFrame (Ipc::goodbye)});

    for (int type = PitchSequencerManager::PITCH_SHIFTER; type <= PitchSequencerManager::TIMING; ++type)
    {
        for (auto style : {(int) REGULAR, (int) MIDI_TRIGGERED})
        {
            auto playing = linkMessage (VantorMessage::playback);
            playing.playbackMessage.status = VantorMessage::PlaybackMessage::play;
            ok &= writeLinkSeed (linkFolder, "module-" + juce::String (type) + "-style-" + juce::String (style),
                                 {hello, linkFrame (moduleUpdate (processor, type, style)), linkFrame (playing), linkFrame (notes()),
                                  linkFrame (linkMessage (VantorMessage::stateRequest))});
        }
    }

    for (int kind = 1; kind <= ModulatorManager::numKinds; ++kind)
    {
        auto update = linkMessage (VantorMessage::modulatorUpdate);
        // Spreads the kinds over addresses 1 to 4: kinds 1, 2, 3 and 4 get addresses 2, 3, 4 and
        // 1, then the cycle repeats.
        update.modulatorMessage.address = (ModulatorAddress) (1 + kind % 4);
        update.modulatorMessage.linkedModuleType = kind;
        update.modulatorMessage.stateType = kind;
        // The block is zero-filled and has the size getBlockSize gives for this kind, so stateData
        // must be sized from the same kind as stateType.
        update.modulatorMessage.stateData.setSize (ModulatorManager::getBlockSize (kind), true);
        ok &= writeLinkSeed (linkFolder, "modulator-" + juce::String (kind), {linkFrame (update), linkFrame (linkMessage (VantorMessage::stateRequest))});
    }

    auto reverse = linkMessage (VantorMessage::reverse);
    reverse.reverseMessage.modes = {1, 2, 0, 1, 2, 0, 1};
    auto slide = linkMessage (VantorMessage::slide);
    slide.slideMessage = {true, 0.25};
    auto scale = linkMessage (VantorMessage::scale);
    scale.scaleMessage.scaleFlag = true;
    scale.scaleMessage.pitches = {0, 4, 7, 11};
    auto sync = linkMessage (VantorMessage::playbackSync);
    sync.playbackSyncMessage.syncType = VantorMessage::PlaybackSyncMessage::playPause;
    auto pause = linkMessage (VantorMessage::playback);
    pause.playbackMessage.status = VantorMessage::PlaybackMessage::pause;
    // None of these is a preset, so the link target compares layers and parameters before and
    // after this conversation and aborts on a difference.
    ok &= writeLinkSeed (linkFolder, "controls", {hello, linkFrame (reverse), linkFrame (slide), linkFrame (scale), linkFrame (sync), linkFrame (pause), linkFrame (linkMessage (VantorMessage::parameterRequest))});

    for (const auto& preset : processor.presets.getStockPresets())
    {
        auto message = linkMessage (VantorMessage::preset);
        message.presetName = preset.name;
        message.presetXml = preset.xml;
        // A preset message lifts that comparison, as it may change both; the state recall check
        // still applies.
        ok &= writeLinkSeed (linkFolder, "preset-" + preset.name.replaceCharacter (' ', '-'), {linkFrame (message)});
    }

    // Because ok is gathered with &=, a failed seed does not stop the later ones from being
    // written; it only turns the exit code into 1. A wrong argument count exits with 2.
    return ok ? 0 : 1;
}
