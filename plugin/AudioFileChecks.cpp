#include "plugin/AudioFileChecks.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/codec.h>

#include <optional>

namespace
{
/** The sample frames of a FLAC stream, from its frames' own block sizes; the frames are checked
    but not decoded. Counting stops at the end of the stream, at the first error the decoder
    cannot read past, or once `enough` frames are counted. */
juce::int64 countFlacSamples (juce::InputStream& in, juce::int64 enough)
{
    struct Callbacks
    {
        static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
        {
            const auto got = static_cast<juce::InputStream*> (client)->read (buffer, (int) juce::jmin (*bytes, (size_t) 1 << 20));
            *bytes = (size_t) juce::jmax (0, got);
            return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }

        static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
        {
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
    };

    std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);

    if (decoder == nullptr || FLAC__stream_decoder_init_stream (decoder.get(), Callbacks::read, nullptr, nullptr, nullptr, nullptr, Callbacks::write, nullptr, Callbacks::error, &in) != FLAC__STREAM_DECODER_INIT_STATUS_OK || !FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()))
        return 0;

    juce::int64 count = 0;

    while (count < enough && FLAC__stream_decoder_skip_single_frame (decoder.get()))
    {
        if (FLAC__stream_decoder_get_state (decoder.get()) != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC)
            break;

        count += FLAC__stream_decoder_get_blocksize (decoder.get());
    }

    return count;
}

/** The sample frames the packets of an Ogg Vorbis stream decode to, from each packet's block
    size: half of each block overlaps the next. Null when the file is not one plain Vorbis stream
    (chained or multiplexed streams are not counted). */
std::optional<juce::int64> countVorbisSamples (juce::InputStream& in, juce::int64 enough)
{
    struct State
    {
        State()
        {
            ogg_sync_init (&sync);
            vorbis_info_init (&info);
            vorbis_comment_init (&comment);
        }

        ~State()
        {
            if (streamStarted)
                ogg_stream_clear (&stream);

            vorbis_comment_clear (&comment);
            vorbis_info_clear (&info);
            ogg_sync_clear (&sync);
        }

        ogg_sync_state sync;
        ogg_stream_state stream;
        bool streamStarted = false;
        vorbis_info info;
        vorbis_comment comment;
    } state;

    int headers = 0;
    long previousBlock = 0;
    juce::int64 count = 0;

    while (count < enough)
    {
        ogg_page page;

        while (ogg_sync_pageout (&state.sync, &page) != 1)
        {
            constexpr int chunk = 8192;
            auto* buffer = ogg_sync_buffer (&state.sync, chunk);
            const auto got = buffer == nullptr ? 0 : in.read (buffer, chunk);

            if (got <= 0)
                return count;

            ogg_sync_wrote (&state.sync, got);
        }

        if (!state.streamStarted)
        {
            ogg_stream_init (&state.stream, ogg_page_serialno (&page));
            state.streamStarted = true;
        }
        else if (ogg_page_serialno (&page) != state.stream.serialno)
        {
            return std::nullopt;
        }

        if (ogg_stream_pagein (&state.stream, &page) != 0)
            return count;

        ogg_packet packet;

        while (ogg_stream_packetout (&state.stream, &packet) == 1)
        {
            if (headers < 3)
            {
                if (vorbis_synthesis_headerin (&state.info, &state.comment, &packet) != 0)
                    return std::nullopt;

                ++headers;
                continue;
            }

            const auto block = vorbis_packet_blocksize (&state.info, &packet);

            if (block <= 0)
                continue;

            if (previousBlock > 0)
                count += previousBlock / 4 + block / 4;

            previousBlock = block;
        }
    }

    return count;
}

/** Runs a count from the start of the reader's stream and puts the stream back where the
    reader had it. */
template<typename Count>
auto countFromTheStart (juce::InputStream& in, Count&& count)
{
    const auto position = in.getPosition();
    in.setPosition (0);
    auto result = count (in);
    in.setPosition (position);
    return result;
}
} // namespace

bool holdsAnnouncedSamples (juce::AudioFormatReader& reader)
{
    if (reader.input == nullptr)
        return true;

    const auto& format = reader.getFormatName();
    const auto announced = reader.lengthInSamples;
    const auto fileSize = reader.input->getTotalLength();

    if (format == "WAV file" || format == "AIFF file")
    {
        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
        return bytesPerFrame <= 0 || fileSize < 0 || announced <= fileSize / bytesPerFrame;
    }

    if (format == "FLAC file")
        return countFromTheStart (*reader.input, [announced] (juce::InputStream& in)
                                  { return countFlacSamples (in, announced); }) >= announced;

    if (format == "Ogg-Vorbis file")
    {
        // The length comes from the last page's position, which cuts the last block short: one
        // long block of slack covers that.
        constexpr juce::int64 longestBlock = 8192;
        const auto counted = countFromTheStart (*reader.input, [announced] (juce::InputStream& in)
                                                { return countVorbisSamples (in, announced); });
        return !counted.has_value() || *counted + longestBlock >= announced;
    }

    if (format == "MP3 file")
    {
        // The decoder counts 1152 samples for every frame, and no frame is shorter than 13 bytes:
        // its header and the shortest side information. A damaged frame count in the file's
        // VBR header is what this catches.
        return fileSize < 0 || announced / 1152 <= fileSize / 13;
    }

    return true;
}
